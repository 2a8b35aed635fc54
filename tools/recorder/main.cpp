// netsession-recorder: records every device of its configuration (or of its shard) into
// segment files, and serves a status page. See docs/recorder.md.
#include <sys/resource.h>
#include <CLI/CLI.hpp>

#include <cstdlib>
#include <string>

#include "api_token.h"
#include "config.h"
#include "config_reloader.h"
#include "fleet_member.h"
#include "listen_address.h"
#include "log.h"
#include "recorder.h"
#include "service_notify.h"
#include "signals.h"
#include "status_routes.h"
#include "status_server.h"

namespace {

using namespace netsession::recorder;

// The exit status for settings that cannot be used; a recorder or status server that fails to
// start ends with EXIT_FAILURE instead.
constexpr int kExitConfig = 2;
// Short enough that a signal is seen at once, long enough to cost nothing when idle.
constexpr int32_t kLoopTimeoutMs = 100;

// Start-up and every reload read through here, so both look up secrets in the environment in the
// same way.
ConfigResult Read(const std::string& path) {
  const SecretSources secrets{[](const char* name) -> const char* { return std::getenv(name); }};
  return LoadConfig(path, secrets);
}

// Warnings are logged even when the configuration is usable. An empty return means it was refused,
// and the reasons are already in the log by then.
std::optional<RecorderConfig> Logged(ConfigResult result) {
  for (const auto& warning : result.warnings) LogToStandardError(warning);
  for (const auto& error : result.errors) LogToStandardError(error);
  return std::move(result.config);
}

// Every device and every HTTP client holds a descriptor; the usual soft limit of 1,024 is
// below what a large site needs, and the hard limit is ours to take.
void RaiseDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  // Kept for the message, because rlim_cur is overwritten before setrlimit can fail.
  const rlim_t soft = limit.rlim_cur;
  limit.rlim_cur = limit.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
    LogToStandardError("cannot raise the descriptor limit; keeping " + std::to_string(soft));
  }
}

std::string StatusLine(const Recorder& recorder) {
  size_t online = 0;
  const RecorderStatus status = recorder.Status();
  for (const auto& device : status.devices) online += device.online ? 1 : 0;
  return std::to_string(online) + " of " + std::to_string(status.devices.size()) +
         " devices online";
}

std::vector<std::string> DeviceNames(const RecorderConfig& config) {
  std::vector<std::string> names;
  for (const auto& device : config.devices) names.push_back(device.name);
  return names;
}

// Applies a configuration the reloader has read.
void Reload(ConfigResult result, const RecorderConfig& started, bool listenOverridden,
            Recorder& recorder, FleetMember* fleet, ServiceNotifier& notifier) {
  if (auto config = Logged(std::move(result))) {
    // `started` is the configuration of the start, never replaced by a reload, so this line comes
    // back at each reload for as long as the file differs from the address in use. With --listen,
    // `started` holds the override, and comparing it with the file would complain about a
    // difference that is intended.
    if (!listenOverridden &&
        (config->listenHost != started.listenHost || config->listenPort != started.listenPort)) {
      LogToStandardError("reload: the status page keeps its address until a restart");
    }
    if (config->fleet != started.fleet) {
      LogToStandardError("reload: [fleet] keeps its settings until a restart");
    }
    recorder.Reload(*config);
    if (fleet) fleet->SetDevices(DeviceNames(*config));
  } else {
    LogToStandardError("reload: the configuration has errors; keeping the running one");
  }
  // Sent for a refused configuration too: the main loop announced the reload before the file was
  // read, and only this call ends that state.
  notifier.Ready(StatusLine(recorder));
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Records network video devices into segment files, with a status page."};
  std::string configPath;
  std::string shardText = "0/1";
  std::string listen;
  bool checkOnly = false;
  app.add_option("--config", configPath, "The TOML configuration file")->required();
  app.add_option("--shard", shardText,
                 "Record only the devices of shard K of N (K from 0), by rendezvous hashing")
      ->capture_default_str();
  app.add_option("--listen", listen,
                 "HOST:PORT of the status page, in place of the configuration's listen");
  app.add_flag("--check", checkOnly, "Check the configuration, print nothing more and exit");
  CLI11_PARSE(app, argc, argv);

  std::string error;
  const auto shard = ParseShard(shardText, &error);
  if (!shard) {
    LogToStandardError(error);
    return kExitConfig;
  }
  auto config = Logged(Read(configPath));
  if (!config) return kExitConfig;
  // The override is written into the configuration itself, so the server, the loopback check and
  // the start-up line all use the address given on the command line.
  if (!listen.empty() &&
      !ParseListenAddress(listen, &config->listenHost, &config->listenPort, &error)) {
    LogToStandardError("--listen: " + error);
    return kExitConfig;
  }
  // The default shard 0/1 has a count of 1 and passes; only a real split, such as 0/3, conflicts
  // with a fleet.
  if (config->fleet && shard->count > 1) {
    LogToStandardError("--shard and [fleet] do not go together: a fleet splits its devices itself");
    return kExitConfig;
  }
  // Placed after the checks of --shard, --listen and the fleet so that --check covers them, and
  // before anything is started, so a port already in use does not show up here.
  if (checkOnly) return EXIT_SUCCESS;
  InstallSignalHandlers();
  // Has to come before the recorder and the status server start opening files and sockets.
  RaiseDescriptorLimit();

  Recorder recorder(*config, *shard, LogToStandardError);
  // The fleet member pushes ownership changes into this queue and the recorder takes them out. It
  // is declared before `fleet` so that it is destroyed after it.
  OwnershipQueue ownership;
  std::unique_ptr<FleetMember> fleet;
  if (config->fleet) {
    recorder.FollowFleet(&ownership);
    fleet = std::make_unique<FleetMember>(*config->fleet, DeviceNames(*config), ownership,
                                          LogToStandardError);
  }
  if (!recorder.Start(&error)) {
    LogToStandardError(error);
    return EXIT_FAILURE;
  }
  // Only once the recorder has started: one that cannot start returns above, before its fleet
  // member runs.
  if (fleet) fleet->Start();
  // The routes are given this token's address, so it is declared before the server and outlives
  // it.
  const ApiToken token(config->apiTokenFile, LogToStandardError);
  // The first route argument builds a fresh snapshot at each call and adds the fleet's part, which
  // the recorder's own status does not get here. It refers to `recorder` and `fleet`, both
  // declared earlier and so destroyed after the server.
  StatusServer server(StatusRoutes({[&recorder, &fleet] {
                                      RecorderStatus status = recorder.Status();
                                      if (fleet) status.fleet = fleet->Status();
                                      return status;
                                    },
                                    config->outputDir, &token}),
                      {});
  // The returned port is the one to show: with port 0 in the configuration it is the free port
  // that was picked. A negative value means failure, with the reason in `error`.
  const int port = server.Start(config->listenHost, config->listenPort, &error);
  if (port < 0) {
    LogToStandardError(error);
    return EXIT_FAILURE;
  }
  if (!IsLoopbackHost(config->listenHost)) {
    LogToStandardError(
        "warning: the status page and the metrics have no authentication and "
        "listen on " +
        config->listenHost);
  }
  const std::string share =
      fleet ? "as fleet member " + config->fleet->member
            : std::to_string(recorder.DeviceCount()) + " devices (shard " + shardText + ")";
  LogToStandardError("recording " + share + " into " + config->outputDir +
                     "; status page at http://" + config->listenHost + ":" + std::to_string(port) +
                     "/");
  ServiceNotifier notifier;
  // Readiness is announced only after both the recorder and the status page have started; each
  // failure above returns without it.
  notifier.Ready(StatusLine(recorder));
  ConfigReloader reloader([&configPath] { return Read(configPath); });
  while (!StopRequested()) {
    recorder.RunOnce(kLoopTimeoutMs);
    if (TakeReloadRequest()) {
      // Must precede the request, since the Ready call that ends this state comes from Reload once
      // the result is taken.
      notifier.Reloading();
      LogToStandardError("reload: reading " + configPath);
      reloader.Request();
    }
    // The result is collected here in whichever turn it is there, so the loop goes on recording
    // between the request and the answer.
    if (auto result = reloader.Take()) {
      Reload(std::move(*result), *config, !listen.empty(), recorder, fleet.get(), notifier);
    }
    notifier.Tick([&recorder] { return StatusLine(recorder); });
  }
  notifier.Stopping();
  LogToStandardError("stopping: closing segments and logging out");
  // The lease goes first, so that the other members start recording while this one stops.
  if (fleet) fleet->Stop();
  // The status server stops after the recorder, so the page can still be asked while segments are
  // being closed.
  recorder.Shutdown();
  server.Stop();
  LogToStandardError("stopped");
  return EXIT_SUCCESS;
}
