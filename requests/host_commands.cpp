// Packets the host sends: control commands and talk-back audio.
#include <cstring>

#include "requests/queue_packet.h"
#include "requests/requests.h"
#include "wire/format.h"

namespace netsession {
namespace {

using namespace format;

struct AudioFormat {
  uint32_t format;
  uint8_t param1;
  uint8_t param2;
  uint16_t param3;
};

// Sequence numbers run 0..0xFFFFFFFD and start again at 0. Called under the queue's lock,
// which makes taking and advancing the number one step for every sending thread.
uint32_t TakeAudioSequence(NetSession* session) {
  uint32_t current = session->audioSequence;
  uint32_t next = current + 1;
  session->audioSequence = next >= kAudioSequenceWrap ? 0 : next;
  return current;
}

void CopyPayload(uint8_t* at, const void* payload, uint32_t length) {
  if (length != 0) std::memcpy(at, payload, length);
}

void FillAudio(NetSession* session, SendBuffer* buffer, const AudioFormat& audio,
               const void* payload, uint32_t length) {
  uint8_t* packet = buffer->packet;
  PutCommonHeader(packet, kMagicAudi, kAudioHeaderLength, length);
  wire::Put32(packet + kAudioOffFormat, audio.format);
  wire::Put32(packet + kAudioOffSequence, TakeAudioSequence(session));
  // Every header byte is written, so nothing of an earlier packet in this buffer leaks.
  std::memset(packet + kAudioOffReserved, 0, kAudioReservedSize);
  packet[kAudioOffParam1] = audio.param1;
  packet[kAudioOffParam2] = audio.param2;
  wire::Put16(packet + kAudioOffParam3, audio.param3);
  CopyPayload(packet + kAudioHeaderLength, payload, length);
  buffer->kind = KIND_MEDIA;
  buffer->length = kAudioHeaderLength + length;
}

int32_t HostResult(QueueResult result, int32_t noBuffer) {
  switch (result) {
    case QueueResult::kNoSocket:
      return -2;
    case QueueResult::kNoBuffer:
      return noBuffer;
    case QueueResult::kSendFailed:
      return -5;
    case QueueResult::kQueued:
      break;
  }
  return 0;
}

int32_t QueueAudio(NetSession* session, const AudioFormat& audio, const void* payload,
                   uint32_t length) {
  if (session == nullptr) return -1;
  if (LoadSocket(session) < 0) return -2;
  if (LoadServiceFlag(session, kServiceTalk) == 0) return -3;
  if (length > kMaxAudioPayload) return -4;
  // Audio that finds no free buffer is dropped silently: late talk audio is worthless.
  constexpr int32_t kDropped = 0;
  return HostResult(
      QueuePacket(session,
                  [&](SendBuffer* buffer) { FillAudio(session, buffer, audio, payload, length); }),
      kDropped);
}

}  // namespace

int32_t SendCtrl(NetSession* session, uint32_t command, const void* payload, uint32_t length) {
  if (session == nullptr) return -1;
  if (LoadSocket(session) < 0) return -2;
  if (length > kMaxCtrlPayload) return -4;
  constexpr int32_t kNoBuffer = -3;
  return HostResult(QueuePacket(session,
                                [&](SendBuffer* buffer) {
                                  PutCtrlHeader(buffer->packet, command, length);
                                  CopyPayload(buffer->packet + kCtrlHeaderLength, payload, length);
                                  buffer->kind = KIND_CONTROL;
                                  buffer->length = kCtrlHeaderLength + length;
                                }),
                    kNoBuffer);
}

int32_t SendAudio(NetSession* session, const void* payload, uint32_t length) {
  return QueueAudio(session, AudioFormat{0, 0, 0, 0}, payload, length);
}

int32_t SendAudioEx(NetSession* session, uint32_t format, uint8_t param1, uint8_t param2,
                    uint16_t param3, const void* payload, uint32_t length) {
  return QueueAudio(session, AudioFormat{format, param1, param2, param3}, payload, length);
}

}  // namespace netsession
