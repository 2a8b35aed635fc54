/*
 * Backs the platform's socket, name and clock calls with one process-wide state that tests fill in
 * beforehand. The fake functions append outcomes to queues or set one-shot and standing values;
 * the platform functions take the front outcome and fall back to a default once a queue is empty.
 * Socket and name calls are recorded before their outcome is decided, so failed ones are counted
 * too. Scripts belong to the state and not to a socket, so they go to whichever socket calls next.
 * Reset puts everything back between tests.
 */
#include "platform/fake.h"

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>
#include <set>

#include "platform/platform.h"

namespace netsession {
namespace {

// One scripted send. When `fails` is set only `error` matters; otherwise `accept` caps the bytes
// taken.
struct SendStep {
  bool fails;
  uint32_t accept;
  int32_t error;
};

enum class IncomingKind { kBytes, kError, kEnd };

// One entry of the incoming stream. `consumed` is how far earlier receives have read into `bytes`,
// so a block can be handed out over several calls; `error` is used by kError alone.
struct Incoming {
  IncomingKind kind;
  std::vector<uint8_t> bytes;
  size_t consumed = 0;
  int32_t error = 0;
};

// One scripted wait. `result` and `ready` are handed back exactly as given, with no check that
// they agree with each other or with the interest asked for.
struct WaitStep {
  int32_t result;
  int ready;
  int32_t error;
};

// Far from 0 and from each other, so that neither clock can stand in for the other unnoticed.
constexpr uint64_t kStartMilliseconds = 1000000000;
constexpr uint32_t kStartCalendarSeconds = 1700000000;

struct State {
  std::recursive_mutex mutex;
  uint64_t nowMilliseconds = kStartMilliseconds;
  uint32_t calendarSeconds = kStartCalendarSeconds;
  int32_t nextHandle = 100;
  // One-shot failures: the call that meets one clears it. For nonBlockingError, 0 means that none
  // is pending.
  bool failNextSocket = false;
  int32_t nonBlockingError = 0;
  std::map<std::string, uint32_t> hosts;
  std::deque<int32_t> connectErrors;
  std::deque<SendStep> sends;
  uint32_t sendLimit = UINT32_MAX;
  std::deque<Incoming> incoming;
  uint32_t recvChunk = UINT32_MAX;
  std::deque<WaitStep> waits;
  std::deque<std::pair<int32_t, int32_t>> pendingErrors;
  std::vector<fake::Call> calls;
  // Accepted bytes are kept twice: per socket here, and in sentAll in the order of the sends
  // across all sockets, which the map alone could not show.
  std::map<int32_t, std::vector<uint8_t>> sent;
  std::vector<uint8_t> sentAll;
  std::set<int32_t> open;
  std::vector<int32_t> closed;
  int startups = 0;
  uint32_t lastAddress = 0;
};

State& Fake() {
  static State state;
  return state;
}

// Per thread, as with errno, so a failure on one thread does not overwrite the error another is
// about to read. Successful calls leave it as it was.
thread_local int32_t lastError = 0;

// Sets the calling thread's error and returns -1, so that a failing call can end with `return
// Fail(...)`.
int32_t Fail(int32_t error) {
  lastError = error;
  return -1;
}

void Record(const char* name, int32_t socket, int64_t argument) {
  Fake().calls.push_back({name, socket, argument});
}

}  // namespace

namespace fake {

// Clears field by field because the mutex, held meanwhile, cannot be assigned. A field added to
// State needs a line here, or its value leaks into the next test. Only the calling thread's
// lastError is cleared.
void Reset() {
  State& s = Fake();
  std::lock_guard guard(s.mutex);
  s.nowMilliseconds = kStartMilliseconds;
  s.calendarSeconds = kStartCalendarSeconds;
  s.nextHandle = 100;
  s.failNextSocket = false;
  s.nonBlockingError = 0;
  s.hosts.clear();
  s.connectErrors.clear();
  s.sends.clear();
  s.sendLimit = UINT32_MAX;
  s.incoming.clear();
  s.recvChunk = UINT32_MAX;
  s.waits.clear();
  s.pendingErrors.clear();
  s.calls.clear();
  s.sent.clear();
  s.sentAll.clear();
  s.open.clear();
  s.closed.clear();
  s.startups = 0;
  s.lastAddress = 0;
  lastError = 0;
}

void SetNow(uint32_t seconds) {
  std::lock_guard guard(Fake().mutex);
  // Widened before multiplying: 5,000,000 s is 5,000,000,000 ms, which does not fit in 32 bits.
  Fake().nowMilliseconds = uint64_t{seconds} * 1000;
}

void AdvanceNow(uint32_t seconds) {
  AdvanceMilliseconds(uint64_t{seconds} * 1000);
}

void AdvanceMilliseconds(uint64_t milliseconds) {
  std::lock_guard guard(Fake().mutex);
  Fake().nowMilliseconds += milliseconds;
}

void SetCalendarSeconds(uint32_t seconds) {
  std::lock_guard guard(Fake().mutex);
  Fake().calendarSeconds = seconds;
}

void FailNextSocket() {
  std::lock_guard guard(Fake().mutex);
  Fake().failNextSocket = true;
}

void FailNextNonBlocking(int32_t error) {
  std::lock_guard guard(Fake().mutex);
  Fake().nonBlockingError = error;
}

void AddHost(const std::string& name, uint32_t addressNetworkOrder) {
  std::lock_guard guard(Fake().mutex);
  Fake().hosts[name] = addressNetworkOrder;
}

// An error of 0 queues a success, which is how a later attempt is made to fail: script 0, then the
// error, and the second connect fails.
void ScriptConnect(int32_t error) {
  std::lock_guard guard(Fake().mutex);
  Fake().connectErrors.push_back(error);
}

void ScriptSendAccept(uint32_t bytes) {
  std::lock_guard guard(Fake().mutex);
  Fake().sends.push_back({false, bytes, 0});
}

void ScriptSendError(int32_t error) {
  std::lock_guard guard(Fake().mutex);
  Fake().sends.push_back({true, 0, error});
}

void SetSendLimit(uint32_t bytesPerCall) {
  std::lock_guard guard(Fake().mutex);
  Fake().sendLimit = bytesPerCall;
}

void QueueIncoming(const std::vector<uint8_t>& bytes) {
  std::lock_guard guard(Fake().mutex);
  Fake().incoming.push_back({IncomingKind::kBytes, bytes});
}

// The error keeps its place in the stream: bytes queued earlier are received first.
void QueueRecvError(int32_t error) {
  std::lock_guard guard(Fake().mutex);
  Incoming item{IncomingKind::kError, {}};
  item.error = error;
  Fake().incoming.push_back(item);
}

void QueueEndOfStream() {
  std::lock_guard guard(Fake().mutex);
  Fake().incoming.push_back({IncomingKind::kEnd, {}});
}

void SetRecvChunk(uint32_t bytes) {
  std::lock_guard guard(Fake().mutex);
  Fake().recvChunk = bytes;
}

void ScriptWait(int32_t result, int ready, int32_t error) {
  std::lock_guard guard(Fake().mutex);
  Fake().waits.push_back({result, ready, error});
}

void ScriptPendingError(int32_t result, int32_t error) {
  std::lock_guard guard(Fake().mutex);
  Fake().pendingErrors.emplace_back(result, error);
}

const std::vector<Call>& Calls() {
  return Fake().calls;
}

int CountCalls(const std::string& name) {
  std::lock_guard guard(Fake().mutex);
  const auto& calls = Fake().calls;
  return static_cast<int>(
      std::count_if(calls.begin(), calls.end(), [&](const Call& c) { return c.name == name; }));
}

std::vector<uint8_t> Sent(int32_t socket) {
  std::lock_guard guard(Fake().mutex);
  // For a socket that has sent nothing, the lookup adds an empty entry and the result is empty.
  return Fake().sent[socket];
}

std::vector<uint8_t> SentOnAnySocket() {
  std::lock_guard guard(Fake().mutex);
  return Fake().sentAll;
}

std::vector<int32_t> ClosedSockets() {
  std::lock_guard guard(Fake().mutex);
  return Fake().closed;
}

int OpenSocketCount() {
  std::lock_guard guard(Fake().mutex);
  return static_cast<int>(Fake().open.size());
}

int StartupCount() {
  std::lock_guard guard(Fake().mutex);
  return Fake().startups;
}

uint32_t LastConnectAddress() {
  std::lock_guard guard(Fake().mutex);
  return Fake().lastAddress;
}

}  // namespace fake

namespace platform {

void StartupSockets() {
  std::lock_guard guard(Fake().mutex);
  Fake().startups++;
}

int32_t LastError() {
  return lastError;
}

int32_t OpenTcpSocket() {
  State& s = Fake();
  std::lock_guard guard(s.mutex);
  Record("socket", -1, 0);
  if (s.failNextSocket) {
    s.failNextSocket = false;
    return Fail(kErrTooManySockets);
  }
  // Handles only count up until Reset, so a closed one is not given out again and a stale handle
  // stays recognisable. A failed open uses up no number.
  int32_t handle = s.nextHandle++;
  s.open.insert(handle);
  return handle;
}

int32_t CloseSocket(int32_t socket) {
  State& s = Fake();
  std::lock_guard guard(s.mutex);
  Record("close", socket, 0);
  // An unknown or already closed handle fails here, so ClosedSockets lists each handle once, in
  // closing order.
  if (s.open.erase(socket) == 0) return Fail(kErrNotSocket);
  s.closed.push_back(socket);
  return 0;
}

int32_t SetNonBlocking(int32_t socket) {
  State& s = Fake();
  std::lock_guard guard(s.mutex);
  Record("nonblocking", socket, 0);
  if (s.nonBlockingError != 0) {
    int32_t error = s.nonBlockingError;
    s.nonBlockingError = 0;
    return Fail(error);
  }
  return 0;
}

uint32_t ParseDottedAddress(const char* text) {
  Record("parse", -1, 0);
  uint32_t parts[4] = {};
  int part = 0;
  bool digits = false;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c == '.') {
      // Refuses an empty group, as in "1..2", and a fourth dot before `part` could index past the
      // array.
      if (!digits || ++part > 3) return kAddressNone;
      digits = false;
    } else if (*c >= '0' && *c <= '9') {
      parts[part] = parts[part] * 10 + static_cast<uint32_t>(*c - '0');
      // Checked after each digit, so a long run of digits is refused before the sum can overflow.
      if (parts[part] > 255) return kAddressNone;
      digits = true;
    } else {
      return kAddressNone;
    }
  }
  if (part != 3 || !digits) return kAddressNone;
  return parts[0] | parts[1] << 8 | parts[2] << 16 | parts[3] << 24;
}

bool ResolveHostAddress(const char* name, uint32_t* addressNetworkOrder) {
  State& s = Fake();
  std::lock_guard guard(s.mutex);
  Record("resolve", -1, 0);
  auto found = s.hosts.find(name);
  if (found == s.hosts.end()) {
    // Set directly and not through Fail, whose -1 would turn into true in a bool return.
    lastError = kErrHostNotFound;
    return false;
  }
  *addressNetworkOrder = found->second;
  return true;
}

int32_t ConnectSocket(int32_t socket, uint32_t addressNetworkOrder, uint16_t port) {
  State& s = Fake();
  std::lock_guard guard(s.mutex);
  Record("connect", socket, port);
  // Stored before the script is consulted, so LastConnectAddress also reports failed attempts.
  s.lastAddress = addressNetworkOrder;
  if (s.connectErrors.empty()) return 0;
  int32_t error = s.connectErrors.front();
  s.connectErrors.pop_front();
  return error == 0 ? 0 : Fail(error);
}

int32_t SendBytes(int32_t socket, const uint8_t* bytes, uint32_t length) {
  State& s = Fake();
  std::lock_guard guard(s.mutex);
  Record("send", socket, length);
  uint32_t accept = s.sendLimit;
  if (!s.sends.empty()) {
    SendStep step = s.sends.front();
    s.sends.pop_front();
    if (step.fails) return Fail(step.error);
    // A scripted step replaces the standing limit for this call. With a limit of 5 and a scripted
    // 10, a send of 8 bytes takes all 8, and the next send of 8 takes 5.
    accept = step.accept;
  }
  // Only the accepted part is logged; the caller has to send the rest again for it to appear in
  // Sent.
  accept = std::min(accept, length);
  auto& log = s.sent[socket];
  log.insert(log.end(), bytes, bytes + accept);
  s.sentAll.insert(s.sentAll.end(), bytes, bytes + accept);
  return static_cast<int32_t>(accept);
}

intptr_t ReceiveBytes(int32_t socket, uint8_t* bytes, uint32_t length) {
  State& s = Fake();
  std::lock_guard guard(s.mutex);
  Record("recv", socket, length);
  if (s.incoming.empty()) return Fail(kErrWouldBlock);
  Incoming& item = s.incoming.front();
  // The end is not removed from the queue: later receives return 0 as well, and entries queued
  // behind it are not reached until Reset.
  if (item.kind == IncomingKind::kEnd) return 0;
  if (item.kind == IncomingKind::kError) {
    int32_t error = item.error;
    s.incoming.pop_front();
    return Fail(error);
  }
  size_t available = item.bytes.size() - item.consumed;
  // One receive stays within one entry. With 10 bytes queued, a chunk of 4 and room for 8, three
  // receives give 4, 4 and 2, and the last removes the entry.
  size_t take = std::min<size_t>({available, length, s.recvChunk});
  std::copy_n(item.bytes.begin() + static_cast<ptrdiff_t>(item.consumed), take, bytes);
  item.consumed += take;
  if (item.consumed == item.bytes.size()) s.incoming.pop_front();
  return static_cast<int32_t>(take);
}

int32_t PendingSocketError(int32_t socket, int32_t* error) {
  State& s = Fake();
  std::lock_guard guard(s.mutex);
  Record("pending-error", socket, 0);
  if (s.pendingErrors.empty()) {
    *error = 0;
    return 0;
  }
  auto [result, pending] = s.pendingErrors.front();
  s.pendingErrors.pop_front();
  // A negative result means the read itself failed: the value goes to LastError and `*error` is
  // left untouched.
  if (result < 0) return Fail(pending);
  *error = pending;
  return 0;
}

int32_t WaitSocket(int32_t socket, int interest, int32_t seconds, int32_t microseconds,
                   int* ready) {
  State& s = Fake();
  std::lock_guard guard(s.mutex);
  Record("wait", socket, interest);
  // Added to the record just made, which is still the last one because the lock is held. Seconds
  // are widened first: 3000 s is 3,000,000,000 microseconds, too many for 32 bits.
  s.calls.back().timeoutMicroseconds = int64_t{seconds} * 1000000 + microseconds;
  if (!s.waits.empty()) {
    WaitStep step = s.waits.front();
    s.waits.pop_front();
    if (step.result < 0) return Fail(step.error);
    *ready = step.ready;
    return step.result;
  }
  int bits = interest & kWaitWrite;
  // Any queued entry counts as readable, including an error or the end of the stream, since a
  // receive would return at once for those too.
  if ((interest & kWaitRead) != 0 && !s.incoming.empty()) bits |= kWaitRead;
  *ready = bits;
  // Counts the ready directions: 2 when both were asked for and data is queued, 0 when only
  // reading was asked for and nothing is. The fake clock does not move during a wait.
  return ((bits & kWaitRead) != 0 ? 1 : 0) + ((bits & kWaitWrite) != 0 ? 1 : 0);
}

uint64_t NowMilliseconds() {
  std::lock_guard guard(Fake().mutex);
  return Fake().nowMilliseconds;
}

uint32_t CalendarSeconds() {
  std::lock_guard guard(Fake().mutex);
  return Fake().calendarSeconds;
}

}  // namespace platform
}  // namespace netsession
