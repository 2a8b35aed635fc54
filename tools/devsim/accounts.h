// The accounts the simulator accepts, read from text of `user:password` lines.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "devsim.h"

namespace devsim {

// Names and passwords longer than this can never arrive in a login request.
inline constexpr size_t kMaxCredentialLength = 15;

// One account per line as `user:password`; the password is everything after the first ':'.
// Blank lines and lines starting with '#' are skipped, a trailing '\r' is dropped. Errors name
// the line number only, never its text, which holds a password.
bool ParseAccounts(std::string_view text, std::vector<Account>& out, std::string& error);

bool LoadAccountsFile(const std::string& path, std::vector<Account>& out, std::string& error);

// The first line of a file, without its line end: a password kept off the command line.
bool LoadPasswordFile(const std::string& path, std::string& password, std::string& error);

}  // namespace devsim
