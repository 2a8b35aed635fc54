// bench/retention_cost: what the recorder's retention costs per deleted segment, beside the
// floor of deleting the same files with a bare unlink each, side by side in one run. The
// recorder's index thread (IndexKeeper) holds many devices' closed segments, closed in turn
// as devices that began together close them, and the total limit must delete most of them:
// the CPU of that thread per deletion, against a loop that unlinks as many files.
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
#include "thread_usage.h"

namespace {

namespace fs = std::filesystem;
using namespace netsession::recorder;

constexpr uint64_t kSegmentBytes = 625'000;  // 5 s of the default stream, as the catalog counts
constexpr size_t kFileBytes = 4096;          // what is on disk: a page, so the folder stays small
constexpr double kDeadlineSeconds = 600;

// A thread's time on a CPU in seconds, to the nanosecond as the scheduler counts it.
double CpuSeconds(int thread) {
  std::ifstream in("/proc/self/task/" + std::to_string(thread) + "/schedstat");
  uint64_t nanoseconds = 0;
  in >> nanoseconds;
  return static_cast<double>(nanoseconds) / 1e9;
}

int ThreadNamed(const std::string& name) {
  for (const auto& [thread, usage] : bench::ThreadUsages()) {
    if (usage.name == name) return thread;
  }
  return 0;
}

std::string FileName(size_t segment) {
  return std::to_string(segment) + ".nsrec";
}

// `segments` closed segments for each of `devices` folders, on disk and in each index.
void MakeSegments(const fs::path& folder, size_t devices, size_t segments) {
  const std::string page(kFileBytes, 'x');
  std::string error;
  for (size_t device = 0; device < devices; ++device) {
    const fs::path path = folder / ("cam-" + std::to_string(device));
    fs::create_directories(path);
    for (size_t segment = 0; segment < segments; ++segment) {
      std::ofstream(path / FileName(segment)) << page;
      const auto first = static_cast<int64_t>(segment * 5'000'000 + device);
      AppendIndexLine((path / kIndexFileName).string(),
                      {FileName(segment), first, first + 4'999'999, 1, 1, 125, kSegmentBytes},
                      &error);
    }
  }
}

struct Result {
  size_t deleted = 0;
  double cpuSeconds = 0;
  bool ok = false;
};

// The index thread takes every segment as this run's own, each device's in the order they
// closed, then deletes by total size all but the newest of each device.
Result Retention(const fs::path& folder, size_t devices, size_t segments) {
  IndexKeeper keeper(folder.string(), {}, [](std::string_view) {});
  QueueBudget budget(uint64_t{1} << 30);
  std::vector<std::shared_ptr<DeviceChannel>> channels;
  for (size_t device = 0; device < devices; ++device) {
    channels.push_back(
        std::make_shared<DeviceChannel>("cam-" + std::to_string(device), 1 << 20, budget));
    keeper.Track(channels.back());
  }
  uint64_t closed = 0;
  for (size_t segment = 0; segment < segments; ++segment) {
    for (size_t device = 0; device < devices; ++device) {
      const auto first = static_cast<int64_t>(segment * 5'000'000 + device);
      keeper.catalog().Add("cam-" + std::to_string(device),
                           {FileName(segment), first, first + 4'999'999, 1, 1, 125, kSegmentBytes},
                           ++closed);
    }
  }
  keeper.Start();
  const int thread = ThreadNamed("ns-index");
  const double before = CpuSeconds(thread);
  const uint64_t limit = kSegmentBytes * devices;
  RetentionConfig retention;
  retention.maxTotalBytes = limit;
  keeper.SetRetention(retention);
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::duration<double>(kDeadlineSeconds);
  while (keeper.TotalClosedBytes() > limit && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  Result result;
  result.cpuSeconds = CpuSeconds(thread) - before;
  result.deleted = devices * (segments - 1);
  result.ok = thread != 0 && keeper.TotalClosedBytes() <= limit;
  keeper.Stop();
  return result;
}

// The floor: the same files, oldest first across devices, one unlink each.
Result Unlinks(const fs::path& folder, size_t devices, size_t segments) {
  const int thread = static_cast<int>(::gettid());
  const double before = CpuSeconds(thread);
  Result result;
  for (size_t segment = 0; segment + 1 < segments; ++segment) {
    for (size_t device = 0; device < devices; ++device) {
      const fs::path path = folder / ("cam-" + std::to_string(device)) / FileName(segment);
      result.deleted += ::unlink(path.c_str()) == 0;
    }
  }
  result.cpuSeconds = CpuSeconds(thread) - before;
  result.ok = result.deleted == devices * (segments - 1);
  return result;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"The recorder's retention beside a bare unlink per segment"};
  std::vector<size_t> deviceCounts{1000, 5000};
  size_t segments = 4;
  int rounds = 3;
  std::string output = fs::temp_directory_path().string();
  app.add_option("--devices", deviceCounts, "Device counts to run")->capture_default_str();
  app.add_option("--segments", segments, "Closed segments per device; all but one go")
      ->check(CLI::Range(2, 1000))
      ->capture_default_str();
  app.add_option("--rounds", rounds, "Runs of each per count; the median counts")
      ->check(CLI::Range(1, 99));
  app.add_option("--output", output, "Where the segments are made (a temporary folder inside)")
      ->capture_default_str();
  CLI11_PARSE(app, argc, argv);

  const fs::path folder = fs::path(output) / ("retention_cost." + std::to_string(::getpid()));
  std::printf(
      "| devices | deleted | retention us/segment | unlink us/segment | x unlink | retention "
      "segments/s of CPU |\n|---|---|---|---|---|---|\n");
  for (const size_t devices : deviceCounts) {
    std::vector<double> retention, unlinks;
    for (int round = 0; round < rounds; ++round) {
      for (const bool recorder : {false, true}) {
        fs::remove_all(folder);
        MakeSegments(folder, devices, segments);
        const Result result =
            recorder ? Retention(folder, devices, segments) : Unlinks(folder, devices, segments);
        if (!result.ok) {
          std::fprintf(stderr, "a run at %zu devices failed\n", devices);
          fs::remove_all(folder);
          return 1;
        }
        (recorder ? retention : unlinks)
            .push_back(result.cpuSeconds * 1e6 / static_cast<double>(result.deleted));
      }
    }
    const double perSegment = Median(retention);
    const double floor = Median(unlinks);
    std::printf("| %zu | %zu | %.2f | %.2f | %.2f | %.0f |\n", devices, devices * (segments - 1),
                perSegment, floor, perSegment / floor, 1e6 / perSegment);
    std::fflush(stdout);
  }
  fs::remove_all(folder);
  return 0;
}
