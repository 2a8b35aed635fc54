// Host text to IPv4 address: dotted text as inet_addr reads it, and name lookup.
#include <string>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "tests/loopback/peer.h"

namespace netsession::platform {
namespace {

struct DottedCase {
  const char* text;
  uint32_t hostOrder;  // kAddressNone for text that is no address
};

TEST(ParseDottedAddress, ReadsTextAsInetAddrDoes) {
  const DottedCase cases[] = {
      {"127.0.0.1", 0x7F000001},      {"192.168.1.20", 0xC0A80114},
      {"10.1", 0x0A000001},  // short forms fill the last part
      {"0x7f.0.0.1", 0x7F000001},     {"1.2.3.999", kAddressNone},
      {"1..2.3", kAddressNone},       {"", kAddressNone},
      {"camera.local", kAddressNone},
  };
  for (const DottedCase& c : cases) {
    SCOPED_TRACE(c.text);
    const uint32_t expected = c.hostOrder == kAddressNone ? kAddressNone : htonl(c.hostOrder);
    EXPECT_EQ(ParseDottedAddress(c.text), expected);
  }
}

TEST(ResolveHostAddress, FindsLocalhost) {
  uint32_t address = 0;
  ASSERT_TRUE(ResolveHostAddress("localhost", &address));
  EXPECT_EQ(address, loopback::LoopbackAddress());
}

TEST(ResolveHostAddress, FailsForANameThatCannotExist) {
  // A label over 63 characters cannot be put in a query, so the lookup fails locally.
  const std::string name = std::string(70, 'x') + ".invalid";
  uint32_t address = 0x12345678;
  EXPECT_FALSE(ResolveHostAddress(name.c_str(), &address));
  EXPECT_EQ(LastError(), 11001);  // WSAHOST_NOT_FOUND
  EXPECT_EQ(address, 0x12345678u);

  // The lookup's reason is kept apart from the system's; the next failure reports its own.
  uint8_t byte = 0;
  EXPECT_EQ(ReceiveBytes(-1, &byte, 1), -1);
  EXPECT_EQ(LastError(), kErrNotSocket);
}

}  // namespace
}  // namespace netsession::platform
