// Shared pieces of the unit tests over the scripted fake platform: builders for the messages
// a device sends, a reader for the packets a session sent, and a fixture that owns one
// session and can drive it online.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "netsession.h"
#include "platform/fake.h"
#include "platform/platform.h"
#include "tools/devsim/messages.h"
#include "wire/format.h"
#include "wire/little_endian.h"

namespace netsession::test {

using Bytes = std::vector<uint8_t>;
using wire::FourCC;

// ---- Messages from the device.

// A message of `headerLength` + `payloadLength` bytes (at least the common header), zero
// after its common header.
inline Bytes RawMessage(uint32_t magic, uint32_t headerLength, uint32_t payloadLength) {
  Bytes message(
      std::max<size_t>(format::kCommonHeaderLength, size_t{headerLength} + payloadLength));
  format::PutCommonHeader(message.data(), magic, headerLength, payloadLength);
  return message;
}

// The 16-byte common header alone, for lengths too large to build a whole message for.
inline Bytes CommonHeader(uint32_t magic, uint32_t headerLength, uint32_t payloadLength) {
  Bytes header(format::kCommonHeaderLength);
  format::PutCommonHeader(header.data(), magic, headerLength, payloadLength);
  return header;
}

// Control messages come from the simulator's builder, so the tests and the simulator cannot
// disagree on their layout.
inline Bytes CtrlMessage(uint32_t command, const Bytes& payload = {}) {
  return devsim::ControlMessage(command, payload);
}

inline Bytes FourBytes(uint32_t code) {
  Bytes bytes(4);
  wire::Put32(bytes.data(), code);
  return bytes;
}

// Defaults of the video and audio builders equal those of the device-information block, so
// that a message built with defaults carries no change.
struct VideoFields {
  uint32_t headerLength = format::kVideoMinHeaderLength;
  uint32_t format = 0x11;
  uint32_t valueA = 0;
  uint32_t groupId = 0;
  uint32_t valueC = 0;
  uint8_t param1 = 0x21;
  uint8_t frameByte = 0;
  uint8_t param7 = 0x27;
  uint8_t param2 = 0x22;
  uint16_t param3 = 0x2333;
  uint16_t param4 = 0x2444;
  uint16_t param5 = 0x2555;
  uint8_t param6 = 0x26;
  std::array<uint8_t, 4> status{};
};

inline Bytes VideoMessage(const VideoFields& f, const Bytes& payload = {}) {
  Bytes m = RawMessage(format::kMagicVide, f.headerLength, static_cast<uint32_t>(payload.size()));
  using namespace format;
  wire::Put32(&m[kVideoOffFormat], f.format);
  wire::Put32(&m[kVideoOffValueA], f.valueA);
  wire::Put32(&m[kVideoOffGroupId], f.groupId);
  wire::Put32(&m[kVideoOffValueC], f.valueC);
  m[kVideoOffParam1] = f.param1;
  m[kVideoOffFrameByte] = f.frameByte;
  m[kVideoOffParam7] = f.param7;
  m[kVideoOffParam2] = f.param2;
  wire::Put16(&m[kVideoOffParam3], f.param3);
  wire::Put16(&m[kVideoOffParam4], f.param4);
  wire::Put16(&m[kVideoOffParam5], f.param5);
  m[kVideoOffParam6] = f.param6;
  std::copy(f.status.begin(), f.status.end(), m.begin() + kVideoOffStatus);
  std::copy(payload.begin(), payload.end(), m.begin() + f.headerLength);
  return m;
}

struct AudioFields {
  uint32_t headerLength = format::kAudioHeaderLength;
  uint32_t format = 0x31;
  uint32_t sequence = 0;
  uint8_t param1 = 0x41;
  uint8_t param2 = 0x42;
  uint16_t param3 = 0x4343;
};

// The payload starts at offset 36 whatever headerLength says; the total is 36 + payload.
inline Bytes AudioMessage(const AudioFields& f, const Bytes& payload = {}) {
  using namespace format;
  Bytes m = RawMessage(kMagicAudi, f.headerLength,
                       kAudioHeaderLength + static_cast<uint32_t>(payload.size()) - f.headerLength);
  wire::Put32(&m[kAudioOffFormat], f.format);
  wire::Put32(&m[kAudioOffSequence], f.sequence);
  m[kAudioOffParam1] = f.param1;
  m[kAudioOffParam2] = f.param2;
  wire::Put16(&m[kAudioOffParam3], f.param3);
  std::copy(payload.begin(), payload.end(), m.begin() + kAudioHeaderLength);
  return m;
}

struct DeviceInfoFields {
  uint32_t deviceKind = FourCC("GEN1");
  uint8_t grantedServices = NETSESSION_SERVICE_TALK;
  uint32_t videoFormat = 0x11;
  uint8_t videoParam1 = 0x21;
  uint32_t videoParam7 = 0x27;
  uint8_t videoParam2 = 0x22;
  uint32_t videoParam3 = 0x2333;
  uint16_t videoParam4 = 0x2444;
  uint16_t videoParam5 = 0x2555;
  std::array<uint8_t, 4> statusBytes{};
  uint8_t videoParam6 = 0x26;
  uint32_t audioFormat = 0x31;
  uint8_t audioParam1 = 0x41;
  uint8_t audioParam2 = 0x42;
  uint32_t audioParam3 = 0x4343;
};

// The 106-byte block; its unexamined bytes hold a marker so that a copy of them shows.
inline constexpr uint8_t kInfoMarker = 0x5A;

inline Bytes DeviceInfoBlock(const DeviceInfoFields& f = {}) {
  using namespace format;
  Bytes b(kDeviceInfoSize, kInfoMarker);
  wire::Put32(&b[kInfoOffDeviceKind], f.deviceKind);
  b[kInfoOffGrantedServices] = f.grantedServices;
  wire::Put32(&b[kInfoOffVideoFormat], f.videoFormat);
  b[kInfoOffVideoParam1] = f.videoParam1;
  wire::Put32(&b[kInfoOffVideoParam7], f.videoParam7);
  b[kInfoOffVideoParam2] = f.videoParam2;
  wire::Put32(&b[kInfoOffVideoParam3], f.videoParam3);
  wire::Put16(&b[kInfoOffVideoParam4], f.videoParam4);
  wire::Put16(&b[kInfoOffVideoParam5], f.videoParam5);
  std::copy(f.statusBytes.begin(), f.statusBytes.end(), b.begin() + kInfoOffStatusBytes);
  b[kInfoOffVideoParam6] = f.videoParam6;
  wire::Put32(&b[kInfoOffAudioFormat], f.audioFormat);
  b[kInfoOffAudioParam1] = f.audioParam1;
  b[kInfoOffAudioParam2] = f.audioParam2;
  wire::Put32(&b[kInfoOffAudioParam3], f.audioParam3);
  return b;
}

inline Bytes LoginOk(const Bytes& deviceInfo = DeviceInfoBlock()) {
  return CtrlMessage(format::kCmdLoginOk, deviceInfo);
}

inline Bytes LoginFailed(uint32_t reason) {
  return CtrlMessage(format::kCmdLoginFailed, FourBytes(reason));
}

// ---- Packets the session sent.

struct Packet {
  uint32_t magic = 0;
  uint32_t headerLength = 0;
  uint32_t payloadLength = 0;
  Bytes bytes;  // the whole packet, or what there is of a cut-off last one
  bool whole = false;

  uint32_t Command() const {
    return bytes.size() >= format::kCtrlHeaderLength ? wire::Get32(&bytes[format::kOffCommand]) : 0;
  }
};

inline std::vector<Packet> SplitPackets(const Bytes& stream) {
  std::vector<Packet> packets;
  size_t at = 0;
  while (at < stream.size()) {
    Packet p;
    size_t left = stream.size() - at;
    if (left < format::kCommonHeaderLength) {
      p.bytes.assign(stream.begin() + static_cast<ptrdiff_t>(at), stream.end());
      packets.push_back(p);
      break;
    }
    p.magic = wire::Get32(&stream[at + format::kOffMagic]);
    p.headerLength = wire::Get32(&stream[at + format::kOffHeaderLength]);
    p.payloadLength = wire::Get32(&stream[at + format::kOffPayloadLength]);
    size_t total = size_t{p.headerLength} + p.payloadLength;
    p.whole = total >= format::kCommonHeaderLength && total <= left;
    size_t take = p.whole ? total : left;
    p.bytes.assign(stream.begin() + static_cast<ptrdiff_t>(at),
                   stream.begin() + static_cast<ptrdiff_t>(at + take));
    packets.push_back(p);
    at += take;
  }
  return packets;
}

// The command of each control packet and the magic of every other, in order.
inline std::vector<uint32_t> PacketCodes(const Bytes& stream) {
  std::vector<uint32_t> codes;
  for (const Packet& p : SplitPackets(stream)) {
    codes.push_back(p.magic == format::kMagicCtrl ? p.Command() : p.magic);
  }
  return codes;
}

inline int CountCode(const Bytes& stream, uint32_t code) {
  int n = 0;
  for (uint32_t c : PacketCodes(stream)) n += c == code ? 1 : 0;
  return n;
}

// Platform calls named `name` recorded since the fake's record held `mark` calls.
inline int CallsSince(size_t mark, const std::string& name) {
  const std::vector<fake::Call>& calls = fake::Calls();
  int n = 0;
  for (size_t i = mark; i < calls.size(); ++i) n += calls[i].name == name ? 1 : 0;
  return n;
}

// Names each instance of a parameterized test after the `name` of its case.
struct CaseName {
  template <typename Info>
  std::string operator()(const Info& instance) const {
    return instance.param.name;
  }
};

// ---- The fixture.

struct SessionOptions {
  std::string host = "10.0.0.1";
  int32_t port = 9000;
  std::string auxName;
  std::string userName = "operator";
  std::string password = "secret";
  int32_t flags = NETSESSION_SERVICE_TALK;
  std::optional<int32_t> streamMode;  // NETSESSION_InitEx when set
};

class SessionTest : public ::testing::Test {
 public:
  NetSession* session = nullptr;

  void SetUp() override {
    fake::Reset();
    Open(SessionOptions{});
  }

  void TearDown() override { ReleaseSession(); }

  // Replaces the fixture's session by one made with `options`.
  void Open(const SessionOptions& options) {
    ReleaseSession();
    const char* aux = options.auxName.c_str();
    session =
        options.streamMode
            ? NETSESSION_InitEx(options.host.c_str(), options.port, *options.streamMode, aux,
                                options.userName.c_str(), options.password.c_str(), options.flags)
            : NETSESSION_Init(options.host.c_str(), options.port, aux, options.userName.c_str(),
                              options.password.c_str(), options.flags);
    ASSERT_NE(session, nullptr);
  }

  void ReleaseSession() {
    if (session != nullptr) session->Release(session);
    session = nullptr;
  }

  uint32_t Step() { return session->Process(session); }
  int32_t CloseSession() { return session->Close(session); }

  // Queues one whole message and runs the two steps that take it in: the header, then the
  // rest. Returns the event of the second step.
  uint32_t Deliver(const Bytes& message) {
    fake::QueueIncoming(message);
    EXPECT_EQ(Step(), EVENT_NONE) << "the header step reports nothing";
    return Step();
  }

  // From STATE_CONNECT: a connect that succeeds at once, the login request, and the reply.
  uint32_t GoOnline(const Bytes& deviceInfo = DeviceInfoBlock()) {
    EXPECT_EQ(session->state, STATE_CONNECT);
    EXPECT_EQ(Step(), EVENT_NONE);
    EXPECT_EQ(session->state, STATE_CONNECTED);
    EXPECT_EQ(Step(), EVENT_NONE);
    EXPECT_EQ(session->state, STATE_LOGIN_WAIT);
    uint32_t event = Deliver(LoginOk(deviceInfo));
    EXPECT_EQ(session->state, STATE_ONLINE);
    return event;
  }

  // Drives the session online and past its first keep-alive, so its queue is empty.
  void GoOnlineAndIdle(const Bytes& deviceInfo = DeviceInfoBlock()) {
    EXPECT_EQ(GoOnline(deviceInfo) & EVENT_MASK, EVENT_LOGIN_OK);
    EXPECT_EQ(Step(), EVENT_NONE);
    EXPECT_EQ(session->sendQueue.count, 0);
  }

  // Bytes the fake accepted on any socket since the last MarkSent.
  void MarkSent() { sentMark_ = fake::SentOnAnySocket().size(); }
  Bytes SentSinceMark() const {
    Bytes all = fake::SentOnAnySocket();
    return Bytes(all.begin() + static_cast<ptrdiff_t>(sentMark_), all.end());
  }

  // The queue holds nothing and every pool slot is free.
  void ExpectQueueEmpty() const {
    const SendQueue& q = session->sendQueue;
    EXPECT_EQ(q.count, 0);
    EXPECT_EQ(q.mediaCount, 0u);
    EXPECT_EQ(q.sentOffset, 0u);
    EXPECT_EQ(q.head, nullptr);
    EXPECT_EQ(q.tail, nullptr);
    for (const SendBuffer& slot : q.pool) EXPECT_EQ(slot.inUse, 0);
  }

  // Makes every free pool buffer hold bytes of an imagined earlier packet.
  void SoilSendBuffers(uint8_t value = 0xEE) {
    for (SendBuffer& slot : session->sendQueue.pool) {
      if (slot.inUse == 0) std::memset(slot.packet, value, sizeof slot.packet);
    }
  }

  uint32_t Info32(uint32_t offset) const { return wire::Get32(session->deviceInfo + offset); }
  uint16_t Info16(uint32_t offset) const { return wire::Get16(session->deviceInfo + offset); }

 private:
  size_t sentMark_ = 0;
};

// ---- Helpers for tests that start from a given state.

// From STATE_CONNECT: a connect that is left in progress.
inline void StartConnecting(SessionTest& fx) {
  fake::ScriptConnect(platform::kErrWouldBlock);
  ASSERT_EQ(fx.Step(), EVENT_NONE);
}

// From STATE_CONNECT: a connect that succeeds at once and the login request.
inline void ReachLoginWait(SessionTest& fx) {
  ASSERT_EQ(fx.Step(), EVENT_NONE);
  ASSERT_EQ(fx.Step(), EVENT_NONE);
  ASSERT_EQ(fx.session->state, STATE_LOGIN_WAIT);
}

// Queues a control packet that the socket does not take yet.
inline void QueueUnsent(NetSession* session, uint32_t command, size_t payloadLength = 0) {
  Bytes payload(payloadLength, 0x6B);
  fake::ScriptSendAccept(0);
  ASSERT_EQ(
      session->SendCtrl(session, command, payload.data(), static_cast<uint32_t>(payload.size())),
      0);
}

// A case of a table that brings the fixture's session into `state`.
struct StateCase {
  const char* name;
  std::function<void(SessionTest&)> reach;
  int32_t state;
};

}  // namespace netsession::test
