// The receive side per message: framing and decoding through Process, decoding alone, the
// status bytes, and the calls a host loop makes when nothing has arrived.
#include <benchmark/benchmark.h>

#include <cstring>

#include "micro_session.h"
#include "protocol/decode.h"
#include "protocol/framing.h"
#include "stub_platform.h"
#include "tests/support/allocation_counter.h"
#include "wire/format.h"

namespace bench {
namespace {

namespace format = netsession::format;

const uint32_t kM51Q = format::kDeviceKindM51Q;
const uint32_t kOtherDevice = netsession::wire::FourCC("H264");

// Allocations per iteration, shown next to the time.
class AllocationCounter {
 public:
  AllocationCounter() : before_(netsession::test::ThreadAllocations()) {}
  void Report(benchmark::State& state) const {
    state.counters["allocs"] =
        benchmark::Counter(static_cast<double>(netsession::test::ThreadAllocations() - before_),
                           benchmark::Counter::kAvgIterations);
  }

 private:
  uint64_t before_;
};

Bytes Concatenate(const Bytes& first, const Bytes& second) {
  Bytes both = first;
  both.insert(both.end(), second.begin(), second.end());
  return both;
}

// One iteration: Process until the next message's event, two calls for a whole message.
void ProcessEachMessage(benchmark::State& state, uint32_t deviceKind, const Bytes& stream) {
  NetSession* session = OnlineSession(deviceKind);
  stub::SetIncoming(stream);
  const AllocationCounter allocations;
  for (auto _ : state) {
    uint32_t event;
    do {
      event = session->Process(session);
    } while (event == EVENT_NONE);
    benchmark::DoNotOptimize(event);
  }
  allocations.Report(state);
  stub::SetIncoming({});
  session->Release(session);
}

void BM_Process(benchmark::State& state, uint32_t deviceKind, Bytes stream) {
  ProcessEachMessage(state, deviceKind, stream);
}

const Bytes kEventPayload = {0x41, 0x08, 0x00, 0x08};

BENCHMARK_CAPTURE(BM_Process, video_m51q, kM51Q, VideoMessage(64, 8, 0));
BENCHMARK_CAPTURE(BM_Process, video_other_device, kOtherDevice, VideoMessage(64, 0, 0));
// Every parameter differs from the one before: all eight change flags, every message.
BENCHMARK_CAPTURE(BM_Process, video_all_changed, kM51Q,
                  Concatenate(VideoMessage(64, 8, 1), VideoMessage(64, 8, 2)));
BENCHMARK_CAPTURE(BM_Process, audio, kM51Q, AudioMessage(320, 0));
BENCHMARK_CAPTURE(BM_Process, ctrl_evnt, kM51Q, ControlMessage(format::kCmdEvent, kEventPayload));
BENCHMARK_CAPTURE(BM_Process, ctrl_ack, kM51Q, ControlMessage(format::kCmdAck, {}));
BENCHMARK_CAPTURE(BM_Process, ctrl_styp, kM51Q, ControlMessage(format::kCmdServiceType, {0x3F}));
BENCHMARK_CAPTURE(BM_Process, ctrl_evbe, kM51Q, ControlMessage(format::kCmdEventBegin, {}));
BENCHMARK_CAPTURE(BM_Process, ctrl_other, kM51Q,
                  ControlMessage(netsession::wire::FourCC("PTZS"), Bytes(16, 0)));

// Decoding alone: the message already stands complete in rxBuffer.
void BM_Decode(benchmark::State& state, uint32_t deviceKind, int32_t kind, Bytes message) {
  NetSession* session = OnlineSession(deviceKind);
  std::memcpy(session->rxBuffer, message.data(), message.size());
  session->messageLength = static_cast<int32_t>(message.size());
  const AllocationCounter allocations;
  for (auto _ : state) {
    benchmark::DoNotOptimize(netsession::DecodeMessage(session, kind));
  }
  allocations.Report(state);
  session->Release(session);
}

BENCHMARK_CAPTURE(BM_Decode, video_m51q, kM51Q, netsession::RECV_VIDE, VideoMessage(64, 8, 0));
BENCHMARK_CAPTURE(BM_Decode, video_other_device, kOtherDevice, netsession::RECV_VIDE,
                  VideoMessage(64, 0, 0));
BENCHMARK_CAPTURE(BM_Decode, audio, kM51Q, netsession::RECV_AUDI, AudioMessage(320, 0));
BENCHMARK_CAPTURE(BM_Decode, ctrl_evnt, kM51Q, netsession::RECV_CTRL,
                  ControlMessage(format::kCmdEvent, kEventPayload));
BENCHMARK_CAPTURE(BM_Decode, ctrl_styp, kM51Q, netsession::RECV_CTRL,
                  ControlMessage(format::kCmdServiceType, {0x3F}));

// Bit 6 of every byte flips each time, so TOGGLED is reported on every call.
void BM_DecodeStatus(benchmark::State& state, uint32_t deviceKind) {
  NetSession* session = OnlineSession(deviceKind);
  uint8_t status[4] = {0x49, 0x08, 0x48, 0x40};
  for (auto _ : state) {
    benchmark::DoNotOptimize(netsession::DecodeStatus(session, status));
    for (uint8_t& byte : status) byte ^= 0x40;
  }
  session->Release(session);
}

BENCHMARK_CAPTURE(BM_DecodeStatus, m51q, kM51Q);
BENCHMARK_CAPTURE(BM_DecodeStatus, other_device, kOtherDevice);

// What a host loop pays for asking when nothing has arrived.
void BM_ProcessNothingArrived(benchmark::State& state) {
  NetSession* session = OnlineSession(kM51Q);
  for (auto _ : state) benchmark::DoNotOptimize(session->Process(session));
  session->Release(session);
}
BENCHMARK(BM_ProcessNothingArrived);

void BM_WaitReady(benchmark::State& state) {
  NetSession* session = OnlineSession(kM51Q);
  for (auto _ : state) benchmark::DoNotOptimize(session->Wait(session, 0, 0));
  session->Release(session);
}
BENCHMARK(BM_WaitReady);

}  // namespace
}  // namespace bench
