// A wall clock stepped under a running recorder, as a time service or an operator does: the
// step is logged once, ends the open segments, and every segment's times rise; nothing this
// run recorded is aged by the step.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "recorder_fixture.h"
#include "segment_checks.h"

namespace netsession::recorder::test {
namespace {

constexpr int64_t kHourMicros = 3600ll * 1000000;

class ClockStepTest : public RecorderTest {};

TEST_F(ClockStepTest, AStepEndsTheSegmentsAndAgesNothingRecorded) {
  const struct {
    const char* name;
    int64_t step;
    const char* logged;
  } cases[] = {
      {"back", -kHourMicros, "the wall clock stepped by -3600.000 s"},
      {"forward", 24 * kHourMicros, "the wall clock stepped by +86400.000 s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto offset = std::make_shared<std::atomic<int64_t>>(0);
    Clocks clocks;
    clocks.wallMicros = [offset] { return recording::WallClockMicros() + offset->load(); };
    RecorderConfig config = Config({Device(c.name, AddSimulator(StreamingOptions()).Port())});
    config.retention.maxAgeSeconds = 86400;
    auto& recorder = StartRecorder(config, {}, clocks);
    ASSERT_TRUE(recorder.WaitFor([](const RecorderStatus& s) {
      return s.devices[0].segmentsClosed >= 2 && !s.devices[0].segment.empty();
    }));
    const uint64_t closedBefore = recorder.Status().devices[0].segmentsClosed;
    *offset = c.step;
    ASSERT_TRUE(recorder.WaitFor(
        [&](const RecorderStatus& s) { return s.devices[0].segmentsClosed >= closedBefore + 3; }));
    recorder.Stop();

    size_t stepLines = 0;
    for (const auto& line : recorder.Log()) stepLines += line.rfind(c.logged, 0) == 0 ? 1 : 0;
    EXPECT_EQ(stepLines, 1u) << ::testing::PrintToString(recorder.Log());
    const auto segments = ReadSegments(c.name);
    EXPECT_EQ(segments.size(), recorder.Status().devices[0].segmentsClosed) << "some were deleted";
    for (const auto& segment : segments) {
      for (size_t i = 1; i < segment.records.size(); ++i) {
        ASSERT_GE(segment.records[i].micros, segment.records[i - 1].micros)
            << segment.entry.file << ": the time goes back at record " << i;
      }
    }
    CheckSegments(segments, false);
    runner_.reset();
  }
}

}  // namespace
}  // namespace netsession::recorder::test
