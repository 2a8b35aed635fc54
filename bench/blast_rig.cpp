/*
 * Starts simulators that share one account and payload size, and assigns connections to them by
 * remainder.
 */
#include "blast_rig.h"

namespace bench {

namespace {

devsim::Options BlastOptions(uint32_t payloadSize) {
  devsim::Options options;
  options.accounts.push_back(devsim::Account{kBenchUser, kBenchPassword});
  options.blast.enabled = true;
  options.blast.payloadSize = payloadSize;
  return options;
}

}  // namespace

BlastRig::BlastRig(uint32_t payloadSize, int simulators) : payloadSize_(payloadSize) {
  for (int i = 0; i < simulators; ++i) {
    auto simulator = std::make_unique<devsim::Simulator>(BlastOptions(payloadSize));
    // The simulator that failed is not stored, so the destructor stops only those whose thread was
    // started.
    if (!simulator->Start()) {
      ok_ = false;
      return;
    }
    simulator->StartThread();
    simulators_.push_back(std::move(simulator));
  }
  ok_ = !simulators_.empty();
}

BlastRig::~BlastRig() {
  for (auto& simulator : simulators_) simulator->Stop();
}

// With three simulators, connections 0 to 4 use simulators 0, 1, 2, 0, 1.
uint16_t BlastRig::PortFor(size_t index) const {
  return simulators_[index % simulators_.size()]->Port();
}

}  // namespace bench
