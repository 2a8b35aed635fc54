/*
 * Keeps a binary min-heap of due times in step with a table from slot to heap index. Place writes
 * both together, so Schedule and Cancel find a slot's entry without a search and the sifts restore
 * the order. Reserve must have covered a slot before Schedule, which indexes the table unchecked.
 */
#include "event_loop/timer_heap.h"

#include "event_loop/grow_to.h"

namespace netsession::event_loop {

void TimerHeap::Reserve(uint32_t slots) {
  GrowTo(positions_, slots);
  if (positions_.size() < slots) positions_.resize(slots, kNone);
  GrowTo(heap_, slots);
}

void TimerHeap::Schedule(uint32_t slot, uint64_t due) {
  const uint32_t at = positions_[slot];
  if (at == kNone) {
    heap_.push_back({due, slot});
    positions_[slot] = static_cast<uint32_t>(heap_.size() - 1);
    SiftUp(positions_[slot]);
    return;
  }
  const uint64_t before = heap_[at].due;
  heap_[at].due = due;
  if (due < before) {
    SiftUp(at);
  } else {
    SiftDown(at);
  }
}

void TimerHeap::Cancel(uint32_t slot) {
  if (slot >= positions_.size() || positions_[slot] == kNone) return;
  RemoveAt(positions_[slot]);
}

uint32_t TimerHeap::PopEarliest() {
  const uint32_t slot = heap_.front().slot;
  RemoveAt(0);
  return slot;
}

void TimerHeap::Place(uint32_t index, Entry entry) {
  heap_[index] = entry;
  positions_[entry.slot] = index;
}

void TimerHeap::SiftUp(uint32_t index) {
  const Entry entry = heap_[index];
  while (index > 0) {
    const uint32_t parent = (index - 1) / 2;
    if (heap_[parent].due <= entry.due) break;
    Place(index, heap_[parent]);
    index = parent;
  }
  Place(index, entry);
}

void TimerHeap::SiftDown(uint32_t index) {
  const Entry entry = heap_[index];
  const auto size = static_cast<uint32_t>(heap_.size());
  for (;;) {
    uint32_t child = 2 * index + 1;
    if (child >= size) break;
    if (child + 1 < size && heap_[child + 1].due < heap_[child].due) ++child;
    if (entry.due <= heap_[child].due) break;
    Place(index, heap_[child]);
    index = child;
  }
  Place(index, entry);
}

// The last entry fills the hole and may belong higher or lower, as it can come from another
// branch: with dues 1, 10, 2, 11, 12, 3, removing index 3 puts 3 under 10, and it rises to index
// 1.
void TimerHeap::RemoveAt(uint32_t index) {
  positions_[heap_[index].slot] = kNone;
  const Entry last = heap_.back();
  heap_.pop_back();
  if (index == heap_.size()) return;
  Place(index, last);
  SiftUp(index);
  // SiftUp may have moved the entry, so its index is looked up again.
  SiftDown(positions_[last.slot]);
}

}  // namespace netsession::event_loop
