/*
 * Runs all connections in rounds on one thread. RunOnce waits in the poller, then handles ready
 * sockets, queued broadcasts and due timers; these mark connections as touched, and ServeTouched
 * afterwards sends their output and renews their poller interest and timer. A closed connection
 * gives up its socket at once, but its object and slot stay until RemoveClosed ends the round, so
 * pointers and tokens held by the round remain valid. RunOnce does nothing until Start has
 * succeeded. Broadcast hands work over from other threads through a queue under a mutex and the
 * wake pipe.
 */
#include "server.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "options_check.h"
#include "replay_file.h"

namespace devsim {

namespace {

using netsession::event_loop::kHungUp;
using netsession::event_loop::kMaxEventsPerWait;
using netsession::event_loop::kReadable;
using netsession::event_loop::kWritable;
using netsession::event_loop::Poller;
using netsession::event_loop::PollerEvent;

// These two limits bound the work of one round, so that a rush of new connections or one fast
// reader cannot hold up the rest.
constexpr int kAcceptsPerRound = 256;
constexpr int kBlastBatchesPerRound = 8;
constexpr auto kAcceptPause = std::chrono::milliseconds(100);
// Connections' tokens are their slots, 32-bit numbers, so the two tokens of the loop's own
// descriptors never clash with them.
constexpr uint64_t kWakeToken = std::numeric_limits<uint64_t>::max();
constexpr uint64_t kListenToken = kWakeToken - 1;

// epoll where the kernel gives one, poll otherwise.
std::unique_ptr<Poller> MakePoller() {
  std::unique_ptr<Poller> poller = netsession::event_loop::MakeDefaultPoller();
  return poller != nullptr ? std::move(poller) : netsession::event_loop::MakePollPoller();
}

// The timer heap counts in the clock's ticks; the clock starts at boot, so they are positive.
uint64_t HeapTime(Clock::time_point when) {
  return static_cast<uint64_t>(std::max(when.time_since_epoch().count(), Clock::rep{0}));
}

Clock::time_point FromHeapTime(uint64_t ticks) {
  return Clock::time_point(Clock::duration(static_cast<Clock::rep>(ticks)));
}

// The time until `when`; none once it has come.
Clock::duration Until(Clock::time_point when, Clock::time_point now) {
  // A time already past gives zero, not a negative duration, which EarlierTimeout would take for
  // no limit.
  return when <= now ? Clock::duration::zero() : when - now;
}

// A negative time-out is no limit, so any candidate is earlier.
Clock::duration EarlierTimeout(Clock::duration timeout, Clock::duration candidate) {
  return timeout < Clock::duration::zero() ? candidate : std::min(timeout, candidate);
}

// A host that logged out may close with bytes it never read, which ends the stream with a reset
// rather than an end of file: either way it is the end the logout announced.
std::string HostEnd(const Connection& c, std::string what) {
  return c.loggedOut ? "closed by host after logout" : what;
}

std::string ErrorText(const std::string& what) {
  // Reads errno, so it must be called before anything else can change it.
  return what + ": " + std::strerror(errno);
}

}  // namespace

Server::Server(Options options)
    : options_(std::move(options)), poller_(MakePoller()), events_(kMaxEventsPerWait) {
  // Watched once for the server's whole life: Shutdown leaves it in place for a later Start.
  poller_->Watch(wake_.readFd(), kReadable, kWakeToken);
}

Server::~Server() {
  Shutdown();
}

void Server::Log(const std::string& line) const {
  if (options_.log) options_.log(line);
}

// Stops at the first failure. The talk file is truncated until one start has succeeded and
// appended to from then on, so a restart keeps the audio already written.
bool Server::Prepare(std::vector<HostMessage>& replay, std::string& error) {
  if (!ValidateOptions(options_, error)) return false;
  if (!options_.replay.file.empty() && !LoadReplayFile(options_.replay.file, replay, error)) {
    return false;
  }
  return options_.talkOutputFile.empty() ||
         talk_.Open(options_.talkOutputFile, !startedBefore_, error);
}

bool Server::Start() {
  if (running_) return true;
  std::vector<HostMessage> replay;
  std::string error;
  if (!Prepare(replay, error)) {
    Log("cannot start: " + error);
    return false;
  }
  const RefuseMode refuse = options_.faults.refuseConnections;
  // A restart asks for the port of the earlier run again, even if the options left the choice to
  // the system, so hosts can reconnect to the same address.
  const uint16_t port = startedBefore_ ? port_ : options_.port;
  listenFd_ =
      OpenListener(options_.bindHost, port, refuse != RefuseMode::kNoListener, port_, error);
  // Either failure undoes what was opened so far, the talk file included, so that Start can be
  // tried again.
  if (listenFd_ < 0 || !TakeConnections(error)) {
    CloseListener();
    talk_.Close();
    Log("cannot start: " + error);
    return false;
  }
  device_ = std::make_unique<Device>(options_, stats_, std::move(replay), talk_);
  running_ = true;
  startedBefore_ = true;
  const char* how = refuse == RefuseMode::kNoListener    ? "refusing connections on "
                    : refuse == RefuseMode::kNeverAccept ? "never accepting, backlog full, on "
                                                         : "listening on ";
  Log(how + options_.bindHost + ":" + std::to_string(port_));
  return true;
}

// Puts the listener under the poller only in the modes that accept. In the other two accepting_
// stays false and the loop never reaches AcceptNew.
bool Server::TakeConnections(std::string& error) {
  switch (options_.faults.refuseConnections) {
    case RefuseMode::kNoListener:
      return true;
    case RefuseMode::kNeverAccept:
      return FillBacklog(listenFd_, backlogFillers_, error);
    case RefuseMode::kNone:
    case RefuseMode::kAcceptAndClose:
      break;
  }
  if (!poller_->Watch(listenFd_, kReadable, kListenToken)) {
    error = ErrorText("watching the listener");
    return false;
  }
  accepting_ = true;
  return true;
}

void Server::CloseListener() {
  // Forgotten before it is closed, while the number still means the listener, and only if it is
  // watched: during an accept pause the poller has already let go of it. After a failed start
  // listenFd_ may be -1.
  if (accepting_) poller_->Forget(listenFd_);
  accepting_ = false;
  acceptPausedUntil_.reset();
  if (listenFd_ >= 0) close(listenFd_);
  listenFd_ = -1;
  for (int fd : backlogFillers_) close(fd);
  backlogFillers_.clear();
}

void Server::Shutdown() {
  if (!running_) return;
  // Close only notes the slot, so the list does not change while it is walked. It also reports to
  // device_, which therefore has to outlive this loop.
  for (const auto& c : connections_) {
    if (c != nullptr && c->fd >= 0) Close(*c, "simulator stopped");
  }
  RemoveClosed();
  CloseListener();
  device_.reset();
  talk_.Close();
  running_ = false;
  Log("stopped");
}

void Server::Broadcast(uint32_t command, std::vector<uint8_t> payload) {
  {
    std::lock_guard lock(pendingMutex_);
    pending_.push_back(Pending{command, std::move(payload)});
  }
  // Woken after the entry is queued: the loop drains the pipe before it takes the queue, so a
  // drained wake-up cannot leave its entry behind.
  wake_.Wake();
}

void Server::RunOnce(int timeoutMs) {
  if (!running_) return;
  // Done before the wait, so that a listener whose pause has ended is watched in this same round.
  ResumeAcceptingIfDue(Clock::now());
  const int32_t count = poller_->WaitPrecisely(WaitTimeout(timeoutMs, Clock::now()), events_.data(),
                                               kMaxEventsPerWait);
  // Read again after the wait, so that timers which ran out during it count as due now.
  const Clock::time_point now = Clock::now();
  for (int32_t i = 0; i < count; ++i) Dispatch(events_[i], now);
  DeliverBroadcasts();
  TouchDue(now);
  // Comes after everything that can touch a connection, and before RemoveClosed, which destroys
  // objects that touched_ may still point to.
  ServeTouched(now);
  RemoveClosed();
}

Clock::duration Server::WaitTimeout(int timeoutMs, Clock::time_point now) const {
  Clock::duration timeout =
      timeoutMs < 0 ? Clock::duration(-1) : std::chrono::milliseconds(timeoutMs);
  if (acceptPausedUntil_) timeout = EarlierTimeout(timeout, Until(*acceptPausedUntil_, now));
  if (!timers_.Empty()) {
    timeout = EarlierTimeout(timeout, Until(FromHeapTime(timers_.Earliest()), now));
  }
  return timeout;
}

void Server::ResumeAcceptingIfDue(Clock::time_point now) {
  if (!acceptPausedUntil_ || now < *acceptPausedUntil_) return;
  acceptPausedUntil_.reset();
  accepting_ = poller_->Watch(listenFd_, kReadable, kListenToken);
  if (!accepting_) Log(ErrorText("watching the listener") + "; new connections stay refused");
}

void Server::Dispatch(const PollerEvent& event, Clock::time_point now) {
  if (event.token == kWakeToken) {
    wake_.Drain();
  } else if (event.token == kListenToken) {
    if ((event.ready & kReadable) != 0) AcceptNew(now);
  } else if (event.token < connections_.size() && connections_[event.token] != nullptr) {
    // May have been closed earlier in this round; its descriptor is then -1, and Serve and Pump
    // return at once.
    Connection& c = *connections_[event.token];
    Serve(c, event.ready, now);
    Touch(c);
  }
}

void Server::DeliverBroadcasts() {
  std::vector<Pending> pending;
  {
    std::lock_guard lock(pendingMutex_);
    // Swapped out so that sending happens without the lock and callers of Broadcast do not wait
    // for it.
    pending.swap(pending_);
  }
  for (const Pending& p : pending) {
    for (const auto& c : connections_) {
      if (c == nullptr || c->fd < 0) continue;
      device_->SendControl(*c, p.command, p.payload);
      Touch(*c);
    }
  }
}

void Server::TouchDue(Clock::time_point now) {
  const uint64_t nowTicks = HeapTime(now);
  // There is no test for an empty heap: the loop relies on Earliest() then giving a time later
  // than now.
  while (timers_.Earliest() <= nowTicks) {
    // The slot is sure to hold a connection, because Close cancels the timer before the slot is
    // freed.
    Connection& c = *connections_[timers_.PopEarliest()];
    // The heap has dropped this entry. If the old time stayed here, Watch could find it unchanged
    // and not schedule it again.
    c.scheduled.reset();
    Touch(c);
  }
}

void Server::AcceptNew(Clock::time_point now) {
  for (int i = 0; i < kAcceptsPerRound; ++i) {
    std::string peer;
    const int fd = AcceptConnection(listenFd_, peer);
    if (fd < 0) {
      // The host gave up or a signal broke in; neither says anything about the next connection in
      // the queue, so the loop goes on, one try poorer.
      if (errno == ECONNABORTED || errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        Log(ErrorText("accept") + "; pausing new connections");
        // An error such as running out of descriptors leaves the connection queued, and a listener
        // still watched could then wake the loop again and again.
        poller_->Forget(listenFd_);
        accepting_ = false;
        acceptPausedUntil_ = now + kAcceptPause;
      }
      return;
    }
    auto accepted = std::make_unique<Connection>();
    accepted->fd = fd;
    accepted->id = ++lastId_;
    accepted->peer = peer;
    device_->OnAccepted(*accepted);
    // Admitted even if it is about to be refused, because Close works through the slot.
    Connection& c = Admit(std::move(accepted));
    if (options_.faults.refuseConnections == RefuseMode::kAcceptAndClose) {
      Close(c, "refused at once");
      continue;
    }
    c.interest = kHungUp | kReadable;
    if (!poller_->Watch(fd, c.interest, c.slot)) {
      Close(c, ErrorText("cannot watch the connection"));
      continue;
    }
    // Touched before anything has arrived, so that this round sends what is already queued and
    // schedules the first timed work.
    Touch(c);
  }
}

// Gives the connection a slot, a free one first; its timer has a place in the heap from now on.
Connection& Server::Admit(std::unique_ptr<Connection> connection) {
  // Taken before the pointer is moved. It stays valid when connections_ grows, since the vector
  // moves only the pointers.
  Connection& admitted = *connection;
  if (freeSlots_.empty()) {
    admitted.slot = static_cast<uint32_t>(connections_.size());
    connections_.push_back(std::move(connection));
    // With three slots and none free, the new slot is 3 and the heap must have room for 4.
    timers_.Reserve(static_cast<uint32_t>(connections_.size()));
  } else {
    admitted.slot = freeSlots_.back();
    freeSlots_.pop_back();
    connections_[admitted.slot] = std::move(connection);
  }
  return admitted;
}

// Reads and passes on messages but sends nothing itself; replies go out when the touched
// connection is pumped.
void Server::Serve(Connection& c, int ready, Clock::time_point now) {
  if (c.fd < 0) return;
  if (!c.reading) {
    // A device that does not read still notices when its peer goes away.
    if ((ready & kHungUp) != 0) Close(c, HostEnd(c, "closed by host"));
    return;
  }
  if ((ready & kReadable) == 0) return;
  std::vector<HostMessage> messages;
  const IoResult result = ReadMessages(c, messages);
  // Kept now, since handling the messages may overwrite errno before it is reported.
  const int readError = errno;
  for (const HostMessage& message : messages) {
    if (!c.reading) break;  // stalled by a fault mid-way: the rest stays unread
    device_->OnMessage(c, message, now);
  }
  // The end is dealt with after the messages that came ahead of it, so HostEnd can take account of
  // a logout among them.
  switch (result) {
    case IoResult::kPeerClosed:
      Close(c, HostEnd(c, "closed by host"));
      break;
    case IoResult::kError:
      Close(c, HostEnd(c, std::string("receive error: ") + std::strerror(readError)));
      break;
    case IoResult::kBroken:
      stats_.Update([](Stats& s) { ++s.framingErrors; });
      Close(c, "impossible message length from host");
      break;
    case IoResult::kOk:
    case IoResult::kWouldBlock:
      break;
  }
}

void Server::Touch(Connection& c) {
  // However many events touch a connection in a round, it is listed, and so pumped, once.
  if (c.touched) return;
  c.touched = true;
  touched_.push_back(&c);
}

void Server::ServeTouched(Clock::time_point now) {
  for (Connection* c : touched_) {
    c->touched = false;
    Pump(*c, now);
    // Pump may have closed it, and descriptor -1 must not go back to the poller.
    if (c->fd >= 0) Watch(*c);
  }
  touched_.clear();
}

void Server::Pump(Connection& c, Clock::time_point now) {
  if (c.fd < 0) return;
  device_->ResumeReadingIfDue(c, now);
  device_->OnTime(c, now);
  // A blast connection always has its next batch ready, so the loop waits for the socket and
  // never for a time-out.
  device_->RefillBlast(c);
  // Ends early when nothing is left, when the socket takes no more, or after one flush in
  // byte-by-byte mode. Leftover output makes Watch ask for writability, and a later round goes on
  // from there.
  for (int batch = 0; batch < kBlastBatchesPerRound && !c.Drained(); ++batch) {
    uint64_t bytes = 0;
    const IoResult result = Flush(c, options_.faults.byteByByte, bytes);
    // Counted before the result is examined, so bytes that went out ahead of an error are
    // included.
    if (bytes != 0) stats_.Update([&](Stats& s) { s.bytesSent += bytes; });
    if (result == IoResult::kError) {
      Close(c, HostEnd(c, ErrorText("send error")));
      return;
    }
    if (result == IoResult::kWouldBlock || options_.faults.byteByByte) break;
    device_->RefillBlast(c);
  }
  // A planned end waits until all queued output has been handed to the socket.
  if (c.Drained() && c.endWhenDrained != EndAction::kNone) {
    Close(c, c.endWhenDrained == EndAction::kReset ? "reset by fault" : "closed by fault",
          c.endWhenDrained);
  }
}

// Watches the socket for what the connection can take now and schedules its next timed work.
void Server::Watch(Connection& c) {
  int interest = kHungUp;
  if (c.reading) interest |= kReadable;
  // Asked for only while output waits, as an idle socket is nearly always writable and could end
  // each wait at once.
  if (!c.Drained()) interest |= kWritable;
  if (interest != c.interest) {
    if (!poller_->Watch(c.fd, interest, c.slot)) {
      Close(c, ErrorText("cannot watch the connection"));
      return;
    }
    c.interest = interest;
  }
  const auto next = device_->NextDue(c);
  // Spares the heap when nothing changed; two empty values compare equal as well.
  if (next == c.scheduled) return;
  if (next) {
    timers_.Schedule(c.slot, HeapTime(*next));
  } else {
    timers_.Cancel(c.slot);
  }
  c.scheduled = next;
}

// Must run once per connection, or its slot would be freed twice, so callers check fd first. The
// poller forgets the descriptor before it is closed, because the system may give the same number
// to the next connection.
void Server::Close(Connection& c, std::string_view why, EndAction how) {
  device_->OnClosed(c, why);
  poller_->Forget(c.fd);
  timers_.Cancel(c.slot);
  c.scheduled.reset();
  if (how == EndAction::kReset) {
    CloseWithReset(c.fd);
  } else {
    close(c.fd);
  }
  c.fd = -1;
  closed_.push_back(c.slot);
}

void Server::RemoveClosed() {
  for (uint32_t slot : closed_) {
    connections_[slot].reset();
    freeSlots_.push_back(slot);
  }
  closed_.clear();
}

}  // namespace devsim
