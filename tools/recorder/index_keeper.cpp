/*
 * Finishes closed segments, writes their index lines and deletes old ones on a thread of its own.
 * Track, Untrack, Add and Finish only put work into arrivals_ under the mutex and wake that
 * thread, so their callers do not wait for the disk. Run swaps the batch out, passes it to Take,
 * appends the index lines and applies retention in slices. After Start, the methods here use
 * catalog_ and channels_ on that thread alone, which is why they do so without the lock.
 */
#include "index_keeper.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <set>

#include "spread_work.h"

namespace netsession::recorder {
namespace {

constexpr auto kPassInterval = std::chrono::seconds(1);

}  // namespace

IndexKeeper::IndexKeeper(std::string outputDir, RetentionConfig retention, LogFn log, Clocks clocks)
    : outputDir_(std::move(outputDir)),
      log_(std::move(log)),
      clocks_(std::move(clocks)),
      retention_(retention),
      catalog_(outputDir_, log_) {}

IndexKeeper::~IndexKeeper() {
  Stop();
}

void IndexKeeper::Start() {
  // Set before the thread exists, so that the total is right before the first pass.
  totalClosedBytes_ = catalog_.TotalBytes();
  thread_ = std::thread([this] { Run(); });
  ::pthread_setname_np(thread_.native_handle(), "ns-index");
}

void IndexKeeper::Stop() {
  {
    GuardedLock lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  // The joinable check lets the destructor call Stop again after an explicit Stop.
  if (thread_.joinable()) thread_.join();
}

void IndexKeeper::Track(std::shared_ptr<DeviceChannel> channel) {
  {
    GuardedLock lock(mutex_);
    arrivals_.tracked.push_back(std::move(channel));
  }
  wake_.notify_one();
}

void IndexKeeper::Untrack(const std::shared_ptr<DeviceChannel>& channel) {
  {
    GuardedLock lock(mutex_);
    arrivals_.untracked.push_back(channel);
  }
  wake_.notify_one();
}

void IndexKeeper::Add(const std::string& device, const IndexEntry& entry) {
  {
    GuardedLock lock(mutex_);
    arrivals_.closed.push_back({device, entry});
  }
  wake_.notify_one();
}

void IndexKeeper::Finish(ClosingSegment segment) {
  {
    GuardedLock lock(mutex_);
    arrivals_.closing.push_back(std::move(segment));
  }
  wake_.notify_one();
}

// Does not wake the thread: the new limits are copied on its next turn, and its wait ends with the
// pass interval at the latest.
void IndexKeeper::SetRetention(const RetentionConfig& retention) {
  GuardedLock lock(mutex_);
  retention_ = retention;
}

void IndexKeeper::Run() {
  auto nextPass = std::chrono::steady_clock::now();
  bool sliceLeft = false;  // retention stopped at its slice's end with more to delete
  Arrivals arrivals;
  for (;;) {
    RetentionConfig retention;
    bool stop = false;
    {
      GuardedLock lock(mutex_);
      // The conditions are tested again after each wake, since a wait may end without cause. A
      // slice left over skips the wait, yet new arrivals are still taken between two slices.
      while (!stopping_ && arrivals_.empty() && !sliceLeft &&
             std::chrono::steady_clock::now() < nextPass) {
        lock.WaitUntil(wake_, nextPass);
      }
      // The producers get back the empty batch that Take cleared. As stopping_ is read under the
      // same lock, work queued before the stop is in this batch and gets its try at the index
      // before the loop ends.
      std::swap(arrivals, arrivals_);
      retention = retention_;
      stop = stopping_;
    }
    const bool closedArrived = !arrivals.closed.empty() || !arrivals.closing.empty();
    Take(arrivals);
    // Read after Take, because finishing segments can itself use up the interval.
    const bool due = std::chrono::steady_clock::now() >= nextPass;
    // New segments get their lines at once; lines refused earlier are tried again with each pass,
    // and once more at the stop.
    if ((due || closedArrived || stop) && catalog_.HasUnindexed()) AppendWaiting();
    if (stop) break;
    // The returned count does not tell which devices lost a file, so the figures of all of them
    // are shown again.
    if (due && catalog_.ForgetMissing(kMissingChecks) > 0) {
      totalClosedBytes_ = catalog_.TotalBytes();
      ShowClosedBytesOfAll();
    }
    if (due || sliceLeft) {
      sliceLeft = RetentionSlice(retention);
      if (due) nextPass = std::chrono::steady_clock::now() + kPassInterval;
    }
  }
  for (const auto& [device, file] : catalog_.Unindexed()) {
    log_("device " + device + ": " + file + " stays on disk without its index line");
  }
  channels_.clear();
}

// Many segments at once (a stop, or devices that began together ending their segments
// together) are finished on several threads: each waits for its disk writes, and the file
// system commits waits that come together at once rather than one after another.
void IndexKeeper::FinishAll(std::vector<ClosingSegment>& closing, std::vector<Closed>& closed) {
  // Each task writes only its own element, so the threads need no lock, and the results are
  // collected in the order of arrival. A segment that yields no entry is left out.
  std::vector<std::optional<IndexEntry>> entries(closing.size());
  SpreadWork(closing.size(), kSegmentsPerFinishThread,
             [&](size_t i) { entries[i] = FinishSegment(closing[i], log_); });
  for (size_t i = 0; i < closing.size(); ++i) {
    if (entries[i]) closed.push_back({closing[i].channel->device, *entries[i]});
  }
}

void IndexKeeper::Take(Arrivals& arrivals) {
  // Channels are added first and removed last, so that a segment closed in the same batch still
  // updates its device's figure.
  for (auto& channel : arrivals.tracked) {
    ShowClosedBytes(*channel);
    channels_[channel->device] = std::move(channel);
  }
  FinishAll(arrivals.closing, arrivals.closed);
  for (auto& closed : arrivals.closed) {
    catalog_.AddUnindexed(closed.device, closed.entry, clocks_.steadyMicros());
    const auto found = channels_.find(closed.device);
    if (found != channels_.end()) ShowClosedBytes(*found->second);
  }
  totalClosedBytes_ = catalog_.TotalBytes();
  for (const auto& channel : arrivals.untracked) {
    const auto found = channels_.find(channel->device);
    // A device may have been tracked again under the same name. If channel B has replaced A,
    // untracking A must leave B in place.
    if (found != channels_.end() && found->second == channel) channels_.erase(found);
  }
  arrivals.tracked.clear();
  arrivals.untracked.clear();
  arrivals.closing.clear();
  arrivals.closed.clear();
}

// A device whose index refuses a line keeps that line and the ones after it.
void IndexKeeper::AppendWaiting() {
  std::map<std::string, std::string> refused;
  catalog_.AppendUnindexed(&refused);
  for (const auto& [device, error] : refused) {
    const auto found = channels_.find(device);
    if (found == channels_.end()) continue;
    // Logged only when the text changes; otherwise a lasting failure would add a line with every
    // retry.
    if (found->second->status.error() != error) log_("device " + device + ": " + error);
    found->second->status.SetError(error);
  }
}

// True when the slice ended with more to delete. The pass's one line comes with its last.
bool IndexKeeper::RetentionSlice(const RetentionConfig& retention) {
  // Open segments count towards the total at their current size; only closed ones go.
  uint64_t openBytes = 0;
  for (const auto& [device, channel] : channels_) openBytes += channel->status.openBytes.load();
  std::set<std::string> changed;
  // pass_ is kept between slices, so that the counts of a long pass add up to one log line.
  const size_t deleted =
      catalog_.ApplyRetention(retention, {clocks_.wallMicros(), clocks_.steadyMicros(), openBytes},
                              &pass_, kSliceDeletions, &changed);
  if (deleted > 0) totalClosedBytes_ = catalog_.TotalBytes();
  for (const auto& device : changed) {
    const auto found = channels_.find(device);
    if (found != channels_.end()) ShowClosedBytes(*found->second);
  }
  // A full slice is taken to mean that more is left. If it happened to delete the last one due,
  // the next slice deletes nothing and closes the pass.
  if (deleted == kSliceDeletions) return true;
  if (pass_.count() > 0) {
    log_("retention: deleted " + std::to_string(pass_.count()) + " segments (" +
         std::to_string(pass_.byAge) + " by age, " + std::to_string(pass_.bySize) +
         " by total size), " + std::to_string(pass_.bytes) + " bytes");
  }
  // Cleared only at the end of a pass, so that the next one counts from zero.
  pass_ = {};
  return false;
}

void IndexKeeper::ShowClosedBytes(DeviceChannel& channel) const {
  channel.status.closedBytes = catalog_.DeviceBytes(channel.device);
}

void IndexKeeper::ShowClosedBytesOfAll() {
  for (auto& [device, channel] : channels_) ShowClosedBytes(*channel);
}

}  // namespace netsession::recorder
