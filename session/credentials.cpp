#include "session/credentials.h"

#include <algorithm>
#include <cstring>
#include <random>
#include <utility>

#include "platform/platform.h"
#include "protocol/format.h"

namespace netsession {
namespace {

constexpr int kPasswordOffset = 16;

// A generator local to the call, seeded with the calendar time in seconds, which differs from
// run to run as a monotonic clock need not: no shared state, so creation is safe on any thread.
uint16_t DrawKeyValue() {
  std::minstd_rand generator(platform::CalendarSeconds());
  std::uniform_int_distribution<int> range(0, 32767);
  return static_cast<uint16_t>(range(generator));
}

}  // namespace

int32_t BuildCredentials(const char* password, uint8_t* block, const uint8_t* extra) {
  constexpr int size = static_cast<int>(format::kCredentialsSize);
  wire::Put16(block, DrawKeyValue());
  std::memcpy(block + 2, extra, kCredentialExtraSize);
  std::memset(block + kPasswordOffset, 0, kPasswordCapacity);
  std::memcpy(block + kPasswordOffset, password,
              std::min<size_t>(std::strlen(password) + 1, kPasswordCapacity));
  const uint8_t key = block[0];
  for (int i = 2; i < size; ++i) block[i] ^= key;
  for (int i = 0; i < size / 2; ++i) std::swap(block[i], block[size - 1 - i]);
  return 0;
}

}  // namespace netsession
