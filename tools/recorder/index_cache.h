// The indexes of the device folders as the HTTP side reads them, for the coverage and the
// footage: each reread only when its size or time changed, so that a page of a thousand
// devices does not read a thousand files every two seconds. Safe from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "segment_index.h"

namespace netsession::recorder {

class IndexCache {
 public:
  using Entries = std::shared_ptr<const std::vector<IndexEntry>>;

  explicit IndexCache(std::string outputDir);

  // The closed segments of `device` in index order; `device` must be a configured name.
  Entries Of(const std::string& device);
  std::string FolderOf(const std::string& device) const;

 private:
  struct Cached {
    int64_t changedNanos = -1;
    uint64_t size = 0;
    Entries entries;
  };

  const std::string outputDir_;
  std::mutex mutex_;
  std::map<std::string, Cached> cache_;
};

}  // namespace netsession::recorder
