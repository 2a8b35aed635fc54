// Log lines: one line per thing an operator should know (a device online or offline, a disk
// error, a reload). The program writes them to standard error, where journald picks them up;
// tests collect them. Never given a password.
#pragma once

#include <functional>
#include <string_view>

namespace netsession::recorder {

using LogFn = std::function<void(std::string_view line)>;

// Writes "LINE\n" to standard error in one write, so that lines of two threads never mix.
void LogToStandardError(std::string_view line);

}  // namespace netsession::recorder
