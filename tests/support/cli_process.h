// Runs the netsession-cli program as a child process for end-to-end tests: standard output
// and error go to files, standard input is /dev/null, the environment is the test's own
// without NETSESSION_PASSWORD unless the test sets it, and the child's CPU time is measured.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace netsession::cli::test {

struct CliResult {
  int exitCode = -1;  // -1 when the child did not exit normally
  std::string out;
  std::string err;
  double cpuSeconds = 0;   // user plus system time of the child
  double wallSeconds = 0;  // from start to exit
};

class CliProcess {
 public:
  // `environment` entries are added to (or replace) the test's environment.
  CliProcess(const std::vector<std::string>& args,
             const std::map<std::string, std::string>& environment = {}) {
    char pattern[] = "/tmp/netsession-cli-e2e-XXXXXX";
    directory_ = mkdtemp(pattern);
    outPath_ = directory_ + "/stdout";
    errPath_ = directory_ + "/stderr";
    // Everything the child needs is built before fork: the test process has threads, so
    // the child only opens files and executes.
    args_ = args;
    env_ = Environment(environment);
    for (auto& arg : args_) argv_.push_back(arg.data());
    argv_.push_back(nullptr);
    for (auto& entry : env_) envp_.push_back(entry.data());
    envp_.push_back(nullptr);
    start_ = std::chrono::steady_clock::now();
    pid_ = fork();
    if (pid_ == 0) Exec();
  }

  ~CliProcess() {
    if (!reaped_ && pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    std::remove(OutPath().c_str());
    std::remove(ErrPath().c_str());
    rmdir(directory_.c_str());
  }

  CliProcess(const CliProcess&) = delete;
  CliProcess& operator=(const CliProcess&) = delete;

  void Signal(int signal) { kill(pid_, signal); }

  // Waits for the child to exit, at most `limit`; kills it after that.
  CliResult Wait(std::chrono::milliseconds limit) {
    CliResult result;
    int status = 0;
    rusage usage{};
    const auto deadline = std::chrono::steady_clock::now() + limit;
    pid_t done = 0;
    while ((done = wait4(pid_, &status, WNOHANG, &usage)) == 0 &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (done == 0) {
      kill(pid_, SIGKILL);
      wait4(pid_, &status, 0, &usage);
    }
    reaped_ = true;
    result.wallSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    if (done == pid_ && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    result.cpuSeconds = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
    result.out = ReadFile(OutPath());
    result.err = ReadFile(ErrPath());
    return result;
  }

 private:
  const std::string& OutPath() const { return outPath_; }
  const std::string& ErrPath() const { return errPath_; }

  static double Seconds(timeval time) {
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
  }

  static std::string ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
  }

  static std::vector<std::string> Environment(const std::map<std::string, std::string>& extra) {
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string text = *entry;
      const std::string name = text.substr(0, text.find('='));
      if (name == "NETSESSION_PASSWORD" || extra.count(name) > 0) continue;
      env.push_back(text);
    }
    for (const auto& [name, value] : extra) env.push_back(name + "=" + value);
    return env;
  }

  [[noreturn]] void Exec() {
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0) _exit(127);
    dup2(in, STDIN_FILENO);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    execve(argv_[0], argv_.data(), envp_.data());
    _exit(127);
  }

  std::string directory_;
  std::string outPath_;
  std::string errPath_;
  std::vector<std::string> args_;
  std::vector<std::string> env_;
  std::vector<char*> argv_;
  std::vector<char*> envp_;
  pid_t pid_ = -1;
  bool reaped_ = false;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace netsession::cli::test
