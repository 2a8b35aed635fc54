// Wait over a real loopback connection: what it reports and when it sleeps.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>

#include "netsession.h"
#include "tests/loopback/peer.h"
#include "transport/connect.h"

namespace {

using Clock = std::chrono::steady_clock;

class WaitLoopbackTest : public ::testing::Test {
 protected:
  // Puts a session online without any login: the library's own connect reaches the listener, then
  // socket and state are set by hand. Wait can so be tested with no device traffic on the
  // connection.
  void SetUp() override {
    ASSERT_TRUE(listener_.ok());
    session_ = NETSESSION_Init("127.0.0.1", listener_.port(), nullptr, "u", "p", 0);
    ASSERT_NE(session_, nullptr);
    int32_t socket = -1;
    const int32_t connected =
        netsession::TEV_ASyncConnectTCPSocket(&socket, session_->host, session_->port);
    // A connect that does not block may be complete or still under way when it returns, so both
    // results are accepted.
    ASSERT_TRUE(connected == 0 || connected == 1) << connected;
    peer_ = listener_.Accept();
    ASSERT_GE(peer_.get(), 0);
    session_->socket = socket;
    session_->state = STATE_ONLINE;
  }

  void TearDown() override {
    if (session_ != nullptr) {
      session_->state = STATE_CONNECT;  // no logout: the peer is not a device
      session_->Release(session_);
    }
  }

  netsession::loopback::Listener listener_;
  netsession::loopback::Descriptor peer_;
  NetSession* session_ = nullptr;
};

TEST_F(WaitLoopbackTest, SleepsUntilItsTimeOutWhenNothingArrives) {
  const auto start = Clock::now();
  EXPECT_EQ(session_->Wait(session_, 0, 200000), 0);
  // The lower bound is 150 ms for a wait of 200,000 microseconds, which leaves room for coarse
  // timers.
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(150));
}

TEST_F(WaitLoopbackTest, ReportsArrivedBytesAsOneReadyEntry) {
  const char byte = 'x';
  ASSERT_EQ(::send(peer_.get(), &byte, 1, 0), 1);
  EXPECT_EQ(session_->Wait(session_, 2, 0), 1);
}

TEST_F(WaitLoopbackTest, WatchesWritabilityOnlyWhileAPacketIsQueued) {
  // The packet is queued but never sent, since only Wait is called here; it therefore keeps the
  // watch on writability active for both checks.
  SendQueue* queue = &session_->sendQueue;
  SendBuffer* buffer = queue->AcquireBuffer(queue);
  ASSERT_NE(buffer, nullptr);
  buffer->kind = KIND_CONTROL;
  buffer->length = 20;
  queue->Push(queue, buffer);
  EXPECT_EQ(session_->Wait(session_, 2, 0), 1) << "writable: room in the send buffer";
  const char byte = 'x';
  ASSERT_EQ(::send(peer_.get(), &byte, 1, 0), 1);
  // The count is of ready conditions, not sockets: one socket that is both readable and writable
  // gives 2.
  EXPECT_EQ(session_->Wait(session_, 2, 0), 2) << "readable and writable";
}

}  // namespace
