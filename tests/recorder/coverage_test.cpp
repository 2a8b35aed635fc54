// Coverage spans from an index, an open segment and the outages the recorder kept: breaks
// between segments too short to see join, gaps carry every reason that overlaps them, and
// drops lie on top of what was recorded.
#include "coverage.h"

#include <gtest/gtest.h>

#include "segment_names.h"

namespace netsession::recorder::test {
namespace {

constexpr int64_t kMinute = 60LL * 1000000;
constexpr int64_t kNow = 1800000000LL * 1000000;
using Kind = CoverageSpan::Kind;

IndexEntry Segment(int64_t first, int64_t last) {
  IndexEntry entry;
  entry.file = SegmentFileName(first, 0);
  entry.firstMicros = first;
  entry.lastMicros = last;
  return entry;
}

TEST(CoverageTest, SpansTileTheWindowWithReasonsAndDrops) {
  DeviceStatus device;
  device.online = true;
  device.segment = SegmentFileName(kNow - 10 * kMinute, 0) + kPartialSuffix;
  device.lastFrameMicros = kNow - 40000;
  device.outages = {
      {OutageKind::kOffline, kNow - 50 * kMinute, kNow - 40 * kMinute, "no video for 10 s"},
      {OutageKind::kDiskError, kNow - 45 * kMinute, kNow - 42 * kMinute, "No space left"},
      {OutageKind::kDropped, kNow - 15 * kMinute, kNow - 15 * kMinute, "the write queue was full"},
  };
  // Two segments a frame apart, an hour's gap with reasons, then the open segment, and a gap
  // nobody knows about at the start.
  const std::vector<IndexEntry> index = {
      Segment(kNow - 55 * kMinute, kNow - 52 * kMinute),
      Segment(kNow - 52 * kMinute + 40000, kNow - 50 * kMinute),
      Segment(kNow - 40 * kMinute, kNow - 10 * kMinute - 40000),
  };
  const auto spans = CoverageOf(index, device, kNow - 60 * kMinute, kNow);
  struct Expected {
    Kind kind;
    int64_t from, to;
    std::string reason;
  };
  const std::vector<Expected> expected = {
      {Kind::kGap, kNow - 60 * kMinute, kNow - 55 * kMinute, ""},
      {Kind::kRecorded, kNow - 55 * kMinute, kNow - 50 * kMinute, ""},
      {Kind::kGap, kNow - 50 * kMinute, kNow - 40 * kMinute,
       "offline: no video for 10 s; disk error: No space left"},
      {Kind::kRecorded, kNow - 40 * kMinute, kNow, ""},
      {Kind::kDropped, kNow - 15 * kMinute, kNow - 15 * kMinute, "the write queue was full"},
  };
  ASSERT_EQ(spans.size(), expected.size());
  for (size_t i = 0; i < spans.size(); ++i) {
    EXPECT_EQ(spans[i].kind, expected[i].kind) << i;
    EXPECT_EQ(spans[i].fromMicros, expected[i].from) << i;
    EXPECT_EQ(spans[i].toMicros, expected[i].to) << i;
    EXPECT_EQ(spans[i].reason, expected[i].reason) << i;
  }
  const std::string svg = CoverageSvg(spans, kNow - 60 * kMinute, kNow);
  EXPECT_NE(svg.find("<rect class=\"dropped\" x=\"750.00\" y=\"0\" width=\"2.00\""),
            std::string::npos)
      << svg;
}

TEST(CoverageTest, NothingRecordedIsOneGapWithTheOngoingReason) {
  DeviceStatus device;
  device.outages = {{OutageKind::kOffline, kNow - 90 * kMinute, 0, "connection refused"}};
  const auto spans = CoverageOf({}, device, kNow - 60 * kMinute, kNow);
  ASSERT_EQ(spans.size(), 1u);
  EXPECT_EQ(spans[0].kind, Kind::kGap);
  EXPECT_EQ(spans[0].reason, "offline: connection refused");
}

}  // namespace
}  // namespace netsession::recorder::test
