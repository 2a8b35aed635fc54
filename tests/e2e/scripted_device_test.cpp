// The whole library over real loopback sockets against a device scripted in the test:
// login, a video message, the first keep-alive, and Close with its single logout.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <vector>

#include "netsession.h"
#include "protocol/format.h"

namespace {

using namespace netsession::format;
using netsession::wire::Get32;
using Bytes = std::vector<uint8_t>;

class Listener {
 public:
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd_, 4);
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~Listener() { ::close(fd_); }
  int Accept() const { return ::accept(fd_, nullptr, nullptr); }
  uint16_t port() const { return port_; }

 private:
  int fd_;
  uint16_t port_;
};

// Reads exactly `count` bytes; fewer when the peer closes first.
Bytes ReadExactly(int fd, size_t count) {
  Bytes bytes(count);
  size_t got = 0;
  while (got < count) {
    ssize_t n = ::recv(fd, bytes.data() + got, count - got, 0);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  bytes.resize(got);
  return bytes;
}

void WriteAll(int fd, const Bytes& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    ASSERT_GT(n, 0);
    sent += static_cast<size_t>(n);
  }
}

Bytes Ctrl(uint32_t command, const Bytes& payload) {
  Bytes message(kCtrlHeaderLength);
  PutCtrlHeader(message.data(), command, static_cast<uint32_t>(payload.size()));
  message.insert(message.end(), payload.begin(), payload.end());
  return message;
}

Bytes Video(uint32_t groupId, const std::string& payload) {
  Bytes message(kVideoMinHeaderLength, 0);
  PutCommonHeader(message.data(), kMagicVide, kVideoMinHeaderLength,
                  static_cast<uint32_t>(payload.size()));
  netsession::wire::Put32(message.data() + kVideoOffGroupId, groupId);
  message.insert(message.end(), payload.begin(), payload.end());
  return message;
}

std::string UndoCredentials(const uint8_t* block) {
  uint8_t plain[kCredentialsSize];
  for (uint32_t i = 0; i < kCredentialsSize; ++i) plain[i] = block[kCredentialsSize - 1 - i];
  for (uint32_t i = 2; i < kCredentialsSize; ++i) plain[i] ^= plain[0];
  return std::string(reinterpret_cast<const char*>(plain + 16));
}

struct DeviceLog {
  Bytes login;
  Bytes afterLogin;  // keep-alive, then logout
  bool closedAfterLogout = false;
};

DeviceLog RunDevice(const Listener& listener) {
  DeviceLog log;
  int fd = listener.Accept();
  log.login = ReadExactly(fd, 70);
  Bytes info(kDeviceInfoSize, 0);
  info[kInfoOffGrantedServices] = kServiceTalkBit;
  WriteAll(fd, Ctrl(kCmdLoginOk, info));
  WriteAll(fd, Video(7, "frame-0001"));
  log.afterLogin = ReadExactly(fd, 2 * kCtrlHeaderLength);
  log.closedAfterLogout = ReadExactly(fd, 1).empty();
  ::close(fd);
  return log;
}

// Drives the session until `wanted` is reported, for at most five seconds.
uint32_t ProcessUntil(NetSession* session, uint32_t wanted) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < end) {
    session->Wait(session, 0, 100000);
    uint32_t event = session->Process(session);
    if ((event & EVENT_MASK) == wanted) return event;
  }
  return EVENT_NONE;
}

TEST(ScriptedDevice, LogsInStreamsKeepsAliveAndLogsOutOnce) {
  Listener listener;
  auto device = std::async(std::launch::async, RunDevice, std::cref(listener));
  NetSession* session = NETSESSION_Init("127.0.0.1", listener.port(), nullptr, "viewer", "pw-1234",
                                        NETSESSION_SERVICE_TALK);
  ASSERT_NE(session, nullptr);

  EXPECT_EQ(ProcessUntil(session, EVENT_LOGIN_OK), EVENT_LOGIN_OK);
  EXPECT_EQ(session->state, STATE_ONLINE);
  const uint32_t video = ProcessUntil(session, EVENT_VIDEO);
  EXPECT_EQ(video & EVENT_MASK, EVENT_VIDEO);
  ASSERT_EQ(session->dataLength, 10);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(session->data), 10), "frame-0001");
  EXPECT_EQ(session->videoGroupId, 7u);
  session->Close(session);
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
  EXPECT_EQ(Get32(log.afterLogin.data() + kCtrlHeaderLength + kOffCommand), kCmdLogout);
  EXPECT_TRUE(log.closedAfterLogout);
  session->Release(session);
}

}  // namespace
