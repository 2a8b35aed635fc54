// A real etcd for the fleet's tests: one member or several, the Debian binary started on
// 127.0.0.1 with free ports and a data folder of its own, stopped and removed with the
// cluster. The data lives in memory (/dev/shm) where there is such a folder: etcd syncs each
// write to disk, which on a busy disk takes longer than the tests' short leases. Elections
// are quick (50 ms heartbeats) so that leases as short as a second are allowed.
#pragma once

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "etcd_client.h"
#include "recorder_fixture.h"
#include "tests/support/cli_process.h"

namespace netsession::recorder::test {

// The etcd program on PATH, or empty.
inline std::string EtcdProgram() {
  const char* path = std::getenv("PATH");
  std::string folders = path ? path : "/usr/bin";
  for (size_t start = 0; start <= folders.size();) {
    const size_t end = std::min(folders.find(':', start), folders.size());
    const std::string candidate = folders.substr(start, end - start) + "/etcd";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return {};
}

#define SKIP_WITHOUT_ETCD()                                                                 \
  if (EtcdProgram().empty()) {                                                              \
    GTEST_SKIP() << "etcd is not installed (Debian: etcd-server; scripts/install-deps.sh)"; \
  }

// A port nobody listens on at the moment; the kernel hands out ephemeral ports in turn, so
// it stays free for the moment etcd takes it.
inline uint16_t FreeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

class EtcdCluster {
 public:
  explicit EtcdCluster(size_t members) {
    std::string pattern =
        (::access("/dev/shm", W_OK) == 0 ? std::string("/dev/shm/") : ::testing::TempDir()) +
        "etcd-XXXXXX";
    const std::string dataRoot = ::mkdtemp(pattern.data());
    for (size_t i = 0; i < members; ++i) {
      members_.push_back({"m" + std::to_string(i), FreeLoopbackPort(), FreeLoopbackPort(), {}});
    }
    std::string initial;
    for (const auto& member : members_) {
      if (!initial.empty()) initial += ',';
      initial += member.name + "=" + PeerUrl(member);
    }
    initial_ = initial;
    token_ = "test-" + std::to_string(::getpid()) + "-" + dataRoot;
    dataRoot_ = dataRoot;
    for (size_t i = 0; i < members; ++i) Restart(i);
  }
  ~EtcdCluster() {
    for (auto& member : members_) Kill(member);
    std::error_code ignored;
    std::filesystem::remove_all(dataRoot_, ignored);
  }

  // Every member's client address.
  std::vector<EtcdEndpoint> Endpoints() const {
    std::vector<EtcdEndpoint> endpoints;
    for (const auto& member : members_) endpoints.push_back({"127.0.0.1", member.clientPort});
    return endpoints;
  }

  // True once every running member answers reads.
  bool WaitReady(int timeoutMs = 20000) const {
    return WaitUntil(
        [&] {
          for (const auto& member : members_) {
            if (!member.process) continue;
            EtcdClient client({{"127.0.0.1", member.clientPort}}, 500);
            if (!client.RangePrefix("/")) return false;
          }
          return true;
        },
        timeoutMs);
  }

  void Kill(size_t member) { Kill(members_[member]); }

  // The member that leads the cluster now, as the members say; members.size() when none
  // says so.
  size_t Leader() const {
    for (size_t i = 0; i < members_.size(); ++i) {
      if (!members_[i].process) continue;
      httplib::Client client("127.0.0.1", members_[i].clientPort);
      const auto answer = client.Post("/v3/maintenance/status", "{}", "application/json");
      if (!answer || answer->status != 200) continue;
      const auto status = nlohmann::json::parse(answer->body, nullptr, false);
      if (!status.is_object() || !status.contains("header")) continue;
      if (status.value("leader", "") == status["header"].value("member_id", "-")) return i;
    }
    return members_.size();
  }

  // Starts a member again on its ports and data; it takes up where it was.
  void Restart(size_t index) {
    Member& member = members_[index];
    const std::string client = "http://127.0.0.1:" + std::to_string(member.clientPort);
    member.process = std::make_unique<cli::test::CliProcess>(
        std::vector<std::string>{EtcdProgram(),
                                 "--name",
                                 member.name,
                                 "--data-dir",
                                 dataRoot_ + "/" + member.name,
                                 "--listen-client-urls",
                                 client,
                                 "--advertise-client-urls",
                                 client,
                                 "--listen-peer-urls",
                                 PeerUrl(member),
                                 "--initial-advertise-peer-urls",
                                 PeerUrl(member),
                                 "--initial-cluster",
                                 initial_,
                                 "--initial-cluster-state",
                                 "new",
                                 "--initial-cluster-token",
                                 token_,
                                 "--heartbeat-interval",
                                 "50",
                                 "--election-timeout",
                                 "500",
                                 "--log-level",
                                 "warn",
                                 "--logger",
                                 "zap"});
  }

 private:
  struct Member {
    std::string name;
    uint16_t clientPort = 0;
    uint16_t peerPort = 0;
    std::unique_ptr<cli::test::CliProcess> process;
  };

  static std::string PeerUrl(const Member& member) {
    return "http://127.0.0.1:" + std::to_string(member.peerPort);
  }

  static void Kill(Member& member) {
    if (!member.process) return;
    member.process->Signal(SIGKILL);
    member.process->Wait(std::chrono::seconds(5));
    member.process.reset();
  }

  std::vector<Member> members_;
  std::string initial_;
  std::string token_;
  std::string dataRoot_;
};

}  // namespace netsession::recorder::test
