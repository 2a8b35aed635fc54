// The CLI's Wait/Process loop: drives one session until the run ends, prints every event,
// and carries out the host's duties that the library leaves to it (reconnection pacing,
// idle detection, talk-back timing, control commands after login).
#pragma once

#include <memory>
#include <vector>

#include "failure_repeats.h"
#include "loop_pacing.h"
#include "message_recorder.h"
#include "netsession.h"
#include "options.h"
#include "output.h"
#include "presence.h"
#include "run_stats.h"
#include "talk_sender.h"

namespace netsession::cli {

struct HostParts {
  std::unique_ptr<MessageRecorder> recorder;  // --record, or null
  std::unique_ptr<TalkSender> talk;           // --talk, or null
};

class HostLoop {
 public:
  HostLoop(NetSession& session, const Options& options, Output& output, HostParts parts);

  // Runs until --duration, a stop signal, a refused login with --exit-on-deny or
  // --exit-on-busy, or a write failure on the output. The session stays alive; the caller
  // releases it.
  void Run();

  // Prints the summary after the session was released; returns the exit code.
  int Finish();

 private:
  bool ShouldStop(TimePoint now);
  void DoHostWork(TimePoint now);
  TimePoint NextHostDeadline(TimePoint now) const;
  void Step(TimePoint now);
  void OnEvent(uint32_t code, TimePoint now);
  RepeatedFailures::Show ShowOf(const EventView& view);
  void SendPendingControls();
  void CloseIfIdle(TimePoint now);
  void ShowStatusIfDue(TimePoint now);
  double SinceStart(TimePoint now) const { return ToSeconds(now - start_); }

  NetSession& session_;
  const Options& options_;
  Output& output_;
  HostParts parts_;
  TimePoint start_;
  TimePoint end_;
  LoopPacer pacer_;
  PresenceTracker presence_;
  RepeatedFailures repeats_;
  RunStats stats_;
  std::vector<ControlCommand> pendingControls_;
  uint32_t endingRefusal_ = EVENT_NONE;  // the refused login that ends the run, if any
  bool socketReady_ = false;             // what the last Wait reported
  bool writeFailed_ = false;
  TimePoint lastReceived_;
  TimePoint nextStatus_;
};

}  // namespace netsession::cli
