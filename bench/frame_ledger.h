// What the hosts of a many-session run received, session by session: every video frame
// checked and timed, keep-alive answers, logins and lost connections, reduced at the end to
// delivery delays and missing frames.
//
// The simulator sends frame n of a connection one frame interval after frame n-1, frame 0 one
// interval after the login. A frame's delay is its arrival time minus n intervals, less the
// smallest such value on the connection: the time it took beyond the connection's fastest
// frame. A late simulator adds to it as a slow host does, so every host is measured alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace bench {

struct DelaySummary {
  uint64_t frames = 0;
  double p50Ms = 0;
  double p99Ms = 0;
  double maxMs = 0;
  // Frames due more than kMissingGraceMs before the window ended that had not arrived by then.
  uint64_t missing = 0;
};

class FrameLedger {
 public:
  FrameLedger(size_t sessions, uint32_t frameIntervalUs, uint32_t payloadSize);

  // A video payload for `session` that arrived at `arrivalSeconds` (monotonic clock). False,
  // with error(), when it is not the session's next frame intact.
  bool Frame(size_t session, const uint8_t* payload, size_t size, double arrivalSeconds);
  void KeepAliveAnswered() { ++keepAliveAnswers_; }
  void LoggedIn(size_t session);
  void Lost(size_t session) { ++lost_[session]; }

  size_t online() const { return online_; }
  uint64_t frames() const { return frames_; }
  uint64_t keepAliveAnswers() const { return keepAliveAnswers_; }
  // Connections lost or refused, over the sessions that `counts`.
  uint64_t LostAmong(const std::vector<bool>& counts) const;
  // Forgets what arrived so far but keeps each session's place in its stream, so that a
  // measured window starts after a warm-up.
  void StartWindow();
  // Delays and missing frames of the sessions that `counts`, for a window ending at
  // `endSeconds`.
  DelaySummary Summarize(const std::vector<bool>& counts, double endSeconds) const;
  const std::string& error() const { return error_; }

  static constexpr double kMissingGraceMs = 100;

 private:
  struct Arrival {
    uint32_t frame;
    double seconds;
  };
  struct Stream {
    uint32_t next = 0;         // the frame number expected next
    uint32_t windowFirst = 0;  // the first frame number of the window
    double base = 0;           // the smallest arrival less n intervals, over every frame
    bool online = false;
    std::vector<Arrival> arrivals;  // of the window
  };

  double intervalSeconds_;
  uint32_t payloadSize_;
  std::vector<Stream> streams_;
  std::vector<uint32_t> lost_;
  size_t online_ = 0;
  uint64_t frames_ = 0;
  uint64_t keepAliveAnswers_ = 0;
  std::string error_;
};

}  // namespace bench
