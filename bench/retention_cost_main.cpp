// bench/retention_cost: what the recorder's retention costs per deleted segment, beside the
// floor of deleting the same files with a bare unlink each on one thread, side by side in one
// run. The recorder's index thread (IndexKeeper) holds many devices' closed segments, closed
// in turn as devices that began together close them, and the total limit must delete most of
// them: the CPU of its threads per deletion, and the deletions a second of wall time, each
// against the loop that unlinks as many files.
#include <time.h>
#include <unistd.h>
#include <CLI/CLI.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "index_keeper.h"
#include "segment_index.h"
#include "statistics.h"

namespace {

namespace fs = std::filesystem;
using namespace netsession::recorder;
using Clock = std::chrono::steady_clock;

constexpr uint64_t kSegmentBytes = 625'000;  // 5 s of the default stream, as the catalog counts
constexpr double kDeadlineSeconds = 600;

double CpuSeconds(clockid_t clock) {
  timespec now{};
  ::clock_gettime(clock, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Every thread's CPU but the caller's: the index thread and the helpers it starts.
double OtherThreadsCpuSeconds() {
  return CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
}

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string DeviceName(size_t device) {
  return "cam-" + std::to_string(device);
}

std::string FileName(size_t segment) {
  return std::to_string(segment) + ".nsrec";
}

IndexEntry EntryOf(size_t device, size_t segment) {
  const auto first = static_cast<int64_t>(segment * 5'000'000 + device);
  return {FileName(segment), first, first + 4'999'999, 1, 1, 125, kSegmentBytes};
}

// `segments` closed segments of `fileBytes` for each of `devices` folders, on disk and in
// each index.
void MakeSegments(const fs::path& folder, size_t devices, size_t segments, size_t fileBytes) {
  const std::string contents(fileBytes, 'x');
  std::string error;
  for (size_t device = 0; device < devices; ++device) {
    const fs::path path = folder / DeviceName(device);
    fs::create_directories(path);
    for (size_t segment = 0; segment < segments; ++segment) {
      std::ofstream(path / FileName(segment)) << contents;
      AppendIndexLine((path / kIndexFileName).string(), EntryOf(device, segment), &error);
    }
  }
}

struct Result {
  size_t deleted = 0;
  double cpuSeconds = 0;
  double wallSeconds = 0;
  bool ok = false;
};

// The index thread takes every segment as this run's own, in the order devices that began
// together close them, then deletes by total size all but the newest of each device.
Result Retention(const fs::path& folder, size_t devices, size_t segments) {
  IndexKeeper keeper(folder.string(), {}, [](std::string_view) {});
  QueueBudget budget(uint64_t{1} << 30);
  std::vector<std::shared_ptr<DeviceChannel>> channels;
  for (size_t device = 0; device < devices; ++device) {
    channels.push_back(std::make_shared<DeviceChannel>(DeviceName(device), 1 << 20, budget));
    keeper.Track(channels.back());
  }
  uint64_t closed = 0;
  for (size_t segment = 0; segment < segments; ++segment) {
    for (size_t device = 0; device < devices; ++device) {
      keeper.catalog().Add(DeviceName(device), EntryOf(device, segment), ++closed);
    }
  }
  const uint64_t limit = kSegmentBytes * devices;
  RetentionConfig retention;
  retention.maxTotalBytes = limit;
  keeper.SetRetention(retention);
  const double before = OtherThreadsCpuSeconds();
  const auto started = Clock::now();
  keeper.Start();
  while (keeper.TotalClosedBytes() > limit && SecondsSince(started) < kDeadlineSeconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  Result result;
  result.wallSeconds = SecondsSince(started);
  result.cpuSeconds = OtherThreadsCpuSeconds() - before;
  result.deleted = devices * (segments - 1);
  result.ok = keeper.TotalClosedBytes() <= limit;
  keeper.Stop();
  return result;
}

// The floor: the same files, oldest first across devices, one unlink each.
Result Unlinks(const fs::path& folder, size_t devices, size_t segments) {
  const double before = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
  const auto started = Clock::now();
  Result result;
  for (size_t segment = 0; segment + 1 < segments; ++segment) {
    for (size_t device = 0; device < devices; ++device) {
      const fs::path path = folder / DeviceName(device) / FileName(segment);
      result.deleted += ::unlink(path.c_str()) == 0;
    }
  }
  result.wallSeconds = SecondsSince(started);
  result.cpuSeconds = CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - before;
  result.ok = result.deleted == devices * (segments - 1);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"The recorder's retention beside a bare unlink per segment"};
  std::vector<size_t> deviceCounts{1000, 5000};
  size_t segments = 4;
  size_t fileBytes = 4096;
  int rounds = 3;
  std::string output = fs::temp_directory_path().string();
  app.add_option("--devices", deviceCounts, "Device counts to run")->capture_default_str();
  app.add_option("--segments", segments, "Closed segments per device; all but one go")
      ->check(CLI::Range(2, 1000))
      ->capture_default_str();
  app.add_option("--file-bytes", fileBytes, "The size of each segment file on disk")
      ->capture_default_str();
  app.add_option("--rounds", rounds, "Runs of each per count; the median counts")
      ->check(CLI::Range(1, 99));
  app.add_option("--output", output, "Where the segments are made (a temporary folder inside)")
      ->capture_default_str();
  CLI11_PARSE(app, argc, argv);

  const fs::path folder = fs::path(output) / ("retention_cost." + std::to_string(::getpid()));
  std::printf(
      "| devices | deleted | retention us/segment | unlink us/segment | x unlink | retention "
      "segments/s | unlink segments/s | x unlink |\n|---|---|---|---|---|---|---|---|\n");
  for (const size_t devices : deviceCounts) {
    std::vector<double> retentionCpu, unlinkCpu, retentionRate, unlinkRate;
    for (int round = 0; round < rounds; ++round) {
      for (const bool recorder : {false, true}) {
        fs::remove_all(folder);
        MakeSegments(folder, devices, segments, fileBytes);
        const Result result =
            recorder ? Retention(folder, devices, segments) : Unlinks(folder, devices, segments);
        if (!result.ok) {
          std::fprintf(stderr, "a run at %zu devices failed\n", devices);
          fs::remove_all(folder);
          return 1;
        }
        const auto deleted = static_cast<double>(result.deleted);
        (recorder ? retentionCpu : unlinkCpu).push_back(result.cpuSeconds * 1e6 / deleted);
        (recorder ? retentionRate : unlinkRate).push_back(deleted / result.wallSeconds);
      }
    }
    const double cpu = bench::Median(retentionCpu);
    const double floorCpu = bench::Median(unlinkCpu);
    const double rate = bench::Median(retentionRate);
    const double floorRate = bench::Median(unlinkRate);
    std::printf("| %zu | %zu | %.2f | %.2f | %.2f | %.0f | %.0f | %.2f |\n", devices,
                devices * (segments - 1), cpu, floorCpu, cpu / floorCpu, rate, floorRate,
                rate / floorRate);
    std::fflush(stdout);
  }
  fs::remove_all(folder);
  return 0;
}
