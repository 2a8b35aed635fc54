// netsession-cli: a command-line host for network video devices, and a worked example of
// what a host built on the library does.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "demo_device.h"
#include "event_names.h"
#include "host_loop.h"
#include "netsession.h"
#include "options.h"
#include "output.h"
#include "password.h"
#include "stop_signal.h"

namespace netsession::cli {
namespace {

// The password lives only until the session has built its credential block.
void Scrub(std::string& secret) {
  // Writes through volatile must be carried out; plain stores to a string about to be cleared
  // could be optimised away.
  volatile char* bytes = secret.data();
  for (size_t i = 0; i < secret.size(); ++i) bytes[i] = 0;
  secret.clear();
}

int Fail(const std::string& message) {
  std::fprintf(stderr, "netsession-cli: %s\n", message.c_str());
  return kExitFailure;
}

// Connects ResolvePassword to the real environment, terminal and prompt. *error is overwritten on
// success too, so callers must test the returned optional, not the text.
std::optional<std::string> ObtainPassword(const Options& options, std::string* error) {
  PasswordSources sources;
  sources.file = options.passwordFile;
  sources.getenv = [](const char* name) { return std::getenv(name); };
  sources.stdinIsTerminal = isatty(STDIN_FILENO) != 0;
  sources.prompt = [] { return PromptPassword("Password: "); };
  PasswordResult result = ResolvePassword(sources);
  *error = result.error;
  return std::move(result.password);
}

// Parts that were not asked for stay null, which HostLoop takes as switched off. The first failure
// stops here with *error for the caller to print.
bool OpenParts(const Options& options, HostParts* parts, std::string* error) {
  if (options.recordFile) {
    parts->recorder = MessageRecorder::Open(*options.recordFile, RecordingHeader(options), error);
    if (!parts->recorder) return false;
  }
  if (options.talkFile) {
    parts->talk = TalkSender::Open(*options.talkFile, options.talkBlockBytes,
                                   Milliseconds(options.talkIntervalMs), error);
    if (!parts->talk) return false;
  }
  return true;
}

ReportLine StartLine(const Options& options) {
  ReportLine line{0, "start", {}};
  // Demo mode has already replaced host, port and possibly user, so this shows what the session
  // really uses.
  line.Add("host", options.host)
      .Add("port", static_cast<int64_t>(options.port))
      .Add("user", options.user)
      .Add("services", ServiceNames(options.services))
      .Add("streamMode", static_cast<int64_t>(options.streamMode));
  return line;
}

// Takes options by value because demo mode rewrites them. HostLoop refers to this copy, which
// lives until Run returns.
int Run(Options options) {
  InstallStopHandlers();
  // Kept at function scope so that the demo device still exists when the session is released and
  // logs out.
  std::unique_ptr<DemoDevice> demo;
  std::string password;
  std::string error;
  if (options.demo) {
    // A user given on the command line is kept; the demo device is then started for that name.
    if (options.user.empty()) options.user = DemoDevice::kUser;
    demo = DemoDevice::Start(options.user, &error);
    if (!demo) return Fail(error);
    options.host = "127.0.0.1";
    options.port = demo->port();
    password = demo->password();
  } else {
    auto obtained = ObtainPassword(options, &error);
    if (!obtained) return Fail(error);
    password = std::move(*obtained);
  }
  HostParts parts;
  // Files are opened before the session is created, so a bad path ends the run without one.
  if (!OpenParts(options, &parts, &error)) return Fail(error);

  NetSession* session = NETSESSION_InitEx(options.host.c_str(), options.port, options.streamMode,
                                          options.auxName.c_str(), options.user.c_str(),
                                          password.c_str(), static_cast<int32_t>(options.services));
  // Comes before the null check so that the password is erased on both paths.
  Scrub(password);
  if (session == nullptr) return Fail("the library refused the session settings");

  const bool terminal = isatty(STDOUT_FILENO) != 0;
  Output output(stdout, options.json ? OutputStyle::kJson : OutputStyle::kText, terminal);
  output.Line(StartLine(options));
  // Takes over the recorder and talk sender; Finish still needs them after the session is gone.
  HostLoop loop(*session, options, output, std::move(parts));
  loop.Run();
  session->Release(session);  // its logout reaches the device before the summary
  // The session pointer is dangling from here on, so Finish must not use the loop's session
  // reference.
  return loop.Finish();
}

}  // namespace
}  // namespace netsession::cli

int main(int argc, char** argv) {
  using namespace netsession::cli;
  ParseOutcome parsed = ParseCommandLine(argc, argv, std::cout, std::cerr);
  // Without options there is nothing to run, and parsing has already chosen the exit code.
  if (!parsed.options) return parsed.exitCode;
  return Run(std::move(*parsed.options));
}
