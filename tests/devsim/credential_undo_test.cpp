// The device recovers exactly the password that a host scrambled, for every key.
#include "credential_undo.h"

#include <gtest/gtest.h>

#include "raw_client.h"

namespace {

using devsim_test::ScrambleCredentials;

TEST(CredentialUndo, RecoversThePasswordForEveryKind) {
  const struct {
    std::string password;
    uint16_t r;
  } cases[] = {
      {"", 0},                      // empty, key 0: the block is all zero
      {"", 0x7FFF},                 // empty, largest r
      {"a", 0x00FF},                // a key of 0xFF flips every bit
      {"Tr0ub4dor&3", 0x1234},      // ordinary
      {"fifteen-chars!!", 0x4242},  // the longest, its terminator in the last byte
      {"\x7f\x01 binary", 0x0101},  // key equal to a password byte gives a zero inside
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.password);
    const auto block = ScrambleCredentials(c.password, c.r);
    EXPECT_EQ(devsim::RecoverPassword(block.data()), c.password);
  }
}

TEST(CredentialUndo, AKeyMatchingAPasswordByteStillRecoversIt) {
  // Byte 0 of the password XOR the key is zero in the block; only the undone block counts.
  const auto block = ScrambleCredentials("Qx", 'Q');
  EXPECT_EQ(devsim::RecoverPassword(block.data()), "Qx");
}

TEST(CredentialUndo, AFullFieldWithoutTerminatorGivesSixteenBytes) {
  auto block = ScrambleCredentials("", 0x0033);
  // Bytes 16..31 after undoing are block bytes 15..0 XOR the key: make them all 'z'.
  for (size_t i = 0; i < 16; ++i) block[i] = static_cast<uint8_t>('z' ^ 0x33);
  EXPECT_EQ(devsim::RecoverPassword(block.data()), std::string(16, 'z'));
}

}  // namespace
