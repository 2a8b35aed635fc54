// What a host sees when a device refuses the connection, on the real platform: the refusal
// comes after the non-blocking connect has begun, so it ends the attempt in progress.
#include <gtest/gtest.h>

#include "netsession.h"
#include "platform/platform.h"
#include "tests/loopback/peer.h"

namespace netsession::loopback {
namespace {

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

}  // namespace
}  // namespace netsession::loopback
