// `list`: a recording's header and a summary of its records, as lines of text.
#pragma once

#include <string>

#include "scan.h"

namespace netsession::recording_tool {

std::string Describe(const std::string& path, const Scan& scan);

}  // namespace netsession::recording_tool
