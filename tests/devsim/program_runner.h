// A running netsession-devsim with its stdout and stderr on pipes, killed if a test leaves it
// running.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace devsim_test {

class Program {
 public:
  Program(std::vector<std::string> args, std::vector<std::string> environment);
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // The port the program printed on its first line of stdout.
  uint16_t ReadPort();
  // Sends `signal` (if any) and waits up to five seconds for the exit; -1 if it hangs.
  int Finish(int signal = 0);
  std::string Stdout() { return Drain(stdout_); }
  std::string Stderr() { return Drain(stderr_); }

 private:
  static std::string Drain(int fd);

  pid_t pid_ = -1;
  int stdout_ = -1;
  int stderr_ = -1;
};

}  // namespace devsim_test
