/*
 * Turns the command line into a ProgramSetup, in two stages. CLI11 first writes plain values
 * straight into the simulator's options and the rest into a RawOptions; ApplyRaw and
 * AddCommandLineAccount then convert those and read the account and password files. The parser
 * holds references to both structures, so they must outlive the parse, and their defaults must be
 * in place before the options are registered. A returned value is the exit code to stop with, and
 * nothing returned means run. Some limits, such as the replay speed, are left to ValidateOptions.
 */
#include "program_options.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <iostream>

#include "accounts.h"
#include "wire/little_endian.h"

namespace devsim {

namespace {

// The help text and description of --account spell this name out again, so a change has to be made
// in both places.
constexpr const char* kPasswordVariable = "NETSESSION_DEVSIM_PASSWORD";

// Four bytes as eight hex digits, the first byte first: "40000008".
bool ParseHexBytes(const std::string& text, std::array<uint8_t, 4>& out) {
  // Length and digits are checked first because std::stoul throws on text without digits and would
  // accept a sign or leading space. The lambda takes unsigned char since std::isxdigit is
  // undefined for negative values.
  if (text.size() != 2 * out.size() ||
      !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c); })) {
    return false;
  }
  for (size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<uint8_t>(std::stoul(text.substr(2 * i, 2), nullptr, 16));
  }
  return true;
}

// CLI11 takes an empty string as "valid" and anything else as the error to show. The parsed bytes
// are thrown away here; ApplyRaw parses the text again.
CLI::Validator HexBytes() {
  return CLI::Validator(
      [](std::string& text) {
        std::array<uint8_t, 4> unused{};
        return ParseHexBytes(text, unused) ? std::string() : "expected eight hex digits";
      },
      "HEX8");
}

// The reverse of ParseHexBytes, so a default shown by --help can be typed back unchanged: 40 00 00
// 08 gives "40000008".
std::string HexText(const std::array<uint8_t, 4>& bytes) {
  constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (uint8_t b : bytes) {
    text.push_back(kDigits[b >> 4]);
    text.push_back(kDigits[b & 0xF]);
  }
  return text;
}

uint32_t FourCharCode(const std::string& text) {
  // The fifth byte stays zero as the terminator, since at most four characters are copied.
  char code[5] = {};
  text.copy(code, 4);
  return netsession::wire::FourCC(code);
}

// The lowest byte is the first character: 0x44434241 reads "ABCD".
std::string FourCharText(uint32_t code) {
  std::string text(4, ' ');
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>((code >> (8 * i)) & 0xFF);
  return text;
}

// Raw option values as CLI11 fills them, before they become simulator options.
struct RawOptions {
  std::string account;
  std::string passwordFile;
  std::string accountsFile;
  std::string deviceKind;
  unsigned grantedServices = 0;
  std::string status;
  // Stays empty unless the option is given, which is how ApplyRaw knows to keep the profile's own
  // values.
  std::vector<unsigned> videoParams;
  std::vector<unsigned> audioParams;
  std::string eventToggle;
  // Plain numbers for the parser to fill. Whether one was given at all is asked of its
  // CLI::Option, because 0 is a value a user may pass.
  uint32_t stallAfter = 0, closeAfter = 0, resetAfter = 0, oversizedAfter = 0;
  std::string refuse = "none";
  // Zero means not given; the option itself accepts nothing below 0.001.
  double resumeReadingAfterSeconds = 0;
};

// The defaults shown by --help are those of the simulator's own options.
RawOptions RawDefaults(const Options& o) {
  RawOptions raw;
  raw.deviceKind = FourCharText(o.profile.deviceKind);
  raw.grantedServices = o.profile.grantedServices;
  raw.status = HexText(o.profile.statusBytes);
  raw.eventToggle = HexText(o.streams.eventToggleBits);
  return raw;
}

// Ties an option to the raw number it fills and the optional setting it may switch on. The
// pointers lead into CLI11's app, the RawOptions and the Faults, so all three must still exist
// when ApplyRaw runs.
struct CountedFault {
  CLI::Option* option;
  uint32_t* value;
  std::optional<uint32_t>* target;
};

// capture_default_str records the bound variable's value at that moment for --help, so the options
// must already hold their defaults here.
void AddConnectionOptions(CLI::App& app, Options& o, RawOptions& raw) {
  app.add_option("--bind", o.bindHost, "Address to listen on")->capture_default_str();
  app.add_option("--port", o.port, "TCP port; 0 picks a free one")->capture_default_str();
  app.add_option("--account", raw.account,
                 "User accepted at login; the password comes from --password-file or the "
                 "environment variable NETSESSION_DEVSIM_PASSWORD");
  app.add_option("--password-file", raw.passwordFile, "File whose first line is the password")
      ->check(CLI::ExistingFile);
  // Can be combined with --account: the accounts of the file are loaded first and the single one
  // is added after them.
  app.add_option("--accounts-file", raw.accountsFile, "File of user:password lines")
      ->check(CLI::ExistingFile);
  app.add_option("--max-sessions", o.maxSessions,
                 "Logged-in connections at once before logins get OVMX; 0: no limit")
      ->capture_default_str();
}

void AddProfileOptions(CLI::App& app, RawOptions& raw, Profile& p) {
  // Exactly four, because FourCharCode copies no more than that and would leave a shorter text
  // padded with zero bytes.
  app.add_option("--device-kind", raw.deviceKind, "Four-character device kind")
      ->check([](const std::string& text) {
        return text.size() == 4 ? std::string() : "must be four characters";
      })
      ->capture_default_str();
  // The range is checked on the wider number, so the cast to one byte in ApplyRaw loses nothing.
  app.add_option("--granted-services", raw.grantedServices, "Service bits granted at login")
      ->check(CLI::Range(0u, 255u))
      ->capture_default_str();
  app.add_option("--status", raw.status, "Initial status bytes, eight hex digits")
      ->check(HexBytes())
      ->capture_default_str();
  app.add_option("--video-format", p.videoFormat, "Video format")->capture_default_str();
  // All seven or none: a partial list is a parse error, so ApplyRaw sees either 7 values or 0.
  app.add_option("--video-params", raw.videoParams, "Video param1 to param7")->expected(7);
  app.add_option("--audio-format", p.audioFormat, "Audio format")->capture_default_str();
  app.add_option("--audio-params", raw.audioParams, "Audio param1 to param3")->expected(3);
}

void AddStreamOptions(CLI::App& app, RawOptions& raw, Streams& s) {
  app.add_option("--fps", s.videoFps, "Video frames per second; 0: no video")
      ->capture_default_str();
  app.add_option("--frames-per-group", s.framesPerGroup, "Frames with the same groupId")
      ->check(CLI::PositiveNumber)
      ->capture_default_str();
  app.add_option("--video-size", s.videoPayloadSize, "Payload bytes of later frames of a group")
      ->capture_default_str();
  app.add_option("--first-frame-size", s.firstFramePayloadSize,
                 "Payload bytes of the first frame of a group")
      ->capture_default_str();
  app.add_option("--extra-header-size", s.videoExtraHeaderSize,
                 "Video header bytes beyond the 48 fixed ones")
      ->capture_default_str();
  app.add_option("--audio-interval", s.audioIntervalMs,
                 "Milliseconds between audio blocks; 0: none")
      ->capture_default_str();
  app.add_option("--audio-size", s.audioPayloadSize, "Payload bytes of an audio block")
      ->capture_default_str();
  app.add_option("--event-interval", s.eventIntervalMs,
                 "Milliseconds between status reports; 0: none")
      ->capture_default_str();
  app.add_flag("--stagger", s.staggered,
               "Streams of different connections out of step, as independent devices' are");
  app.add_option("--event-toggle", raw.eventToggle,
                 "Status bits flipped before each report, eight hex digits")
      ->check(HexBytes())
      ->capture_default_str();
}

// Returns the faults that need a "was it given" test after the parse. The others are bound
// directly to their settings, where false or 0 already means off.
std::vector<CountedFault> AddFaultOptions(CLI::App& app, RawOptions& raw, Faults& f) {
  app.add_flag("--byte-by-byte", f.byteByByte, "Send every byte with its own send()");
  std::vector<CountedFault> counted{
      {app.add_option("--stall-after", raw.stallAfter, "Stop sending and reading after N messages"),
       &raw.stallAfter, &f.stallAfter},
      {app.add_option("--close-after", raw.closeAfter, "Close after N messages"), &raw.closeAfter,
       &f.closeAfter},
      {app.add_option("--reset-after", raw.resetAfter, "Reset (RST) after N messages"),
       &raw.resetAfter, &f.resetAfter},
      {app.add_option("--oversized-after", raw.oversizedAfter,
                      "Announce a message over 1,048,576 bytes after N messages"),
       &raw.oversizedAfter, &f.oversizedAfter}};
  // Bound directly, unlike the counts above, as 0 here means never and needs no separate "unset"
  // state.
  app.add_option("--unknown-every", f.unknownKindEvery,
                 "Insert a message of unknown kind after every N messages; 0: never");
  app.add_flag("--never-answer-login", f.neverAnswerLogin, "Leave every login unanswered");
  // A new mode has to be added to this list and to the comparisons in ApplyRaw; a name known only
  // here would be accepted and have no effect.
  app.add_option("--refuse", raw.refuse,
                 "Refuse connections: none, no-listener, accept-and-close, or never-accept "
                 "(connects hang: the backlog is full and nothing accepts)")
      ->check(CLI::IsMember({"none", "no-listener", "accept-and-close", "never-accept"}))
      ->capture_default_str();
  // Kept in a variable so that --resume-reading-after can require it; giving that option alone
  // then fails at the parse.
  auto* stopReading =
      app.add_flag("--stop-reading", f.stopReading, "Read nothing from a host after its login");
  app.add_option("--resume-reading-after", raw.resumeReadingAfterSeconds,
                 "With --stop-reading: read again this many seconds after the login")
      ->check(CLI::Range(0.001, 86400.0))
      ->needs(stopReading);
  return counted;
}

void AddModeOptions(CLI::App& app, Options& o, ProgramSetup& setup) {
  // The parser accepts --blast together with --replay; ValidateOptions is what rejects the pair.
  app.add_flag("--blast", o.blast.enabled, "Send video as fast as the socket takes it");
  app.add_option("--blast-size", o.blast.payloadSize, "Payload bytes of each blast message")
      ->capture_default_str();
  app.add_option("--replay", o.replay.file,
                 "After login, send the messages of a recording at their recorded pace")
      ->check(CLI::ExistingFile);
  // The range in the help text is enforced by ValidateOptions and not by a check here.
  app.add_option("--replay-speed", o.replay.speed,
                 "Replay this many times as fast as recorded (0.01 to 1000)")
      ->capture_default_str();
  app.add_flag("--replay-loop", o.replay.loop, "Start the recording again at its end");
  app.add_option("--talk-out", o.talkOutputFile, "Append talk-back audio payloads to this file");
  app.add_flag("--quiet", setup.quiet, "Log no connection events");
}

// Runs only after a successful parse and relies on its checks: the hex texts are known to be well
// formed, so the results of ParseHexBytes are ignored. It fails only when the accounts file cannot
// be loaded, and the profile, stream and fault settings have been changed by then.
bool ApplyRaw(const RawOptions& raw, const std::vector<CountedFault>& counted, Options& o,
              std::string& error) {
  Profile& p = o.profile;
  p.deviceKind = FourCharCode(raw.deviceKind);
  p.grantedServices = static_cast<uint8_t>(raw.grantedServices);
  ParseHexBytes(raw.status, p.statusBytes);
  ParseHexBytes(raw.eventToggle, o.streams.eventToggleBits);
  // The values follow the order of the parameter numbers, param1 to param7, which is not the order
  // of the fields in the messages.
  if (raw.videoParams.size() == 7) {
    const auto& v = raw.videoParams;
    p.videoParam1 = static_cast<uint8_t>(v[0]);
    p.videoParam2 = static_cast<uint8_t>(v[1]);
    p.videoParam3 = v[2];
    p.videoParam4 = static_cast<uint16_t>(v[3]);
    p.videoParam5 = static_cast<uint16_t>(v[4]);
    p.videoParam6 = static_cast<uint8_t>(v[5]);
    p.videoParam7 = v[6];
  }
  if (raw.audioParams.size() == 3) {
    p.audioParam1 = static_cast<uint8_t>(raw.audioParams[0]);
    p.audioParam2 = static_cast<uint8_t>(raw.audioParams[1]);
    p.audioParam3 = raw.audioParams[2];
  }
  for (const CountedFault& fault : counted) {
    // Asks whether the option appeared, not whether its number is non-zero, so "--close-after 0"
    // sets the fault to 0 while leaving the option out keeps it unset.
    if (fault.option->count() != 0) *fault.target = *fault.value;
  }
  // "none" matches none of the three, which leaves the mode as it was.
  if (raw.refuse == "no-listener") o.faults.refuseConnections = RefuseMode::kNoListener;
  if (raw.refuse == "accept-and-close") o.faults.refuseConnections = RefuseMode::kAcceptAndClose;
  if (raw.refuse == "never-accept") o.faults.refuseConnections = RefuseMode::kNeverAccept;
  if (raw.resumeReadingAfterSeconds > 0) {
    // Rounded to whole milliseconds: 2.5 seconds becomes 2500, and the smallest accepted value,
    // 0.001, becomes 1 and not 0.
    o.faults.resumeReadingAfter =
        std::chrono::milliseconds(std::llround(raw.resumeReadingAfterSeconds * 1000));
  }
  // Without a file name the load is skipped and counts as success.
  return raw.accountsFile.empty() || LoadAccountsFile(raw.accountsFile, o.accounts, error);
}

// Without --account this does nothing, even if a password file was named. The account is added
// only after every check has passed, so a failure leaves the list as it was.
bool AddCommandLineAccount(const RawOptions& raw, Options& o, std::string& error) {
  if (raw.account.empty()) return true;
  Account account{raw.account, {}};
  if (!raw.passwordFile.empty()) {
    // The file wins over the environment variable, and a file that fails to load is an error, not
    // a reason to try the variable.
    if (!LoadPasswordFile(raw.passwordFile, account.password, error)) return false;
  } else if (const char* fromEnvironment = std::getenv(kPasswordVariable)) {
    account.password = fromEnvironment;
  } else {
    error = "--account needs --password-file or " + std::string(kPasswordVariable);
    return false;
  }
  // The limit counts bytes, so a letter that takes two bytes in UTF-8 uses up two of the fifteen.
  if (account.user.size() > kMaxCredentialLength ||
      account.password.size() > kMaxCredentialLength) {
    error = "user and password may have at most 15 characters";
    return false;
  }
  o.accounts.push_back(std::move(account));
  return true;
}

}  // namespace

std::optional<int> ParseProgramOptions(int argc, char** argv, ProgramSetup& setup) {
  CLI::App app{
      "netsession-devsim: a network video device on a TCP port, for hosts to test against.\n"
      "Logs one line per connection event on stderr; never prints passwords."};
  Options& o = setup.options;
  // Made before the options are registered, because they bind to its members and show its values
  // as defaults.
  RawOptions raw = RawDefaults(o);
  AddConnectionOptions(app, o, raw);
  AddProfileOptions(app, raw, o.profile);
  AddStreamOptions(app, raw, o.streams);
  const auto counted = AddFaultOptions(app, raw, o.faults);
  AddModeOptions(app, o, setup);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // CLI11 reports --help through the same exception; exit prints the help or the error and
    // returns 0 for help, non-zero for a real mistake.
    return app.exit(e);
  }
  std::string error;
  // The order matters: ApplyRaw loads the accounts file before the single account is appended, and
  // if it fails the second step is not tried, so `error` holds the first reason.
  if (!ApplyRaw(raw, counted, o, error) || !AddCommandLineAccount(raw, o, error)) {
    std::cerr << "netsession-devsim: " << error << "\n";
    return 2;
  }
  return std::nullopt;
}

}  // namespace devsim
