/*
 * Uses one counter both as the next expected sequence number and as the count of accepted
 * payloads; a rejected payload leaves it unchanged.
 */
#include "blast_checker.h"

#include "devsim.h"
#include "wire/little_endian.h"

namespace bench {

namespace {
constexpr size_t kSequenceSize = 4;
}  // namespace

bool BlastChecker::Accept(const uint8_t* payload, size_t size) {
  if (size != payloadSize_) return false;
  namespace wire = netsession::wire;
  if (wire::Get32(payload) != next_ || wire::Get32(payload + size - kSequenceSize) != next_) {
    return false;
  }
  // True for payloads 0, 1024, 2048 and so on.
  if (next_ % kFullCheckInterval == 0 && devsim::BlastSequence(payload, size) != next_) {
    return false;
  }
  ++next_;
  return true;
}

}  // namespace bench
