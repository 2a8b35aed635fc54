// The internal interface between libnetsession and libnetsession_group: accessors of the
// record's private fields, some written by one thread and read by others. The library's own
// layers use them too, so that every access follows the same rules; the group uses nothing
// else of the library's insides, and the layout test beside this file pins what it reads.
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

// Read by the session group on the thread that drives Process, between Process calls.
inline int32_t SessionState(const NetSession* session) {
  return session->state;
}
inline uint32_t Deadline(const NetSession* session) {
  return session->deadline;
}
inline uint32_t NextKeepAlive(const NetSession* session) {
  return session->nextKeepAlive;
}
// Bytes of the current incoming message taken in so far; it moves with every receive.
inline uint32_t ReceivedBytes(const NetSession* session) {
  return session->receivedBytes;
}

// The queue's `count` is written under the queue's lock, and read without it wherever an empty
// queue must cost no lock: a reader that finds packets waiting takes the lock before it touches
// them, so a count that is stale by one packet only moves that packet to the next call.
inline uint8_t LoadQueuedCount(const SendQueue* queue) {
  return std::atomic_ref<uint8_t>(const_cast<uint8_t&>(queue->count))
      .load(std::memory_order_acquire);
}
inline void StoreQueuedCount(SendQueue* queue, uint8_t count) {
  std::atomic_ref<uint8_t>(queue->count).store(count, std::memory_order_release);
}
// Packets waiting to be sent, read without the queue's lock; any thread may call it.
inline uint8_t QueuedPacketCount(const NetSession* session) {
  return LoadQueuedCount(&session->sendQueue);
}

// ---- Name lookups made by the group: the host text it looks up, and the answer it hands to
// the next connection attempt. Both sides use them on the thread that drives Process.
inline const char* HostText(const NetSession* session) {
  return session->host;
}
enum LookupAnswerKind : int32_t { kLookupNone = 0, kLookupFound = 1, kLookupFailed = 2 };
inline void HandLookupAddress(NetSession* session, uint32_t addressNetworkOrder) {
  session->lookupAnswerKind = kLookupFound;
  session->lookupAddress = addressNetworkOrder;
}
inline void HandLookupFailure(NetSession* session, int32_t platformError) {
  session->lookupAnswerKind = kLookupFailed;
  session->lookupError = platformError;
}

}  // namespace netsession
