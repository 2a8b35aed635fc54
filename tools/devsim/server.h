// The simulator's loop: the listener, every connection's socket and the wake-up pipe, all on
// one thread, over the poller and timer heap the session group runs on too (event_loop/). The
// poller reports only the sockets that are ready and the heap holds only the connections with
// something timed, so an idle connection costs nothing between events.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "connection.h"
#include "device.h"
#include "devsim.h"
#include "event_loop/poller.h"
#include "event_loop/timer_heap.h"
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
  bool TakeConnections(std::string& error);
  void CloseListener();
  void Log(const std::string& line) const;
  Clock::duration WaitTimeout(int timeoutMs, Clock::time_point now) const;
  void ResumeAcceptingIfDue(Clock::time_point now);
  void Dispatch(const netsession::event_loop::PollerEvent& event, Clock::time_point now);
  void DeliverBroadcasts();
  void TouchDue(Clock::time_point now);
  void AcceptNew(Clock::time_point now);
  Connection& Admit(std::unique_ptr<Connection> connection);
  void Serve(Connection& c, int ready, Clock::time_point now);
  void Touch(Connection& c);
  void ServeTouched(Clock::time_point now);
  void Pump(Connection& c, Clock::time_point now);
  void Watch(Connection& c);
  void Close(Connection& c, std::string_view why, EndAction how = EndAction::kClose);
  void RemoveClosed();

  Options options_;
  StatsRecorder stats_;
  TalkFile talk_;
  WakePipe wake_;
  std::unique_ptr<netsession::event_loop::Poller> poller_;
  std::unique_ptr<Device> device_;
  int listenFd_ = -1;
  bool accepting_ = false;  // the poller watches the listener
  std::vector<int> backlogFillers_;
  uint16_t port_ = 0;
  bool running_ = false;
  bool startedBefore_ = false;
  uint64_t lastId_ = 0;
  std::optional<Clock::time_point> acceptPausedUntil_;
  // By slot, which is also the connection's poller token and its timer's place in the heap;
  // a closed connection's slot is free from the end of its round on.
  std::vector<std::unique_ptr<Connection>> connections_;
  std::vector<uint32_t> freeSlots_;
  netsession::event_loop::TimerHeap timers_;  // in the clock's ticks

  // Scratch of one round, kept to reuse their storage.
  std::vector<netsession::event_loop::PollerEvent> events_;
  std::vector<Connection*> touched_;  // to pump and watch again at the end of the round
  std::vector<uint32_t> closed_;      // slots to free at the end of the round

  std::mutex pendingMutex_;
  std::vector<Pending> pending_;
};

}  // namespace devsim
