// Translation of POSIX error reports into the Winsock error numbers that the rest of the
// library is written against.
#pragma once

#include <cstdint>

namespace netsession::platform {

// Winsock number for an errno value; 0 stays 0 (no error), and a value with no Winsock
// counterpart becomes WSASYSCALLFAILURE (10107), which no caller mistakes for "try again".
int32_t WinsockErrorFromErrno(int errnoValue);

// Winsock number for a getaddrinfo result, as a failed host lookup reports it; `errnoValue`
// is read only when the result is EAI_SYSTEM.
int32_t WinsockErrorFromLookup(int lookupResult, int errnoValue);

}  // namespace netsession::platform
