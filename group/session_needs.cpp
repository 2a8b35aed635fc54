#include "group/session_needs.h"

#include "group/loop_pieces.h"
#include "internal_interface/shared_fields.h"

namespace netsession::group {
namespace {

// A deadline of 0 is none: the library never lets it pass.
uint64_t DeadlineMs(const NetSession* session) {
  const uint32_t deadline = Deadline(session);
  return deadline == 0 ? kNoTimer : TimerPassesAtMs(deadline);
}

// Reading always; writing only while packets wait, so an idle socket never wakes the group.
int ConnectionInterest(const NetSession* session) {
  return QueuedPacketCount(session) != 0 ? kReadable | kWritable : kReadable;
}

}  // namespace

uint64_t TimerPassesAtMs(uint32_t seconds) {
  return (uint64_t{seconds} + 1) * 1000;
}

SessionNeeds NeedsOf(const NetSession* session) {
  const int32_t state = SessionState(session);
  const bool hasSocket = LoadSocket(session) >= 0;
  switch (state) {
    case STATE_CONNECTING:
      // The connect shows its end, success or failure, as writability.
      if (!hasSocket) return {true, 0, kNoTimer};
      return {false, kWritable, DeadlineMs(session)};
    case STATE_LOGIN_WAIT:
      if (!hasSocket) return {true, 0, kNoTimer};
      return {false, ConnectionInterest(session), DeadlineMs(session)};
    case STATE_ONLINE:
      if (!hasSocket) return {true, 0, kNoTimer};
      return {false, ConnectionInterest(session), TimerPassesAtMs(NextKeepAlive(session))};
    case STATE_RETRY_WAIT:
      return {false, 0, DeadlineMs(session)};
    default:
      // Starting a connection, sending the login, closing after a refusal, and any state
      // Process does not know (which it ends as a lost connection).
      return {true, 0, kNoTimer};
  }
}

}  // namespace netsession::group
