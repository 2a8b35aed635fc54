/*
 * Works out an HTTP answer on a separate thread while the server's connection is suspended. Start
 * suspends the connection and launches Run, which stores the answer's head for Take and then
 * queues body blocks for Read. Take and Read suspend again when they find nothing ready, and Run
 * resumes the connection after what it adds. Both sides do this under mutex_, so no resume can
 * fall between finding nothing and suspending.
 */
#include "deferred_answer.h"

#include <microhttpd.h>

#include <chrono>
#include <cstring>

namespace netsession::recorder {
namespace {

constexpr size_t kBlock = 64 * 1024;
// A cancel is seen within this, even when its wake-up is missed (see Cancel).
constexpr auto kCancelCheck = std::chrono::milliseconds(100);

}  // namespace

DeferredAnswer::DeferredAnswer(MHD_Connection* connection, std::function<HttpResponse()> work)
    : connection_(connection), work_(std::move(work)) {}

DeferredAnswer::~DeferredAnswer() {
  Cancel();
  if (thread_.joinable()) thread_.join();
}

void DeferredAnswer::Start() {
  {
    // Suspended before the thread exists: a quick Run would otherwise find nothing to resume, and
    // the suspension that followed would have nobody to end it.
    std::lock_guard lock(mutex_);
    Suspend();
  }
  thread_ = std::thread([this] { Run(); });
}

// Once released, a connection is never suspended again, so that the server can stop.
void DeferredAnswer::Suspend() {
  if (released_) return;
  suspended_ = true;
  MHD_suspend_connection(connection_);
}

void DeferredAnswer::ResumeLocked() {
  if (!suspended_ || released_) return;
  suspended_ = false;
  MHD_resume_connection(connection_);
}

void DeferredAnswer::Run() {
  HttpResponse answer;
  try {
    answer = work_();
  } catch (const std::exception& failure) {
    answer = TextResponse(500, std::string("internal error: ") + failure.what());
  }
  // The stream stays with this thread; Take hands out the head alone, and streams_ tells whether a
  // body follows.
  std::function<long(char*, size_t)> stream = std::move(answer.stream);
  answer.stream = nullptr;
  {
    std::lock_guard lock(mutex_);
    streams_ = static_cast<bool>(stream);
    answer_ = std::move(answer);
    ResumeLocked();
  }
  while (stream && !cancelled_) {
    std::vector<char> block(kBlock);
    // An exception from the stream leaves -1 here, which ends the body as a failure; 0 is its
    // normal end.
    long got = -1;
    try {
      got = stream(block.data(), block.size());
    } catch (const std::exception&) {
    }
    std::unique_lock lock(mutex_);
    if (got <= 0) {
      ended_ = true;
      failed_ = got < 0;
      ResumeLocked();
      break;
    }
    block.resize(static_cast<size_t>(got));
    // Four full blocks make 262144 bytes, the read-ahead limit, so the thread then waits until
    // Read takes some.
    pendingBytes_ += block.size();
    pending_.push_back(std::move(block));
    ResumeLocked();
    while (!cancelled_ && pendingBytes_ >= kReadAheadBytes) space_.wait_for(lock, kCancelCheck);
  }
  finished_ = true;
}

std::optional<DeferredAnswer::Taken> DeferredAnswer::Take() {
  std::lock_guard lock(mutex_);
  if (!answer_ && released_) return Taken{TextResponse(503, "the recorder is stopping"), false};
  if (!answer_) {
    Suspend();
    return std::nullopt;
  }
  Taken taken{std::move(*answer_), streams_};
  answer_.reset();
  return taken;
}

ssize_t DeferredAnswer::Read(char* buffer, size_t size) {
  std::lock_guard lock(mutex_);
  if (pending_.empty()) {
    if (ended_)
      return failed_ ? MHD_CONTENT_READER_END_WITH_ERROR : MHD_CONTENT_READER_END_OF_STREAM;
    if (released_) return MHD_CONTENT_READER_END_WITH_ERROR;
    Suspend();
    return 0;
  }
  const std::vector<char>& front = pending_.front();
  // With 60000 of a 65536-byte block handed out and room for 32768, count is 5536: a read never
  // spans two blocks.
  const size_t count = std::min(size, front.size() - frontTaken_);
  std::memcpy(buffer, front.data() + frontTaken_, count);
  frontTaken_ += count;
  if (frontTaken_ == front.size()) {
    pending_.pop_front();
    frontTaken_ = 0;
  }
  pendingBytes_ -= count;
  space_.notify_one();
  return static_cast<ssize_t>(count);
}

// Called where the server may hold its own locks, so it takes none of this answer's: the
// thread sees the flag at its next check.
void DeferredAnswer::Cancel() {
  cancelled_ = true;
  space_.notify_all();
}

void DeferredAnswer::Release() {
  std::lock_guard lock(mutex_);
  // Resumed before released_ is set, since ResumeLocked does nothing afterwards.
  ResumeLocked();
  released_ = true;
  cancelled_ = true;
  space_.notify_all();
}

}  // namespace netsession::recorder
