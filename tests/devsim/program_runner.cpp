/*
 * Starts the program at DEVSIM_PROGRAM as a child process with its output on two pipes, and lets a
 * test signal it, fetch its exit code and read what it wrote. The constructor closes its own
 * copies of the write ends, so that reading can meet end of file once the child is gone. Call
 * Finish() before Stdout() or Stderr(), because Drain() reads to end of file and would block while
 * the child runs.
 */
#include "program_runner.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace devsim_test {

Program::Program(std::vector<std::string> args, std::vector<std::string> environment) {
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  args.insert(args.begin(), DEVSIM_PROGRAM);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  if (posix_spawn(&pid_, DEVSIM_PROGRAM, &actions, nullptr, argv.data(), envp.data()) != 0) {
    pid_ = -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  close(err[1]);
  stdout_ = out[0];
  stderr_ = err[0];
}

Program::~Program() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  close(stdout_);
  close(stderr_);
}

uint16_t Program::ReadPort() {
  std::string line;
  char c;
  pollfd p{stdout_, POLLIN, 0};
  // Reading byte by byte leaves everything after the first line in the pipe. Five seconds of
  // silence or an early end of file stops the loop too; with no digits read, the result is 0.
  while (line.size() < 8 && poll(&p, 1, 5000) == 1 && read(stdout_, &c, 1) == 1 && c != '\n') {
    line.push_back(c);
  }
  return static_cast<uint16_t>(std::atoi(line.c_str()));
}

int Program::Finish(int signal) {
  if (signal != 0) kill(pid_, signal);
  for (int i = 0; i < 500; ++i) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      // The child has been reaped, so its number may be reused; -1 keeps the destructor from
      // killing a stranger.
      pid_ = -1;
      // Death by a signal becomes 128 plus its number, so SIGKILL (9) gives 137.
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

std::string Program::Drain(int fd) {
  std::string text;
  char buffer[4096];
  ssize_t got;
  while ((got = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(got));
  return text;
}

}  // namespace devsim_test
