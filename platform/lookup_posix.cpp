// Host name lookups with getaddrinfo, which is safe on any thread.
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "platform/platform.h"
#include "platform/posix_errors.h"

namespace netsession::platform {

int32_t LookUpHostAddress(const char* name, uint32_t* addressNetworkOrder) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  // Naming one socket type keeps getaddrinfo from listing the same address once per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  errno = 0;
  const int result = getaddrinfo(name, nullptr, &hints, &found);
  if (result != 0) return WinsockErrorFromLookup(result, errno);
  sockaddr_in address{};
  // The address lives inside the list, so it is copied out before freeaddrinfo; later entries are
  // ignored.
  std::memcpy(&address, found->ai_addr, sizeof address);
  freeaddrinfo(found);
  *addressNetworkOrder = address.sin_addr.s_addr;
  return 0;
}

}  // namespace netsession::platform
