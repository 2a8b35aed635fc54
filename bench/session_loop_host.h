// The loop docs/performance.md recommended for many sessions before the group: each session
// in turn, `Wait(s, 0, 0) > 0` then a burst, and a 200 µs sleep after a round that found
// nothing. Kept for comparison: a session whose socket stays quiet is never processed.
#pragma once

#include "many_host.h"
#include "netsession.h"

namespace bench {

class SessionLoopHost final : public ManyHost {
 public:
  ~SessionLoopHost() override { CloseAll(); }

  std::string name() const override { return "per-session loop"; }
  bool Open(const std::vector<uint16_t>& ports, FrameLedger& ledger) override;
  bool Turn(int timeoutMs) override;
  void CloseAll() override;

 private:
  std::vector<NetSession*> sessions_;
  FrameLedger* ledger_ = nullptr;
};

}  // namespace bench
