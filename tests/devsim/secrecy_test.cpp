// No password, right or wrong, ever reaches the simulator's log.
#include <gtest/gtest.h>

#include "simulator_fixture.h"
#include "wire/format.h"

namespace devsim_test {
namespace {

namespace format = netsession::format;

class SecrecyTest : public SimulatorTest {};

// Each client takes a different way through the login and message handling, so that the lines
// logged on each of them can be searched for passwords.
TEST_F(SecrecyTest, NoPasswordInAnyLogLine) {
  const std::string wrongPassword = "Wr0ngGuess!";
  devsim::Options options = BaseOptions();
  // With room for one session, `ok` must log in first for `second` to be turned away as busy,
  // despite its correct password.
  options.maxSessions = 1;
  options.accounts.push_back({"second", "An0therSecret"});
  StartSimulator(options);

  RawClient ok, busy, wrong, unknown, bad;
  LogIn(ok);
  ASSERT_TRUE(busy.Connect(Port()));
  ASSERT_TRUE(busy.Login("second", "An0therSecret").has_value());
  ASSERT_TRUE(wrong.Connect(Port()));
  ASSERT_TRUE(wrong.Login(kUser, wrongPassword).has_value());
  ASSERT_TRUE(unknown.Connect(Port()));
  // A valid password under an unknown name: logging the rejected credentials would give away a
  // real one.
  ASSERT_TRUE(unknown.Login("intruder", kPassword).has_value());
  ASSERT_TRUE(ok.Send(ControlMessage(netsession::wire::FourCC("CFGP"), {'x'})));
  ASSERT_TRUE(ok.Send(ControlMessage(format::kCmdLogout)));
  ASSERT_TRUE(bad.Connect(Port()));
  ASSERT_TRUE(bad.Send(Bytes(16, 0xEE)));
  // Waiting for all the counters makes sure that each event has been handled before the stop;
  // otherwise the search could pass because too little was logged.
  ASSERT_TRUE(WaitForStats([](const devsim::Stats& s) {
    return s.loginsOk == 1 && s.loginsBusy == 1 && s.loginsDenied == 2 && s.logouts == 1 &&
           s.framingErrors == 1 && s.controlCommands.size() == 1;
  }));
  simulator_->Stop();

  const auto lines = LogLines();
  // An empty log would pass the search below, so a minimum is required first.
  ASSERT_GE(lines.size(), 10u) << "the events were logged";
  for (const std::string& line : lines) {
    for (const char* secret : {kPassword, "An0therSecret"}) {
      EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }
    // A wrong password is somebody's real one, typed into the wrong device.
    EXPECT_EQ(line.find(wrongPassword), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace devsim_test
