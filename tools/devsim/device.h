// The device's behaviour on a connection: answering what the host sends, producing the
// streams, and striking with the configured faults. No sockets here; it only queues bytes.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "connection.h"
#include "devsim.h"
#include "fault_schedule.h"
#include "host_parser.h"
#include "stats_recorder.h"
#include "talk_file.h"

namespace devsim {

class Device {
 public:
  Device(const Options& options, StatsRecorder& stats, std::vector<HostMessage> replay,
         TalkFile& talk);

  void OnAccepted(Connection& c);
  void OnMessage(Connection& c, const HostMessage& message, Clock::time_point now);
  // Queues what the timed streams have due by `now`.
  void OnTime(Connection& c, Clock::time_point now);
  // Prepares the next blast batch once the previous one has left.
  void RefillBlast(Connection& c);
  // A device that stopped reading after the login reads again once its time has come.
  void ResumeReadingIfDue(Connection& c, Clock::time_point now);
  // When OnTime or ResumeReadingIfDue next has work on the connection; nothing when neither
  // ever will unless the host sends something.
  std::optional<Clock::time_point> NextDue(const Connection& c) const;
  // A control message for a logged-in connection, asked for by the simulator's user.
  void SendControl(Connection& c, uint32_t command, const std::vector<uint8_t>& payload);
  void OnClosed(Connection& c, std::string_view why);

  // Logs one connection event; never given a password.
  void Log(const Connection& c, std::string_view event) const;

 private:
  void OnControl(Connection& c, uint32_t command, const uint8_t* payload, size_t size,
                 Clock::time_point now);
  void OnLogin(Connection& c, const uint8_t* payload, size_t size, Clock::time_point now);
  void Accept(Connection& c, Clock::time_point now);
  void Refuse(Connection& c, uint32_t reason, std::string_view user);
  void OnLogout(Connection& c);
  void OnTalk(Connection& c, const HostMessage& message);
  void StartStreams(Connection& c, Clock::time_point now);
  void ScheduleReplay(Connection& c);
  void Emit(Connection& c, StreamKind kind, Clock::time_point now);

  // Queues one message built by `build` and lets the faults see it.
  template <typename Build>
  void Queue(Connection& c, Build build) {
    if (c.quiet) return;
    build(c.out.tail());
    AfterQueued(c, true);
  }
  void AfterQueued(Connection& c, bool regular);
  void Strike(Connection& c, FaultAction action);

  const Options& options_;
  StatsRecorder& stats_;
  std::vector<HostMessage> replay_;
  TalkFile& talk_;
  FaultSchedule faults_;
  uint32_t online_ = 0;
};

}  // namespace devsim
