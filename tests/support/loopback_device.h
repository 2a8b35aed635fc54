// An in-process device simulator on an ephemeral loopback port, with the account the test
// sessions log in with and small, quick streams.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "devsim.h"

namespace reliability {

inline constexpr const char* kUser = "operator";
inline constexpr const char* kPassword = "s3cret";

// Video at 50 frames a second in groups of 10, audio every 20 ms, a status report a second;
// payloads small enough for a byte-by-byte device to keep up.
inline devsim::Options DeviceOptions() {
  devsim::Options options;
  options.accounts = {{kUser, kPassword}};
  options.streams.videoFps = 50;
  options.streams.framesPerGroup = 10;
  options.streams.videoPayloadSize = 300;
  options.streams.firstFramePayloadSize = 900;
  options.streams.audioIntervalMs = 20;
  options.streams.audioPayloadSize = 160;
  options.streams.eventIntervalMs = 1000;
  return options;
}

// Starts the simulator on its own thread; stops it when destroyed.
class RunningDevice {
 public:
  explicit RunningDevice(devsim::Options options)
      : simulator_(std::make_unique<devsim::Simulator>(std::move(options))) {
    started_ = simulator_->Start();
    if (started_) simulator_->StartThread();
  }
  ~RunningDevice() { simulator_->Stop(); }
  RunningDevice(const RunningDevice&) = delete;
  RunningDevice& operator=(const RunningDevice&) = delete;

  bool started() const { return started_; }
  uint16_t Port() const { return simulator_->Port(); }
  devsim::Stats Stats() const { return simulator_->stats(); }
  devsim::Simulator& simulator() { return *simulator_; }

  // Polls the stats until `holds` is true or `limit` passes.
  template <typename Predicate>
  bool WaitForStats(Predicate holds, std::chrono::milliseconds limit) const {
    const auto giveUp = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < giveUp) {
      if (holds(simulator_->stats())) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return holds(simulator_->stats());
  }

 private:
  std::unique_ptr<devsim::Simulator> simulator_;
  bool started_ = false;
};

}  // namespace reliability
