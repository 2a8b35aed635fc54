/*
 * Runs one host against a mix of live and dead simulated devices and measures its CPU use, memory,
 * frame delays and lost links. Lay turns a scenario's counts into simulators and a role for each
 * session; the simulators run in a child process, and Driver turns the host on the calling thread.
 * The session's index ties it all together: the roles, the ports and the ledger's entries share
 * one order. The ledger collects what the host reports and is read once the window has ended.
 */
#include "scenario.h"

#include <algorithm>

#include "blast_rig.h"
#include "clocks.h"
#include "device_process.h"
#include "resident_memory.h"

namespace bench {

namespace {

// The streaming sessions' devices: enough threads that no one of them sets the pace.
constexpr int kStreamingSimulators = 4;
// Even the per-session loop logs ten thousand sessions in well within this.
constexpr double kOnlineDeadlineSeconds = 60;
constexpr int kTurnTimeoutMs = 100;

// The values index firstOther in Lay, so they must stay 0 to 3 or that array must grow.
enum class Role { kStreaming, kIdle, kNeverAccepting, kSilent };

// An idle device accepts the login but sends no video; audio and events are off for every role, so
// streaming sessions alone carry frames.
devsim::Options Device(Role role) {
  devsim::Options options;
  options.accounts.push_back(devsim::Account{kBenchUser, kBenchPassword});
  devsim::Streams& s = options.streams;
  s.videoFps = role == Role::kStreaming ? kStreamFps : 0;
  s.videoPayloadSize = kFramePayload;
  s.firstFramePayloadSize = kFramePayload;
  s.audioIntervalMs = 0;
  s.eventIntervalMs = 0;
  // Cameras' clocks are not in step: hosts that log in together must not see every device's
  // frame in the same instant.
  s.staggered = true;
  if (role == Role::kNeverAccepting) {
    options.faults.refuseConnections = devsim::RefuseMode::kNeverAccept;
  }
  options.faults.neverAnswerLogin = role == Role::kSilent;
  return options;
}

// The sessions' roles spread evenly through the list, so that no loop meets all of one kind
// first.
std::vector<Role> Interleave(const Scenario& s) {
  struct Placed {
    double key;
    Role role;
  };
  std::vector<Placed> placed;
  const std::pair<int, Role> counts[] = {{s.streaming, Role::kStreaming},
                                         {s.idle, Role::kIdle},
                                         {s.deadNeverAccepting, Role::kNeverAccepting},
                                         {s.deadSilent, Role::kSilent}};
  // Each kind gets evenly spaced keys between 0 and 1. Two streaming sessions get 0.25 and 0.75,
  // four idle ones 0.125, 0.375, 0.625 and 0.875, which sorts to idle, streaming, idle, idle,
  // streaming, idle.
  for (const auto& [count, role] : counts) {
    for (int k = 0; k < count; ++k) placed.push_back(Placed{(k + 0.5) / count, role});
  }
  // Stable, so that equal keys keep the order of the counts above and the layout is the same on
  // every run.
  std::stable_sort(placed.begin(), placed.end(),
                   [](const Placed& a, const Placed& b) { return a.key < b.key; });
  std::vector<Role> roles;
  for (const Placed& p : placed) roles.push_back(p.role);
  return roles;
}

// The simulators of the scenario, and the one that serves each session.
struct Layout {
  std::vector<devsim::Options> devices;
  std::vector<size_t> deviceOf;  // per session
  std::vector<Role> roles;       // per session
};

// Streaming sessions share up to four simulators; each other kind that occurs gets a single one
// for all its sessions.
Layout Lay(const Scenario& s) {
  Layout layout;
  layout.roles = Interleave(s);
  // With no streaming sessions this is 0, but then the modulo below is never reached.
  const int streamingDevices = std::min(kStreamingSimulators, s.streaming);
  for (int i = 0; i < streamingDevices; ++i) layout.devices.push_back(Device(Role::kStreaming));
  // For each role, the index of its simulator in devices; the streaming entry is not used.
  size_t firstOther[4] = {0, 0, 0, 0};
  for (const auto& [role, count] : {std::pair{Role::kIdle, s.idle},
                                    {Role::kNeverAccepting, s.deadNeverAccepting},
                                    {Role::kSilent, s.deadSilent}}) {
    if (count == 0) continue;
    firstOther[static_cast<size_t>(role)] = layout.devices.size();
    layout.devices.push_back(Device(role));
  }
  size_t streamingSeen = 0;
  for (Role role : layout.roles) {
    layout.deviceOf.push_back(role == Role::kStreaming
                                  ? streamingSeen++ % static_cast<size_t>(streamingDevices)
                                  : firstOther[static_cast<size_t>(role)]);
  }
  return layout;
}

// One flag per session, in session order, for picking sessions by role out of the ledger.
std::vector<bool> Having(const std::vector<Role>& roles, std::initializer_list<Role> wanted) {
  std::vector<bool> mask;
  for (Role role : roles)
    mask.push_back(std::find(wanted.begin(), wanted.end(), role) != wanted.end());
  return mask;
}

// Turns the host's loop and notes when the last live session comes online.
class Driver {
 public:
  // The clock for logging in starts here, so construct it just before the host opens.
  Driver(ManyHost& host, const FrameLedger& ledger, int live)
      : host_(host), ledger_(ledger), live_(static_cast<size_t>(live)), opened_(WallSeconds()) {}

  bool Turn() {
    if (!host_.Turn(kTurnTimeoutMs)) return false;
    // Noted once, at the end of the first turn that finds enough sessions online; -1 until then.
    if (allOnline_ < 0 && ledger_.online() >= live_) allOnline_ = WallSeconds() - opened_;
    return true;
  }

  // False means that the host failed, not that the time ran out.
  bool TurnUntil(double deadline) {
    while (WallSeconds() < deadline) {
      if (!Turn()) return false;
    }
    return true;
  }

  // A time-out writes its own message; a failed turn leaves error empty, and RunScenario fills it
  // from the host.
  bool UntilAllOnline(std::string& error) {
    const double deadline = opened_ + kOnlineDeadlineSeconds;
    while (allOnline_ < 0) {
      if (WallSeconds() > deadline) {
        error = host_.name() + ": " + std::to_string(ledger_.online()) + " of " +
                std::to_string(live_) + " sessions online after " +
                std::to_string(kOnlineDeadlineSeconds) + " s";
        return false;
      }
      if (!Turn()) return false;
    }
    return true;
  }

  double allOnlineSeconds() const { return allOnline_; }

 private:
  ManyHost& host_;
  const FrameLedger& ledger_;
  size_t live_;
  double opened_;
  double allOnline_ = -1;
};

}  // namespace

// A quick run has a tenth of the sessions and of the time: scenario a shrinks from 100 streaming
// and 9900 idle to 10 and 990.
std::vector<Scenario> Scenarios(bool quick) {
  const int scale = quick ? 10 : 1;
  const double seconds = quick ? 0.1 : 1;
  Scenario a{'a', "many sessions, 1 % of them streaming"};
  a.streaming = 100 / scale;
  a.idle = 9900 / scale;
  a.warmupSeconds = seconds;
  a.measureSeconds = 5 * seconds;  // more than one round of keep-alives (4 s)
  Scenario b{'b', "every session streaming"};
  b.streaming = 1000 / scale;
  b.warmupSeconds = seconds;
  b.measureSeconds = 3 * seconds;
  Scenario c{'c', "live and dead devices"};
  c.streaming = 1000 / scale;
  c.deadNeverAccepting = 500 / scale;
  c.deadSilent = 500 / scale;
  c.warmupSeconds = seconds / 2;
  // Past the dead devices' first time-outs (3 to 4 s after the start) and their second
  // attempts' (after the reconnection pause, 3 to 4 s more).
  c.measureSeconds = 8 * seconds;
  return {a, b, c};
}

// Starts the devices, opens the host, waits for the logins, warms up and measures. After any
// failure the remaining phases are skipped, but host and devices are still closed and stopped.
std::optional<RunResult> RunScenario(const Scenario& scenario, ManyHost& host,
                                     const ThreadPlacement& placement, std::string& error) {
  const Layout layout = Lay(scenario);
  placement.KeepOffClientProcessor();  // the child's simulators inherit it
  DeviceProcess devices(layout.devices);
  placement.PinToClientProcessor();
  if (!devices.ok()) {
    error = "the simulators did not start";
    return std::nullopt;
  }
  std::vector<uint16_t> ports;
  for (size_t device : layout.deviceOf) ports.push_back(devices.Port(device));
  // The second argument is the time between two frames in microseconds; 25 frames a second would
  // give 40000.
  FrameLedger ledger(layout.roles.size(), 1'000'000 / kStreamFps, kFramePayload);

  // Read after the ledger is built and before the host opens its sessions, so the ledger's
  // construction is not charged to them.
  const double residentBefore = ResidentKibibytes();
  Driver driver(host, ledger, scenario.live());
  bool ok = host.Open(ports, ledger);
  RunResult result;
  ok = ok && driver.UntilAllOnline(error);
  // Taken once the logins are done, before the warm-up, and divided over all sessions, dead ones
  // included.
  result.residentKiBPerSession =
      (ResidentKibibytes() - residentBefore) / static_cast<double>(scenario.sessions());
  ok = ok && driver.TurnUntil(WallSeconds() + scenario.warmupSeconds);
  ledger.StartWindow();
  const double start = WallSeconds();
  // The CPU time of this thread alone, the one that turns the host.
  const double cpuStart = ThreadCpuSeconds();
  ok = ok && driver.TurnUntil(start + scenario.measureSeconds);
  const double cpu = ThreadCpuSeconds() - cpuStart;
  const double end = WallSeconds();
  if (!ok && error.empty()) error = host.name() + ": " + host.error();
  const auto streaming = Having(layout.roles, {Role::kStreaming});
  result.delays = ledger.Summarize(streaming, end);
  // A lost link counts against the host only for devices that should stay up; losses among the
  // dead ones are expected and reported apart.
  result.lostLinks = ledger.LostAmong(Having(layout.roles, {Role::kStreaming, Role::kIdle}));
  result.deadFailures =
      ledger.LostAmong(Having(layout.roles, {Role::kNeverAccepting, Role::kSilent}));
  result.allOnlineSeconds = driver.allOnlineSeconds();
  const double wall = end - start;
  result.cpuShare = cpu / wall;
  result.framesPerSecond = static_cast<double>(ledger.frames()) / wall;
  // Half a second of CPU for 100,000 frames is 5 microseconds each; a window without frames gives
  // 0 instead of a division by zero.
  result.cpuMicrosPerFrame =
      ledger.frames() == 0 ? 0 : cpu / static_cast<double>(ledger.frames()) * 1e6;
  result.keepAliveAnswersPerSecond = static_cast<double>(ledger.keepAliveAnswers()) / wall;
  // Closed after the ledger has been read and before the devices stop, so that the teardown does
  // not enter the figures.
  host.CloseAll();
  devices.Stop();
  if (!ok) return std::nullopt;
  return result;
}

}  // namespace bench
