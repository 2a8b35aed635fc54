// What a host sees when a device refuses the connection, on the real platform: the refusal
// comes after the non-blocking connect has begun, so it ends the attempt in progress.
#include <gtest/gtest.h>

#include <chrono>

#include "netsession.h"
#include "platform/platform.h"
#include "tests/loopback/peer.h"

namespace netsession::loopback {
namespace {

#ifdef _WIN32
// Winsock reports the refusal in the exception set alone, which the connecting check does not
// watch: the attempt runs into its deadline, 3 to 4 s after it began.
TEST(RefusedConnection, ReportedAsATimeOutAtTheConnectDeadline) {
  Listener notListening(ListenerOptions{.listening = false});
  ASSERT_TRUE(notListening.ok());
  NetSession* session = NETSESSION_Init("127.0.0.1", notListening.port(), "", "user", "pass", 0);
  ASSERT_NE(session, nullptr);

  const auto start = std::chrono::steady_clock::now();
  const auto giveUp = start + std::chrono::seconds(6);
  uint32_t event = EVENT_NONE;
  while (event == EVENT_NONE && std::chrono::steady_clock::now() < giveUp) {
    session->Wait(session, 0, 100000);
    event = session->Process(session);
  }
  const auto elapsed = std::chrono::steady_clock::now() - start;

  EXPECT_EQ(event, EVENT_TIMEOUT);
  EXPECT_GE(elapsed, std::chrono::milliseconds(2900));
  EXPECT_LT(elapsed, std::chrono::seconds(5));
  EXPECT_EQ(session->state, STATE_CONNECT);
  EXPECT_EQ(session->diagnostics.failedStep, NETSESSION_STEP_TIMEOUT);
  session->Release(session);
}
#else
TEST(RefusedConnection, ReportedAsDisconnectedAtTheConnectStepWithItsError) {
  Listener notListening(ListenerOptions{.listening = false});
  ASSERT_TRUE(notListening.ok());
  NetSession* session = NETSESSION_Init("127.0.0.1", notListening.port(), "", "user", "pass", 0);
  ASSERT_NE(session, nullptr);

  // Each look at the connect in progress waits up to 10 ms: a refusal shows within a few.
  uint32_t event = EVENT_NONE;
  for (int call = 0; call < 200 && event == EVENT_NONE; ++call) event = session->Process(session);

  EXPECT_EQ(event, EVENT_DISCONNECTED);
  EXPECT_EQ(session->state, STATE_CONNECT);
  EXPECT_EQ(session->diagnostics.failedStep, NETSESSION_STEP_CONNECT);
  EXPECT_EQ(session->diagnostics.platformError, platform::kErrConnRefused);
  session->Release(session);
}
#endif

}  // namespace
}  // namespace netsession::loopback
