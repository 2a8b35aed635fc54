// Builders of the messages the device sends. Each appends one whole message to `out`.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "devsim.h"

namespace devsim {

using StatusBytes = std::array<uint8_t, 4>;
using Bytes = std::vector<uint8_t>;

// Fields of one video message that change from frame to frame.
struct VideoFrame {
  uint32_t frameNumber = 0;
  uint32_t groupId = 0;
  uint32_t millis = 0;  // since login
  bool firstOfGroup = false;
  StatusBytes status{};
  uint32_t payloadSize = 0;
  uint32_t extraHeaderSize = 0;
};

// The 106-byte information block of the login reply; statusBytes as they stand now.
std::array<uint8_t, 106> DeviceInfoBlock(const Profile& profile, const StatusBytes& status);

void AppendControl(Bytes& out, uint32_t command, const uint8_t* payload, size_t size);
// One control message on its own.
Bytes ControlMessage(uint32_t command, const Bytes& payload = {});
void AppendLoginOk(Bytes& out, const Profile& profile, const StatusBytes& status);
void AppendLoginFailed(Bytes& out, uint32_t reason);
void AppendAck(Bytes& out);
void AppendEvent(Bytes& out, const StatusBytes& status);
void AppendServiceType(Bytes& out, uint8_t services);
void AppendVideo(Bytes& out, const Profile& profile, const VideoFrame& frame);
void AppendAudio(Bytes& out, const Profile& profile, uint32_t blockNumber, uint32_t payloadSize);
// A message of a kind no host knows; hosts must skip it whole.
void AppendUnknownKind(Bytes& out);
// A control header whose lengths add up to one byte more than any host may accept; nothing
// follows it.
void AppendOversizedAnnouncement(Bytes& out);

// Size of a whole video message with this payload and extra header.
size_t VideoMessageSize(uint32_t payloadSize, uint32_t extraHeaderSize);

}  // namespace devsim
