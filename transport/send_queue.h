// The per-session FIFO of outgoing packets on a fixed pool of ten buffers. The six queue
// operations are reached through the queue's table; the *Locked variants are for callers
// that already hold the queue's lock and must not be called otherwise.
#pragma once

#include <cstdint>

#include "netsession.h"

namespace netsession {

// Fills the queue's operation table, empties it and creates its lock. The pool is left as
// it is: it starts free because the record is zero-filled.
void InitSendQueue(SendQueue* queue);

// REQUIRES: queue->lock held.
SendBuffer* AcquireBufferLocked(SendQueue* queue);
int32_t PushLocked(SendQueue* queue, SendBuffer* buffer);
int32_t FlushLocked(SendQueue* queue, int32_t socket);
// Removes every queued buffer, the head included, and resets sentOffset.
void EmptyLocked(SendQueue* queue);

}  // namespace netsession
