// The command line of netsession-cli, parsed with CLI11 into plain settings.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace netsession::cli {

// Exit codes, as --help documents them.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

inline constexpr uint16_t kDefaultPort = 6100;

struct ControlCommand {
  uint32_t command = 0;
  std::vector<uint8_t> payload;
};

struct Options {
  std::string host;
  uint16_t port = kDefaultPort;
  std::string user;
  uint32_t services = 0;  // bit i asks for service i
  int streamMode = 1;
  std::string auxName;
  std::optional<std::string> passwordFile;
  bool json = false;
  bool stats = false;
  std::optional<std::string> recordFile;
  std::optional<std::string> talkFile;
  uint32_t talkBlockBytes = 512;
  uint32_t talkIntervalMs = 32;
  std::vector<ControlCommand> controls;
  double durationSeconds = 0;     // 0: until Ctrl-C
  double idleTimeoutSeconds = 0;  // 0: never
  bool demo = false;
  bool exitOnDeny = false;  // end on EVENT_LOGIN_DENIED
  bool exitOnBusy = false;  // end on EVENT_LOGIN_BUSY
};

struct ParseOutcome {
  std::optional<Options> options;  // empty: exit with exitCode (help, version, usage error)
  int exitCode = kExitSuccess;
};

ParseOutcome ParseCommandLine(int argc, const char* const* argv, std::ostream& out,
                              std::ostream& err);

// The pieces of the command line that have their own syntax; each returns nothing and sets
// `error` when the text is not valid.
std::optional<uint32_t> ParseServices(const std::string& text, std::string* error);
std::optional<ControlCommand> ParseControl(const std::string& text, std::string* error);
bool ParseTarget(const std::string& text, std::string* host, uint16_t* port, std::string* error);

}  // namespace netsession::cli
