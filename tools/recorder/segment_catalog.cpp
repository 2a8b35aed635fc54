/*
 * Keeps an in-memory list of each device's closed segments, oldest first, with byte totals, and
 * keeps the index files on disk in step with it. Load fills it from the indexes and Add appends as
 * segments close. Retention takes segments off the front, deletes their files and rewrites the
 * indexes concerned. Two invariants tie the methods together: oldest_ holds one rank per device
 * that has segments, taken from its front segment, and a device's `unindexed` counts the segments
 * at its tail whose index line is not yet written.
 */
#include "segment_catalog.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <tuple>
#include <utility>
#include <vector>

#include "folder_entries.h"
#include "segment_names.h"
#include "spread_work.h"

namespace netsession::recorder {
namespace {

// An index names closed segments inside its own folder only; anything else is never deleted.
bool IsSegmentFileName(const std::string& name) {
  // The slash test rejects names such as "../x" that would lead out of the folder.
  return !name.empty() && name.front() != '.' && name.find('/') == std::string::npos &&
         !IsPartialName(name);
}

}  // namespace

SegmentCatalog::SegmentCatalog(std::string outputDir, LogFn log)
    : outputDir_(std::move(outputDir)), log_(std::move(log)) {}

std::string SegmentCatalog::FolderOf(const std::string& device) const {
  return outputDir_ + "/" + device;
}

std::string SegmentCatalog::IndexOf(const std::string& device) const {
  return FolderOf(device) + "/" + kIndexFileName;
}

// Segments without a monotonic close time sort before this run's own. As thisRun is compared
// first, wall-clock and monotonic times are never compared with each other; equal times fall back
// to the device name.
bool SegmentCatalog::Rank::operator<(const Rank& other) const {
  return std::tie(thisRun, when, *device) < std::tie(other.thisRun, other.when, *other.device);
}

// Needs at least one segment. The rank keeps a pointer to the name, so callers must pass the key
// stored in devices_, not a temporary.
SegmentCatalog::Rank SegmentCatalog::RankOf(const std::string& device, const Device& held) const {
  const Held& front = held.segments.front();
  if (front.closedSteadyMicros) {
    return {true, static_cast<int64_t>(*front.closedSteadyMicros), &device};
  }
  return {false, front.entry.firstMicros, &device};
}

// Must run before the front segment changes: the entry is found by recomputing the rank from it.
void SegmentCatalog::Unrank(const std::string& device, const Device& held) {
  if (!held.segments.empty()) oldest_.erase(RankOf(device, held));
}

void SegmentCatalog::Rerank(const std::string& device, const Device& held) {
  if (!held.segments.empty()) oldest_.insert(RankOf(device, held));
}

void SegmentCatalog::Load(const std::function<bool(const std::string& device)>& owns) {
  std::string error;
  for (const auto& device : FolderEntries(outputDir_, &error)) {
    if (!owns(device) || !IsFolder(FolderOf(device))) continue;
    for (const auto& entry : ReadIndex(IndexOf(device))) Add(device, entry);
  }
}

void SegmentCatalog::Add(const std::string& device, const IndexEntry& entry,
                         std::optional<uint64_t> closedSteadyMicros) {
  const auto [it, added] = devices_.try_emplace(device);
  Device& held = it->second;
  const bool first = held.segments.empty();
  held.segments.push_back({entry, closedSteadyMicros});
  // Only a device's first segment changes its front, so later ones leave the rank alone. The
  // segment has to be in the list already, since the rank is read from it.
  if (first) Rerank(it->first, held);
  held.bytes += entry.bytes;
  totalBytes_ += entry.bytes;
}

void SegmentCatalog::AddUnindexed(const std::string& device, const IndexEntry& entry,
                                  uint64_t closedSteadyMicros) {
  Add(device, entry, closedSteadyMicros);
  ++devices_[device].unindexed;
  unindexedDevices_.insert(device);
}

// Retries the waiting lines, oldest first for each device. A failure ends that device's turn,
// which keeps its lines in order, and the other devices still get theirs.
void SegmentCatalog::AppendUnindexed(std::map<std::string, std::string>* refused) {
  for (auto next = unindexedDevices_.begin(); next != unindexedDevices_.end();) {
    const std::string& device = *next;
    Device& held = devices_[device];
    while (held.unindexed > 0) {
      // The first waiting segment: with 5 segments and 2 unindexed it is number 3, then number 4
      // once the count drops to 1.
      const Held& waiting = held.segments[held.segments.size() - held.unindexed];
      std::string error;
      if (!AppendIndexLine(IndexOf(device), waiting.entry, &error)) {
        (*refused)[device] = error;
        break;
      }
      --held.unindexed;
    }
    next = held.unindexed == 0 ? unindexedDevices_.erase(next) : std::next(next);
  }
}

std::vector<std::pair<std::string, std::string>> SegmentCatalog::Unindexed() const {
  std::vector<std::pair<std::string, std::string>> waiting;
  for (const auto& device : unindexedDevices_) {
    const Device& held = devices_.at(device);
    for (size_t i = held.segments.size() - held.unindexed; i < held.segments.size(); ++i) {
      waiting.emplace_back(device, held.segments[i].entry.file);
    }
  }
  return waiting;
}

uint64_t SegmentCatalog::DeviceBytes(const std::string& device) const {
  const auto found = devices_.find(device);
  return found == devices_.end() ? 0 : found->second.bytes;
}

size_t SegmentCatalog::SegmentCount() const {
  size_t count = 0;
  for (const auto& [device, held] : devices_) count += held.segments.size();
  return count;
}

// A rewrite writes the lines still waiting as well: they are in the index from then on.
void SegmentCatalog::RewriteIndexes(const std::set<std::string>& devices) {
  std::vector<IndexEntry> entries;
  for (const auto& device : devices) {
    if (!IsFolder(FolderOf(device))) continue;  // gone with its index
    Device& held = devices_[device];
    entries.clear();
    for (const auto& segment : held.segments) entries.push_back(segment.entry);
    std::string error;
    // On failure the waiting count stays, so AppendUnindexed still tries those lines later.
    if (!RewriteIndex(IndexOf(device), entries, &error)) {
      log_("retention: " + error);
      continue;
    }
    held.unindexed = 0;
    unindexedDevices_.erase(device);
  }
}

// Takes the segment at `at` out of the catalog; one still waiting for its line loses it.
void SegmentCatalog::Forget(const std::string& device, Device& held, size_t at) {
  const uint64_t bytes = held.segments[at].entry.bytes;
  if (at == 0) Unrank(device, held);
  // Tested before the erase, while the size still includes this segment: with 5 segments and 2
  // unindexed, positions 3 and 4 are waiting.
  if (at >= held.segments.size() - held.unindexed) --held.unindexed;
  held.segments.erase(held.segments.begin() + static_cast<std::ptrdiff_t>(at));
  if (at == 0) Rerank(device, held);
  if (held.unindexed == 0) unindexedDevices_.erase(device);
  held.bytes -= bytes;
  totalBytes_ -= bytes;
}

// Drops segments whose files have vanished. Devices whose whole folder is gone are emptied on
// every call; single files are checked at most maxChecks at a time, from a cursor kept between
// calls, so that repeated calls work through the catalog.
size_t SegmentCatalog::ForgetMissing(size_t maxChecks) {
  std::map<std::string, Deleted> forgotten;
  auto forget = [&](const std::string& device, Device& held, size_t at) {
    Deleted& gone = forgotten[device];
    ++gone.bySize;
    gone.bytes += held.segments[at].entry.bytes;
    Forget(device, held, at);
  };
  for (auto& [device, held] : devices_) {
    // Emptied from the back, so the rank changes only once, when the last segment goes.
    if (held.segments.empty() || IsFolder(FolderOf(device))) continue;
    while (!held.segments.empty()) forget(device, held, held.segments.size() - 1);
  }
  for (size_t visits = 0; visits < maxChecks && !devices_.empty(); ++visits) {
    auto it = devices_.lower_bound(checkDevice_);
    // The cursor's device is not in the catalog, as on the first call: go on with the next name in
    // order, or wrap to the first.
    if (it == devices_.end() || it->first != checkDevice_) {
      if (it == devices_.end()) it = devices_.begin();
      checkDevice_ = it->first;
      checkIndex_ = 0;
    }
    Device& held = it->second;
    // Moving to the next device uses up a visit too, so the loop ends even when no device has
    // segments.
    if (checkIndex_ >= held.segments.size()) {
      const auto next = std::next(it);
      checkDevice_ = next == devices_.end() ? devices_.begin()->first : next->first;
      checkIndex_ = 0;
      continue;
    }
    if (PathTaken(FolderOf(it->first) + "/" + held.segments[checkIndex_].entry.file)) {
      ++checkIndex_;
    } else {
      // The index stays put, because the following segment slides into this position.
      forget(it->first, held, checkIndex_);
    }
  }
  size_t count = 0;
  std::set<std::string> changed;
  for (const auto& [device, gone] : forgotten) {
    log_("device " + device + ": " + std::to_string(gone.count()) + " segments (" +
         std::to_string(gone.bytes) +
         " bytes) are no longer on disk, deleted from outside the recorder; they are no longer "
         "counted");
    count += gone.count();
    changed.insert(device);
  }
  RewriteIndexes(changed);
  return count;
}

SegmentCatalog::Victim SegmentCatalog::TakeOldest(const std::string& device, bool byAge) {
  Device& held = devices_[device];
  // The waiting segments are at the tail, so the front one is waiting only if all of them are.
  Victim victim{&device, held.segments.front(), byAge, held.unindexed == held.segments.size()};
  Forget(device, held, 0);
  return victim;
}

// Undoes TakeOldest: the segment returns to the front with its bytes, its rank and, where it
// applied, its place among the waiting ones.
void SegmentCatalog::PutBack(Victim victim) {
  const std::string& device = *victim.device;
  Device& held = devices_[device];
  Unrank(device, held);
  held.bytes += victim.segment.entry.bytes;
  totalBytes_ += victim.segment.entry.bytes;
  held.segments.push_front(std::move(victim.segment));
  Rerank(device, held);
  if (victim.unindexed) {
    ++held.unindexed;
    unindexedDevices_.insert(device);
  }
}

// In the order of deletion, out of the catalog: what is past the age limit, then the oldest
// until the total fits, counting `keptBytes` still on disk beside the catalog's.
std::vector<SegmentCatalog::Victim> SegmentCatalog::ChooseVictims(const RetentionConfig& retention,
                                                                  const Now& now, size_t most,
                                                                  uint64_t keptBytes) {
  // A limit of 0 switches that rule off, and `most` caps both rules together.
  std::vector<Victim> victims;
  if (retention.maxAgeSeconds > 0) {
    const auto maxAge = static_cast<int64_t>(retention.maxAgeSeconds * 1e6);
    // Old by the wall clock, and for this run's own segments by the monotonic one too.
    auto expired = [&](const Held& held) {
      // A wall clock that jumps ahead cannot expire this run's segments by itself, as their
      // monotonic age must reach the limit as well.
      return held.entry.lastMicros < now.wallMicros - maxAge &&
             (!held.closedSteadyMicros ||
              now.steadyMicros - *held.closedSteadyMicros >= static_cast<uint64_t>(maxAge));
    };
    for (auto& [device, held] : devices_) {
      // Stops at the first segment that has not expired, even if a later one has.
      while (victims.size() < most && !held.segments.empty() && expired(held.segments.front())) {
        victims.push_back(TakeOldest(device, true));
      }
    }
  }
  // With a limit of 100, 90 in the catalog, 5 kept and 10 open, the sum is 105 and the oldest
  // goes; if it held 20, the sum is 85 and the loop ends.
  while (victims.size() < most && retention.maxTotalBytes > 0 &&
         totalBytes_ + keptBytes + now.openBytes > retention.maxTotalBytes && !oldest_.empty()) {
    // Refers to the key in devices_, so it outlives the rank entry that TakeOldest erases.
    const std::string& device = *oldest_.begin()->device;
    victims.push_back(TakeOldest(device, false));
  }
  return victims;
}

void SegmentCatalog::DeleteFiles(std::vector<Victim>& victims) const {
  // Each call writes only to its own victim, so the work can be split without a lock.
  SpreadWork(victims.size(), kDeletionsPerThread, [&](size_t i) {
    Victim& victim = victims[i];
    const std::string path = FolderOf(*victim.device) + "/" + victim.segment.entry.file;
    // A file that is already gone counts as deleted.
    if (IsSegmentFileName(victim.segment.entry.file) && ::unlink(path.c_str()) != 0 &&
        errno != ENOENT) {
      victim.error = errno;
    }
  });
}

// A segment that could not be deleted stays out while others are chosen in its place, then
// goes back where it was.
size_t SegmentCatalog::ApplyRetention(const RetentionConfig& retention, const Now& now,
                                      Deleted* gone, size_t maxDeletions,
                                      std::set<std::string>* changedDevices) {
  std::vector<Victim> stuck;
  uint64_t stuckBytes = 0;
  std::set<std::string> changed;
  size_t deleted = 0;
  // Another pass runs only if the last one met new failures, since only those leave the limit
  // unmet. SIZE_MAX lets the first pass in.
  for (size_t stuckBefore = SIZE_MAX; stuck.size() != stuckBefore && deleted < maxDeletions;) {
    stuckBefore = stuck.size();
    std::vector<Victim> victims = ChooseVictims(retention, now, maxDeletions - deleted, stuckBytes);
    DeleteFiles(victims);
    for (auto& victim : victims) {
      if (victim.error != 0) {
        log_("retention: cannot delete " + FolderOf(*victim.device) + "/" +
             victim.segment.entry.file + ": " + std::strerror(victim.error));
        // These bytes are out of the catalog but still on disk, so the next choice must count
        // them.
        stuckBytes += victim.segment.entry.bytes;
        stuck.push_back(std::move(victim));
        continue;
      }
      ++deleted;
      ++(victim.byAge ? gone->byAge : gone->bySize);
      gone->bytes += victim.segment.entry.bytes;
      changed.insert(*victim.device);
    }
  }
  // In reverse, because each goes to the front: with A1 and A2 stuck, A2 returns first and A1
  // lands ahead of it.
  for (auto victim = stuck.rbegin(); victim != stuck.rend(); ++victim) {
    PutBack(std::move(*victim));
  }
  // Runs after the stuck segments are back, so that their lines stay in the rewritten indexes.
  RewriteIndexes(changed);
  if (changedDevices) changedDevices->insert(changed.begin(), changed.end());
  return deleted;
}

}  // namespace netsession::recorder
