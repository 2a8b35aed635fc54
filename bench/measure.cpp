#include "measure.h"

#include <cstdint>

#include "clocks.h"
#include "syscall_counter.h"
#include "tcp_memory.h"
#include "tests/support/allocation_counter.h"

namespace bench {

namespace {

struct Snapshot {
  Progress progress;
  double wall;
  double cpu;
  uint64_t allocations;
  SystemCalls calls;
};

Snapshot Take(const Client& client) {
  return Snapshot{client.progress(), WallSeconds(), ThreadCpuSeconds(),
                  netsession::test::ThreadAllocations(), ThreadSystemCalls()};
}

// Payloads each connection receives in the warm-up: the first touches the pages of its
// receive buffer, a cost a long-running host pays once.
constexpr uint32_t kWarmUpMessages = 2;
// A warm-up that takes longer than this means a connection is being starved.
constexpr double kMaxWarmUpSeconds = 30;

bool RunUntil(Client& client, double wallDeadline) {
  while (WallSeconds() < wallDeadline) {
    if (!client.Round()) return false;
  }
  return true;
}

// Runs for at least `seconds` and until every connection has received its warm-up share.
bool WarmUp(Client& client, double seconds) {
  const double start = WallSeconds();
  if (!RunUntil(client, start + seconds)) return false;
  while (client.FewestReceived() < kWarmUpMessages) {
    if (WallSeconds() > start + kMaxWarmUpSeconds) {
      return client.Fail("a connection received too little during the warm-up");
    }
    if (!client.Round()) return false;
  }
  return true;
}

std::optional<Measurement> Rates(const Snapshot& from, const Snapshot& to) {
  const double messages = static_cast<double>(to.progress.messages - from.progress.messages);
  if (messages == 0) return std::nullopt;
  const double wall = to.wall - from.wall;
  const double cpu = to.cpu - from.cpu;
  Measurement m;
  m.messagesPerSecond = messages / wall;
  m.payloadMegabytesPerSecond =
      static_cast<double>(to.progress.payloadBytes - from.progress.payloadBytes) / wall / 1e6;
  m.cpuNanosecondsPerMessage = cpu / messages * 1e9;
  m.busyShare = cpu / wall;
  m.allocationsPerMessage = static_cast<double>(to.allocations - from.allocations) / messages;
  m.receivesPerMessage = static_cast<double>(to.calls.receives - from.calls.receives) / messages;
  m.waitsPerMessage = static_cast<double>(to.calls.waits - from.calls.waits) / messages;
  return m;
}

}  // namespace

std::optional<Measurement> Measure(Client& client, const BlastRig& rig, int sessions,
                                   const Window& window) {
  if (!client.Open(rig, sessions)) return std::nullopt;
  std::optional<Measurement> result;
  if (WarmUp(client, window.warmupSeconds)) {
    const Snapshot start = Take(client);
    if (RunUntil(client, start.wall + window.measureSeconds)) result = Rates(start, Take(client));
    if (result) result->tcpMemoryPressure = TcpMemoryUnderPressure();
  }
  client.CloseAll();
  return result;
}

}  // namespace bench
