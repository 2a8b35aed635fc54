// Host name lookups with getaddrinfo, which is safe on any thread and reports Winsock error
// numbers itself.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>

#include "platform/platform.h"

namespace netsession::platform {

int32_t LookUpHostAddress(const char* name, uint32_t* addressNetworkOrder) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int result = getaddrinfo(name, nullptr, &hints, &found);
  if (result != 0) return result;
  sockaddr_in address{};
  std::memcpy(&address, found->ai_addr, sizeof address);
  freeaddrinfo(found);
  *addressNetworkOrder = address.sin_addr.s_addr;
  return 0;
}

}  // namespace netsession::platform
