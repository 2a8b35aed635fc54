// One session driven the way a host drives it (Wait, then Process), counting its events and
// checking every video and audio payload against what the simulator sends.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <thread>
#include <vector>

#include "devsim.h"
#include "netsession.h"
#include "tests/support/loopback_device.h"
#include "wire/format.h"
#include "wire/little_endian.h"

namespace reliability {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

inline uint32_t Kind(uint32_t event) {
  return event & EVENT_MASK;
}

inline bool EndsConnection(uint32_t event) {
  const uint32_t kind = Kind(event);
  return kind == EVENT_DISCONNECTED || kind == EVENT_TIMEOUT || kind == EVENT_CONNECT_FAILED;
}

class HostSession {
 public:
  explicit HostSession(uint16_t port, int32_t flags = NETSESSION_SERVICE_TALK)
      : session_(NETSESSION_Init("127.0.0.1", port, nullptr, kUser, kPassword, flags)) {}
  ~HostSession() {
    if (session_ != nullptr) session_->Release(session_);
  }
  HostSession(const HostSession&) = delete;
  HostSession& operator=(const HostSession&) = delete;

  NetSession* get() const { return session_; }

  uint32_t Step() {
    session_->Wait(session_, 0, kWaitMicroseconds);
    const uint32_t event = session_->Process(session_);
    Record(event);
    // A host does not spin on a device that refuses it.
    if (EndsConnection(event)) std::this_thread::sleep_for(milliseconds(2));
    return event;
  }

  // Steps until `done(event)` holds for an event, or `limit` passes.
  template <typename Done>
  bool RunUntil(Done done, milliseconds limit) {
    const auto giveUp = Clock::now() + limit;
    while (Clock::now() < giveUp) {
      if (done(Step())) return true;
    }
    return false;
  }

  bool RunUntilEvent(uint32_t kind, milliseconds limit) {
    return RunUntil([kind](uint32_t event) { return Kind(event) == kind; }, limit);
  }

  int Count(uint32_t kind) const {
    const auto found = counts_.find(kind);
    return found == counts_.end() ? 0 : found->second;
  }
  int damagedPayloads() const { return damaged_; }
  // Video frames that did not follow the previous one of the same connection.
  int frameGaps() const { return gaps_; }

 private:
  static constexpr int32_t kWaitMicroseconds = 5000;

  void Record(uint32_t event) {
    if (event == EVENT_NONE) return;
    ++counts_[Kind(event)];
    switch (Kind(event)) {
      case EVENT_LOGIN_OK:
      case EVENT_LOGIN_OK_NO_TALK:
        nextFrame_ = 0;
        break;
      case EVENT_VIDEO:
        CheckVideo();
        break;
      case EVENT_AUDIO:
        CheckAudio();
        break;
      default:
        break;
    }
  }

  void CheckVideo() {
    const uint32_t frame = session_->videoValueA;
    if (frame != nextFrame_) ++gaps_;
    nextFrame_ = frame + 1;
    Compare(devsim::VideoPayload(frame, static_cast<size_t>(session_->dataLength)));
  }

  void CheckAudio() {
    const uint32_t block =
        netsession::wire::Get32(session_->rxBuffer + netsession::format::kAudioOffSequence);
    Compare(devsim::AudioPayload(block, static_cast<size_t>(session_->dataLength)));
  }

  void Compare(const std::vector<uint8_t>& expected) {
    if (expected.empty()) return;
    if (std::memcmp(session_->data, expected.data(), expected.size()) != 0) ++damaged_;
  }

  NetSession* session_;
  std::map<uint32_t, int> counts_;
  uint32_t nextFrame_ = 0;
  int damaged_ = 0;
  int gaps_ = 0;
};

}  // namespace reliability
