// Client (a): the library itself, one session per connection, driven by a host loop of the
// chosen shape.
#pragma once

#include <vector>

#include "blast_checker.h"
#include "client.h"
#include "loop_shape.h"
#include "netsession.h"
#include "poll_set.h"

namespace bench {

class LibraryClient final : public Client {
 public:
  explicit LibraryClient(LoopShape shape) : shape_(shape) {}
  ~LibraryClient() override { CloseAll(); }

  std::string name() const override;
  bool Open(const BlastRig& rig, int sessions) override;
  bool Round() override;
  void CloseAll() override;
  uint32_t FewestReceived() const override;

 private:
  struct Session {
    NetSession* session;
    BlastChecker checker;
  };

  bool LogInAll();
  bool Handle(Session& entry, uint32_t event);
  // One Process; false when the event is a failure or its payload is damaged.
  bool StepOnce(Session& entry, bool& gotEvent);
  // bench::Burst over the session, its events handled by Handle.
  bool Burst(Session& entry, bool& gotEvent);
  int32_t WaitMicroseconds() const;
  bool RoundWaitEach(bool& gotEvent);
  bool RoundWaitBurst(bool& gotEvent);
  bool RoundSweep(bool& gotEvent);
  bool RoundPollAll(bool& gotEvent);
  // After a round that brought nothing: shapes that did not block already wait or sleep.
  void PauseWhenIdle();

  LoopShape shape_;
  std::vector<Session> sessions_;
  PollSet pollSet_;
};

}  // namespace bench
