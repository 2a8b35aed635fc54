// The platform interface over nothing: see stub_platform.h.
#include "stub_platform.h"

#include <algorithm>
#include <cstring>

#include "platform/platform.h"

namespace bench::stub {

namespace {

constexpr int32_t kSocketHandle = 7;
constexpr uint64_t kNowMilliseconds = 1000000000;
constexpr uint32_t kCalendarSeconds = 1700000000;
// On a little-endian machine this lies in memory as the bytes 127, 0, 0, 1.
constexpr uint32_t kLoopbackNetworkOrder = 0x0100007F;

// These three variables are shared by the whole process without a lock, so set the stream and
// receive from it on one thread.
std::vector<uint8_t> incoming;
size_t incomingOffset = 0;
int32_t lastError = 0;

}  // namespace

void SetIncoming(std::vector<uint8_t> bytes) {
  incoming = std::move(bytes);
  // An offset left from a longer stream could lie past the end of the new one and make the
  // remaining count wrap.
  incomingOffset = 0;
}

}  // namespace bench::stub

namespace netsession::platform {

using namespace bench::stub;

void StartupSockets() {}

int32_t LastError() {
  return lastError;
}

int32_t OpenTcpSocket() {
  return kSocketHandle;
}

int32_t CloseSocket(int32_t) {
  return 0;
}

int32_t SetNonBlocking(int32_t) {
  return 0;
}

uint32_t ParseDottedAddress(const char*) {
  return kLoopbackNetworkOrder;
}

bool ResolveHostAddress(const char*, uint32_t* addressNetworkOrder) {
  *addressNetworkOrder = kLoopbackNetworkOrder;
  return true;
}

int32_t ConnectSocket(int32_t, uint32_t, uint16_t) {
  return 0;
}

int32_t SendBytes(int32_t, const uint8_t*, uint32_t length) {
  return static_cast<int32_t>(length);
}

intptr_t ReceiveBytes(int32_t, uint8_t* bytes, uint32_t length) {
  if (incoming.empty()) {
    // Set before returning -1, so that LastError reports an empty stream as a socket with nothing
    // to read yet.
    lastError = kErrWouldBlock;
    return -1;
  }
  // A receive stops at the end of the stream and the next starts over: with 10 bytes and offset 8,
  // a call for 6 gets 2 and the offset returns to 0.
  const size_t count = std::min<size_t>(length, incoming.size() - incomingOffset);
  std::memcpy(bytes, incoming.data() + incomingOffset, count);
  incomingOffset = (incomingOffset + count) % incoming.size();
  return static_cast<int32_t>(count);
}

int32_t PendingSocketError(int32_t, int32_t* error) {
  *error = 0;
  return 0;
}

int32_t WaitSocket(int32_t, int interest, int32_t, int32_t, int* ready) {
  *ready = interest;
  // Whatever was asked for is ready at once, and the result counts the directions: 2 for read and
  // write together.
  return ((interest & kWaitRead) != 0 ? 1 : 0) + ((interest & kWaitWrite) != 0 ? 1 : 0);
}

uint64_t NowMilliseconds() {
  return kNowMilliseconds;
}

uint32_t CalendarSeconds() {
  return kCalendarSeconds;
}

}  // namespace netsession::platform
