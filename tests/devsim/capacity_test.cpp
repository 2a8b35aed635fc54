// A thousand hosts logged in at once, each answered on its own connection.
#include <sys/resource.h>

#include <gtest/gtest.h>

#include "protocol/format.h"
#include "simulator_fixture.h"

namespace devsim_test {
namespace {

namespace format = netsession::format;
namespace wire = netsession::wire;

constexpr size_t kHosts = 1000;

// Both ends of every connection live in this process.
bool EnoughDescriptors(rlim_t wanted) {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  if (limit.rlim_cur >= wanted) return true;
  if (limit.rlim_max < wanted) return false;
  limit.rlim_cur = wanted;
  return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

class CapacityTest : public SimulatorTest {};

TEST_F(CapacityTest, AThousandHostsAtOnce) {
  if (!EnoughDescriptors(2 * kHosts + 100)) GTEST_SKIP() << "descriptor limit too low";
  devsim::Options options = BaseOptions();
  options.streams.eventIntervalMs = 200;  // something timed on every connection
  options.log = nullptr;
  StartSimulator(options);

  std::vector<std::unique_ptr<RawClient>> hosts;
  for (size_t i = 0; i < kHosts; ++i) {
    hosts.push_back(std::make_unique<RawClient>());
    ASSERT_TRUE(hosts.back()->Connect(Port())) << "host " << i;
  }
  for (auto& host : hosts) ASSERT_TRUE(host->Send(LoginMessage(kUser, kPassword)));
  for (size_t i = 0; i < kHosts; ++i) {
    Bytes reply;
    ASSERT_EQ(hosts[i]->Read(reply, 5000), ReadEnd::kMessage) << "host " << i;
    ASSERT_EQ(Command(reply), format::kCmdLoginOk) << "host " << i;
  }
  ASSERT_TRUE(WaitForStats([](const devsim::Stats& s) { return s.onlineConnections == kHosts; }));

  // Every one of them is still served: a keep-alive each, an answer each.
  for (auto& host : hosts) ASSERT_TRUE(host->Send(ControlMessage(format::kCmdAck)));
  for (size_t i = 0; i < kHosts; ++i) {
    ASSERT_TRUE(hosts[i]->ReadUntil(format::kMagicCtrl, format::kCmdAck, 20, 5000).has_value())
        << "host " << i;
  }
  EXPECT_EQ(Stats().keepAlives, kHosts);
  hosts.clear();
  EXPECT_TRUE(WaitForStats([](const devsim::Stats& s) { return s.openConnections == 0; }));
}

}  // namespace
}  // namespace devsim_test
