// bench/session_memory: resident memory per session for many sessions, fresh and after each
// has received a message, and the time to create and release one. The simulator runs in a
// child process, so that none of its memory is counted.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "blast_rig.h"
#include "clocks.h"
#include "devsim.h"
#include "machine.h"
#include "netsession.h"
#include "resident_memory.h"
#include "tests/support/allocation_counter.h"

namespace {

constexpr double kOnlineSeconds = 60;

struct Child {
  pid_t pid = -1;
  uint16_t port = 0;
};

// Runs a simulator with its default timed streams in a child process until the parent's end
// of the pipe closes. Must be called before the process starts any thread.
Child StartSimulatorProcess() {
  int toParent[2];
  int fromParent[2];
  if (pipe(toParent) != 0 || pipe(fromParent) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    close(toParent[0]);
    close(fromParent[1]);
    devsim::Options options;
    options.accounts.push_back(devsim::Account{bench::kBenchUser, bench::kBenchPassword});
    devsim::Simulator simulator(options);
    uint16_t port = simulator.Start() ? simulator.Port() : 0;
    if (port != 0) simulator.StartThread();
    if (write(toParent[1], &port, sizeof port) != sizeof port) _exit(1);
    char ignored;
    while (read(fromParent[0], &ignored, 1) > 0) {
    }
    simulator.Stop();
    _exit(0);
  }
  close(toParent[1]);
  close(fromParent[0]);
  Child child{pid, 0};
  if (read(toParent[0], &child.port, sizeof child.port) != sizeof child.port) child.port = 0;
  close(toParent[0]);
  // The write end stays open in this process; closing it at exit ends the child.
  return child;
}

std::vector<NetSession*> CreateSessions(int count, uint16_t port) {
  std::vector<NetSession*> sessions;
  sessions.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    sessions.push_back(
        NETSESSION_Init("127.0.0.1", port, nullptr, bench::kBenchUser, bench::kBenchPassword, 0));
  }
  return sessions;
}

void ReleaseSessions(std::vector<NetSession*>& sessions) {
  for (NetSession* session : sessions) session->Release(session);
  sessions.clear();
}

// Steps every session until each has logged in (`needVideo` false) or has also received
// one video message.
bool DriveUntil(const std::vector<NetSession*>& sessions, bool needVideo) {
  std::vector<bool> done(sessions.size(), false);
  size_t remaining = sessions.size();
  const double deadline = bench::WallSeconds() + kOnlineSeconds;
  while (remaining > 0 && bench::WallSeconds() < deadline) {
    for (size_t i = 0; i < sessions.size(); ++i) {
      if (done[i]) continue;
      const uint32_t event = sessions[i]->Process(sessions[i]);
      const bool reached =
          needVideo ? (event & EVENT_MASK) == EVENT_VIDEO : sessions[i]->state == STATE_ONLINE;
      if (reached) {
        done[i] = true;
        --remaining;
      }
    }
  }
  return remaining == 0;
}

void PrintRow(const std::string& figure, const std::string& value) {
  std::cout << "| " << figure << " | " << value << " |\n";
}

std::string Kibibytes(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f KiB", value);
  return text;
}

std::string Fixed(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", value);
  return text;
}

std::string Microseconds(double seconds, int count) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f µs", seconds / count * 1e6);
  return text;
}

struct Timed {
  std::vector<NetSession*> sessions;
  double seconds;
  uint64_t allocations;
};

Timed TimedCreate(int count, uint16_t port) {
  const uint64_t allocations = netsession::test::ThreadAllocations();
  const double start = bench::WallSeconds();
  std::vector<NetSession*> sessions = CreateSessions(count, port);
  return Timed{std::move(sessions), bench::WallSeconds() - start,
               netsession::test::ThreadAllocations() - allocations};
}

double TimedRelease(std::vector<NetSession*>& sessions) {
  const double start = bench::WallSeconds();
  ReleaseSessions(sessions);
  return bench::WallSeconds() - start;
}

// Sessions created in fresh memory, logged in, and given one video message each.
bool MeasureOnline(int count, uint16_t port) {
  const double base = bench::ResidentKibibytes();
  Timed created = TimedCreate(count, port);
  const double resident = bench::ResidentKibibytes();
  PrintRow("allocations per creation", Fixed(static_cast<double>(created.allocations) / count));
  PrintRow("create one, into fresh memory", Microseconds(created.seconds, count));
  PrintRow("resident per session, created", Kibibytes((resident - base) / count));
  const bool online = DriveUntil(created.sessions, false);
  PrintRow("resident per session, logged in (one 126-byte reply received)",
           online ? Kibibytes((bench::ResidentKibibytes() - base) / count) : "did not log in");
  const bool framed = online && DriveUntil(created.sessions, true);
  PrintRow("resident per session, after one 16,056-byte video message",
           framed ? Kibibytes((bench::ResidentKibibytes() - base) / count) : "no video received");
  PrintRow("release one that is online (logout, close)",
           Microseconds(TimedRelease(created.sessions), count));
  return framed;
}

// Creation once releases have handed memory back, and release of sessions that never
// connected: the library's own cost.
void MeasureRecreation(int count, uint16_t port) {
  const double base = bench::ResidentKibibytes();
  Timed created = TimedCreate(count, port);
  PrintRow("create one, into memory that releases handed back",
           Microseconds(created.seconds, count));
  PrintRow("resident per session, created there",
           Kibibytes((bench::ResidentKibibytes() - base) / count));
  PrintRow("release one that never connected", Microseconds(TimedRelease(created.sessions), count));
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Resident memory per session, and the time to create and release one"};
  int count = 1000;
  app.add_option("--sessions", count, "Sessions at once")->check(CLI::Range(1, 5000));
  CLI11_PARSE(app, argc, argv);
  const Child child = StartSimulatorProcess();
  if (child.port == 0) {
    std::cerr << "session_memory: the simulator did not start\n";
    return 1;
  }

  std::cout << "netsession memory and creation, " << count
            << " sessions\n\nMachine: " << bench::MachineDescription()
            << ".\n\n| figure | value |\n|---|---:|\n";
  PrintRow("record size (sizeof(NetSession))", Kibibytes(sizeof(NetSession) / 1024.0));
  const bool ok = MeasureOnline(count, child.port);
  MeasureRecreation(count, child.port);
  kill(child.pid, SIGTERM);
  waitpid(child.pid, nullptr, 0);
  return ok ? 0 : 1;
}
