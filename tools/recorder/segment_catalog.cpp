#include "segment_catalog.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <queue>
#include <set>
#include <utility>

#include "folder_entries.h"
#include "segment_names.h"

namespace netsession::recorder {
namespace {

// An index names closed segments inside its own folder only; anything else is never deleted.
bool IsSegmentFileName(const std::string& name) {
  return !name.empty() && name.front() != '.' && name.find('/') == std::string::npos &&
         !IsPartialName(name);
}

}  // namespace

SegmentCatalog::SegmentCatalog(std::string outputDir, LogFn log)
    : outputDir_(std::move(outputDir)), log_(std::move(log)) {}

std::string SegmentCatalog::FolderOf(const std::string& device) const {
  return outputDir_ + "/" + device;
}

void SegmentCatalog::Load(const std::function<bool(const std::string& device)>& owns) {
  std::string error;
  for (const auto& device : FolderEntries(outputDir_, &error)) {
    if (!owns(device) || !IsFolder(FolderOf(device))) continue;
    for (const auto& entry : ReadIndex(FolderOf(device) + "/" + kIndexFileName)) {
      Add(device, entry);
    }
  }
}

void SegmentCatalog::Add(const std::string& device, const IndexEntry& entry,
                         std::optional<uint64_t> closedSteadyMicros) {
  segments_[device].push_back({entry, closedSteadyMicros});
  deviceBytes_[device] += entry.bytes;
  totalBytes_ += entry.bytes;
}

uint64_t SegmentCatalog::DeviceBytes(const std::string& device) const {
  const auto found = deviceBytes_.find(device);
  return found == deviceBytes_.end() ? 0 : found->second;
}

size_t SegmentCatalog::SegmentCount() const {
  size_t count = 0;
  for (const auto& [device, entries] : segments_) count += entries.size();
  return count;
}

// What an earlier run left is older than anything this one closed; among this run's own,
// the order of closing counts, whatever the wall clock said.
bool SegmentCatalog::Older(const Held& a, const Held& b) {
  if (a.closedSteadyMicros.has_value() != b.closedSteadyMicros.has_value()) {
    return !a.closedSteadyMicros.has_value();
  }
  if (a.closedSteadyMicros) return *a.closedSteadyMicros < *b.closedSteadyMicros;
  return a.entry.firstMicros < b.entry.firstMicros;
}

void SegmentCatalog::RewriteIndexes(const std::set<std::string>& devices) {
  for (const auto& device : devices) {
    if (!IsFolder(FolderOf(device))) continue;  // gone with its index
    std::vector<IndexEntry> entries;
    for (const auto& held : segments_[device]) entries.push_back(held.entry);
    std::string error;
    if (!RewriteIndex(FolderOf(device) + "/" + kIndexFileName, entries, &error)) {
      log_("retention: " + error);
    }
  }
}

size_t SegmentCatalog::ForgetMissing(size_t maxChecks) {
  std::map<std::string, Deleted> forgotten;
  auto forget = [&](const std::string& device, std::deque<Held>& entries, size_t at) {
    const uint64_t bytes = entries[at].entry.bytes;
    Deleted& gone = forgotten[device];
    ++gone.bySize;
    gone.bytes += bytes;
    deviceBytes_[device] -= bytes;
    totalBytes_ -= bytes;
    entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(at));
  };
  for (auto& [device, entries] : segments_) {
    if (entries.empty() || IsFolder(FolderOf(device))) continue;
    while (!entries.empty()) forget(device, entries, entries.size() - 1);
  }
  for (size_t visits = 0; visits < maxChecks && !segments_.empty(); ++visits) {
    auto it = segments_.lower_bound(checkDevice_);
    if (it == segments_.end() || it->first != checkDevice_) {
      if (it == segments_.end()) it = segments_.begin();
      checkDevice_ = it->first;
      checkIndex_ = 0;
    }
    auto& entries = it->second;
    if (checkIndex_ >= entries.size()) {
      const auto next = std::next(it);
      checkDevice_ = next == segments_.end() ? segments_.begin()->first : next->first;
      checkIndex_ = 0;
      continue;
    }
    const Held& held = entries[checkIndex_];
    if (PathTaken(FolderOf(it->first) + "/" + held.entry.file)) {
      ++checkIndex_;
    } else {
      forget(it->first, entries, checkIndex_);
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

bool SegmentCatalog::DeleteOldest(const std::string& device, Deleted* deleted) {
  auto& entries = segments_[device];
  const IndexEntry entry = entries.front().entry;
  const std::string path = FolderOf(device) + "/" + entry.file;
  if (IsSegmentFileName(entry.file) && ::unlink(path.c_str()) != 0 && errno != ENOENT) {
    log_("retention: cannot delete " + path + ": " + std::strerror(errno));
    return false;
  }
  entries.pop_front();
  deviceBytes_[device] -= entry.bytes;
  totalBytes_ -= entry.bytes;
  deleted->bytes += entry.bytes;
  return true;
}

size_t SegmentCatalog::ApplyRetention(const RetentionConfig& retention, const Now& now,
                                      Deleted* gone, size_t maxDeletions) {
  std::set<std::string> changed;
  size_t deleted = 0;
  if (retention.maxAgeSeconds > 0) {
    const auto maxAge = static_cast<int64_t>(retention.maxAgeSeconds * 1e6);
    // Old by the wall clock, and for this run's own segments by the monotonic one too.
    auto expired = [&](const Held& held) {
      return held.entry.lastMicros < now.wallMicros - maxAge &&
             (!held.closedSteadyMicros ||
              now.steadyMicros - *held.closedSteadyMicros >= static_cast<uint64_t>(maxAge));
    };
    for (auto& [device, entries] : segments_) {
      while (deleted < maxDeletions && !entries.empty() && expired(entries.front()) &&
             DeleteOldest(device, gone)) {
        changed.insert(device);
        ++deleted;
        ++gone->byAge;
      }
    }
  }
  if (retention.maxTotalBytes > 0 && totalBytes_ + now.openBytes > retention.maxTotalBytes) {
    // The devices by their oldest segment, so that each deletion costs a heap step rather
    // than a walk over every device.
    auto newer = [this](const std::string* a, const std::string* b) {
      return Older(segments_.at(*b).front(), segments_.at(*a).front());
    };
    std::priority_queue<const std::string*, std::vector<const std::string*>, decltype(newer)>
        oldest(newer);
    for (const auto& [device, entries] : segments_) {
      if (!entries.empty()) oldest.push(&device);
    }
    while (deleted < maxDeletions && totalBytes_ + now.openBytes > retention.maxTotalBytes &&
           !oldest.empty()) {
      const std::string& device = *oldest.top();
      oldest.pop();
      if (!DeleteOldest(device, gone)) break;
      changed.insert(device);
      ++deleted;
      ++gone->bySize;
      if (!segments_.at(device).empty()) oldest.push(&device);
    }
  }
  RewriteIndexes(changed);
  return deleted;
}

}  // namespace netsession::recorder
