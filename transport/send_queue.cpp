/*
 * Queues outgoing packets in a doubly linked list over the buffers of a fixed pool and sends them
 * in order. Acquiring a buffer marks its slot in use and pushing links it at the tail; flushing
 * sends from the head, and removal gives the slot back. sentOffset tells how much of the head has
 * gone out, so dropping and clearing leave a partly sent head in place. The table's Push, Clear,
 * AcquireBuffer and Flush take the lock themselves.
 */
#include "transport/send_queue.h"

#include "internal_interface/shared_fields.h"
#include "platform/platform.h"

namespace netsession {

// The platform's lock lives inside the queue's own NetSessionLock storage, so a platform whose
// lock needs more room or stricter alignment must stop the build here.
static_assert(sizeof(NetSessionLock) >= platform::kLockStorageBytes, "lock storage too small");
static_assert(alignof(NetSessionLock) >= platform::kLockStorageAlignment,
              "lock storage misaligned");

namespace {

using platform::LockGuard;

constexpr uint32_t kMaxQueuedMedia = 4;

bool IsMedia(const SendBuffer* buffer) {
  return buffer->kind == KIND_MEDIA;
}

// Takes no lock and leaves sentOffset alone, so a caller removing a partly sent head must reset it
// too.
int32_t Remove(SendQueue* queue, SendBuffer* buffer) {
  if (buffer->prev == nullptr) {
    queue->head = buffer->next;
  } else {
    buffer->prev->next = buffer->next;
  }
  if (buffer->next == nullptr) {
    queue->tail = buffer->prev;
  } else {
    buffer->next->prev = buffer->prev;
  }
  buffer->inUse = 0;
  if (IsMedia(buffer)) queue->mediaCount--;
  StoreQueuedCount(queue, static_cast<uint8_t>(queue->count - 1));
  return 0;
}

// The oldest media packet whose sending has not begun gives way to a new one.
void DropOldestWaitingMedia(SendQueue* queue) {
  SendBuffer* candidate = queue->head;
  if (candidate != nullptr && queue->sentOffset != 0) candidate = candidate->next;
  while (candidate != nullptr && !IsMedia(candidate)) candidate = candidate->next;
  if (candidate != nullptr) Remove(queue, candidate);
}

// No other thread may still use the queue, since its lock goes away here.
void Destroy(SendQueue* queue) {
  EmptyLocked(queue);
  queue->head = nullptr;
  queue->tail = nullptr;
  StoreQueuedCount(queue, 0);
  queue->mediaCount = 0;
  platform::LockDelete(&queue->lock);
}

int32_t Push(SendQueue* queue, SendBuffer* buffer) {
  LockGuard guard(&queue->lock);
  return PushLocked(queue, buffer);
}

void Clear(SendQueue* queue) {
  LockGuard guard(&queue->lock);
  if (queue->sentOffset != 0) {
    // A partly sent head must finish, or the byte stream would be cut mid-packet.
    while (queue->head->next != nullptr) Remove(queue, queue->head->next);
  } else {
    while (queue->head != nullptr) Remove(queue, queue->head);
  }
}

SendBuffer* AcquireBuffer(SendQueue* queue) {
  LockGuard guard(&queue->lock);
  return AcquireBufferLocked(queue);
}

// An empty queue, the common case of every Process, costs no lock.
int32_t Flush(SendQueue* queue, int32_t socket) {
  // A packet pushed just after this unlocked read waits for the next Flush.
  if (LoadQueuedCount(queue) == 0) return 0;
  LockGuard guard(&queue->lock);
  return FlushLocked(queue, socket);
}

}  // namespace

void InitSendQueue(SendQueue* queue) {
  queue->head = nullptr;
  queue->tail = nullptr;
  StoreQueuedCount(queue, 0);
  queue->mediaCount = 0;
  queue->sentOffset = 0;
  queue->Destroy = Destroy;
  queue->Push = Push;
  queue->Remove = Remove;
  queue->Clear = Clear;
  queue->AcquireBuffer = AcquireBuffer;
  queue->Flush = Flush;
  platform::LockInit(&queue->lock);
}

SendBuffer* AcquireBufferLocked(SendQueue* queue) {
  for (SendBuffer& slot : queue->pool) {
    if (slot.inUse == 0) {
      slot.inUse = 1;
      return &slot;
    }
  }
  return nullptr;
}

int32_t PushLocked(SendQueue* queue, SendBuffer* buffer) {
  buffer->inUse = 1;
  if (IsMedia(buffer)) {
    // With four media packets queued and the first of them a partly sent head, the second goes:
    // mediaCount falls to 3 and returns to 4. Other kinds are neither limited nor dropped here.
    if (queue->mediaCount >= kMaxQueuedMedia) DropOldestWaitingMedia(queue);
    queue->mediaCount++;
  }
  buffer->next = nullptr;
  buffer->prev = queue->tail;
  if (queue->tail == nullptr) {
    queue->head = buffer;
  } else {
    queue->tail->next = buffer;
  }
  queue->tail = buffer;
  StoreQueuedCount(queue, static_cast<uint8_t>(queue->count + 1));
  return 0;
}

int32_t FlushLocked(SendQueue* queue, int32_t socket) {
  SendBuffer* head = queue->head;
  if (head == nullptr) return 0;
  int32_t sent = platform::SendBytes(socket, head->packet + queue->sentOffset,
                                     head->length - queue->sentOffset);
  // A transient error keeps the packet for a later call; any other returns -1 with it still
  // queued.
  if (sent < 0) return platform::IsTransientError(platform::LastError()) ? 0 : -1;
  queue->sentOffset += static_cast<uint32_t>(sent);
  // One call makes one send. If 600 of 1,000 bytes are taken, sentOffset becomes 600 and the next
  // call offers the last 400. Once those are gone the packet is removed, and the offset returns to
  // 0 so that the next packet starts at its first byte.
  if (queue->sentOffset >= head->length) {
    Remove(queue, head);
    queue->sentOffset = 0;
  }
  return 0;
}

void EmptyLocked(SendQueue* queue) {
  while (queue->head != nullptr) Remove(queue, queue->head);
  queue->sentOffset = 0;
}

}  // namespace netsession
