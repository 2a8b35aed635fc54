// The receive path under hostile input: a session on the scripted platform, online or
// awaiting its login reply, takes the fuzz input in as the device's byte stream. Each input
// is delivered three ways, since framing faults hide in where the reads break: whole, one
// byte per recv, and in chunks whose sizes the input chooses. The invariants are checked
// after every Process call, and all three deliveries must report the same events with the
// same data: how the stream is cut must never change what it means.
//
// Input: byte 0 picks the session and the chunking (the kOption bits); the rest is the
// stream. In the chunked delivery the first byte of each chunk sets its length.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/session_invariants.h"
#include "netsession.h"
#include "platform/fake.h"
#include "platform/platform.h"
#include "wire/format.h"

namespace {

using namespace netsession;
using Bytes = std::vector<uint8_t>;

constexpr uint8_t kOptionLoginWait = 0x01;   // stay in STATE_LOGIN_WAIT instead of going online
constexpr uint8_t kOptionM51Q = 0x02;        // the device kind with extra header bytes
constexpr uint8_t kOptionAskTalk = 0x04;     // the session asks for talk
constexpr uint8_t kOptionGrantTalk = 0x08;   // the login reply grants it
constexpr uint8_t kOptionLongChunks = 0x10;  // chunks of up to 4 KiB rather than 64 bytes

// A chunk whose first byte has this bit is preceded by a recv that would block.
constexpr uint8_t kChunkWouldBlockFirst = 0x40;
constexpr uint8_t kShortChunkMask = 0x3F;
constexpr size_t kLongChunkUnit = 16;

constexpr uint32_t kRetryPauseSeconds = 4;

Bytes LoginReply(uint8_t options) {
  Bytes reply(format::kCtrlHeaderLength + format::kDeviceInfoSize);
  format::PutCtrlHeader(reply.data(), format::kCmdLoginOk, format::kDeviceInfoSize);
  uint8_t* info = reply.data() + format::kOffCtrlPayload;
  wire::Put32(info + format::kInfoOffDeviceKind,
              (options & kOptionM51Q) != 0 ? format::kDeviceKindM51Q : wire::FourCC("GEN1"));
  info[format::kInfoOffGrantedServices] =
      (options & kOptionGrantTalk) != 0 ? format::kServiceTalkBit : 0;
  return reply;
}

// What the host saw: each event other than EVENT_NONE, with the data it was handed.
struct Seen {
  uint32_t event;
  int32_t dataLength;
  uint64_t dataHash;
  bool operator==(const Seen&) const = default;
};
using EventLog = std::vector<Seen>;

uint64_t Hash(const unsigned char* bytes, int32_t length) {
  uint64_t hash = 0xcbf29ce484222325u;
  for (int32_t i = 0; i < length; ++i) hash = (hash ^ bytes[i]) * 0x100000001b3u;
  return hash;
}

uint32_t Step(NetSession* session, EventLog* log = nullptr) {
  const uint32_t event = session->Process(session);
  fuzz::CheckInvariants(session);
  if (log != nullptr && event != EVENT_NONE) {
    const bool data = NETSESSION_EventCarriesData(event);
    log->push_back({event, data ? session->dataLength : 0,
                    data ? Hash(session->data, session->dataLength) : 0});
  }
  return event;
}

NetSession* OpenSession(uint8_t options) {
  fake::Reset();
  const int32_t flags = (options & kOptionAskTalk) != 0 ? NETSESSION_SERVICE_TALK : 0;
  NetSession* session = NETSESSION_Init("10.0.0.1", 9000, "", "user", "pass", flags);
  if (session == nullptr) fuzz::Violated("creation failed");
  Step(session);  // connects at once on the fake
  Step(session);  // sends the login request
  if (session->state != STATE_LOGIN_WAIT) fuzz::Violated("login request not sent");
  if ((options & kOptionLoginWait) == 0) {
    fake::QueueIncoming(LoginReply(options));
    Step(session);
    Step(session);
    if (session->state != STATE_ONLINE) fuzz::Violated("login reply not taken");
  }
  return session;
}

// Runs Process until the stream is used up. Every call in the two receiving states makes one
// recv, and every reconnection is caused by one, so `units` recvs bound the calls needed.
EventLog Drive(NetSession* session, size_t units) {
  EventLog log;
  const size_t bound = 4 * units + 16;
  for (size_t i = 0; i < bound; ++i) {
    Step(session, &log);
    if (session->state == STATE_RETRY_WAIT) fake::AdvanceNow(kRetryPauseSeconds);
    const bool receiving = session->state == STATE_ONLINE || session->state == STATE_LOGIN_WAIT;
    // The fake reports the socket readable while anything of the stream is left.
    if (receiving && session->Wait(session, 0, 0) == 0) break;
  }
  session->Release(session);
  return log;
}

EventLog Whole(uint8_t options, const Bytes& stream) {
  NetSession* session = OpenSession(options);
  if (!stream.empty()) fake::QueueIncoming(stream);
  return Drive(session, stream.size());
}

EventLog OneBytePerRecv(uint8_t options, const Bytes& stream) {
  NetSession* session = OpenSession(options);
  fake::SetRecvChunk(1);
  if (!stream.empty()) fake::QueueIncoming(stream);
  return Drive(session, stream.size());
}

EventLog InputChosenChunks(uint8_t options, const Bytes& stream) {
  NetSession* session = OpenSession(options);
  size_t units = 0;
  for (size_t at = 0; at < stream.size();) {
    const uint8_t first = stream[at];
    const size_t length = (options & kOptionLongChunks) != 0 ? 1 + first * kLongChunkUnit
                                                             : 1 + (first & kShortChunkMask);
    if ((first & kChunkWouldBlockFirst) != 0) {
      fake::QueueRecvError(platform::kErrWouldBlock);
      ++units;
    }
    const size_t taken = std::min(length, stream.size() - at);
    const auto begin = stream.begin() + static_cast<std::ptrdiff_t>(at);
    fake::QueueIncoming(Bytes(begin, begin + static_cast<std::ptrdiff_t>(taken)));
    units += taken;
    at += taken;
  }
  return Drive(session, units);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t options = data[0];
  const Bytes stream(data + 1, data + size);
  const EventLog whole = Whole(options, stream);
  if (OneBytePerRecv(options, stream) != whole) fuzz::Violated("one byte per recv differs");
  if (InputChosenChunks(options, stream) != whole) fuzz::Violated("chunked delivery differs");
  return 0;
}
