// A minimal C++ host: one session, the wait/process loop, one line per event, the session
// released by its destructor.
//
//   NETSESSION_PASSWORD=secret cpp_host HOST PORT USER [SECONDS]
#include <netsession.hpp>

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

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: NETSESSION_PASSWORD=... %s HOST PORT USER [SECONDS]\n", argv[0]);
    return 2;
  }
  const char* password = std::getenv("NETSESSION_PASSWORD");
  try {
    netsession::Session session(argv[1], static_cast<uint16_t>(std::atoi(argv[2])), argv[3],
                                password != nullptr ? password : "");
    const auto end =
        std::chrono::steady_clock::now() + std::chrono::seconds(argc > 4 ? std::atoi(argv[4]) : 5);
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
    std::fprintf(stderr, "%s\n", error.what());
    return 2;
  }
}
