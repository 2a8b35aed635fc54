// Logins over loopback: the accepted one with its information block, and both refusals.
#include <gtest/gtest.h>

#include "simulator_fixture.h"
#include "wire/format.h"

namespace devsim_test {
namespace {

namespace format = netsession::format;
namespace wire = netsession::wire;

// Runs real logins against a simulator started by each test and compares two views of the result:
// the reply the client reads and the counters the simulator keeps. Replies are checked by command
// and payload, while counters are waited for with `WaitForStats` before dependent values are read.
// The session tests also rely on client objects staying alive, since a logged-in connection holds
// its place until it closes or logs out.
class LoginTest : public SimulatorTest {};

// Gives the profile fields distinct values, so that a field written at the wrong offset or in the
// wrong width shows up.
TEST_F(LoginTest, AcceptedLoginCarriesTheProfile) {
  devsim::Options options = BaseOptions();
  devsim::Profile& p = options.profile;
  p.deviceKind = wire::FourCC("ABCD");
  p.grantedServices = 0x04;
  p.videoFormat = 0x11223344;
  p.videoParam1 = 0x51;
  p.videoParam2 = 0x52;
  p.videoParam3 = 0x00053053;  // wider than its 16 bits in video headers
  p.videoParam4 = 0x5454;
  p.videoParam5 = 0x5555;
  p.videoParam6 = 0x56;
  p.videoParam7 = 0x00000157;  // wider than its byte in video headers
  p.audioFormat = 0x61626364;
  p.audioParam1 = 0x71;
  p.audioParam2 = 0x72;
  p.audioParam3 = 0x00017373;
  p.statusBytes = {0x08, 0x10, 0x20, 0x40};
  StartSimulator(options);

  RawClient client;
  ASSERT_TRUE(client.Connect(Port()));
  const auto reply = client.Login(kUser, kPassword);
  ASSERT_TRUE(reply.has_value());
  ASSERT_EQ(Magic(*reply), format::kMagicCtrl);
  ASSERT_EQ(Command(*reply), format::kCmdLoginOk);
  const Bytes block = ControlPayload(*reply);
  // Must come before the raw reads below: the last is four bytes at offset 102, which ends exactly
  // at 106.
  ASSERT_EQ(block.size(), 106u);
  const uint8_t* b = block.data();
  EXPECT_EQ(wire::Get32(b + 0), wire::FourCC("ABCD"));
  EXPECT_EQ(b[4], 0x04);
  EXPECT_EQ(wire::Get32(b + 72), 0x11223344u);
  EXPECT_EQ(b[76], 0x51);
  // Parameter 7 lies between parameters 1 and 2 and starts at an odd offset, so the block follows
  // neither the numbering nor any alignment. It keeps its full 32 bits here, as parameter 3 does
  // at offset 82.
  EXPECT_EQ(wire::Get32(b + 77), 0x157u);
  EXPECT_EQ(b[81], 0x52);
  EXPECT_EQ(wire::Get32(b + 82), 0x53053u);
  EXPECT_EQ(wire::Get16(b + 86), 0x5454);
  EXPECT_EQ(wire::Get16(b + 88), 0x5555);
  EXPECT_EQ(Bytes(b + 90, b + 94), (Bytes{0x08, 0x10, 0x20, 0x40}));
  EXPECT_EQ(b[95], 0x56);
  EXPECT_EQ(wire::Get32(b + 96), 0x61626364u);
  EXPECT_EQ(b[100], 0x71);
  EXPECT_EQ(b[101], 0x72);
  EXPECT_EQ(wire::Get32(b + 102), 0x17373u);
  // The reply's own header is what every host expects of a control message.
  EXPECT_EQ(wire::Get32(reply->data() + 4), 20u);
  EXPECT_EQ(reply->at(12), 1);

  ASSERT_TRUE(WaitForStats([](const devsim::Stats& s) { return s.loginsOk == 1; }));
  // Read without a second wait, so the online count must already be raised when `loginsOk` shows
  // 1.
  EXPECT_EQ(Stats().onlineConnections, 1u);
}

TEST_F(LoginTest, RemembersWhatTheLastLoginAskedFor) {
  StartSimulator(BaseOptions());
  RawClient client;
  ASSERT_TRUE(client.Connect(Port()));
  // The services 0x3F, the mode 4 and the name after them have to come back unchanged in
  // `lastLogin`. The final argument is not compared.
  ASSERT_TRUE(client.Send(LoginMessage(kUser, kPassword, 0x3F, 4, "camera-7", 0x7F01)));
  Bytes reply;
  ASSERT_EQ(client.Read(reply), ReadEnd::kMessage);
  ASSERT_EQ(Command(reply), format::kCmdLoginOk);
  // `lastLogin` is an optional that stays empty until a login is recorded, and the next line
  // dereferences it.
  ASSERT_TRUE(WaitForStats([](const devsim::Stats& s) { return s.lastLogin.has_value(); }));
  const devsim::LoginInfo info = *Stats().lastLogin;
  EXPECT_EQ(info.requestedServices, 0x3F);
  EXPECT_EQ(info.streamMode, 4);
  EXPECT_EQ(info.user, kUser);
  EXPECT_EQ(info.auxName, "camera-7");
  EXPECT_EQ(info.connectionId, Stats().lastConnectionId);
}

// One simulator serves all the cases, each on a new connection, so the denied counter runs on from
// case to case. An unknown user gets the same answer as a wrong password, and a request of 49
// payload bytes is answered like any other refusal rather than dropped.
TEST_F(LoginTest, WrongCredentialsGetAuth) {
  StartSimulator(BaseOptions());
  const struct {
    const char* name;
    Bytes request;
  } cases[] = {
      {"wrong password", LoginMessage(kUser, "Tr0ub4dor&4")},
      {"unknown user", LoginMessage("intruder", kPassword)},
      {"password with a suffix", LoginMessage(kUser, std::string(kPassword) + "x")},
      {"empty password", LoginMessage(kUser, "")},
      {"request too short for a credential block", ControlMessage(format::kCmdLogin, Bytes(49, 0))},
  };
  uint64_t denied = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient client;
    ASSERT_TRUE(client.Connect(Port()));
    ASSERT_TRUE(client.Send(c.request));
    Bytes reply;
    ASSERT_EQ(client.Read(reply), ReadEnd::kMessage);
    EXPECT_EQ(Command(reply), format::kCmdLoginFailed);
    EXPECT_EQ(ControlPayload(reply), (Bytes{'A', 'U', 'T', 'H'}));
    ++denied;
    // Waits for the exact running total, so a refusal counted twice would fail as well as one not
    // counted.
    ASSERT_TRUE(WaitForStats([&](const devsim::Stats& s) { return s.loginsDenied == denied; }));
  }
  EXPECT_EQ(Stats().loginsOk, 0u);
}

TEST_F(LoginTest, LoginsPastTheLimitGetOvmxUntilASessionEnds) {
  devsim::Options options = BaseOptions();
  options.maxSessions = 2;
  StartSimulator(options);
  // Declared outside any inner scope so that the first two sessions stay open while the others
  // try.
  RawClient first, second, third;
  LogIn(first);
  LogIn(second);

  ASSERT_TRUE(third.Connect(Port()));
  auto reply = third.Login(kUser, kPassword);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(Command(*reply), format::kCmdLoginFailed);
  EXPECT_EQ(ControlPayload(*reply), (Bytes{'O', 'V', 'M', 'X'}));

  // A full device still answers a wrong password with AUTH.
  RawClient stranger;
  // Credentials are judged before the session limit: both places are taken here, and the answer
  // still names the credentials.
  ASSERT_TRUE(stranger.Connect(Port()));
  reply = stranger.Login(kUser, "guess");
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(ControlPayload(*reply), (Bytes{'A', 'U', 'T', 'H'}));

  first.Close();
  // Without this wait the fourth login could arrive while the first session still holds its place,
  // and be refused. The count falls from 2 to 1, which also shows that the refused third and
  // stranger were never counted as online.
  ASSERT_TRUE(WaitForStats([](const devsim::Stats& s) { return s.onlineConnections == 1; }));
  RawClient fourth;
  LogIn(fourth);
  const devsim::Stats stats = Stats();
  // The three accepted are first, second and fourth; third was the busy one and stranger the
  // denied one.
  EXPECT_EQ(stats.loginsOk, 3u);
  EXPECT_EQ(stats.loginsBusy, 1u);
  EXPECT_EQ(stats.loginsDenied, 1u);
}

TEST_F(LoginTest, ALogoutFreesTheSessionAndIsCounted) {
  devsim::Options options = BaseOptions();
  options.maxSessions = 1;
  StartSimulator(options);
  RawClient first;
  LogIn(first);
  ASSERT_TRUE(first.Send(ControlMessage(format::kCmdLogout)));
  ASSERT_TRUE(WaitForStats([](const devsim::Stats& s) { return s.logouts == 1; }));
  // The client has not closed its connection, so the place is freed by the logout message alone.
  // With a limit of 1, the second login below succeeds only because of that.
  EXPECT_EQ(Stats().onlineConnections, 0u);
  RawClient second;
  LogIn(second);
}

// An empty account list means that nobody gets in, not that the check is switched off. The host
// still receives a proper refusal.
TEST_F(LoginTest, NoAccountsRefuseEveryone) {
  devsim::Options options = BaseOptions();
  options.accounts.clear();
  StartSimulator(options);
  RawClient client;
  ASSERT_TRUE(client.Connect(Port()));
  const auto reply = client.Login("", "");
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(Command(*reply), format::kCmdLoginFailed);
}

}  // namespace
}  // namespace devsim_test
