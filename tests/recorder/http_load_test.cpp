// The HTTP side under idle and slow clients: the health check still answers at once while
// thousands of connections sit idle and a few clients trickle a request a byte at a time,
// the server closes both kinds after a few seconds, and recording goes on meanwhile.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <vector>

#include "recorder_fixture.h"
#include "status_server.h"

namespace netsession::recorder::test {
namespace {

constexpr int kIdleConnections = 2000;
constexpr int kSlowClients = 20;
// Ten times the goal of 100 ms: the test shows the health check is not held up behind the
// open connections (seconds, before), not how fast this machine is.
constexpr auto kHealthDeadline = std::chrono::seconds(1);

class Socket {
 public:
  explicit Socket(uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = fd_ >= 0 &&
                 ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  }
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(Socket&& other) noexcept : fd_(other.fd_), connected_(other.connected_) { other.fd_ = -1; }
  Socket(const Socket&) = delete;

  bool connected() const { return connected_; }
  int fd() const { return fd_; }
  bool Send(char byte) const { return ::send(fd_, &byte, 1, MSG_NOSIGNAL) == 1; }

 private:
  int fd_;
  bool connected_ = false;
};

// True once every socket has been closed by the server (reads end of stream or an error).
bool AllClosedByServer(std::vector<Socket>& sockets, std::chrono::seconds within) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  std::vector<bool> closed(sockets.size(), false);
  size_t open = sockets.size();
  while (open > 0 && std::chrono::steady_clock::now() < deadline) {
    std::vector<pollfd> fds;
    for (size_t i = 0; i < sockets.size(); ++i) {
      if (!closed[i]) fds.push_back({sockets[i].fd(), POLLIN, 0});
    }
    if (::poll(fds.data(), fds.size(), 200) <= 0) continue;
    for (const auto& fd : fds) {
      if (fd.revents == 0) continue;
      char buffer[512];
      if (::recv(fd.fd, buffer, sizeof buffer, MSG_DONTWAIT) > 0) continue;  // an error reply
      for (size_t i = 0; i < sockets.size(); ++i) {
        if (sockets[i].fd() == fd.fd && !closed[i]) {
          closed[i] = true;
          --open;
        }
      }
    }
  }
  return open == 0;
}

class HttpLoadTest : public RecorderTest {
 protected:
  void SetUp() override {
    // Two thousand connections and their server ends need more descriptors than the usual
    // soft limit of 1,024.
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < 2 * kIdleConnections + 512) {
      GTEST_SKIP() << "the descriptor limit " << limit.rlim_max << " is too low";
    }
    limit.rlim_cur = limit.rlim_max;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
  }
};

TEST_F(HttpLoadTest, HealthAnswersBesideIdleAndSlowClientsThatAreClosedInTime) {
  const uint16_t device = AddSimulator(StreamingOptions()).Port();
  auto& recorder = StartRecorder(Config({Device("gate", device)}));
  StatusServer server([&recorder] { return recorder.Status(); });
  std::string error;
  const int port = server.Start("127.0.0.1", 0, &error);
  ASSERT_GT(port, 0) << error;
  ASSERT_TRUE(recorder.WaitFor([](const RecorderStatus& s) { return s.devices[0].online; }));

  std::vector<Socket> idle;
  for (int i = 0; i < kIdleConnections; ++i) {
    idle.emplace_back(static_cast<uint16_t>(port));
    ASSERT_TRUE(idle.back().connected()) << "connection " << i;
  }
  std::vector<Socket> slow;
  for (int i = 0; i < kSlowClients; ++i) {
    slow.emplace_back(static_cast<uint16_t>(port));
    ASSERT_TRUE(slow.back().connected());
  }
  const uint64_t writtenBefore = recorder.Status().devices[0].framesWritten;

  // The slow clients send one byte of an endless header line every 200 ms, more often than
  // any idle time-out, while the health check is asked again and again.
  const std::string request = "GET /healthz HTTP/1.1\r\nX-Slow: ";
  const auto slowStart = std::chrono::steady_clock::now();
  std::vector<bool> slowClosed(kSlowClients, false);
  size_t sent = 0;
  auto trickle = [&] {
    const char byte = sent < request.size() ? request[sent] : 'x';
    ++sent;
    for (int i = 0; i < kSlowClients; ++i) {
      if (!slowClosed[i] && !slow[i].Send(byte)) slowClosed[i] = true;
    }
  };
  std::chrono::microseconds slowest{0};
  for (int probe = 0; probe < 10; ++probe) {
    trickle();
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(5);
    client.set_read_timeout(5);
    const auto start = std::chrono::steady_clock::now();
    const auto health = client.Get("/healthz");
    const auto took = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - start);
    ASSERT_TRUE(health) << "probe " << probe << ": no answer";
    EXPECT_EQ(health->status, 200);
    slowest = std::max(slowest, took);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_LT(slowest, kHealthDeadline)
      << "the slowest health check took " << slowest.count() << " us";
  RecordProperty("slowest_health_us", static_cast<int>(slowest.count()));

  // A request that never ends is cut off by its deadline, however steadily it trickles in.
  const auto slowDeadline = slowStart + std::chrono::seconds(30);
  while (std::count(slowClosed.begin(), slowClosed.end(), true) < kSlowClients &&
         std::chrono::steady_clock::now() < slowDeadline) {
    trickle();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_EQ(std::count(slowClosed.begin(), slowClosed.end(), true), kSlowClients)
      << "slow clients still open after 30 s";
  EXPECT_TRUE(AllClosedByServer(idle, std::chrono::seconds(30)))
      << "idle connections still open after 30 s";

  // Recording went on throughout, without a drop.
  const DeviceStatus after = recorder.Status().devices[0];
  EXPECT_GT(after.framesWritten, writtenBefore);
  EXPECT_EQ(after.framesDroppedQueue + after.framesDroppedDisk, 0u);
  EXPECT_TRUE(after.online);
}

// Answers that read the disk are made, and their bodies read, off the server's threads: with
// one event thread, the health check answers while a page's work waits and while a download
// waits for its next block, and a server stopping with both pending ends them.
TEST(DeferredAnswerTest, WaitingAnswersHoldUpNothingAndEndWithTheServer) {
  std::promise<void> release;
  const std::shared_future<void> released = release.get_future().share();
  std::atomic<int> waiting{0};
  const std::string block(64 * 1024, 'x');
  auto route = [&](const HttpRequest& request) {
    if (request.path == "/healthz") return TextResponse(200, "ok");
    HttpResponse response;
    const bool stream = request.path == "/stream";
    response.deferred = [&, stream] {
      HttpResponse answer;
      if (!stream) {
        ++waiting;
        released.wait_for(std::chrono::seconds(60));
        answer.body = "done";
        return answer;
      }
      auto sent = std::make_shared<int>(0);
      answer.stream = [&, sent](char* buffer, size_t size) -> long {
        if (*sent == 4) return 0;
        if (*sent == 2) {
          ++waiting;
          released.wait_for(std::chrono::seconds(60));
        }
        ++*sent;
        const size_t count = std::min(size, block.size());
        std::memcpy(buffer, block.data(), count);
        return static_cast<long>(count);
      };
      return answer;
    };
    return response;
  };
  ServerLimits limits;
  limits.threads = 1;
  auto server = std::make_unique<StatusServer>(route, limits);
  std::string error;
  const int port = server->Start("127.0.0.1", 0, &error);
  ASSERT_GT(port, 0) << error;
  auto get = [port](const std::string& path) {
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(60);
    return client.Get(path.c_str());
  };
  auto page = std::async(std::launch::async, [&] { return get("/page"); });
  auto download = std::async(std::launch::async, [&] { return get("/stream"); });
  ASSERT_TRUE(WaitUntil([&] { return waiting == 2; }, 30000));
  for (int probe = 0; probe < 5; ++probe) {
    const auto start = std::chrono::steady_clock::now();
    const auto health = get("/healthz");
    ASSERT_TRUE(health);
    EXPECT_EQ(health->body, "ok\n");
    EXPECT_LT(std::chrono::steady_clock::now() - start, kHealthDeadline);
  }
  release.set_value();
  const auto pageAnswer = page.get();
  ASSERT_TRUE(pageAnswer);
  EXPECT_EQ(pageAnswer->body, "done");
  const auto downloadAnswer = download.get();
  ASSERT_TRUE(downloadAnswer);
  EXPECT_EQ(downloadAnswer->body, block + block + block + block);

  // A server stopped while an answer is still being made, and a download is suspended
  // waiting for its next block, stops; the clients see the end.
  std::promise<void> never;
  const std::shared_future<void> blocked = never.get_future().share();
  std::atomic<int> started{0};
  auto hang = [&](const HttpRequest& request) {
    HttpResponse response;
    const bool stream = request.path == "/stream";
    response.deferred = [&, stream] {
      HttpResponse answer;
      if (stream) {
        answer.stream = [&](char*, size_t) -> long {
          ++started;
          blocked.wait_for(std::chrono::seconds(3));
          return -1;
        };
      } else {
        ++started;
        blocked.wait_for(std::chrono::seconds(3));
      }
      return answer;
    };
    return response;
  };
  server = std::make_unique<StatusServer>(hang, limits);
  const int second = server->Start("127.0.0.1", 0, &error);
  ASSERT_GT(second, 0) << error;
  auto pending = std::async(std::launch::async, [second] {
    httplib::Client client("127.0.0.1", second);
    return client.Get("/page");
  });
  auto stalled = std::async(std::launch::async, [second] {
    httplib::Client client("127.0.0.1", second);
    return client.Get("/stream");
  });
  ASSERT_TRUE(WaitUntil([&] { return started == 2; }, 30000));
  server.reset();
  const auto ended = pending.get();
  if (ended) {
    EXPECT_EQ(ended->status, 503);
  }
  stalled.get();
}

}  // namespace
}  // namespace netsession::recorder::test
