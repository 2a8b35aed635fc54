// The non-blocking connect: which host texts count as dotted addresses, how each connect
// outcome is reported, and that no socket outlives a failed attempt.
#include "transport/connect.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "platform/fake.h"
#include "platform/platform.h"

namespace netsession {
namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

uint32_t NetworkOrder(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  const uint8_t bytes[4] = {a, b, c, d};
  uint32_t address;
  std::memcpy(&address, bytes, sizeof address);
  return address;
}

std::string ConnectFailureLine(int32_t error) {
  return "Error connecting on TEV_ASyncConnectTCPSocket " + std::to_string(error) + "\n";
}

// Returns the first match, so a test that connects more than once resets the fake before each
// round. The pointer is into the fake's record and must be used before the next Reset.
const fake::Call* FindCall(const std::string& name) {
  for (const fake::Call& call : fake::Calls()) {
    if (call.name == name) return &call;
  }
  return nullptr;
}

struct Attempt {
  int32_t result;
  int32_t socketVariable;
  std::string errorOutput;
};

class ConnectTest : public ::testing::Test {
 protected:
  void SetUp() override { fake::Reset(); }

  // The address of the by-value socketVariable is handed on, so each attempt has a variable of its
  // own to be written or left alone. GetCapturedStderr ends the capture, so that the next attempt
  // can start one.
  static Attempt Connect(const char* host, int32_t port = 8000, int32_t socketVariable = -1) {
    CaptureStderr();
    const int32_t result = TEV_ASyncConnectTCPSocket(&socketVariable, host, port);
    return {result, socketVariable, GetCapturedStderr()};
  }
};

// ---- Dotted-address shapes.

struct ShapeCase {
  std::string text;
  bool dotted;
};

void PrintTo(const ShapeCase& c, std::ostream* out) {
  *out << ::testing::PrintToString(c.text) << (c.dotted ? " dotted" : " not dotted");
}

// The rows amount to one rule: exactly three dots, with zero to three digits before, between and
// after them, and no other character. So "..." passes with no digit at all, "1234.1.1.1" fails on
// its fourth digit and "...." on its fourth dot.
const ShapeCase kShapeCases[] = {
    {"127.0.0.1", true},
    {"1.2.3.4", true},
    {"255.255.255.255", true},
    {"001.002.003.004", true},
    {"999.1.1.1", true},  // values are not checked
    {"1..2.3", true},     // nor are empty groups
    {".1.2.3", true},
    {"1.2.3.", true},
    {"...", true},
    {"1234.1.1.1", false},
    {"1.2.3.1234", false},
    {"1.2.3", false},
    {"1.2", false},
    {"1.2.3.4.5", false},
    {"....", false},
    {" 1.2.3.4", false},
    {"1.2.3.4 ", false},
    {"1.2.3.a", false},
    {"-1.2.3.4", false},
    {"+1.2.3.4", false},
    {"1.2.3.4\t", false},
    {"\xC0.0.0.1", false},
    {"1:2:3:4", false},
    {"localhost", false},
    {"device.example", false},
    {"", false},
};

class DottedShapeTest : public ConnectTest, public ::testing::WithParamInterface<ShapeCase> {};

TEST_P(DottedShapeTest, ShapeDecidesDottedQuad) {
  const std::string& text = GetParam().text;
  EXPECT_EQ(TEV_IsDottedQuad(text.c_str(), static_cast<int32_t>(text.size())),
            GetParam().dotted ? 1 : 0);
}

TEST_P(DottedShapeTest, DottedTextIsParsedAndAnyOtherIsLookedUp) {
  const Attempt attempt = Connect(GetParam().text.c_str());
  if (GetParam().dotted) {
    EXPECT_EQ(fake::CountCalls("parse"), 1);
    EXPECT_EQ(fake::CountCalls("resolve"), 0);
    EXPECT_EQ(fake::CountCalls("connect"), 1);
    EXPECT_EQ(attempt.result, 0);
  } else {
    // None of these names is known to the fake, so the lookup fails.
    EXPECT_EQ(fake::CountCalls("parse"), 0);
    EXPECT_EQ(fake::CountCalls("resolve"), 1);
    EXPECT_EQ(fake::CountCalls("connect"), 0);
    EXPECT_EQ(attempt.result, -1);
    EXPECT_EQ(fake::OpenSocketCount(), 0);
  }
  EXPECT_EQ(attempt.errorOutput, "");
}

INSTANTIATE_TEST_SUITE_P(Shapes, DottedShapeTest, ::testing::ValuesIn(kShapeCases),
                         [](const auto& testCase) {
                           std::string name = std::to_string(testCase.index) + "_";
                           for (char c : testCase.param.text) {
                             // Without the cast the \xC0 byte is negative where char is signed,
                             // and isalnum is undefined for such a value.
                             name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           }
                           return name;
                         });

// The length bounds the scan, not the terminating zero; a zero or negative length leaves nothing
// to look at and counts as not dotted.
TEST_F(ConnectTest, DottedQuadLooksOnlyAtTheGivenLength) {
  EXPECT_EQ(TEV_IsDottedQuad("1.2.3.4", 0), 0);
  EXPECT_EQ(TEV_IsDottedQuad("1.2.3.4", -1), 0);
  EXPECT_EQ(TEV_IsDottedQuad("1.2.3.4", 5), 0);    // "1.2.3"
  EXPECT_EQ(TEV_IsDottedQuad("1.2.3.4x", 7), 1);   // the 'x' lies beyond the length
  EXPECT_EQ(TEV_IsDottedQuad("1.2.3.4.5", 7), 1);  // so does the fourth dot
}

// ---- Addresses and port.

TEST_F(ConnectTest, DottedHostIsConvertedWithoutALookup) {
  const Attempt attempt = Connect("127.0.0.9");
  ASSERT_EQ(attempt.result, 0);
  EXPECT_EQ(fake::LastConnectAddress(), NetworkOrder(127, 0, 0, 9));
  std::vector<std::string> names;
  for (const fake::Call& call : fake::Calls()) names.push_back(call.name);
  // The exact order matters: the socket must be non-blocking before connect, or connect could hold
  // up the caller.
  EXPECT_EQ(names, (std::vector<std::string>{"socket", "parse", "nonblocking", "connect"}));
}

TEST_F(ConnectTest, HostNameIsLookedUpAndItsAddressUsed) {
  const uint32_t address = NetworkOrder(127, 0, 0, 23);
  fake::AddHost("device.test", address);
  const Attempt attempt = Connect("device.test");
  EXPECT_EQ(attempt.result, 0);
  EXPECT_EQ(fake::CountCalls("resolve"), 1);
  EXPECT_EQ(fake::CountCalls("parse"), 0);
  EXPECT_EQ(fake::LastConnectAddress(), address);
}

TEST_F(ConnectTest, PortsLowSixteenBitsArePassedInHostOrder) {
  struct PortCase {
    int32_t argument;
    int64_t passed;
  };
  // 0x10050 loses its upper bits and leaves 0x0050, which is 80; -1 leaves 0xFFFF, which is 65535.
  // Host order means that 8000 (0x1F40) arrives as it is and not swapped to 0x401F.
  const PortCase cases[] = {{8000, 8000}, {1, 1}, {65535, 65535}, {0x10050, 80}, {-1, 65535}};
  for (const PortCase& c : cases) {
    SCOPED_TRACE(c.argument);
    fake::Reset();
    ASSERT_EQ(Connect("127.0.0.1", c.argument).result, 0);
    const fake::Call* connect = FindCall("connect");
    ASSERT_NE(connect, nullptr);
    EXPECT_EQ(connect->argument, c.passed);
  }
}

// ---- Outcomes of connect.

struct OutcomeCase {
  int32_t connectError;  // 0: connect succeeds
  // 0 is connected at once, 1 is still in progress and -1 is failed; of these only a failure
  // closes the socket.
  int32_t result;
  bool printsLine;
};

void PrintTo(const OutcomeCase& c, std::ostream* out) {
  *out << "connect error " << c.connectError;
}

class ConnectOutcomeTest : public ConnectTest, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(ConnectOutcomeTest, ResultSocketVariableAndDiagnostic) {
  const OutcomeCase& c = GetParam();
  // Starting from -1 alone could not tell an untouched variable from one set to -1 on failure; 42
  // can.
  for (int32_t before : {-1, 42}) {
    SCOPED_TRACE("socket variable before " + std::to_string(before));
    fake::Reset();
    fake::ScriptConnect(c.connectError);
    const Attempt attempt = Connect("127.0.0.1", 8000, before);
    EXPECT_EQ(attempt.result, c.result);

    const fake::Call* connect = FindCall("connect");
    ASSERT_NE(connect, nullptr);
    // A failed attempt does not hand its socket back, so the descriptor is taken from the recorded
    // connect call.
    const int32_t opened = connect->socket;
    if (c.result >= 0) {
      EXPECT_EQ(attempt.socketVariable, opened);
      EXPECT_EQ(fake::OpenSocketCount(), 1);
      EXPECT_TRUE(fake::ClosedSockets().empty());
    } else {
      EXPECT_EQ(attempt.socketVariable, before);
      EXPECT_EQ(fake::OpenSocketCount(), 0);
      EXPECT_EQ(fake::ClosedSockets(), std::vector<int32_t>{opened});
    }
    EXPECT_EQ(attempt.errorOutput, c.printsLine ? ConnectFailureLine(c.connectError) : "");
  }
}

// Each error number is also the name of its test, so no number may appear twice.
INSTANTIATE_TEST_SUITE_P(
    Errors, ConnectOutcomeTest,
    // A connect that a signal interrupted goes on in the background, as one in progress does.
    ::testing::Values(OutcomeCase{0, 0, false}, OutcomeCase{platform::kErrInterrupted, 1, false},
                      OutcomeCase{platform::kErrWouldBlock, 1, false},
                      OutcomeCase{platform::kErrInProgress, 1, false}, OutcomeCase{10034, -1, true},
                      OutcomeCase{10037, -1, true}, OutcomeCase{platform::kErrNetUnreach, -1, true},
                      OutcomeCase{platform::kErrConnRefused, -1, true}),
    [](const auto& testCase) { return std::to_string(testCase.param.connectError); });

// ---- Failures before connect.

TEST_F(ConnectTest, NonBlockingFailurePrintsItsLineAndClosesTheSocket) {
  // The socket is already open when this step fails, so it has to be closed, and the attempt ends
  // before connect. The printed number is the error scripted here.
  fake::FailNextNonBlocking(platform::kErrInvalid);
  const Attempt attempt = Connect("127.0.0.1");
  EXPECT_EQ(attempt.result, -1);
  EXPECT_EQ(attempt.socketVariable, -1);
  EXPECT_EQ(attempt.errorOutput, "Error ioctlsocket(..., F_GETFL) (10022)\n");
  EXPECT_EQ(fake::CountCalls("connect"), 0);
  EXPECT_EQ(fake::ClosedSockets().size(), 1u);
  EXPECT_EQ(fake::OpenSocketCount(), 0);
}

// The one close is for the socket opened before the lookup; the 42 in the caller's variable must
// not be overwritten.
TEST_F(ConnectTest, NameThatDoesNotResolveFailsQuietlyWithNoSocketLeft) {
  const Attempt attempt = Connect("device.invalid", 8000, 42);
  EXPECT_EQ(attempt.result, -1);
  EXPECT_EQ(attempt.socketVariable, 42);
  EXPECT_EQ(attempt.errorOutput, "");
  EXPECT_EQ(fake::CountCalls("connect"), 0);
  EXPECT_EQ(fake::ClosedSockets().size(), 1u);
  EXPECT_EQ(fake::OpenSocketCount(), 0);
}

TEST_F(ConnectTest, SocketCreationFailureFailsQuietlyWithNothingToClose) {
  fake::FailNextSocket();
  const Attempt attempt = Connect("127.0.0.1");
  EXPECT_EQ(attempt.result, -1);
  EXPECT_EQ(attempt.socketVariable, -1);
  EXPECT_EQ(attempt.errorOutput, "");
  EXPECT_EQ(fake::CountCalls("close"), 0);
  EXPECT_EQ(fake::CountCalls("connect"), 0);
}

// A second close of the same descriptor gives a failure to pass on, so a function that returned a
// fixed 0 would be caught.
TEST_F(ConnectTest, CloseSocketPassesOnTheResultOfClosing) {
  const int32_t socket = platform::OpenTcpSocket();
  EXPECT_EQ(TEV_CloseSocket(socket), 0);
  EXPECT_EQ(fake::ClosedSockets(), std::vector<int32_t>{socket});
  EXPECT_EQ(TEV_CloseSocket(socket), -1);  // no longer open
}

}  // namespace
}  // namespace netsession
