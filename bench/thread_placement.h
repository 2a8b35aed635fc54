// Keeps the client thread on one processor and the simulators on the others. Left to the
// scheduler, the threads wander and share processors, and the same client's CPU time per
// message changes by a third from run to run.
#pragma once

#include <sched.h>

namespace bench {

class ThreadPlacement {
 public:
  // Reads the processors this process may use; with fewer than two, nothing is placed.
  ThreadPlacement();

  // For the calling thread and the threads it starts from now on: every processor but the
  // client's. Call before starting the simulators.
  void KeepOffClientProcessor() const;
  // Pins the calling thread to the client's processor.
  void PinToClientProcessor() const;

 private:
  cpu_set_t allowed_{};
  int clientProcessor_ = -1;
};

}  // namespace bench
