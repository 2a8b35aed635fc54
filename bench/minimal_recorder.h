// The floor a recorder is measured against: the library and the session group, each message
// appended as a record (receive time, length, message) to one file per device, written
// 256 KiB at a time, and nothing else: no segments, index, checksum, status or second thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "netsession.h"
#include "netsession_group.h"

namespace bench {

class MinimalRecorder {
 public:
  ~MinimalRecorder();
  // One session per port, each recorded into FOLDER/N.rec; false when anything fails.
  bool Open(const std::vector<uint16_t>& ports, const std::string& folder);
  void Turn(int timeoutMs);
  uint64_t messages() const { return messages_; }
  size_t online() const { return online_; }

 private:
  struct Device {
    NetSession* session = nullptr;
    int file = -1;
    std::vector<uint8_t> buffer;
  };
  static void OnEvent(void* context, NetSession* session, void* user, uint32_t event);
  void Record(Device& device);

  NetSessionGroup* group_ = nullptr;
  std::vector<Device> devices_;
  uint64_t messages_ = 0;
  size_t online_ = 0;
};

}  // namespace bench
