/*
 * The constructor picks the lowest-numbered allowed processor for the client, and the two methods
 * apply masks built from that choice. While clientProcessor_ is -1, both leave the calling thread
 * as it is.
 */
#include "thread_placement.h"

#include <pthread.h>

namespace bench {

ThreadPlacement::ThreadPlacement() {
  CPU_ZERO(&allowed_);
  if (sched_getaffinity(0, sizeof allowed_, &allowed_) != 0 || CPU_COUNT(&allowed_) < 2) return;
  for (int processor = 0; processor < CPU_SETSIZE; ++processor) {
    if (CPU_ISSET(processor, &allowed_)) {
      clientProcessor_ = processor;
      return;
    }
  }
}

void ThreadPlacement::KeepOffClientProcessor() const {
  if (clientProcessor_ < 0) return;
  // Starting from the allowed set keeps forbidden processors out: {0, 2, 3} leaves {2, 3}.
  cpu_set_t others = allowed_;
  CPU_CLR(clientProcessor_, &others);
  pthread_setaffinity_np(pthread_self(), sizeof others, &others);
}

void ThreadPlacement::PinToClientProcessor() const {
  if (clientProcessor_ < 0) return;
  cpu_set_t only;
  CPU_ZERO(&only);
  CPU_SET(clientProcessor_, &only);
  pthread_setaffinity_np(pthread_self(), sizeof only, &only);
}

}  // namespace bench
