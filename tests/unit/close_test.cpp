// Close and Release: the logout of an online session, what becomes of queued packets, the
// socket closed in every state, and a sender on another thread that never uses a closed socket.
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "tests/support/session_fixture.h"

namespace netsession::test {
namespace {

using CloseTest = SessionTest;

// Index of the last recorded call named `name` on `socket`, or -1.
int LastCall(const std::string& name, int32_t socket) {
  const std::vector<fake::Call>& calls = fake::Calls();
  // The search runs from the end, so the first match is the latest call. The loop tests i before
  // lowering it, so the unsigned index never wraps inside the body.
  for (size_t i = calls.size(); i-- > 0;) {
    if (calls[i].name == name && calls[i].socket == socket) return static_cast<int>(i);
  }
  return -1;
}

TEST_F(CloseTest, CloseOfANeverConnectedSessionDoesNothing) {
  EXPECT_EQ(CloseSession(), 0);
  EXPECT_EQ(session->socket, -1);
  EXPECT_EQ(fake::CountCalls("send"), 0);
  EXPECT_EQ(fake::CountCalls("close"), 0);
  EXPECT_EQ(session->state, STATE_CONNECT);
}

TEST_F(CloseTest, CloseOnlineSendsOneLogoutThenClosesTheSocket) {
  // Going past the first keep-alive empties the queue, so the bytes after the mark can only be
  // what Close itself sends.
  GoOnlineAndIdle();
  int32_t socket = session->socket;
  MarkSent();

  EXPECT_EQ(CloseSession(), 0);
  EXPECT_EQ(SentSinceMark(), CtrlMessage(format::kCmdLogout));
  EXPECT_EQ(fake::ClosedSockets(), std::vector<int32_t>{socket});
  EXPECT_LT(LastCall("send", socket), LastCall("close", socket)) << "logout, then close";
  EXPECT_EQ(session->socket, -1);
  EXPECT_EQ(session->state, STATE_ONLINE) << "Close leaves the state alone";
  ExpectQueueEmpty();
}

// The first send takes 7 bytes of a 30-byte packet (20 of header, 10 of payload), which leaves 23.
// Close has to send those 23 before the logout, or the device would read the logout as the missing
// part of HEAD. TWO_ and THRE have no byte on the wire yet, so they can be dropped whole.
TEST_F(CloseTest, CloseFinishesAPartlySentPacketAndDropsTheWaitingOnes) {
  GoOnlineAndIdle();
  MarkSent();
  fake::ScriptSendAccept(7);
  ASSERT_EQ(session->SendCtrl(session, FourCC("HEAD"), "0123456789", 10), 0);
  QueueUnsent(session, FourCC("TWO_"));
  QueueUnsent(session, FourCC("THRE"));
  ASSERT_EQ(session->sendQueue.count, 3);

  EXPECT_EQ(CloseSession(), 0);
  std::vector<Packet> packets = SplitPackets(SentSinceMark());
  ASSERT_EQ(packets.size(), 2u);
  EXPECT_TRUE(packets[0].whole);
  EXPECT_EQ(packets[0].bytes.size(), 30u);
  EXPECT_EQ(packets[0].Command(), FourCC("HEAD"));
  EXPECT_EQ(packets[1].bytes, CtrlMessage(format::kCmdLogout));
  EXPECT_EQ(fake::OpenSocketCount(), 0);
  ExpectQueueEmpty();
}

// The socket takes 30 of the login's 70 bytes. Close must forget the other 40, since sending them
// first on the next connection would garble its login.
TEST_F(CloseTest, CloseDuringLoginWaitDropsThePartlySentLogin) {
  ASSERT_EQ(Step(), EVENT_NONE);
  int32_t first = session->socket;
  fake::ScriptSendAccept(30);
  ASSERT_EQ(Step(), EVENT_NONE);
  ASSERT_EQ(session->state, STATE_LOGIN_WAIT);

  EXPECT_EQ(CloseSession(), 0);
  EXPECT_EQ(fake::Sent(first).size(), 30u) << "no logout, and the rest is dropped";
  EXPECT_EQ(fake::OpenSocketCount(), 0);
  ExpectQueueEmpty();

  // Close left the state at login wait, so the first step reports the lost connection; the next
  // two connect again and send the login, as from STATE_CONNECT.
  EXPECT_EQ(Step(), EVENT_DISCONNECTED);
  EXPECT_EQ(Step(), EVENT_NONE);
  EXPECT_EQ(Step(), EVENT_NONE);
  Bytes second = fake::Sent(session->socket);
  ASSERT_EQ(second.size(), 70u) << "the next connection begins with a whole login";
  EXPECT_EQ(PacketCodes(second), std::vector<uint32_t>{format::kCmdLogin});
  EXPECT_EQ(Bytes(second.begin(), second.begin() + 30), fake::Sent(first));
}

TEST_F(CloseTest, CloseOfABrokenConnectionStillClosesAndEmpties) {
  GoOnlineAndIdle();
  QueueUnsent(session, FourCC("WAIT"));
  MarkSent();
  // Scripted last, so that the error meets Close's own send and not the one made while queuing.
  fake::ScriptSendError(platform::kErrConnReset);

  EXPECT_EQ(CloseSession(), 0);
  EXPECT_EQ(SentSinceMark(), Bytes{}) << "the drain stops at the error";
  EXPECT_EQ(session->socket, -1);
  EXPECT_EQ(fake::OpenSocketCount(), 0);
  ExpectQueueEmpty();
}

TEST_F(CloseTest, SecondCloseDoesNothing) {
  GoOnlineAndIdle();
  ASSERT_EQ(CloseSession(), 0);
  // An unchanged record length shows that the second Close makes no recorded platform call at all,
  // not only that it closes nothing twice.
  size_t calls = fake::Calls().size();
  EXPECT_EQ(CloseSession(), 0);
  EXPECT_EQ(fake::Calls().size(), calls);
  EXPECT_EQ(session->socket, -1);
  ExpectQueueEmpty();
}

TEST_F(CloseTest, ReleaseOnlineLogsOutAndCloses) {
  GoOnlineAndIdle();
  MarkSent();
  NetSession* released = session;
  // The fixture forgets the pointer first, or TearDown would call Release a second time on the
  // same session.
  session = nullptr;
  EXPECT_EQ(released->Release(released), 0);
  EXPECT_EQ(SentSinceMark(), CtrlMessage(format::kCmdLogout));
  EXPECT_EQ(fake::OpenSocketCount(), 0);
}

class CloseWithoutLogoutTest : public SessionTest,
                               public ::testing::WithParamInterface<StateCase> {};

TEST_P(CloseWithoutLogoutTest, ClosesWithoutALogout) {
  GetParam().reach(*this);
  // A failed ASSERT inside reach returns only from that function, so the state is checked here
  // before the test relies on it.
  ASSERT_EQ(session->state, GetParam().state);
  ASSERT_GE(session->socket, 0);
  QueueUnsent(session, FourCC("WAIT"));
  MarkSent();

  EXPECT_EQ(CloseSession(), 0);
  EXPECT_EQ(CountCode(SentSinceMark(), format::kCmdLogout), 0);
  EXPECT_EQ(session->socket, -1);
  EXPECT_EQ(fake::OpenSocketCount(), 0);
  EXPECT_EQ(session->state, GetParam().state);
  ExpectQueueEmpty();
}

INSTANTIATE_TEST_SUITE_P(
    States, CloseWithoutLogoutTest,
    ::testing::Values(StateCase{"Connecting", StartConnecting, STATE_CONNECTING},
                      StateCase{"Connected",
                                [](SessionTest& fx) { ASSERT_EQ(fx.Step(), EVENT_NONE); },
                                STATE_CONNECTED},
                      StateCase{"LoginWait", ReachLoginWait, STATE_LOGIN_WAIT},
                      StateCase{"LoginFailed",
                                [](SessionTest& fx) {
                                  ReachLoginWait(fx);
                                  ASSERT_EQ(fx.Deliver(LoginFailed(format::kReasonAuth)),
                                            EVENT_LOGIN_DENIED);
                                },
                                STATE_LOGIN_FAILED}),
    CaseName());

TEST_F(CloseTest, SenderOnAnotherThreadNeverUsesTheClosedSocket) {
  GoOnlineAndIdle();
  const int32_t socket = session->socket;
  std::atomic<int> queued{0};
  std::atomic<int32_t> lastResult{0};
  // The sender stops at the first refused packet. If none were refused, the loop would end after
  // 200000 rounds with lastResult at 0, which fails the check below instead of hanging the test.
  std::thread sender([&] {
    for (int i = 0; i < 200000; ++i) {
      int32_t result = session->SendCtrl(session, FourCC("RACE"), "abcd", 4);
      lastResult = result;
      if (result != 0) return;
      ++queued;
    }
  });
  // Close should fall in the middle of active sending, so the test waits for 50 queued packets,
  // but gives up after 2000 sleeps of 1 ms, about two seconds.
  for (int i = 0; i < 2000 && queued < 50; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(CloseSession(), 0);
  // Joined before the record is read, since the sender may still be adding calls to it.
  sender.join();

  EXPECT_EQ(lastResult, -2) << "the sender ends by finding no socket";
  int closedAt = LastCall("close", socket);
  ASSERT_GE(closedAt, 0);
  EXPECT_LT(LastCall("send", socket), closedAt) << "a send after its descriptor was closed";
}

}  // namespace
}  // namespace netsession::test
