/*
 * Feeds hand-made message sequences to a SegmentPolicy and compares its decisions, spelled as
 * short strings, with the expected ones. Time and size come only from the messages, so no clock or
 * file is involved. The policy carries its state from message to message, so their order matters
 * and each limit is tried on a fresh policy.
 */
#include "segment_policy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace netsession::recorder {
namespace {

constexpr uint64_t kSecond = 1000000;

SegmentLimits Limits() {
  SegmentLimits limits;
  limits.maxSeconds = 10;
  limits.maxBytes = 1000;
  limits.hardCapSeconds = 30;
  limits.hardCapBytes = 3000;
  return limits;
}

MessageInfo Video(uint64_t micros, bool groupStart, uint64_t bytes = 10) {
  return {true, groupStart, micros, bytes};
}

MessageInfo Audio(uint64_t micros, uint64_t bytes = 10) {
  return {false, false, micros, bytes};
}

// "o" opens, "c" closes first, "w" writes, "-" skips: one letter group per message.
std::string Steps(SegmentPolicy& policy, const std::vector<MessageInfo>& messages) {
  std::string out;
  for (const auto& message : messages) {
    const SegmentStep step = policy.Next(message);
    if (!out.empty()) out += ' ';
    // The letters follow the order of the actions: "cow" ends the old segment, opens a new one and
    // writes this message into the new one.
    if (step.close) out += 'c';
    if (step.open) out += 'o';
    out += step.write ? "w" : "-";
  }
  return out;
}

TEST(SegmentPolicyTest, StartsOnlyAtTheFirstVideoMessageOfAGroup) {
  SegmentPolicy policy(Limits());
  EXPECT_EQ(Steps(policy, {Audio(0), Video(1, false), Video(2, true), Audio(3), Video(4, false)}),
            "- - ow w w");
}

TEST(SegmentPolicyTest, EndsAtTheFirstGroupStartAfterItsDurationOrSize) {
  SegmentPolicy byTime(Limits());
  // At 9 s the limit of 10 is not reached; at 11 s it is, but mid-group, so the cut waits for 12
  // s. The new segment counts from there, so 13 s stays in it.
  EXPECT_EQ(Steps(byTime, {Video(0, true), Video(9 * kSecond, true), Video(11 * kSecond, false),
                           Video(12 * kSecond, true), Video(13 * kSecond, true)}),
            "ow w w cow w");
  SegmentPolicy bySize(Limits());
  EXPECT_EQ(Steps(bySize, {Video(0, true, 600), Video(1, false, 600), Video(2, false),
                           Video(3, true), Video(4, true)}),
            "ow w w cow w");
}

TEST(SegmentPolicyTest, HardCapsCutADeviceThatNeverStartsAGroup) {
  SegmentPolicy byTime(Limits());
  // The cap applies at exactly 30 s and to any message: here audio opens the new segment.
  EXPECT_EQ(Steps(byTime, {Video(0, true), Video(29 * kSecond, false), Audio(30 * kSecond),
                           Video(31 * kSecond, false)}),
            "ow w cow w");
  SegmentPolicy bySize(Limits());
  // 1500 + 1400 = 2900 still fits under 3000; another 200 would not, so that message goes into the
  // next segment.
  EXPECT_EQ(Steps(bySize, {Video(0, true, 1500), Video(1, false, 1400), Video(2, false, 200),
                           Video(3, false, 200)}),
            "ow w cow w");
}

TEST(SegmentPolicyTest, AfterAResetTheNextSegmentWaitsForAGroupStart) {
  SegmentPolicy policy(Limits());
  EXPECT_EQ(Steps(policy, {Video(0, true), Video(1, false)}), "ow w");
  policy.Reset();
  EXPECT_FALSE(policy.open());
  EXPECT_EQ(Steps(policy, {Video(2, false), Audio(3), Video(4, true)}), "- - ow");
  // Close tells whether a segment was open, hence false the second time.
  EXPECT_TRUE(policy.Close());
  EXPECT_FALSE(policy.Close());
}

// A message larger than the hard cap on its own still lands whole in a segment of its own.
TEST(SegmentPolicyTest, AMessageAboveTheHardCapStillGoesIn) {
  SegmentPolicy policy(Limits());
  EXPECT_EQ(Steps(policy, {Video(0, true, 5000), Video(1, false, 5000), Video(2, false)}),
            "ow cow cow");
}

}  // namespace
}  // namespace netsession::recorder
