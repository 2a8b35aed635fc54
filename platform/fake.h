// Scripted stand-in for the platform, linked into unit tests instead of posix.cpp. Every
// socket result and every second of the clock is set by the test; every call is recorded.
// Unscripted calls behave like a healthy, idle connection: sends take everything, receives
// would block, waits report the socket writable (and readable while bytes are queued).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace netsession::fake {

struct Call {
  std::string name;  // "socket", "connect", "send", "recv", "wait", "close", ...
  int32_t socket;
  int64_t argument;                 // send/recv: bytes asked for; wait: interest; connect: port
  int64_t timeoutMicroseconds = 0;  // wait only
};

// Forgets every script, record and socket; the monotonic clock goes back to 1,000,000 s and
// the calendar clock to 1,700,000,000 s.
void Reset();

// The monotonic clock of the timers: SetNow starts a whole second.
void SetNow(uint32_t seconds);
void AdvanceNow(uint32_t seconds);
void AdvanceMilliseconds(uint64_t milliseconds);
// The calendar clock, apart from the monotonic one: it moves only when set.
void SetCalendarSeconds(uint32_t seconds);

// Socket creation: handles are handed out from 100 upwards.
void FailNextSocket();
void FailNextNonBlocking(int32_t error);
// Names that resolve; any other name fails with WSAHOST_NOT_FOUND.
void AddHost(const std::string& name, uint32_t addressNetworkOrder);
// Result of the next connect: 0 for success, otherwise -1 with `error`.
void ScriptConnect(int32_t error);

// Sends, consumed in order: accept at most `bytes`, or fail with `error`.
void ScriptSendAccept(uint32_t bytes);
void ScriptSendError(int32_t error);
// After the script runs out, sends accept this many bytes at most (default: unlimited).
void SetSendLimit(uint32_t bytesPerCall);

// Incoming stream, consumed in order by receives.
void QueueIncoming(const std::vector<uint8_t>& bytes);
void QueueRecvError(int32_t error);
void QueueEndOfStream();
// Largest number of bytes one receive hands out (default: unlimited).
void SetRecvChunk(uint32_t bytes);

// Results of the next waits: `result` with `ready` bits, or -1 with `error`.
void ScriptWait(int32_t result, int ready, int32_t error = 0);
// Result of the next pending-error read: -1 fails the read, otherwise the pending error.
void ScriptPendingError(int32_t result, int32_t error);

const std::vector<Call>& Calls();
int CountCalls(const std::string& name);
// Bytes every send accepted on a socket, in order.
std::vector<uint8_t> Sent(int32_t socket);
std::vector<uint8_t> SentOnAnySocket();
std::vector<int32_t> ClosedSockets();
int OpenSocketCount();
int StartupCount();
uint32_t LastConnectAddress();

}  // namespace netsession::fake
