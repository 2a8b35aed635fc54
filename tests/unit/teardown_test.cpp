// Close, Release and Wait, and the keep-alive and logout requests they rely on.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>

#include "platform/platform.h"
#include "requests/requests.h"
#include "session/session_ops.h"
#include "session_fixture.h"

namespace netsession::test {
namespace {

using TeardownTest = SessionTest;

// The first step opens the connection and the second sends the login. A failed ASSERT leaves only
// this helper, not the test that called it, so callers that depend on the state check it again
// themselves.
void ReachLoginWait(SessionTest& fx) {
  ASSERT_EQ(fx.Step(), EVENT_NONE);
  ASSERT_EQ(fx.Step(), EVENT_NONE);
  ASSERT_EQ(fx.session->state, STATE_LOGIN_WAIT);
}

// Queues a control packet that the socket does not take yet.
void QueueUnsent(NetSession* session, uint32_t command, size_t payloadLength = 0) {
  Bytes payload(payloadLength, 0x6B);
  // This applies to the next send only, which takes zero bytes. SendCtrl still returns 0 because
  // the packet is held in the queue, so 0 means accepted for sending and not sent.
  fake::ScriptSendAccept(0);
  ASSERT_EQ(
      session->SendCtrl(session, command, payload.data(), static_cast<uint32_t>(payload.size())),
      0);
}

// Index of the last recorded call named `name` on `socket`, or -1.
int LastCall(const std::string& name, int32_t socket) {
  const std::vector<fake::Call>& calls = fake::Calls();
  // Counting down with the test before the decrement lets the unsigned index stop at 0 without
  // wrapping, and an empty list skips the loop.
  for (size_t i = calls.size(); i-- > 0;) {
    if (calls[i].name == name && calls[i].socket == socket) return static_cast<int>(i);
  }
  return -1;
}

// ---- Close

TEST_F(TeardownTest, CloseOfANeverConnectedSessionDoesNothing) {
  EXPECT_EQ(CloseSession(), 0);
  EXPECT_EQ(session->socket, -1);
  EXPECT_EQ(fake::CountCalls("send"), 0);
  EXPECT_EQ(fake::CountCalls("close"), 0);
  EXPECT_EQ(session->state, STATE_CONNECT);
}

// The expected order is one logout, then one close of the same descriptor. The state stays online
// afterwards, so the socket being -1 is what tells a closed session from a live one.
TEST_F(TeardownTest, CloseOnlineSendsOneLogoutThenClosesTheSocket) {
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

// HEAD is 20 header bytes plus 10 of payload. The socket takes 7, so 23 are left when Close
// starts. Those must still go out, or the peer would read the logout as the rest of HEAD. TWO_ and
// THRE have sent no byte, so they can be dropped without harming the stream.
TEST_F(TeardownTest, CloseFinishesAPartlySentPacketAndDropsTheWaitingOnes) {
  GoOnlineAndIdle();
  MarkSent();
  fake::ScriptSendAccept(7);
  ASSERT_EQ(session->SendCtrl(session, FourCC("HEAD"), "0123456789", 10), 0);
  // This send offers the rest of HEAD, which is still at the front, and takes nothing. The same
  // happens for THRE, so the count reaches 3 with HEAD stuck at 7 bytes.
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

// Here the begun packet is not finished: 30 of the 70 login bytes went out and the other 40 are
// discarded, because no logout has to follow them on this connection.
TEST_F(TeardownTest, CloseDuringLoginWaitDropsThePartlySentLogin) {
  ASSERT_EQ(Step(), EVENT_NONE);
  int32_t first = session->socket;
  fake::ScriptSendAccept(30);
  ASSERT_EQ(Step(), EVENT_NONE);
  ASSERT_EQ(session->state, STATE_LOGIN_WAIT);

  EXPECT_EQ(CloseSession(), 0);
  EXPECT_EQ(fake::Sent(first).size(), 30u) << "no logout, and the rest is dropped";
  EXPECT_EQ(fake::OpenSocketCount(), 0);
  ExpectQueueEmpty();

  // Close left the state at login wait, so the first step finds the socket gone and reports the
  // disconnect. The next step connects again and the third sends a login from its first byte, not
  // from byte 30 where the old one stopped.
  EXPECT_EQ(Step(), EVENT_DISCONNECTED);
  EXPECT_EQ(Step(), EVENT_NONE);
  EXPECT_EQ(Step(), EVENT_NONE);
  Bytes second = fake::Sent(session->socket);
  ASSERT_EQ(second.size(), 70u) << "the next connection begins with a whole login";
  EXPECT_EQ(PacketCodes(second), std::vector<uint32_t>{format::kCmdLogin});
  EXPECT_EQ(Bytes(second.begin(), second.begin() + 30), fake::Sent(first));
}

// A send error during the drain is not passed on: Close returns 0, and the socket and the queue
// are given up just as after a successful logout.
TEST_F(TeardownTest, CloseOfABrokenConnectionStillClosesAndEmpties) {
  GoOnlineAndIdle();
  QueueUnsent(session, FourCC("WAIT"));
  MarkSent();
  fake::ScriptSendError(platform::kErrConnReset);

  EXPECT_EQ(CloseSession(), 0);
  EXPECT_EQ(SentSinceMark(), Bytes{}) << "the drain stops at the error";
  EXPECT_EQ(session->socket, -1);
  EXPECT_EQ(fake::OpenSocketCount(), 0);
  ExpectQueueEmpty();
}

TEST_F(TeardownTest, SecondCloseDoesNothing) {
  GoOnlineAndIdle();
  ASSERT_EQ(CloseSession(), 0);
  // Comparing the number of recorded calls shows that the second Close makes no platform call at
  // all, so it cannot close a descriptor number that has since been reused.
  size_t calls = fake::Calls().size();
  EXPECT_EQ(CloseSession(), 0);
  EXPECT_EQ(fake::Calls().size(), calls);
  EXPECT_EQ(session->socket, -1);
  ExpectQueueEmpty();
}

TEST_F(TeardownTest, ReleaseOnlineLogsOutAndCloses) {
  GoOnlineAndIdle();
  MarkSent();
  NetSession* released = session;
  // Clearing the fixture's pointer before the call keeps later code from reaching the released
  // session through it. Release is then called through the local copy.
  session = nullptr;
  EXPECT_EQ(released->Release(released), 0);
  EXPECT_EQ(SentSinceMark(), CtrlMessage(format::kCmdLogout));
  EXPECT_EQ(fake::OpenSocketCount(), 0);
}

// One way to bring a fresh session to a state other than online. The reach function runs inside
// the test body, and state is what CloseWithoutLogoutTest expects both after it and after the
// Close.
struct NotOnlineCase {
  const char* name;
  std::function<void(SessionTest&)> reach;
  int32_t state;
};

class CloseWithoutLogoutTest : public SessionTest,
                               public ::testing::WithParamInterface<NotOnlineCase> {};

// The socket is open in each of these states, so Close has real work to do, yet only an online
// session gets a logout. Repeating the state check here also catches a reach function that stopped
// early at a failed ASSERT.
TEST_P(CloseWithoutLogoutTest, ClosesWithoutALogout) {
  GetParam().reach(*this);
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
    ::testing::Values(NotOnlineCase{"Connecting",
                                    [](SessionTest& fx) {
                                      fake::ScriptConnect(platform::kErrWouldBlock);
                                      ASSERT_EQ(fx.Step(), EVENT_NONE);
                                    },
                                    STATE_CONNECTING},
                      NotOnlineCase{"Connected",
                                    [](SessionTest& fx) { ASSERT_EQ(fx.Step(), EVENT_NONE); },
                                    STATE_CONNECTED},
                      NotOnlineCase{"LoginWait", ReachLoginWait, STATE_LOGIN_WAIT},
                      NotOnlineCase{"LoginFailed",
                                    [](SessionTest& fx) {
                                      ReachLoginWait(fx);
                                      ASSERT_EQ(fx.Deliver(LoginFailed(format::kReasonAuth)),
                                                EVENT_LOGIN_DENIED);
                                    },
                                    STATE_LOGIN_FAILED}),
    CaseName());

// Close runs while another thread keeps calling SendCtrl. The sender must end with -2, no socket,
// and not with a send error, and no send may be recorded on the descriptor after its close.
TEST_F(TeardownTest, SenderOnAnotherThreadNeverUsesTheClosedSocket) {
  GoOnlineAndIdle();
  const int32_t socket = session->socket;
  std::atomic<int> queued{0};
  std::atomic<int32_t> lastResult{0};
  std::thread sender([&] {
    for (int i = 0; i < 200000; ++i) {
      int32_t result = session->SendCtrl(session, FourCC("RACE"), "abcd", 4);
      lastResult = result;
      // Stopping at the first nonzero result keeps that result in lastResult. The loop limit ends
      // the thread even if SendCtrl never fails.
      if (result != 0) return;
      ++queued;
    }
  });
  // Waits until 50 packets were accepted, or for 2000 short sleeps, so that Close meets a sender
  // that is already running.
  for (int i = 0; i < 2000 && queued < 50; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(CloseSession(), 0);
  // The join must come before the checks below, since they read the call list that the sender's
  // calls add to.
  sender.join();

  EXPECT_EQ(lastResult, -2) << "the sender ends by finding no socket";
  int closedAt = LastCall("close", socket);
  ASSERT_GE(closedAt, 0);
  EXPECT_LT(LastCall("send", socket), closedAt) << "a send after its descriptor was closed";
}

// ---- A peer that never reads

// Runs `work` and ends the whole run if it has not returned within `limit`: a drain
// without a bound would otherwise hang the test binary.
void ReturnsWithin(std::chrono::seconds limit, const std::function<void()>& work) {
  std::promise<void> done;
  std::future<void> finished = done.get_future();
  std::thread worker([&] {
    work();
    done.set_value();
  });
  // On a timeout the worker is still inside the work and cannot be joined, and destroying a
  // joinable std::thread would terminate the program. The process therefore ends through _Exit,
  // which need not flush open streams, so fflush comes first to keep the failure message.
  if (finished.wait_for(limit) != std::future_status::ready) {
    ADD_FAILURE() << "did not return within " << limit.count() << " s";
    std::fflush(nullptr);
    std::_Exit(EXIT_FAILURE);
  }
  worker.join();
}

// Every send takes nothing and every readiness wait runs out.
void PeerStopsReading() {
  // The send limit holds until it is set again, while readiness waits are scripted one at a time,
  // hence the loop.
  fake::SetSendLimit(0);
  for (int i = 0; i < 20; ++i) fake::ScriptWait(0, 0);
}

// Between two sends of the drain there is always a wait for writability.
void ExpectWaitsBetweenSends(size_t mark, int32_t socket) {
  const std::vector<fake::Call>& calls = fake::Calls();
  bool sentBefore = false;
  int waits = 0;
  for (size_t i = mark; i < calls.size(); ++i) {
    if (calls[i].socket != socket) continue;
    if (calls[i].name == "send") {
      EXPECT_FALSE(sentBefore) << "two sends in a row at call " << i;
      sentBefore = true;
    } else if (calls[i].name == "wait") {
      EXPECT_NE(calls[i].argument & platform::kWaitWrite, 0) << "waits for writability";
      sentBefore = false;
      ++waits;
    }
  }
  // Without this, a drain that tried one send and gave up at once would pass.
  EXPECT_GE(waits, 1);
}

TEST_F(TeardownTest, CloseGivesUpOnAPeerThatNeverReads) {
  GoOnlineAndIdle();
  int32_t socket = session->socket;
  PeerStopsReading();
  size_t mark = fake::Calls().size();

  ReturnsWithin(std::chrono::seconds(20), [&] { EXPECT_EQ(CloseSession(), 0); });
  EXPECT_EQ(fake::ClosedSockets(), std::vector<int32_t>{socket});
  EXPECT_EQ(session->socket, -1);
  ExpectQueueEmpty();
  ExpectWaitsBetweenSends(mark, socket);
}

TEST_F(TeardownTest, LogoutDrainReturnsWithTheSocketStillOpen) {
  GoOnlineAndIdle();
  PeerStopsReading();
  // Only the return itself is tested here. Unlike Close, a logout that cannot be delivered leaves
  // the socket open and the state online.
  ReturnsWithin(std::chrono::seconds(20), [&] { SendLogout(session); });
  EXPECT_GE(session->socket, 0);
  EXPECT_EQ(fake::OpenSocketCount(), 1);
  EXPECT_EQ(session->state, STATE_ONLINE);
  fake::SetSendLimit(UINT32_MAX);  // the peer reads again, so Release does not wait
}

// ---- Keep-alive and logout results

TEST_F(TeardownTest, KeepAliveWithoutASocket) {
  EXPECT_EQ(SendKeepAlive(session), -2);
  ExpectQueueEmpty();
  EXPECT_EQ(fake::CountCalls("send"), 0);
}

TEST_F(TeardownTest, KeepAliveIsA20ByteAck) {
  GoOnlineAndIdle();
  SoilSendBuffers();
  MarkSent();
  EXPECT_EQ(SendKeepAlive(session), 0);
  EXPECT_EQ(SentSinceMark(), CtrlMessage(format::kCmdAck));
}

// The packet stays queued after the error, so -1 does not mean that it was discarded.
TEST_F(TeardownTest, KeepAliveSendErrorLeavesItQueued) {
  GoOnlineAndIdle();
  fake::ScriptSendError(platform::kErrConnReset);
  EXPECT_EQ(SendKeepAlive(session), -1);
  EXPECT_EQ(session->sendQueue.count, 1);
}

// With each buffer taken and the socket accepting nothing, no buffer can come free. The keep-alive
// is skipped and the result is still 0, so 0 does not prove that an ack was queued.
TEST_F(TeardownTest, KeepAliveWithoutAFreeBufferQueuesNothing) {
  GoOnlineAndIdle();
  for (int i = 0; i < NETSESSION_SEND_BUFFERS; ++i) QueueUnsent(session, FourCC("FILL"));
  fake::SetSendLimit(0);
  EXPECT_EQ(SendKeepAlive(session), 0);
  EXPECT_EQ(session->sendQueue.count, NETSESSION_SEND_BUFFERS);
}

// The ack joins the end of the queue, and each flush here sends one packet from the front.
// SendKeepAlive therefore sends ONE_, the next flush TWO_, and the last one the ack.
TEST_F(TeardownTest, KeepAliveLeavesBehindTheWaitingPackets) {
  GoOnlineAndIdle();
  QueueUnsent(session, FourCC("ONE_"));
  QueueUnsent(session, FourCC("TWO_"));
  MarkSent();
  EXPECT_EQ(SendKeepAlive(session), 0);
  EXPECT_EQ(PacketCodes(SentSinceMark()), std::vector<uint32_t>{FourCC("ONE_")});
  SendQueue* queue = &session->sendQueue;
  ASSERT_EQ(queue->Flush(queue, session->socket), 0);
  ASSERT_EQ(queue->Flush(queue, session->socket), 0);
  EXPECT_EQ(PacketCodes(SentSinceMark()),
            (std::vector<uint32_t>{FourCC("ONE_"), FourCC("TWO_"), format::kCmdAck}));
}

TEST_F(TeardownTest, LogoutWithoutASocket) {
  EXPECT_EQ(SendLogout(session), -2);
}

class LogoutNotOnlineTest : public SessionTest,
                            public ::testing::WithParamInterface<NotOnlineCase> {};

// The refusal must come before the queue is touched, since an accepted logout drops waiting
// packets. The result is -3 here because a socket exists; without one it is -2.
TEST_P(LogoutNotOnlineTest, RefusedAndTheQueueKept) {
  GetParam().reach(*this);
  QueueUnsent(session, FourCC("WAIT"));
  MarkSent();
  fake::SetSendLimit(0);
  EXPECT_EQ(SendLogout(session), -3);
  EXPECT_EQ(session->sendQueue.count, 1);
  EXPECT_EQ(SentSinceMark(), Bytes{});
}

INSTANTIATE_TEST_SUITE_P(
    States, LogoutNotOnlineTest,
    ::testing::Values(NotOnlineCase{"Connecting",
                                    [](SessionTest& fx) {
                                      // The other suite reaches this state with kErrWouldBlock.
                                      // Both codes mean that the connect is still under way.
                                      fake::ScriptConnect(platform::kErrInProgress);
                                      ASSERT_EQ(fx.Step(), EVENT_NONE);
                                    },
                                    STATE_CONNECTING},
                      NotOnlineCase{"LoginWait", ReachLoginWait, STATE_LOGIN_WAIT}),
    CaseName());

// Each packet was offered to the socket and had zero bytes taken, so none counts as begun and the
// logout is the only thing sent.
TEST_F(TeardownTest, LogoutDropsPacketsNotBegunAndSendsOnlyItself) {
  GoOnlineAndIdle();
  for (uint32_t command : {FourCC("ONE_"), FourCC("TWO_"), FourCC("THRE")}) {
    QueueUnsent(session, command);
  }
  MarkSent();
  EXPECT_EQ(SendLogout(session), 0);
  EXPECT_EQ(SentSinceMark(), CtrlMessage(format::kCmdLogout));
  EXPECT_EQ(session->sendQueue.count, 0);
  EXPECT_GE(session->socket, 0) << "the logout does not close";
}

// The error is reported as -1, but the socket and the state are left as they were, so closing is
// up to the caller.
TEST_F(TeardownTest, LogoutSendErrorWhileDraining) {
  GoOnlineAndIdle();
  fake::ScriptSendError(platform::kErrConnReset);
  EXPECT_EQ(SendLogout(session), -1);
  EXPECT_EQ(session->state, STATE_ONLINE);
  EXPECT_EQ(fake::OpenSocketCount(), 1);
}

// ---- Wait

TEST(WaitNullTest, NullSessionGivesMinusOne) {
  EXPECT_EQ(Wait(nullptr, 0, 0), -1);
}

constexpr int kNoWait = -1;

// The result is 0 when nothing is ready, a count of the ready directions otherwise, and -1 on
// failure. A session that needs no readiness wait gives 1 at once.
struct WaitCase {
  const char* name;
  std::function<void(SessionTest&)> arrange;
  int32_t result;
  int interest;  // kNoWait when Wait must return without a readiness wait
};

class WaitTest : public SessionTest, public ::testing::WithParamInterface<WaitCase> {};

TEST_P(WaitTest, ReturnsWhatTheReadinessWaitReports) {
  const WaitCase& c = GetParam();
  c.arrange(*this);
  int32_t state = session->state;
  size_t mark = fake::Calls().size();

  EXPECT_EQ(session->Wait(session, 0, 200000), c.result);
  EXPECT_EQ(session->state, state);
  if (c.interest == kNoWait) {
    EXPECT_EQ(CallsSince(mark, "wait"), 0);
  } else {
    ASSERT_EQ(CallsSince(mark, "wait"), 1);
    // Reading the entry at the mark also requires the readiness wait to be the first call that
    // Wait makes.
    const fake::Call& wait = fake::Calls()[mark];
    EXPECT_EQ(wait.socket, session->socket);
    EXPECT_EQ(wait.argument, c.interest);
  }
}

constexpr int kRead = platform::kWaitRead;
// Writability is watched only while an online session has packets queued; an idle socket is nearly
// always writable and would end each wait at once.
constexpr int kReadWrite = platform::kWaitRead | platform::kWaitWrite;

void Online(SessionTest& fx) {
  fx.GoOnlineAndIdle();
}

void OnlineWithQueued(SessionTest& fx) {
  fx.GoOnlineAndIdle();
  QueueUnsent(fx.session, FourCC("WAIT"));
}

INSTANTIATE_TEST_SUITE_P(
    States, WaitTest,
    ::testing::Values(WaitCase{"Connect", [](SessionTest&) { fake::ScriptWait(0, 0); }, 1, kNoWait},
                      WaitCase{"Connected",
                               [](SessionTest& fx) {
                                 ASSERT_EQ(fx.Step(), EVENT_NONE);
                                 fake::ScriptWait(0, 0);
                               },
                               1, kNoWait},
                      WaitCase{"ConnectingWatchesReadingOnly",
                               [](SessionTest& fx) {
                                 fake::ScriptConnect(platform::kErrWouldBlock);
                                 ASSERT_EQ(fx.Step(), EVENT_NONE);
                               },
                               0, kRead},
                      WaitCase{"LoginWaitTimedOut",
                               [](SessionTest& fx) {
                                 ReachLoginWait(fx);
                                 fake::ScriptWait(0, 0);
                               },
                               0, kRead},
                      WaitCase{"LoginWaitClosed",
                               [](SessionTest& fx) {
                                 ReachLoginWait(fx);
                                 // The state is still login wait but there is no socket to watch.
                                 // Returning 1 at once lets the caller step and learn of the
                                 // disconnect.
                                 fx.CloseSession();
                                 fake::ScriptWait(0, 0);
                               },
                               1, kNoWait},
                      WaitCase{"OnlineIdle", Online, 0, kRead},
                      WaitCase{"OnlineDataArrived",
                               [](SessionTest& fx) {
                                 Online(fx);
                                 fake::QueueIncoming(CtrlMessage(format::kCmdAck));
                               },
                               1, kRead},
                      WaitCase{"OnlineQueued", OnlineWithQueued, 1, kReadWrite},
                      WaitCase{"OnlineQueuedAndDataArrived",
                               [](SessionTest& fx) {
                                 OnlineWithQueued(fx);
                                 // The socket is readable and also writable for the queued packet,
                                 // which makes 2. With the queue alone, the case above, it is 1.
                                 fake::QueueIncoming(CtrlMessage(format::kCmdAck));
                               },
                               2, kReadWrite},
                      WaitCase{"OnlineWaitFails",
                               [](SessionTest& fx) {
                                 Online(fx);
                                 fake::ScriptWait(-1, 0, platform::kErrNotSocket);
                               },
                               -1, kRead},
                      WaitCase{"RetryWait",
                               [](SessionTest& fx) {
                                 ReachLoginWait(fx);
                                 // A busy refusal, unlike the denied one, leads to a retry. After
                                 // one more step Wait returns 1 without watching any socket.
                                 ASSERT_EQ(fx.Deliver(LoginFailed(format::kReasonOverMax)),
                                           EVENT_LOGIN_BUSY);
                                 ASSERT_EQ(fx.Step(), EVENT_NONE);
                                 fake::ScriptWait(0, 0);
                               },
                               1, kNoWait}),
    CaseName());

}  // namespace
}  // namespace netsession::test
