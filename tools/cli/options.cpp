/*
 * Turns argv into an Options value, or into a message on `err` and an exit code. CLI11 handles the
 * option syntax and stores simple values directly; the target, services and control commands
 * arrive as raw text and go through ParseTarget, ParseServices and ParseControl afterwards.
 * Validate runs last, on the completed Options. Helpers hand a problem back as a message string,
 * and ParseCommandLine prints the first one and stops.
 */
#include "options.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <ostream>
#include <sstream>

#include "event_names.h"
#include "netsession.h"

namespace netsession::cli {
namespace {

// Field sizes of the library: each text must leave room for its terminating zero.
constexpr uint32_t kAllServices = (1u << NETSESSION_SERVICE_COUNT) - 1;
// Longer than any run a person starts by hand, and far inside what the loop's clock can hold.
constexpr double kLongestSeconds = 365.0 * 24 * 3600;

constexpr char kFooter[] =
    R"(The password is read from --password-file, else from the environment variable
NETSESSION_PASSWORD, else asked for without echo when standard input is a terminal. It is
never taken from the command line and never printed.

Exit codes:
  0  the run ended (--duration, Ctrl-C) after at least one login
  1  runtime failure, once the command line is valid: never logged in during the run, a
     login refused with --exit-on-deny or --exit-on-busy, a file that cannot be read or
     written (--password-file, --talk, --record), no password, output that cannot be written
  2  usage error: an unknown option, a malformed or out-of-range value, a missing argument)";

// Accepts decimal or 0x-prefixed hex, and only when the digits fill the whole text: from_chars on
// an unsigned type takes no sign or leading space, and a value above 32 bits gives an error
// status. "0x1F" gives 31, "010" gives decimal 10, and "12a", "0x" and "" give nothing.
std::optional<uint32_t> ParseNumber(const std::string& text) {
  int base = 10;
  std::string_view digits = text;
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    base = 16;
    digits.remove_prefix(2);
  }
  uint32_t value = 0;
  const auto [end, status] =
      std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
  if (status != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// A service answers to its ServiceName or to "service" plus its index, so "service2" gives 1 << 2
// = 4. The match is exact and case-sensitive.
std::optional<uint32_t> ServiceBit(const std::string& name) {
  for (int index = 0; index < NETSESSION_SERVICE_COUNT; ++index) {
    if (name == ServiceName(index) || name == "service" + std::to_string(index)) {
      return 1u << index;
    }
  }
  return std::nullopt;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// An empty result means the text fits. `longest` itself is allowed, and size() counts bytes, so a
// multi-byte UTF-8 character uses more than one.
std::string CheckLength(const std::string& what, const std::string& text, size_t longest) {
  if (text.size() <= longest) return {};
  return what + " is longer than " + std::to_string(longest) + " characters";
}

// NaN and infinity parse as numbers too, and a huge value would overflow the loop's clock.
std::string CheckSeconds(const std::string& what, double seconds) {
  if (std::isfinite(seconds) && seconds >= 0 && seconds <= kLongestSeconds) return {};
  // Streamed because std::to_string would print 1e+20 as a long row of digits with six decimals.
  std::ostringstream shown;
  shown << seconds;
  return what + " must be 0 to " + std::to_string(static_cast<int64_t>(kLongestSeconds)) +
         " seconds (a year), 0 for no limit: " + shown.str();
}

// Checks that need more than one option, or the library's limits.
std::string Validate(const Options& options, bool targetGiven) {
  // Exactly one of --demo and a target must be given, and only a real target needs --user.
  if (!options.demo && !targetGiven) return "HOST[:PORT] is required (or --demo)";
  if (options.demo && targetGiven) return "--demo connects to its own device: drop HOST[:PORT]";
  if (!options.demo && options.user.empty()) return "--user is required (or --demo)";
  // All five messages are built first, then the first non-empty one is returned, so the order of
  // this list decides which problem the user sees.
  for (const auto& message : {CheckLength("the host name", options.host, NETSESSION_HOST_MAX),
                              CheckLength("--user", options.user, NETSESSION_USER_NAME_MAX),
                              CheckLength("--aux-name", options.auxName, NETSESSION_AUX_NAME_MAX),
                              CheckSeconds("--duration", options.durationSeconds),
                              CheckSeconds("--idle-timeout", options.idleTimeoutSeconds)}) {
    if (!message.empty()) return message;
  }
  // Options::services starts at 0, so --talk without --services is refused too. The test reads the
  // mask, so names and numeric masks are treated alike.
  if (options.talkFile && (options.services & (1u << NETSESSION_SERVICE_TALK_INDEX)) == 0) {
    return "--talk needs the talk service: add --services talk";
  }
  if (options.talkBlockBytes == 0 || options.talkBlockBytes > NETSESSION_MAX_AUDIO_PAYLOAD) {
    return "--talk-block must be 1 to " + std::to_string(NETSESSION_MAX_AUDIO_PAYLOAD) + " bytes";
  }
  return {};
}

}  // namespace

std::optional<uint32_t> ParseServices(const std::string& text, std::string* error) {
  // A leading digit selects the mask form, so a service name that starts with a digit could not be
  // reached. The cast is needed because isdigit is undefined for negative char values.
  if (!text.empty() && std::isdigit(static_cast<unsigned char>(text[0]))) {
    const auto mask = ParseNumber(text);
    // Bits at or above the service count are refused: with six services 0x40 fails, while 0 is
    // valid and asks for none.
    if (!mask || (*mask & ~kAllServices) != 0) {
      *error = "services mask must be 0 to 0x3F: " + text;
      return std::nullopt;
    }
    return mask;
  }
  uint32_t mask = 0;
  // The `<=` lets a trailing comma or an empty text produce an empty name, which goes through the
  // same lookup instead of being dropped. For "service0,service2" (17 characters) begin goes 0, 9,
  // 18 and the mask becomes 1 | 4 = 5.
  for (size_t begin = 0; begin <= text.size();) {
    const size_t comma = std::min(text.find(',', begin), text.size());
    const std::string name = text.substr(begin, comma - begin);
    begin = comma + 1;
    const auto bit = ServiceBit(name);
    if (!bit) {
      *error = "unknown service '" + name + "' (talk, service0 to service5, or a bit mask)";
      return std::nullopt;
    }
    mask |= *bit;
  }
  return mask;
}

std::optional<ControlCommand> ParseControl(const std::string& text, std::string* error) {
  const std::string code = text.substr(0, text.find(':'));
  if (code.size() != 4) {
    *error = "control command must be four characters: " + text;
    return std::nullopt;
  }
  ControlCommand control;
  for (size_t i = 0; i < 4; ++i) {
    const auto c = static_cast<unsigned char>(code[i]);
    if (c < 0x20 || c > 0x7E) {
      *error = "control command must be printable ASCII: " + text;
      return std::nullopt;
    }
    // The first character lands in the lowest byte: "ABCD" becomes 0x44434241.
    control.command |= static_cast<uint32_t>(c) << (8 * i);
  }
  // A code shorter than the text means a colon followed it; "ABCD:" and "ABCD" both give an empty
  // payload.
  const std::string hex = code.size() < text.size() ? text.substr(code.size() + 1) : "";
  // The even length checked here is what lets the loop below read hex[i + 1] without running past
  // the last digit.
  if (hex.size() % 2 != 0 || hex.size() / 2 > NETSESSION_MAX_CTRL_PAYLOAD) {
    *error = "control payload must be an even number of hex digits, at most " +
             std::to_string(NETSESSION_MAX_CTRL_PAYLOAD) + " bytes: " + text;
    return std::nullopt;
  }
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int high = HexDigit(hex[i]);
    const int low = HexDigit(hex[i + 1]);
    if (high < 0 || low < 0) {
      *error = "control payload is not hexadecimal: " + text;
      return std::nullopt;
    }
    // "a5" gives 10 << 4 | 5 = 165.
    control.payload.push_back(static_cast<uint8_t>(high << 4 | low));
  }
  return control;
}

bool ParseTarget(const std::string& text, std::string* host, uint16_t* port, std::string* error) {
  // The last colon separates the port. *host is written before the checks, so it may change even
  // when the call fails.
  const size_t colon = text.rfind(':');
  *host = text.substr(0, colon);
  if (host->empty()) {
    *error = "no host in " + text;
    return false;
  }
  // *port stays as the caller set it, which is kDefaultPort when called from ParseCommandLine.
  if (colon == std::string::npos) return true;
  const auto number = ParseNumber(text.substr(colon + 1));
  // ParseNumber accepts up to 32 bits, so the range has to be checked before the cast to uint16_t
  // below; 65536 would otherwise become 0. "cam:" fails here too, since an empty port is no
  // number.
  if (!number || *number == 0 || *number > 65535) {
    *error = "port must be 1 to 65535: " + text;
    return false;
  }
  *port = static_cast<uint16_t>(*number);
  return true;
}

ParseOutcome ParseCommandLine(int argc, const char* const* argv, std::ostream& out,
                              std::ostream& err) {
  // CLI11 keeps references to these variables and writes to them during parse, so they must still
  // exist then; an option that is not given leaves its default in place.
  Options options;
  std::string target;
  std::string services;
  std::vector<std::string> controls;
  std::string refusedPassword;

  CLI::App app{"Connects to a network video device, logs in, and prints one line per event.",
               "netsession-cli"};
  app.footer(kFooter);
  app.add_option("target", target,
                 "Device address, HOST or HOST:PORT (port " + std::to_string(kDefaultPort) +
                     " when left out)");
  app.add_option("-u,--user", options.user, "User name to log in with");
  // Files are opened when the run starts: one that cannot be read is a runtime failure.
  app.add_option("--password-file", options.passwordFile, "File whose first line is the password");
  app.add_option("-s,--services", services,
                 "Services to ask for: a bit mask (0x04) or names (talk,service0..service5)");
  app.add_option("--stream-mode", options.streamMode, "Stream mode to ask for, 1 to 4")
      ->check(CLI::Range(1, 4));
  app.add_option("--aux-name", options.auxName, "Auxiliary name sent with the login");
  app.add_flag("--json", options.json, "Print JSON lines instead of text");
  app.add_flag("--stats", options.stats,
               "One live status line instead of a line per event (on a terminal)");
  app.add_option("--record", options.recordFile,
                 "Write every received message with its time to FILE, a recording for the "
                 "simulator to replay")
      ->type_name("FILE");
  app.add_option("--talk", options.talkFile, "Send FILE (raw audio) as talk-back");
  app.add_option("--talk-block", options.talkBlockBytes, "Bytes per talk-back block (512)");
  app.add_option("--talk-interval", options.talkIntervalMs,
                 "Milliseconds between talk-back blocks (32)")
      ->check(CLI::Range(1, 10000));
  app.add_option("--ctrl", controls,
                 "Send control command CODE (four characters) with an optional hex payload "
                 "after login; may repeat")
      ->type_name("CODE[:HEX]");
  // The range of both time limits is checked in Validate, which also refuses NaN.
  app.add_option("-d,--duration", options.durationSeconds,
                 "End the run after S seconds (default: at Ctrl-C)")
      ->type_name("S");
  app.add_option("--idle-timeout", options.idleTimeoutSeconds,
                 "Close the connection when nothing has arrived for S seconds while online")
      ->type_name("S");
  app.add_flag("--demo", options.demo,
               "Start a simulated device on loopback with a demo account and connect to it");
  app.add_flag("--exit-on-deny", options.exitOnDeny,
               "End with exit code 1 when the device refuses the login (EVENT_LOGIN_DENIED)");
  app.add_flag("--exit-on-busy", options.exitOnBusy,
               "End with exit code 1 when the device has no session free (EVENT_LOGIN_BUSY)");
  // Taken only to refuse it without echoing its value.
  app.add_option("-p,--password", refusedPassword)->group("");

  auto usage = [&](const std::string& message) {
    err << "netsession-cli: " << message << "\nRun with --help for more information.\n";
    return ParseOutcome{std::nullopt, kExitUsage};
  };
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // --help arrives as a "parse error" that succeeds; CLI11 prints it.
    if (error.get_exit_code() == 0) {
      app.exit(error, out, err);
      return {std::nullopt, kExitSuccess};
    }
    return usage(error.what());
  }
  // count tells that the option was present, whatever its value. The message leaves that value
  // out.
  if (app.count("--password") > 0) {
    return usage("passwords are not taken on the command line; use --password-file or " +
                 std::string("NETSESSION_PASSWORD"));
  }
  std::string error;
  if (!target.empty() && !ParseTarget(target, &options.host, &options.port, &error)) {
    return usage(error);
  }
  if (!services.empty()) {
    const auto mask = ParseServices(services, &error);
    if (!mask) return usage(error);
    options.services = *mask;
  }
  for (const auto& text : controls) {
    auto control = ParseControl(text, &error);
    if (!control) return usage(error);
    options.controls.push_back(std::move(*control));
  }
  // Has to follow the parsing above: the --talk check reads options.services, which is still 0
  // until ParseServices has run.
  if (const auto message = Validate(options, !target.empty()); !message.empty()) {
    return usage(message);
  }
  return {std::move(options), kExitSuccess};
}

}  // namespace netsession::cli
