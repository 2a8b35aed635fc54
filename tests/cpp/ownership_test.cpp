// netsession::Session as an owner: creation failures with their reason, options that own
// their texts, ports checked where they come in, moves, adoption, and the enums' names.
#include <gtest/gtest.h>

#include <netsession.hpp>

#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>

namespace cpp_test {
namespace {

using netsession::CreateError;
using netsession::CreateFailure;
using netsession::Session;
using netsession::SessionOptions;

// One set of creation arguments with a single text one character over its limit, and the failure
// expected for it. The name only labels the output.
struct BadSettings {
  const char* name;
  std::string host, user, password, aux;
  CreateFailure reason;
};

TEST(OwnershipTest, CreationFailuresNameTheirReason) {
  // The longest texts accepted: 63 characters for the host, 31 for the auxiliary name and 15 each
  // for user and password. The cases below append one character to these.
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
      // Reaching the statement after this one means nothing was thrown; ADD_FAILURE records that
      // and lets the remaining cases run.
      Session session(c.host, 1, c.user, c.password, SessionOptions{c.aux});
      ADD_FAILURE() << c.name << ": created";
    } catch (const CreateError& error) {
      EXPECT_EQ(error.reason(), c.reason) << c.name;
      // The message is matched only in part, so its wording may change around these two words.
      EXPECT_NE(std::string(error.what()).find("longer than"), std::string::npos) << c.name;
    }
  }
}

TEST(OwnershipTest, OptionsKeepATextMadeFromATemporary) {
  const std::string device = "camera-in-the-north-hall";  // past the short-string buffer
  SessionOptions options;
  // The joined text has 28 characters: too long for the usual in-object string buffers, so it
  // lives on the heap, yet within the limit of 31, so creation succeeds.
  options.aux_name = std::string("aux-") + device;
  // Memory the temporary freed is handed out again: a kept pointer would now read this.
  const std::string reuse = std::string(options.aux_name.size(), 'x');
  Session session("127.0.0.1", 1, "u", "p", options);
  EXPECT_STREQ(session.record()->auxName, "aux-camera-in-the-north-hall");
}

TEST(OwnershipTest, PortsOutsideTheirRangeAreRefusedNotWrapped) {
  const int wide = 70000;  // would wrap round to port 4464
  // Cut to 16 bits, these would become 4464, 65535, 0 and 4464 again, all of them valid ports. The
  // check must therefore see the full value before any narrowing.
  const long long cases[] = {wide, -1, 65536, -65536 + 4464};
  for (const long long port : cases) {
    try {
      Session session("127.0.0.1", port, "u", "p");
      ADD_FAILURE() << port << ": created with port " << session.record()->port;
    } catch (const CreateError& error) {
      EXPECT_EQ(error.reason(), CreateFailure::port_out_of_range) << port;
      EXPECT_NE(std::string(error.what()).find("port"), std::string::npos);
    }
  }
  // Cutting 2^32 to 32 bits would give 0, which is an accepted port, so a check made after such a
  // cut would miss it.
  EXPECT_THROW(Session("127.0.0.1", uint64_t{1} << 32, "u", "p"), CreateError);
  // Both ends of the range are accepted, 65535 and 0, and reach the record unchanged.
  EXPECT_EQ(Session("127.0.0.1", 65535, "u", "p").record()->port, 65535);
  EXPECT_EQ(Session("127.0.0.1", uint16_t{0}, "u", "p").record()->port, 0);
  // Without this, true would pass silently as port 1 through the integer conversions.
  static_assert(!std::is_convertible_v<bool, netsession::Port>, "a flag is no port");
}

TEST(OwnershipTest, MovesHandTheRecordOver) {
  Session first("127.0.0.1", 1, "u", "p");
  // The address identifies the record: each move must pass on this same pointer and not create a
  // new record.
  const NetSession* record = first.get();
  Session second(std::move(first));
  EXPECT_FALSE(first);  // NOLINT(bugprone-use-after-move): a moved-from session is empty
  EXPECT_EQ(second.get(), record);
  Session third("127.0.0.1", 2, "u", "p");
  third = std::move(second);  // releases third's own record
  EXPECT_EQ(third.get(), record);
  // The session was never processed, so the record still has its starting state after two moves.
  EXPECT_EQ(third.state(), netsession::State::connect);
}

TEST(OwnershipTest, AdoptsAndReleasesARecordMadeInC) {
  NetSession* record = NETSESSION_Init("127.0.0.1", 1, nullptr, "u", "p", 0);
  ASSERT_NE(record, nullptr);
  // From here the Session owns the C record and would release it in its destructor.
  Session adopted(record);
  EXPECT_EQ(adopted.get(), record);
  // release() gives the ownership back and leaves the Session empty, so the record has to be freed
  // by hand through its own Release function; otherwise it would leak.
  NetSession* back = adopted.release();
  EXPECT_FALSE(adopted);
  back->Release(back);
}

TEST(OwnershipTest, FlagsAndCodes) {
  // Kind, change flags and status share one code. No record is needed to read them, hence the null
  // pointer.
  const netsession::Event video(EVENT_VIDEO | VIDEO_PARAM2_CHANGED | STATUS_TOGGLED, nullptr);
  EXPECT_TRUE(video.video_changes().has(netsession::VideoChange::param2));
  EXPECT_FALSE(video.video_changes().has(netsession::VideoChange::format));
  // Asking a video event for audio changes gives an empty set, and the reverse holds for the audio
  // event below.
  EXPECT_TRUE(video.audio_changes().empty());
  EXPECT_TRUE(video.status().has(netsession::Status::toggled));
  const netsession::Event audio(EVENT_AUDIO | AUDIO_PARAM2_CHANGED, nullptr);
  EXPECT_TRUE(audio.audio_changes().has(netsession::AudioChange::param2));
  EXPECT_TRUE(audio.video_changes().empty());
  // An event of kind none is false in a condition; loops such as DriveUntil rely on this to notice
  // that nothing more is pending.
  EXPECT_FALSE(netsession::Event(EVENT_NONE, nullptr));
  // The first character goes into the lowest byte: 'A' is 0x41 and 'D', 0x44, ends up on top.
  EXPECT_EQ(netsession::FourCC("ABCD").value(), 0x44434241u);
  EXPECT_EQ(netsession::library_version()[0], NETSESSION_VERSION_MAJOR);
}

// One vocabulary with Python and the C constants: the same words, in capitals.
TEST(OwnershipTest, EnumsHaveTheirNames) {
  using netsession::EventKind;
  const std::pair<std::string_view, std::string_view> cases[] = {
      {to_string(EventKind::ctrl), "CTRL"},
      {to_string(EventKind::evnt), "EVNT"},
      {to_string(EventKind::styp), "STYP"},
      {to_string(EventKind::login_ok_no_talk), "LOGIN_OK_NO_TALK"},
      {to_string(netsession::State::retry_wait), "RETRY_WAIT"},
      {to_string(netsession::FailedStep::name_lookup), "NAME_LOOKUP"},
      {to_string(netsession::CtrlResult::no_buffer), "NO_BUFFER"},
      {to_string(netsession::AudioResult::talk_off), "TALK_OFF"},
      {to_string(netsession::Service::talk), "TALK"},
      {to_string(netsession::VideoChange::param7), "PARAM7"},
      {to_string(netsession::WaitResult::timed_out), "TIMED_OUT"},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(name, expected);

  std::ostringstream out;
  out << EventKind::disconnected << ' ' << netsession::State::online << ' '
      << EventKind(0x7E000000u);  // a kind this header does not know: its number
  // 0x7E000000 is 126 * 2^24 = 2113929216, written in decimal.
  EXPECT_EQ(out.str(), "DISCONNECTED ONLINE 2113929216");
}

}  // namespace
}  // namespace cpp_test
