/*
 * Drives one library session per connection through the host loop shape being measured. Open
 * creates the sessions and steps them until all are online; after that each Round makes one pass
 * in the chosen shape. Every event ends up in Handle, which checks and counts payloads, while
 * gotEvent travels back up to tell Round whether the pass was idle and needs a pause.
 */
#include "library_client.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "clocks.h"
#include "session_burst.h"

namespace bench {

namespace {

constexpr double kLoginSeconds = 30;
constexpr uint32_t kFirstFailureEvent = EVENT_LOGIN_BUSY;

// Relies on the failure codes lying at or above EVENT_LOGIN_BUSY. The all-ones value is excluded
// by name, since its masked bits would pass the comparison too.
bool IsFailure(uint32_t event) {
  return (event & EVENT_MASK) >= kFirstFailureEvent && event != 0xFFFFFFFFu;
}

}  // namespace

std::string LibraryClient::name() const {
  return "library (" + std::string(LoopShapeName(shape_)) + ")";
}

bool LibraryClient::Open(const BlastRig& rig, int sessions) {
  for (int i = 0; i < sessions; ++i) {
    NetSession* session = NETSESSION_Init("127.0.0.1", rig.PortFor(static_cast<size_t>(i)), nullptr,
                                          kBenchUser, kBenchPassword, 0);
    if (session == nullptr) return Fail("NETSESSION_Init failed");
    sessions_.push_back(Session{session, BlastChecker(rig.payloadSize())});
  }
  pollSet_.Resize(sessions_.size());
  return LogInAll();
}

// Steps every session that is not yet online; the simulator starts blasting at each as soon
// as it is, which the measurement's warm-up absorbs.
bool LibraryClient::LogInAll() {
  const double deadline = WallSeconds() + kLoginSeconds;
  size_t online = 0;
  while (online < sessions_.size()) {
    if (WallSeconds() > deadline) return Fail("sessions did not log in in time");
    // Counted afresh on each sweep, so a session that leaves the online state before the others
    // are ready is stepped again. Only a denied login ends the wait early; other failures are left
    // to the deadline.
    online = 0;
    for (Session& entry : sessions_) {
      NetSession* session = entry.session;
      if (session->state == STATE_ONLINE) {
        ++online;
        continue;
      }
      const uint32_t event = session->Process(session);
      if ((event & EVENT_MASK) == EVENT_LOGIN_DENIED) return Fail("login denied");
    }
  }
  return true;
}

bool LibraryClient::Handle(Session& entry, uint32_t event) {
  if ((event & EVENT_MASK) == EVENT_VIDEO) {
    const NetSession* session = entry.session;
    if (!entry.checker.Accept(session->data, static_cast<size_t>(session->dataLength))) {
      return Fail("damaged or out-of-order payload after " +
                  std::to_string(entry.checker.received()) + " messages");
    }
    // Counted only after the checker has accepted the payload, so damaged data never adds to the
    // throughput.
    Count(static_cast<uint64_t>(session->dataLength));
    return true;
  }
  // The message shows the top byte of the event: 0x0A000000 is printed as 10.
  if (IsFailure(event)) return Fail("session failed with event " + std::to_string(event >> 24));
  return true;
}

bool LibraryClient::StepOnce(Session& entry, bool& gotEvent) {
  const uint32_t event = entry.session->Process(entry.session);
  if (event == EVENT_NONE) return true;
  gotEvent = true;
  return Handle(entry, event);
}

bool LibraryClient::Burst(Session& entry, bool& gotEvent) {
  return bench::Burst(entry.session, gotEvent,
                      [&](uint32_t event) { return Handle(entry, event); });
}

// A lone session may block for the whole time-out because nothing else is waiting. With many, each
// Wait only looks, or one quiet session would hold up all those after it.
int32_t LibraryClient::WaitMicroseconds() const {
  return sessions_.size() == 1 ? kReadyTimeoutMilliseconds * 1000 : 0;
}

bool LibraryClient::RoundWaitEach(bool& gotEvent) {
  for (Session& entry : sessions_) {
    // A time-out and a failed wait are both passed over here; neither sets gotEvent.
    if (entry.session->Wait(entry.session, 0, WaitMicroseconds()) <= 0) continue;
    if (!StepOnce(entry, gotEvent)) return false;
  }
  return true;
}

bool LibraryClient::RoundWaitBurst(bool& gotEvent) {
  for (Session& entry : sessions_) {
    if (entry.session->Wait(entry.session, 0, WaitMicroseconds()) <= 0) continue;
    if (!Burst(entry, gotEvent)) return false;
  }
  return true;
}

bool LibraryClient::RoundSweep(bool& gotEvent) {
  for (Session& entry : sessions_) {
    if (!Burst(entry, gotEvent)) return false;
  }
  return true;
}

bool LibraryClient::RoundPollAll(bool& gotEvent) {
  // The descriptors are entered again each round, so one that a session has changed since is
  // picked up.
  for (size_t i = 0; i < sessions_.size(); ++i) pollSet_.Set(i, sessions_[i].session->socket);
  if (pollSet_.Wait(kReadyTimeoutMilliseconds) <= 0) return true;
  for (size_t i = 0; i < sessions_.size(); ++i) {
    if (pollSet_.Ready(i) && !Burst(sessions_[i], gotEvent)) return false;
  }
  return true;
}

void LibraryClient::PauseWhenIdle() {
  // The poll has already blocked for its time-out. With one session, the two Wait shapes have
  // blocked as well, so only the sweep needs a Wait of its own below.
  if (shape_ == LoopShape::kPollAll) return;
  if (sessions_.size() > 1) {
    PauseAfterIdleRound();
  } else if (shape_ == LoopShape::kSweep) {
    sessions_.front().session->Wait(sessions_.front().session, 0, WaitMicroseconds());
  }
}

bool LibraryClient::Round() {
  bool gotEvent = false;
  bool ok = false;
  switch (shape_) {
    case LoopShape::kWaitEach:
      ok = RoundWaitEach(gotEvent);
      break;
    case LoopShape::kWaitBurst:
      ok = RoundWaitBurst(gotEvent);
      break;
    case LoopShape::kSweep:
      ok = RoundSweep(gotEvent);
      break;
    case LoopShape::kPollAll:
      ok = RoundPollAll(gotEvent);
      break;
  }
  // A failed round returns at once, without pausing.
  if (ok && !gotEvent) PauseWhenIdle();
  return ok;
}

// The minimum shows a starved session that a total would hide. With no sessions open it is
// UINT32_MAX.
uint32_t LibraryClient::FewestReceived() const {
  uint32_t fewest = UINT32_MAX;
  for (const Session& entry : sessions_) fewest = std::min(fewest, entry.checker.received());
  return fewest;
}

void LibraryClient::CloseAll() {
  // The list is emptied afterwards, so the destructor's call after an explicit CloseAll releases
  // nothing twice.
  for (Session& entry : sessions_) entry.session->Release(entry.session);
  sessions_.clear();
}

}  // namespace bench
