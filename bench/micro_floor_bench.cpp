// The floor under every receive: one recv system call that finds nothing, on a real socket.
// A message costs the library at least two of these, so its own work is measured against it.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

namespace bench {
namespace {

void BM_EmptyReceiveSystemCall(benchmark::State& state) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, pair) != 0) {
    state.SkipWithError("socketpair failed");
    return;
  }
  char byte;
  for (auto _ : state) benchmark::DoNotOptimize(recv(pair[0], &byte, 1, 0));
  close(pair[0]);
  close(pair[1]);
}
BENCHMARK(BM_EmptyReceiveSystemCall);

}  // namespace
}  // namespace bench
