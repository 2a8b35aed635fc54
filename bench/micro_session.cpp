/*
 * Builds whole device messages, header and payload in one buffer, and uses them to bring a session
 * online over the stub platform. OnlineSession hands the stub a login reply, steps Process until
 * the session reports STATE_ONLINE, then takes the reply away. The stub's incoming stream is
 * shared, so a benchmark sets its own only after OnlineSession returns. The caller releases the
 * session.
 */
#include "micro_session.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "stub_platform.h"
#include "wire/format.h"

namespace bench {

namespace {

namespace format = netsession::format;
namespace wire = netsession::wire;

// Bounds the login loop, so a login that never completes ends in an abort instead of a hang.
constexpr int kLoginSteps = 16;

// Only the device kind and the talk grant are filled in; the rest of the device info block stays
// zero.
Bytes LoginReply(uint32_t deviceKind) {
  Bytes block(format::kDeviceInfoSize, 0);
  wire::Put32(block.data() + format::kInfoOffDeviceKind, deviceKind);
  block[format::kInfoOffGrantedServices] = format::kServiceTalkBit;
  return ControlMessage(format::kCmdLoginOk, block);
}

}  // namespace

Bytes ControlMessage(uint32_t command, const Bytes& payload) {
  Bytes message(format::kCtrlHeaderLength + payload.size());
  format::PutCtrlHeader(message.data(), command, static_cast<uint32_t>(payload.size()));
  std::copy(payload.begin(), payload.end(), message.begin() + format::kCtrlHeaderLength);
  return message;
}

// The extra bytes count as header, not payload: VideoMessage(64, 8, 0) announces a header of 48 +
// 8 = 56 bytes and is 120 bytes long in all. Extra header and payload stay zero.
Bytes VideoMessage(uint32_t payloadSize, uint32_t extraHeader, uint8_t parameter) {
  const uint32_t headerLength = format::kVideoMinHeaderLength + extraHeader;
  Bytes message(headerLength + payloadSize, 0);
  uint8_t* at = message.data();
  format::PutCommonHeader(at, format::kMagicVide, headerLength, payloadSize);
  wire::Put32(at + format::kVideoOffFormat, parameter);
  for (uint32_t offset : {format::kVideoOffParam1, format::kVideoOffParam2, format::kVideoOffParam6,
                          format::kVideoOffParam7}) {
    at[offset] = parameter;
  }
  // These three fields are 16 bits wide, unlike the single bytes above.
  for (uint32_t offset :
       {format::kVideoOffParam3, format::kVideoOffParam4, format::kVideoOffParam5}) {
    wire::Put16(at + offset, parameter);
  }
  return message;
}

Bytes AudioMessage(uint32_t payloadSize, uint8_t parameter) {
  Bytes message(format::kAudioHeaderLength + payloadSize, 0);
  uint8_t* at = message.data();
  format::PutCommonHeader(at, format::kMagicAudi, format::kAudioHeaderLength, payloadSize);
  wire::Put32(at + format::kAudioOffFormat, parameter);
  at[format::kAudioOffParam1] = parameter;
  at[format::kAudioOffParam2] = parameter;
  wire::Put16(at + format::kAudioOffParam3, parameter);
  return message;
}

NetSession* OnlineSession(uint32_t deviceKind) {
  NetSession* session =
      NETSESSION_Init("127.0.0.1", 9, nullptr, "bench", "secret", NETSESSION_SERVICE_TALK);
  if (session == nullptr) std::abort();
  stub::SetIncoming(LoginReply(deviceKind));
  for (int step = 0; step < kLoginSteps && session->state != STATE_ONLINE; ++step) {
    session->Process(session);
  }
  // The loop also ends when its steps run out, so the state decides whether login worked.
  if (session->state != STATE_ONLINE) {
    std::fputs("microbenchmark session did not log in\n", stderr);
    std::abort();
  }
  stub::SetIncoming({});
  // The first online step sends the keep-alive that is due at once; the stub's clock stands
  // still, so no other goes out while a benchmark runs.
  session->Process(session);
  return session;
}

}  // namespace bench
