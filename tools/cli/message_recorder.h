// --record: every message the session received, the login replies included, each whole (as it
// came off the wire) with its receive time, in one recording (docs/recording-format.md) that
// the simulator replays and netsession-recording reads.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "netsession.h"
#include "options.h"
#include "recording/writer.h"

namespace netsession::cli {

// The whole message behind the event `code` that Process just returned (the session's
// lastMessage), or an empty span for events that no received message produced.
std::span<const uint8_t> ReceivedMessage(const NetSession& session, uint32_t code);

// The header of a recording of this run: the device's address and the user, created now.
recording::Header RecordingHeader(const Options& options);

class MessageRecorder {
 public:
  // Creates `path` at once, so that a path that cannot be written fails before connecting.
  // The header (`header`, its device block aside) is written with the first message, when
  // the session holds the login reply's device block.
  static std::unique_ptr<MessageRecorder> Open(const std::string& path, recording::Header header,
                                               std::string* error);

  // Records the message behind `code`, if any, as received at `receivedMicros` (microseconds
  // since the epoch). false once anything failed to reach the file.
  bool Write(const NetSession& session, uint32_t code, int64_t receivedMicros);
  // Writes what is buffered and closes the file, with its header even when nothing came;
  // false (with `error`) when anything failed to reach the file.
  bool Finish(std::string* error);

  uint64_t messages() const { return messages_; }
  uint64_t bytes() const { return bytes_; }

 private:
  MessageRecorder(std::string path, recording::Header header)
      : path_(std::move(path)), header_(std::move(header)) {}
  bool Start(const NetSession* session);

  std::string path_;
  recording::Header header_;
  std::unique_ptr<recording::Writer> writer_;
  std::string error_;
  uint64_t messages_ = 0;
  uint64_t bytes_ = 0;
};

}  // namespace netsession::cli
