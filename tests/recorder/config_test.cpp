/*
 * Feeds small TOML texts to the configuration parser and compares what comes back: a filled
 * configuration, errors or warnings. The texts are put together from helpers with a fixed number
 * of lines, because the expected errors name line numbers; a line added to a helper shifts them.
 * Passwords come from a fake environment or from files in a scratch folder that each test gets
 * anew. The last test leaves the parser and drives the reloader instead, holding its read back
 * with a promise until two requests have been made.
 */
#include "config.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "config_reloader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "scratch_folder.h"

namespace netsession::recorder {
namespace {

// Answers in place of the process environment, so results do not depend on the machine. Any other
// name gives null, which means not set; the case with the variable UNSET relies on that.
const char* FakeEnvironment(const char* name) {
  if (std::strcmp(name, "YARD2_PASSWORD") == 0) return "yard";
  return std::strcmp(name, "GATE_PASSWORD") == 0 ? "s3cret" : nullptr;
}

class ConfigTest : public ::testing::Test {
 protected:
  // Nothing is read from a file called recorder.toml here: the name is a label that heads the
  // messages, and the expected errors start with it.
  ConfigResult Parse(const std::string& text) {
    return ParseConfig(text, "recorder.toml", SecretSources{FakeEnvironment});
  }

  // A device whose `key` is a text of `length` characters, on the table's fourth line.
  static std::string LongText(const std::string& key, size_t length) {
    // The host normally follows the key under test, which keeps that key on its line. When the
    // host itself is tested it is left out, since TOML refuses a key given twice.
    const std::string host = key == "host" ? "" : "host = \"h\"\n";
    return "[[device]]\nname = \"a\"\nport = 1\n" + key + " = \"" + std::string(length, 'x') +
           "\"\n" + host + "password_env = \"GATE_PASSWORD\"\n";
  }

  // A device entry that is valid on its own; tests append keys or replace lines.
  static std::string Device(const std::string& name, const std::string& extra = "") {
    return "[[device]]\nname = \"" + name +
           "\"\nhost = \"127.0.0.1\"\nport = 6100\nuser = \"operator\"\n"
           "password_env = \"GATE_PASSWORD\"\n" +
           extra;
  }

  test::ScratchFolder folder_;
};

TEST_F(ConfigTest, ReadsEverySettingWithItsDefaults) {
  // The first line alone is the password, and its ending goes whether it is LF or CRLF:
  // "from-file" is expected below, without the carriage return.
  const std::string passwordFile = folder_.Write("gate2.pass", "from-file\r\nsecond line\n");
  // The top-level keys stand before the first table header, since TOML gives a key to the table
  // opened last. For the same reason [device.segments] belongs to gate-2, the device just before
  // it.
  const auto result = Parse(
      "output_dir = \"/srv/rec\"\nlisten = \"127.0.0.1:0\"\nqueue_bytes = 2097152\n"
      "threads = \"auto\"\nidle_timeout_seconds = 4\ntotal_queue_bytes = 4194304\n"
      "[retention]\nmax_age_days = 0.5\nmax_total_bytes = 1000000\n"
      "[segments]\nmax_seconds = 10\nhard_cap_seconds = 30\n" +
      Device(
          "gate-1",
          "services = [2, 0]\nstream_mode = 3\naux_name = \"aux\"\nidle_timeout_seconds = 2.5\n") +
      "[[device]]\nname = \"gate-2\"\nhost = \"cam\"\nport = 7000\n"
      "password_file = \"" +
      passwordFile + "\"\n[device.segments]\nmax_bytes = 65536\n");
  ASSERT_TRUE(result.config) << ::testing::PrintToString(result.errors);
  const RecorderConfig& config = *result.config;
  EXPECT_EQ(config.outputDir, "/srv/rec");
  EXPECT_EQ(config.listenPort, 0);
  EXPECT_EQ(config.queueBytes, 2097152u);
  EXPECT_EQ(config.threads, 0u);  // auto
  EXPECT_EQ(config.totalQueueBytes, 4194304u);
  // Half a day in seconds: 0.5 x 86400 = 43200.
  EXPECT_EQ(config.retention.maxAgeSeconds, 43200);
  EXPECT_EQ(config.retention.maxTotalBytes, 1000000u);
  ASSERT_EQ(config.devices.size(), 2u);
  const DeviceConfig& first = config.devices[0];
  EXPECT_EQ(first.password, "s3cret");
  // Each service number sets the bit of that position, whatever the order: 2 and 0 give 4 + 1 = 5.
  EXPECT_EQ(first.services, 0x05u);
  EXPECT_EQ(first.streamMode, 3);
  EXPECT_EQ(first.auxName, "aux");
  EXPECT_EQ(first.segments.maxSeconds, 10);
  // Neither the global table nor the device sets max_bytes, so this is the default, 256 MiB.
  EXPECT_EQ(first.segments.maxBytes, 256ull << 20);
  EXPECT_EQ(first.segments.hardCapSeconds, 30);
  // The device's own value wins over the global 4 seconds.
  EXPECT_EQ(first.idleTimeoutSeconds, 2.5);
  const DeviceConfig& second = config.devices[1];
  EXPECT_EQ(second.password, "from-file");
  // A device without a user is accepted and has an empty name.
  EXPECT_EQ(second.user, "");
  EXPECT_EQ(second.segments.maxSeconds, 10);  // the global [segments], then its own
  EXPECT_EQ(second.segments.maxBytes, 65536u);
  EXPECT_EQ(second.idleTimeoutSeconds, 4);  // the global one
}

TEST_F(ConfigTest, ReadsTheFleetTableWithTheHostNameAsTheDefaultMember) {
  const auto none = Parse("output_dir = \"/d\"\n");
  ASSERT_TRUE(none.config);
  // Without a [fleet] table the member stays unset, which differs from a table whose keys have
  // their defaults.
  EXPECT_FALSE(none.config->fleet);

  const auto defaults =
      Parse("output_dir = \"/d\"\n[fleet]\nendpoints = [\"http://127.0.0.1:2379\"]\n");
  ASSERT_TRUE(defaults.config) << ::testing::PrintToString(defaults.errors);
  ASSERT_TRUE(defaults.config->fleet);
  char host[256] = {};
  // One byte less than the array is offered. The array is zeroed, so the name ends in a NUL even
  // if gethostname cuts it without writing one.
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
  EXPECT_EQ(defaults.config->fleet->member, host);
  EXPECT_EQ(defaults.config->fleet->leaseSeconds, 5);
  EXPECT_EQ(defaults.config->fleet->keyPrefix, "/netsession/recorder/");

  const auto set = Parse(
      "output_dir = \"/d\"\n[fleet]\nendpoints = [\"http://10.0.0.5:2379\", "
      "\"http://etcd-1:2379\"]\nmember = \"rec-2\"\nlease_seconds = 3\nkey_prefix = \"/site/\"\n");
  ASSERT_TRUE(set.config) << ::testing::PrintToString(set.errors);
  // The values stand in the order of the struct's fields: endpoints as host and port, member,
  // lease seconds and key prefix. An empty or reordered list of endpoints would fail the
  // comparison.
  const FleetConfig expected{{{"10.0.0.5", 2379}, {"etcd-1", 2379}}, "rec-2", 3, "/site/"};
  EXPECT_EQ(*set.config->fleet, expected);
}

// Each case: the configuration, and the start of an error it must give.
TEST_F(ConfigTest, NamesFileLineAndKeyOfEveryMistake) {
  const std::string base = "output_dir = \"/srv/rec\"\n";
  // A device whose password comes from `file`, on line 6.
  auto withPasswordFile = [&](const std::string& file) {
    return base + "[[device]]\nname = \"a\"\nhost = \"h\"\nport = 1\npassword_file = \"" + file +
           "\"\n";
  };
  // Opening a FIFO for reading blocks until somebody writes. Nobody does here, so a parser that
  // opened it like a plain file would hang instead of reporting an error.
  const std::string fifo = folder_ / "fifo.pass";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string empty = folder_.Write("empty.pass", "\n");
  // The length of 6 is given because a plain C string would end at the NUL, and the file would
  // then hold just "ab".
  const std::string withNul = folder_.Write("nul.pass", std::string("ab\0cd\n", 6));
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {"listen = \"127.0.0.1:8480\"\n", "recorder.toml:1: output_dir: missing"},
      {base + "outptu = 1\n", "recorder.toml:2: outptu: unknown key"},
      {base + "listen = \"127.0.0.1\"\n", "recorder.toml:2: listen: must be HOST:PORT"},
      {base + "listen = \"127.0.0.1:70000\"\n", "recorder.toml:2: listen: the port must be"},
      {base + "queue_bytes = 10\n", "recorder.toml:2: queue_bytes: must be a whole number"},
      {base + "total_queue_bytes = 10\n",
       "recorder.toml:2: total_queue_bytes: must be a whole number"},
      {base + "threads = 0\n", "recorder.toml:2: threads: must be \"auto\" or a whole number"},
      {base + "threads = \"all\"\n", "recorder.toml:2: threads: must be \"auto\" or"},
      {base + "[retention]\nmax_age_days = -1\n",
       "recorder.toml:3: retention.max_age_days: must be a number above 0"},
      {base + "[segments]\nmax_seconds = 200\n",
       "recorder.toml:2: segments.hard_cap_seconds: must not be below max_seconds"},
      {base + Device("gate-1", "port = 0\n"), "recorder.toml:"},  // a duplicate key: toml++ says
      {base + Device("gate 1"), "recorder.toml:3: device[0].name: use letters, digits"},
      {base + Device("../etc"), "recorder.toml:3: device[0].name: use letters, digits"},
      {base + Device("gate-1", "password = \"x\"\n"),
       "recorder.toml:8: device[0].password: passwords are not taken from the configuration"},
      {base + Device("gate-1", "password_file = \"/no/such/file\"\n"),
       "recorder.toml:2: device[0].password_file: give exactly one"},
      {base + "[[device]]\nname = \"a\"\nhost = \"h\"\nport = 1\npassword_env = \"UNSET\"\n",
       "recorder.toml:6: device[0].password_env: the environment variable UNSET is not set"},
      {base + "[[device]]\nname = \"a\"\nhost = \"h\"\nport = 1\npassword_file = \"/no/such\"\n",
       "recorder.toml:6: device[0].password_file: cannot read /no/such"},
      {base + "[[device]]\nname = \"a\"\nport = 1\npassword_env = \"GATE_PASSWORD\"\n",
       "recorder.toml:2: device[0].host: missing"},
      {base + Device("gate-1", "stream_mode = 5\n"),
       "recorder.toml:8: device[0].stream_mode: must be a whole number from 1 to 4"},
      {base + Device("gate-1", "services = [6]\n"),
       "recorder.toml:8: device[0].services: must be a list of service numbers"},
      // One character more than the library takes, on line 5 of the device table.
      {base + LongText("host", NETSESSION_HOST_MAX + 1),
       "recorder.toml:5: device[0].host: longer than 63 characters"},
      {base + LongText("user", NETSESSION_USER_NAME_MAX + 1),
       "recorder.toml:5: device[0].user: longer than 15 characters"},
      {base + LongText("aux_name", NETSESSION_AUX_NAME_MAX + 1),
       "recorder.toml:5: device[0].aux_name: longer than 31 characters"},
      {base + Device("gate-1", "[device.segments]\nmax_bytes = 100\n"),
       "recorder.toml:9: device[0].segments.max_bytes: must be a whole number"},
      {base + Device("gate-1") + Device("gate-1"),
       "recorder.toml:9: device[1].name: another device has the name gate-1"},
      {base + "device = 3\n", "recorder.toml:2: device: must be a list of [[device]] tables"},
      {base + "[[device]\n", "recorder.toml:2: "},
      // Values that read well but would record wrongly or never start.
      {base + Device(""), "recorder.toml:3: device[0].name: must not be empty"},
      {base + "[[device]]\nname = \"a\"\nhost = \"\"\nport = 1\npassword_env = \"GATE_PASSWORD\"\n",
       "recorder.toml:4: device[0].host: must not be empty"},
      {base + "[[device]]\nname = \"a\"\nhost = \"h\\u0000x\"\nport = 1\n"
              "password_env = \"GATE_PASSWORD\"\n",
       "recorder.toml:4: device[0].host: must not contain a NUL character"},
      {base + "[[device]]\nname = \"a\"\nhost = \"h\"\nport = 1\nuser = \"op\\u0000\"\n"
              "password_env = \"GATE_PASSWORD\"\n",
       "recorder.toml:6: device[0].user: must not contain a NUL character"},
      {base + "[segments]\nmax_seconds = inf\nhard_cap_seconds = inf\n",
       "recorder.toml:3: segments.max_seconds: must be a number above 0 and at most"},
      {base + "[segments]\nhard_cap_seconds = nan\n",
       "recorder.toml:3: segments.hard_cap_seconds: must be a number above 0 and at most"},
      {base + "[retention]\nmax_age_days = 1e300\n",
       "recorder.toml:3: retention.max_age_days: must be a number above 0 and at most"},
      {base + Device("gate-1", "idle_timeout_seconds = 0\n"),
       "recorder.toml:8: device[0].idle_timeout_seconds: must be a number above 0"},
      {withPasswordFile(folder_.path()), "recorder.toml:6: device[0].password_file: cannot read " +
                                             folder_.path() + ": is a directory"},
      {withPasswordFile(fifo),
       "recorder.toml:6: device[0].password_file: cannot read " + fifo + ": is not a regular file"},
      {withPasswordFile(empty),
       "recorder.toml:6: device[0].password_file: " + empty + " holds no password"},
      {withPasswordFile(withNul), "recorder.toml:6: device[0].password_file: " + withNul +
                                      ": the password must not contain a NUL character"},
      {base + Device("Gate-1") + Device("gate-1"),
       "recorder.toml:9: device[1].name: differs only in case from another device's name Gate-1"},
      {base + Device("gate-1", "stream_mode = 9\n") + Device("gate-1"),
       "recorder.toml:10: device[1].name: another device has the name gate-1"},
      {base + "[fleet]\nmember = \"a\"\n", "recorder.toml:2: fleet.endpoints: must be a list"},
      {base + "[fleet]\nendpoints = [\"10.0.0.5:2379\"]\n",
       "recorder.toml:3: fleet.endpoints: must be \"http://HOST:PORT\""},
      {base + "[fleet]\nendpoints = [\"https://e:2379\"]\n",
       "recorder.toml:3: fleet.endpoints: must be \"http://HOST:PORT\" (TLS is not spoken)"},
      {base + "[fleet]\nendpoints = [\"http://e:0\"]\n", "recorder.toml:3: fleet.endpoints:"},
      {base + "[fleet]\nendpoints = [\"http://e:1\"]\nmember = \"a/b\"\n",
       "recorder.toml:4: fleet.member: \"a/b\": use letters"},
      {base + "[fleet]\nendpoints = [\"http://e:1\"]\nlease_seconds = 0\n",
       "recorder.toml:4: fleet.lease_seconds: must be a whole number from 1 to 3600"},
      {base + "[fleet]\nendpoints = [\"http://e:1\"]\nkey_prefix = \"\"\n",
       "recorder.toml:4: fleet.key_prefix: must not be empty"},
      {base + "[fleet]\nendpoints = [\"http://e:1\"]\nlease = 5\n",
       "recorder.toml:4: fleet.lease: unknown key"},
  };
  // A case passes when no configuration comes back and at least one error starts with the expected
  // text. Further errors are allowed, since one mistake can cause several.
  for (const auto& testCase : cases) {
    const auto result = Parse(testCase.text);
    EXPECT_FALSE(result.config) << testCase.text;
    bool found = false;
    // Searching backwards from position 0 can match at the start alone, so this asks whether the
    // error begins with the expected text.
    for (const auto& error : result.errors) found = found || error.rfind(testCase.error, 0) == 0;
    EXPECT_TRUE(found) << testCase.text << "\nwants: " << testCase.error
                       << "\ngave: " << ::testing::PrintToString(result.errors);
  }
}

// A file of thousands of mistakes prints the first ones and a count, not every one.
TEST_F(ConfigTest, ReportsTheFirstHundredErrorsAndCountsTheRest) {
  std::string text = "output_dir = \"/d\"\n";
  // The names d0 to d149 differ, so each device adds exactly one error, that of its stream mode,
  // and none for a repeated name.
  for (int i = 0; i < 150; ++i) text += Device("d" + std::to_string(i), "stream_mode = 9\n");
  const auto result = Parse(text);
  // The kept errors plus one closing line with the count. Of 150 errors 100 are kept, which leaves
  // the 50 named below.
  ASSERT_EQ(result.errors.size(), kMaxConfigErrors + 1);
  EXPECT_EQ(result.errors.back(), "... and 50 more errors");
}

// As ssh does for keys: a password file others may read is started with, and warned of.
TEST_F(ConfigTest, WarnsOfAPasswordFileThatGroupOrOthersMayRead) {
  const std::string file = folder_.Write("open.pass", "secret\n");
  const std::string text =
      "output_dir = \"/d\"\n[[device]]\nname = \"a\"\nhost = \"h\"\n"
      "port = 1\npassword_file = \"" +
      file + "\"\n";
  // The mode is set outright, because the one the file was created with depends on the helper and
  // the process's umask.
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  const auto open = Parse(text);
  // A warning leaves the configuration usable, unlike an error.
  ASSERT_TRUE(open.config);
  ASSERT_EQ(open.warnings.size(), 1u);
  EXPECT_EQ(open.warnings[0], "recorder.toml:6: device[0].password_file: warning: " + file +
                                  " is open to group or others (mode 0640); chmod 600 it");
  // The same text is read again and just the file's mode has changed, so the warning must have
  // come from the mode.
  ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
  EXPECT_TRUE(Parse(text).warnings.empty());
}

TEST_F(ConfigTest, ReportsEveryErrorAtOnceAndNeverThePassword) {
  // Four mistakes in different places: the empty output_dir, the space in the name, stream mode 9,
  // and a second device with both password_env and password_file. The parser has to go on after
  // each to find the next.
  const auto result = Parse("output_dir = \"\"\n" + Device("x y", "stream_mode = 9\n") +
                            Device("ok", "password_file = \"/no/such\"\n"));
  EXPECT_FALSE(result.config);
  EXPECT_EQ(result.errors.size(), 4u) << ::testing::PrintToString(result.errors);
  // The first device's variable does resolve to this password, so it is at hand while the errors
  // are written.
  for (const auto& error : result.errors) EXPECT_EQ(error.find("s3cret"), std::string::npos);
}

TEST_F(ConfigTest, RefusesAPasswordLongerThanTheLibraryTakes) {
  // Sixteen characters before the line end, one more than the 15 allowed; the newline does not
  // count.
  const std::string file = folder_.Write("long.pass", "sixteen-chars-xx\n");
  const auto result = Parse(
      "output_dir = \"/d\"\n[[device]]\nname = \"a\"\nhost = \"h\"\n"
      "port = 1\npassword_file = \"" +
      file + "\"\n");
  ASSERT_EQ(result.errors.size(), 1u);
  EXPECT_NE(result.errors[0].find("longer than 15"), std::string::npos) << result.errors[0];
  // The message may tell the limit but must not quote the password, not even its beginning.
  EXPECT_EQ(result.errors[0].find("sixteen"), std::string::npos);
}

TEST_F(ConfigTest, LoadsAFileAndNamesAnUnreadableOne) {
  const std::string path = folder_.Write("r.toml", "output_dir = \"/d\"\n");
  // This file names no device, so it loads without any source of secrets.
  EXPECT_TRUE(LoadConfig(path, {}).config);
  const auto missing = LoadConfig(folder_ / "absent.toml", {});
  ASSERT_EQ(missing.errors.size(), 1u);
  // The path is joined first and the text appended to it, as / binds tighter than +. The message
  // starts with the path that was asked for.
  EXPECT_EQ(missing.errors[0].rfind(folder_ / "absent.toml" + ": cannot read", 0), 0u);
}

// The shipped example is valid but for the password file, which only a real system has.
TEST_F(ConfigTest, TheShippedExampleIsValid) {
  // A single error also means that the other settings passed. A variable named in the example must
  // be known to FakeEnvironment, or a second error appears and the count fails.
  const auto result = LoadConfig(RECORDER_EXAMPLE_CONFIG, SecretSources{FakeEnvironment});
  ASSERT_EQ(result.errors.size(), 1u) << ::testing::PrintToString(result.errors);
  EXPECT_NE(result.errors[0].find("device[0].password_file: cannot read"), std::string::npos)
      << result.errors[0];
}

TEST_F(ConfigTest, TheApiTokenFileMustHoldALongEnoughTokenInARegularFile) {
  // Twenty characters, above the minimum of 16; the short one has three.
  const std::string good = folder_.Write("token", "0123456789abcdef0123\n");
  const std::string shortToken = folder_.Write("short", "abc\n");
  const std::string fifo = folder_ / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto accepted = Parse("output_dir = \"/srv\"\napi_token_file = \"" + good + "\"\n");
  ASSERT_TRUE(accepted.config) << ::testing::PrintToString(accepted.errors);
  EXPECT_EQ(accepted.config->apiTokenFile, good);
  // The key is optional: without it the path stays empty and no error is given.
  EXPECT_EQ(Parse("output_dir = \"/srv\"\n").config->apiTokenFile, "");
  for (const auto& [path, why] :
       {std::pair{shortToken, "shorter than 16 characters"}, std::pair{fifo, "not a regular file"},
        std::pair{folder_ / "absent", "No such file"}}) {
    const auto refused = Parse("output_dir = \"/srv\"\napi_token_file = \"" + path + "\"\n");
    EXPECT_FALSE(refused.config) << path;
    // Exactly one error, so a file that is refused for its kind is not also reported as too short.
    ASSERT_EQ(refused.errors.size(), 1u) << path;
    EXPECT_NE(refused.errors[0].find("api_token_file: "), std::string::npos) << refused.errors[0];
    EXPECT_NE(refused.errors[0].find(why), std::string::npos) << refused.errors[0];
    // The content of the short token file must not be quoted in the message.
    EXPECT_EQ(refused.errors[0].find("abc"), std::string::npos) << refused.errors[0];
  }
}

// The loop thread asks for a reload and goes on at once; the read happens elsewhere, and a
// request made during a read is carried out after it.
TEST(ConfigReloaderTest, ReadsOffTheCallingThreadAndRereadsForALateRequest) {
  // Holds the reader back until the test lets it go. That fixes the order of events: both requests
  // are made before the first read can end.
  std::promise<void> release;
  const std::shared_future<void> released = release.get_future().share();
  // Atomic, like the flag below, because the reader runs on another thread than the test.
  std::atomic<int> reads{0};
  std::atomic<bool> onCallingThread{false};
  const auto caller = std::this_thread::get_id();
  // The reader uses the locals above by reference. The reloader is declared after them and so
  // destroyed first.
  ConfigReloader reloader([&] {
    // Once true it stays true, so a later read on another thread cannot hide one made on the
    // caller's.
    onCallingThread = onCallingThread || std::this_thread::get_id() == caller;
    // Bounded, so that a reader that read on the calling thread fails rather than hangs.
    released.wait_for(std::chrono::seconds(5));
    ConfigResult result;
    // Numbers the reads, so the texts seen below tell which read a result came from.
    result.errors.push_back("read " + std::to_string(++reads));
    return result;
  });
  reloader.Request();
  // Comes while the first read cannot have finished yet, so it must lead to a read of its own and
  // not be dropped.
  reloader.Request();
  // Take returns at once with nothing while no result is ready; it does not wait for the read.
  EXPECT_FALSE(reloader.Take()) << "the read finished before it was let go";
  release.set_value();
  std::vector<std::string> seen;
  // A reloader that lost the second request would otherwise keep the loop running for good; after
  // 10 s the comparison below fails instead.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (seen.size() < 2 && std::chrono::steady_clock::now() < deadline) {
    // Each result must be handed over once. If Take repeated the first, the list would hold "read
    // 1" twice.
    if (auto result = reloader.Take()) seen.push_back(result->errors.at(0));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"read 1", "read 2"}));
  EXPECT_FALSE(onCallingThread);
}

}  // namespace
}  // namespace netsession::recorder
