// The device's timed streams, replay and blast on a logged-in connection.
#include <algorithm>

#include "device.h"
#include "replay_file.h"

namespace devsim {

namespace {

// Beyond this much unsent output a connection's host is not keeping up; like a real device
// the simulator then drops stream messages rather than queue without bound.
constexpr size_t kBacklogLimit = 8u << 20;
// At most this many stream messages per connection and round, so one cannot starve others.
constexpr int kMessagesPerRound = 16;

Streams StreamsOff() {
  Streams off;
  off.videoFps = 0;
  off.audioIntervalMs = 0;
  off.eventIntervalMs = 0;
  return off;
}

uint32_t MillisSince(Clock::time_point start, Clock::time_point now) {
  return static_cast<uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count());
}

}  // namespace

void Device::StartStreams(Connection& c, Clock::time_point now) {
  if (options_.blast.enabled) {
    c.blast =
        std::make_unique<BlastBatch>(options_.profile, options_.streams, options_.blast, c.status);
    RefillBlast(c);
    return;
  }
  if (!options_.replay.file.empty()) {
    c.clock.Start(now, StreamsOff());
    c.replayStart = now;
    ScheduleReplay(c);
    return;
  }
  const Streams& streams = options_.streams;
  c.clock.Start(streams.staggered ? now - StaggerOffset(streams, c.id) : now, streams);
}

// The next replayed message is due at its recorded time after the replay's start.
void Device::ScheduleReplay(Connection& c) {
  if (c.replayIndex >= replay_.size()) {
    c.clock.Stop(StreamKind::kReplay);
    return;
  }
  const Clock::duration delay =
      ReplayDelay(replay_[c.replayIndex].replayAtMicros, options_.replay.speed);
  c.clock.Schedule(StreamKind::kReplay, c.replayStart + delay);
}

void Device::OnTime(Connection& c, Clock::time_point now) {
  if (!c.loggedIn || c.blast) return;
  for (int i = 0; i < kMessagesPerRound && !c.quiet; ++i) {
    const auto kind = c.clock.Due(now);
    if (!kind) return;
    if (c.out.size() < kBacklogLimit) Emit(c, *kind, now);
    c.clock.Advance(*kind, now);
  }
}

void Device::Emit(Connection& c, StreamKind kind, Clock::time_point now) {
  const Streams& streams = options_.streams;
  switch (kind) {
    case StreamKind::kVideo: {
      const uint32_t perGroup = streams.framesPerGroup;  // at least 1, as validated
      VideoFrame frame;
      frame.frameNumber = c.frames++;
      frame.groupId = frame.frameNumber / perGroup + 1;
      frame.firstOfGroup = frame.frameNumber % perGroup == 0;
      frame.millis = MillisSince(c.loginAt, now);
      frame.status = c.status;
      frame.payloadSize =
          frame.firstOfGroup ? streams.firstFramePayloadSize : streams.videoPayloadSize;
      frame.extraHeaderSize = streams.videoExtraHeaderSize;
      Queue(c, [&](Bytes& out) { AppendVideo(out, options_.profile, frame); });
      return;
    }
    case StreamKind::kAudio:
      Queue(c, [&](Bytes& out) {
        AppendAudio(out, options_.profile, c.audioBlocks++, streams.audioPayloadSize);
      });
      return;
    case StreamKind::kEvent:
      for (size_t i = 0; i < c.status.size(); ++i) c.status[i] ^= streams.eventToggleBits[i];
      Queue(c, [&](Bytes& out) { AppendEvent(out, c.status); });
      return;
    case StreamKind::kReplay:
      if (c.replayIndex < replay_.size()) {
        const auto& bytes = replay_[c.replayIndex++].bytes;
        Queue(c, [&](Bytes& out) { out.insert(out.end(), bytes.begin(), bytes.end()); });
      }
      if (c.replayIndex >= replay_.size() && options_.replay.loop) {
        c.replayIndex = 0;
        c.replayStart = now;
      }
      ScheduleReplay(c);
      return;
  }
}

void Device::RefillBlast(Connection& c) {
  if (!c.blast || c.quiet || c.BlastPending()) return;
  // A fault that falls due with the last batch strikes only once that batch has left.
  const FaultAction action = faults_.ActionAt(c.sent);
  if (action != FaultAction::kNone) {
    Strike(c, action);
    return;
  }
  const auto count = static_cast<uint32_t>(
      std::min<uint64_t>(c.blast->capacity(), faults_.MessagesBeforeAction(c.sent)));
  c.blast->Prepare(c.blastNext, count);
  c.blastOffset = 0;
  c.blastNext += count;
  c.sent += count;
  stats_.Update([&](Stats& s) { s.messagesSent += count; });
}

}  // namespace devsim
