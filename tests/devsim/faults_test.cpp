// Each injected fault, as a host on the other end of the connection sees it.
#include <fcntl.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <cerrno>

#include "protocol/format.h"
#include "simulator_fixture.h"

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
