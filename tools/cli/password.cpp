/*
 * Obtains the password from the first source that applies and checks its length. ResolvePassword
 * picks the source, ReadPasswordFile or the prompt callback fetches the text, and Checked turns it
 * into a result or an error naming the source. PromptPassword and its signal handler share
 * promptInterrupted, a process-wide flag, so two prompts cannot run at once.
 */
#include "password.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace netsession::cli {
namespace {

void StripLineEnding(std::string& line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
}

PasswordResult Checked(std::optional<std::string> password, const char* source) {
  if (!password) return {std::nullopt, std::string("could not read the password from ") + source};
  if (password->size() > kMaxPasswordLength) {
    return {std::nullopt, std::string("the password from ") + source + " is longer than " +
                              std::to_string(kMaxPasswordLength) + " characters"};
  }
  return {std::move(password), {}};
}

// The handler sets only this flag; volatile sig_atomic_t is a type that a signal handler may
// portably write.
volatile sig_atomic_t promptInterrupted = 0;

void OnPromptInterrupt(int) {
  promptInterrupted = 1;
}

// Reads one line byte by byte so that an interrupt ends the read instead of restarting it.
std::optional<std::string> ReadLine(int fd) {
  std::string line;
  char c = 0;
  for (;;) {
    const ssize_t got = read(fd, &c, 1);
    if (got == 1) {
      if (c == '\n') return line;
      line += c;
    } else if (got == 0) {
      // At end of input a last line without a newline still counts; no input at all is a failure.
      return line.empty() ? std::nullopt : std::optional<std::string>(line);
    } else if (errno != EINTR || promptInterrupted) {
      // Other signals only repeat the read; Ctrl-C or a real error ends it.
      return std::nullopt;
    }
  }
}

}  // namespace

std::optional<std::string> ReadPasswordFile(const std::string& path, std::string* error) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    *error = "cannot open the password file " + path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  std::string line;
  std::getline(file, line);
  // An empty file also makes getline fail, but only bad() counts as an error, so it yields an
  // empty password.
  if (file.bad()) {
    *error = "cannot read the password file " + path;
    return std::nullopt;
  }
  StripLineEnding(line);
  return line;
}

std::optional<std::string> PromptPassword(const char* prompt) {
  termios saved{};
  if (tcgetattr(STDIN_FILENO, &saved) != 0) return std::nullopt;
  termios quiet = saved;
  quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
  quiet.c_lflag |= ECHONL;

  struct sigaction interrupt {};
  struct sigaction previous {};
  interrupt.sa_handler = OnPromptInterrupt;  // no SA_RESTART: read() returns at Ctrl-C
  sigemptyset(&interrupt.sa_mask);
  promptInterrupted = 0;
  // Installed before echo goes off and removed after it is back, so that Ctrl-C does not end the
  // process while the terminal is silent.
  sigaction(SIGINT, &interrupt, &previous);

  (void)!write(STDERR_FILENO, prompt, std::strlen(prompt));
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  auto line = ReadLine(STDIN_FILENO);
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
  sigaction(SIGINT, &previous, nullptr);
  if (promptInterrupted) {
    (void)!write(STDERR_FILENO, "\n", 1);
    return std::nullopt;
  }
  if (line) StripLineEnding(*line);
  return line;
}

PasswordResult ResolvePassword(const PasswordSources& sources) {
  if (sources.file) {
    std::string error;
    auto password = ReadPasswordFile(*sources.file, &error);
    // A named file that cannot be read is final; the other sources are not tried.
    if (!password) return {std::nullopt, error};
    return Checked(std::move(password), "the password file");
  }
  if (sources.getenv) {
    // A variable that is set but empty still counts as the password.
    if (const char* value = sources.getenv(kPasswordVariable)) {
      return Checked(std::string(value), kPasswordVariable);
    }
  }
  if (sources.stdinIsTerminal && sources.prompt) return Checked(sources.prompt(), "the terminal");
  return {std::nullopt, std::string("no password: use --password-file FILE or set ") +
                            kPasswordVariable + " (passwords are not taken on the command line)"};
}

}  // namespace netsession::cli
