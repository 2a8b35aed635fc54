// netsession::Session against the in-process simulator: login, media views, control, talk,
// failures, disconnection and reconnection, each seen through the C++ types.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "drive.h"
#include "simulator_fixture.h"

namespace cpp_test {
namespace {

using netsession::AudioResult;
using netsession::CtrlResult;
using netsession::EventKind;
using netsession::FourCC;
using netsession::Service;
using netsession::Session;

// Copies a view into the vector type the simulator's payload helpers return, so the two compare
// with ==. An empty view may have a null pointer, which memcpy must not be given even for zero
// bytes.
std::vector<uint8_t> Bytes(netsession::Bytes view) {
  std::vector<uint8_t> out(view.size());
  if (!view.empty()) std::memcpy(out.data(), view.data(), view.size());
  return out;
}

class SessionTest : public devsim_test::SimulatorTest {
 protected:
  // Only creates the session. The connection and the login happen later, while DriveUntil waits
  // and processes.
  Session Connect(netsession::SessionOptions options = {}) {
    return Session("127.0.0.1", Port(), devsim_test::kUser, devsim_test::kPassword, options);
  }

  // Logs in and returns the session online.
  Session Online(netsession::SessionOptions options = {}) {
    Session session = Connect(options);
    // Either kind of successful login will do, since tests differ in whether they ask for talk.
    const auto login = DriveUntil(session, [](const netsession::Event& e) {
      return e.kind() == EventKind::login_ok || e.kind() == EventKind::login_ok_no_talk;
    });
    // EXPECT and not ASSERT: a fatal assertion returns without a value, which a function returning
    // a Session cannot do.
    EXPECT_TRUE(login.has_value());
    EXPECT_EQ(session.state(), netsession::State::online);
    return session;
  }
};

TEST_F(SessionTest, VideoFramesArriveAsViewsOfTheReceiveBuffer) {
  auto options = BaseOptions();
  options.streams.videoFps = 200;
  options.streams.framesPerGroup = 3;
  StartSimulator(options);
  Session session = Online();
  EXPECT_EQ(session.device_kind(), FourCC("M51Q"));
  EXPECT_EQ(session.device_kind().text(), "M51Q");
  EXPECT_TRUE(session.granted_services().has(Service::talk));

  // The expected sizes come from the same options the simulator was started with.
  const auto& streams = options.streams;
  for (uint32_t frame = 0; frame < 4; ++frame) {
    // Events of other kinds are passed over, but every video frame must turn up in turn: a lost
    // one would make the payload and counter checks below fail.
    const auto video = DriveUntil(session, KindIs(EventKind::video));
    ASSERT_TRUE(video.has_value());
    // With three frames per group, frames 0 and 3 open a group and have the first-frame size;
    // frames 1 and 2 have the ordinary one.
    const size_t size = frame % 3 == 0 ? streams.firstFramePayloadSize : streams.videoPayloadSize;
    EXPECT_EQ(Bytes(video->payload()), devsim::VideoPayload(frame, size)) << "frame " << frame;
    // copy() makes an owned vector, in contrast to payload(), which only points into the receive
    // buffer.
    const std::vector<std::byte> kept = video->copy();
    EXPECT_EQ(kept.size(), size);
    EXPECT_TRUE(std::equal(kept.begin(), kept.end(), video->payload().begin()));
    EXPECT_EQ(video->extra().size(), streams.videoExtraHeaderSize);
    // The extra header lies directly before the payload in the buffer, with no gap.
    EXPECT_EQ(video->extra().data() + video->extra().size(), video->payload().data());
    // The whole message ends where the payload ends, its header first.
    const auto message = video->message();
    EXPECT_EQ(message.data() + message.size(), video->payload().data() + size);
    EXPECT_EQ(video->video().value_a, frame);
    // Group numbers start at 1: frames 0 to 2 give 1, and frame 3 gives 3 / 3 + 1 = 2.
    EXPECT_EQ(video->video().group_id, frame / 3 + 1);
    EXPECT_EQ(video->video().frame_byte, frame % 3 == 0 ? 1 : 0);
    // Media events carry no command, which shows as a zero code.
    EXPECT_EQ(video->command(), FourCC(0u));
  }
}

TEST_F(SessionTest, EventsWithoutDataShowNoneOfTheStaleBuffer) {
  auto options = BaseOptions();
  options.streams.audioIntervalMs = 5;
  StartSimulator(options);
  Session session = Online();
  // An audio block has to come first, so that the record holds a data pointer left over for the
  // next event to ignore.
  const auto audio = DriveUntil(session, KindIs(EventKind::audio));
  ASSERT_TRUE(audio.has_value());
  EXPECT_EQ(Bytes(audio->payload()), devsim::AudioPayload(0, options.streams.audioPayloadSize));

  // STYP sets no data: the record still points at the audio block, the event shows nothing.
  simulator_->SendServiceType(0x01);
  const auto styp = DriveUntil(session, KindIs(EventKind::styp));
  ASSERT_TRUE(styp.has_value());
  EXPECT_TRUE(styp->payload().empty());
  EXPECT_FALSE(styp->has_payload());
  EXPECT_NE(session.record()->data, nullptr);
  EXPECT_FALSE(styp->message().empty());
  // The byte 0x01 sent above sets just the lowest bit, so service0 must be the only service.
  EXPECT_EQ(session.services(), netsession::Services(Service::service0));
}

TEST_F(SessionTest, ControlMessagesCarryTheirCommand) {
  StartSimulator(BaseOptions());
  Session session = Online();
  simulator_->SendControl(netsession::FourCC("PTZQ").value(), {1, 2, 3});
  const auto control = DriveUntil(session, KindIs(EventKind::ctrl));
  ASSERT_TRUE(control.has_value());
  EXPECT_EQ(control->command(), FourCC("PTZQ"));
  // On the receiving side the payload begins with the four command characters, followed by the
  // three bytes sent.
  EXPECT_EQ(Bytes(control->payload()), (std::vector<uint8_t>{'P', 'T', 'Z', 'Q', 1, 2, 3}));
}

TEST_F(SessionTest, SendsReachTheDeviceWithTypedResults) {
  StartSimulator(BaseOptions());
  Session offline = Connect();
  const std::byte payload[3] = {std::byte{7}, std::byte{8}, std::byte{9}};
  // This session was created but never processed, so it has no connection to send on.
  EXPECT_EQ(offline.send_ctrl("ZOOM", payload), CtrlResult::no_connection);

  // Talk must be requested here; otherwise send_audio would answer talk_off instead of queued.
  Session session = Online(netsession::SessionOptions{"", 1, Service::talk});
  EXPECT_EQ(session.send_ctrl("ZOOM", payload), CtrlResult::queued);
  EXPECT_EQ(session.send_audio(payload), AudioResult::queued);
  EXPECT_EQ(session.send_audio(netsession::AudioFormat{1, 2, 3, 4}, payload), AudioResult::queued);
  // A payload as large as the whole packet leaves no room for the headers in front of it, so both
  // kinds of send refuse it.
  const std::vector<std::byte> huge(NETSESSION_PACKET_CAPACITY);
  EXPECT_EQ(session.send_ctrl("ZOOM", {huge.data(), huge.size()}), CtrlResult::too_long);
  EXPECT_EQ(session.send_audio({huge.data(), huge.size()}), AudioResult::too_long);

  // Two talk packets are the block with the default format and the one with its own format; the
  // oversized block must not add a third.
  ASSERT_TRUE(WaitForStats(
      [](const devsim::Stats& s) { return s.talkPackets == 2 && !s.controlCommands.empty(); }));
  // The device sees what was queued while the host keeps driving the session.
  const auto command = Stats().controlCommands.front();
  EXPECT_EQ(command.command, FourCC("ZOOM").value());
  // The simulator stores the command apart from the payload, so only the three bytes remain here.
  EXPECT_EQ(command.payload, (std::vector<uint8_t>{7, 8, 9}));
}

TEST_F(SessionTest, TalkRefusedWhenNotAskedFor) {
  StartSimulator(BaseOptions());
  Session session = Online();
  // services() stays without talk although the device may grant it: the first test finds it in
  // granted_services() after logging in with these same default options.
  EXPECT_FALSE(session.services().has(Service::talk));
  const std::byte block[4] = {};
  EXPECT_EQ(session.send_audio(block), AudioResult::talk_off);
}

TEST_F(SessionTest, DisconnectEndsTheConnectionAndTheNextProcessReconnects) {
  StartSimulator(BaseOptions());
  Session session = Online();
  session.disconnect();
  ASSERT_TRUE(DriveUntil(session, KindIs(EventKind::disconnected)).has_value());
  // No new Session is made: driving the same one further brings up the second connection and
  // login.
  ASSERT_TRUE(DriveUntil(session, KindIs(EventKind::login_ok)).has_value());
  // The count covers both logins, the one in Online() and the one after the disconnection.
  EXPECT_TRUE(WaitForStats([](const devsim::Stats& s) { return s.loginsOk == 2; }));
}

TEST_F(SessionTest, RefusedLoginTellsTheReason) {
  StartSimulator(BaseOptions());
  Session session("127.0.0.1", Port(), devsim_test::kUser, "wrong");
  const auto denied = DriveUntil(session, KindIs(EventKind::login_denied));
  ASSERT_TRUE(denied.has_value());
  const auto why = session.diagnostics();
  EXPECT_EQ(why.failed_step, netsession::FailedStep::login);
  EXPECT_EQ(why.login_reason, FourCC("AUTH"));
  // A refusal is an answer from the device, so there are message bytes to show; a failed
  // connection, tested below, has none.
  EXPECT_FALSE(denied->message().empty());
}

TEST_F(SessionTest, ConnectFailureIsReportedWithItsStep) {
  auto options = BaseOptions();
  options.faults.refuseConnections = devsim::RefuseMode::kNoListener;
  StartSimulator(options);
  Session session = Connect();
  // Either kind ends the wait; what the test pins down is the failed step and the platform's
  // error.
  const auto failed = DriveUntil(session, [](const netsession::Event& e) {
    return e.kind() == EventKind::connect_failed || e.kind() == EventKind::disconnected;
  });
  ASSERT_TRUE(failed.has_value());
  EXPECT_EQ(session.diagnostics().failed_step, netsession::FailedStep::connect);
  EXPECT_NE(session.diagnostics().platform_error, 0);
  EXPECT_TRUE(failed->message().empty());
}

}  // namespace
}  // namespace cpp_test
