// The session group: every session in one group, events through its callback.
#pragma once

#include "many_host.h"
#include "netsession.h"
#include "netsession_group.h"

namespace bench {

class GroupHost final : public ManyHost {
 public:
  ~GroupHost() override { CloseAll(); }

  std::string name() const override { return "session group"; }
  bool Open(const std::vector<uint16_t>& ports, FrameLedger& ledger) override;
  bool Turn(int timeoutMs) override;
  void CloseAll() override;

 private:
  static void OnEvent(void* context, NetSession* session, void* user, uint32_t event);

  NetSessionGroup* group_ = nullptr;
  std::vector<NetSession*> sessions_;
  FrameLedger* ledger_ = nullptr;
  bool damaged_ = false;
};

}  // namespace bench
