// Bytes queued on a connection that the socket has not taken yet.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace devsim {

class OutBuffer {
 public:
  // Builders append whole messages here.
  std::vector<uint8_t>& tail() { return bytes_; }

  const uint8_t* data() const { return bytes_.data() + head_; }
  size_t size() const { return bytes_.size() - head_; }
  bool empty() const { return size() == 0; }

  // Drops `count` sent bytes from the front; the storage is reused rather than shifted on
  // every partial send.
  void Consume(size_t count);

 private:
  static constexpr size_t kCompactFrom = 1 << 20;

  std::vector<uint8_t> bytes_;
  size_t head_ = 0;
};

}  // namespace devsim
