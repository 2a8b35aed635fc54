// A device that stops reading while the host keeps sending: the send pool fills, SendCtrl
// reports it, keep-alives are skipped rather than failing, the received streams stay intact,
// and the session recovers once the device reads again or the connection is closed.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "descriptors.h"
#include "host_session.h"
#include "paused_reader_device.h"
#include "tests/support/loopback_device.h"
#include "wire/format.h"
#include "wire/little_endian.h"

namespace reliability {
namespace {

namespace format = netsession::format;
namespace wire = netsession::wire;

constexpr uint32_t kFillCommand = wire::FourCC("FILL");
constexpr int32_t kNoBufferFree = -3;
// Longer than one keep-alive interval (3 to 4 s), so that at least one falls due while the
// pool is full.
constexpr milliseconds kFullSpan{4500};
constexpr int kMaxSendsPerStep = 1000;

std::vector<uint8_t> FillPayload(uint32_t sequence) {
  std::vector<uint8_t> payload(format::kMaxCtrlPayload);
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(sequence * 7 + i);
  wire::Put32(payload.data(), sequence);
  return payload;
}

// The command of every packet waiting in the queue, head first.
std::vector<uint32_t> QueuedCommands(const NetSession* session) {
  std::vector<uint32_t> commands;
  for (const SendBuffer* b = session->sendQueue.head; b != nullptr; b = b->next) {
    commands.push_back(wire::Get32(b->packet + format::kOffCommand));
  }
  return commands;
}

class StoppedReaderTest : public ::testing::Test {
 protected:
  void SetUp() override { descriptorsBefore_ = OpenDescriptorCount(); }
  void TearDown() override {
    EXPECT_EQ(OpenDescriptorCount(), descriptorsBefore_) << "a descriptor leaked";
  }

  // Sends a full-size command unless no buffer is free; the result of SendCtrl.
  int32_t SendOne(NetSession* s) {
    const std::vector<uint8_t> payload = FillPayload(sent_);
    const int32_t result =
        s->SendCtrl(s, kFillCommand, payload.data(), static_cast<uint32_t>(payload.size()));
    if (result == 0) ++sent_;
    return result;
  }

  // Keeps sending, stepping the session between commands, until none is taken.
  void FillPool(HostSession& host) {
    int32_t result = 0;
    const auto giveUp = Clock::now() + milliseconds(15000);
    while (result == 0 && Clock::now() < giveUp) {
      result = SendOne(host.get());
      host.Step();
    }
    ASSERT_EQ(result, kNoBufferFree) << "the pool never filled";
  }

  // The host keeps sending for longer than a keep-alive interval, refilling every buffer the
  // socket frees. Every Process finds the pool full: keep-alives are skipped, never queued,
  // and the session stays online.
  void KeepSendingWhileFull(HostSession& host) {
    NetSession* s = host.get();
    firstWhileFull_ = sent_;
    int ended = 0;
    int keepAlivesQueued = 0;
    const auto until = Clock::now() + kFullSpan;
    while (Clock::now() < until) {
      for (int i = 0; i < kMaxSendsPerStep && SendOne(s) == 0; ++i) {
      }
      EXPECT_EQ(s->sendQueue.count, NETSESSION_SEND_BUFFERS);
      ended += EndsConnection(host.Step()) ? 1 : 0;
      for (uint32_t command : QueuedCommands(s)) keepAlivesQueued += command == format::kCmdAck;
    }
    lastWhileFull_ = sent_;
    EXPECT_EQ(ended, 0);
    EXPECT_EQ(keepAlivesQueued, 0);
    EXPECT_EQ(s->state, STATE_ONLINE);
  }

  uint32_t sent_ = 0;
  uint32_t firstWhileFull_ = 0;
  uint32_t lastWhileFull_ = 0;

 private:
  int descriptorsBefore_ = 0;
};

TEST_F(StoppedReaderTest, PoolFillsAndClosingTheConnectionRecovers) {
  devsim::Options options = DeviceOptions();
  options.faults.stopReading = true;
  auto device = std::make_unique<RunningDevice>(options);
  ASSERT_TRUE(device->started());
  auto host = std::make_unique<HostSession>(device->Port());
  ASSERT_TRUE(host->RunUntilEvent(EVENT_LOGIN_OK, milliseconds(1000)));
  NetSession* s = host->get();

  FillPool(*host);
  const uint32_t sequence = s->audioSequence;
  const uint8_t audio[160] = {};
  EXPECT_EQ(s->SendAudio(s, audio, sizeof audio), 0) << "audio without a buffer is dropped";
  EXPECT_EQ(s->audioSequence, sequence);
  const int framesBefore = host->Count(EVENT_VIDEO);
  KeepSendingWhileFull(*host);
  EXPECT_GT(host->Count(EVENT_VIDEO), framesBefore) << "receiving stopped with sending";

  // The logout cannot drain into a device that does not read; Close still ends at once.
  const auto closing = Clock::now();
  s->Close(s);
  EXPECT_LT(Clock::now() - closing, milliseconds(2000));
  EXPECT_EQ(s->sendQueue.count, 0);
  EXPECT_EQ(Kind(host->Step()), EVENT_DISCONNECTED);
  ASSERT_TRUE(host->RunUntilEvent(EVENT_LOGIN_OK, milliseconds(1000)));
  const std::vector<uint8_t> payload = FillPayload(0);
  EXPECT_EQ(s->SendCtrl(s, kFillCommand, payload.data(), static_cast<uint32_t>(payload.size())), 0);
  EXPECT_EQ(host->damagedPayloads(), 0);
  EXPECT_EQ(host->frameGaps(), 0);
  host.reset();
  device.reset();
}

TEST_F(StoppedReaderTest, EverythingQueuedArrivesOnceTheDeviceReadsAgain) {
  constexpr uint32_t kAfterRecovery = 3;
  auto device = std::make_unique<PausedReaderDevice>();
  ASSERT_NE(device->port(), 0);
  auto host = std::make_unique<HostSession>(device->port());
  ASSERT_TRUE(host->RunUntilEvent(EVENT_LOGIN_OK, milliseconds(1000)));
  NetSession* s = host->get();

  FillPool(*host);
  KeepSendingWhileFull(*host);

  device->StartReading();
  EXPECT_TRUE(host->RunUntil([&](uint32_t) { return s->sendQueue.count == 0; }, milliseconds(5000)))
      << "the queue did not drain";
  for (uint32_t i = 0; i < kAfterRecovery; ++i) EXPECT_EQ(SendOne(s), 0);
  // Commands and keep-alives in the order the device read them.
  auto received = [&] {
    std::vector<devsim::HostMessage> controls;
    for (auto& message : device->Received()) {
      const uint32_t command = wire::Get32(message.bytes.data() + format::kOffCommand);
      if (command == kFillCommand || command == format::kCmdAck) {
        controls.push_back(std::move(message));
      }
    }
    return controls;
  };
  auto keepAlivesAfterRecovery = [&] {
    const std::vector<devsim::HostMessage> controls = received();
    int fills = 0;
    int keepAlives = 0;
    for (const auto& m : controls) {
      if (wire::Get32(m.bytes.data() + format::kOffCommand) == kFillCommand) {
        ++fills;
      } else if (static_cast<uint32_t>(fills) >= lastWhileFull_) {
        ++keepAlives;
      }
    }
    return static_cast<uint32_t>(fills) == sent_ && keepAlives > 0;
  };
  EXPECT_TRUE(
      host->RunUntil([&](uint32_t) { return keepAlivesAfterRecovery(); }, milliseconds(5000)))
      << "not every command arrived, or keep-alives did not resume";

  uint32_t fill = 0;
  for (const devsim::HostMessage& m : received()) {
    if (wire::Get32(m.bytes.data() + format::kOffCommand) == format::kCmdAck) {
      EXPECT_FALSE(fill > firstWhileFull_ && fill < lastWhileFull_)
          << "a keep-alive went out while the pool was full, after command " << fill;
      continue;
    }
    const std::vector<uint8_t> payload = FillPayload(fill);
    const auto body = m.bytes.begin() + format::kOffCtrlPayload;
    EXPECT_TRUE(m.size() == format::kOffCtrlPayload + payload.size() &&
                std::equal(payload.begin(), payload.end(), body))
        << "command " << fill << " arrived damaged or out of order";
    ++fill;
  }
  EXPECT_EQ(fill, sent_);
  EXPECT_EQ(host->Count(EVENT_DISCONNECTED), 0);
  EXPECT_EQ(s->state, STATE_ONLINE);
  host.reset();
  device.reset();
}

}  // namespace
}  // namespace reliability
