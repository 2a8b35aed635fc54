// Where the password comes from: a file named by --password-file, the NETSESSION_PASSWORD
// environment variable, or a prompt without echo when standard input is a terminal, in that
// order. There is deliberately no way to give it on the command line, where other users
// could read it from the process list; and it is never printed.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "netsession.h"

namespace netsession::cli {

inline constexpr char kPasswordVariable[] = "NETSESSION_PASSWORD";
// The library takes passwords of at most 15 characters.
inline constexpr size_t kMaxPasswordLength = NETSESSION_PASSWORD_MAX;

struct PasswordSources {
  std::optional<std::string> file;                 // --password-file
  std::function<const char*(const char*)> getenv;  // environment lookup
  bool stdinIsTerminal = false;
  std::function<std::optional<std::string>()> prompt;  // reads a line without echo
};

struct PasswordResult {
  std::optional<std::string> password;
  std::string error;  // set when there is no password; never contains it
};

PasswordResult ResolvePassword(const PasswordSources& sources);

// The first line of the file, without its line ending.
std::optional<std::string> ReadPasswordFile(const std::string& path, std::string* error);

// Asks on standard error and reads one line from the terminal with echo off; the terminal is
// restored even when Ctrl-C interrupts. Nothing when reading fails or is interrupted.
std::optional<std::string> PromptPassword(const char* prompt);

}  // namespace netsession::cli
