/*
 * Drives one session on a single thread. Each turn of Run checks for an end, does the host's own
 * work, then lets Step sleep or wait as the pacer advises and make at most one Process call. A
 * reported event goes to the pacer first, then through OnEvent to the statistics, the recorder,
 * the repeat filter, the presence tracker and the output. Finish comes after Run and reads only
 * what these gathered, not the session.
 */
#include "host_loop.h"

#include <algorithm>
#include <random>
#include <thread>

#include "event_format.h"
#include "event_names.h"
#include "recording/wall_clock.h"
#include "stop_signal.h"

namespace netsession::cli {
namespace {

constexpr Duration kStatusInterval = Milliseconds(500);
// The SendCtrl result that keeps a command queued.
constexpr int32_t kNoBufferFree = -3;

ReconnectBackoff MakeBackoff() {
  // Copies of the lambda share this engine, so they draw from one random sequence instead of
  // repeating each other's numbers.
  auto engine = std::make_shared<std::mt19937_64>(std::random_device{}());
  return ReconnectBackoff(BackoffPolicy{}, [engine] {
    return std::uniform_real_distribution<double>(0.0, 1.0)(*engine);
  });
}

Duration FromSeconds(double value) {
  return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(value));
}

}  // namespace

// Members are initialised in declaration order, so start_ must stay declared before the members
// computed from it. A duration of 0 or less puts end_ at TimePoint::max(), which leaves the run
// without a time limit. options is held by reference and must outlive the loop.
HostLoop::HostLoop(NetSession& session, const Options& options, Output& output, HostParts parts)
    : session_(session),
      options_(options),
      output_(output),
      parts_(std::move(parts)),
      start_(SteadyClock::now()),
      end_(options.durationSeconds > 0 ? start_ + FromSeconds(options.durationSeconds)
                                       : TimePoint::max()),
      pacer_(LoopTimings{}, MakeBackoff()),
      presence_(start_),
      stats_(start_),
      pendingControls_(options.controls),
      lastReceived_(start_),
      nextStatus_(start_ + kStatusInterval) {}

void HostLoop::Run() {
  for (TimePoint now = SteadyClock::now(); !ShouldStop(now); now = SteadyClock::now()) {
    DoHostWork(now);
    Step(now);
  }
  output_.Flush();
}

bool HostLoop::ShouldStop(TimePoint now) {
  // Latched, because Finish also needs it for the exit code.
  if (output_.failed()) writeFailed_ = true;
  return StopRequested() || now >= end_ || endingRefusal_ != EVENT_NONE || writeFailed_;
}

void HostLoop::DoHostWork(TimePoint now) {
  if (parts_.talk) parts_.talk->Tick(session_, now);
  // Must precede CloseIfIdle, which may close the session the commands need.
  if (presence_.online()) SendPendingControls();
  CloseIfIdle(now);
  if (options_.stats) ShowStatusIfDue(now);
  output_.FlushIfDue(now);
}

// The earliest moment at which DoHostWork or ShouldStop has something to do. The pacer cuts its
// waits and sleeps to this, so work added to DoHostWork with a due time needs an entry here too.
TimePoint HostLoop::NextHostDeadline(TimePoint now) const {
  TimePoint deadline = end_;
  if (parts_.talk) deadline = std::min(deadline, parts_.talk->NextDue(session_, now));
  if (options_.stats) deadline = std::min(deadline, nextStatus_);
  if (options_.idleTimeoutSeconds > 0 && presence_.online()) {
    deadline = std::min(deadline, lastReceived_ + FromSeconds(options_.idleTimeoutSeconds));
  }
  return deadline;
}

void HostLoop::Step(TimePoint now) {
  using Action = LoopStep::Action;
  const LoopStep step = pacer_.Next(session_.state, now, NextHostDeadline(now));
  // Returns without calling Process, so Run checks for a stop and does host work between slices of
  // a long pause.
  if (step.action == Action::kSleep) {
    // Lines still buffered would otherwise stay unseen for the whole sleep.
    output_.Flush();
    std::this_thread::sleep_for(step.duration);
    return;
  }
  if (step.sleepFirst > Duration::zero()) {
    output_.Flush();
    std::this_thread::sleep_for(step.sleepFirst);
  }
  if (step.action == Action::kWaitSocket) {
    // Wait takes seconds and microseconds apart: 500 ms becomes 0 and 500000, 1.25 s becomes 1 and
    // 250000.
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(step.duration);
    const auto wholeSeconds = static_cast<int32_t>(micros.count() / 1000000);
    const auto restMicros = static_cast<int32_t>(micros.count() % 1000000);
    socketReady_ = session_.Wait(&session_, wholeSeconds, restMicros) != 0;
  }
  const uint32_t code = session_.Process(&session_);
  // Must run before OnEvent, whose retry line reads the pause and failure count that this call
  // updates.
  const TimePoint after = SteadyClock::now();
  // A burst of calls without a Wait belongs to the wake-up that started it.
  pacer_.OnProcessed(code, session_.state, socketReady_, after);
  if (code != EVENT_NONE) OnEvent(code, after);
}

void HostLoop::OnEvent(uint32_t code, TimePoint now) {
  const EventView view = ViewEvent(session_, code);
  // Statistics and recorder get every event, including repeats that are not printed.
  stats_.OnEvent(view);
  if (parts_.recorder) parts_.recorder->Write(session_, code, recording::WallClockMicros());
  // Failures and refusals are no sign of a live connection, so they do not restart the idle timer.
  if (!NETSESSION_IsConnectionFailure(code) && !NETSESSION_IsLoginRefused(code))
    lastReceived_ = now;
  // Call this once per event: it advances the repeat count.
  const RepeatedFailures::Show show = ShowOf(view);
  // Statistics mode replaces the event lines with the status display; repeat notes, presence notes
  // and retry lines still appear.
  if (show == RepeatedFailures::Show::kEvent && !options_.stats) {
    output_.Line(DescribeEvent(view, SinceStart(now)));
  }
  if (show == RepeatedFailures::Show::kNote) {
    output_.Line(RepeatNote(code, view.diagnostics, SinceStart(now)));
  }
  if (auto note = presence_.OnEvent(code, now, SinceStart(now))) output_.Line(*note);
  if (NETSESSION_IsConnectionFailure(code) && show == RepeatedFailures::Show::kEvent) {
    ReportLine retry{SinceStart(now), "retry", {}};
    retry.Add("inSeconds", Decimal{ToSeconds(pacer_.ReconnectPause(now)), 3})
        .Add("failures", static_cast<int64_t>(pacer_.consecutiveFailures()));
    output_.Line(retry);
  }
  const uint32_t kind = code & EVENT_MASK;
  if ((kind == EVENT_LOGIN_DENIED && options_.exitOnDeny) ||
      (kind == EVENT_LOGIN_BUSY && options_.exitOnBusy)) {
    // The run ends at the next ShouldStop, after this event has been reported.
    endingRefusal_ = kind;
  }
}

RepeatedFailures::Show HostLoop::ShowOf(const EventView& view) {
  if (NETSESSION_IsConnectionFailure(view.code))
    return repeats_.OnFailure(view.code, view.diagnostics);
  repeats_.OnOtherEvent();
  return RepeatedFailures::Show::kEvent;
}

// Control commands go out once, after the first login; one that finds no free send buffer
// is tried again on the next turn.
void HostLoop::SendPendingControls() {
  while (!pendingControls_.empty()) {
    const ControlCommand& control = pendingControls_.front();
    const int32_t result = session_.SendCtrl(&session_, control.command, control.payload.data(),
                                             static_cast<uint32_t>(control.payload.size()));
    // The command stays at the front, so the commands keep their order.
    if (result == kNoBufferFree) return;
    ReportLine line{SinceStart(SteadyClock::now()), "sent", {}};
    line.Add("command", FourCCText(control.command))
        .Add("payloadLength", static_cast<int64_t>(control.payload.size()))
        .Add("result", static_cast<int64_t>(result));
    output_.Line(line);
    // Any other result, error codes included, is reported once and the command is not sent again.
    pendingControls_.erase(pendingControls_.begin());
  }
}

// A device that died without closing is otherwise noticed only when TCP gives up on a send.
void HostLoop::CloseIfIdle(TimePoint now) {
  if (options_.idleTimeoutSeconds <= 0 || !presence_.online()) return;
  const Duration idle = now - lastReceived_;
  if (idle < FromSeconds(options_.idleTimeoutSeconds)) return;
  ReportLine line{SinceStart(now), "idle", {}};
  line.Add("idleSeconds", Decimal{ToSeconds(idle), 3});
  output_.Line(line);
  session_.Close(&session_);
  // Restarting the timer also keeps the next turn from closing again.
  lastReceived_ = now;  // the next Process reports the closed connection
}

void HostLoop::ShowStatusIfDue(TimePoint now) {
  if (now < nextStatus_) return;
  output_.Status(stats_.Status(now, presence_, session_.state, repeats_.repeats()));
  // Counted from now, not from the missed due time, so a long turn is not followed by a burst of
  // status lines.
  nextStatus_ = now + kStatusInterval;
}

int HostLoop::Finish() {
  const TimePoint now = SteadyClock::now();
  bool recordFailed = false;
  if (parts_.recorder) {
    std::string error;
    // The recorder is finished before the summary, so a recording error reaches stderr first and
    // also decides the exit code.
    if (!parts_.recorder->Finish(&error)) {
      recordFailed = true;
      std::fprintf(stderr, "netsession-cli: %s\n", error.c_str());
    }
  }
  ReportLine summary = stats_.Summary(now, presence_);
  if (parts_.recorder) {
    summary.Add("recordedMessages", static_cast<int64_t>(parts_.recorder->messages()));
  }
  if (parts_.talk) summary.Add("talkBytes", static_cast<int64_t>(parts_.talk->bytesSent()));
  output_.Line(summary);
  output_.Flush();
  if (endingRefusal_ != EVENT_NONE) {
    std::fprintf(stderr, "netsession-cli: the device refused the login (%s)\n",
                 EventName(endingRefusal_).c_str());
  } else if (!presence_.everOnline()) {
    std::fprintf(stderr, "netsession-cli: never logged in\n");
  }
  // Success needs at least one login, no refusal that ended the run, and no recording or output
  // failure. Reaching the time limit or a stop signal is not a failure in itself.
  const bool failed =
      endingRefusal_ != EVENT_NONE || recordFailed || writeFailed_ || !presence_.everOnline();
  return failed ? kExitFailure : kExitSuccess;
}

}  // namespace netsession::cli
