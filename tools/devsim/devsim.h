// Device simulator: a loopback TCP server that speaks the device side of the protocol, for
// tests, demos and benchmarks that have no device. One thread drives every connection (epoll
// on Linux, poll() elsewhere; ten thousand connections and more); tests embed it in-process
// (StartThread) or step it themselves (RunOnce).
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "netsession.h"

namespace devsim {

// A user the device accepts. Passwords are compared only; nothing ever prints them.
struct Account {
  std::string user;
  std::string password;
};

// What the device reports about itself in its login reply (the 106-byte information block)
// and what its streams carry until a test changes them.
struct Profile {
  uint32_t deviceKind = NETSESSION_FOURCC('M', '5', '1', 'Q');
  uint8_t grantedServices = 0x3F;  // bit 2 grants talk-back audio
  uint32_t videoFormat = 1;
  uint8_t videoParam1 = 1;
  uint8_t videoParam2 = 2;
  uint32_t videoParam3 = 3;  // the block holds 32 bits; video headers carry the low 16
  uint16_t videoParam4 = 640;
  uint16_t videoParam5 = 480;
  uint8_t videoParam6 = 6;
  uint32_t videoParam7 = 7;  // the block holds 32 bits; video headers carry the low 8
  uint32_t audioFormat = 1;
  uint8_t audioParam1 = 1;
  uint8_t audioParam2 = 16;
  uint32_t audioParam3 = 8000;  // the block holds 32 bits; audio headers carry the low 16
  std::array<uint8_t, 4> statusBytes{};
};

// The timed streams sent to every logged-in connection. A rate or interval of 0 turns that
// stream off. Video headers carry the connection's frame number in valueA, groupIds 1, 2, ...,
// the milliseconds since login in valueC, and frameByte 1 on the first frame of a group.
// Audio headers carry the block number as sequence.
struct Streams {
  uint32_t videoFps = 25;
  uint32_t framesPerGroup = 25;            // a new groupId every this many frames
  uint32_t videoPayloadSize = 4000;        // bytes of each later frame of a group
  uint32_t firstFramePayloadSize = 16000;  // bytes of the first frame of a group
  uint32_t videoExtraHeaderSize = 8;       // header bytes after offset 48 ("M51Q" extra data)
  uint32_t audioIntervalMs = 40;
  uint32_t audioPayloadSize = 320;
  uint32_t eventIntervalMs = 1000;
  // XORed into the status bytes before each status report; video headers carry the result.
  std::array<uint8_t, 4> eventToggleBits{0x40, 0, 0, 0x08};
  // Each connection's streams out of step with the others', as independent devices' clocks
  // are: they start at a point of their shortest interval of the connection's own. Off, every
  // connection sends its first messages one interval after its login, so connections that log
  // in together send together.
  bool staggered = false;
};

// How connections are refused when refuseConnections is set.
enum class RefuseMode {
  kNone,
  kNoListener,      // nothing listens on the port: connects fail at once
  kAcceptAndClose,  // the connection is accepted and closed before anything is read
  // A dead device: the listener never accepts and its backlog is kept full, so connects
  // neither complete nor fail; they hang until the host gives up.
  kNeverAccept,
};

// Fault injection. Counts are of messages the simulator has sent on that connection (the
// login reply included); an empty optional turns the fault off. The first fault to strike
// ends the connection's sending, so later ones never come.
struct Faults {
  bool byteByByte = false;                 // every send() carries a single byte
  std::optional<uint32_t> stallAfter;      // stop sending and reading, keep the socket open
  std::optional<uint32_t> closeAfter;      // orderly close
  std::optional<uint32_t> resetAfter;      // close with RST (SO_LINGER 0)
  std::optional<uint32_t> oversizedAfter;  // announce a message longer than 1,048,576 bytes
  uint32_t unknownKindEvery = 0;           // after every N messages, one of an unknown kind
  bool neverAnswerLogin = false;  // the other dead device: accepts, leaves every login unanswered
  RefuseMode refuseConnections = RefuseMode::kNone;
  bool stopReading = false;  // after answering the login, read nothing more: host sends back up
  // With stopReading: read again this long after the login, taking in all that waited.
  std::optional<std::chrono::milliseconds> resumeReadingAfter;
};

// Blast mode replaces the timed streams with video messages sent as fast as the socket takes
// them. Each payload begins and ends with the message's 32-bit sequence number, 0 first, so
// a receiver can check order and integrity with BlastSequence(). The faults that count
// messages apply; unknown-kind messages are not inserted between blast messages.
struct Blast {
  bool enabled = false;
  uint32_t payloadSize = 65536;
};

// Replay of a recording (docs/recording-format.md): after login its messages are sent in
// order, in place of the streams, at the pace they were received, `speed` times as fast.
struct Replay {
  std::string file;
  double speed = 1.0;
  bool loop = false;
};

struct Options {
  std::string bindHost = "127.0.0.1";
  uint16_t port = 0;  // 0 picks an ephemeral port; Port() tells which
  std::vector<Account> accounts;
  uint32_t maxSessions = 0;  // logged-in connections at once; 0 means no limit
  Profile profile;
  Streams streams;
  Faults faults;
  Blast blast;
  Replay replay;
  std::string talkOutputFile;  // talk-back audio payloads are appended here when set
  // One line per connection event (accept, login, refusal, logout, close). Never carries
  // a password. Empty: silent.
  std::function<void(std::string_view)> log;
};

struct ControlCommand {
  uint64_t connectionId = 0;
  uint32_t command = 0;
  std::vector<uint8_t> payload;
};

struct LoginInfo {
  uint64_t connectionId = 0;
  uint8_t requestedServices = 0;
  uint8_t streamMode = 0;
  std::string user;
  std::string auxName;
};

struct AudioSeen {
  uint64_t connectionId = 0;
  uint32_t sequence = 0;
};

// A snapshot of what the simulator has seen and done over its life, restarts included.
// Lists keep at most kStatsListLimit entries (the oldest ones).
struct Stats {
  uint64_t connectionsAccepted = 0;
  uint64_t loginsOk = 0;
  uint64_t loginsDenied = 0;  // "AUTH"
  uint64_t loginsBusy = 0;    // "OVMX"
  uint64_t keepAlives = 0;
  uint64_t logouts = 0;
  uint64_t talkPackets = 0;
  uint64_t talkBytes = 0;
  uint64_t messagesSent = 0;
  uint64_t bytesSent = 0;
  uint64_t framingErrors = 0;  // connections closed for an impossible message length
  uint32_t openConnections = 0;
  uint32_t onlineConnections = 0;
  uint64_t lastConnectionId = 0;  // ids start at 1 and grow with each accepted connection
  std::vector<ControlCommand> controlCommands;
  std::vector<AudioSeen> audioSequences;
  std::optional<LoginInfo> lastLogin;
};

inline constexpr size_t kStatsListLimit = 100000;

class Server;

class Simulator {
 public:
  explicit Simulator(Options options);
  ~Simulator();
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  // Binds and listens. After Stop(), Start() binds the same port again.
  bool Start();
  uint16_t Port() const;
  // One poll round of at most timeoutMs; for callers that drive the simulator themselves.
  // Does nothing before Start().
  void RunOnce(int timeoutMs);
  // Runs the poll loop on a background thread until Stop(), starting first if needed.
  void StartThread();
  // Stops the thread if any and closes every connection and the listener.
  void Stop();

  Stats stats() const;

  // Queued for every logged-in connection; safe from any thread.
  void SendServiceType(uint8_t services);
  void SendControl(uint32_t command, std::vector<uint8_t> payload);

 private:
  std::unique_ptr<Server> server_;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
};

// The payload bytes of the timed streams, so that receivers can check what arrived.
// frameNumber counts the video frames of one connection from 0; blockNumber its audio blocks.
std::vector<uint8_t> VideoPayload(uint32_t frameNumber, size_t size);
std::vector<uint8_t> AudioPayload(uint32_t blockNumber, size_t size);

// The sequence number of an intact blast payload, or nothing when it is damaged.
std::optional<uint32_t> BlastSequence(const uint8_t* payload, size_t size);

}  // namespace devsim
