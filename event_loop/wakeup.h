// A descriptor that other threads make readable, to end a loop's wait: a pipe on POSIX
// systems, a loopback socket that sends to itself on Windows (whose poll takes sockets only).
// The session group's lookup threads and the device simulator's broadcasts wake their loops
// through it.
#pragma once

#include <cstdint>

namespace netsession::event_loop {

class Wakeup {
 public:
  Wakeup() = default;
  Wakeup(const Wakeup&) = delete;
  Wakeup& operator=(const Wakeup&) = delete;
  ~Wakeup();

  // Opens it when not open yet. 0, or the system's number for the failure: errno on POSIX
  // systems, the Winsock error on Windows (this folder includes no library folder, so its
  // callers translate).
  int32_t Open();
  // Readable once signalled, until drained; -1 while not open.
  int32_t Descriptor() const { return readEnd_; }
  // Safe on any thread; a wake-up already pending is enough.
  void Signal();
  // On the thread that watches it.
  void Drain();

 private:
  int32_t readEnd_ = -1;
  int32_t writeEnd_ = -1;  // the read end itself where one socket serves both
};

}  // namespace netsession::event_loop
