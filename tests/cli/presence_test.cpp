/*
 * Checks the report lines about a session. PresenceTracker turns events into online and offline
 * lines that carry the length of the period before, while RunStats counts events and payload bytes
 * for its status and summary lines and is handed the tracker when it writes one. Times are passed
 * in, so the expected durations and rates are exact. Field reads one value of a line as text,
 * whatever its type.
 */
#include "presence.h"

#include <gtest/gtest.h>

#include "netsession.h"
#include "run_stats.h"

namespace netsession::cli {
namespace {

constexpr TimePoint kStart{Seconds(100)};

// std::to_string writes decimals with six digits, so tests build their expected decimals with it
// too. An absent key and a value of some other type both give the missing mark.
std::string Field(const ReportLine& line, const std::string& key) {
  for (const auto& field : line.fields) {
    if (field.key != key) continue;
    if (const auto* number = std::get_if<int64_t>(&field.value)) return std::to_string(*number);
    if (const auto* decimal = std::get_if<Decimal>(&field.value)) {
      return std::to_string(decimal->value);
    }
    if (const auto* text = std::get_if<std::string>(&field.value)) return *text;
  }
  return "<missing>";
}

TEST(PresenceTracker, ReportsEachTransitionWithTheLengthOfThePeriodBefore) {
  PresenceTracker presence(kStart);
  // Failures before the first login produce no line but are counted; the online line then reports
  // both of them and the 3 s since the start.
  EXPECT_FALSE(presence.OnEvent(EVENT_CONNECT_FAILED, kStart + Seconds(1), 1));
  EXPECT_FALSE(presence.OnEvent(EVENT_TIMEOUT, kStart + Seconds(2), 2));
  const auto online = presence.OnEvent(EVENT_LOGIN_OK, kStart + Seconds(3), 3);
  ASSERT_TRUE(online);
  EXPECT_EQ(online->event, "online");
  EXPECT_EQ(Field(*online, "connectingSeconds"), std::to_string(3.0));
  EXPECT_EQ(Field(*online, "failedAttempts"), "2");
  EXPECT_FALSE(presence.OnEvent(EVENT_VIDEO, kStart + Seconds(4), 4));

  const auto offline = presence.OnEvent(EVENT_DISCONNECTED, kStart + Seconds(13), 13);
  ASSERT_TRUE(offline);
  EXPECT_EQ(offline->event, "offline");
  EXPECT_EQ(Field(*offline, "onlineSeconds"), std::to_string(10.0));
  EXPECT_EQ(Field(*offline, "reason"), "EVENT_DISCONNECTED");

  const auto again = presence.OnEvent(EVENT_LOGIN_OK_NO_TALK, kStart + Seconds(18), 18);
  ASSERT_TRUE(again);
  EXPECT_EQ(Field(*again, "offlineSeconds"), std::to_string(5.0));
  EXPECT_EQ(Field(*again, "failedAttempts"), "0");  // the disconnection is no failed attempt
  EXPECT_EQ(presence.logins(), 2);
  // The first login is not a reconnect, so two logins make one.
  EXPECT_EQ(presence.reconnects(), 1);
  // The finished period of 10 s plus 2 s of the one still running, from 18 to 20.
  EXPECT_EQ(presence.timeOnline(kStart + Seconds(20)), Seconds(12));
}

TEST(PresenceTracker, RefusedLoginsLeaveTheSessionOffline) {
  PresenceTracker presence(kStart);
  // A refusal is an answer from the device, yet it neither starts an online period nor produces a
  // line.
  EXPECT_FALSE(presence.OnEvent(EVENT_LOGIN_DENIED, kStart + Seconds(1), 1));
  EXPECT_FALSE(presence.OnEvent(EVENT_LOGIN_BUSY, kStart + Seconds(5), 5));
  EXPECT_FALSE(presence.everOnline());
  EXPECT_EQ(presence.timeOnline(kStart + Seconds(9)), Duration::zero());
}

TEST(RunStats, CountsEventsByKindAndPayloadBytes) {
  RunStats stats(kStart);
  PresenceTracker presence(kStart);
  std::vector<uint8_t> payload(1000);
  EventView video;
  // The flag bit must not split the count: the event is still found under EVENT_VIDEO.
  video.code = EVENT_VIDEO | STATUS_FLAG0;
  video.data = payload;
  video.lastGroupFrames = 25;
  for (int i = 0; i < 3; ++i) stats.OnEvent(video);
  EventView none;
  stats.OnEvent(none);  // EVENT_NONE is not an event
  EventView styp;
  styp.code = EVENT_STYP;
  stats.OnEvent(styp);
  EXPECT_EQ(stats.events(), 4u);
  EXPECT_EQ(stats.payloadBytes(), 3000u);
  EXPECT_EQ(stats.count("EVENT_VIDEO"), 3u);
  EXPECT_EQ(stats.count("EVENT_STYP"), 1u);
  // Four events in 2 s give 2.0 per second, and 3000 bytes in 2 s are 1500 bytes per second, or
  // 0.0015 MB with a million bytes to the MB.
  const ReportLine status = stats.Status(kStart + Seconds(2), presence, STATE_ONLINE, 7);
  EXPECT_EQ(Field(status, "state"), "STATE_ONLINE");
  EXPECT_EQ(Field(status, "eventsPerSecond"), std::to_string(2.0));
  EXPECT_EQ(Field(status, "payloadMBps"), std::to_string(0.0015));
  EXPECT_EQ(Field(status, "framesPerGroup"), "25");
  EXPECT_EQ(Field(status, "repeatedFailures"), "7");
  // Rates are over the time since the previous status line.
  EXPECT_EQ(Field(stats.Status(kStart + Seconds(3), presence, STATE_ONLINE, 0), "eventsPerSecond"),
            std::to_string(0.0));
  // The summary covers the whole run, so the status lines before it take nothing away from its
  // totals.
  const ReportLine summary = stats.Summary(kStart + Seconds(3), presence);
  EXPECT_EQ(Field(summary, "EVENT_VIDEO"), "3");
  EXPECT_EQ(Field(summary, "payloadBytes"), "3000");
  EXPECT_EQ(Field(summary, "reconnects"), "0");
}

}  // namespace
}  // namespace netsession::cli
