#include "index_keeper.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <optional>

#include "recording/wall_clock.h"

namespace netsession::recorder {
namespace {

constexpr auto kPassInterval = std::chrono::seconds(1);

}  // namespace

IndexKeeper::IndexKeeper(std::string outputDir, RetentionConfig retention, LogFn log)
    : outputDir_(std::move(outputDir)),
      log_(std::move(log)),
      retention_(retention),
      catalog_(outputDir_, log_) {}

IndexKeeper::~IndexKeeper() {
  Stop();
}

void IndexKeeper::Start() {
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
      while (!stopping_ && arrivals_.empty() && !sliceLeft &&
             std::chrono::steady_clock::now() < nextPass) {
        lock.WaitUntil(wake_, nextPass);
      }
      std::swap(arrivals, arrivals_);
      retention = retention_;
      stop = stopping_;
    }
    const bool closedArrived = !arrivals.closed.empty() || !arrivals.closing.empty();
    Take(arrivals);
    const bool due = std::chrono::steady_clock::now() >= nextPass;
    if ((due || closedArrived || stop) && !unindexed_.empty()) AppendWaiting();
    if (stop) break;
    if (due || sliceLeft) {
      sliceLeft = RetentionSlice(retention);
      if (due) nextPass = std::chrono::steady_clock::now() + kPassInterval;
    }
  }
  for (const auto& closed : unindexed_) {
    log_("device " + closed.device + ": " + closed.entry.file +
         " stays on disk without its index line");
  }
  unindexed_.clear();
  channels_.clear();
}

// Many segments at once (a stop, or devices that began together ending their segments
// together) are finished on several threads: each waits for its disk writes, and the file
// system commits waits that come together at once rather than one after another.
void IndexKeeper::FinishAll(std::vector<ClosingSegment>& closing, std::vector<Closed>& closed) {
  std::vector<std::optional<IndexEntry>> entries(closing.size());
  const size_t helpers = std::min(kMaxFinishThreads, closing.size() / kSegmentsPerFinishThread);
  auto finish = [&](size_t first, size_t step) {
    for (size_t i = first; i < closing.size(); i += step) {
      entries[i] = FinishSegment(closing[i], log_);
    }
  };
  if (helpers <= 1) {
    finish(0, 1);
  } else {
    std::vector<std::thread> threads;
    for (size_t i = 0; i < helpers; ++i) threads.emplace_back(finish, i, helpers);
    for (auto& thread : threads) thread.join();
  }
  for (size_t i = 0; i < closing.size(); ++i) {
    if (entries[i]) closed.push_back({closing[i].channel->device, *entries[i]});
  }
}

void IndexKeeper::Take(Arrivals& arrivals) {
  for (auto& channel : arrivals.tracked) {
    ShowClosedBytes(*channel);
    channels_[channel->device] = std::move(channel);
  }
  FinishAll(arrivals.closing, arrivals.closed);
  for (auto& closed : arrivals.closed) {
    catalog_.Add(closed.device, closed.entry);
    const auto found = channels_.find(closed.device);
    if (found != channels_.end()) ShowClosedBytes(*found->second);
    unindexed_.push_back(std::move(closed));
  }
  totalClosedBytes_ = catalog_.TotalBytes();
  for (const auto& channel : arrivals.untracked) {
    const auto found = channels_.find(channel->device);
    if (found != channels_.end() && found->second == channel) channels_.erase(found);
  }
  arrivals.tracked.clear();
  arrivals.untracked.clear();
  arrivals.closing.clear();
  arrivals.closed.clear();
}

// In order; a device whose index refuses a line keeps that line and the ones after it.
void IndexKeeper::AppendWaiting() {
  std::map<std::string, std::string> refused;
  std::deque<Closed> left;
  for (auto& closed : unindexed_) {
    std::string error;
    if (refused.count(closed.device) == 0 &&
        AppendIndexLine(outputDir_ + "/" + closed.device + "/" + kIndexFileName, closed.entry,
                        &error)) {
      continue;
    }
    if (!error.empty()) refused[closed.device] = error;
    left.push_back(std::move(closed));
  }
  for (const auto& [device, error] : refused) {
    const auto found = channels_.find(device);
    if (found == channels_.end()) continue;
    if (found->second->status.error() != error) log_("device " + device + ": " + error);
    found->second->status.SetError(error);
  }
  unindexed_ = std::move(left);
}

// True when the slice ended with more to delete.
bool IndexKeeper::RetentionSlice(const RetentionConfig& retention) {
  const size_t deleted =
      catalog_.ApplyRetention(retention, recording::WallClockMicros(), kSliceDeletions);
  if (deleted == 0) return false;
  totalClosedBytes_ = catalog_.TotalBytes();
  ShowClosedBytesOfAll();
  return deleted == kSliceDeletions;
}

void IndexKeeper::ShowClosedBytes(DeviceChannel& channel) const {
  channel.status.closedBytes = catalog_.DeviceBytes(channel.device);
}

void IndexKeeper::ShowClosedBytesOfAll() {
  for (auto& [device, channel] : channels_) ShowClosedBytes(*channel);
}

}  // namespace netsession::recorder
