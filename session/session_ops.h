// The session operations that live in session/.
#pragma once

#include <cstdint>

#include "netsession.h"

namespace netsession {

int32_t Close(NetSession* session);
int32_t Release(NetSession* session);
int32_t Wait(NetSession* session, int32_t seconds, int32_t microseconds);

}  // namespace netsession
