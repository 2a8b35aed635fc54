/*
 * Builds the login packet from the session's settings and queues it. The packet is filled inside
 * QueuePacket, so the session fields are read under the queue's lock.
 */
#include <cstring>

#include "requests/queue_packet.h"
#include "requests/requests.h"
#include "wire/format.h"

namespace netsession {
namespace {

using namespace format;

uint8_t RequestedServices(const NetSession* session) {
  uint8_t bits = 0;
  for (int i = 0; i < kServiceCount; ++i) {
    // Bit i stands for service i: with only flags 0 and 1 set, the result is 3.
    if (LoadServiceFlag(session, i) != 0) bits |= static_cast<uint8_t>(1u << i);
  }
  return bits;
}

uint8_t WireStreamMode(uint8_t mode) {
  return mode >= kStreamModeMin && mode <= kStreamModeMax ? mode : kStreamModeDefault;
}

// Names are zero-filled to the end of their field, so no bytes of an earlier packet in the
// same buffer reach the wire.
void PutName(uint8_t* field, size_t fieldSize, const char* name) {
  std::memset(field, 0, fieldSize);
  // The name must fit its field; one that fills it exactly goes out without a closing zero.
  std::memcpy(field, name, std::strlen(name));
}

void FillLogin(const NetSession* session, SendBuffer* buffer) {
  // Without an auxiliary name the field is left out and the payload is shorter, rather than sent
  // as zeros.
  const bool withAux = session->auxName[0] != '\0';
  const uint32_t payloadLength = withAux ? kLoginPayloadWithAux : kLoginPayloadWithoutAux;
  uint8_t* packet = buffer->packet;
  PutCtrlHeader(packet, kCmdLogin, payloadLength);
  uint8_t* payload = packet + kOffCtrlPayload;
  payload[kLoginOffServices] = RequestedServices(session);
  payload[kLoginOffStreamMode] = WireStreamMode(session->streamMode);
  PutName(payload + kLoginOffUserName, kLoginUserNameSize, session->userName);
  // Copied as a block of fixed size, so zero bytes inside it do not end it.
  std::memcpy(payload + kLoginOffCredentials, session->credentials, kCredentialsSize);
  if (withAux) PutName(payload + kLoginOffAuxName, kLoginAuxNameSize, session->auxName);
  buffer->kind = KIND_CONTROL;
  buffer->length = kCtrlHeaderLength + payloadLength;
}

}  // namespace

int32_t SendLogin(NetSession* session) {
  return OwnRequestResult(
      QueuePacket(session, [session](SendBuffer* buffer) { FillLogin(session, buffer); }));
}

}  // namespace netsession
