// The status page as a browser shows it: headless Chromium loads the page of a recorder with
// 20 devices, three of them offline and one with a disk error, and the test reads from the
// DOM the order of the devices, the summary and each device's coverage bar. The screenshot
// stays in the build folder.
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>

#include "page_text.h"
#include "recording/time_text.h"
#include "recording/wall_clock.h"
#include "scratch_folder.h"
#include "segment_index.h"
#include "segment_names.h"
#include "status_server.h"
#include "tests/support/cli_process.h"

namespace netsession::recorder::test {
namespace {

constexpr int64_t kHour = 3600LL * 1000000;
// These names must be among those SetUp makes and stand in ascending order, since the first test
// uses the list as the start of the expected rows.
const std::vector<std::string> kOffline = {"cam-04", "cam-11", "cam-17"};
constexpr const char* kDiskError = "cam-08";
constexpr const char* kRefused = "connection refused at connect (error 111)";

// Chromium from the CHROMIUM setting or the PATH; empty when there is none.
std::string FindChromium() {
  // A set CHROMIUM wins without a check that it can be run. Set to an empty text, it counts as no
  // browser and the browser parts are skipped.
  if (const char* set = std::getenv("CHROMIUM")) return set;
  const char* path = std::getenv("PATH");
  // Without a PATH the stream is empty and the loop below does not run.
  std::stringstream folders(path ? path : "");
  for (std::string folder; std::getline(folders, folder, ':');) {
    const std::string candidate = folder + "/chromium";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

bool Contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

class BrowserPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Taken once and used for each time in the fixture, so the expected texts match to the
    // microsecond however long the browser takes. It must be set before Device is called, which
    // counts back from it.
    now_ = recording::WallClockMicros();
    status_.startedMicros = now_ - 30 * kHour;
    status_.takenMicros = now_;
    for (int i = 1; i <= 20; ++i) {
      const std::string name = (i < 10 ? "cam-0" : "cam-") + std::to_string(i);
      status_.devices.push_back(Device(name));
      status_.diskBytes += status_.devices.back().diskBytes;
    }
    // The routes get a copy of status_ at each call. The lambda holds this, so the server must not
    // outlive the fixture's other members.
    server_ = std::make_unique<StatusServer>(
        StatusRoutes({[this] { return status_; }, folder_.path(), nullptr}), ServerLimits{});
    std::string error;
    // Port 0 lets the system choose a free one, and Start returns the port it got, so test runs
    // side by side do not collide.
    port_ = server_->Start("127.0.0.1", 0, &error);
    ASSERT_GT(port_, 0) << error;
  }

  // Hourly segments from 20 hours ago; an offline device's end two hours ago, and the disk
  // error's device lost one hour five hours ago.
  DeviceStatus Device(const std::string& name) {
    DeviceStatus device;
    device.name = name;
    device.host = "10.0.0." + name.substr(4);
    device.port = 9000;
    device.online = !Contains(kOffline, name);
    // The end of the closed segments. Online devices get 20, starting 20 hours to 1 hour ago, the
    // last cut to half an hour; offline ones get 18, the last starting 3 hours ago, because a
    // start equal to the end is left out.
    const int64_t end = device.online ? now_ - kHour / 2 : now_ - 2 * kHour;
    // The folder has to exist before the first index line is appended in it.
    std::filesystem::create_directories(folder_ / name);
    for (int64_t first = now_ - 20 * kHour; first < end; first += kHour) {
      // Leaves a hole of one hour in the index, which the finished disk error below explains by
      // its times.
      if (name == kDiskError && first == now_ - 5 * kHour) continue;
      IndexEntry entry;
      entry.file = SegmentFileName(first, 0);
      entry.firstMicros = first;
      // The last frame lies 20 ms before the next segment's start. The bar is expected to join
      // such neighbours into one recorded stretch.
      entry.lastMicros = std::min(first + kHour, end) - 20000;
      entry.frames = 90000;
      entry.bytes = 500u << 20;
      std::string error;
      EXPECT_TRUE(AppendIndexLine(folder_ / name + "/" + kIndexFileName, entry, &error)) << error;
      device.diskBytes += entry.bytes;
    }
    if (device.online) {
      device.sinceMicros = now_ - 20 * kHour;
      // The open segment starts where the closed ones end. It stands in the status alone, not in
      // the index.
      device.segment = SegmentFileName(end, 0) + kPartialSuffix;
      device.lastFrameMicros = now_ - 20000;
      device.framesPerSecond = 25;
      device.bitsPerSecond = 2.4e6;
    } else {
      device.sinceMicros = end;
      device.lastFrameMicros = end - 20000;
      device.lastFailure = kRefused;
      device.lastFailureMicros = now_ - 10000000;
      device.failedAttempts = 40;
      // An end of 0 marks an outage that is still going on.
      device.outages.push_back({OutageKind::kOffline, end, 0, kRefused});
    }
    // This device is online and has two outages: a finished one over the skipped hour and one that
    // began 60 s ago and lasts. The 60 s come back in the page's text about lasting disk errors.
    if (name == kDiskError) {
      device.diskError = "No space left on device";
      device.diskErrorSinceMicros = now_ - 60000000;
      device.outages.push_back(
          {OutageKind::kDiskError, now_ - 5 * kHour, now_ - 4 * kHour, "No space left on device"});
      device.outages.push_back({OutageKind::kDiskError, now_ - 60000000, 0, device.diskError});
    }
    device.lastOnlineMicros = device.online ? now_ : end;
    return device;
  }

  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

  // Runs the browser once and waits up to 60 s for it. The mode is the switch that selects the
  // output: the DOM on standard output or a screenshot file. The process object is destroyed
  // before the profile folder it uses.
  cli::test::CliResult Chromium(const std::string& mode, const std::string& path) {
    ScratchFolder profile;  // a new, empty profile for each run
    std::vector<std::string> args = {chromium_,
                                     "--headless",
                                     "--disable-gpu",
                                     "--disable-quic",
                                     "--no-first-run",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-sync",
                                     "--user-data-dir=" + profile.path(),
                                     "--window-size=1500,1000",
                                     mode,
                                     Url(path)};
    // Chromium refuses to run as root with its sandbox on. The switch goes in at position 1,
    // behind the program's path.
    if (::geteuid() == 0) args.insert(args.begin() + 1, "--no-sandbox");
    cli::test::CliProcess chromium(args);
    return chromium.Wait(std::chrono::seconds(60));
  }

  // The device names of the table's rows, in order.
  static std::vector<std::string> RowNames(const std::string& dom) {
    std::vector<std::string> names;
    // The group takes the text up to the closing quote, which is the device's name.
    const std::regex row("<tr id=\"device-([^\"]+)\"");
    for (std::sregex_iterator it(dom.begin(), dom.end(), row), end; it != end; ++it) {
      names.push_back((*it)[1]);
    }
    return names;
  }

  // The rects of a device's bar: class, start and reason of each.
  struct Rect {
    std::string kind, from, reason;
  };
  // Cuts the device's row out of the page first, so that rects of other rows are not counted. A
  // device without a row gives an empty list, which the size checks of the caller report.
  static std::vector<Rect> Bar(const std::string& dom, const std::string& device) {
    // The closing quote in the search text keeps a name from matching a longer one that begins
    // with it. If nothing is found, the next search starts at npos and finds nothing either.
    const size_t row = dom.find("<tr id=\"device-" + device + "\"");
    const size_t end = dom.find("</tr>", row);
    if (row == std::string::npos || end == std::string::npos) return {};
    const std::string text = dom.substr(row, end - row);
    std::vector<Rect> rects;
    // Expects data-from, data-to and data-reason next to each other in this order, after the
    // class. A rect written otherwise is passed over, so a change of the page's markup shows up
    // here as a wrong count.
    const std::regex rect(
        "<rect class=\"([a-z]+)\"[^>]* data-from=\"([^\"]+)\" data-to=\"[^\"]+\" "
        "data-reason=\"([^\"]*)\"");
    for (std::sregex_iterator it(text.begin(), text.end(), rect), last; it != last; ++it) {
      rects.push_back({(*it)[1], (*it)[2], (*it)[3]});
    }
    return rects;
  }

  std::string chromium_ = FindChromium();
  ScratchFolder folder_;
  int64_t now_ = 0;
  RecorderStatus status_;
  // Declared after folder_ and status_ and so destroyed before them, while the routes still refer
  // to both.
  std::unique_ptr<StatusServer> server_;
  int port_ = -1;
};

TEST_F(BrowserPageTest, TroubleFirstASummaryOfStatesAndABarPerDevice) {
  if (chromium_.empty()) GTEST_SKIP() << "no chromium on the PATH (or in CHROMIUM)";
  const auto dom = Chromium("--dump-dom", "/");
  ASSERT_EQ(dom.exitCode, 0) << dom.err;

  // The expected order is the offline devices, then the one with the disk error, then the other 16
  // in the order of the status.
  std::vector<std::string> expected = kOffline;
  expected.push_back(kDiskError);
  for (const auto& device : status_.devices) {
    if (!Contains(expected, device.name)) expected.push_back(device.name);
  }
  EXPECT_EQ(RowNames(dom.out), expected);
  const std::regex tags("<[^>]+>");
  const size_t summary = dom.out.find("<p id=\"summary\">");
  ASSERT_NE(summary, std::string::npos);
  // The tags are removed, so the words and numbers are compared whatever markup surrounds them.
  // The counts add up to the 20 devices: 3 + 1 + 0 + 0 + 16.
  EXPECT_EQ(std::regex_replace(dom.out.substr(summary, dom.out.find("</p>", summary) - summary),
                               tags, ""),
            "20 devices: 3 offline, 1 disk error, 0 dropping, 0 idle, 16 recording");
  EXPECT_NE(dom.out.find("lasting disk error: cam-08 (60 s: No space left on device)"),
            std::string::npos);

  // The bar covers the 24 hours before the status was taken, so its first four hours lie before
  // the oldest segment.
  const std::string dayAgo = recording::UtcText(now_ - 24 * kHour);
  for (const auto& name : expected) {
    const std::vector<Rect> bar = Bar(dom.out, name);
    ASSERT_GE(bar.size(), 2u) << name;
    // Nothing is known of the four hours before the first segment.
    EXPECT_EQ(bar[0].kind, "gap") << name;
    EXPECT_EQ(bar[0].from, dayAgo) << name;
    EXPECT_EQ(bar[0].reason, "") << name;
    EXPECT_EQ(bar[1].kind, "recorded") << name;
    EXPECT_EQ(bar[1].from, recording::UtcText(now_ - 20 * kHour)) << name;
    if (Contains(kOffline, name)) {
      ASSERT_EQ(bar.size(), 3u) << name;
      EXPECT_EQ(bar[2].kind, "gap");
      // The gap starts at the last recorded frame, 20 ms before the device went offline, and not
      // at the outage's own start.
      EXPECT_EQ(bar[2].from, recording::UtcText(now_ - 2 * kHour - 20000)) << name;
      EXPECT_EQ(bar[2].reason, std::string("offline: ") + kRefused) << name;
    } else if (name == kDiskError) {
      // Unknown, recorded, the lost hour, recorded. The disk error of the last 60 s adds no fifth
      // rect.
      ASSERT_EQ(bar.size(), 4u) << name;
      EXPECT_EQ(bar[2].kind, "gap");
      EXPECT_EQ(bar[2].reason, "disk error: No space left on device");
      EXPECT_EQ(bar[3].kind, "recorded");
    } else {
      // The 20 ms between hourly segments must not appear as gaps; one would raise the count above
      // 2.
      EXPECT_EQ(bar.size(), 2u) << name;
    }
  }
  // Nothing on the page comes from elsewhere.
  EXPECT_EQ(dom.out.find("src="), std::string::npos);
  EXPECT_EQ(dom.out.find("<link"), std::string::npos);

  const std::string screenshot = std::string(RECORDER_TEST_OUTPUT_DIR) + "/status_page.png";
  // Removes the picture of an earlier run, which could otherwise pass the check below though the
  // browser wrote nothing.
  std::filesystem::remove(screenshot);
  const auto shot = Chromium("--screenshot=" + screenshot, "/");
  ASSERT_EQ(shot.exitCode, 0) << shot.err;
  std::ifstream png(screenshot, std::ios::binary);
  char magic[8] = {};
  png.read(magic, sizeof magic);
  // The eight bytes every PNG file starts with. If the file is missing or shorter, the zeros in
  // magic make the comparison fail.
  EXPECT_EQ(std::string(magic, 8), std::string("\x89PNG\r\n\x1a\n", 8)) << screenshot;
  RecordProperty("screenshot", screenshot);
}

TEST_F(BrowserPageTest, TheFilterWorksWithAndWithoutScripts) {
  // Without a script the form asks the server, which lists only the matching names.
  httplib::Client client("127.0.0.1", port_);
  // The filter is in capitals and the names are not, so a match shows that case is ignored.
  // "cam-1" is found in cam-10 to cam-19 but not in cam-01; the two offline ones still come first.
  const auto page = client.Get("/?filter=CAM-1");
  ASSERT_TRUE(page);
  const std::vector<std::string> matching = {"cam-11", "cam-17", "cam-10", "cam-12", "cam-13",
                                             "cam-14", "cam-15", "cam-16", "cam-18", "cam-19"};
  EXPECT_EQ(RowNames(page->body), matching);
  // The form gives the filter back as it was typed, capitals included.
  EXPECT_NE(page->body.find("value=\"CAM-1\""), std::string::npos);
  // Skips here and not at the top, so the server's half is tested on machines without a browser
  // too.
  if (chromium_.empty()) GTEST_SKIP() << "no chromium on the PATH (or in CHROMIUM)";
  // In the browser the script keeps the same rows as it refreshes the whole list.
  const auto dom = Chromium("--dump-dom", "/?filter=CAM-1");
  ASSERT_EQ(dom.exitCode, 0) << dom.err;
  EXPECT_EQ(RowNames(dom.out), matching);
  // RowNames would list a hidden row as well, so this makes sure that no row is merely hidden.
  EXPECT_EQ(dom.out.find(" hidden"), std::string::npos);
}

TEST_F(BrowserPageTest, ADevicePageShowsItsWeekAndListsItsSegments) {
  httplib::Client client("127.0.0.1", port_);
  const auto page = client.Get("/devices/cam-04");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  // The page names the start of its week, seven days before the status was taken.
  EXPECT_NE(page->body.find(recording::UtcText(now_ - 7 * 24 * kHour)), std::string::npos);
  // Eighteen hours up to going offline, newest first, each a download link.
  const std::regex link("href=\"/api/devices/cam-04/recording\\?from=([^&]+)&amp;to=([^\"]+)\"");
  std::vector<std::string> froms;
  for (std::sregex_iterator it(page->body.begin(), page->body.end(), link), end; it != end; ++it) {
    froms.push_back((*it)[1]);
  }
  // Starts from 20 hours to 3 hours ago, one an hour, make 18.
  ASSERT_EQ(froms.size(), 18u);
  // The newest segment began three hours ago. The time stands in a query string, so the expected
  // text is URL-encoded as well.
  EXPECT_EQ(froms.front(), UrlEncode(recording::UtcText(now_ - 3 * kHour)));
  EXPECT_EQ(client.Get("/devices/nobody")->status, 404);
}

}  // namespace
}  // namespace netsession::recorder::test
