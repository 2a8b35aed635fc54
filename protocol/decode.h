// Turns a complete message of an online session into an event code and event fields.
#pragma once

#include <cstdint>

#include "netsession.h"

namespace netsession {

// `kind` is RECV_CTRL, RECV_VIDE or RECV_AUDI. A message too short for its kind is dropped
// with EVENT_NONE.
uint32_t DecodeMessage(NetSession* session, int32_t kind);

// Status flags (bits 16..22) of four status bytes; updates deviceInfo's statusBytes.
uint32_t DecodeStatus(NetSession* session, const uint8_t* status);

}  // namespace netsession
