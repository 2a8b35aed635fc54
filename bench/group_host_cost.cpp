// bench/group_host_cost: the C host that the Python host is measured against. Either many
// sessions in one session group (mode "group"), or one session in the recommended loop (mode
// "loop", for a blast). Each payload is touched as the Python host touches it: its length,
// first and last byte. Prints one line: messages, payload bytes, CPU and wall seconds of the
// measured window, which starts once every session is online and the warm-up has passed.
#include <sys/resource.h>
#include <time.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <string>
#include <vector>

#include "netsession.h"
#include "netsession_group.h"

namespace {

// Running totals since start-up; they are never reset, and a measured window is the difference
// between two readings. The online field counts login events and does not fall when a link is
// lost.
struct Counts {
  uint64_t messages = 0;
  uint64_t bytes = 0;
  uint64_t touched = 0;
  int online = 0;
};

double Now(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// User plus system time of the whole process, all threads included, so anything else running in
// this process would be charged to the host.
double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

void Touch(Counts& counts, const NetSession* session, uint32_t event) {
  // Only the masked bits name the kind of event, so comparisons must use kind and not the raw
  // value.
  const uint32_t kind = event & EVENT_MASK;
  if (kind == EVENT_LOGIN_OK || kind == EVENT_LOGIN_OK_NO_TALK) ++counts.online;
  if (kind != EVENT_VIDEO) return;
  const int32_t length = session->dataLength;
  ++counts.messages;
  counts.bytes += static_cast<uint64_t>(length);
  // An empty payload has no first or last byte, and length - 1 would index before the data. A
  // one-byte payload has its single byte added twice.
  if (length > 0) counts.touched += session->data[0] + session->data[length - 1];
}

void OnEvent(void* context, NetSession* session, void*, uint32_t event) {
  Touch(*static_cast<Counts*>(context), session, event);
}

// A reading of the clocks and totals at the start of the measurement, which Report subtracts from
// the readings at its end.
struct Window {
  double cpu, wall;
  uint64_t messages, bytes;
};

Window Start(const Counts& counts) {
  return {CpuSeconds(), Now(CLOCK_MONOTONIC), counts.messages, counts.bytes};
}

void Report(const Window& start, const Counts& counts) {
  std::printf("messages=%llu bytes=%llu cpu=%.4f wall=%.4f\n",
              static_cast<unsigned long long>(counts.messages - start.messages),
              static_cast<unsigned long long>(counts.bytes - start.bytes), CpuSeconds() - start.cpu,
              Now(CLOCK_MONOTONIC) - start.wall);
}

// Returns 1 when the logins are not complete within 30 seconds, and 0 after a report. The warm-up
// is timed from the last login rather than from start-up, so slow logins do not shorten it.
int RunGroup(std::vector<NetSession*>& sessions, double warmup, double seconds) {
  NetSessionGroup* group = NETSESSION_GroupCreate();
  for (NetSession* session : sessions) NETSESSION_GroupAdd(group, session, nullptr);
  Counts counts;
  const double loginDeadline = Now(CLOCK_MONOTONIC) + 30;
  while (counts.online < static_cast<int>(sessions.size())) {
    if (Now(CLOCK_MONOTONIC) > loginDeadline) return 1;
    // The 100 ms time-out brings control back to test the deadline even when no event arrives.
    NETSESSION_GroupRun(group, 100, OnEvent, &counts);
  }
  const double warmEnd = Now(CLOCK_MONOTONIC) + warmup;
  while (Now(CLOCK_MONOTONIC) < warmEnd) NETSESSION_GroupRun(group, 100, OnEvent, &counts);
  // Taken after the warm-up, so messages and CPU time spent on logging in and warming up drop out
  // of the report. The end is reckoned from this same reading.
  const Window start = Start(counts);
  const double end = start.wall + seconds;
  while (Now(CLOCK_MONOTONIC) < end) NETSESSION_GroupRun(group, 100, OnEvent, &counts);
  Report(start, counts);
  NETSESSION_GroupDestroy(group);
  return 0;
}

// The guide's loop: wait, then process while it makes progress.
void Turn(NetSession* session, Counts& counts) {
  // Waits up to 100,000 µs, a tenth of a second, so that an idle session does not spin and the
  // callers' deadlines are still tested.
  session->Wait(session, 0, 100000);
  // Stops after two calls in a row without an event, or after 128 calls so that a steady stream
  // cannot keep the caller from its clock. If calls 1 to 5 bring events, 6 none, 7 one, and 8 and
  // 9 none, the turn ends after 9 calls.
  for (int idle = 0, calls = 0; idle < 2 && calls < 128; ++calls) {
    const uint32_t event = session->Process(session);
    if (event == EVENT_NONE) {
      ++idle;
      continue;
    }
    idle = 0;
    Touch(counts, session, event);
  }
}

// The same phases and results as RunGroup, for one session stepped by Turn.
int RunLoop(NetSession* session, double warmup, double seconds) {
  Counts counts;
  const double loginDeadline = Now(CLOCK_MONOTONIC) + 30;
  while (counts.online == 0) {
    if (Now(CLOCK_MONOTONIC) > loginDeadline) return 1;
    Turn(session, counts);
  }
  const double warmEnd = Now(CLOCK_MONOTONIC) + warmup;
  while (Now(CLOCK_MONOTONIC) < warmEnd) Turn(session, counts);
  const Window start = Start(counts);
  while (Now(CLOCK_MONOTONIC) < start.wall + seconds) Turn(session, counts);
  Report(start, counts);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"The C host beside which the Python host is measured"};
  std::string mode = "group", user, password;
  int port = 0, sessionCount = 100;
  double warmup = 1, seconds = 5;
  app.add_option("--mode", mode)->check(CLI::IsMember({"group", "loop"}));
  app.add_option("--port", port)->required();
  app.add_option("--user", user)->required();
  app.add_option("--password", password)->required();
  app.add_option("--sessions", sessionCount);
  app.add_option("--warmup", warmup);
  app.add_option("--seconds", seconds);
  CLI11_PARSE(app, argc, argv);

  std::vector<NetSession*> sessions;
  // Loop mode drives exactly one session, whatever --sessions says.
  const int count = mode == "group" ? sessionCount : 1;
  for (int i = 0; i < count; ++i) {
    sessions.push_back(
        NETSESSION_Init("127.0.0.1", port, nullptr, user.c_str(), password.c_str(), 0));
  }
  const int status =
      mode == "group" ? RunGroup(sessions, warmup, seconds) : RunLoop(sessions[0], warmup, seconds);
  for (NetSession* session : sessions) session->Release(session);
  if (status != 0) std::fprintf(stderr, "group_host_cost: sessions did not log in\n");
  return status;
}
