/*
 * Writes the video and audio of many sessions to one file per device, gathering records in memory
 * first. After Open succeeds, the caller repeats Turn, which runs the group; the group calls
 * OnEvent, and that passes media messages to Record. Record writes a device's buffer out when the
 * next record would not fit, and the destructor writes what is left.
 */
#include "minimal_recorder.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "blast_rig.h"
#include "many_host.h"

namespace bench {

namespace {

constexpr size_t kWriteBytes = 256 * 1024;
constexpr size_t kRecordHead = 12;  // receive time and length

int64_t WallMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// Also cleans up after an Open that failed halfway: a null session, a file of -1 and an empty
// buffer are each skipped. The group goes first, while its sessions still exist.
MinimalRecorder::~MinimalRecorder() {
  if (group_) NETSESSION_GroupDestroy(group_);
  for (Device& device : devices_) {
    if (!device.buffer.empty()) {
      [[maybe_unused]] const ssize_t wrote =
          ::write(device.file, device.buffer.data(), device.buffer.size());
    }
    if (device.file >= 0) ::close(device.file);
    if (device.session) device.session->Release(device.session);
  }
}

bool MinimalRecorder::Open(const std::vector<uint16_t>& ports, const std::string& folder) {
  group_ = NETSESSION_GroupCreate();
  if (!group_) return false;
  // Sized once, before any address is taken: the group keeps &device as the user pointer, so
  // devices_ must not grow or move afterwards.
  devices_.resize(ports.size());
  for (size_t i = 0; i < ports.size(); ++i) {
    Device& device = devices_[i];
    device.session = NETSESSION_Init(kManyHost, ports[i], nullptr, kBenchUser, kBenchPassword, 0);
    const std::string path = folder + "/" + std::to_string(i) + ".rec";
    device.file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // Whatever is already open stays in devices_ for the destructor to release.
    if (!device.session || device.file < 0) return false;
    device.buffer.reserve(kWriteBytes);
    if (NETSESSION_GroupAdd(group_, device.session, &device) != 0) return false;
  }
  return true;
}

void MinimalRecorder::Turn(int timeoutMs) {
  NETSESSION_GroupRun(group_, timeoutMs, &MinimalRecorder::OnEvent, this);
}

void MinimalRecorder::OnEvent(void* context, NetSession* session, void* user, uint32_t event) {
  auto* self = static_cast<MinimalRecorder*>(context);
  switch (event & EVENT_MASK) {
    case EVENT_LOGIN_OK:
    case EVENT_LOGIN_OK_NO_TALK:
      // Counts logins; nothing here lowers it when a session ends.
      ++self->online_;
      return;
    case EVENT_VIDEO:
    case EVENT_AUDIO:
      // The length is signed, so this check is also what makes the unsigned cast in Record valid.
      if (session->lastMessage && session->lastMessageLength > 0) {
        self->Record(*static_cast<Device*>(user));
      }
      return;
    default:
      return;
  }
}

void MinimalRecorder::Record(Device& device) {
  const auto length = static_cast<uint32_t>(device.session->lastMessageLength);
  // With 262,000 bytes buffered, a 200-byte message would make 262,212, over the limit of 262,144,
  // so the buffer is written first. A message too big for the limit is still buffered whole: the
  // vector grows, and the next record writes it out.
  if (device.buffer.size() + kRecordHead + length > kWriteBytes) {
    [[maybe_unused]] const ssize_t wrote =
        ::write(device.file, device.buffer.data(), device.buffer.size());
    // Clearing keeps the vector's capacity, so refilling it needs no new allocation.
    device.buffer.clear();
  }
  const int64_t micros = WallMicros();
  uint8_t head[kRecordHead];
  // 8 bytes of microseconds since the system clock's epoch, then 4 bytes of length, both in the
  // machine's own byte order.
  std::memcpy(head, &micros, sizeof micros);
  std::memcpy(head + sizeof micros, &length, sizeof length);
  device.buffer.insert(device.buffer.end(), head, head + kRecordHead);
  device.buffer.insert(device.buffer.end(), device.session->lastMessage,
                       device.session->lastMessage + length);
  ++messages_;
}

}  // namespace bench
