/*
 * Reassembles messages from input split at arbitrary points, as a machine with two states. While
 * headerFill_ is below 16 the header is being gathered; after that body_ grows until it reaches
 * total_. Feed alternates between the two, and a finished message resets the state for the next.
 */
#include "host_parser.h"

#include <algorithm>

#include "wire/format.h"

namespace devsim {

namespace format = netsession::format;
namespace wire = netsession::wire;

uint32_t HostMessage::Magic() const {
  return bytes.size() < 4 ? 0 : wire::Get32(bytes.data() + format::kOffMagic);
}

size_t HostParser::pending() const {
  // body_ already includes the header, so the two sizes are never added.
  return headerFill_ < header_.size() ? headerFill_ : body_.size();
}

size_t HostParser::Feed(const uint8_t* data, size_t size, std::vector<HostMessage>& out) {
  size_t used = 0;
  while (used < size && !broken_) {
    used += headerFill_ < header_.size() ? FillHeader(data + used, size - used)
                                         : FillBody(data + used, size - used, out);
  }
  return used;
}

size_t HostParser::FillHeader(const uint8_t* data, size_t size) {
  const size_t taken = std::min(header_.size() - headerFill_, size);
  std::copy_n(data, taken, header_.begin() + static_cast<std::ptrdiff_t>(headerFill_));
  headerFill_ += taken;
  if (headerFill_ < header_.size()) return taken;

  // Summed in 64 bits so that two large 32-bit lengths cannot wrap into a small total.
  const uint64_t total = uint64_t{wire::Get32(header_.data() + format::kOffHeaderLength)} +
                         wire::Get32(header_.data() + format::kOffPayloadLength);
  if (total < kMinTotal || total > kMaxTotal) {
    broken_ = true;
    return taken;
  }
  total_ = static_cast<size_t>(total);
  body_.reserve(total_);
  // The 16 header bytes count towards total_, so a 20-byte message needs 4 more. The minimum of 20
  // therefore leaves FillBody at least one byte to take.
  body_.assign(header_.begin(), header_.end());
  return taken;
}

size_t HostParser::FillBody(const uint8_t* data, size_t size, std::vector<HostMessage>& out) {
  const size_t taken = std::min(total_ - body_.size(), size);
  body_.insert(body_.end(), data, data + taken);
  if (body_.size() == total_) {
    out.push_back(HostMessage{std::move(body_)});
    body_ = {};
    headerFill_ = 0;
    total_ = 0;
  }
  return taken;
}

}  // namespace devsim
