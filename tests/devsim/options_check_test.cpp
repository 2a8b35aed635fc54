// Options that would make the simulator send what no host may accept keep it from starting.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "devsim.h"

namespace {

// Each case changes a few fields of otherwise default options. A refusal counts only if Start()
// returns false and the first log line begins with "cannot start".
TEST(Options, RefusedWhenTheSimulatorCouldNotHonourThem) {
  const auto refused = [](auto change) {
    devsim::Options options;
    change(options);
    std::vector<std::string> lines;
    // The callback holds a reference to `lines`, which is declared before the simulator and so
    // outlives it.
    options.log = [&](std::string_view line) { lines.emplace_back(line); };
    devsim::Simulator simulator(options);
    const bool started = simulator.Start();
    return !started && !lines.empty() && lines[0].find("cannot start") == 0;
  };
  // With a 48-byte header this payload comes to exactly 1048576 bytes. It is refused here and
  // accepted in the last case, where the extra header is set to 0, so the extra header counts
  // towards the limit.
  EXPECT_TRUE(refused([](devsim::Options& o) { o.streams.firstFramePayloadSize = 1048576 - 48; }));
  EXPECT_TRUE(refused([](devsim::Options& o) { o.streams.audioPayloadSize = 1048576; }));
  EXPECT_TRUE(refused([](devsim::Options& o) { o.streams.framesPerGroup = 0; }));
  EXPECT_TRUE(refused([](devsim::Options& o) {
    o.blast.enabled = true;
    o.blast.payloadSize = 7;
  }));
  EXPECT_TRUE(refused([](devsim::Options& o) {
    o.blast.enabled = true;
    o.replay.file = "recording.nsrec";
  }));
  EXPECT_TRUE(refused([](devsim::Options& o) { o.replay.speed = 0; }));
  EXPECT_TRUE(refused([](devsim::Options& o) { o.replay.speed = 1001; }));
  // NaN compares false with everything, so a range check that only looks for values too small or
  // too large would let it through.
  EXPECT_TRUE(refused([](devsim::Options& o) { o.replay.speed = std::nan(""); }));
  // The largest that fits is fine.
  EXPECT_FALSE(refused([](devsim::Options& o) {
    o.streams.videoExtraHeaderSize = 0;
    o.streams.firstFramePayloadSize = 1048576 - 48;
  }));
}

}  // namespace
