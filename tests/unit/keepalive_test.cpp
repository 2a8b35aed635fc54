// The keep-alive request: its bytes, its results, and its place behind waiting packets.
#include <vector>

#include "platform/platform.h"
#include "requests/requests.h"
#include "tests/support/session_fixture.h"

namespace netsession::test {
namespace {

using KeepAliveTest = SessionTest;

// The session has not been brought online here. The missing socket must be noticed before anything
// is queued or a send is tried.
TEST_F(KeepAliveTest, KeepAliveWithoutASocket) {
  EXPECT_EQ(SendKeepAlive(session), -2);
  ExpectQueueEmpty();
  EXPECT_EQ(fake::CountCalls("send"), 0);
}

TEST_F(KeepAliveTest, KeepAliveIsA20ByteAck) {
  GoOnlineAndIdle();
  SoilSendBuffers();
  MarkSent();
  EXPECT_EQ(SendKeepAlive(session), 0);
  EXPECT_EQ(SentSinceMark(), CtrlMessage(format::kCmdAck));
}

// A send error gives -1 here, not the -5 of the host's commands, but the packet likewise stays
// queued.
TEST_F(KeepAliveTest, KeepAliveSendErrorLeavesItQueued) {
  GoOnlineAndIdle();
  fake::ScriptSendError(platform::kErrConnReset);
  EXPECT_EQ(SendKeepAlive(session), -1);
  EXPECT_EQ(session->sendQueue.count, 1);
}

TEST_F(KeepAliveTest, KeepAliveWithoutAFreeBufferQueuesNothing) {
  GoOnlineAndIdle();
  for (int i = 0; i < NETSESSION_SEND_BUFFERS; ++i) QueueUnsent(session, FourCC("FILL"));
  // With the socket taking nothing, no waiting packet can leave and free its buffer. The result is
  // still 0: a keep-alive that finds no buffer is not an error.
  fake::SetSendLimit(0);
  EXPECT_EQ(SendKeepAlive(session), 0);
  EXPECT_EQ(session->sendQueue.count, NETSESSION_SEND_BUFFERS);
}

TEST_F(KeepAliveTest, KeepAliveLeavesBehindTheWaitingPackets) {
  GoOnlineAndIdle();
  QueueUnsent(session, FourCC("ONE_"));
  QueueUnsent(session, FourCC("TWO_"));
  MarkSent();
  // The call sends one packet, the oldest, so its own acknowledgement waits third. Two more
  // flushes are needed to bring it out.
  EXPECT_EQ(SendKeepAlive(session), 0);
  EXPECT_EQ(PacketCodes(SentSinceMark()), std::vector<uint32_t>{FourCC("ONE_")});
  SendQueue* queue = &session->sendQueue;
  ASSERT_EQ(queue->Flush(queue, session->socket), 0);
  ASSERT_EQ(queue->Flush(queue, session->socket), 0);
  EXPECT_EQ(PacketCodes(SentSinceMark()),
            (std::vector<uint32_t>{FourCC("ONE_"), FourCC("TWO_"), format::kCmdAck}));
}

}  // namespace
}  // namespace netsession::test
