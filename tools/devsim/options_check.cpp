/*
 * Tests the options one rule at a time and stops at the first one broken, with `error` set to the
 * reason; on success `error` is left as it was. Sizes are measured as whole messages, header
 * included, using the same VideoMessageSize that the video builder uses.
 */
#include "options_check.h"

#include <algorithm>

#include "messages.h"
#include "payloads.h"
#include "wire/format.h"

namespace devsim {

namespace format = netsession::format;

namespace {

constexpr double kMinReplaySpeed = 0.01;
constexpr double kMaxReplaySpeed = 1000;

// A message of exactly the maximum length still passes.
bool Fits(size_t messageSize) {
  return messageSize <= format::kMaxMessageLength;
}

}  // namespace

bool ValidateOptions(const Options& options, std::string& error) {
  const Streams& s = options.streams;
  // The first frame of a group has its own size, so the larger of the two decides.
  const uint32_t largestFrame = std::max(s.videoPayloadSize, s.firstFramePayloadSize);
  if (!Fits(VideoMessageSize(largestFrame, s.videoExtraHeaderSize))) {
    error = "video messages would exceed " + std::to_string(format::kMaxMessageLength) + " bytes";
    return false;
  }
  if (!Fits(size_t{format::kAudioHeaderLength} + s.audioPayloadSize)) {
    error = "audio messages would exceed " + std::to_string(format::kMaxMessageLength) + " bytes";
    return false;
  }
  if (s.framesPerGroup == 0) {
    error = "frames per group must be at least 1";
    return false;
  }
  // At 1000 frames a second they are one millisecond apart. Zero passes, as it means no video.
  if (s.videoFps > 1000) {
    error = "video frame rate above 1000";
    return false;
  }
  // The blast size matters only when blast is on. Below the minimum of 8 bytes the two copies of
  // the sequence number would overlap.
  if (options.blast.enabled &&
      (options.blast.payloadSize < kMinBlastPayload ||
       !Fits(VideoMessageSize(options.blast.payloadSize, s.videoExtraHeaderSize)))) {
    error = "blast payload size must be from " + std::to_string(kMinBlastPayload) +
            " bytes up to what fits a message of " + std::to_string(format::kMaxMessageLength);
    return false;
  }
  if (options.faults.resumeReadingAfter && !options.faults.stopReading) {
    error = "resuming reading needs a device that stopped reading";
    return false;
  }
  // Written as "not within range" so that NaN, for which both comparisons are false, is refused
  // too.
  if (!(options.replay.speed >= kMinReplaySpeed && options.replay.speed <= kMaxReplaySpeed)) {
    error = "replay speed must be from 0.01 to 1000";
    return false;
  }
  if (options.blast.enabled && !options.replay.file.empty()) {
    error = "blast and replay both replace the streams; choose one";
    return false;
  }
  return true;
}

}  // namespace devsim
