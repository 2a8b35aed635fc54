// Client (d): the library through the C++ interface (netsession.hpp), one session per
// connection, with the recommended host loop written as a C++ host writes it. Measured
// beside the library client's same loop in C, it shows what the wrapper adds per message.
#pragma once

#include <vector>

#include "blast_checker.h"
#include "client.h"
#include "netsession.hpp"

namespace bench {

class CppClient final : public Client {
 public:
  ~CppClient() override { CloseAll(); }

  std::string name() const override { return "C++ interface (wait, burst)"; }
  bool Open(const BlastRig& rig, int sessions) override;
  bool Round() override;
  void CloseAll() override { sessions_.clear(); }
  uint32_t FewestReceived() const override;

 private:
  struct Entry {
    netsession::Session session;
    BlastChecker checker;
  };

  bool Handle(Entry& entry, const netsession::Event& event);
  // Process until two calls in a row report nothing, as the C loop does.
  bool Burst(Entry& entry, bool& gotEvent);

  std::vector<Entry> sessions_;
};

}  // namespace bench
