// A platform for microbenchmarks: sockets that always connect and send, receives served from
// a byte stream set by the benchmark, a clock that stands still. It records nothing, so what
// a benchmark times is the library's own work plus one memcpy per receive.
#pragma once

#include <cstdint>
#include <vector>

namespace bench::stub {

// Receives hand out `bytes` again and again, never past what a call asks for; with no bytes
// they would block.
void SetIncoming(std::vector<uint8_t> bytes);

}  // namespace bench::stub
