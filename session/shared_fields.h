// Accessors of the record's fields that the driving thread writes and sending threads read.
#pragma once

#include <atomic>
#include <cstdint>

#include "netsession.h"

namespace netsession {

// `socket` and `serviceFlags` are written by the thread that drives Process and read by
// threads that send; they are accessed atomically.
inline int32_t LoadSocket(const NetSession* session) {
  return std::atomic_ref<int32_t>(const_cast<int32_t&>(session->socket))
      .load(std::memory_order_acquire);
}
inline void StoreSocket(NetSession* session, int32_t socket) {
  std::atomic_ref<int32_t>(session->socket).store(socket, std::memory_order_release);
}
inline int32_t LoadServiceFlag(const NetSession* session, int index) {
  return std::atomic_ref<int32_t>(const_cast<int32_t&>(session->serviceFlags[index]))
      .load(std::memory_order_relaxed);
}
inline void StoreServiceFlag(NetSession* session, int index, int32_t value) {
  std::atomic_ref<int32_t>(session->serviceFlags[index]).store(value, std::memory_order_relaxed);
}

}  // namespace netsession
