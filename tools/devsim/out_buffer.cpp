/*
 * Moves a read offset over the sent bytes and reclaims their space only when that is cheap.
 */
#include "out_buffer.h"

#include <iterator>

namespace devsim {

void OutBuffer::Consume(size_t count) {
  head_ += count;
  if (head_ == bytes_.size()) {
    bytes_.clear();
    head_ = 0;
  } else if (head_ >= kCompactFrom && head_ * 2 >= bytes_.size()) {
    // At least half is sent by now, so no more bytes move than are dropped.
    bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(head_));
    head_ = 0;
  }
}

}  // namespace devsim
