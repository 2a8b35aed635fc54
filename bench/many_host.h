// One host under measurement in a many-session run: it connects one session per target,
// logs in where the device answers, keeps each link alive and reads what arrives, one turn
// of its loop at a time on the calling thread, telling the ledger what it received.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "frame_ledger.h"

namespace bench {

inline constexpr const char* kManyHost = "127.0.0.1";

class ManyHost {
 public:
  virtual ~ManyHost() = default;

  virtual std::string name() const = 0;
  // Starts a session for every port; the ledger counts session i as ports[i]'s.
  virtual bool Open(const std::vector<uint16_t>& ports, FrameLedger& ledger) = 0;
  // One turn of the loop, waiting at most timeoutMs where the loop waits at all; false, with
  // error(), on a damaged frame or a failure of the loop itself.
  virtual bool Turn(int timeoutMs) = 0;
  virtual void CloseAll() = 0;

  const std::string& error() const { return error_; }
  bool Fail(std::string why) {
    error_ = std::move(why);
    return false;
  }

 private:
  std::string error_;
};

}  // namespace bench
