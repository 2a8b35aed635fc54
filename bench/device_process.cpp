/*
 * Runs simulators in a forked child and talks to it over two pipes. The child sends one port per
 * device, then blocks until the parent closes its writing end, and answers that with one set of
 * counts per device. No lengths are sent, since both sides know the number of devices from before
 * the fork. Stop must therefore close its end before it reads the counts, or both processes would
 * wait for each other.
 */
#include "device_process.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>

namespace bench {

namespace {

// Whole values over a pipe; the child and the parent are the same program.
template <typename T>
bool WriteAll(int fd, const T* values, size_t count) {
  // Values travel as raw memory, so T must be trivially copyable; three uint16_t ports make six
  // bytes. The loop is needed because a write may take only part of them.
  const auto* bytes = reinterpret_cast<const char*>(values);
  size_t left = count * sizeof(T);
  while (left > 0) {
    const ssize_t written = write(fd, bytes, left);
    if (written <= 0) return false;
    bytes += written;
    left -= static_cast<size_t>(written);
  }
  return true;
}

// End of file before the full count gives false, which is how the parent notices a child that
// ended early.
template <typename T>
bool ReadAll(int fd, T* values, size_t count) {
  auto* bytes = reinterpret_cast<char*>(values);
  size_t left = count * sizeof(T);
  while (left > 0) {
    const ssize_t got = read(fd, bytes, left);
    if (got <= 0) return false;
    bytes += got;
    left -= static_cast<size_t>(got);
  }
  return true;
}

// The child: starts the simulators, reports their ports, serves until the parent closes its
// end of the pipe, then reports their counts.
[[noreturn]] void ServeDevices(const std::vector<devsim::Options>& devices, int toParent,
                               int fromParent) {
  std::vector<std::unique_ptr<devsim::Simulator>> simulators;
  std::vector<uint16_t> ports;
  for (const devsim::Options& options : devices) {
    simulators.push_back(std::make_unique<devsim::Simulator>(options));
    // A simulator that cannot start is reported as port 0, which keeps the positions aligned with
    // `devices`.
    ports.push_back(simulators.back()->Start() ? simulators.back()->Port() : 0);
    simulators.back()->StartThread();
  }
  if (!WriteAll(toParent, ports.data(), ports.size())) _exit(1);
  char ignored;
  while (read(fromParent, &ignored, 1) > 0) {
  }
  std::vector<DeviceCounts> counts;
  for (auto& simulator : simulators) {
    simulator->Stop();
    const devsim::Stats s = simulator->stats();
    counts.push_back(DeviceCounts{s.connectionsAccepted, s.loginsOk, s.keepAlives, s.messagesSent});
  }
  // _exit runs no atexit handlers and flushes no stdio buffers copied by the fork, so the parent's
  // pending output is not written twice.
  _exit(WriteAll(toParent, counts.data(), counts.size()) ? 0 : 1);
}

}  // namespace

DeviceProcess::DeviceProcess(const std::vector<devsim::Options>& devices) {
  int up[2];
  int down[2];
  if (pipe2(up, O_CLOEXEC) != 0) return;
  if (pipe2(down, O_CLOEXEC) != 0) {
    close(up[0]);
    close(up[1]);
    return;
  }
  pid_ = fork();
  if (pid_ == 0) {
    // The child must close its copy of down[1]; while that stayed open, its read would never see
    // end of file.
    close(up[0]);
    close(down[1]);
    ServeDevices(devices, up[1], down[0]);
  }
  // Likewise, an open up[1] here would leave the parent's read hanging if the child died.
  close(up[1]);
  close(down[0]);
  toChild_ = down[1];
  fromChild_ = up[0];
  if (pid_ < 0) return;
  std::vector<uint16_t> ports(devices.size());
  if (!ReadAll(fromChild_, ports.data(), ports.size())) return;
  // One failed device rejects the whole set: ports_ stays empty and ok() is false, while pid_
  // stays set so that Stop still ends and reaps the child.
  for (uint16_t port : ports) {
    if (port == 0) return;
  }
  ports_ = std::move(ports);
}

DeviceProcess::~DeviceProcess() {
  Stop();
}

std::vector<DeviceCounts> DeviceProcess::Stop() {
  std::vector<DeviceCounts> counts;
  // Makes a second call harmless, such as the destructor's after an explicit Stop: pid_ is -1 by
  // then.
  if (pid_ <= 0) return counts;
  close(toChild_);
  toChild_ = -1;
  counts.resize(ports_.size());
  if (ports_.empty() || !ReadAll(fromChild_, counts.data(), counts.size())) counts.clear();
  close(fromChild_);
  fromChild_ = -1;
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
  return counts;
}

}  // namespace bench
