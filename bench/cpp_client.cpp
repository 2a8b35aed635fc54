/*
 * Drives library sessions through their C++ wrapper. Open creates them all and processes each
 * until it is online; after that, Round waits on each session in turn, Burst takes its events, and
 * Handle checks and counts the video payloads. The first damaged payload or failure event records
 * an error and ends the round with false.
 */
#include "cpp_client.h"

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>

#include "clocks.h"

namespace bench {

namespace {

using netsession::EventKind;

// The library client's figures, so that both loops wait and pause alike.
constexpr double kLoginSeconds = 30;
constexpr long kIdleRoundNanoseconds = 200000;

// Depends on the order of the enumeration: login_busy and every kind numerically above it count as
// failures.
bool IsFailure(EventKind kind) {
  return static_cast<uint32_t>(kind) >= static_cast<uint32_t>(EventKind::login_busy);
}

}  // namespace

bool CppClient::Open(const BlastRig& rig, int sessions) {
  sessions_.reserve(static_cast<size_t>(sessions));
  for (int i = 0; i < sessions; ++i) {
    sessions_.push_back(Entry{netsession::Session("127.0.0.1", rig.PortFor(static_cast<size_t>(i)),
                                                  kBenchUser, kBenchPassword),
                              BlastChecker(rig.payloadSize())});
  }
  // One deadline covers all sessions together, however many there are. They are brought online one
  // after another, and a denied login ends the wait early.
  const double deadline = WallSeconds() + kLoginSeconds;
  for (Entry& entry : sessions_) {
    while (entry.session.state() != netsession::State::online) {
      if (WallSeconds() > deadline) return Fail("sessions did not log in in time");
      if (entry.session.process().kind() == EventKind::login_denied) return Fail("login denied");
    }
  }
  return true;
}

bool CppClient::Handle(Entry& entry, const netsession::Event& event) {
  if (event.kind() == EventKind::video) {
    const netsession::Bytes payload = event.payload();
    if (!entry.checker.Accept(reinterpret_cast<const uint8_t*>(payload.data()), payload.size())) {
      return Fail("damaged or out-of-order payload after " +
                  std::to_string(entry.checker.received()) + " messages");
    }
    Count(payload.size());
    return true;
  }
  // The kind sits in the top eight bits of the code: 0x05000000 is reported as event 5.
  if (IsFailure(event.kind()))
    return Fail("session failed with event " + std::to_string(event.code() >> 24));
  return true;
}

// The sequence event, empty, event, empty, empty ends after five calls, because an event resets
// the idle count. Empty calls also use up the per-round limit.
bool CppClient::Burst(Entry& entry, bool& gotEvent) {
  int idleCalls = 0;
  for (int calls = 0; calls < kCallsPerConnectionRound && idleCalls < 2; ++calls) {
    const netsession::Event event = entry.session.process();
    if (!event) {
      ++idleCalls;
      continue;
    }
    idleCalls = 0;
    gotEvent = true;
    if (!Handle(entry, event)) return false;
  }
  return true;
}

bool CppClient::Round() {
  // A lone session may block for 100 ms (100 * 1000 microseconds). With several, blocking on one
  // would hold up the others, so each is only polled.
  const auto timeout = sessions_.size() == 1
                           ? std::chrono::microseconds(kReadyTimeoutMilliseconds * 1000)
                           : std::chrono::microseconds(0);
  bool gotEvent = false;
  for (Entry& entry : sessions_) {
    if (entry.session.wait(timeout) != netsession::WaitResult::ready) continue;
    if (!Burst(entry, gotEvent)) return false;
  }
  // Without this pause, polling many quiet sessions with a zero timeout would keep the thread
  // spinning and inflate its CPU time.
  if (!gotEvent && sessions_.size() > 1) {
    const timespec pause{0, kIdleRoundNanoseconds};
    nanosleep(&pause, nullptr);
  }
  return true;
}

uint32_t CppClient::FewestReceived() const {
  // With no sessions, as after CloseAll, the result stays UINT32_MAX.
  uint32_t fewest = UINT32_MAX;
  for (const Entry& entry : sessions_) fewest = std::min(fewest, entry.checker.received());
  return fewest;
}

}  // namespace bench
