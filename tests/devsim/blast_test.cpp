// Blast mode: video as fast as the socket takes it, every message whole and in order, with
// control answers slotted in between messages.
#include <gtest/gtest.h>

#include "simulator_fixture.h"
#include "wire/format.h"

namespace devsim_test {
namespace {

namespace format = netsession::format;
namespace wire = netsession::wire;

class BlastTest : public SimulatorTest {
 protected:
  devsim::Options Blasting(uint32_t payloadSize) {
    devsim::Options options = BaseOptions();
    options.blast.enabled = true;
    options.blast.payloadSize = payloadSize;
    options.streams.framesPerGroup = 10;
    return options;
  }
};

// Checks a blast payload by hand: the sequence at both ends, the fixed pattern between.
bool IntactBlastPayload(const uint8_t* payload, size_t size, uint32_t sequence) {
  if (wire::Get32(payload) != sequence || wire::Get32(payload + size - 4) != sequence) return false;
  for (size_t i = 4; i < size - 4; ++i) {
    if (payload[i] != static_cast<uint8_t>(i ^ (i >> 8) ^ 0xA5)) return false;
  }
  return true;
}

TEST_F(BlastTest, EveryMessageArrivesWholeAndInOrder) {
  for (const uint32_t payloadSize : {8u, 1000u, 300000u}) {
    SCOPED_TRACE("payload " + std::to_string(payloadSize));
    StartSimulator(Blasting(payloadSize));
    RawClient client;
    LogIn(client);
    // Keep-alives go out during the first `count` messages; their answers come back behind
    // what the socket buffers already hold, so reading goes on until every one is back.
    const uint32_t count = payloadSize > 100000 ? 200 : 3000;
    const uint32_t limit = 4'000'000;
    Bytes message;
    uint32_t acks = 0, keepAlives = 0, nextKeepAliveAt = 250, sequence = 0;
    while ((sequence < count || acks < keepAlives) && sequence < limit) {
      if (sequence == nextKeepAliveAt && sequence < count) {
        ASSERT_TRUE(client.Send(ControlMessage(format::kCmdAck)));
        ++keepAlives;
        nextKeepAliveAt += 500;
      }
      ASSERT_EQ(client.Read(message), ReadEnd::kMessage);
      if (Command(message) == format::kCmdAck) {
        ++acks;
        continue;
      }
      ASSERT_EQ(Magic(message), format::kMagicVide);
      const uint32_t headerLength = wire::Get32(message.data() + 4);
      ASSERT_EQ(message.size() - headerLength, payloadSize);
      const uint8_t* payload = message.data() + headerLength;
      ASSERT_TRUE(IntactBlastPayload(payload, payloadSize, sequence)) << "message " << sequence;
      ASSERT_EQ(devsim::BlastSequence(payload, payloadSize), sequence);
      ASSERT_EQ(wire::Get32(message.data() + format::kVideoOffGroupId), sequence / 10 + 1);
      ++sequence;
    }
    EXPECT_EQ(acks, keepAlives);
    simulator_->Stop();
  }
}

TEST_F(BlastTest, FaultsCountBlastMessages) {
  devsim::Options options = Blasting(5000);
  options.faults.closeAfter = 1 + 250;  // the login reply, then 250 blast messages
  StartSimulator(options);
  RawClient client;
  LogIn(client);
  Bytes message;
  uint32_t received = 0;
  ReadEnd end;
  while ((end = client.Read(message)) == ReadEnd::kMessage && received < 1000) ++received;
  EXPECT_EQ(end, ReadEnd::kClosed);
  EXPECT_EQ(received, 250u);
}

TEST(BlastSequence, RejectsDamagedPayloads) {
  Bytes payload(64);
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i ^ 0xA5);
  wire::Put32(payload.data(), 77);
  wire::Put32(payload.data() + 60, 77);
  ASSERT_EQ(devsim::BlastSequence(payload.data(), payload.size()), 77u);
  EXPECT_FALSE(devsim::BlastSequence(payload.data(), payload.size() - 1)) << "cut short";
  payload[30] ^= 1;
  EXPECT_FALSE(devsim::BlastSequence(payload.data(), payload.size())) << "a flipped bit";
  payload[30] ^= 1;
  wire::Put32(payload.data() + 60, 78);
  EXPECT_FALSE(devsim::BlastSequence(payload.data(), payload.size())) << "ends disagree";
  EXPECT_FALSE(devsim::BlastSequence(payload.data(), 7)) << "too short to be one";
}

}  // namespace
}  // namespace devsim_test
