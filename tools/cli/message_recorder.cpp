/*
 * Records received messages to a file. Open checks that the path can be created, but the writer is
 * made at the first message, when the session's deviceInfo can go into the header. The first error
 * is kept in error_: later Write calls then return false and Finish reports it. Finish must be
 * called once at the end to close the file.
 */
#include "message_recorder.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "recording/wall_clock.h"

namespace netsession::cli {

std::span<const uint8_t> ReceivedMessage(const NetSession& session, uint32_t code) {
  if (!NETSESSION_EventHasMessage(code) || session.lastMessage == nullptr ||
      session.lastMessageLength <= 0) {
    return {};
  }
  // A view into the session's buffer, not a copy.
  return {session.lastMessage, static_cast<size_t>(session.lastMessageLength)};
}

recording::Header RecordingHeader(const Options& options) {
  recording::Header header;
  header.createdMicros = recording::WallClockMicros();
  header.deviceName = options.host + ":" + std::to_string(options.port);
  header.host = options.host;
  header.port = options.port;
  header.user = options.user;
  return header;
}

std::unique_ptr<MessageRecorder> MessageRecorder::Open(const std::string& path,
                                                       recording::Header header,
                                                       std::string* error) {
  // Mode "wb" empties an existing file at once, even if no message follows.
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    *error = "cannot create " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  std::fclose(file);
  return std::unique_ptr<MessageRecorder>(new MessageRecorder(path, std::move(header)));
}

bool MessageRecorder::Start(const NetSession* session) {
  // With no session the header keeps the deviceInfo it was built with.
  if (session != nullptr) {
    std::copy(std::begin(session->deviceInfo), std::end(session->deviceInfo),
              header_.deviceInfo.begin());
  }
  writer_ = recording::Writer::Create(path_, header_, &error_);
  return writer_ != nullptr;
}

bool MessageRecorder::Write(const NetSession& session, uint32_t code, int64_t receivedMicros) {
  if (!error_.empty()) return false;
  const std::span<const uint8_t> message = ReceivedMessage(session, code);
  // An event without a message is no failure, and it does not create the writer.
  if (message.empty()) return true;
  if (!writer_ && !Start(&session)) return false;
  if (!writer_->Append({receivedMicros, message})) {
    error_ = writer_->error();
    return false;
  }
  ++messages_;
  bytes_ += message.size();
  return true;
}

bool MessageRecorder::Finish(std::string* error) {
  // A run without messages still gets its file, made from the header alone.
  if (error_.empty() && !writer_) Start(nullptr);
  if (error_.empty() && !writer_->Close()) error_ = writer_->error();
  if (error_.empty()) return true;
  *error = "could not write all messages to " + path_ + ": " + error_;
  return false;
}

}  // namespace netsession::cli
