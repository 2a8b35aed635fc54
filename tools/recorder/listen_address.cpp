/*
 * Splits an address text at its last colon and recognises loopback hosts by their spelling alone,
 * without resolving names.
 */
#include "listen_address.h"

#include <charconv>

namespace netsession::recorder {

bool ParseListenAddress(const std::string& text, std::string* host, uint16_t* port,
                        std::string* error) {
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) {
    *error = "must be HOST:PORT, such as 127.0.0.1:8480";
    return false;
  }
  const char* first = text.data() + colon + 1;
  const char* last = text.data() + text.size();
  unsigned value = 0;
  // from_chars reads "80x" as 80 and stops at the x, so the check of `end` refuses it; 65536
  // parses as well and is refused by its range.
  const auto [end, status] = std::from_chars(first, last, value);
  if (first == last || status != std::errc() || end != last || value > 65535) {
    *error = "the port must be a number from 0 to 65535";
    return false;
  }
  *host = text.substr(0, colon);
  *port = static_cast<uint16_t>(value);
  return true;
}

bool IsLoopbackHost(const std::string& host) {
  return host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0;
}

}  // namespace netsession::recorder
