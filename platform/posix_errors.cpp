/*
 * Maps errno values and getaddrinfo results to Winsock numbers through two switches that keep no
 * state. A lookup that failed in a system call passes its errno value on to the first switch.
 * Several inputs share one result, so the mapping cannot be reversed, and an unlisted code gets a
 * fixed failure number rather than 0.
 */
#include "platform/posix_errors.h"

#include <netdb.h>

#include <cerrno>

#include "platform/winsock_errors.h"

namespace netsession::platform {

int32_t WinsockErrorFromErrno(int errnoValue) {
  switch (errnoValue) {
    case 0:
      return 0;
    case EINTR:
      return kErrInterrupted;
    case EACCES:
      return kErrAccess;
    case EFAULT:
      return kErrFault;
    case EINVAL:
      return kErrInvalid;
    // The per-process and the system-wide descriptor limits share one number.
    case EMFILE:
    case ENFILE:
      return kErrTooManySockets;
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    // Compiled only where the two values differ, since duplicate case labels are an error.
    case EWOULDBLOCK:
#endif
      return kErrWouldBlock;
    // A pending non-blocking connect reads as 10036 here, while Winsock itself reports 10035 for
    // it; code that checks for a pending connect has to accept both.
    case EINPROGRESS:
      return kErrInProgress;
    case EALREADY:
      return kErrAlready;
    case EBADF:
    case ENOTSOCK:
      return kErrNotSocket;  // Winsock's word for a handle that is no socket
    case EDESTADDRREQ:
      return kErrDestinationRequired;
    case EMSGSIZE:
      return kErrMessageSize;
    case EPROTOTYPE:
      return kErrProtocolType;
    case ENOPROTOOPT:
      return kErrNoProtocolOption;
    case EPROTONOSUPPORT:
      return kErrProtocolNotSupported;
    case ESOCKTNOSUPPORT:
      return kErrSocketNotSupported;
    case EOPNOTSUPP:
#if ENOTSUP != EOPNOTSUPP
    case ENOTSUP:
#endif
      return kErrOperationNotSupported;
    case EPFNOSUPPORT:
      return kErrFamilyNotSupported;
    case EAFNOSUPPORT:
      return kErrAddressFamilyNotSupported;
    case EADDRINUSE:
      return kErrAddressInUse;
    case EADDRNOTAVAIL:
      return kErrAddressNotAvailable;
    case ENETDOWN:
      return kErrNetDown;
    case ENETUNREACH:
      return kErrNetUnreach;
    case ENETRESET:
      return kErrNetReset;
    case ECONNABORTED:
      return kErrConnAborted;
    // A send after the peer's reset gives ECONNRESET once, then EPIPE; Winsock keeps
    // reporting the reset, so both read as WSAECONNRESET.
    case ECONNRESET:
    case EPIPE:
      return kErrConnReset;
    case ENOBUFS:
    case ENOMEM:
      return kErrNoBuffers;
    case EISCONN:
      return kErrIsConnected;
    case ENOTCONN:
      return kErrNotConnected;
    case ESHUTDOWN:
      return kErrShutDown;
    case ETIMEDOUT:
      return kErrTimedOut;
    case ECONNREFUSED:
      return kErrConnRefused;
    case EHOSTDOWN:
      return kErrHostDown;
    case EHOSTUNREACH:
      return kErrHostUnreach;
    default:
      return kErrSystemCallFailure;
  }
}

int32_t WinsockErrorFromLookup(int lookupResult, int errnoValue) {
  switch (lookupResult) {
    case 0:
      return 0;
    case EAI_NONAME:
      return kErrHostNotFound;
    // IsTransientError does not include this number, so a temporary resolver failure still counts
    // as a failure there.
    case EAI_AGAIN:
      return kErrTryAgain;
#ifdef EAI_NODATA
    case EAI_NODATA:
      return kErrNoData;
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY:
      return kErrNoData;  // the name has no IPv4 address
#endif
    case EAI_MEMORY:
      return kErrNoBuffers;
    // The reason is in errno, so the caller must read it before another call can overwrite it.
    case EAI_SYSTEM:
      return WinsockErrorFromErrno(errnoValue);
    default:
      return kErrNoRecovery;
  }
}

}  // namespace netsession::platform
