/*
 * Opens one blocking loopback connection per port, sends the same prepared login request on each,
 * and only then reads the replies in the same order. A socket turns non-blocking once its own
 * reply has been accepted. Both loops share one success flag, so any failure leads to the single
 * cleanup that closes the sockets opened so far.
 */
#include "baseline_login.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "blast_rig.h"
#include "session/credentials.h"
#include "wire/format.h"

namespace bench {

namespace {

namespace format = netsession::format;
namespace wire = netsession::wire;

// Limits each blocking receive, not the whole login: the header and the rest of a reply can each
// wait this long.
constexpr int kLoginTimeoutSeconds = 5;

int ConnectLoopback(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A stalled simulator must fail the login, not hang the benchmark.
  const timeval timeout{kLoginTimeoutSeconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// With MSG_WAITALL a short count means the peer closed, the timeout ran out or a signal came in;
// all of these count as failure.
bool ReceiveExactly(int fd, uint8_t* into, size_t size) {
  return size == 0 || recv(fd, into, size, MSG_WAITALL) == static_cast<ssize_t>(size);
}

bool LoginAccepted(int fd) {
  uint8_t header[format::kCommonHeaderLength];
  if (!ReceiveExactly(fd, header, sizeof header)) return false;
  // Added in 64 bits, because two 32-bit lengths can wrap: 0xFFFFFFFF + 17 would come out as 16
  // and look like a tiny message.
  const uint64_t total = uint64_t{wire::Get32(header + format::kOffHeaderLength)} +
                         wire::Get32(header + format::kOffPayloadLength);
  if (wire::Get32(header + format::kOffMagic) != format::kMagicCtrl ||
      total < format::kCtrlHeaderLength || total > format::kMaxMessageLength) {
    return false;
  }
  std::vector<uint8_t> rest(total - format::kCommonHeaderLength);
  if (!ReceiveExactly(fd, rest.data(), rest.size())) return false;
  // `rest` starts after the common header, so the command's offset within the message is reduced
  // by that header's size.
  const uint32_t command = wire::Get32(rest.data() + format::kOffCommand - sizeof header);
  return command == format::kCmdLoginOk;
}

}  // namespace

// The vector starts zeroed, so payload bytes not written here stay zero, including those after the
// user name, which is copied without its terminator.
std::vector<uint8_t> LoginRequest() {
  std::vector<uint8_t> packet(format::kCtrlHeaderLength + format::kLoginPayloadWithoutAux);
  format::PutCtrlHeader(packet.data(), format::kCmdLogin, format::kLoginPayloadWithoutAux);
  uint8_t* payload = packet.data() + format::kOffCtrlPayload;
  payload[format::kLoginOffStreamMode] = format::kStreamModeDefault;
  std::memcpy(payload + format::kLoginOffUserName, kBenchUser, std::strlen(kBenchUser));
  const uint8_t noExtra[netsession::kCredentialExtraSize] = {};
  netsession::BuildCredentials(kBenchPassword, payload + format::kLoginOffCredentials, noExtra);
  return packet;
}

std::vector<int> ConnectAndLogIn(const std::vector<uint16_t>& ports) {
  std::vector<int> fds;
  const std::vector<uint8_t> request = LoginRequest();
  bool ok = true;
  for (uint16_t port : ports) {
    const int fd = ConnectLoopback(port);
    if (fd < 0) {
      ok = false;
      break;
    }
    fds.push_back(fd);
    ok = send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
         static_cast<ssize_t>(request.size());
    if (!ok) break;
  }
  for (size_t i = 0; ok && i < fds.size(); ++i) {
    // O_NONBLOCK has to wait until the reply is in, since LoginAccepted relies on blocking
    // receives.
    ok = LoginAccepted(fds[i]) && fcntl(fds[i], F_SETFL, fcntl(fds[i], F_GETFL) | O_NONBLOCK) == 0;
  }
  if (ok) return fds;
  for (int fd : fds) close(fd);
  return {};
}

}  // namespace bench
