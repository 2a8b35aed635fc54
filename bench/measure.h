// Runs one client against a rig for a warm-up and a measured window and reduces what it did
// to rates. CPU time is the calling thread's alone: the simulators run on threads of their own.
#pragma once

#include <optional>

#include "blast_rig.h"
#include "client.h"

namespace bench {

struct Window {
  double warmupSeconds = 0.1;
  double measureSeconds = 0.3;
};

struct Measurement {
  double messagesPerSecond = 0;
  double payloadMegabytesPerSecond = 0;  // 10^6 bytes
  double cpuNanosecondsPerMessage = 0;
  // The client thread's CPU time over the wall time: near 1 when the client is the
  // bottleneck, lower when it waited for the simulators.
  double busyShare = 0;
  double allocationsPerMessage = 0;
  double receivesPerMessage = 0;
  double waitsPerMessage = 0;  // poll and ppoll
  // The kernel's TCP memory was past its pressure threshold at the end of the window.
  bool tcpMemoryPressure = false;
};

// Opens `sessions` connections of `client`, runs its loop and closes them again. Nothing when
// the client failed (its error() tells why) or received nothing in the window.
std::optional<Measurement> Measure(Client& client, const BlastRig& rig, int sessions,
                                   const Window& window);

}  // namespace bench
