// The session group's engine behind the C interface: members in slots, their sockets in a
// poller, their timers in a heap, and one turn of work per Run.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "group/address_cache.h"
#include "group/host_lookups.h"
#include "group/loop_pieces.h"
#include "group/reconnect_pacing.h"
#include "netsession_group.h"

namespace netsession::group {

// Process calls one session gets per turn at most: a few messages, then the next session.
inline constexpr int kProcessCallsPerTurn = 64;
// Sessions a turn visits for their timers at most. Timers of sessions that connected or
// logged in together fall due in the same millisecond; taken a few at a time, they leave
// the sockets that are ready between two batches waiting for one batch, not for all.
inline constexpr int kTimerVisitsPerTurn = 64;
// How long a session waits for its host name's lookup before its attempt fails as timed out;
// the lookup itself goes on, and a later attempt takes its answer.
inline constexpr uint64_t kLookupTimeoutMs = 5000;

class Group {
 public:
  // Host names are looked up by `lookups`, by default on the group's own lookup threads.
  explicit Group(std::unique_ptr<Poller> poller, std::unique_ptr<HostLookups> lookups = nullptr);
  Group(const Group&) = delete;
  Group& operator=(const Group&) = delete;

  int32_t Add(NetSession* session, void* user);
  int32_t Remove(NetSession* session);
  int32_t Hold(NetSession* session);
  int32_t Resume(NetSession* session);
  int32_t Run(int32_t timeoutMs, NetSessionGroupEventFn fn, void* context);
  int32_t Descriptor() const { return poller_->Descriptor(); }
  int32_t Timeout() const;
  int32_t SetReconnectDelay(int32_t minMs, int32_t maxMs);

  // True when the group is inside a callback: destroying it then waits for the Run to end.
  bool InCallback() const { return inRun_; }
  void RequestDestroy() { destroyRequested_ = true; }
  bool DestroyRequested() const { return destroyRequested_; }

 private:
  struct Member {
    NetSession* session = nullptr;  // null while the slot is free
    void* user = nullptr;
    uint32_t slot = 0;
    uint32_t generation = 0;  // moves on every Remove, so old tokens name nobody
    int32_t watchedSocket = -1;
    int watchedInterest = 0;
    int readiness = 0;  // what the poller reported in this turn
    uint64_t visitedTurn = 0;
    uint64_t pacedUntilMs = 0;  // reconnection pacing: no connect before this
    uint32_t failuresInARow = 0;
    // The host name's lookup, while the session waits in STATE_CONNECT for it.
    bool awaitingLookup = false;
    uint64_t lookupGiveUpMs = 0;
    int32_t lookupFailure = 0;  // the error of a lookup that ended, for the next attempt
    // Held by the host: no Process call until Resume. Anything that comes meanwhile (a ready
    // socket, a due timer, a lookup's answer) is noted and taken at once after Resume.
    bool held = false;
    bool missedWhileHeld = false;
  };

  static uint64_t Token(uint32_t slot, const Member& member);
  Member* FromToken(uint64_t token);

  void CollectReady(int32_t ready);
  void CollectDueTimers(uint64_t nowMs);
  void Enqueue(Member& member);
  int32_t WaitBudgetMs(int32_t timeoutMs, uint64_t nowMs) const;

  // One visit: a bounded burst of Process calls while they make progress.
  void Visit(Member& member, NetSessionGroupEventFn fn, void* context);
  bool MayProcess(const Member& member, uint64_t nowMs) const;
  bool Paced(const Member& member, uint64_t nowMs) const;
  void PutAside(Member& member);
  Member* MemberOf(NetSession* session);
  bool AwaitsLookup(const Member& member) const;
  bool ReadyToConnect(Member& member, uint64_t nowMs);
  bool TryReadyToConnect(Member& member, uint64_t nowMs);
  void CollectAnswers(uint64_t nowMs);
  void NotePacing(Member& member, uint32_t event, uint64_t nowMs);
  void FollowSocket(Member& member);
  void Settle(Member& member, uint64_t nowMs);
  bool WatchSocket(Member& member, int32_t socket, int interest, uint64_t nowMs);
  void ForgetSocket(Member& member);

  std::unique_ptr<Poller> poller_;
  std::vector<std::unique_ptr<Member>> members_;  // stable: callbacks may Add
  std::vector<uint32_t> freeSlots_;
  std::unordered_map<NetSession*, uint32_t> slotOf_;
  // Which member registered a socket number: a number the kernel reused for another
  // member's new socket must not be forgotten on behalf of the old one.
  std::unordered_map<int32_t, uint32_t> socketOwner_;
  TimerHeap timers_;
  ReconnectPacing pacing_;
  std::unique_ptr<HostLookups> lookups_;
  AddressCache addresses_;
  bool lookupsWatched_ = false;
  std::vector<PollerEvent> events_;
  std::vector<uint64_t> visits_;  // tokens of this turn, in order
  uint64_t turn_ = 0;
  int32_t eventsThisRun_ = 0;
  bool inRun_ = false;
  bool destroyRequested_ = false;
};

}  // namespace netsession::group
