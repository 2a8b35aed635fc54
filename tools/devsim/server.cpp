#include "server.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "options_check.h"
#include "replay_file.h"

namespace devsim {

namespace {

constexpr int kAcceptsPerRound = 256;
constexpr int kBlastBatchesPerRound = 8;
constexpr auto kAcceptPause = std::chrono::milliseconds(100);
constexpr size_t kWakeSlot = 0;
constexpr size_t kListenSlot = 1;
constexpr size_t kFirstConnectionSlot = 2;

#ifdef POLLRDHUP
constexpr short kPeerHangUp = POLLRDHUP;
#else
constexpr short kPeerHangUp = 0;
#endif
constexpr short kReadable = POLLIN | POLLHUP | POLLERR | kPeerHangUp;

int MillisUntil(Clock::time_point when, Clock::time_point now) {
  if (when <= now) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(when - now).count();
  return static_cast<int>(std::min<long long>(ms, 1'000'000));
}

int EarlierTimeout(int timeout, int candidate) {
  return timeout < 0 ? candidate : std::min(timeout, candidate);
}

}  // namespace

Server::Server(Options options) : options_(std::move(options)) {}

Server::~Server() {
  Shutdown();
}

void Server::Log(const std::string& line) const {
  if (options_.log) options_.log(line);
}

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
  const bool listens = options_.faults.refuseConnections != RefuseMode::kNoListener;
  const uint16_t port = startedBefore_ ? port_ : options_.port;
  listenFd_ = OpenListener(options_.bindHost, port, listens, port_, error);
  if (listenFd_ < 0) {
    talk_.Close();
    Log("cannot start: " + error);
    return false;
  }
  device_ = std::make_unique<Device>(options_, stats_, std::move(replay), talk_);
  running_ = true;
  startedBefore_ = true;
  Log((listens ? "listening on " : "refusing connections on ") + options_.bindHost + ":" +
      std::to_string(port_));
  return true;
}

void Server::Shutdown() {
  if (!running_) return;
  for (auto& c : connections_) {
    if (c->fd >= 0) Close(*c, "simulator stopped");
  }
  RemoveClosed();
  close(listenFd_);
  listenFd_ = -1;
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
  wake_.Wake();
}

void Server::RunOnce(int timeoutMs) {
  if (!running_) return;
  DeliverBroadcasts();
  BuildPollSet();
  const size_t polled = connections_.size();
  const int ready = poll(pollSet_.data(), pollSet_.size(), PollTimeout(timeoutMs, Clock::now()));
  const Clock::time_point now = Clock::now();
  if (ready > 0) {
    if (pollSet_[kWakeSlot].revents != 0) wake_.Drain();
    if ((pollSet_[kListenSlot].revents & POLLIN) != 0) AcceptNew(now);
    for (size_t i = 0; i < polled; ++i) {
      const short events = pollSet_[kFirstConnectionSlot + i].revents;
      if (events != 0) Serve(*connections_[i], events, now);
    }
  }
  for (auto& c : connections_) Pump(*c, now);
  RemoveClosed();
}

int Server::PollTimeout(int timeoutMs, Clock::time_point now) const {
  int timeout = timeoutMs;
  if (acceptPausedUntil_ > now)
    timeout = EarlierTimeout(timeout, MillisUntil(acceptPausedUntil_, now));
  for (const auto& c : connections_) {
    if (!c->loggedIn || c->quiet) continue;
    if (const auto next = c->clock.NextDue()) {
      timeout = EarlierTimeout(timeout, MillisUntil(*next, now));
    }
  }
  return timeout;
}

void Server::BuildPollSet() {
  pollSet_.clear();
  pollSet_.push_back(pollfd{wake_.readFd(), POLLIN, 0});
  const bool accepting = options_.faults.refuseConnections != RefuseMode::kNoListener &&
                         Clock::now() >= acceptPausedUntil_;
  pollSet_.push_back(pollfd{accepting ? listenFd_ : -1, POLLIN, 0});
  for (const auto& c : connections_) {
    short events = kPeerHangUp;
    if (c->reading) events |= POLLIN;
    if (!c->Drained()) events |= POLLOUT;
    pollSet_.push_back(pollfd{c->fd, events, 0});
  }
}

void Server::DeliverBroadcasts() {
  std::vector<Pending> pending;
  {
    std::lock_guard lock(pendingMutex_);
    pending.swap(pending_);
  }
  for (const Pending& p : pending) {
    for (auto& c : connections_) device_->SendControl(*c, p.command, p.payload);
  }
}

void Server::AcceptNew(Clock::time_point now) {
  for (int i = 0; i < kAcceptsPerRound; ++i) {
    std::string peer;
    const int fd = AcceptConnection(listenFd_, peer);
    if (fd < 0) {
      if (errno == ECONNABORTED || errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        Log(std::string("accept: ") + std::strerror(errno) + "; pausing new connections");
        acceptPausedUntil_ = now + kAcceptPause;
      }
      return;
    }
    auto c = std::make_unique<Connection>();
    c->fd = fd;
    c->id = ++lastId_;
    c->peer = peer;
    device_->OnAccepted(*c);
    if (options_.faults.refuseConnections == RefuseMode::kAcceptAndClose) {
      Close(*c, "refused at once");
      continue;
    }
    connections_.push_back(std::move(c));
  }
}

void Server::Serve(Connection& c, short events, Clock::time_point now) {
  if (c.fd < 0) return;
  if (!c.reading) {
    // A device that does not read still notices when its peer goes away.
    if ((events & (POLLHUP | POLLERR | kPeerHangUp)) != 0) Close(c, "closed by host");
    return;
  }
  if ((events & kReadable) == 0) return;
  std::vector<HostMessage> messages;
  const IoResult result = ReadMessages(c, messages);
  const int readError = errno;
  for (const HostMessage& message : messages) {
    if (!c.reading) break;  // stalled by a fault mid-way: the rest stays unread
    device_->OnMessage(c, message, now);
  }
  switch (result) {
    case IoResult::kPeerClosed:
      Close(c, "closed by host");
      break;
    case IoResult::kError:
      Close(c, std::string("receive error: ") + std::strerror(readError));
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

void Server::Pump(Connection& c, Clock::time_point now) {
  if (c.fd < 0) return;
  device_->OnTime(c, now);
  // A blast connection always has its next batch ready, so the poll waits for the socket and
  // never for its time-out.
  device_->RefillBlast(c);
  for (int batch = 0; batch < kBlastBatchesPerRound && !c.Drained(); ++batch) {
    uint64_t bytes = 0;
    const IoResult result = Flush(c, options_.faults.byteByByte, bytes);
    if (bytes != 0) stats_.Update([&](Stats& s) { s.bytesSent += bytes; });
    if (result == IoResult::kError) {
      Close(c, std::string("send error: ") + std::strerror(errno));
      return;
    }
    if (result == IoResult::kWouldBlock || options_.faults.byteByByte) break;
    device_->RefillBlast(c);
  }
  if (c.Drained() && c.endWhenDrained != EndAction::kNone) {
    Close(c, c.endWhenDrained == EndAction::kReset ? "reset by fault" : "closed by fault",
          c.endWhenDrained);
  }
}

void Server::Close(Connection& c, std::string_view why, EndAction how) {
  device_->OnClosed(c, why);
  if (how == EndAction::kReset) {
    CloseWithReset(c.fd);
  } else {
    close(c.fd);
  }
  c.fd = -1;
}

void Server::RemoveClosed() {
  std::erase_if(connections_, [](const auto& c) { return c->fd < 0; });
}

}  // namespace devsim
