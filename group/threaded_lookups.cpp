#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <unordered_set>

#include "event_loop/wakeup.h"
#include "group/host_lookups.h"
#include "platform/system_errors.h"
#include "platform/winsock_errors.h"

namespace netsession::group {
namespace {

// What the group and its lookup threads share. The threads keep it alive: a group that goes
// away while a lookup still blocks leaves that thread to end on its own, when the lookup does.
struct Shared {
  explicit Shared(LookupFn fn) : lookUp(std::move(fn)) {}

  const LookupFn lookUp;
  event_loop::Wakeup wakeup;
  std::mutex mutex;
  std::condition_variable work;
  std::deque<std::string> queue;
  std::vector<LookupAnswer> answers;
  bool answered = false;
  bool stopping = false;
  int threads = 0;
  int idle = 0;
};

LookupAnswer LookUp(const Shared& shared, std::string name) {
  LookupAnswer answer{std::move(name)};
  try {
    answer.error = shared.lookUp(answer.name.c_str(), &answer.address);
  } catch (...) {
    answer.error = platform::kErrNoRecovery;
  }
  return answer;
}

// One lookup thread: takes names until the group goes away. No exception leaves it; one
// that ends it early leaves the name's waiters to their time-out.
void Work(const std::shared_ptr<Shared>& shared) noexcept {
  std::unique_lock lock(shared->mutex);
  try {
    for (;;) {
      ++shared->idle;
      shared->work.wait(lock, [&] { return shared->stopping || !shared->queue.empty(); });
      --shared->idle;
      if (shared->stopping) break;
      std::string name = std::move(shared->queue.front());
      shared->queue.pop_front();
      lock.unlock();
      LookupAnswer answer = LookUp(*shared, std::move(name));
      lock.lock();
      shared->answers.push_back(std::move(answer));
      shared->answered = true;
      shared->wakeup.Signal();
    }
  } catch (...) {
  }
  if (lock.owns_lock()) --shared->threads;
}

class ThreadedLookups final : public HostLookups {
 public:
  explicit ThreadedLookups(LookupFn lookUp)
      : shared_(std::make_shared<Shared>(std::move(lookUp))) {}

  ~ThreadedLookups() override {
    const std::lock_guard lock(shared_->mutex);
    shared_->stopping = true;
    shared_->queue.clear();
    shared_->work.notify_all();
  }

  int32_t Start(const std::string& name) override {
    try {
      return StartLookup(name);
    } catch (const std::bad_alloc&) {
      return platform::kErrNoBuffers;
    }
  }

  std::vector<LookupAnswer> TakeAnswers() override {
    std::vector<LookupAnswer> answers;
    {
      const std::lock_guard lock(shared_->mutex);
      if (!shared_->answered) return answers;
      answers.swap(shared_->answers);
      shared_->answered = false;
      shared_->wakeup.Drain();
    }
    for (const LookupAnswer& answer : answers) inFlight_.erase(answer.name);
    return answers;
  }

  int32_t Descriptor() const override { return shared_->wakeup.Descriptor(); }

 private:
  int32_t StartLookup(const std::string& name) {
    if (inFlight_.contains(name)) return 0;
    // Opened with the first lookup, so that a group of numeric addresses holds nothing.
    if (const int32_t error = shared_->wakeup.Open(); error != 0) {
      return platform::WinsockErrorFromSystem(error);
    }
    {
      const std::lock_guard lock(shared_->mutex);
      if (static_cast<int>(shared_->queue.size()) >= shared_->idle &&
          shared_->threads < kLookupThreads && !StartThread() && shared_->threads == 0) {
        return platform::kErrSystemCallFailure;
      }
      shared_->queue.push_back(name);
    }
    inFlight_.insert(name);
    shared_->work.notify_one();
    return 0;
  }

  // Under the lock. False when the system gives no thread.
  bool StartThread() {
    try {
      std::thread(Work, shared_).detach();
    } catch (const std::system_error&) {
      return false;
    }
    ++shared_->threads;
    return true;
  }

  std::shared_ptr<Shared> shared_;
  std::unordered_set<std::string> inFlight_;  // the loop thread's alone
};

}  // namespace

std::unique_ptr<HostLookups> MakeThreadedLookups(LookupFn lookUp) {
  return std::make_unique<ThreadedLookups>(std::move(lookUp));
}

}  // namespace netsession::group
