// The credential block: it must undo back to its inputs, keep its key bytes in range, and
// be what creation stores for the password.
#include "session/credentials.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "netsession.h"
#include "platform/fake.h"
#include "tests/unit/test_session.h"
#include "wire/little_endian.h"

namespace netsession {
namespace {

constexpr size_t kBlockSize = 32;
constexpr size_t kExtraSize = kCredentialExtraSize;

using Block = std::array<uint8_t, kBlockSize>;
using Extra = std::array<uint8_t, kExtraSize>;
using PaddedPassword = std::array<uint8_t, 16>;

// The inputs of a block, recovered by reversing its bytes and XORing bytes 2..31 with the key.
struct UndoneBlock {
  uint16_t r;
  Extra extra;
  PaddedPassword password;
};

UndoneBlock Undo(const uint8_t* block) {
  Block plain;
  for (size_t i = 0; i < kBlockSize; ++i) plain[i] = block[kBlockSize - 1 - i];
  for (size_t i = 2; i < kBlockSize; ++i) plain[i] ^= plain[0];
  UndoneBlock undone{};
  undone.r = wire::Get16(plain.data());
  std::memcpy(undone.extra.data(), plain.data() + 2, kExtraSize);
  std::memcpy(undone.password.data(), plain.data() + 16, undone.password.size());
  return undone;
}

PaddedPassword Padded(const std::string& password) {
  PaddedPassword padded{};
  std::memcpy(padded.data(), password.data(), password.size());
  return padded;
}

class CredentialsTest : public ::testing::Test {
 protected:
  void SetUp() override { fake::Reset(); }
};

TEST_F(CredentialsTest, BlockUndoesToPasswordAndExtra) {
  const std::string passwords[] = {"", "a", "pass", "Open-Sesame-15c", "\x7F\x80\xFE\xFF"};
  Extra patterned;
  for (size_t i = 0; i < kExtraSize; ++i) patterned[i] = static_cast<uint8_t>(0xA0 + i);
  const Extra extras[] = {Extra{}, patterned};

  for (const std::string& password : passwords) {
    for (const Extra& extra : extras) {
      SCOPED_TRACE("password \"" + password + "\", extra[0] " + std::to_string(extra[0]));
      Block block{};
      EXPECT_EQ(BuildCredentials(password.c_str(), block.data(), extra.data()), 0);
      UndoneBlock undone = Undo(block.data());
      EXPECT_EQ(undone.password, Padded(password));
      EXPECT_EQ(undone.extra, extra);
      EXPECT_LE(undone.r, 32767);
      EXPECT_EQ(block[31], static_cast<uint8_t>(undone.r & 0xFF));  // the key, as it is
      EXPECT_EQ(block[30], static_cast<uint8_t>(undone.r >> 8));    // not XORed
    }
  }
}

TEST_F(CredentialsTest, WritesExactlyThirtyTwoBytes) {
  std::array<uint8_t, kBlockSize + 8> room;
  room.fill(0xCC);
  Extra extra{};
  BuildCredentials("pass", room.data(), extra.data());
  for (size_t i = kBlockSize; i < room.size(); ++i) EXPECT_EQ(room[i], 0xCC) << i;
}

TEST_F(CredentialsTest, ByteThirtyNeverAboveSevenF) {
  // The draw is seeded from the calendar clock in seconds; move the fake calendar across a wide
  // range of readings so that a clock-driven seed meets many values.
  Extra extra{};
  for (uint32_t i = 0; i < 2000; ++i) {
    fake::SetCalendarSeconds(i * 2654435761u);
    Block block{};
    BuildCredentials("pass", block.data(), extra.data());
    ASSERT_LE(block[30], 0x7F) << "clock " << i * 2654435761u;
    ASSERT_EQ(Undo(block.data()).password, Padded("pass"));
  }
}

TEST_F(CredentialsTest, EmptyPasswordMakesEveryByteACopyOfTheKey) {
  Extra extra{};
  Block block{};
  BuildCredentials("", block.data(), extra.data());
  for (size_t i = 0; i < 30; ++i) EXPECT_EQ(block[i], block[31]) << i;
}

TEST_F(CredentialsTest, FifteenCharacterPasswordFillsTheBlockBehindItsTerminator) {
  const std::string password = "abcdefghijklmno";
  Extra extra{};
  Block block{};
  BuildCredentials(password.c_str(), block.data(), extra.data());
  const uint8_t key = block[31];
  EXPECT_EQ(block[0], key);  // the terminating zero, XORed with the key
  for (size_t i = 1; i < 16; ++i) {
    EXPECT_EQ(block[i], static_cast<uint8_t>(password[15 - i] ^ key)) << i;
  }
}

// ---- What creation stores.

TEST_F(CredentialsTest, CreationStoresTheBlockOfThePasswordWithZeroExtra) {
  const std::string passwords[] = {"", "pass", "Open-Sesame-15c"};
  for (const std::string& password : passwords) {
    SCOPED_TRACE(password);
    test::SessionPtr session =
        test::CreateSession("127.0.0.1", 80, 1, nullptr, "user", password.c_str(), 0);
    ASSERT_NE(session, nullptr);
    UndoneBlock undone = Undo(session->credentials);
    EXPECT_EQ(undone.password, Padded(password));
    EXPECT_EQ(undone.extra, Extra{});
    EXPECT_LE(session->credentials[30], 0x7F);
  }
}

TEST_F(CredentialsTest, CreationWithEmptyPasswordStoresOnlyTheKey) {
  test::SessionPtr session(NETSESSION_Init("127.0.0.1", 80, nullptr, "", "", 0));
  ASSERT_NE(session, nullptr);
  for (size_t i = 0; i < 30; ++i) EXPECT_EQ(session->credentials[i], session->credentials[31]) << i;
}

}  // namespace
}  // namespace netsession
