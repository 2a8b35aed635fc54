/*
 * Keeps running totals for a run of records, taken singly or by joining two runs. The counts
 * double as "nothing seen yet" flags for the first values, so they are tested before they grow.
 */
#include "recording/summary.h"

#include "recording/message_kind.h"

namespace netsession::recording {

void Summary::Add(const Record& record) {
  if (records == 0) firstMicros = record.receivedMicros;
  lastMicros = record.receivedMicros;
  ++records;
  messageBytes += record.message.size();
  const std::optional<uint32_t> group = VideoGroupId(record.message);
  if (!group) return;
  if (videoFrames == 0) firstGroupId = *group;
  lastGroupId = *group;
  ++videoFrames;
}

void Summary::Append(const Summary& later) {
  if (later.records == 0) return;
  if (records == 0) firstMicros = later.firstMicros;
  lastMicros = later.lastMicros;
  records += later.records;
  messageBytes += later.messageBytes;
  // A later run without video must not overwrite the group ids with its zeros.
  if (later.videoFrames == 0) return;
  if (videoFrames == 0) firstGroupId = later.firstGroupId;
  lastGroupId = later.lastGroupId;
  videoFrames += later.videoFrames;
}

}  // namespace netsession::recording
