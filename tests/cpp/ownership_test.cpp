// netsession::Session as an owner: creation failures with their reason, moves, adoption.
#include <gtest/gtest.h>

#include <netsession.hpp>

#include <string>

namespace cpp_test {
namespace {

using netsession::CreateError;
using netsession::CreateFailure;
using netsession::Session;
using netsession::SessionOptions;

struct BadSettings {
  const char* name;
  std::string host, user, password, aux;
  CreateFailure reason;
};

TEST(OwnershipTest, CreationFailuresNameTheirReason) {
  const std::string limit63(63, 'h'), limit31(31, 'a'), limit15(15, 'u');
  // At the limit each text is accepted.
  EXPECT_NO_THROW(Session(limit63, 1, limit15, limit15, SessionOptions{limit31}));
  const BadSettings cases[] = {
      {"host", limit63 + "h", "u", "p", "", CreateFailure::host_too_long},
      {"aux", "h", "u", "p", limit31 + "a", CreateFailure::aux_name_too_long},
      {"user", "h", limit15 + "u", "p", "", CreateFailure::user_too_long},
      {"password", "h", "u", limit15 + "p", "", CreateFailure::password_too_long},
  };
  for (const BadSettings& c : cases) {
    try {
      Session session(c.host, 1, c.user, c.password, SessionOptions{c.aux});
      ADD_FAILURE() << c.name << ": created";
    } catch (const CreateError& error) {
      EXPECT_EQ(error.reason(), c.reason) << c.name;
      EXPECT_NE(std::string(error.what()).find("longer than"), std::string::npos) << c.name;
    }
  }
}

TEST(OwnershipTest, MovesHandTheRecordOver) {
  Session first("127.0.0.1", 1, "u", "p");
  const NetSession* record = first.get();
  Session second(std::move(first));
  EXPECT_FALSE(first);  // NOLINT(bugprone-use-after-move): a moved-from session is empty
  EXPECT_EQ(second.get(), record);
  Session third("127.0.0.1", 2, "u", "p");
  third = std::move(second);  // releases third's own record
  EXPECT_EQ(third.get(), record);
  EXPECT_EQ(third.state(), netsession::State::connect);
}

TEST(OwnershipTest, AdoptsAndReleasesARecordMadeInC) {
  NetSession* record = NETSESSION_Init("127.0.0.1", 1, nullptr, "u", "p", 0);
  ASSERT_NE(record, nullptr);
  Session adopted(record);
  EXPECT_EQ(adopted.get(), record);
  NetSession* back = adopted.release();
  EXPECT_FALSE(adopted);
  back->Release(back);
}

TEST(OwnershipTest, FlagsAndCodes) {
  const netsession::Event video(EVENT_VIDEO | VIDEO_PARAM2_CHANGED | STATUS_TOGGLED, nullptr);
  EXPECT_TRUE(video.video_changes().has(netsession::VideoChange::param2));
  EXPECT_FALSE(video.video_changes().has(netsession::VideoChange::format));
  EXPECT_TRUE(video.audio_changes().empty());
  EXPECT_TRUE(video.status().has(netsession::Status::toggled));
  const netsession::Event audio(EVENT_AUDIO | AUDIO_PARAM2_CHANGED, nullptr);
  EXPECT_TRUE(audio.audio_changes().has(netsession::AudioChange::param2));
  EXPECT_TRUE(audio.video_changes().empty());
  EXPECT_FALSE(netsession::Event(EVENT_NONE, nullptr));
  EXPECT_EQ(netsession::FourCC("ABCD").value(), 0x44434241u);
  EXPECT_EQ(netsession::library_version()[0], NETSESSION_VERSION_MAJOR);
}

}  // namespace
}  // namespace cpp_test
