/*
 * Wakes a loop through a non-blocking pipe: Signal writes a byte, which makes the watched read end
 * readable until Drain empties it.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "event_loop/wakeup.h"

namespace netsession::event_loop {

Wakeup::~Wakeup() {
  if (readEnd_ < 0) return;
  close(readEnd_);
  close(writeEnd_);
}

int32_t Wakeup::Open() {
  if (readEnd_ >= 0) return 0;
  int ends[2];
  if (pipe2(ends, O_NONBLOCK | O_CLOEXEC) != 0) return errno;
  readEnd_ = ends[0];
  writeEnd_ = ends[1];
  return 0;
}

void Wakeup::Signal() {
  const char byte = 1;
  // A full pipe is a wake-up pending already.
  [[maybe_unused]] const ssize_t written = write(writeEnd_, &byte, 1);
}

void Wakeup::Drain() {
  char bytes[64];
  // Signals that piled up are cleared together; on the empty pipe read fails instead of blocking.
  while (read(readEnd_, bytes, sizeof bytes) > 0) {
  }
}

}  // namespace netsession::event_loop
