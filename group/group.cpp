#include "group/group.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "event_loop/grow_to.h"
#include "group/session_needs.h"
#include "internal_interface/dotted_quad.h"
#include "internal_interface/shared_fields.h"
#include "platform/platform.h"

namespace netsession::group {
namespace {

// A socket the system refused to watch is looked at again this much later.
constexpr uint64_t kWatchRetryMs = 100;
// The watched interest of a held member's socket taken out of the poller: never a real one,
// so the next Settle watches it again. A quiet watch would not do: a hang-up is reported
// whatever the interest.
constexpr int kPutAside = -1;
// The poller's token of the lookups' descriptor: a slot no member ever has.
constexpr uint64_t kLookupsToken = std::numeric_limits<uint64_t>::max();

uint64_t NowMs() {
  return platform::NowMilliseconds();
}

// What a Process call moves when it does anything: every receive that takes bytes moves
// receivedBytes, so a call that changed none of these found the socket empty.
struct Footprint {
  int32_t state;
  uint32_t receivedBytes;
  int32_t socket;

  static Footprint Of(const NetSession* session) {
    return {SessionState(session), ReceivedBytes(session), LoadSocket(session)};
  }
  bool operator==(const Footprint&) const = default;
};

int32_t ClampMs(uint64_t milliseconds) {
  return static_cast<int32_t>(
      std::min<uint64_t>(milliseconds, std::numeric_limits<int32_t>::max()));
}

}  // namespace

Group::Group(std::unique_ptr<Poller> poller, std::unique_ptr<HostLookups> lookups)
    : poller_(std::move(poller)),
      pacing_(NETSESSION_GROUP_RECONNECT_MIN_MS, NETSESSION_GROUP_RECONNECT_MAX_MS,
              NowMs() ^ reinterpret_cast<uintptr_t>(this)),
      lookups_(lookups != nullptr ? std::move(lookups)
                                  : MakeThreadedLookups(platform::LookUpHostAddress)),
      events_(kMaxEventsPerWait) {}

uint64_t Group::Token(uint32_t slot, const Member& member) {
  return uint64_t{member.generation} << 32 | slot;
}

Group::Member* Group::FromToken(uint64_t token) {
  const auto slot = static_cast<uint32_t>(token);
  if (slot >= members_.size()) return nullptr;
  Member* member = members_[slot].get();
  if (member->session == nullptr || member->generation != token >> 32) return nullptr;
  return member;
}

int32_t Group::Add(NetSession* session, void* user) {
  if (session == nullptr || slotOf_.contains(session)) return -1;
  uint32_t slot = 0;
  if (!freeSlots_.empty()) {
    slot = freeSlots_.back();
    freeSlots_.pop_back();
  } else {
    slot = static_cast<uint32_t>(members_.size());
    members_.push_back(std::make_unique<Member>());
    members_.back()->slot = slot;
    timers_.Reserve(slot + 1);
    event_loop::GrowTo(visits_, members_.size());
  }
  Member& member = *members_[slot];
  member.session = session;
  member.user = user;
  slotOf_.emplace(session, slot);
  // Looked at by the next Run, whatever state the session is in.
  timers_.Schedule(slot, NowMs());
  return 0;
}

int32_t Group::Remove(NetSession* session) {
  if (session == nullptr) return -1;
  const auto found = slotOf_.find(session);
  if (found == slotOf_.end()) return -1;
  const uint32_t slot = found->second;
  slotOf_.erase(found);
  Member& member = *members_[slot];
  ForgetSocket(member);
  timers_.Cancel(slot);
  const uint32_t nextGeneration = member.generation + 1;
  member = Member{};
  member.slot = slot;
  member.generation = nextGeneration;
  freeSlots_.push_back(slot);
  return 0;
}

Group::Member* Group::MemberOf(NetSession* session) {
  const auto found = slotOf_.find(session);
  return found == slotOf_.end() ? nullptr : members_[found->second].get();
}

// Only a flag: a session held for one event and resumed before anything comes for it costs
// no system call.
int32_t Group::Hold(NetSession* session) {
  Member* member = session == nullptr ? nullptr : MemberOf(session);
  if (member == nullptr) return -1;
  member->held = true;
  return 0;
}

int32_t Group::Resume(NetSession* session) {
  Member* member = session == nullptr ? nullptr : MemberOf(session);
  if (member == nullptr) return -1;
  if (!member->held) return 0;
  member->held = false;
  const uint64_t nowMs = NowMs();
  // The host may have closed the session, or queued packets, while it was held.
  Settle(*member, nowMs);
  if (member->missedWhileHeld) timers_.Schedule(member->slot, nowMs);
  member->missedWhileHeld = false;
  return 0;
}

int32_t Group::SetReconnectDelay(int32_t minMs, int32_t maxMs) {
  if (minMs < 0 || maxMs < 0 || minMs > maxMs) return -1;
  pacing_.Set(static_cast<uint32_t>(minMs), static_cast<uint32_t>(maxMs));
  return 0;
}

int32_t Group::Timeout() const {
  if (timers_.Empty()) return -1;
  const uint64_t earliest = timers_.Earliest();
  const uint64_t nowMs = NowMs();
  return earliest <= nowMs ? 0 : ClampMs(earliest - nowMs);
}

int32_t Group::WaitBudgetMs(int32_t timeoutMs, uint64_t nowMs) const {
  const uint64_t earliest = timers_.Earliest();
  if (earliest == kNoTimer) return timeoutMs;
  if (earliest <= nowMs) return 0;
  const uint64_t untilTimer = earliest - nowMs;
  if (timeoutMs >= 0 && static_cast<uint64_t>(timeoutMs) <= untilTimer) return timeoutMs;
  return ClampMs(untilTimer);
}

int32_t Group::Run(int32_t timeoutMs, NetSessionGroupEventFn fn, void* context) {
  if (fn == nullptr || inRun_) return -1;
  const int32_t ready =
      poller_->Wait(WaitBudgetMs(timeoutMs, NowMs()), events_.data(), kMaxEventsPerWait);
  if (ready < 0) return -1;
  // Cleared however the turn ends, a callback that throws included.
  struct InRun {
    bool& flag;
    explicit InRun(bool& f) : flag(f) { flag = true; }
    ~InRun() { flag = false; }
  } inRun(inRun_);
  ++turn_;
  visits_.clear();
  eventsThisRun_ = 0;
  CollectReady(ready);
  CollectAnswers(NowMs());
  CollectDueTimers(NowMs());
  for (size_t i = 0; i < visits_.size() && !destroyRequested_; ++i) {
    // A callback may have removed a member due later in this turn.
    Member* member = FromToken(visits_[i]);
    if (member != nullptr) Visit(*member, fn, context);
  }
  return eventsThisRun_;
}

void Group::CollectReady(int32_t ready) {
  for (int32_t i = 0; i < ready; ++i) {
    Member* member = FromToken(events_[i].token);
    if (member == nullptr) continue;
    member->readiness |= events_[i].ready;
    Enqueue(*member);
  }
}

// What stays due is taken by the next turn, whose wait then returns at once.
void Group::CollectDueTimers(uint64_t nowMs) {
  for (int taken = 0; taken < kTimerVisitsPerTurn && timers_.Earliest() <= nowMs; ++taken) {
    Enqueue(*members_[timers_.PopEarliest()]);
  }
}

void Group::Enqueue(Member& member) {
  if (member.visitedTurn == turn_) return;
  member.visitedTurn = turn_;
  visits_.push_back(Token(member.slot, member));
}

void Group::Visit(Member& member, NetSessionGroupEventFn fn, void* context) {
  NetSession* const session = member.session;
  const uint32_t generation = member.generation;
  // The host may have closed the session between two Runs.
  FollowSocket(member);
  if (member.held) {
    PutAside(member);
    return;
  }
  for (int calls = 0; calls < kProcessCallsPerTurn && MayProcess(member, NowMs()) &&
                      ReadyToConnect(member, NowMs());
       ++calls) {
    const Footprint before = Footprint::Of(session);
    const uint32_t event = session->Process(session);
    const bool progressed = event != EVENT_NONE || Footprint::Of(session) != before;
    FollowSocket(member);
    if (event != EVENT_NONE) {
      NotePacing(member, event, NowMs());
      ++eventsThisRun_;
      fn(context, session, member.user, event);
      // Removed (and perhaps released) inside the callback, or the group is going away:
      // neither the session nor the member may be touched again.
      if (member.session != session || member.generation != generation) return;
      if (destroyRequested_) return;
      FollowSocket(member);
    }
    if (!progressed) break;
  }
  member.readiness = 0;
  Settle(member, NowMs());
}

// A held member that something came for waits without a timer, and without its socket in the
// poller: a level-triggered socket that stays ready (a hang-up too) would end every wait at
// once. Resume takes it back.
void Group::PutAside(Member& member) {
  member.missedWhileHeld = true;
  timers_.Cancel(member.slot);
  // The socket stays the member's, so that Resume keeps the readiness seen and watches it again.
  if (member.watchedSocket >= 0 && member.watchedInterest != kPutAside) {
    poller_->Forget(member.watchedSocket);
    member.watchedInterest = kPutAside;
  }
}

bool Group::Paced(const Member& member, uint64_t nowMs) const {
  return member.pacedUntilMs > nowMs && SessionState(member.session) == STATE_CONNECT;
}

bool Group::MayProcess(const Member& member, uint64_t nowMs) const {
  if (member.held || Paced(member, nowMs)) return false;
  const SessionNeeds needs = NeedsOf(member.session);
  return needs.now || needs.timerMs <= nowMs || (member.readiness & needs.interest) != 0;
}

bool Group::AwaitsLookup(const Member& member) const {
  return member.awaitingLookup && SessionState(member.session) == STATE_CONNECT;
}

// A connection attempt to a host name goes ahead with the name's address, or with the reason
// why there is none, handed to the session: its Process never looks a name up.
bool Group::ReadyToConnect(Member& member, uint64_t nowMs) {
  if (SessionState(member.session) != STATE_CONNECT) return true;
  try {
    return TryReadyToConnect(member, nowMs);
  } catch (const std::bad_alloc&) {
    member.awaitingLookup = false;
    HandLookupFailure(member.session, platform::kErrNoBuffers);
    return true;
  }
}

bool Group::TryReadyToConnect(Member& member, uint64_t nowMs) {
  NetSession* const session = member.session;
  const char* const host = HostText(session);
  if (TEV_IsDottedQuad(host, static_cast<int32_t>(std::strlen(host))) == 1) return true;
  const std::string name = host;
  if (const std::optional<uint32_t> address = addresses_.Find(name, nowMs)) {
    member.awaitingLookup = false;
    HandLookupAddress(session, *address);
    return true;
  }
  int32_t failure = member.lookupFailure;
  member.lookupFailure = 0;
  if (failure == 0 && !member.awaitingLookup) {
    failure = lookups_->Start(name);
    if (failure == 0) {
      member.awaitingLookup = true;
      member.lookupGiveUpMs = nowMs + kLookupTimeoutMs;
      if (!lookupsWatched_ && lookups_->Descriptor() >= 0) {
        lookupsWatched_ = poller_->Watch(lookups_->Descriptor(), kReadable, kLookupsToken);
      }
    }
  } else if (failure == 0 && nowMs >= member.lookupGiveUpMs) {
    failure = platform::kErrTimedOut;
  }
  if (failure == 0) return false;
  member.awaitingLookup = false;
  HandLookupFailure(session, failure);
  return true;
}

// Every member waiting for an answered name is visited in this turn: it connects, or reports
// the failure. An address serves later attempts too, for a while.
void Group::CollectAnswers(uint64_t nowMs) {
  for (const LookupAnswer& answer : lookups_->TakeAnswers()) {
    if (answer.error == 0) addresses_.Remember(answer.name, answer.address, nowMs);
    for (const std::unique_ptr<Member>& member : members_) {
      if (member->session == nullptr || !AwaitsLookup(*member)) continue;
      if (answer.name != HostText(member->session)) continue;
      member->lookupFailure = answer.error;
      if (answer.error == 0) member->awaitingLookup = false;
      Enqueue(*member);
    }
  }
}

void Group::NotePacing(Member& member, uint32_t event, uint64_t nowMs) {
  if (NETSESSION_IsLoginSuccess(event)) {
    member.failuresInARow = 0;
    member.pacedUntilMs = 0;
  } else if (NETSESSION_IsConnectionFailure(event) && pacing_.Enabled()) {
    if (member.failuresInARow < std::numeric_limits<uint32_t>::max()) ++member.failuresInARow;
    member.pacedUntilMs = nowMs + pacing_.DelayMs(member.failuresInARow);
  }
}

// A session changes its socket only by closing the old one, which takes the old one's
// registration with it; the readiness seen belonged to the old one too.
void Group::FollowSocket(Member& member) {
  if (LoadSocket(member.session) == member.watchedSocket) return;
  ForgetSocket(member);
  member.readiness = 0;
}

void Group::ForgetSocket(Member& member) {
  if (member.watchedSocket < 0) return;
  const auto owner = socketOwner_.find(member.watchedSocket);
  if (owner != socketOwner_.end() && owner->second == member.slot) {
    poller_->Forget(member.watchedSocket);
    socketOwner_.erase(owner);
  }
  member.watchedSocket = -1;
  member.watchedInterest = 0;
}

bool Group::WatchSocket(Member& member, int32_t socket, int interest, uint64_t nowMs) {
  const auto [owner, added] = socketOwner_.try_emplace(socket, member.slot);
  if (!added && owner->second != member.slot) {
    // The number was another member's, whose socket has been closed since (two open sockets
    // never share a number): that member's registration is gone; it looks at itself again.
    Member& previous = *members_[owner->second];
    previous.watchedSocket = -1;
    previous.watchedInterest = 0;
    timers_.Schedule(previous.slot, nowMs);
    owner->second = member.slot;
  }
  if (!poller_->Watch(socket, interest, Token(member.slot, member))) {
    socketOwner_.erase(socket);
    member.watchedSocket = -1;
    member.watchedInterest = 0;
    return false;
  }
  member.watchedSocket = socket;
  member.watchedInterest = interest;
  return true;
}

void Group::Settle(Member& member, uint64_t nowMs) {
  FollowSocket(member);
  const SessionNeeds needs = NeedsOf(member.session);
  uint64_t due = needs.now ? nowMs : needs.timerMs;
  const int32_t socket = LoadSocket(member.session);
  const bool watchChanges =
      socket != member.watchedSocket || needs.interest != member.watchedInterest;
  if (socket >= 0 && watchChanges && !WatchSocket(member, socket, needs.interest, nowMs)) {
    due = std::min(due, nowMs + kWatchRetryMs);
  }
  if (Paced(member, nowMs)) due = member.pacedUntilMs;
  if (AwaitsLookup(member)) due = member.lookupGiveUpMs;
  if (due == kNoTimer) {
    timers_.Cancel(member.slot);
  } else {
    timers_.Schedule(member.slot, due);
  }
}

}  // namespace netsession::group
