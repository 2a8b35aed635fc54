// Each injected fault, as a host on the other end of the connection sees it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>

#include "simulator_fixture.h"
#include "wire/format.h"

namespace devsim_test {
namespace {

namespace format = netsession::format;
namespace wire = netsession::wire;

class FaultsTest : public SimulatorTest {
 protected:
  // Small video frames at a high rate, so that messages keep coming after the login.
  devsim::Options Streaming() {
    devsim::Options options = BaseOptions();
    options.streams.videoFps = 500;
    options.streams.videoPayloadSize = 64;
    options.streams.firstFramePayloadSize = 128;
    return options;
  }

  // Logs in and reads until the connection ends or falls silent; returns the messages.
  std::vector<Bytes> LoginAndReadAll(RawClient& client, ReadEnd& end, int quietMs = 300) {
    std::vector<Bytes> messages;
    if (!client.Connect(Port()) || !client.Send(LoginMessage(kUser, kPassword))) {
      end = ReadEnd::kError;
      return messages;
    }
    Bytes message;
    for (int i = 0; i < 1000; ++i) {
      end = client.Read(message, quietMs);
      if (end != ReadEnd::kMessage) break;
      messages.push_back(message);
    }
    return messages;
  }
};

TEST_F(FaultsTest, CloseAndResetAfterNMessages) {
  const struct {
    const char* name;
    std::optional<uint32_t> closeAfter, resetAfter;
    size_t expectedMessages;
    std::optional<ReadEnd> expectedEnd;  // nothing: any end of the connection
  } cases[] = {
      // The login request races the close, so the host may see an end or a reset.
      {"close at accept", 0, std::nullopt, 0, std::nullopt},
      {"close after the login reply", 1, std::nullopt, 1, ReadEnd::kClosed},
      {"close after four", 4, std::nullopt, 4, ReadEnd::kClosed},
      {"reset after four", std::nullopt, 4, 4, ReadEnd::kReset},
      {"reset wins a tie with close", 3, 3, 3, ReadEnd::kReset},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    devsim::Options options = Streaming();
    options.faults.closeAfter = c.closeAfter;
    options.faults.resetAfter = c.resetAfter;
    StartSimulator(options);
    RawClient client;
    ReadEnd end;
    const auto messages = LoginAndReadAll(client, end);
    if (c.expectedEnd) {
      EXPECT_EQ(end, *c.expectedEnd);
    } else {
      EXPECT_TRUE(end == ReadEnd::kClosed || end == ReadEnd::kReset || end == ReadEnd::kError);
    }
    // A reset may throw away what had arrived but was not yet read.
    if (c.expectedEnd == ReadEnd::kReset) {
      EXPECT_LE(messages.size(), c.expectedMessages);
    } else {
      EXPECT_EQ(messages.size(), c.expectedMessages);
    }
    if (!messages.empty()) {
      EXPECT_EQ(Command(messages[0]), format::kCmdLoginOk);
    }
    simulator_->Stop();
  }
}

TEST_F(FaultsTest, StallStopsSendingAndReadingButKeepsTheConnection) {
  devsim::Options options = Streaming();
  options.faults.stallAfter = 3;
  StartSimulator(options);
  RawClient client;
  ReadEnd end;
  const auto messages = LoginAndReadAll(client, end);
  EXPECT_EQ(end, ReadEnd::kTimeout) << "still open, just silent";
  EXPECT_EQ(messages.size(), 3u);

  ASSERT_TRUE(client.Send(ControlMessage(format::kCmdAck)));
  Bytes answer;
  EXPECT_EQ(client.Read(answer, 300), ReadEnd::kTimeout);
  EXPECT_EQ(Stats().keepAlives, 0u);
  EXPECT_EQ(Stats().openConnections, 1u);

  client.Close();  // the stalled device still lets go once the host hangs up
  EXPECT_TRUE(WaitForStats([](const devsim::Stats& s) { return s.openConnections == 0; }));
}

TEST_F(FaultsTest, OversizedAnnouncementEndsTheStream) {
  devsim::Options options = Streaming();
  options.faults.oversizedAfter = 2;
  StartSimulator(options);
  RawClient client;
  ReadEnd end;
  const auto messages = LoginAndReadAll(client, end);
  EXPECT_EQ(end, ReadEnd::kTimeout);
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(Command(messages[0]), format::kCmdLoginOk);
  EXPECT_EQ(Magic(messages[1]), format::kMagicVide);
  const Bytes& header = messages[2];
  const uint64_t total = uint64_t{wire::Get32(header.data() + 4)} + wire::Get32(header.data() + 8);
  EXPECT_EQ(total, format::kMaxMessageLength + 1u);
}

TEST_F(FaultsTest, UnknownKindsAreInsertedAfterEveryNMessages) {
  devsim::Options options = Streaming();
  options.faults.unknownKindEvery = 2;
  StartSimulator(options);
  RawClient client;
  ASSERT_TRUE(client.Connect(Port()));
  ASSERT_TRUE(client.Send(LoginMessage(kUser, kPassword)));
  std::string kinds;
  Bytes message;
  for (int i = 0; i < 9; ++i) {
    ASSERT_EQ(client.Read(message), ReadEnd::kMessage);
    const uint32_t magic = Magic(message);
    kinds += magic == format::kMagicCtrl ? 'C' : magic == format::kMagicVide ? 'V' : 'U';
    if (kinds.back() == 'U') {
      // Whole by its own lengths, so a host can skip it.
      EXPECT_EQ(message.size(),
                uint64_t{wire::Get32(message.data() + 4)} + wire::Get32(message.data() + 8));
    }
  }
  EXPECT_EQ(kinds, "CVUVVUVVU");
}

TEST_F(FaultsTest, NeverAnsweredLoginLeavesTheHostWaiting) {
  devsim::Options options = Streaming();
  options.faults.neverAnswerLogin = true;
  StartSimulator(options);
  RawClient client;
  ReadEnd end;
  const auto messages = LoginAndReadAll(client, end);
  EXPECT_EQ(end, ReadEnd::kTimeout);
  EXPECT_TRUE(messages.empty());
  EXPECT_EQ(Stats().loginsOk + Stats().loginsDenied + Stats().loginsBusy, 0u);
}

TEST_F(FaultsTest, RefusedConnections) {
  {
    devsim::Options options = BaseOptions();
    options.faults.refuseConnections = devsim::RefuseMode::kNoListener;
    StartSimulator(options);
    ASSERT_NE(Port(), 0);
    RawClient client;
    EXPECT_FALSE(client.Connect(Port()));
    EXPECT_EQ(client.lastError(), ECONNREFUSED);
    simulator_->Stop();
  }
  {
    devsim::Options options = BaseOptions();
    options.faults.refuseConnections = devsim::RefuseMode::kAcceptAndClose;
    StartSimulator(options);
    RawClient client;
    ASSERT_TRUE(client.Connect(Port()));
    Bytes nothing;
    EXPECT_EQ(client.Read(nothing), ReadEnd::kClosed);
    EXPECT_TRUE(WaitForStats([](const devsim::Stats& s) {
      return s.connectionsAccepted == 1 && s.openConnections == 0;
    }));
  }
}

// A connect to 127.0.0.1:port that neither completes nor fails within waitMs.
bool ConnectHangs(uint16_t port, int waitMs) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int connected = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  const bool inProgress = connected != 0 && errno == EINPROGRESS;
  pollfd p{fd, POLLOUT, 0};
  const bool hangs = inProgress && poll(&p, 1, waitMs) == 0;
  close(fd);
  return hangs;
}

TEST_F(FaultsTest, ADeviceThatNeverAcceptsLeavesEveryConnectHanging) {
  devsim::Options options = BaseOptions();
  options.faults.refuseConnections = devsim::RefuseMode::kNeverAccept;
  StartSimulator(options);
  ASSERT_NE(Port(), 0);
  for (int host = 0; host < 3; ++host) EXPECT_TRUE(ConnectHangs(Port(), 300)) << "host " << host;
  EXPECT_EQ(Stats().connectionsAccepted, 0u);

  // The same simulator accepting shows that the hang is the mode's, not the port's.
  simulator_->Stop();
  options.faults.refuseConnections = devsim::RefuseMode::kNone;
  StartSimulator(options);
  EXPECT_FALSE(ConnectHangs(Port(), 300));
}

TEST_F(FaultsTest, ADeviceThatStopsReadingBacksUpTheHost) {
  devsim::Options options = BaseOptions();
  options.faults.stopReading = true;
  StartSimulator(options);
  RawClient client;
  LogIn(client);
  ASSERT_TRUE(client.Send(ControlMessage(format::kCmdAck)));
  fcntl(client.fd(), F_SETFL, fcntl(client.fd(), F_GETFL) | O_NONBLOCK);
  const Bytes chunk(64 * 1024, 0);
  bool backedUp = false;
  for (int i = 0; i < 4096 && !backedUp; ++i) {  // at most 256 MB
    if (send(client.fd(), chunk.data(), chunk.size(), MSG_NOSIGNAL) < 0) {
      backedUp = errno == EAGAIN || errno == EWOULDBLOCK;
      ASSERT_TRUE(backedUp) << errno;
    }
  }
  EXPECT_TRUE(backedUp);
  EXPECT_EQ(Stats().keepAlives, 0u);
}

TEST_F(FaultsTest, ADeviceThatStopsReadingCanResumeAndTakeInWhatWaited) {
  constexpr int kWaiting = 50;
  devsim::Options options = BaseOptions();
  options.faults.stopReading = true;
  options.faults.resumeReadingAfter = std::chrono::milliseconds(400);
  StartSimulator(options);
  RawClient client;
  LogIn(client);
  for (int i = 0; i < kWaiting; ++i) ASSERT_TRUE(client.Send(ControlMessage(format::kCmdAck)));
  Bytes answer;
  EXPECT_EQ(client.Read(answer, 150), ReadEnd::kTimeout) << "not reading yet";
  for (int i = 0; i < kWaiting; ++i) {
    ASSERT_TRUE(client.ReadUntil(format::kMagicCtrl, format::kCmdAck, 1, 3000).has_value()) << i;
  }
  EXPECT_EQ(Stats().keepAlives, static_cast<uint64_t>(kWaiting));
  const auto log = LogLines();
  EXPECT_NE(std::find(log.begin(), log.end(), "conn 1: reading again"), log.end());
}

// Hosts close after a logout while the device's stream still arrives, so that the end often
// comes as a reset: the log says what happened, not that something broke.
TEST_F(FaultsTest, ALogoutThenAnyCloseIsAnOrderlyEnd) {
  const struct {
    const char* name;
    bool logout;
    bool reset;  // SO_LINGER 0, as a close with unread bytes does
    const char* logged;
  } cases[] = {
      {"logout, then close", true, false, "closed by host after logout"},
      {"logout, then reset", true, true, "closed by host after logout"},
      {"close without logout", false, false, "closed by host"},
      {"reset without logout", false, true, "receive error: Connection reset by peer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t logBefore = LogLines().size();
    StartSimulator(BaseOptions());
    RawClient client;
    LogIn(client);
    if (c.logout) {
      ASSERT_TRUE(client.Send(ControlMessage(format::kCmdLogout)));
      ASSERT_TRUE(WaitForStats([](const devsim::Stats& s) { return s.logouts == 1; }));
    }
    if (c.reset) {
      const linger abort{1, 0};
      setsockopt(client.fd(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    }
    client.Close();
    ASSERT_TRUE(WaitForStats([](const devsim::Stats& s) { return s.openConnections == 0; }));
    const auto log = LogLines();
    const std::vector<std::string> lines(log.begin() + static_cast<std::ptrdiff_t>(logBefore),
                                         log.end());
    const std::string wanted = "conn 1: closed: " + std::string(c.logged);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), wanted), 1) << wanted;
    simulator_->Stop();
  }
}

// A host that logs out with the stream unread in its socket resets the connection on close.
TEST_F(FaultsTest, ALogoutWithTheStreamUnreadIsStillAnOrderlyEnd) {
  StartSimulator(Streaming());
  RawClient client;
  LogIn(client);
  ASSERT_TRUE(WaitForStats([](const devsim::Stats& s) { return s.messagesSent > 20; }));
  ASSERT_TRUE(client.Send(ControlMessage(format::kCmdLogout)));
  ASSERT_TRUE(WaitForStats([](const devsim::Stats& s) { return s.logouts == 1; }));
  client.Close();
  ASSERT_TRUE(WaitForStats([](const devsim::Stats& s) { return s.openConnections == 0; }));
  const auto log = LogLines();
  EXPECT_EQ(log.back(), "conn 1: closed: closed by host after logout");
}

uint32_t DataSegmentsIn(int fd) {
  tcp_info info{};
  socklen_t length = sizeof info;
  getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length);
  return info.tcpi_data_segs_in;
}

// Every send() carries one byte; TCP merges bytes only once its window is full, so the
// reply arrives in many small segments where it would otherwise come in one.
TEST_F(FaultsTest, ByteByByteArrivesInSmallPieces) {
  for (const bool byteByByte : {false, true}) {
    SCOPED_TRACE(byteByByte ? "byte by byte" : "whole messages");
    devsim::Options options = BaseOptions();
    options.faults.byteByByte = byteByByte;
    StartSimulator(options);
    RawClient client;
    LogIn(client);  // the reply still arrives whole
    const uint32_t segments = DataSegmentsIn(client.fd());
    if (byteByByte) {
      EXPECT_GE(segments, 10u);
    } else {
      EXPECT_LE(segments, 2u);
    }
    simulator_->Stop();
  }
}

}  // namespace
}  // namespace devsim_test
