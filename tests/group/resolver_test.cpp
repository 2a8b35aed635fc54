// Host names in a group on loopback: a name resolves and connects, the lookup threads hand
// answers back through the poller, and a name the resolver never answers holds up no other
// device. The last runs twice: against a resolver that reads queries and never replies, in a
// network namespace of the test's own, and against a lookup function that never returns.
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "group/group.h"
#include "group/host_lookups.h"
#include "netsession.h"
#include "platform/platform.h"
#include "tests/support/loopback_device.h"

namespace netsession::group::test {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr const char* kUnansweredName = "camera.unanswered.test";

// ---- The namespace, entered by main before any thread exists

// Why the system resolver cannot be replaced here; empty once it is.
std::string namespaceUnavailable = "not set up";

bool WriteFile(const char* path, const std::string& text) {
  std::ofstream file(path);
  file << text;
  return static_cast<bool>(file.flush());
}

bool BringLoopbackUp() {
  const int probe = socket(AF_INET, SOCK_DGRAM, 0);
  if (probe < 0) return false;
  ifreq request{};
  std::snprintf(request.ifr_name, sizeof request.ifr_name, "lo");
  const bool up = ioctl(probe, SIOCGIFFLAGS, &request) == 0 &&
                  (request.ifr_flags |= IFF_UP, ioctl(probe, SIOCSIFFLAGS, &request) == 0);
  close(probe);
  return up;
}

// Mounts a file with `text` over `path`, in the process's own mount namespace.
bool ReplaceFile(const char* path, const std::string& text) {
  char replacement[] = "/tmp/netsession-resolver-test-XXXXXX";
  const int file = mkstemp(replacement);
  if (file < 0) return false;
  close(file);
  const bool mounted =
      WriteFile(replacement, text) && mount(replacement, path, nullptr, MS_BIND, nullptr) == 0;
  unlink(replacement);  // the mount keeps it
  return mounted;
}

// A network namespace with the loopback interface up, and a mount namespace of the process's
// own in which names are asked of DNS and /etc/resolv.conf names 127.0.0.1 alone. Nothing
// outside the process changes; where any step fails, the process goes on in the namespaces
// it started in.
void EnterResolverNamespace() {
  const int originalNet = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
  const int originalMounts = open("/proc/self/ns/mnt", O_RDONLY | O_CLOEXEC);
  const uid_t uid = getuid();
  const gid_t gid = getgid();
  const auto giveUp = [&](const char* why) {
    namespaceUnavailable = why;
    if (originalNet >= 0) setns(originalNet, CLONE_NEWNET);
    if (originalMounts >= 0) setns(originalMounts, CLONE_NEWNS);
  };
  if (originalNet < 0 || originalMounts < 0) return giveUp("/proc/self/ns is not readable");
  if (unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) {
    // Without privileges, as the root of a user namespace of its own.
    if (unshare(CLONE_NEWUSER | CLONE_NEWNET | CLONE_NEWNS) != 0) {
      return giveUp("no network namespace may be made here (unshare refused)");
    }
    WriteFile("/proc/self/setgroups", "deny");
    if (!WriteFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !WriteFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
      return giveUp("the user namespace's identities cannot be mapped");
    }
  }
  if (!BringLoopbackUp()) return giveUp("the namespace's loopback interface stays down");
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return giveUp("mounts cannot be made private to the test");
  }
  // Names go to the files and then to DNS alone, whatever other sources the system asks.
  if (access("/etc/nsswitch.conf", F_OK) == 0 &&
      !ReplaceFile("/etc/nsswitch.conf", "hosts: files dns\n")) {
    return giveUp("/etc/nsswitch.conf cannot be replaced in the test's namespace");
  }
  if (!ReplaceFile("/etc/resolv.conf", "nameserver 127.0.0.1\n")) {
    return giveUp("/etc/resolv.conf cannot be replaced in the test's namespace");
  }
  namespaceUnavailable.clear();
  close(originalNet);
  close(originalMounts);
}

// A resolver on 127.0.0.1:53 that takes the queries and never replies.
class SilentResolver {
 public:
  SilentResolver() {
    socket_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(53);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bound_ = socket_ >= 0 &&
             bind(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  }
  ~SilentResolver() {
    if (socket_ >= 0) close(socket_);
  }
  bool bound() const { return bound_; }
  int QueriesTaken() {
    int queries = 0;
    char query[512];
    while (recv(socket_, query, sizeof query, MSG_DONTWAIT) > 0) ++queries;
    return queries;
  }

 private:
  int socket_ = -1;
  bool bound_ = false;
};

// A lookup function that blocks until released, for where no namespace can be made.
struct Gate {
  std::mutex mutex;
  std::condition_variable opened;
  bool open = false;
  int calls = 0;

  void Open() {
    const std::lock_guard lock(mutex);
    open = true;
    opened.notify_all();
  }
};

// ---- The group with its sessions

struct Tally {
  std::map<uint32_t, int> events;
  uint32_t nextFrame = 0;
  int frameGaps = 0;
  Clock::time_point lastFrameAt{};
  Clock::duration longestPause{};

  int Count(uint32_t kind) const {
    const auto found = events.find(kind);
    return found == events.end() ? 0 : found->second;
  }
};

class GroupResolverTest : public ::testing::Test {
 protected:
  void TearDown() override {
    group_.reset();
    for (NetSession* session : sessions_) session->Release(session);
  }

  void MakeGroup(LookupFn lookUp) {
    group_ = std::make_unique<Group>(MakeDefaultPoller(), MakeThreadedLookups(std::move(lookUp)));
  }

  NetSession* AddSession(const char* host, uint16_t port) {
    NetSession* session =
        NETSESSION_Init(host, port, nullptr, reliability::kUser, reliability::kPassword, 0);
    EXPECT_NE(session, nullptr);
    sessions_.push_back(session);
    EXPECT_EQ(group_->Add(session, &tallies_[session]), 0);
    return session;
  }

  static void Record(void*, NetSession* session, void* user, uint32_t event) {
    Tally& tally = *static_cast<Tally*>(user);
    ++tally.events[event & EVENT_MASK];
    if ((event & EVENT_MASK) != EVENT_VIDEO) return;
    const Clock::time_point now = Clock::now();
    if (tally.nextFrame != 0)
      tally.longestPause = std::max(tally.longestPause, now - tally.lastFrameAt);
    tally.lastFrameAt = now;
    if (session->videoValueA != tally.nextFrame) ++tally.frameGaps;
    tally.nextFrame = session->videoValueA + 1;
  }

  template <typename Done>
  bool RunUntil(Done done, milliseconds limit) {
    const auto giveUp = Clock::now() + limit;
    while (Clock::now() < giveUp) {
      if (group_->Run(50, Record, nullptr) < 0) return false;
      if (done()) return true;
    }
    return done();
  }

  // Live devices beside one whose name is never answered: until the group gives up on that
  // lookup, every live device's frames keep coming at their pace.
  void ExpectNoDeviceStalls() {
    reliability::RunningDevice device(reliability::DeviceOptions());
    ASSERT_TRUE(device.started());
    std::vector<NetSession*> live;
    for (int i = 0; i < 4; ++i) live.push_back(AddSession("127.0.0.1", device.Port()));
    NetSession* unanswered = AddSession(kUnansweredName, device.Port());
    const Tally& stuck = tallies_[unanswered];

    ASSERT_TRUE(RunUntil([&] { return stuck.Count(EVENT_CONNECT_FAILED) > 0; },
                         milliseconds(kLookupTimeoutMs + 5000)));
    EXPECT_EQ(unanswered->diagnostics.failedStep, NETSESSION_STEP_NAME_LOOKUP);
    EXPECT_EQ(unanswered->diagnostics.platformError, platform::kErrTimedOut);
    for (NetSession* session : live) {
      const Tally& tally = tallies_[session];
      EXPECT_EQ(tally.Count(EVENT_LOGIN_OK), 1);
      EXPECT_GE(tally.nextFrame, 150u) << "50 frames a second for the lookup's 5 s";
      EXPECT_EQ(tally.frameGaps, 0);
      // A lookup on the loop would hold it for 5 s or more; the bound leaves room for what a
      // busy machine alone costs a thread (over 100 ms seen with the suite running beside it).
      EXPECT_LT(tally.longestPause, milliseconds(1000));
    }
  }

  std::unique_ptr<Group> group_;
  std::vector<NetSession*> sessions_;
  std::map<NetSession*, Tally> tallies_;
};

TEST_F(GroupResolverTest, AResolverThatNeverAnswersStallsNoOtherDevice) {
  if (!namespaceUnavailable.empty()) GTEST_SKIP() << namespaceUnavailable;
  SilentResolver resolver;
  ASSERT_TRUE(resolver.bound());
  MakeGroup(platform::LookUpHostAddress);
  ExpectNoDeviceStalls();
  EXPECT_GT(resolver.QueriesTaken(), 0) << "the lookup went to the silent resolver";
}

TEST_F(GroupResolverTest, ALookupThatNeverReturnsStallsNoOtherDevice) {
  // Shared with the lookup thread, which outlives the group while it blocks.
  auto gate = std::make_shared<Gate>();
  // Only the unanswered name is looked up: the live devices' addresses are numeric.
  MakeGroup([gate](const char*, uint32_t*) {
    std::unique_lock lock(gate->mutex);
    ++gate->calls;
    gate->opened.wait(lock, [&] { return gate->open; });
    return platform::kErrTryAgain;
  });
  ExpectNoDeviceStalls();
  {
    const std::lock_guard lock(gate->mutex);
    EXPECT_EQ(gate->calls, 1) << "the name is still being looked up";
  }
  gate->Open();
}

TEST_F(GroupResolverTest, AHostNameResolvesAndConnects) {
  reliability::RunningDevice device(reliability::DeviceOptions());
  ASSERT_TRUE(device.started());
  MakeGroup(platform::LookUpHostAddress);
  NetSession* session = AddSession("localhost", device.Port());
  ASSERT_TRUE(RunUntil([&] { return tallies_[session].nextFrame >= 10; }, milliseconds(10000)));
  EXPECT_EQ(tallies_[session].Count(EVENT_LOGIN_OK), 1);
  EXPECT_EQ(tallies_[session].Count(EVENT_CONNECT_FAILED), 0);
}

// One lookup per name at a time, however often it is asked for; its answer wakes the
// descriptor, which taking the answers drains.
TEST(ThreadedLookupsTest, OneLookupPerNameAndAWakeUpPerAnswer) {
  auto gate = std::make_shared<Gate>();
  std::unique_ptr<HostLookups> lookups =
      MakeThreadedLookups([gate](const char*, uint32_t* address) {
        std::unique_lock lock(gate->mutex);
        ++gate->calls;
        gate->opened.wait(lock, [&] { return gate->open; });
        *address = 0x0100007Fu;
        return 0;
      });
  EXPECT_EQ(lookups->Descriptor(), -1) << "nothing is opened before the first lookup";
  ASSERT_EQ(lookups->Start("camera.example"), 0);
  ASSERT_EQ(lookups->Start("camera.example"), 0);
  ASSERT_GE(lookups->Descriptor(), 0);
  pollfd wake{lookups->Descriptor(), POLLIN, 0};
  EXPECT_EQ(poll(&wake, 1, 0), 0);
  EXPECT_TRUE(lookups->TakeAnswers().empty());

  gate->Open();
  ASSERT_EQ(poll(&wake, 1, 10000), 1) << "the answer wakes the poller";
  const std::vector<LookupAnswer> answers = lookups->TakeAnswers();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].name, "camera.example");
  EXPECT_EQ(answers[0].error, 0);
  EXPECT_EQ(answers[0].address, 0x0100007Fu);
  EXPECT_EQ(poll(&wake, 1, 0), 0) << "drained";
  const std::lock_guard lock(gate->mutex);
  EXPECT_EQ(gate->calls, 1);
}

}  // namespace
}  // namespace netsession::group::test

int main(int argc, char** argv) {
  // Namespaces are per thread until a thread is made: this comes first.
  netsession::group::test::EnterResolverNamespace();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
