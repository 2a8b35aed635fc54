// A minimal C++ host: one session, the wait/process loop, one line per event, the session
// released by its destructor.
//
//   NETSESSION_PASSWORD=secret cpp_host HOST PORT USER [SECONDS]
#include <netsession.hpp>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

using netsession::EventKind;

const char* Name(EventKind kind) {
  switch (kind) {
    case EventKind::login_ok:
      return "LOGIN_OK";
    case EventKind::login_ok_no_talk:
      return "LOGIN_OK_NO_TALK";
    case EventKind::video:
      return "VIDEO";
    case EventKind::audio:
      return "AUDIO";
    case EventKind::login_denied:
      return "LOGIN_DENIED";
    case EventKind::login_busy:
      return "LOGIN_BUSY";
    case EventKind::disconnected:
      return "DISCONNECTED";
    case EventKind::connect_failed:
      return "CONNECT_FAILED";
    case EventKind::timeout:
      return "TIMEOUT";
    default:
      return "OTHER";
  }
}

// A whole decimal number, or false. Its range is the caller's: netsession::Port checks a port.
bool ParseNumber(const char* text, long& value) {
  char* end = nullptr;
  errno = 0;
  value = std::strtol(text, &end, 10);
  return end != text && *end == '\0' && errno == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: NETSESSION_PASSWORD=... %s HOST PORT USER [SECONDS]\n", argv[0]);
    return 2;
  }
  long port = 0;
  long seconds = 5;
  if (!ParseNumber(argv[2], port)) {
    std::fprintf(stderr, "%s: the port \"%s\" is not a number\n", argv[0], argv[2]);
    return 2;
  }
  if (argc > 4 && (!ParseNumber(argv[4], seconds) || seconds < 0)) {
    std::fprintf(stderr, "%s: the seconds \"%s\" are not a number of 0 or more\n", argv[0],
                 argv[4]);
    return 2;
  }
  const char* password = std::getenv("NETSESSION_PASSWORD");
  try {
    // Port throws CreateError for a port outside 0 to 65535, which would wrap round to another.
    netsession::Session session(argv[1], port, argv[3], password != nullptr ? password : "");
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    bool loggedIn = false;
    while (std::chrono::steady_clock::now() < end) {
      // After a refused login the session pauses without a socket and wait() returns at once.
      if (session.state() == netsession::State::retry_wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      session.wait(std::chrono::milliseconds(200));
      // Process again at once while it makes progress: each message takes two calls.
      for (int idle = 0, calls = 0; idle < 2 && calls < 128; ++calls) {
        const netsession::Event event = session.process();
        if (!event) {
          ++idle;
          continue;
        }
        idle = 0;
        loggedIn |=
            event.kind() == EventKind::login_ok || event.kind() == EventKind::login_ok_no_talk;
        std::printf("%-16s bytes=%zu\n", Name(event.kind()), event.payload().size());
      }
    }
    return loggedIn ? 0 : 1;
  } catch (const netsession::CreateError& error) {
    std::fprintf(stderr, "%s: no session for %s port %s: %s\n", argv[0], argv[1], argv[2],
                 error.what());
    return 2;
  }
}
