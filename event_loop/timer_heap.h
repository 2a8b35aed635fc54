// A loop's timers: one due time per slot (a session group's member, a simulated device's
// connection), in whatever unit of its clock the owner counts, in a binary heap with each
// slot's position kept, so that setting, moving and cancelling a slot's timer cost O(log n)
// and the earliest one is at hand.
#pragma once

#include <cstdint>
#include <limits>
#include <vector>

namespace netsession::event_loop {

inline constexpr uint64_t kNoTimer = std::numeric_limits<uint64_t>::max();

class TimerHeap {
 public:
  // Makes room for slots 0..slots-1.
  void Reserve(uint32_t slots);
  // Sets or moves the slot's timer.
  void Schedule(uint32_t slot, uint64_t due);
  void Cancel(uint32_t slot);
  // The earliest due time, kNoTimer when none is set.
  uint64_t Earliest() const { return heap_.empty() ? kNoTimer : heap_.front().due; }
  // Removes and returns the slot of the earliest timer; only when one is set.
  uint32_t PopEarliest();
  bool Empty() const { return heap_.empty(); }

 private:
  struct Entry {
    uint64_t due;
    uint32_t slot;
  };
  static constexpr uint32_t kNone = std::numeric_limits<uint32_t>::max();

  void Place(uint32_t index, Entry entry);
  void SiftUp(uint32_t index);
  void SiftDown(uint32_t index);
  void RemoveAt(uint32_t index);

  std::vector<Entry> heap_;
  std::vector<uint32_t> positions_;  // per slot: its index in heap_, or kNone
};

}  // namespace netsession::event_loop
