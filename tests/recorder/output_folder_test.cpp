// An output folder that goes wrong under a running recorder: a device folder that cannot be
// used pauses that device alone, and the others record on.
#include <gtest/gtest.h>
#include <unistd.h>

#include "recorder_fixture.h"
#include "segment_checks.h"

namespace netsession::recorder::test {
namespace {

class OutputFolderTest : public RecorderTest {};

// A device folder that is a symbolic link to itself: every look at it fails with ELOOP.
TEST_F(OutputFolderTest, ASymlinkLoopPausesOnlyItsDevice) {
  ASSERT_EQ(::symlink("loop", (folder_ / "loop").c_str()), 0);
  const uint16_t port = AddSimulator(StreamingOptions()).Port();
  auto& recorder = StartRecorder(Config({Device("loop", port), Device("fine", port)}));
  ASSERT_TRUE(recorder.WaitFor([](const RecorderStatus& status) {
    return !Find(status, "loop")->diskError.empty() && Find(status, "fine")->segmentsClosed >= 2;
  })) << ::testing::PrintToString(recorder.Log());
  const RecorderStatus status = recorder.Status();
  EXPECT_TRUE(Find(status, "loop")->online);
  EXPECT_NE(Find(status, "loop")->diskError.find("cannot create " + folder_ / "loop"),
            std::string::npos)
      << Find(status, "loop")->diskError;
  recorder.Stop();
  EXPECT_EQ(CheckSegments(ReadSegments("fine"), true),
            Find(recorder.Status(), "fine")->framesWritten);
}

}  // namespace
}  // namespace netsession::recorder::test
