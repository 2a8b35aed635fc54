/*
 * Turns the session events of one device into commands for its write queue, and keeps the status
 * that Snapshot copies out. A message must pass Recording, which holds it back after disk errors
 * and drops, and then the segment policy, before it is queued. Disk trouble comes back through the
 * writer's counters and texts: Recording looks at the failure count on each message it is asked
 * about, Snapshot at the rest. Wall-clock times go into the status and outages, steady times into
 * pauses and rates.
 */
#include "device_recorder.h"

#include <algorithm>
#include <cstring>

#include "failure_text.h"
#include "recording/recording_format.h"
#include "recording/wall_clock.h"

namespace netsession::recorder {
namespace {

// After a disk error the device tries a new segment at the first group start this long after.
constexpr uint64_t kDiskRetryMicros = 2000000;
// Drops this close together are one outage.
constexpr int64_t kDropJoinMicros = 5000000;

}  // namespace

std::unique_ptr<DeviceRecorder> DeviceRecorder::Create(const DeviceConfig& config, WriteLane& lane,
                                                       uint64_t queueBytes, LogFn log) {
  NetSession* session = NETSESSION_InitEx(
      config.host.c_str(), config.port, config.streamMode, config.auxName.c_str(),
      config.user.c_str(), config.password.c_str(), static_cast<int32_t>(config.services));
  // Tested before the recorder is built, so session_ is never null in one; from then on the
  // recorder owns the session and its destructor releases it.
  if (!session) return nullptr;
  return std::unique_ptr<DeviceRecorder>(
      new DeviceRecorder(config, session, lane, queueBytes, std::move(log)));
}

DeviceRecorder::DeviceRecorder(const DeviceConfig& config, NetSession* session, WriteLane& lane,
                               uint64_t queueBytes, LogFn log)
    : config_(config),
      session_(session),
      queue_(lane, config.name, queueBytes),
      log_(std::move(log)),
      policy_(config.segments) {
  status_.name = config.name;
  status_.host = config.host;
  status_.port = config.port;
}

DeviceRecorder::~DeviceRecorder() {
  // Runs while queue_ still exists; the queue's own destructor then detaches the channel after
  // this close.
  CloseSegment();
  session_->Release(session_);
}

void DeviceRecorder::OnEvent(uint32_t event, uint64_t steadyMicros, int64_t wallMicros) {
  if (NETSESSION_IsLoginSuccess(event)) {
    OnLogin(wallMicros);
  } else if (IsFailureEvent(event)) {
    OnFailure(wallMicros);
  } else if (NETSESSION_IsOnlineMessage(event)) {
    OnMessage(event, steadyMicros, wallMicros);
  }
}

void DeviceRecorder::OnLogin(int64_t wallMicros) {
  // Kept beyond the login event, because the header of each later segment is built from it.
  std::memcpy(loginDeviceInfo_.data(), session_->deviceInfo, loginDeviceInfo_.size());
  status_.online = true;
  status_.sinceMicros = wallMicros;
  status_.lastOnlineMicros = wallMicros;
  EndOutage(OutageKind::kOffline, wallMicros);
  // The first login finds 0 and is not a reconnect; after three logins the count is 2.
  if (logins_++ > 0) ++status_.reconnects;
  log_("device " + config_.name + ": online");
}

void DeviceRecorder::OnFailure(int64_t wallMicros) {
  status_.lastFailure = FailureText(session_->diagnostics);
  status_.lastFailureMicros = wallMicros;
  ++status_.failedAttempts;
  // It was online until this moment, so this must come before the flag is cleared below.
  if (status_.online) status_.lastOnlineMicros = wallMicros;
  // Only the change to offline, or a failure before any login, starts an outage. Further failed
  // attempts just update the counts and the last failure, so one outage spans them all and keeps
  // its first reason.
  if (status_.online || status_.sinceMicros == 0) {
    log_("device " + config_.name + ": offline: " + status_.lastFailure);
    status_.online = false;
    status_.sinceMicros = wallMicros;
    BeginOutage(OutageKind::kOffline, wallMicros, status_.lastFailure);
  }
  // A new connection brings a new login reply, so the segment ends with the connection.
  CloseSegment();
}

void DeviceRecorder::OnMessage(uint32_t event, uint64_t steadyMicros, int64_t wallMicros) {
  if (!session_->lastMessage || session_->lastMessageLength <= 0) return;
  const bool video = (event & EVENT_MASK) == EVENT_VIDEO;
  const auto size = static_cast<uint64_t>(session_->lastMessageLength);
  ++status_.messagesReceived;
  status_.bytesReceived += size;
  bool groupStart = false;
  if (video) {
    ++status_.framesReceived;
    status_.lastFrameMicros = wallMicros;
    // The first frame ever seen counts as a group start; after that a change of id does. Ids 7, 7,
    // 8 give true, false, true.
    groupStart = !lastGroupId_ || *lastGroupId_ != session_->videoGroupId;
    // Updated for frames that are then skipped too, so that resuming in the middle of a group is
    // not taken for a start.
    lastGroupId_ = session_->videoGroupId;
  }
  if (!Recording(video, groupStart, steadyMicros)) {
    if (video) ++status_.framesSkipped;
    return;
  }
  // The policy is given the size with the record's overhead, not just the message's.
  const SegmentStep step =
      policy_.Next({video, groupStart, steadyMicros, size + recording::layout::kRecordOverhead});
  if (!step.write) {
    if (video) ++status_.framesSkipped;
    return;
  }
  // Close comes before open, so that a step asking for both ends the old segment first.
  if (step.close) queue_.Close();
  if (step.open) queue_.Open(wallMicros, SegmentHeader(wallMicros));
  if (!queue_.Append(wallMicros, steadyMicros, {session_->lastMessage, size}, video)) {
    // The disk is behind: this frame and the rest of its group are dropped whole.
    if (video) ++status_.framesDroppedQueue;
    NoteDrop(wallMicros, "the write queue was full");
    // A message of either sort that finds no room starts the wait; the segment itself is not
    // closed here.
    resyncing_ = true;
  }
}

// Whether this message may be recorded: not while the writer is recovering from a disk error
// or after a drop, until the next group start.
bool DeviceRecorder::Recording(bool video, bool groupStart, uint64_t steadyMicros) {
  const uint64_t failures = queue_.status().failures.load();
  // Compared for any change, since several failures may have been counted since the last message.
  if (failures != seenWriterFailures_) {
    seenWriterFailures_ = failures;
    policy_.Reset();
    // Counted from the message that notices the failure, not from the failure itself: noticed at
    // 10000000, messages are refused until 12000000.
    pausedUntilMicros_ = steadyMicros + kDiskRetryMicros;
  }
  if (steadyMicros < pausedUntilMicros_) return false;
  if (resyncing_) {
    // Other messages wait as well, so what follows a drop begins with a video group start. A group
    // start during the disk pause does not end this wait, as the pause returns first.
    if (!video || !groupStart) return false;
    resyncing_ = false;
  }
  return true;
}

// A new header for each segment, shared with the writer, which reads it on its own thread after
// this call has returned.
std::shared_ptr<const recording::Header> DeviceRecorder::SegmentHeader(int64_t wallMicros) const {
  auto header = std::make_shared<recording::Header>();
  header->createdMicros = wallMicros;
  header->deviceName = config_.name;
  header->host = config_.host;
  header->port = config_.port;
  header->user = config_.user;
  std::copy(loginDeviceInfo_.begin(), loginDeviceInfo_.end(), header->deviceInfo.begin());
  return header;
}

void DeviceRecorder::BeginOutage(OutageKind kind, int64_t wallMicros, std::string reason) {
  auto& outages = status_.outages;
  // With 64 kept, the oldest goes before the next is added.
  if (outages.size() == kKeptOutages) outages.erase(outages.begin());
  outages.push_back({kind, wallMicros, 0, std::move(reason)});
}

void DeviceRecorder::EndOutage(OutageKind kind, int64_t wallMicros) {
  for (auto& outage : status_.outages) {
    if (outage.kind == kind && outage.toMicros == 0) outage.toMicros = wallMicros;
  }
}

void DeviceRecorder::NoteDrop(int64_t wallMicros, const char* reason) {
  status_.lastDropMicros = wallMicros;
  // Searches back past outages of other kinds. Drops at 10 s and 14 s join, and one at 18 s joins
  // too, being 4 s after the new end; one at 19 s, exactly 5 s after 14 s, begins its own.
  for (auto it = status_.outages.rbegin(); it != status_.outages.rend(); ++it) {
    if (it->kind == OutageKind::kDropped && it->reason == reason &&
        wallMicros - it->toMicros < kDropJoinMicros) {
      it->toMicros = wallMicros;
      return;
    }
  }
  BeginOutage(OutageKind::kDropped, wallMicros, reason);
  // Given an end at once, since 0 would mark the drop as still lasting.
  status_.outages.back().toMicros = wallMicros;
}

void DeviceRecorder::CloseSegment() {
  if (policy_.Close()) queue_.Close();
}

void DeviceRecorder::Snapshot(uint64_t steadyMicros, DeviceStatus& into) {
  const WriterStatus& writer = queue_.status();
  writer.CopyTexts(status_.segment, status_.diskError);
  const int64_t wallMicros = recording::WallClockMicros();
  // diskErrorSinceMicros remembers whether the error was already known, so an outage begins and
  // ends only on a change between snapshots, at the time of the snapshot that sees it.
  if (status_.diskError.empty() && status_.diskErrorSinceMicros != 0) {
    status_.diskErrorSinceMicros = 0;
    EndOutage(OutageKind::kDiskError, wallMicros);
  } else if (!status_.diskError.empty() && status_.diskErrorSinceMicros == 0) {
    status_.diskErrorSinceMicros = wallMicros;
    BeginOutage(OutageKind::kDiskError, wallMicros, status_.diskError);
  }
  status_.openSegmentBytes = writer.openBytes.load();
  status_.diskBytes = writer.closedBytes.load() + status_.openSegmentBytes;
  status_.segmentsClosed = writer.segmentsClosed.load();
  status_.framesWritten = writer.framesWritten.load();
  const uint64_t droppedDisk = writer.framesDropped.load();
  // Compared with the previous snapshot's count, so it must come before that is overwritten.
  if (droppedDisk != status_.framesDroppedDisk) NoteDrop(wallMicros, "the disk refused them");
  status_.framesDroppedDisk = droppedDisk;
  // The first call only sets the baseline. Later, 50 frames and 1000000 bytes over 2 s give 25
  // frames and 4000000 bits per second. The test also keeps the unsigned difference from being
  // zero or wrapping.
  if (rateMicros_ != 0 && steadyMicros > rateMicros_) {
    const double seconds = static_cast<double>(steadyMicros - rateMicros_) / 1e6;
    status_.framesPerSecond = static_cast<double>(status_.framesReceived - rateFrames_) / seconds;
    status_.bitsPerSecond = static_cast<double>(status_.bytesReceived - rateBytes_) * 8 / seconds;
  }
  rateMicros_ = steadyMicros;
  rateFrames_ = status_.framesReceived;
  rateBytes_ = status_.bytesReceived;
  into = status_;
}

}  // namespace netsession::recorder
