// The listening socket and the connections it takes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace devsim {

// Binds a non-blocking TCP socket to host:port (port 0: an ephemeral one), and listens
// unless `listen` is false: a socket that is bound but not listening keeps the port taken
// while every connection to it is refused. Returns the socket, or -1 with `error` set.
int OpenListener(const std::string& host, uint16_t port, bool listen, uint16_t& boundPort,
                 std::string& error);

// For a device that never accepts: shrinks the listening socket's backlog to the least and
// connects to it from this process until the kernel queues no more, so that every further
// connect hangs. The connections that hold the queue go to `fillers`, to be closed with the
// listener. False, with `error` set, when the queue would not fill.
bool FillBacklog(int listenFd, std::vector<int>& fillers, std::string& error);

// Takes a non-blocking connection off the socket: its descriptor and peer address text, or
// -1 with errno set.
int AcceptConnection(int listenFd, std::string& peer);

// Closes with a reset (RST) instead of the orderly end of the stream.
void CloseWithReset(int fd);

}  // namespace devsim
