// Whole recorders in-process against simulators on ephemeral loopback ports. The recorder
// runs its loop on a thread of its own, as the program's main thread does; tests reach it
// through Do(), which runs a task between two turns of that loop.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "devsim.h"
#include "recorder.h"
#include "recording/reader.h"
#include "scratch_folder.h"
#include "segment_index.h"

namespace netsession::recorder::test {

inline constexpr const char* kUser = "operator";
inline constexpr const char* kPassword = "Tr0ub4dor&3";
// Small and quick: a frame group every 200 ms, a segment about every 0.6 s.
inline constexpr uint32_t kFramesPerGroup = 10;
inline constexpr uint32_t kVideoFps = 50;

// Waits until `holds` is true, for at most timeoutMs.
inline bool WaitUntil(const std::function<bool()>& holds, int timeoutMs = 5000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!holds() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return holds();
}

class RecorderRunner {
 public:
  RecorderRunner(RecorderConfig config, Shard shard = {}, Clocks clocks = {}) {
    recorder_ = std::make_unique<Recorder>(
        std::move(config), shard,
        [this](std::string_view line) {
          std::lock_guard lock(mutex_);
          log_.emplace_back(line);
        },
        std::move(clocks));
    std::string error;
    started_ = recorder_->Start(&error);
    EXPECT_TRUE(started_) << error;
    thread_ = std::thread([this] { Loop(); });
  }
  ~RecorderRunner() { Stop(); }

  // Runs `task` on the recorder's thread and waits for it.
  void Do(std::function<void(Recorder&)> task) {
    std::promise<void> done;
    {
      std::lock_guard lock(mutex_);
      tasks_.push_back([&] {
        task(*recorder_);
        done.set_value();
      });
    }
    done.get_future().wait();
  }

  RecorderStatus Status() const { return recorder_->Status(); }

  // Waits until `holds` is true of the status, for at most timeoutMs.
  bool WaitFor(const std::function<bool(const RecorderStatus&)>& holds, int timeoutMs = 5000) {
    return WaitUntil([&] { return holds(Status()); }, timeoutMs);
  }

  // Closes every segment, logs every device out and stops the writer; returns the seconds it
  // took.
  double Stop() {
    if (!thread_.joinable()) return 0;
    const auto start = std::chrono::steady_clock::now();
    Do([](Recorder& recorder) { recorder.Shutdown(); });
    stop_ = true;
    thread_.join();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }

  std::vector<std::string> Log() {
    std::lock_guard lock(mutex_);
    return log_;
  }

 private:
  void Loop() {
    while (!stop_) {
      recorder_->RunOnce(10);
      std::vector<std::function<void()>> tasks;
      {
        std::lock_guard lock(mutex_);
        tasks.swap(tasks_);
      }
      for (auto& task : tasks) task();
    }
  }

  std::unique_ptr<Recorder> recorder_;
  bool started_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::function<void()>> tasks_;
  std::vector<std::string> log_;
};

struct SegmentRecord {
  int64_t micros = 0;
  std::vector<uint8_t> message;
};

struct Segment {
  IndexEntry entry;
  recording::Header header;
  std::vector<SegmentRecord> records;
};

class RecorderTest : public ::testing::Test {
 protected:
  // One account and the timed streams at test speed.
  static devsim::Options StreamingOptions() {
    devsim::Options options;
    options.accounts = {{kUser, kPassword}};
    options.streams.videoFps = kVideoFps;
    options.streams.framesPerGroup = kFramesPerGroup;
    options.streams.videoPayloadSize = 1500;
    options.streams.firstFramePayloadSize = 6000;
    options.streams.audioIntervalMs = 100;
    options.streams.eventIntervalMs = 500;
    return options;
  }

  devsim::Simulator& AddSimulator(devsim::Options options) {
    simulators_.push_back(std::make_unique<devsim::Simulator>(std::move(options)));
    EXPECT_TRUE(simulators_.back()->Start());
    simulators_.back()->StartThread();
    return *simulators_.back();
  }

  void TearDown() override {
    runner_.reset();
    for (auto& simulator : simulators_) simulator->Stop();
  }

  static DeviceConfig Device(const std::string& name, uint16_t port,
                             const std::string& password = kPassword) {
    DeviceConfig device;
    device.name = name;
    device.host = "127.0.0.1";
    device.port = port;
    device.user = kUser;
    device.password = password;
    device.segments.maxSeconds = 0.5;
    device.segments.hardCapSeconds = 5;
    return device;
  }

  RecorderConfig Config(std::vector<DeviceConfig> devices) const {
    RecorderConfig config;
    config.outputDir = folder_.path();
    config.listenPort = 0;
    config.reconnectMinMs = 100;
    config.reconnectMaxMs = 400;
    config.queueBytes = 8u << 20;
    config.devices = std::move(devices);
    return config;
  }

  RecorderRunner& StartRecorder(RecorderConfig config, Shard shard = {}, Clocks clocks = {}) {
    runner_ = std::make_unique<RecorderRunner>(std::move(config), shard, std::move(clocks));
    return *runner_;
  }

  static const DeviceStatus* Find(const RecorderStatus& status, const std::string& name) {
    for (const auto& device : status.devices) {
      if (device.name == name) return &device;
    }
    return nullptr;
  }

  // The closed segments of a device in index order, each read whole: any torn or damaged
  // record fails the test.
  std::vector<Segment> ReadSegments(const std::string& device,
                                    const std::string& outputDir = "") const {
    const std::string folder = (outputDir.empty() ? folder_.path() : outputDir) + "/" + device;
    std::vector<Segment> segments;
    for (const auto& entry : ReadIndex(folder + "/" + kIndexFileName)) {
      std::string error;
      auto reader = recording::Reader::Open(folder + "/" + entry.file, &error);
      if (!reader) {
        ADD_FAILURE() << error;
        continue;
      }
      Segment segment{entry, reader->header(), {}};
      recording::Record record;
      recording::ReadStatus status;
      while ((status = reader->Next(record)) == recording::ReadStatus::kRecord) {
        segment.records.push_back(
            {record.receivedMicros, {record.message.begin(), record.message.end()}});
      }
      EXPECT_EQ(status, recording::ReadStatus::kEnd) << reader->error();
      segments.push_back(std::move(segment));
    }
    return segments;
  }

  ScratchFolder folder_;
  std::vector<std::unique_ptr<devsim::Simulator>> simulators_;
  std::unique_ptr<RecorderRunner> runner_;
};

}  // namespace netsession::recorder::test
