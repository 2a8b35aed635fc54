// The simulator's poll loop: the listener, every connection's socket, and the wake-up pipe,
// all on one thread.
#pragma once

#include <poll.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "connection.h"
#include "device.h"
#include "devsim.h"
#include "listener.h"
#include "stats_recorder.h"
#include "talk_file.h"

namespace devsim {

class Server {
 public:
  explicit Server(Options options);
  ~Server();

  bool Start();
  void Shutdown();
  bool running() const { return running_; }
  uint16_t Port() const { return port_; }
  void RunOnce(int timeoutMs);
  // Safe from any thread: makes a RunOnce in progress return soon.
  void Wake() { wake_.Wake(); }
  Stats stats() const { return stats_.Snapshot(); }
  // Safe from any thread; sent by the loop to every logged-in connection.
  void Broadcast(uint32_t command, std::vector<uint8_t> payload);

 private:
  struct Pending {
    uint32_t command;
    std::vector<uint8_t> payload;
  };

  bool Prepare(std::vector<HostMessage>& replay, std::string& error);
  void Log(const std::string& line) const;
  int PollTimeout(int timeoutMs, Clock::time_point now) const;
  void BuildPollSet();
  void DeliverBroadcasts();
  void AcceptNew(Clock::time_point now);
  void Serve(Connection& c, short events, Clock::time_point now);
  void Pump(Connection& c, Clock::time_point now);
  void Close(Connection& c, std::string_view why, EndAction how = EndAction::kClose);
  void RemoveClosed();

  Options options_;
  StatsRecorder stats_;
  TalkFile talk_;
  WakePipe wake_;
  std::unique_ptr<Device> device_;
  int listenFd_ = -1;
  uint16_t port_ = 0;
  bool running_ = false;
  bool startedBefore_ = false;
  uint64_t lastId_ = 0;
  Clock::time_point acceptPausedUntil_{};
  std::vector<std::unique_ptr<Connection>> connections_;
  std::vector<pollfd> pollSet_;

  std::mutex pendingMutex_;
  std::vector<Pending> pending_;
};

}  // namespace devsim
