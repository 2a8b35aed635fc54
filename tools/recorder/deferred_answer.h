// An answer worked out, and its body read, on a thread of its own, so that the server's
// event threads never wait on the disk: the connection is suspended while the work runs and
// whenever the client has taken every byte read so far, and resumed as soon as more is ready.
// At most kReadAheadBytes wait for the client.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "http_exchange.h"

struct MHD_Connection;

namespace netsession::recorder {

class DeferredAnswer {
 public:
  static constexpr size_t kReadAheadBytes = 256 * 1024;

  DeferredAnswer(MHD_Connection* connection, std::function<HttpResponse()> work);
  // Joins the thread; the server calls it only once the thread has finished or been
  // cancelled.
  ~DeferredAnswer();
  DeferredAnswer(const DeferredAnswer&) = delete;
  DeferredAnswer& operator=(const DeferredAnswer&) = delete;

  // Starts the work and suspends the connection until the answer's head is ready.
  void Start();
  struct Taken {
    HttpResponse answer;  // without its stream: the body comes from Read when `streams`
    bool streams = false;
  };
  // On the server's thread, when the request is seen again: the answer, once ready, or
  // nothing, having suspended the connection again.
  std::optional<Taken> Take();
  // The content reader: bytes, or -1 at the end, -2 on failure; 0 after suspending.
  ssize_t Read(char* buffer, size_t size);
  // The request is over (answered, or the client left): stop working, resume nothing more.
  void Cancel();
  // Resumes a suspended connection, so that it can end; for a server that stops.
  void Release();
  bool Finished() const { return finished_; }

 private:
  void Run();
  void Suspend();
  void ResumeLocked();

  MHD_Connection* const connection_;
  std::function<HttpResponse()> work_;
  std::thread thread_;

  std::mutex mutex_;
  std::condition_variable space_;
  bool suspended_ = false;
  bool released_ = false;
  std::optional<HttpResponse> answer_;
  std::function<long(char*, size_t)> stream_;
  std::deque<std::vector<char>> pending_;
  size_t frontTaken_ = 0;  // bytes of pending_.front() already handed out
  size_t pendingBytes_ = 0;
  bool streams_ = false;
  bool ended_ = false;
  bool failed_ = false;
  std::atomic<bool> cancelled_{false};
  std::atomic<bool> finished_{false};
};

}  // namespace netsession::recorder
