// Runs a simulator on an ephemeral loopback port on its own thread and keeps its log.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "devsim.h"
#include "raw_client.h"
#include "wire/format.h"

namespace devsim_test {

inline constexpr const char* kUser = "operator";
inline constexpr const char* kPassword = "Tr0ub4dor&3";

class SimulatorTest : public ::testing::Test {
 protected:
  // One account, every timed stream off; tests turn on what they look at.
  devsim::Options BaseOptions() {
    devsim::Options options;
    options.accounts = {{kUser, kPassword}};
    options.streams.videoFps = 0;
    options.streams.audioIntervalMs = 0;
    options.streams.eventIntervalMs = 0;
    options.log = [this](std::string_view line) {
      std::lock_guard lock(logMutex_);
      log_.emplace_back(line);
    };
    return options;
  }

  void StartSimulator(devsim::Options options) {
    simulator_ = std::make_unique<devsim::Simulator>(std::move(options));
    ASSERT_TRUE(simulator_->Start());
    simulator_->StartThread();
  }

  void TearDown() override {
    if (simulator_) simulator_->Stop();
  }

  uint16_t Port() const { return simulator_->Port(); }
  devsim::Stats Stats() const { return simulator_->stats(); }

  std::vector<std::string> LogLines() {
    std::lock_guard lock(logMutex_);
    return log_;
  }

  // Polls the simulator's stats until `holds` is true, for at most timeoutMs.
  template <typename Predicate>
  bool WaitForStats(Predicate holds, int timeoutMs = 3000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
      if (holds(simulator_->stats())) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return holds(simulator_->stats());
  }

  // A client that has logged in and read its LSUC.
  void LogIn(RawClient& client) {
    ASSERT_TRUE(client.Connect(Port()));
    const auto reply = client.Login(kUser, kPassword);
    ASSERT_TRUE(reply.has_value());
    ASSERT_EQ(Command(*reply), netsession::format::kCmdLoginOk);
  }

  std::unique_ptr<devsim::Simulator> simulator_;

 private:
  std::mutex logMutex_;
  std::vector<std::string> log_;
};

}  // namespace devsim_test
