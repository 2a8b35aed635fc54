// The HTTP listen address, "HOST:PORT" (an IPv4 address or a name; port 0 picks a free one).
#pragma once

#include <cstdint>
#include <string>

namespace netsession::recorder {

bool ParseListenAddress(const std::string& text, std::string* host, uint16_t* port,
                        std::string* error);

// True for addresses only this machine reaches: 127.0.0.0/8, ::1 and "localhost".
bool IsLoopbackHost(const std::string& host);

}  // namespace netsession::recorder
