// The logout's drain against a peer that never reads: Close and the logout request wait for
// writability between sends and give up within a bound instead of hanging the host.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "requests/requests.h"
#include "tests/support/session_fixture.h"

namespace netsession::test {
namespace {

using LogoutDrainTest = SessionTest;

// Runs `work` and ends the whole run if it has not returned within `limit`: a drain
// without a bound would otherwise hang the test binary.
void ReturnsWithin(std::chrono::seconds limit, const std::function<void()>& work) {
  std::promise<void> done;
  std::future<void> finished = done.get_future();
  std::thread worker([&] {
    work();
    done.set_value();
  });
  if (finished.wait_for(limit) != std::future_status::ready) {
    ADD_FAILURE() << "did not return within " << limit.count() << " s";
    std::fflush(nullptr);
    std::_Exit(EXIT_FAILURE);
  }
  worker.join();
}

// Every send takes nothing and every readiness wait runs out.
void PeerStopsReading() {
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
  EXPECT_GE(waits, 1);
}

TEST_F(LogoutDrainTest, CloseGivesUpOnAPeerThatNeverReads) {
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

TEST_F(LogoutDrainTest, LogoutDrainReturnsWithTheSocketStillOpen) {
  GoOnlineAndIdle();
  PeerStopsReading();
  ReturnsWithin(std::chrono::seconds(20), [&] { SendLogout(session); });
  EXPECT_GE(session->socket, 0);
  EXPECT_EQ(fake::OpenSocketCount(), 1);
  EXPECT_EQ(session->state, STATE_ONLINE);
  fake::SetSendLimit(UINT32_MAX);  // the peer reads again, so Release does not wait
}

}  // namespace
}  // namespace netsession::test
