// bench/recorder_floor: the recorder beside the floor of a recorder on the same library and
// group (bench/minimal_recorder.h), on the same simulated devices at the default stream, run
// after run, round by round. Each run is a child process of its own, so that its threads,
// memory and counters are its own; the simulators run in another child. Reports CPU per
// recorded message on each thread, system calls, wake-ups and allocations per message,
// resident memory per device and, for the recorder, how long its stop took.
#include <sys/wait.h>
#include <unistd.h>
#include <CLI/CLI.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <thread>

#include "blast_rig.h"
#include "descriptor_limit.h"
#include "device_process.h"
#include "minimal_recorder.h"
#include "recorder.h"
#include "resident_memory.h"
#include "scan.h"
#include "segment_index.h"
#include "segment_names.h"
#include "statistics.h"
#include "syscall_counter.h"
#include "tests/support/allocation_counter.h"
#include "thread_usage.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// OneRun divides the devices by this and rounds up: 200 devices share one simulator, 1000 are
// spread over four.
constexpr int kDevicesPerSimulator = 250;
// Measure gives up after this long if some devices are still offline, and the run counts as
// failed.
constexpr double kOnlineDeadlineSeconds = 60;
constexpr double kWarmUpSeconds = 3;

// What one run measured over its window; plain values, sent whole through a pipe.
struct Figures {
  uint64_t messages = 0;
  // CPU seconds over the window, of the main thread and of threads named ns-loop.
  double loopCpu = 0;   // the threads that drive the groups
  double otherCpu = 0;  // every other thread: the recorder's writer and index
  uint64_t loopAllocations = 0;
  uint64_t otherAllocations = 0;
  uint64_t receives = 0;
  uint64_t waits = 0;
  uint64_t writes = 0;
  uint64_t wakeups = 0;    // every thread
  double residentKiB = 0;  // the host's, above the process before it started
  // Stays 0 for the minimal recorder; RunRecorder alone times its shutdown.
  double stopSeconds = 0;
  // The scale run's checks, over the whole run.
  uint64_t framesReceived = 0;
  uint64_t framesWritten = 0;
  uint64_t framesDropped = 0;
  // CheckDevices counts devices here, not frames.
  uint64_t lateSkips = 0;  // devices that skipped frames after their first group
  uint64_t segments = 0;
  uint64_t badSegments = 0;  // segments that `netsession-recording verify` fails
  uint64_t partials = 0;     // .partial files left after the stop
  // Set by Between alone, so the empty Figures that every early return hands back reads as a
  // failed run.
  bool ok = false;
};

// How the recorder runs: the comparison's settings, or the scale run's.
struct RecorderRun {
  // main passes 0 here when the scale run's --threads is auto.
  uint32_t threads = 1;
  double segmentSeconds = 30;                // half the default: segments close during the window
  uint64_t retainBytes = uint64_t{1} << 50;  // retention on, with nothing to delete
  uint64_t budgetBytes = netsession::recorder::RecorderConfig{}.totalQueueBytes;
  // Turns on the ten-second progress lines and, after the stop, the checks of devices and
  // segments.
  bool check = false;
};

// Running totals at one moment; they mean something only as the difference of two samples, which
// Between takes.
struct Sample {
  uint64_t messages = 0;
  // Keyed by thread id, so that Between can match a thread at both ends of the window.
  std::map<int, bench::ThreadUsage> threads;
  uint64_t loopAllocations = 0;
  uint64_t allAllocations = 0;
  bench::SystemCalls calls;
  uint64_t writes = 0;
};

// Call it on the thread that turns the host's loop. The message count is an argument, so the
// caller has finished counting before any counter here is read.
Sample Take(uint64_t messages) {
  Sample sample;
  sample.messages = messages;
  sample.loopAllocations = netsession::test::ThreadAllocations();
  sample.allAllocations = netsession::test::ProcessAllocations();
  sample.calls = bench::ThreadSystemCalls();
  sample.writes = bench::ProcessWrites();
  sample.threads = bench::ThreadUsages();
  return sample;
}

// Subtracts two samples of the same process. Threads are split by who drives a group: the loop
// side gets the main thread and the recorder's loop threads, the other side gets the rest.
Figures Between(const Sample& start, const Sample& end) {
  Figures figures;
  figures.messages = end.messages - start.messages;
  // On Linux the main thread's id equals the process id, and the main thread of the run's child is
  // the one that turns the host.
  const int loop = static_cast<int>(::getpid());
  for (const auto& [thread, usage] : end.threads) {
    // A thread that started inside the window has no earlier entry, so its whole usage counts. One
    // that ended before the second sample is not in the list and adds nothing.
    const auto before = start.threads.find(thread);
    const double cpu =
        usage.cpuSeconds - (before == start.threads.end() ? 0 : before->second.cpuSeconds);
    const uint64_t wakeups =
        usage.wakeups - (before == start.threads.end() ? 0 : before->second.wakeups);
    const bool drivesAGroup = thread == loop || usage.name == "ns-loop";
    (drivesAGroup ? figures.loopCpu : figures.otherCpu) += cpu;
    figures.wakeups += wakeups;
  }
  figures.loopAllocations = end.loopAllocations - start.loopAllocations;
  // What the process allocated beyond the loop's share: if the process grew by 500 and the loop by
  // 450, the others made 50.
  figures.otherAllocations = (end.allAllocations - start.allAllocations) - figures.loopAllocations;
  figures.receives = end.calls.receives - start.calls.receives;
  figures.waits = end.calls.waits - start.calls.waits;
  figures.writes = end.writes - start.writes;
  figures.ok = true;
  return figures;
}

// A host as the run drives it: a turn of its loop, what it has recorded, how many are online.
struct Host {
  // The minimal recorder leaves sync at its default, which does nothing, because its count is read
  // directly.
  std::function<void()> turn;
  std::function<uint64_t()> messages;
  std::function<size_t()> online;
  // Waits for a fresh count: the recorder counts in its status, published once a second.
  std::function<void()> sync = [] {};
};

// Drives the host through three phases on the calling thread: until every device is online, a
// warm-up, then the measured window. Nothing else turns the host, so each wait here is a loop of
// turns and not a sleep. baseKiB is the resident memory from before the host was built.
Figures Measure(Host& host, size_t devices, double seconds, double baseKiB) {
  const auto onlineBy = Clock::now() + std::chrono::duration<double>(kOnlineDeadlineSeconds);
  while (host.online() < devices && Clock::now() < onlineBy) host.turn();
  // The loop above ends on success and on time-out alike, so the count is asked again to tell them
  // apart.
  if (host.online() < devices) {
    std::fprintf(stderr, "only %zu of %zu devices came online\n", host.online(), devices);
    return {};
  }
  // Leaves the burst of logins and first allocations out of the window.
  const auto warm = Clock::now() + std::chrono::duration<double>(kWarmUpSeconds);
  while (Clock::now() < warm) host.turn();
  // Done before both samples, so that the message count is as fresh as the CPU and call counters
  // it will divide.
  host.sync();
  const Sample start = Take(host.messages());
  // The window is timed from after the first sample; the second sync may stretch it a little, but
  // messages and costs stretch together.
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  while (Clock::now() < end) host.turn();
  host.sync();
  Figures figures = Between(start, Take(host.messages()));
  // Read while the host is still running, so it holds the connections' memory at full load.
  figures.residentKiB = bench::ResidentKibibytes() - baseKiB;
  return figures;
}

Figures RunMinimal(const std::vector<uint16_t>& ports, const std::string& folder, double seconds) {
  // Taken before the recorder exists, so that everything it allocates counts as its own.
  const double base = bench::ResidentKibibytes();
  bench::MinimalRecorder recorder;
  if (!recorder.Open(ports, folder)) return {};
  Host host{[&] { recorder.Turn(100); }, [&] { return recorder.messages(); },
            [&] { return recorder.online(); }};
  return Measure(host, ports.size(), seconds, base);
}

// Every closed segment passes `netsession-recording verify`, and no .partial is left.
void CheckSegments(const std::string& folder, Figures& figures) {
  // With an error code, a folder that cannot be opened gives an empty walk instead of an
  // exception.
  std::error_code error;
  for (const auto& file : fs::recursive_directory_iterator(folder, error)) {
    const std::string name = file.path().filename().string();
    // The index file sits among the segments but is no recording, so it is not scanned.
    if (!file.is_regular_file() || name == netsession::recorder::kIndexFileName) continue;
    // A partial file is counted but not scanned: it was never closed, so it is a finding in
    // itself.
    if (netsession::recorder::IsPartialName(name)) {
      ++figures.partials;
      continue;
    }
    ++figures.segments;
    // An empty problem means that the file passed; otherwise the text says what was wrong and is
    // printed with the path.
    const auto scan = netsession::recording_tool::ScanFile(file.path().string());
    if (!scan.problem.empty()) {
      ++figures.badSegments;
      std::fprintf(stderr, "%s: FAILED: %s\n", file.path().c_str(), scan.problem.c_str());
    }
  }
}

// Sums the recorder's own counts over all devices. Both kinds of drop, at the queue and at the
// disk, go into one figure.
void CheckDevices(const netsession::recorder::RecorderStatus& status, uint32_t framesPerGroup,
                  Figures& figures) {
  for (const auto& device : status.devices) {
    figures.framesReceived += device.framesReceived;
    figures.framesWritten += device.framesWritten;
    figures.framesDropped += device.framesDroppedQueue + device.framesDroppedDisk;
    // A device that joins in the middle of a group skips the rest of it, which is always less than
    // a whole group. With groups of 50 frames, 49 skips pass as the start and 50 count as a later
    // gap.
    if (device.framesSkipped >= framesPerGroup) ++figures.lateSkips;
  }
}

// Builds a recorder for all the ports, measures it, times its shutdown and, for a scale run,
// checks what it left. It runs in the child that InChild forks, with the calling thread turning
// the recorder's loop.
Figures RunRecorder(const std::vector<uint16_t>& ports, const std::string& folder, double seconds,
                    const RecorderRun& run) {
  using namespace netsession::recorder;
  const double base = bench::ResidentKibibytes();
  RecorderConfig config;
  config.outputDir = folder;
  config.threads = run.threads;
  config.totalQueueBytes = run.budgetBytes;
  config.retention.maxTotalBytes = run.retainBytes;
  // Must be set before the loop below, which copies the defaults into each device.
  config.segmentDefaults.maxSeconds = run.segmentSeconds;
  for (size_t i = 0; i < ports.size(); ++i) {
    DeviceConfig device;
    device.name = "cam-" + std::to_string(i);
    device.host = "127.0.0.1";
    device.port = ports[i];
    device.user = bench::kBenchUser;
    device.password = bench::kBenchPassword;
    device.segments = config.segmentDefaults;
    config.devices.push_back(device);
  }
  // The line for each device that comes online is left out, since there may be thousands;
  // everything else goes to stderr. The precision in the format is needed because a string_view
  // need not end in a null character.
  Recorder recorder(config, Shard{}, [](std::string_view line) {
    if (line.find(": online") == std::string_view::npos)
      std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
  });
  std::string error;
  if (!recorder.Start(&error)) return {};
  // Adds up the devices in the published status, so the sum is only as fresh as that status; hence
  // the sync below.
  auto total = [&] {
    uint64_t messages = 0;
    for (const auto& device : recorder.Status().devices) messages += device.messagesReceived;
    return messages;
  };
  // The scale run says how it goes every ten seconds.
  auto nextReport = Clock::now() + std::chrono::seconds(10);
  auto turn = [&] {
    recorder.RunOnce(100);
    if (!run.check || Clock::now() < nextReport) return;
    // Steps on from the planned time, not from now, so that a late turn does not shift the later
    // reports.
    nextReport += std::chrono::seconds(10);
    const RecorderStatus status = recorder.Status();
    uint64_t dropped = 0, open = 0;
    for (const auto& device : status.devices) {
      dropped += device.framesDroppedQueue + device.framesDroppedDisk;
      open += device.openSegmentBytes;
    }
    std::fprintf(stderr, "on disk %llu MB (open %llu MB), frames dropped %llu\n",
                 static_cast<unsigned long long>(status.diskBytes >> 20),
                 static_cast<unsigned long long>(open >> 20),
                 static_cast<unsigned long long>(dropped));
  };
  // The lambdas hold references to the recorder and to each other, all of which outlive Measure.
  Host host{turn, total, [&] {
              size_t online = 0;
              for (const auto& device : recorder.Status().devices) online += device.online;
              return online;
            }};
  // Keeps turning the loop until the status carries a new time stamp, so recording goes on during
  // the wait.
  host.sync = [&] {
    const int64_t taken = recorder.StatusTakenMicros();
    while (recorder.StatusTakenMicros() == taken) recorder.RunOnce(100);
  };
  Figures figures = Measure(host, ports.size(), seconds, base);
  // Covers Shutdown alone; the checks that follow are not part of the stop time.
  const auto stopping = Clock::now();
  recorder.Shutdown();
  figures.stopSeconds = std::chrono::duration<double>(Clock::now() - stopping).count();
  if (run.check) {
    // Both checks come after the shutdown: before it, segments still being written would count as
    // partial files, and frames could still be on their way to disk.
    CheckDevices(recorder.Status(), devsim::Streams{}.framesPerGroup, figures);
    CheckSegments(folder, figures);
  }
  return figures;
}

// Runs `run` in a child process and returns what it measured.
Figures InChild(const std::function<Figures()>& run) {
  int channel[2];
  if (::pipe(channel) != 0) return {};
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(channel[0]);
    // The child leaves through _exit below, which runs no exit handlers and does not flush the
    // copy of the parent's buffered output a second time.
    const Figures figures = run();
    [[maybe_unused]] const ssize_t wrote = ::write(channel[1], &figures, sizeof figures);
    ::_exit(0);
  }
  ::close(channel[1]);
  Figures figures;
  // The parent has closed its own write end, so a child that dies before writing ends the read at
  // once instead of blocking it. A short read gives empty Figures, a failed run.
  if (::read(channel[0], &figures, sizeof figures) != sizeof figures) figures = {};
  ::close(channel[0]);
  ::waitpid(child, nullptr, 0);
  return figures;
}

// One run from start to end: simulators in one child, the host in another, and a folder of its own
// that is removed afterwards. Failure shows as ok being false.
Figures OneRun(bool recorder, size_t devices, double seconds, const RecorderRun& run = {},
               fs::path folder = {}) {
  devsim::Options options;
  options.accounts.push_back(devsim::Account{bench::kBenchUser, bench::kBenchPassword});
  options.streams.staggered = true;  // the default stream otherwise
  // Division rounded up: 1000 devices give 1249 / 250 = 4 simulators, 1001 give 5.
  const size_t simulators = (devices + kDevicesPerSimulator - 1) / kDevicesPerSimulator;
  bench::DeviceProcess process(std::vector<devsim::Options>(simulators, options));
  if (!process.ok()) return {};
  std::vector<uint16_t> ports;
  // Devices take the simulators in turn, and several share one port: with 4 simulators, devices 1,
  // 5 and 9 all connect to simulator 1.
  for (size_t i = 0; i < devices; ++i) ports.push_back(process.Port(i % simulators));
  if (folder.empty()) folder = fs::temp_directory_path();
  // The run works in a subfolder named after this process, so the removal at the end takes away
  // only that and not the folder the user named.
  folder /= "recorder_floor." + std::to_string(::getpid());
  fs::create_directories(folder);
  const Figures figures = InChild([&] {
    return recorder ? RunRecorder(ports, folder, seconds, run) : RunMinimal(ports, folder, seconds);
  });
  // The simulators go only once the host's child has finished, so its shutdown is timed with the
  // devices still there.
  process.Stop();
  fs::remove_all(folder);
  return figures;
}

// Messages a second that one simulated device sends at the default stream: the simulators
// keep up with the load when the recorder receives this many.
double StreamRate() {
  // Intervals in milliseconds become rates: 25 frames a second, audio every 20 ms and an event
  // every 1000 ms would make 25 + 50 + 1 = 76.
  const devsim::Streams stream;
  return stream.videoFps + 1000.0 / stream.audioIntervalMs + 1000.0 / stream.eventIntervalMs;
}

// Prints one table row. Each cell is the median over the runs of that cell's own ratio, so the
// total need not equal loop plus other. Every run must have messages, which main checks first.
void Report(const char* name, size_t devices, const std::vector<Figures>& runs,
            double floorMicros) {
  auto per = [&](auto field) {
    std::vector<double> values;
    for (const Figures& f : runs) values.push_back(field(f) / static_cast<double>(f.messages));
    return bench::Median(values);
  };
  const double loop = per([](const Figures& f) { return f.loopCpu * 1e6; });
  const double other = per([](const Figures& f) { return f.otherCpu * 1e6; });
  const double total = per([](const Figures& f) { return (f.loopCpu + f.otherCpu) * 1e6; });
  // Memory is divided by devices, not messages, and the stop time is not divided at all.
  std::vector<double> rss, stop;
  for (const Figures& f : runs) {
    rss.push_back(f.residentKiB / static_cast<double>(devices));
    stop.push_back(f.stopSeconds);
  }
  std::printf(
      "| %5zu | %-8s | %5.2f | %5.2f | %5.2f | %5.2f | %5.2f | %5.2f | %5.3f | %5.3f | %5.3f | "
      "%6.3f | %6.1f | %4.2f |\n",
      devices, name, loop, other, total, floorMicros > 0 ? total / floorMicros : 1.0,
      per([](const Figures& f) { return static_cast<double>(f.receives); }),
      per([](const Figures& f) { return static_cast<double>(f.waits); }),
      per([](const Figures& f) { return static_cast<double>(f.writes); }),
      per([](const Figures& f) { return static_cast<double>(f.wakeups); }),
      per([](const Figures& f) { return static_cast<double>(f.loopAllocations); }),
      per([](const Figures& f) { return static_cast<double>(f.otherAllocations); }),
      bench::Median(rss), bench::Median(stop));
}

}  // namespace

// With --scale it makes one checked run of the recorder and exits with its verdict. Otherwise it
// compares both hosts at each device count and prints a row for each.
int main(int argc, char** argv) {
  CLI::App app{"The recorder beside a minimal recorder on the same devices"};
  std::vector<size_t> deviceCounts{200, 1000};
  int rounds = 3;
  double seconds = 30;
  app.add_option("--devices", deviceCounts, "Device counts to run")->capture_default_str();
  app.add_option("--rounds", rounds, "Runs of each host per count; the median counts")
      ->check(CLI::Range(1, 99));
  app.add_option("--seconds", seconds, "The measured window of each run")->capture_default_str();
  // 0 means the comparison, which runs with the default RecorderRun and so ignores the scale run's
  // options.
  size_t scale = 0;
  std::string threads = "auto";
  std::string output;
  RecorderRun run;
  app.add_option("--scale", scale,
                 "Run only the recorder, at this many devices, and check every frame and segment");
  app.add_option("--threads", threads, "The scale run's threads: a number or auto")
      ->capture_default_str();
  app.add_option("--segment-seconds", run.segmentSeconds, "The scale run's segment length")
      ->capture_default_str();
  app.add_option("--retain-bytes", run.retainBytes, "The scale run's max_total_bytes");
  app.add_option("--total-queue-bytes", run.budgetBytes, "The scale run's total_queue_bytes")
      ->capture_default_str();
  app.add_option("--output", output, "Where the scale run records (a temporary folder)");
  CLI11_PARSE(app, argc, argv);
  // Done before anything forks, because child processes inherit the limit.
  devsim::RaiseDescriptorLimit(1 << 20);
  if (scale > 0) {
    run.threads = threads == "auto" ? 0 : static_cast<uint32_t>(std::stoul(threads));
    run.check = true;
    const Figures f = OneRun(true, scale, seconds, run, output);
    // CPU seconds divided by the window's length give cores: 45 s of CPU in a 30 s window is 1.5
    // cores.
    const double cpu = f.loopCpu + f.otherCpu;
    // The message count is raised to at least 1 where it divides, so that a failed run still
    // prints its line.
    std::printf(
        "scale: %zu devices, %s threads, %.0f s window: %.2f cores (loops %.2f, writers and "
        "index %.2f), %.2f us/msg, %.3f wake-ups/msg, RSS %.1f KiB/device; stop %.2f s\n"
        "frames received %llu, written %llu, dropped %llu; devices skipping after their "
        "first group %llu; segments %llu, failing verify %llu, .partial left %llu\n"
        "received %.2f messages/s per device in the window, of the %.2f the stream sends\n",
        scale, threads.c_str(), seconds, cpu / seconds, f.loopCpu / seconds, f.otherCpu / seconds,
        cpu * 1e6 / static_cast<double>(std::max<uint64_t>(f.messages, 1)),
        static_cast<double>(f.wakeups) / static_cast<double>(std::max<uint64_t>(f.messages, 1)),
        f.residentKiB / static_cast<double>(scale), f.stopSeconds,
        static_cast<unsigned long long>(f.framesReceived),
        static_cast<unsigned long long>(f.framesWritten),
        static_cast<unsigned long long>(f.framesDropped),
        static_cast<unsigned long long>(f.lateSkips), static_cast<unsigned long long>(f.segments),
        static_cast<unsigned long long>(f.badSegments), static_cast<unsigned long long>(f.partials),
        static_cast<double>(f.messages) / seconds / static_cast<double>(scale), StreamRate());
    // The exit status requires a finished run with no drops, late skips, bad segments or partial
    // files, and a stop in under two seconds. Throughput is printed but not judged.
    const bool clean = f.ok && f.framesDropped == 0 && f.lateSkips == 0 && f.badSegments == 0 &&
                       f.partials == 0 && f.stopSeconds < 2;
    return clean ? 0 : 1;
  }

  std::printf(
      "| devices | host | loop us/msg | other us/msg | total us/msg | x floor | recv/msg | "
      "waits/msg | writes/msg | wake-ups/msg | allocs/msg loop | allocs/msg other | "
      "RSS KiB/device | stop s |\n|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
  for (const size_t devices : deviceCounts) {
    std::vector<Figures> minimal, full;
    for (int round = 0; round < rounds; ++round) {
      // The two hosts alternate within each round, so that a slow drift of the machine touches
      // both.
      for (const bool recorder : {false, true}) {
        const Figures figures = OneRun(recorder, devices, seconds);
        // A run without messages would make Report divide by zero, so it ends the program like any
        // failed run.
        if (!figures.ok || figures.messages == 0) {
          std::fprintf(stderr, "a run at %zu devices failed\n", devices);
          return 1;
        }
        (recorder ? full : minimal).push_back(figures);
      }
    }
    // The same sum as Report's total column, so the ratio compares like with like.
    std::vector<double> floor;
    for (const Figures& f : minimal) {
      floor.push_back((f.loopCpu + f.otherCpu) * 1e6 / static_cast<double>(f.messages));
    }
    // A floor of 0 tells Report that this row is the floor itself, and it prints 1.00.
    Report("minimal", devices, minimal, 0);
    Report("recorder", devices, full, bench::Median(floor));
    // Shows each finished row at once even when the output goes to a file or a pipe.
    std::fflush(stdout);
  }
  return 0;
}
