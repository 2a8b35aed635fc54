// What every recorded segment of a simulated device must show: it starts at a frame-group
// start, and the frames of a connection follow each other with none missing and none damaged.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "devsim.h"
#include "recorder_fixture.h"
#include "wire/format.h"
#include "wire/little_endian.h"

namespace netsession::recorder::test {

inline bool IsVideo(const std::vector<uint8_t>& message) {
  return message.size() >= format::kVideoMinHeaderLength &&
         wire::Get32(message.data() + format::kOffMagic) == format::kMagicVide;
}

inline uint32_t FrameNumber(const std::vector<uint8_t>& message) {
  return wire::Get32(message.data() + format::kVideoOffValueA);
}

inline uint32_t GroupId(const std::vector<uint8_t>& message) {
  return wire::Get32(message.data() + format::kVideoOffGroupId);
}

// Checks every segment of a device; returns the video frames they hold. With `oneConnection`
// the frame numbers run on from 0 across all segments; otherwise they may restart at a
// reconnection, which starts a segment of its own. Groups hold `framesPerGroup` frames.
inline uint64_t CheckSegments(const std::vector<Segment>& segments, bool oneConnection,
                              uint32_t framesPerGroup = kFramesPerGroup) {
  uint64_t frames = 0;
  std::optional<uint32_t> lastFrame;
  for (const auto& segment : segments) {
    uint64_t segmentFrames = 0;
    EXPECT_FALSE(segment.records.empty()) << segment.entry.file;
    if (segment.records.empty()) continue;
    const auto& first = segment.records.front().message;
    EXPECT_TRUE(IsVideo(first)) << segment.entry.file << " does not start with video";
    if (!IsVideo(first)) continue;
    EXPECT_EQ(first[format::kVideoOffFrameByte], 1) << segment.entry.file << " starts mid-group";
    EXPECT_EQ(FrameNumber(first) % framesPerGroup, 0u) << segment.entry.file;
    if (oneConnection) {
      EXPECT_EQ(FrameNumber(first), lastFrame ? *lastFrame + 1 : 0u)
          << segment.entry.file << ": frames are missing before it";
    }
    bool segmentStart = true;
    for (const auto& record : segment.records) {
      if (!IsVideo(record.message)) continue;
      const uint32_t number = FrameNumber(record.message);
      if (!segmentStart) {
        EXPECT_EQ(number, *lastFrame + 1) << segment.entry.file << ": a frame is missing";
      }
      segmentStart = false;
      lastFrame = number;
      const uint32_t headerLength = wire::Get32(record.message.data() + format::kOffHeaderLength);
      const std::vector<uint8_t> payload(record.message.begin() + headerLength,
                                         record.message.end());
      EXPECT_EQ(payload, devsim::VideoPayload(number, payload.size()))
          << segment.entry.file << ": frame " << number << " is damaged";
      ++segmentFrames;
    }
    EXPECT_EQ(segment.entry.frames, segmentFrames) << segment.entry.file;
    EXPECT_EQ(segment.entry.firstMicros, segment.records.front().micros);
    EXPECT_EQ(segment.entry.lastMicros, segment.records.back().micros);
    EXPECT_EQ(segment.entry.firstGroupId, GroupId(first));
    frames += segmentFrames;
  }
  return frames;
}

}  // namespace netsession::recorder::test
