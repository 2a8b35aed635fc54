// Many hosts logged in at once, each answered on its own connection: a thousand on the
// simulator in this process, ten thousand on the program in a process of its own.
#include <signal.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <chrono>

#include "descriptor_limit.h"
#include "program_runner.h"
#include "simulator_fixture.h"
#include "wire/format.h"

namespace devsim_test {
namespace {

namespace format = netsession::format;

// The descriptors this process holds beside its connections (the test runner's, the pipes).
constexpr rlim_t kSpareDescriptors = 100;

bool EnoughDescriptors(rlim_t wanted) {
  return devsim::RaiseDescriptorLimit(wanted) >= wanted;
}

// Sets this process's soft descriptor limit, which programs it starts inherit.
void SetSoftDescriptorLimit(rlim_t soft) {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = soft;
  setrlimit(RLIMIT_NOFILE, &limit);
}

// Connects `count` hosts and logs each in; every one must get its LSUC.
void LogInAll(std::vector<std::unique_ptr<RawClient>>& hosts, size_t count, uint16_t port) {
  for (size_t i = 0; i < count; ++i) {
    hosts.push_back(std::make_unique<RawClient>());
    ASSERT_TRUE(hosts.back()->Connect(port))
        << "host " << i << ": errno " << hosts.back()->lastError();
  }
  for (auto& host : hosts) ASSERT_TRUE(host->Send(LoginMessage(kUser, kPassword)));
  for (size_t i = 0; i < count; ++i) {
    Bytes reply;
    ASSERT_EQ(hosts[i]->Read(reply, 5000), ReadEnd::kMessage) << "host " << i;
    ASSERT_EQ(Command(reply), format::kCmdLoginOk) << "host " << i;
  }
}

// Every host is still served: a keep-alive each, an answer each, past the status reports.
void KeepAliveAll(std::vector<std::unique_ptr<RawClient>>& hosts) {
  for (auto& host : hosts) ASSERT_TRUE(host->Send(ControlMessage(format::kCmdAck)));
  for (size_t i = 0; i < hosts.size(); ++i) {
    ASSERT_TRUE(hosts[i]->ReadUntil(format::kMagicCtrl, format::kCmdAck, 20, 5000).has_value())
        << "host " << i;
  }
}

class CapacityTest : public SimulatorTest {};

TEST_F(CapacityTest, AThousandHostsAtOnce) {
  constexpr size_t kHosts = 1000;
  // Both ends of every connection live in this process.
  if (!EnoughDescriptors(2 * kHosts + kSpareDescriptors)) {
    GTEST_SKIP() << "needs " << 2 * kHosts + kSpareDescriptors << " descriptors";
  }
  devsim::Options options = BaseOptions();
  options.streams.eventIntervalMs = 200;  // something timed on every connection
  options.log = nullptr;
  StartSimulator(options);

  std::vector<std::unique_ptr<RawClient>> hosts;
  LogInAll(hosts, kHosts, Port());
  ASSERT_TRUE(WaitForStats([](const devsim::Stats& s) { return s.onlineConnections == kHosts; }));
  KeepAliveAll(hosts);
  EXPECT_EQ(Stats().keepAlives, kHosts);
  hosts.clear();
  EXPECT_TRUE(WaitForStats([](const devsim::Stats& s) { return s.openConnections == 0; }));
}

// This process holds the hosts' ends. The program starts with the usual soft limit of 1,024
// descriptors and raises its own as far as the hard limit allows.
TEST(Capacity, TenThousandHostsOnTheProgram) {
  constexpr size_t kHosts = 10000;
  constexpr rlim_t kUsualSoftLimit = 1024;
  if (!EnoughDescriptors(kHosts + kSpareDescriptors)) {
    GTEST_SKIP() << "needs a hard limit of " << kHosts + kSpareDescriptors
                 << " descriptors (ulimit -Hn)";
  }
  SetSoftDescriptorLimit(kUsualSoftLimit);
  Program program({"--account", kUser, "--fps", "0", "--audio-interval", "0", "--event-interval",
                   "500", "--quiet"},
                  {std::string("NETSESSION_DEVSIM_PASSWORD=") + kPassword});
  ASSERT_TRUE(EnoughDescriptors(kHosts + kSpareDescriptors));
  const uint16_t port = program.ReadPort();
  ASSERT_NE(port, 0);
  std::vector<std::unique_ptr<RawClient>> hosts;
  LogInAll(hosts, kHosts, port);
  KeepAliveAll(hosts);
  // The simulator closes first, so the time-wait states stay on its side, not on the ports
  // this process took.
  EXPECT_EQ(program.Finish(SIGTERM), 0);
}

}  // namespace
}  // namespace devsim_test
