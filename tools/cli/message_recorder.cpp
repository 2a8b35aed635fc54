#include "message_recorder.h"

#include <cerrno>
#include <cstring>

#include "protocol/format.h"
#include "protocol/wire.h"

namespace netsession::cli {
namespace {

bool IsOnlineMessageEvent(uint32_t code) {
  switch (code & EVENT_MASK) {
    case EVENT_VIDEO:
    case EVENT_AUDIO:
    case EVENT_STYP:
    case EVENT_ACK:
    case EVENT_EVNT:
    case EVENT_EVBE:
    case EVENT_EVEN:
    case EVENT_CTRL:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::span<const uint8_t> ReceivedMessage(const NetSession& session, uint32_t code) {
  if (!IsOnlineMessageEvent(code)) return {};
  const uint8_t* message = session.rxBuffer;
  const uint64_t total = uint64_t{wire::Get32(message + format::kOffHeaderLength)} +
                         wire::Get32(message + format::kOffPayloadLength);
  if (total < format::kCommonHeaderLength || total > format::kMaxMessageLength) return {};
  return {message, static_cast<size_t>(total)};
}

std::unique_ptr<MessageRecorder> MessageRecorder::Open(const std::string& path,
                                                       std::string* error) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    *error = "cannot create " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  return std::unique_ptr<MessageRecorder>(new MessageRecorder(file, path));
}

MessageRecorder::~MessageRecorder() {
  if (file_ != nullptr) std::fclose(file_);
}

bool MessageRecorder::Write(std::span<const uint8_t> message) {
  if (failed_ || message.empty()) return !failed_;
  if (std::fwrite(message.data(), 1, message.size(), file_) != message.size()) {
    failed_ = true;
    return false;
  }
  ++messages_;
  bytes_ += message.size();
  return true;
}

bool MessageRecorder::Finish(std::string* error) {
  const bool flushed = std::fflush(file_) == 0;
  const bool closed = std::fclose(file_) == 0;
  file_ = nullptr;
  if (failed_ || !flushed || !closed) {
    *error = "could not write all messages to " + path_;
    return false;
  }
  return true;
}

}  // namespace netsession::cli
