#include "session/credentials.h"

#include <algorithm>
#include <cstring>
#include <random>

#include "platform/platform.h"
#include "wire/format.h"

namespace netsession {
namespace {

// A generator local to the call, seeded with the calendar time in seconds, which differs from
// run to run as a monotonic clock need not: no shared state, so creation is safe on any thread.
uint16_t DrawKeyValue() {
  std::minstd_rand generator(platform::CalendarSeconds());
  std::uniform_int_distribution<int> range(0, 32767);
  return static_cast<uint16_t>(range(generator));
}

}  // namespace

int32_t BuildCredentials(const char* password, uint8_t* block, const uint8_t* extra) {
  using namespace format;
  wire::Put16(block + kCredentialOffRandom, DrawKeyValue());
  std::memcpy(block + kCredentialOffExtra, extra, kCredentialExtraSize);
  uint8_t* field = block + kCredentialOffPassword;
  std::memset(field, 0, kCredentialPasswordSize);
  std::memcpy(field, password, std::min<size_t>(std::strlen(password) + 1, kPasswordCapacity));
  const uint8_t key = block[kCredentialOffRandom];
  for (uint32_t i = kCredentialOffKeyed; i < kCredentialsSize; ++i) block[i] ^= key;
  std::reverse(block, block + kCredentialsSize);
  return 0;
}

}  // namespace netsession
