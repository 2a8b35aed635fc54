// The etcd client against a real single-member etcd on loopback.
#include "etcd_client.h"

#include <gtest/gtest.h>

#include <thread>

#include "base64.h"
#include "etcd_cluster.h"

namespace netsession::recorder::test {
namespace {

// Checks the base64 helpers against fixed vectors, then drives EtcdClient against one live etcd
// that the whole suite shares. The fixture starts the server once, and each test makes its own
// clients and reads the outcome back from etcd, mostly through Value, rather than relying on the
// call's answer alone. Keys outlive the test that wrote them, so each test uses key names that no
// other one touches.
TEST(Base64Test, EncodesAndDecodesTheStandardVectorsAndRefusesWhatIsNotBase64) {
  // The text vectors run through all three padding cases: two signs, one and none. The last holds
  // a zero byte, hence the explicit length 3, and reaches both non-alphanumeric signs: ff 00 fe
  // splits into the six-bit values 63, 48, 3 and 62, which are '/', 'w', 'D' and '+'.
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\xff\x00\xfe", 3), "/wD+"},
  };
  for (const auto& [bytes, text] : vectors) {
    EXPECT_EQ(Base64Encode(bytes), text);
    EXPECT_EQ(Base64Decode(text), bytes) << text;
  }
  // In turn: a length that is no multiple of four, a sign outside the alphabet, three padding
  // signs, and padding with data after it, in the middle and at the front.
  for (const char* bad : {"Zm9", "Zm9v!A==", "Z===", "Zm=v", "=m9v"}) {
    EXPECT_EQ(Base64Decode(bad), std::nullopt) << bad;
  }
}

class EtcdClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Without an etcd program etcd_ stays null. SetUp then skips every test before its body can
    // use the pointer, and deleting null at the end does nothing.
    if (EtcdProgram().empty()) return;
    etcd_ = new EtcdCluster(1);
    ASSERT_TRUE(etcd_->WaitReady()) << "etcd did not start";
  }
  static void TearDownTestSuite() { delete etcd_; }
  void SetUp() override { SKIP_WITHOUT_ETCD(); }

  static std::unique_ptr<EtcdClient> Client() {
    return std::make_unique<EtcdClient>(etcd_->Endpoints(), 1000);
  }

  // The value of `key`, or nothing when it does not exist.
  static std::optional<std::string> Value(EtcdClient& client, const std::string& key) {
    // etcd is asked for a prefix, so longer keys come back too: "/batch/1" also matches
    // "/batch/10". Only the exact name counts as the key's value.
    const auto range = client.RangePrefix(key);
    EXPECT_TRUE(range) << client.error();
    for (const auto& kv : range->kvs) {
      if (kv.key == key) return kv.value;
    }
    return std::nullopt;
  }

  static EtcdCluster* etcd_;
};

EtcdCluster* EtcdClientTest::etcd_ = nullptr;

TEST_F(EtcdClientTest, AKeyLivesWhileItsLeaseIsKeptAliveAndGoesWhenItEnds) {
  auto client = Client();
  const auto lease = client->GrantLease(1);
  ASSERT_TRUE(lease) << client->error();
  ASSERT_EQ(client->Put("/lease/a", "held", *lease), EtcdAnswer::kDone) << client->error();
  // Three times the lease's time, renewed twice a second.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (std::chrono::steady_clock::now() < until) {
    ASSERT_EQ(client->KeepAlive(*lease), EtcdAnswer::kDone) << client->error();
    // A quarter of a second against a lease of one second leaves room for a slow answer before the
    // lease would run out.
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  EXPECT_EQ(Value(*client, "/lease/a"), "held");
  // Nothing renews the lease from here on, so the key has to go by expiry. The limit is generous
  // because etcd removes expired leases in its own time.
  EXPECT_TRUE(WaitUntil([&] { return !Value(*client, "/lease/a"); }, 10000));
  EXPECT_EQ(client->KeepAlive(*lease), EtcdAnswer::kRefused);

  // Thirty seconds is far longer than the test takes, so the key's absence straight after the
  // revoke cannot come from expiry.
  const auto revoked = client->GrantLease(30);
  ASSERT_TRUE(revoked);
  ASSERT_EQ(client->Put("/lease/b", "held", *revoked), EtcdAnswer::kDone);
  ASSERT_EQ(client->RevokeLease(*revoked), EtcdAnswer::kDone);
  EXPECT_EQ(Value(*client, "/lease/b"), std::nullopt);
}

TEST_F(EtcdClientTest, AKeyIsClaimedOnlyWhenAbsentAndReleasedOnlyByItsHolder) {
  auto client = Client();
  const auto first = client->GrantLease(30);
  const auto second = client->GrantLease(30);
  ASSERT_TRUE(first && second) << client->error();
  const std::string key = "/claim/cam";
  // The steps run in table order and each builds on the key as the one before left it, so they
  // cannot be reordered. The calls are lambdas so that they run in the loop and not while the
  // table is built.
  struct Step {
    const char* what;
    std::function<EtcdAnswer()> call;
    EtcdAnswer answer;
    std::optional<std::string> value;  // the key's value afterwards
  };
  const Step steps[] = {
      {"first claims",
       [&] {
         return client->ClaimIfAbsent({{key, "one"}}, *first);
       },
       EtcdAnswer::kDone, "one"},
      {"second claims a held key",
       [&] {
         return client->ClaimIfAbsent({{key, "two"}}, *second);
       },
       EtcdAnswer::kRefused, "one"},
      {"first claims again",
       [&] {
         // A value other than the one stored, so that a holder overwriting its own claim would
         // show.
         return client->ClaimIfAbsent({{key, "one'"}}, *first);
       },
       EtcdAnswer::kRefused, "one"},
      {"second releases", [&] { return client->DeleteIfHeld({key}, *second); },
       EtcdAnswer::kRefused, "one"},
      {"first releases", [&] { return client->DeleteIfHeld({key}, *first); }, EtcdAnswer::kDone,
       std::nullopt},
      {"second claims",
       [&] {
         return client->ClaimIfAbsent({{key, "two"}}, *second);
       },
       EtcdAnswer::kDone, "two"},
  };
  for (const auto& step : steps) {
    EXPECT_EQ(step.call(), step.answer) << step.what << ": " << client->error();
    EXPECT_EQ(Value(*client, key), step.value) << step.what;
  }
  const auto range = client->RangePrefix("/claim/");
  ASSERT_TRUE(range);
  ASSERT_EQ(range->kvs.size(), 1u);
  // The value does not tell which lease the key hangs on, and DeleteIfHeld goes by the lease.
  EXPECT_EQ(range->kvs[0].lease, *second);
}

// Many keys in one transaction: all of them or none.
TEST_F(EtcdClientTest, ABatchOfClaimsOrReleasesIsWrittenWholeOrNotAtAll) {
  auto client = Client();
  const auto mine = client->GrantLease(30);
  const auto other = client->GrantLease(30);
  ASSERT_TRUE(mine && other) << client->error();
  ASSERT_EQ(client->ClaimIfAbsent({{"/batch/held", "other"}}, *other), EtcdAnswer::kDone);
  std::vector<EtcdClaim> claims;
  for (size_t i = 0; i < kMaxTxnKeys; ++i) claims.push_back({"/batch/" + std::to_string(i), "x"});
  // The conflict sits in the last claim: keys written one after another would leave "/batch/0"
  // behind, which the check below looks for.
  claims.back().key = "/batch/held";
  EXPECT_EQ(client->ClaimIfAbsent(claims, *mine), EtcdAnswer::kRefused);
  EXPECT_EQ(Value(*client, "/batch/0"), std::nullopt);
  claims.pop_back();
  EXPECT_EQ(client->ClaimIfAbsent(claims, *mine), EtcdAnswer::kDone) << client->error();
  // The batch now has one claim fewer than the limit, and the key held by the other lease makes up
  // the count.
  EXPECT_EQ(client->RangePrefix("/batch/")->kvs.size(), kMaxTxnKeys);

  EXPECT_EQ(client->DeleteIfHeld({"/batch/0", "/batch/held"}, *mine), EtcdAnswer::kRefused);
  EXPECT_EQ(Value(*client, "/batch/0"), "x");
  EXPECT_EQ(client->DeleteIfHeld({"/batch/0", "/batch/1"}, *mine), EtcdAnswer::kDone);
  EXPECT_EQ(Value(*client, "/batch/0"), std::nullopt);
  EXPECT_EQ(Value(*client, "/batch/1"), std::nullopt);
  EXPECT_EQ(Value(*client, "/batch/held"), "other");
}

TEST_F(EtcdClientTest, AWatchStreamsPutsAndDeletesUnderItsPrefixAndEndsOnStop) {
  auto client = Client();
  const auto start = client->RangePrefix("/watch/");
  ASSERT_TRUE(start) << client->error();
  std::mutex mutex;
  std::vector<EtcdEvent> seen;
  // A client of its own, because Watch keeps its thread until it ends while the first client goes
  // on writing.
  auto watcher = Client();
  std::optional<int64_t> next;
  std::thread watching([&] {
    next = watcher->Watch("/watch/", start->revision + 1, 30000,
                          [&](const std::vector<EtcdEvent>& events) {
                            std::lock_guard lock(mutex);
                            seen.insert(seen.end(), events.begin(), events.end());
                          });
  });
  // Put before the watch may be in place: it starts from the revision read above.
  ASSERT_EQ(client->Put("/watch/a", "1", 0), EtcdAnswer::kDone);
  ASSERT_EQ(client->Put("/watchers", "not under the prefix", 0), EtcdAnswer::kDone);
  ASSERT_EQ(client->Put("/watch/b", "2", 0), EtcdAnswer::kDone);
  ASSERT_EQ(client->Delete("/watch/a"), EtcdAnswer::kDone);
  EXPECT_TRUE(WaitUntil([&] {
    std::lock_guard lock(mutex);
    // At least three, not exactly three: a surplus event still ends the wait and is caught by the
    // exact count after the join.
    return seen.size() >= 3;
  }));
  const auto stopping = std::chrono::steady_clock::now();
  watcher->Stop();
  watching.join();
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::seconds(2));
  // The watching thread has been joined, so `seen` and `next` can be read without the lock.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_FALSE(seen[0].deleted);
  EXPECT_EQ(seen[0].kv.key, "/watch/a");
  EXPECT_EQ(seen[0].kv.value, "1");
  EXPECT_EQ(seen[1].kv.key, "/watch/b");
  EXPECT_TRUE(seen[2].deleted);
  EXPECT_EQ(seen[2].kv.key, "/watch/a");
  ASSERT_TRUE(next);
  // The answer is where a following watch would start without loss or repeat. If the first read
  // gave revision 10 and nobody else writes, the four changes are 11 to 14, the delete is 14 and
  // this is 15.
  EXPECT_EQ(*next, seen[2].kv.modRevision + 1);
}

TEST_F(EtcdClientTest, ADownEndpointPassesTheCallToTheNextAndNoneAnsweringSaysWhich) {
  // The port was free a moment ago and nothing is started on it, so connections to it are refused.
  const EtcdEndpoint down{"127.0.0.1", FreeLoopbackPort()};
  std::vector<EtcdEndpoint> endpoints{down};
  endpoints.push_back(etcd_->Endpoints()[0]);
  EtcdClient failover(endpoints, 1000);
  EXPECT_EQ(failover.Put("/failover", "x", 0), EtcdAnswer::kDone) << failover.error();

  EtcdClient none({down}, 1000);
  EXPECT_EQ(none.Put("/failover", "x", 0), EtcdAnswer::kUnreachable);
  EXPECT_EQ(none.GrantLease(5), std::nullopt);
  EXPECT_EQ(none.RangePrefix("/"), std::nullopt);
  EXPECT_EQ(none.Watch("/", 1, 1000, [](const std::vector<EtcdEvent>&) {}), std::nullopt);
  EXPECT_NE(none.error().find("etcd at 127.0.0.1:" + std::to_string(down.port) + ": "),
            std::string::npos)
      << none.error();
}

}  // namespace
}  // namespace netsession::recorder::test
