// Connection set-up for the hand-written baseline clients: they log in exactly as the
// library does, so that the simulator treats every client alike.
#pragma once

#include <cstdint>
#include <vector>

namespace bench {

// The login request the library sends for the benchmark's account.
std::vector<uint8_t> LoginRequest();

// Connects to the simulator on 127.0.0.1 at each of `ports`, sends every login request, and
// then reads each login reply and nothing after it; all requests go out first, so that the
// simulators answer many in one round. Returns the sockets, now non-blocking, in the order
// of `ports`, or nothing (every socket closed) when any connection or login fails.
std::vector<int> ConnectAndLogIn(const std::vector<uint16_t>& ports);

}  // namespace bench
