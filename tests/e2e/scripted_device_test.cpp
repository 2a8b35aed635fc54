// The whole library over real loopback sockets against a device scripted in the test:
// login, a video message, the first keep-alive, and Close with its single logout.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <vector>

#include "netsession.h"
#include "tests/loopback/peer.h"
#include "tools/devsim/messages.h"
#include "wire/format.h"

namespace {

using namespace netsession::format;
using netsession::wire::Get32;
using Bytes = std::vector<uint8_t>;
using netsession::loopback::Descriptor;
using netsession::loopback::Listener;
using netsession::loopback::ReadExactly;
using netsession::loopback::StreamEnds;

// One send may take only part of the bytes, so the loop goes on from where it stopped.
// MSG_NOSIGNAL turns a closed peer into an error that fails the assertion instead of a signal that
// ends the process. A failed assertion leaves only this function; the caller carries on.
void WriteAll(int fd, const Bytes& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    ASSERT_GT(n, 0);
    sent += static_cast<size_t>(n);
  }
}

// Builds the shortest valid header, with every field zero except the common ones and the group id,
// and appends the payload right behind it.
Bytes Video(uint32_t groupId, const std::string& payload) {
  Bytes message(kVideoMinHeaderLength, 0);
  PutCommonHeader(message.data(), kMagicVide, kVideoMinHeaderLength,
                  static_cast<uint32_t>(payload.size()));
  netsession::wire::Put32(message.data() + kVideoOffGroupId, groupId);
  message.insert(message.end(), payload.begin(), payload.end());
  return message;
}

// Reverses the block first, because the XOR key is its last byte and only then becomes plain[0].
// Bytes 0 and 1 are not XORed, so the loop starts at 2. With a key of 0x10, a stored 0x60 becomes
// 0x70, 'p'. The text starts at byte 16 and is read up to its first zero byte.
std::string UndoCredentials(const uint8_t* block) {
  uint8_t plain[kCredentialsSize];
  for (uint32_t i = 0; i < kCredentialsSize; ++i) plain[i] = block[kCredentialsSize - 1 - i];
  for (uint32_t i = 2; i < kCredentialsSize; ++i) plain[i] ^= plain[0];
  return std::string(reinterpret_cast<const char*>(plain + 16));
}

// Filled on the device's thread and checked by the test only after device.get(), so it needs no
// lock.
struct DeviceLog {
  Bytes login;
  Bytes afterLogin;  // keep-alive, then logout
  bool closedAfterLogout = false;
};

// Plays the device's side in a fixed order, each read waiting for the client's next step. It
// returns only after the client has logged out, so the test must call Close before it asks for the
// result.
DeviceLog RunDevice(const Listener& listener) {
  DeviceLog log;
  const Descriptor connection = listener.Accept();
  const int fd = connection.get();
  log.login = ReadExactly(fd, 70);
  Bytes info(kDeviceInfoSize, 0);
  info[kInfoOffGrantedServices] = kServiceTalkBit;
  WriteAll(fd, devsim::ControlMessage(kCmdLoginOk, info));
  // The frame follows the login reply at once, so both may reach the client together; the session
  // still has to report them as two events.
  WriteAll(fd, Video(7, "frame-0001"));
  log.afterLogin = ReadExactly(fd, 2 * kCtrlHeaderLength);
  // The end of the stream straight after the logout is what shows that no second logout was sent.
  log.closedAfterLogout = StreamEnds(fd);
  return log;
}

// Drives the session until `wanted` is reported, for at most five seconds.
uint32_t ProcessUntil(NetSession* session, uint32_t wanted) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < end) {
    // Each wait lasts at most 100,000 microseconds, so the deadline is looked at about ten times a
    // second even when nothing arrives. Events other than the wanted one are dropped.
    session->Wait(session, 0, 100000);
    uint32_t event = session->Process(session);
    if ((event & EVENT_MASK) == wanted) return event;
  }
  return EVENT_NONE;
}

TEST(ScriptedDevice, LogsInStreamsKeepsAliveAndLogsOutOnce) {
  Listener listener;
  // The listener is passed by reference and declared first, so it outlives the thread: the
  // future's destructor waits for the device to finish before the listener is destroyed.
  auto device = std::async(std::launch::async, RunDevice, std::cref(listener));
  NetSession* session = NETSESSION_Init("127.0.0.1", listener.port(), nullptr, "viewer", "pw-1234",
                                        NETSESSION_SERVICE_TALK);
  ASSERT_NE(session, nullptr);

  EXPECT_EQ(ProcessUntil(session, EVENT_LOGIN_OK), EVENT_LOGIN_OK);
  EXPECT_EQ(session->state, STATE_ONLINE);
  const uint32_t video = ProcessUntil(session, EVENT_VIDEO);
  EXPECT_EQ(video & EVENT_MASK, EVENT_VIDEO);
  // The payload's ten characters come without a terminating zero, so the string below is built
  // with an explicit length.
  ASSERT_EQ(session->dataLength, 10);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(session->data), 10), "frame-0001");
  EXPECT_EQ(session->videoGroupId, 7u);
  session->Close(session);
  // Close gives up the socket but leaves the session itself readable until Release.
  EXPECT_EQ(session->socket, -1);

  DeviceLog log = device.get();
  ASSERT_EQ(log.login.size(), 70u);
  EXPECT_EQ(Get32(log.login.data()), kMagicCtrl);
  EXPECT_EQ(Get32(log.login.data() + kOffPayloadLength), kLoginPayloadWithoutAux);
  EXPECT_EQ(Get32(log.login.data() + kOffCommand), kCmdLogin);
  const uint8_t* payload = log.login.data() + kOffCtrlPayload;
  EXPECT_EQ(payload[kLoginOffServices], kServiceTalkBit);
  EXPECT_EQ(payload[kLoginOffStreamMode], 1);
  EXPECT_STREQ(reinterpret_cast<const char*>(payload + kLoginOffUserName), "viewer");
  EXPECT_EQ(UndoCredentials(payload + kLoginOffCredentials), "pw-1234");

  ASSERT_EQ(log.afterLogin.size(), 2 * kCtrlHeaderLength);
  EXPECT_EQ(Get32(log.afterLogin.data() + kOffCommand), kCmdAck);
  // The keep-alive has no payload, so the logout begins exactly one control header further on.
  EXPECT_EQ(Get32(log.afterLogin.data() + kCtrlHeaderLength + kOffCommand), kCmdLogout);
  EXPECT_TRUE(log.closedAfterLogout);
  session->Release(session);
}

}  // namespace
