// The Grafana dashboard and the Prometheus alert rules shipped in tools/recorder name only
// metrics that /metrics serves, and promtool (when installed) accepts the rules and their
// unit tests.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>

#include "metrics.h"
#include "tests/support/cli_process.h"

namespace netsession::recorder::test {
namespace {

const std::string kSource = RECORDER_SOURCE_DIR;

// A file that cannot be opened records a failure but does not stop the test: the caller gets an
// empty string and goes on with it.
std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  EXPECT_TRUE(in) << path;
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::set<std::string> NamesIn(const std::string& text) {
  std::set<std::string> names;
  // A name ends at the first character outside lower-case letters and underscores, such as the
  // brace before labels or the bracket of a range. A metric with a digit in its name would be cut
  // short there and looked up under the wrong name.
  const std::regex name("netsession_recorder_[a-z_]+");
  for (std::sregex_iterator it(text.begin(), text.end(), name), end; it != end; ++it) {
    names.insert(it->str());
  }
  return names;
}

void CollectExpressions(const nlohmann::json& node, std::string& out) {
  if (node.is_object()) {
    for (const auto& [key, value] : node.items()) {
      // A matching key only adds its value when that is a string; an object under the same key is
      // still searched by the recursive call. The newline added after each expression keeps the
      // end of one from running into the start of the next.
      if ((key == "expr" || key == "query") && value.is_string())
        out += value.get<std::string>() + "\n";
      CollectExpressions(value, out);
    }
  } else if (node.is_array()) {
    for (const auto& value : node) CollectExpressions(value, out);
  }
}

std::set<std::string> ServedNames() {
  // One named device is put in, so that metrics reported for each device have something to report.
  RecorderStatus status;
  status.devices.emplace_back();
  status.devices.back().name = "gate";
  std::set<std::string> served;
  std::istringstream lines(MetricsText(status, 0));
  for (std::string line; std::getline(lines, line);) {
    // The prefix is seven characters long, so the name starts at offset 7 and runs to the next
    // space: "# TYPE x_total gauge" has that space at 14 and gives the seven characters "x_total".
    if (line.rfind("# TYPE ", 0) == 0) served.insert(line.substr(7, line.find(' ', 7) - 7));
  }
  return served;
}

std::string FindPromtool() {
  const char* path = std::getenv("PATH");
  // An unset PATH is read as an empty one, which yields no folders and so the empty result that
  // means not found.
  std::stringstream folders(path ? path : "");
  for (std::string folder; std::getline(folders, folder, ':');) {
    if (::access((folder + "/promtool").c_str(), X_OK) == 0) return folder + "/promtool";
  }
  return "";
}

TEST(DashboardsTest, EveryMetricNamedExistsInMetrics) {
  const std::set<std::string> served = ServedNames();
  std::string expressions;
  CollectExpressions(nlohmann::json::parse(ReadText(kSource + "/grafana-dashboard.json")),
                     expressions);
  const std::string rules = ReadText(kSource + "/prometheus-alerts.yml");
  for (const auto& [file, text] : {std::pair{"grafana-dashboard.json", expressions},
                                   std::pair{"prometheus-alerts.yml", rules}}) {
    // The dashboard is searched in its expressions alone, but the rules file as a whole, so a
    // metric named in a comment or annotation there must be served too.
    const std::set<std::string> named = NamesIn(text);
    // Without a minimum, a file in which no names were found would pass the loop below unchecked.
    EXPECT_GE(named.size(), 5u) << file;
    for (const auto& name : named) EXPECT_TRUE(served.count(name)) << file << " names " << name;
  }
  // The alerts the operators asked for.
  for (const char* alert : {"NetsessionDeviceOffline", "NetsessionDiskError",
                            "NetsessionFramesDropped", "NetsessionNoDeviceOnline"}) {
    EXPECT_NE(rules.find("alert: " + std::string(alert)), std::string::npos) << alert;
  }
}

TEST(DashboardsTest, PromtoolAcceptsTheRulesAndTheirTests) {
  const std::string promtool = FindPromtool();
  if (promtool.empty()) GTEST_SKIP() << "promtool is not installed (Debian: prometheus)";
  const auto check =
      cli::test::CliProcess({promtool, "check", "rules", kSource + "/prometheus-alerts.yml"})
          .Wait(std::chrono::seconds(60));
  EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
  const auto test =
      cli::test::CliProcess({promtool, "test", "rules",
                             std::string(RECORDER_TEST_SOURCE_DIR) + "/prometheus-alerts.test.yml"})
          .Wait(std::chrono::seconds(60));
  EXPECT_EQ(test.exitCode, 0) << test.out << test.err;
}

}  // namespace
}  // namespace netsession::recorder::test
