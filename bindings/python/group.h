// The Python Group: many sessions on one thread over the session group, delivering events to
// a Python callable. Views of an event's payload are valid during the callback; a session can
// be held (kept in the C group with no Process call, its views valid) for consumers that use
// an event past the callback, as the asyncio iterator does.
#pragma once

#include <pybind11/pybind11.h>

#include <netsession_group.h>

#include <memory>
#include <optional>
#include <thread>
#include <unordered_map>

namespace netsession::python {

class Session;

class Group {
 public:
  Group();
  ~Group();
  Group(const Group&) = delete;
  Group& operator=(const Group&) = delete;

  void Add(pybind11::object session);
  void Remove(pybind11::object session);
  int Run(double timeoutSeconds, pybind11::object callback);
  // Run for a consumer that uses events after the run: holds each session as its event comes
  // and calls handOut((session, event)), one argument, so that a queue's append serves. The
  // group's time-out after the run, as TimeoutMs, which the consumer arms its timer with.
  int RunHolding(double timeoutSeconds, pybind11::object handOut);
  int Descriptor() const;
  int TimeoutMs() const;
  void SetReconnectDelay(int minMs, int maxMs);
  // Withdraws the views of a session that RunHolding held and resumes it; nothing for a
  // session no longer in the group. While a view is pinned the session leaves the group
  // (BufferError). The group's time-out after it, as TimeoutMs.
  int Resume(pybind11::object session);
  // Frees the group; its sessions stay usable on their own.
  void Close();
  std::size_t size() const { return members_.size(); }
  bool closed() const { return group_ == nullptr; }

  // For Session: leaves the group as the session closes; refused while another thread runs.
  void Forget(Session& session);
  void RequireThisThread() const;

 private:
  struct Member {
    pybind11::object session;
    Session* native;
    bool held = false;
  };

  static void OnEvent(void* context, NetSession* session, void* user, uint32_t code);
  int RunEach(double timeoutSeconds, pybind11::object callback, bool holding);
  void Deliver(Member& member, uint32_t code);
  void AfterCallback(Member& member);
  Member& Find(const pybind11::object& session);
  void Drop(NetSession* record);
  void RequireOpen() const;
  void Free();

  NetSessionGroup* group_;
  std::unordered_map<NetSession*, std::unique_ptr<Member>> members_;
  // Set during Run.
  bool running_ = false;
  bool gilReleased_ = false;
  bool holding_ = false;
  Member* delivering_ = nullptr;  // the member of the callback under way, until it leaves
  std::thread::id runner_;
  pybind11::object callback_;
  std::optional<pybind11::error_already_set> error_;
};

}  // namespace netsession::python
