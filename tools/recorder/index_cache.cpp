/*
 * Keeps each device's parsed index with the time and size its file had, and hands it out as a
 * shared pointer that stays valid when a newer one replaces it.
 */
#include "index_cache.h"

#include <sys/stat.h>

namespace netsession::recorder {

IndexCache::IndexCache(std::string outputDir) : outputDir_(std::move(outputDir)) {}

std::string IndexCache::FolderOf(const std::string& device) const {
  return outputDir_ + "/" + device;
}

IndexCache::Entries IndexCache::Of(const std::string& device) {
  const std::string path = FolderOf(device) + "/" + kIndexFileName;
  struct stat info {};
  const bool present = ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
  // A missing file is cached as well, as time -1 and size 0 with no entries.
  const int64_t changed =
      present ? int64_t{info.st_mtim.tv_sec} * 1000000000 + info.st_mtim.tv_nsec : -1;
  const uint64_t size = present ? static_cast<uint64_t>(info.st_size) : 0;
  {
    std::lock_guard lock(mutex_);
    const auto found = cache_.find(device);
    if (found != cache_.end() && found->second.changedNanos == changed &&
        found->second.size == size) {
      return found->second.entries;
    }
  }
  // Read without the lock, so that a slow disk does not hold up other devices. As the file was
  // looked at before, a change during the read shows as a difference on the next call.
  auto entries = std::make_shared<const std::vector<IndexEntry>>(
      present ? ReadIndex(path) : std::vector<IndexEntry>{});
  std::lock_guard lock(mutex_);
  cache_[device] = {changed, size, entries};
  return entries;
}

}  // namespace netsession::recorder
