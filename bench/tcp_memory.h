// Whether the kernel's TCP buffers, over all sockets, have grown past the point where it
// starts to squeeze them (net.ipv4.tcp_mem, second value). Many connections that each hold
// hundreds of kilobytes in flight get there, and from then on the kernel's work, not the
// client's, sets the pace.
#pragma once

namespace bench {

bool TcpMemoryUnderPressure();

}  // namespace bench
