// --record: every message the session received while online, written whole (header and
// payload, exactly as it came off the wire) and back to back, which is the format the
// simulator replays. The login reply is left out: the replaying device sends its own.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>

#include "netsession.h"

namespace netsession::cli {

// The whole message behind the event `code` that Process just returned, or an empty span for
// events that no received message produced. The message lies at the start of the session's
// receive buffer; its length is taken from its own header.
std::span<const uint8_t> ReceivedMessage(const NetSession& session, uint32_t code);

class MessageRecorder {
 public:
  static std::unique_ptr<MessageRecorder> Open(const std::string& path, std::string* error);
  ~MessageRecorder();
  MessageRecorder(const MessageRecorder&) = delete;
  MessageRecorder& operator=(const MessageRecorder&) = delete;

  bool Write(std::span<const uint8_t> message);
  // Flushes and closes; false (with `error`) when anything failed to reach the file.
  bool Finish(std::string* error);

  uint64_t messages() const { return messages_; }
  uint64_t bytes() const { return bytes_; }

 private:
  MessageRecorder(std::FILE* file, std::string path) : file_(file), path_(std::move(path)) {}

  std::FILE* file_;
  std::string path_;
  bool failed_ = false;
  uint64_t messages_ = 0;
  uint64_t bytes_ = 0;
};

}  // namespace netsession::cli
