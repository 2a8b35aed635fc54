// Four threads send commands and talk audio while the main thread drives Process and the
// device resets the connection every few messages, and another thread opens and closes
// sessions of its own so that descriptors are reused all the time. Every packet the device
// receives must be well framed and intact, and must arrive on the connection it was sent
// for: a packet queued while connection k was open never reaches connection k + 1.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "descriptors.h"
#include "host_session.h"
#include "tagged_packet.h"
#include "tests/support/loopback_device.h"

namespace reliability {
namespace {

namespace wire = netsession::wire;

constexpr uint32_t kTaggedCommand = wire::FourCC("TAGC");
constexpr int kSenders = 4;
constexpr size_t kAudioPayloadSize = 256;
constexpr size_t kLargestCtrlPayload = 1500;
constexpr uint32_t kWantedReconnections = 100;
constexpr int kLeastReconnections = 30;  // within kLongest even on a slow, sanitized build
constexpr milliseconds kLongest{15000};

// What one sender did with one packet: the connection count before and after the call.
struct Sent {
  PacketTag tag;
  uint32_t after = 0;
  size_t size = 0;
  bool audio = false;
};

class ConcurrentSendersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    descriptorsBefore_ = OpenDescriptorCount();
    talkFile_ = std::filesystem::temp_directory_path() /
                ("netsession-talk-" + std::to_string(getpid()) + ".raw");
  }
  void TearDown() override {
    std::filesystem::remove(talkFile_);
    EXPECT_EQ(OpenDescriptorCount(), descriptorsBefore_) << "a descriptor leaked";
  }

  // The main thread: Wait and Process, and after every event that ends a connection, the
  // count the senders tag with, published before the next Process can connect again.
  int DriveUntilReconnected(HostSession& host) {
    const auto giveUp = Clock::now() + kLongest;
    while (Clock::now() < giveUp && ended_.load() < kWantedReconnections) {
      const uint32_t kind = Kind(host.Step());
      if (kind == EVENT_DISCONNECTED || kind == EVENT_TIMEOUT) ended_.fetch_add(1);
      connectFailures_ += kind == EVENT_CONNECT_FAILED ? 1 : 0;
    }
    return static_cast<int>(ended_.load());
  }

  void Send(NetSession* s, uint8_t thread, std::vector<Sent>& log) {
    for (uint32_t sequence = 0; !stop_.load(); ++sequence) {
      Sent sent;
      sent.tag = PacketTag{thread, sequence, ended_.load()};
      sent.audio = sequence % 3 == 0;
      sent.size =
          sent.audio ? kAudioPayloadSize : kTagSize + (sequence * 13u) % kLargestCtrlPayload;
      const std::vector<uint8_t> payload = TaggedPayload(sent.tag, sent.size);
      const auto size = static_cast<uint32_t>(payload.size());
      const int32_t result = sent.audio ? s->SendAudioEx(s, 1, 2, 3, 4, payload.data(), size)
                                        : s->SendCtrl(s, kTaggedCommand, payload.data(), size);
      sent.after = ended_.load();
      if (result != -2) log.push_back(sent);
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  }

  // Sessions of another device, opened and released again and again.
  void Churn(uint16_t port) {
    while (!stop_.load()) {
      HostSession other(port);
      other.RunUntilEvent(EVENT_LOGIN_OK, milliseconds(100));
    }
  }

  std::atomic<uint32_t> ended_{0};
  std::atomic<bool> stop_{false};
  int connectFailures_ = 0;
  std::filesystem::path talkFile_;

 private:
  int descriptorsBefore_ = 0;
};

std::vector<std::vector<uint8_t>> TalkRecords(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<uint8_t> all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::vector<uint8_t>> records;
  for (size_t at = 0; at + kAudioPayloadSize <= all.size(); at += kAudioPayloadSize) {
    records.emplace_back(all.begin() + static_cast<std::ptrdiff_t>(at),
                         all.begin() + static_cast<std::ptrdiff_t>(at + kAudioPayloadSize));
  }
  EXPECT_EQ(all.size() % kAudioPayloadSize, 0u) << "talk audio arrived cut";
  return records;
}

TEST_F(ConcurrentSendersTest, EveryPacketArrivesIntactOnTheConnectionItWasSentFor) {
  devsim::Options options = DeviceOptions();
  options.streams.videoFps = 100;
  options.faults.resetAfter = 6;
  options.talkOutputFile = talkFile_.string();
  auto device = std::make_unique<RunningDevice>(options);
  auto other = std::make_unique<RunningDevice>(DeviceOptions());
  ASSERT_TRUE(device->started() && other->started());

  auto host = std::make_unique<HostSession>(device->Port());
  std::vector<std::vector<Sent>> logs(kSenders);
  std::vector<std::thread> threads;
  for (int t = 0; t < kSenders; ++t) {
    threads.emplace_back([&, t] { Send(host->get(), static_cast<uint8_t>(t), logs[t]); });
  }
  std::thread churn([&] { Churn(other->Port()); });
  const int reconnections = DriveUntilReconnected(*host);
  stop_ = true;
  for (std::thread& thread : threads) thread.join();
  churn.join();
  host.reset();
  device->simulator().Stop();
  other->simulator().Stop();

  EXPECT_GE(reconnections, kLeastReconnections);
  EXPECT_EQ(connectFailures_, 0) << "every attempt must reach the device for the count to hold";
  const devsim::Stats stats = device->Stats();
  EXPECT_EQ(stats.framingErrors, 0u);
  ASSERT_LT(stats.controlCommands.size(), devsim::kStatsListLimit);

  std::map<std::pair<uint8_t, uint32_t>, const Sent*> sentByTag;
  for (const auto& log : logs) {
    for (const Sent& sent : log) sentByTag[{sent.tag.thread, sent.tag.sequence}] = &sent;
  }
  std::map<std::pair<uint8_t, uint32_t>, int> arrivals;
  int misplaced = 0;
  int damaged = 0;
  // A packet sent while the count stood at k belongs to connection k (connection ids start
  // at 1); one whose send overlapped a reconnection may belong to any connection in between.
  auto check = [&](const std::optional<PacketTag>& tag, uint64_t connectionId, size_t size,
                   bool audio) {
    if (!tag) {
      ++damaged;
      return;
    }
    ++arrivals[{tag->thread, tag->sequence}];
    const auto found = sentByTag.find({tag->thread, tag->sequence});
    if (found == sentByTag.end() || !(found->second->tag == *tag) || found->second->size != size ||
        found->second->audio != audio) {
      ++damaged;
      return;
    }
    const uint64_t connection = connectionId - 1;
    if (connection < tag->connection || connection > found->second->after) ++misplaced;
  };
  int commands = 0;
  for (const devsim::ControlCommand& c : stats.controlCommands) {
    if (c.command != kTaggedCommand) continue;
    ++commands;
    check(ReadTag(c.payload.data(), c.payload.size()), c.connectionId, c.payload.size(), false);
  }
  const auto records = TalkRecords(talkFile_);
  ASSERT_EQ(records.size(), stats.audioSequences.size());
  for (size_t i = 0; i < records.size(); ++i) {
    check(ReadTag(records[i].data(), records[i].size()), stats.audioSequences[i].connectionId,
          records[i].size(), true);
    if (i > 0) {
      EXPECT_GT(stats.audioSequences[i].sequence, stats.audioSequences[i - 1].sequence)
          << "talk sequence numbers must rise in the order the packets were queued";
    }
  }
  EXPECT_EQ(damaged, 0);
  EXPECT_EQ(misplaced, 0) << "packets reached a later connection than the one they were sent for";
  int duplicates = 0;
  for (const auto& [tag, count] : arrivals) duplicates += count > 1 ? 1 : 0;
  EXPECT_EQ(duplicates, 0);
  EXPECT_GT(commands, 100) << "too few commands got through for the test to mean anything";
  EXPECT_GT(records.size(), 100u);

  for (const devsim::ControlCommand& c : other->Stats().controlCommands) {
    EXPECT_NE(c.command, kTaggedCommand) << "a packet reached another session's connection";
  }
  EXPECT_EQ(other->Stats().framingErrors, 0u);
}

}  // namespace
}  // namespace reliability
