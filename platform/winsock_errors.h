// The Winsock error numbers by name: the numbering every platform reports its failures in, and
// the one place that spells them out.
#pragma once

#include <cstdint>

namespace netsession::platform {

inline constexpr int32_t kErrInterrupted = 10004;                // WSAEINTR
inline constexpr int32_t kErrAccess = 10013;                     // WSAEACCES
inline constexpr int32_t kErrFault = 10014;                      // WSAEFAULT
inline constexpr int32_t kErrInvalid = 10022;                    // WSAEINVAL
inline constexpr int32_t kErrTooManySockets = 10024;             // WSAEMFILE
inline constexpr int32_t kErrWouldBlock = 10035;                 // WSAEWOULDBLOCK
inline constexpr int32_t kErrInProgress = 10036;                 // WSAEINPROGRESS
inline constexpr int32_t kErrAlready = 10037;                    // WSAEALREADY
inline constexpr int32_t kErrNotSocket = 10038;                  // WSAENOTSOCK
inline constexpr int32_t kErrDestinationRequired = 10039;        // WSAEDESTADDRREQ
inline constexpr int32_t kErrMessageSize = 10040;                // WSAEMSGSIZE
inline constexpr int32_t kErrProtocolType = 10041;               // WSAEPROTOTYPE
inline constexpr int32_t kErrNoProtocolOption = 10042;           // WSAENOPROTOOPT
inline constexpr int32_t kErrProtocolNotSupported = 10043;       // WSAEPROTONOSUPPORT
inline constexpr int32_t kErrSocketNotSupported = 10044;         // WSAESOCKTNOSUPPORT
inline constexpr int32_t kErrOperationNotSupported = 10045;      // WSAEOPNOTSUPP
inline constexpr int32_t kErrFamilyNotSupported = 10046;         // WSAEPFNOSUPPORT
inline constexpr int32_t kErrAddressFamilyNotSupported = 10047;  // WSAEAFNOSUPPORT
inline constexpr int32_t kErrAddressInUse = 10048;               // WSAEADDRINUSE
inline constexpr int32_t kErrAddressNotAvailable = 10049;        // WSAEADDRNOTAVAIL
inline constexpr int32_t kErrNetDown = 10050;                    // WSAENETDOWN
inline constexpr int32_t kErrNetUnreach = 10051;                 // WSAENETUNREACH
inline constexpr int32_t kErrNetReset = 10052;                   // WSAENETRESET
inline constexpr int32_t kErrConnAborted = 10053;                // WSAECONNABORTED
inline constexpr int32_t kErrConnReset = 10054;                  // WSAECONNRESET
inline constexpr int32_t kErrNoBuffers = 10055;                  // WSAENOBUFS
inline constexpr int32_t kErrIsConnected = 10056;                // WSAEISCONN
inline constexpr int32_t kErrNotConnected = 10057;               // WSAENOTCONN
inline constexpr int32_t kErrShutDown = 10058;                   // WSAESHUTDOWN
inline constexpr int32_t kErrTimedOut = 10060;                   // WSAETIMEDOUT
inline constexpr int32_t kErrConnRefused = 10061;                // WSAECONNREFUSED
inline constexpr int32_t kErrHostDown = 10064;                   // WSAEHOSTDOWN
inline constexpr int32_t kErrHostUnreach = 10065;                // WSAEHOSTUNREACH
inline constexpr int32_t kErrSystemCallFailure = 10107;          // WSASYSCALLFAILURE
inline constexpr int32_t kErrHostNotFound = 11001;               // WSAHOST_NOT_FOUND
inline constexpr int32_t kErrTryAgain = 11002;                   // WSATRY_AGAIN
inline constexpr int32_t kErrNoRecovery = 11003;                 // WSANO_RECOVERY
inline constexpr int32_t kErrNoData = 11004;                     // WSANO_DATA

// Nothing happened this time: the call would have blocked, or a signal interrupted it. Every
// caller of a socket call treats these as "try again later", never as a failure.
inline bool IsTransientError(int32_t error) {
  return error == kErrWouldBlock || error == kErrInterrupted;
}

}  // namespace netsession::platform
