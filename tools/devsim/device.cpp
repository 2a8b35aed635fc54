/*
 * Turns host messages into queued replies, statistics and log lines. OnMessage passes control
 * commands to the login, keep-alive and logout handling and audio to the talk file. Replies go
 * through Queue, which appends to the connection's output and calls AfterQueued, where the message
 * counts select the faults that Strike applies. Once a connection is quiet, Queue adds nothing.
 * OnAccepted comes first and OnClosed last, as they raise and lower the count of open connections.
 */
#include "device.h"

#include <string>

#include "login.h"
#include "wire/format.h"

namespace devsim {

namespace format = netsession::format;
namespace wire = netsession::wire;

namespace {

// The lowest byte comes first, so 0x44434241 reads ABCD. Bytes that are not printable ASCII stay
// as question marks, which keeps control characters out of the log.
std::string CodeText(uint32_t code) {
  std::string text(4, '?');
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<char>((code >> (8 * i)) & 0xFF);
    if (c >= 0x20 && c < 0x7F) text[i] = c;
  }
  return text;
}

std::string Hex(uint8_t value) {
  constexpr char kDigits[] = "0123456789abcdef";
  return {'0', 'x', kDigits[value >> 4], kDigits[value & 0xF]};
}

const char* FaultName(FaultAction action) {
  switch (action) {
    case FaultAction::kStall:
      return "stall";
    case FaultAction::kClose:
      return "close";
    case FaultAction::kReset:
      return "reset";
    case FaultAction::kOversized:
      return "oversized announcement";
    case FaultAction::kNone:
      break;
  }
  return "none";
}

}  // namespace

Device::Device(const Options& options, StatsRecorder& stats, std::vector<HostMessage> replay,
               TalkFile& talk)
    : options_(options),
      stats_(stats),
      replay_(std::move(replay)),
      talk_(talk),
      faults_(options.faults) {}

void Device::Log(const Connection& c, std::string_view event) const {
  if (!options_.log) return;
  options_.log("conn " + std::to_string(c.id) + ": " + std::string(event));
}

void Device::OnAccepted(Connection& c) {
  // Each connection gets its own copy of the profile's status bytes.
  c.status = options_.profile.statusBytes;
  stats_.Update([&](Stats& s) {
    ++s.connectionsAccepted;
    ++s.openConnections;
    s.lastConnectionId = c.id;
  });
  Log(c, "accepted from " + c.peer);
  // Count 0 stands for the time before any message, so a fault can hit a connection that has just
  // been accepted.
  Strike(c, faults_.ActionAt(0));
}

void Device::OnMessage(Connection& c, const HostMessage& message, Clock::time_point now) {
  const uint8_t* bytes = message.bytes.data();
  switch (message.Magic()) {
    case format::kMagicCtrl:
      OnControl(c, wire::Get32(bytes + format::kOffCommand), bytes + format::kOffCtrlPayload,
                message.size() - format::kOffCtrlPayload, now);
      break;
    case format::kMagicAudi:
      OnTalk(c, message);
      break;
    default:
      break;  // a kind the device does not know is skipped whole
  }
}

void Device::OnControl(Connection& c, uint32_t command, const uint8_t* payload, size_t size,
                       Clock::time_point now) {
  switch (command) {
    case format::kCmdLogin:
      OnLogin(c, payload, size, now);
      return;
    case format::kCmdAck:
      stats_.Update([](Stats& s) { ++s.keepAlives; });
      Queue(c, [](Bytes& out) { AppendAck(out); });
      return;
    case format::kCmdLogout:
      OnLogout(c);
      return;
    default:
      break;
  }
  // Commands without a handler are recorded and logged but get no answer.
  stats_.Update([&](Stats& s) {
    AppendBounded(s.controlCommands,
                  ControlCommand{c.id, command, std::vector<uint8_t>(payload, payload + size)});
  });
  Log(c, "control " + CodeText(command) + " with " + std::to_string(size) + " payload bytes");
}

void Device::OnLogin(Connection& c, const uint8_t* payload, size_t size, Clock::time_point now) {
  // A second Accept would count this connection as online twice.
  if (c.loggedIn) {
    Log(c, "second login on the connection ignored");
    return;
  }
  const auto request = ParseLoginRequest(payload, size);
  // A request that cannot be parsed has no user name to report. This comes before the
  // unanswered-login fault, so such a request is refused even with that fault on.
  if (!request) {
    Refuse(c, format::kReasonAuth, "");
    return;
  }
  if (options_.faults.neverAnswerLogin) {
    Log(c, "login of user '" + request->user + "' left unanswered");
    return;
  }
  // The decision uses online_ before this login is added to it.
  switch (DecideLogin(*request, options_.accounts, online_, options_.maxSessions)) {
    case LoginOutcome::kWrongCredentials:
      Refuse(c, format::kReasonAuth, request->user);
      return;
    case LoginOutcome::kTooManySessions:
      Refuse(c, format::kReasonOverMax, request->user);
      return;
    case LoginOutcome::kAccepted:
      break;
  }
  LoginInfo info{c.id, request->requestedServices, request->streamMode, request->user,
                 request->auxName};
  stats_.Update([&](Stats& s) {
    ++s.loginsOk;
    ++s.onlineConnections;
    s.lastLogin = info;
  });
  Log(c, "login ok for user '" + info.user + "', services " + Hex(info.requestedServices) +
             ", stream mode " + std::to_string(info.streamMode));
  Accept(c, now);
}

void Device::Accept(Connection& c, Clock::time_point now) {
  // online_ and the onlineConnections statistic rise together at login. Both fall at logout or
  // close, whichever comes first, because clearing loggedIn stops the second from lowering them
  // again.
  ++online_;
  c.loggedIn = true;
  c.loginAt = now;
  // Queued before the streams start, so the host gets the login answer ahead of any stream data.
  Queue(c, [&](Bytes& out) { AppendLoginOk(out, options_.profile, c.status); });
  if (options_.faults.stopReading) {
    c.reading = false;
    if (const auto pause = options_.faults.resumeReadingAfter) c.resumeReadingAt = now + *pause;
  }
  StartStreams(c, now);
}

void Device::ResumeReadingIfDue(Connection& c, Clock::time_point now) {
  if (!c.resumeReadingAt || now < *c.resumeReadingAt) return;
  // Clearing the time also takes it out of NextDue, which would otherwise keep reporting a moment
  // already past.
  c.resumeReadingAt.reset();
  c.reading = true;
  Log(c, "reading again");
}

std::optional<Clock::time_point> Device::NextDue(const Connection& c) const {
  std::optional<Clock::time_point> next;
  // A quiet connection has no stream work left, but a pending time to resume reading still counts
  // below. The earlier of the two wins.
  if (c.loggedIn && !c.quiet) next = c.clock.NextDue();
  if (c.resumeReadingAt && (!next || *c.resumeReadingAt < *next)) next = c.resumeReadingAt;
  return next;
}

void Device::Refuse(Connection& c, uint32_t reason, std::string_view user) {
  stats_.Update(
      [&](Stats& s) { ++(reason == format::kReasonOverMax ? s.loginsBusy : s.loginsDenied); });
  Log(c, "login refused for user '" + std::string(user) + "': " + CodeText(reason));
  Queue(c, [&](Bytes& out) { AppendLoginFailed(out, reason); });
  // Set only after the refusal is queued, since Queue drops everything on a quiet connection. The
  // connection is not closed here.
  c.quiet = true;
}

void Device::OnLogout(Connection& c) {
  stats_.Update([&](Stats& s) {
    ++s.logouts;
    if (c.loggedIn) --s.onlineConnections;
  });
  if (c.loggedIn) --online_;
  // Cleared after both online counts have used it; OnClosed then finds it false and leaves them
  // alone.
  c.loggedIn = false;
  c.loggedOut = true;
  c.quiet = true;
  Log(c, "logout");
}

void Device::OnTalk(Connection& c, const HostMessage& message) {
  if (message.size() < format::kAudioHeaderLength) return;  // too short to carry a sequence
  const uint8_t* bytes = message.bytes.data();
  const uint32_t sequence = wire::Get32(bytes + format::kAudioOffSequence);
  // A packet with only a header gives size 0 here and still counts, with its sequence recorded.
  const size_t size = message.size() - format::kAudioHeaderLength;
  stats_.Update([&](Stats& s) {
    ++s.talkPackets;
    s.talkBytes += size;
    AppendBounded(s.audioSequences, AudioSeen{c.id, sequence});
  });
  talk_.Append(bytes + format::kAudioHeaderLength, size);
}

void Device::SendControl(Connection& c, uint32_t command, const std::vector<uint8_t>& payload) {
  // Dropped without an error when the login has not happened or the host has logged out.
  if (!c.loggedIn) return;
  Queue(c, [&](Bytes& out) { AppendControl(out, command, payload.data(), payload.size()); });
}

// Logged before it is counted: whoever sees the connection gone from the stats finds its
// closing line in the log too.
void Device::OnClosed(Connection& c, std::string_view why) {
  Log(c, "closed: " + std::string(why));
  stats_.Update([&](Stats& s) {
    --s.openConnections;
    if (c.loggedIn) --s.onlineConnections;
  });
  if (c.loggedIn) --online_;
  c.loggedIn = false;
}

void Device::AfterQueued(Connection& c, bool regular) {
  ++c.sent;
  stats_.Update([](Stats& s) { ++s.messagesSent; });
  // The count includes the message just queued, so a fault set for count 3 strikes right after the
  // third. It also returns before an unknown-kind message could be inserted.
  const FaultAction action = faults_.ActionAt(c.sent);
  if (action != FaultAction::kNone) {
    Strike(c, action);
    return;
  }
  if (regular && faults_.UnknownKindAfter(++c.regular)) {
    AppendUnknownKind(c.out.tail());
    // The inserted message counts towards `sent` and may trigger a fault itself. Passing false
    // keeps it from inserting another, so the recursion goes one level deep.
    AfterQueued(c, false);
  }
}

void Device::Strike(Connection& c, FaultAction action) {
  if (action == FaultAction::kNone) return;
  // From here on Queue adds nothing, so the fault follows exactly the messages queued so far.
  c.quiet = true;
  switch (action) {
    case FaultAction::kStall:
      c.reading = false;
      c.resumeReadingAt.reset();  // a stall lasts
      break;
    case FaultAction::kClose:
      // Only noted here: the bytes already queued leave before the connection ends.
      c.endWhenDrained = EndAction::kClose;
      break;
    case FaultAction::kReset:
      c.endWhenDrained = EndAction::kReset;
      break;
    case FaultAction::kOversized:
      // Written straight to the output, because Queue is already shut by the quiet flag.
      AppendOversizedAnnouncement(c.out.tail());
      break;
    case FaultAction::kNone:
      break;
  }
  Log(c, std::string("fault: ") + FaultName(action) + " after " + std::to_string(c.sent) +
             " messages");
}

}  // namespace devsim
