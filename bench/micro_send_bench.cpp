// The send side and creation-time work: the queue's push and flush, the host's commands
// through the public operations, and the credential block.
#include <benchmark/benchmark.h>

#include <cstring>

#include "micro_session.h"
#include "session/credentials.h"
#include "wire/format.h"

namespace bench {
namespace {

namespace format = netsession::format;

// AcquireBuffer, write a header-only control packet, Push, and the Flush that sends it.
void BM_QueuePushFlush(benchmark::State& state) {
  NetSession* session = OnlineSession(format::kDeviceKindM51Q);
  SendQueue* queue = &session->sendQueue;
  for (auto _ : state) {
    SendBuffer* buffer = queue->AcquireBuffer(queue);
    format::PutCtrlHeader(buffer->packet, format::kCmdAck, 0);
    buffer->kind = KIND_CONTROL;
    buffer->length = format::kCtrlHeaderLength;
    queue->Push(queue, buffer);
    benchmark::DoNotOptimize(queue->Flush(queue, session->socket));
  }
  session->Release(session);
}
BENCHMARK(BM_QueuePushFlush);

void BM_SendCtrl(benchmark::State& state) {
  NetSession* session = OnlineSession(format::kDeviceKindM51Q);
  const uint8_t payload[64] = {};
  const uint32_t command = netsession::wire::FourCC("PTZS");
  for (auto _ : state) {
    benchmark::DoNotOptimize(session->SendCtrl(session, command, payload, sizeof payload));
  }
  session->Release(session);
}
BENCHMARK(BM_SendCtrl);

void BM_SendAudio(benchmark::State& state) {
  NetSession* session = OnlineSession(format::kDeviceKindM51Q);
  const uint8_t payload[320] = {};
  for (auto _ : state) {
    benchmark::DoNotOptimize(session->SendAudio(session, payload, sizeof payload));
  }
  session->Release(session);
}
BENCHMARK(BM_SendAudio);

void BM_BuildCredentials(benchmark::State& state) {
  uint8_t block[format::kCredentialsSize];
  const uint8_t extra[netsession::kCredentialExtraSize] = {};
  for (auto _ : state) {
    netsession::BuildCredentials("password123", block, extra);
    benchmark::DoNotOptimize(block);
  }
}
BENCHMARK(BM_BuildCredentials);

}  // namespace
}  // namespace bench
