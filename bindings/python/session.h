// The Python Session and Event: a session record driven from Python, with payloads lent as
// memoryviews that the session withdraws at the next process().
#pragma once

#include <pybind11/pybind11.h>

#include <netsession.hpp>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "record_buffer.h"

namespace netsession::python {

class Group;
class Session;

// Where an event's views point, captured when it happened.
struct Span {
  const unsigned char* data = nullptr;
  Py_ssize_t length = 0;
};

// One event of one session, as process() or a group's callback hands it out.
class Event {
 public:
  Event(Session* session, pybind11::object owner, uint32_t code);

  uint32_t code() const { return code_; }
  pybind11::object kind() const;
  pybind11::object changes() const;
  pybind11::object status() const;
  // Views valid until the session's next process(); None for an event without them.
  pybind11::object data();
  pybind11::object extra();
  pybind11::object message();
  pybind11::bytes copy() const;
  pybind11::object command() const;
  pybind11::object video(const char* field) const;
  std::string repr() const;

 private:
  pybind11::object View(pybind11::object& cache, const Span& span);
  void RequireCurrent() const;

  Session* session_;
  pybind11::object owner_;  // keeps the session alive while the event exists
  uint32_t code_;
  uint64_t generation_;
  Span data_, extra_, message_;
  VideoHeader video_{};
  pybind11::object dataView_, extraView_, messageView_;
};

class Session {
 public:
  // Every argument is checked here, so that each wrong type is a TypeError and each value out
  // of range a ValueError, whatever pybind11 would convert.
  Session(const pybind11::object& host, const pybind11::object& port, const pybind11::object& user,
          const pybind11::object& password, const pybind11::object& auxName,
          const pybind11::object& streamMode, const pybind11::object& services);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  pybind11::object Process(pybind11::object self);
  int Wait(double timeoutSeconds);
  pybind11::object SendCtrl(pybind11::object command, pybind11::buffer payload);
  pybind11::object SendAudio(pybind11::buffer payload, std::optional<AudioFormat> format);
  void Disconnect();
  void Close();
  bool closed() const { return record_ == nullptr; }

  pybind11::object State() const;
  pybind11::object DeviceKind() const;
  pybind11::object GrantedServices() const;
  pybind11::object Services() const;
  pybind11::object Diagnostics() const;

  // For events and the group: the record, the views lent for the current event, and the
  // count of events handed out.
  NetSession* record() const;
  uint64_t generation() const { return generation_; }
  pybind11::object Lend(const Span& span);
  // Withdraws the views of the last event; raises BufferError while one of them, or a view
  // made from one, is still held. `strict` false: withdraws what it can and never raises.
  void WithdrawViews(bool strict);
  // An event just returned by the record's Process (here or by a group).
  pybind11::object Deliver(pybind11::object self, uint32_t code);
  // Makes every event handed out so far stale.
  void Advance() { ++generation_; }
  // True while something made from a lent view still holds the buffer.
  bool Pinned() const { return record_ != nullptr && record_->exports != 0; }
  // The group that drives the session, or null.
  Group* group() const { return group_; }
  void SetGroup(Group* group) { group_ = group; }

 private:
  SessionRef Ref() const;
  void RequireOpen() const;
  void RequireIdle() const;
  void RequireUngrouped() const;

  RecordBuffer* record_ = nullptr;  // owned reference
  std::vector<pybind11::object> lent_;
  uint64_t generation_ = 0;
  Group* group_ = nullptr;
  std::atomic<int> blocking_{0};  // calls running without the GIL
  friend class BlockingCall;
};

}  // namespace netsession::python
