// One client under measurement. It opens its connections to the rig's simulators, then runs
// its receive loop one round at a time on the calling thread, checking every payload.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "blast_rig.h"

namespace bench {

struct Progress {
  uint64_t messages = 0;      // checked blast payloads
  uint64_t payloadBytes = 0;  // their bytes
};

class Client {
 public:
  virtual ~Client() = default;

  virtual std::string name() const = 0;
  // Opens `sessions` logged-in connections; false, with error(), when that fails.
  virtual bool Open(const BlastRig& rig, int sessions) = 0;
  // One round of the receive loop over every connection; false, with error(), on a damaged
  // payload or a lost connection.
  virtual bool Round() = 0;
  virtual void CloseAll() = 0;

  // The fewest payloads any one connection has received so far.
  virtual uint32_t FewestReceived() const = 0;

  const Progress& progress() const { return progress_; }
  const std::string& error() const { return error_; }
  // Records why the run failed; false, so that callers can return it.
  bool Fail(std::string why) {
    error_ = std::move(why);
    return false;
  }

 protected:
  void Count(uint64_t payloadBytes) {
    ++progress_.messages;
    progress_.payloadBytes += payloadBytes;
  }

 private:
  Progress progress_;
  std::string error_;
};

// Receive calls one connection gets per round before the loop moves on, so that a connection
// whose socket never runs dry cannot starve the others.
inline constexpr int kCallsPerConnectionRound = 128;
// How long a loop over a single connection blocks for readiness.
inline constexpr int kReadyTimeoutMilliseconds = 100;

}  // namespace bench
