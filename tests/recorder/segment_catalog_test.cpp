#include "segment_catalog.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "scratch_folder.h"
#include "segment_index.h"

namespace netsession::recorder {
namespace {

namespace fs = std::filesystem;

constexpr int64_t kHour = 3600ll * 1000000;

TEST(SegmentIndexTest, LinesRoundTripAndBadLinesAreSkipped) {
  test::ScratchFolder folder;
  const IndexEntry entry{"20261224T000000.000000Z.nsrec", 1, 2, 7, 9, 50, 123456};
  const std::string line = IndexLine(entry);
  EXPECT_EQ(line.back(), '\n');
  IndexEntry parsed;
  ASSERT_TRUE(ParseIndexLine(line, &parsed));
  EXPECT_EQ(parsed, entry);
  for (const char* bad : {"", "{", "[]", "{\"file\":\"x\"}", "{\"file\":3}"}) {
    EXPECT_FALSE(ParseIndexLine(bad, &parsed)) << bad;
  }
  // Numbers that do not fit their field are refused, not cast.
  const std::string head = "{\"file\":\"x\",\"firstMicros\":1,\"lastMicros\":2,";
  for (const std::string tail :
       {"\"firstGroupId\":5000000000,\"lastGroupId\":1,", "\"firstGroupId\":1.5,\"lastGroupId\":1,",
        "\"firstGroupId\":-1,\"lastGroupId\":1,"}) {
    EXPECT_FALSE(ParseIndexLine(head + tail + "\"frames\":1,\"bytes\":1}", &parsed)) << tail;
  }
  EXPECT_FALSE(
      ParseIndexLine("{\"file\":\"x\",\"firstMicros\":1e300,\"lastMicros\":2,\"firstGroupId\":1,"
                     "\"lastGroupId\":1,\"frames\":-3,\"bytes\":1}",
                     &parsed));
  const std::string path = folder / kIndexFileName;
  std::string error;
  ASSERT_TRUE(AppendIndexLine(path, entry, &error)) << error;
  std::ofstream(path, std::ios::app) << "{\"file\": \"torn";  // a line cut short
  std::ofstream(path, std::ios::app) << "\n";
  IndexEntry second = entry;
  second.file = "b.nsrec";
  ASSERT_TRUE(AppendIndexLine(path, second, &error)) << error;
  EXPECT_EQ(ReadIndex(path), (std::vector<IndexEntry>{entry, second}));
}

class SegmentCatalogTest : public ::testing::Test {
 protected:
  // A closed segment of `bytes` bytes whose records span [first, last], on disk and indexed.
  void AddSegment(const std::string& device, const std::string& file, int64_t first, int64_t last,
                  uint64_t bytes) {
    fs::create_directories(folder_ / device);
    std::ofstream(folder_ / device + "/" + file) << std::string(bytes, 'x');
    std::string error;
    ASSERT_TRUE(AppendIndexLine(folder_ / device + "/" + kIndexFileName,
                                {file, first, last, 1, 2, 3, bytes}, &error));
  }

  bool Exists(const std::string& device, const std::string& file) {
    return fs::exists(folder_ / device + "/" + file);
  }

  std::vector<std::string> Indexed(const std::string& device) {
    std::vector<std::string> files;
    for (const auto& entry : ReadIndex(folder_ / device + "/" + kIndexFileName)) {
      files.push_back(entry.file);
    }
    return files;
  }

  test::ScratchFolder folder_;
  SegmentCatalog::Deleted deleted_;  // what the passes of a test deleted, added up
  std::vector<std::string> log_;
  LogFn log = [this](std::string_view line) { log_.emplace_back(line); };
};

TEST_F(SegmentCatalogTest, DeletesSegmentsOlderThanTheAgeLimit) {
  AddSegment("a", "1.nsrec", 0, 1 * kHour, 10);
  AddSegment("a", "2.nsrec", 1 * kHour, 5 * kHour, 10);
  AddSegment("b", "3.nsrec", 0, 2 * kHour, 10);
  SegmentCatalog catalog(folder_.path(), log);
  catalog.Load([](const std::string&) { return true; });
  EXPECT_EQ(catalog.TotalBytes(), 30u);
  RetentionConfig retention;
  retention.maxAgeSeconds = 3 * 3600;
  EXPECT_EQ(catalog.ApplyRetention(retention, {6 * kHour, 0, 0}, &deleted_), 2u);
  EXPECT_FALSE(Exists("a", "1.nsrec"));
  EXPECT_TRUE(Exists("a", "2.nsrec"));
  EXPECT_FALSE(Exists("b", "3.nsrec"));
  EXPECT_EQ(Indexed("a"), std::vector<std::string>{"2.nsrec"});
  EXPECT_TRUE(Indexed("b").empty());
  EXPECT_EQ(catalog.TotalBytes(), 10u);
}

// The oldest segments of all devices go first, until the total fits; a segment being written
// is in no index and stays.
TEST_F(SegmentCatalogTest, DeletesTheOldestOfAllDevicesUntilTheTotalFits) {
  AddSegment("a", "1.nsrec", 0, 1, 100);
  AddSegment("b", "2.nsrec", 5, 6, 100);
  AddSegment("a", "3.nsrec", 10, 11, 100);
  AddSegment("b", "4.nsrec", 20, 21, 100);
  std::ofstream(folder_ / "a/5.nsrec.partial") << std::string(1000, 'x');
  SegmentCatalog catalog(folder_.path(), log);
  catalog.Load([](const std::string&) { return true; });
  RetentionConfig retention;
  retention.maxTotalBytes = 250;
  EXPECT_EQ(catalog.ApplyRetention(retention, {100, 0, 0}, &deleted_), 2u);
  EXPECT_EQ(Indexed("a"), std::vector<std::string>{"3.nsrec"});
  EXPECT_EQ(Indexed("b"), std::vector<std::string>{"4.nsrec"});
  EXPECT_TRUE(Exists("a", "5.nsrec.partial"));
  EXPECT_EQ(catalog.DeviceBytes("a"), 100u);
  EXPECT_EQ(catalog.ApplyRetention(retention, {100, 0, 0}, &deleted_), 0u);
}

// A wall clock stepped forward a day: segments this run closed a moment ago by its monotonic
// clock stay, while one an earlier run left goes by its wall time; and a step back does not
// make this run's newest segment look the oldest to the total limit.
TEST_F(SegmentCatalogTest, ThisRunsSegmentsAreAgedByTheMonotonicClock) {
  AddSegment("a", "earlier.nsrec", 0, 1 * kHour, 10);
  SegmentCatalog catalog(folder_.path(), log);
  catalog.Load([](const std::string&) { return true; });
  const uint64_t steady = 5'000'000;
  for (const char* file : {"first.nsrec", "second.nsrec"}) {
    std::ofstream(folder_ / "a/" + file) << std::string(10, 'x');
    catalog.Add("a", {file, 2 * kHour, 3 * kHour, 1, 2, 3, 10}, steady);
  }
  RetentionConfig retention;
  retention.maxAgeSeconds = 86400;
  EXPECT_EQ(catalog.ApplyRetention(retention, {28 * kHour, steady + 1'000'000, 0}, &deleted_), 1u);
  EXPECT_EQ(Indexed("a"), (std::vector<std::string>{"first.nsrec", "second.nsrec"}));
  EXPECT_EQ(deleted_.byAge, 1u);
  EXPECT_EQ(deleted_.bytes, 10u);

  std::ofstream(folder_ / "a/stepped.nsrec") << std::string(10, 'x');
  catalog.Add("a", {"stepped.nsrec", 0, 1, 1, 2, 3, 10}, steady + 2'000'000);  // back in time
  retention = {};
  retention.maxTotalBytes = 20;
  EXPECT_EQ(catalog.ApplyRetention(retention, {0, steady + 3'000'000, 0}, &deleted_), 1u);
  EXPECT_EQ(Indexed("a"), (std::vector<std::string>{"second.nsrec", "stepped.nsrec"}));
  EXPECT_EQ(deleted_.bySize, 1u);
  // Past the age limit by both clocks, this run's segments go too.
  retention = {};
  retention.maxAgeSeconds = 86400;
  EXPECT_EQ(catalog.ApplyRetention(retention, {28 * kHour, steady + 86'400'000'000, 0}, &deleted_),
            1u);
  EXPECT_EQ(Indexed("a"), (std::vector<std::string>{"stepped.nsrec"}));
}

// Retention in slices: each deletes at most its share, oldest first, and the next goes on.
TEST_F(SegmentCatalogTest, RetentionInSlicesDeletesOldestFirstAndGoesOn) {
  for (int i = 0; i < 5; ++i) AddSegment("a", std::to_string(i) + ".nsrec", i, i, 100);
  SegmentCatalog catalog(folder_.path(), log);
  catalog.Load([](const std::string&) { return true; });
  RetentionConfig retention;
  retention.maxTotalBytes = 100;
  EXPECT_EQ(catalog.ApplyRetention(retention, {100, 0, 0}, &deleted_, 2), 2u);
  EXPECT_EQ(Indexed("a"), (std::vector<std::string>{"2.nsrec", "3.nsrec", "4.nsrec"}));
  EXPECT_EQ(catalog.ApplyRetention(retention, {100, 0, 0}, &deleted_, 2), 2u);
  EXPECT_EQ(catalog.ApplyRetention(retention, {100, 0, 0}, &deleted_, 2), 0u);
  EXPECT_EQ(Indexed("a"), std::vector<std::string>{"4.nsrec"});
}

// The segments being written count towards the total at their size, though only closed
// ones are deleted.
TEST_F(SegmentCatalogTest, TheTotalLimitCountsTheOpenSegments) {
  for (int i = 0; i < 3; ++i) AddSegment("a", std::to_string(i) + ".nsrec", i, i, 100);
  SegmentCatalog catalog(folder_.path(), log);
  catalog.Load([](const std::string&) { return true; });
  RetentionConfig retention;
  retention.maxTotalBytes = 300;
  EXPECT_EQ(catalog.ApplyRetention(retention, {0, 0, 150}, &deleted_), 2u);
  EXPECT_EQ(Indexed("a"), std::vector<std::string>{"2.nsrec"});
  // Open segments beyond the limit on their own leave no closed one.
  EXPECT_EQ(catalog.ApplyRetention(retention, {0, 0, 400}, &deleted_), 1u);
  EXPECT_EQ(catalog.TotalBytes(), 0u);
}

// A segment that cannot be deleted (here a folder in its place) stays where it was, in the
// catalog and the index, and is logged; the newer ones of the slice still go.
TEST_F(SegmentCatalogTest, ASegmentThatCannotBeDeletedStaysAndTheRestGo) {
  for (int i = 0; i < 40; ++i) AddSegment("a", std::to_string(i) + ".nsrec", i, i, 100);
  fs::remove(folder_ / "a/0.nsrec");
  fs::create_directories(folder_ / "a/0.nsrec/inside");
  SegmentCatalog catalog(folder_.path(), log);
  catalog.Load([](const std::string&) { return true; });
  RetentionConfig retention;
  retention.maxTotalBytes = 250;
  EXPECT_EQ(catalog.ApplyRetention(retention, {0, 0, 0}, &deleted_, 32), 32u);
  EXPECT_EQ(catalog.ApplyRetention(retention, {0, 0, 0}, &deleted_, 32), 6u);
  EXPECT_EQ(catalog.ApplyRetention(retention, {0, 0, 0}, &deleted_, 32), 0u);
  EXPECT_EQ(Indexed("a"), (std::vector<std::string>{"0.nsrec", "39.nsrec"}));
  EXPECT_EQ(catalog.TotalBytes(), 200u);
  EXPECT_TRUE(fs::is_directory(folder_ / "a/0.nsrec/inside"));
  ASSERT_FALSE(log_.empty());
  EXPECT_NE(log_.front().find("cannot delete " + folder_ / "a/0.nsrec"), std::string::npos);

  // One whose index line is still waiting keeps waiting, and is appended once the index
  // takes it.
  fs::create_directories(folder_ / "b/stuck.nsrec/inside");
  catalog.AddUnindexed("b", {"stuck.nsrec", 50, 51, 1, 2, 3, 1000}, 1);
  EXPECT_EQ(catalog.ApplyRetention(retention, {0, 0, 0}, &deleted_, 32), 1u);  // a's 39 goes
  std::map<std::string, std::string> refused;
  catalog.AppendUnindexed(&refused);
  EXPECT_TRUE(refused.empty());
  EXPECT_EQ(Indexed("b"), std::vector<std::string>{"stuck.nsrec"});
  EXPECT_FALSE(catalog.HasUnindexed());
}

// An index line naming anything but a closed segment of its own folder deletes nothing.
TEST_F(SegmentCatalogTest, NeverDeletesAFileOutsideTheFolderOrAPartialOne) {
  std::ofstream(folder_ / "precious") << "keep";
  fs::create_directories(folder_ / "a");
  std::ofstream(folder_ / "a/x.nsrec.partial") << "keep";
  std::string error;
  for (const char* name : {"../precious", "x.nsrec.partial"}) {
    ASSERT_TRUE(
        AppendIndexLine(folder_ / "a/" + kIndexFileName, {name, 0, 0, 0, 0, 0, 10}, &error));
  }
  SegmentCatalog catalog(folder_.path(), log);
  catalog.Load([](const std::string&) { return true; });
  RetentionConfig retention;
  retention.maxTotalBytes = 1;
  EXPECT_EQ(catalog.ApplyRetention(retention, {0, 0, 0}, &deleted_), 2u);
  EXPECT_TRUE(fs::exists(folder_ / "precious"));
  EXPECT_TRUE(fs::exists(folder_ / "a/x.nsrec.partial"));
}

}  // namespace
}  // namespace netsession::recorder
