// POSIX error reports translated into Winsock error numbers.
#include <netdb.h>

#include <cerrno>

#include <gtest/gtest.h>

#include "platform/posix_errors.h"

namespace netsession::platform {
namespace {

// Table-driven checks that pin the numbers two translators return: one takes an errno, the other a
// lookup result plus the errno that came with it. Each table row pairs an input with its expected
// Winsock number, and a loop runs the rows independently, so order doesn't matter.
struct Mapping {
  int from;
  int32_t to;
};

TEST(WinsockErrorFromErrno, MapsEverySocketError) {
  // Several inputs share a result, so the translation can't be reversed: EPIPE and ECONNRESET both
  // give 10054, EBADF and ENOTSOCK both 10038.
  const Mapping cases[] = {
      {0, 0},
      {EAGAIN, 10035},
      {EWOULDBLOCK, 10035},
      {EINPROGRESS, 10036},
      {EINTR, 10004},
      {ECONNRESET, 10054},
      {EPIPE, 10054},
      {ENETUNREACH, 10051},
      {ECONNREFUSED, 10061},
      {ETIMEDOUT, 10060},
      {EBADF, 10038},
      {ENOTSOCK, 10038},
      {EINVAL, 10022},
      {EMFILE, 10024},
      {ENFILE, 10024},
      {EADDRINUSE, 10048},
      {EHOSTUNREACH, 10065},
      {ENOBUFS, 10055},
      {ENOMEM, 10055},
      {EALREADY, 10037},
      {EISCONN, 10056},
      {ENOTCONN, 10057},
      {ECONNABORTED, 10053},
      {EACCES, 10013},
      {EFAULT, 10014},
      {EMSGSIZE, 10040},
      {EAFNOSUPPORT, 10047},
      {EADDRNOTAVAIL, 10049},
      {ENETDOWN, 10050},
      {ENETRESET, 10052},
      {ESHUTDOWN, 10058},
      {EHOSTDOWN, 10064},
      {EDESTADDRREQ, 10039},
      {EPROTOTYPE, 10041},
      {ENOPROTOOPT, 10042},
      {EPROTONOSUPPORT, 10043},
      {ESOCKTNOSUPPORT, 10044},
      {EOPNOTSUPP, 10045},
      {EPFNOSUPPORT, 10046},
  };
  for (const Mapping& c : cases) {
    // EXPECT_EQ continues after a mismatch, so the trace tells which input failed.
    SCOPED_TRACE(c.from);
    EXPECT_EQ(WinsockErrorFromErrno(c.from), c.to);
  }
}

TEST(WinsockErrorFromErrno, UnknownErrorIsAPlainFailureNeverARetry) {
  // Two real errno values absent from the table above, then two numbers outside the usual range.
  for (const int unknown : {EDOM, ENOENT, 99999, -5}) {
    SCOPED_TRACE(unknown);
    EXPECT_EQ(WinsockErrorFromErrno(unknown), 10107);  // WSASYSCALLFAILURE
  }
}

TEST(WinsockErrorFromLookup, MapsLookupFailures) {
  const Mapping cases[] = {
      {0, 0},
      {EAI_NONAME, 11001},  // WSAHOST_NOT_FOUND
      {EAI_AGAIN, 11002},   // WSATRY_AGAIN
      {EAI_FAIL, 11003},    // WSANO_RECOVERY
      {EAI_MEMORY, 10055},  // WSAENOBUFS
      {EAI_SERVICE, 11003},
  };
  for (const Mapping& c : cases) {
    SCOPED_TRACE(c.from);
    // EIO must not influence these rows: {0, 0} stays success although an errno is passed.
    EXPECT_EQ(WinsockErrorFromLookup(c.from, EIO), c.to);
  }
}

TEST(WinsockErrorFromLookup, SystemFailureUsesTheErrno) {
  // EAI_SYSTEM defers to errno, so ECONNREFUSED gives 10061 as in the errno table.
  EXPECT_EQ(WinsockErrorFromLookup(EAI_SYSTEM, ECONNREFUSED), 10061);
  EXPECT_EQ(WinsockErrorFromLookup(EAI_SYSTEM, EMFILE), 10024);
}

}  // namespace
}  // namespace netsession::platform
