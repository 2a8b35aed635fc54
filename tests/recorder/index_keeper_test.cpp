#include "index_keeper.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "recorder_fixture.h"
#include "scratch_folder.h"
#include "segment_index.h"

namespace netsession::recorder {
namespace {

namespace fs = std::filesystem;

// Lines the index refused are tried again; retention rewriting that index in between writes
// them itself, so the retry must not add them a second time, nor the line of a segment the
// rewrite left out because retention deleted it. The index is a link into a folder that does
// not exist: appending through it fails, while the rewrite's rename replaces the link with a
// file of its own.
TEST(IndexKeeperTest, LinesRetriedAfterRetentionRewroteTheirIndexAreThereOnce) {
  const IndexEntry earlier{"earlier.nsrec", 1, 2, 1, 1, 5, 100};
  const IndexEntry first{"first.nsrec", 3, 4, 2, 2, 5, 100};
  const IndexEntry second{"second.nsrec", 5, 6, 3, 3, 5, 100};
  struct Case {
    const char* what;
    std::vector<IndexEntry> indexed;  // an earlier run's, in the index already
    std::vector<IndexEntry> closed;   // this run's, whose lines are refused
  };
  for (const Case& c : {Case{"an earlier run's segment goes", {earlier}, {first}},
                        Case{"a segment waiting for its line goes", {}, {first, second}}}) {
    SCOPED_TRACE(c.what);
    test::ScratchFolder folder;
    fs::create_directories(folder / "a");
    const std::string index = folder / ("a/" + std::string(kIndexFileName));
    fs::create_symlink(folder / "nowhere/index.jsonl", index);
    RetentionConfig retention;
    retention.maxTotalBytes = 150;  // room for one
    IndexKeeper keeper(folder.path(), retention, [](std::string_view) {});
    auto onDisk = [&](const IndexEntry& entry) {
      std::ofstream(folder / ("a/" + entry.file)) << std::string(entry.bytes, 'x');
    };
    for (const auto& entry : c.indexed) {
      onDisk(entry);
      keeper.catalog().Add("a", entry);
    }
    for (const auto& entry : c.closed) onDisk(entry);
    for (const auto& entry : c.closed) keeper.Add("a", entry);
    const std::string& deleted = (c.indexed.empty() ? c.closed : c.indexed).front().file;
    keeper.Start();
    ASSERT_TRUE(test::WaitUntil([&] {
      return !fs::exists(folder / ("a/" + deleted)) && !fs::is_symlink(index) &&
             !ReadIndex(index).empty();
    }));
    keeper.Stop();  // appends what is still waiting
    EXPECT_EQ(ReadIndex(index), std::vector<IndexEntry>{c.closed.back()});
  }
}

}  // namespace
}  // namespace netsession::recorder
