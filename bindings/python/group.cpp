#include "group.h"

#include <cmath>
#include <new>
#include <stdexcept>
#include <string>

#include "session.h"

namespace py = pybind11;

namespace netsession::python {

Group::Group() : group_(NETSESSION_GroupCreate()) {
  if (group_ == nullptr) throw std::bad_alloc();
}

// Never inside a run: the run's own call holds the group alive.
Group::~Group() {
  Free();
}

void Group::RequireOpen() const {
  if (group_ == nullptr) throw py::value_error("netsession: the group is closed");
}

// Sessions and the group are for the thread that runs it, while it runs.
void Group::RequireThisThread() const {
  if (running_ && std::this_thread::get_id() != runner_) {
    throw std::runtime_error("netsession: the group is running on another thread");
  }
}

namespace {

Session& NativeOf(const py::object& session) {
  if (!py::isinstance<Session>(session)) {
    throw py::type_error("netsession: a group holds netsession.Session objects");
  }
  return session.cast<Session&>();
}

}  // namespace

Group::Member& Group::Find(const py::object& session) {
  Session& native = NativeOf(session);
  const auto found = native.closed() ? members_.end() : members_.find(native.record());
  if (found == members_.end()) throw py::value_error("netsession: the session is not in the group");
  return *found->second;
}

void Group::Add(py::object session) {
  RequireOpen();
  RequireThisThread();
  Session& native = NativeOf(session);
  if (native.closed()) throw py::value_error("netsession: the session is closed");
  if (native.group() != nullptr) {
    throw py::value_error("netsession: the session is in a group already");
  }
  // The group's next Process may overwrite the payload: the session's own views end here, and
  // anything made from one refuses the add, as it refuses process().
  native.WithdrawViews(false);
  native.Advance();
  if (native.Pinned()) {
    PyErr_SetString(PyExc_BufferError,
                    "netsession: a view of the session's last payload is still held (a slice, or "
                    "an object made from it); release it before adding the session to a group");
    throw py::error_already_set();
  }
  auto member = std::make_unique<Member>(Member{session, &native});
  if (NETSESSION_GroupAdd(group_, native.record(), member.get()) != 0) throw std::bad_alloc();
  native.SetGroup(this);
  members_.emplace(native.record(), std::move(member));
}

void Group::Drop(NetSession* record) {
  const auto found = members_.find(record);
  if (found->second.get() == delivering_) delivering_ = nullptr;
  NETSESSION_GroupRemove(group_, record);
  found->second->native->SetGroup(nullptr);
  members_.erase(found);
}

void Group::Remove(py::object session) {
  RequireOpen();
  RequireThisThread();
  Drop(Find(session).native->record());
}

void Group::Forget(Session& session) {
  RequireThisThread();
  Drop(session.record());
}

int Group::Resume(py::object session) {
  RequireOpen();
  RequireThisThread();
  Session& native = NativeOf(session);
  // The consumer may have removed or closed the session while it held the event.
  const auto found = native.closed() ? members_.end() : members_.find(native.record());
  if (found != members_.end() && found->second->held) {
    native.WithdrawViews(false);
    native.Advance();
    if (native.Pinned()) {
      Drop(native.record());
      PyErr_SetString(PyExc_BufferError,
                      "netsession: a view of a payload outlived its event (a slice, or an object "
                      "made from it); the session left the group: release the view, then add "
                      "the session again");
      throw py::error_already_set();
    }
    if (NETSESSION_GroupResume(group_, native.record()) != 0) throw std::bad_alloc();
    found->second->held = false;
  }
  return NETSESSION_GroupTimeout(group_);
}

// `user` is the session's Member, given to the C group's Add: the C group reports only its
// members, and a Member leaves the C group before it is freed.
void Group::OnEvent(void* context, NetSession*, void* user, uint32_t code) {
  auto* group = static_cast<Group*>(context);
  std::optional<py::gil_scoped_acquire> gil;
  if (group->gilReleased_) gil.emplace();
  group->delivering_ = static_cast<Member*>(user);
  group->Deliver(*group->delivering_, code);
  // Still a member unless the callback removed or closed the session.
  if (group->delivering_ != nullptr) group->AfterCallback(*group->delivering_);
  group->delivering_ = nullptr;
}

void Group::Deliver(Member& member, uint32_t code) {
  Session& native = *member.native;
  native.WithdrawViews(false);
  native.Advance();
  if (error_) return;  // after a failed callback, this run's later events are dropped
  try {
    const py::object event = native.Deliver(member.session, code);
    // Called through the C API: pybind11's call would build its argument tuple per event.
    py::object result;
    if (holding_) {
      NETSESSION_GroupHold(group_, native.record());
      member.held = true;
      const auto pair =
          py::reinterpret_steal<py::object>(PyTuple_Pack(2, member.session.ptr(), event.ptr()));
      if (!pair) throw py::error_already_set();
      result = py::reinterpret_steal<py::object>(PyObject_CallOneArg(callback_.ptr(), pair.ptr()));
    } else {
      PyObject* const arguments[] = {member.session.ptr(), event.ptr()};
      result = py::reinterpret_steal<py::object>(
          PyObject_Vectorcall(callback_.ptr(), arguments, 2, nullptr));
    }
    if (!result) throw py::error_already_set();
  } catch (py::error_already_set& error) {
    error_.emplace(std::move(error));
  } catch (const std::exception& error) {  // nothing else may cross the C library's frames
    PyErr_SetString(PyExc_RuntimeError, error.what());
    error_.emplace();
  }
}

// The callback may have removed or closed the session, or RunHolding held it. A session
// driven on must not keep views: the group's next Process call may overwrite what they show.
void Group::AfterCallback(Member& member) {
  if (member.held) return;
  Session& native = *member.native;
  native.WithdrawViews(false);
  native.Advance();
  if (!native.Pinned()) return;
  Drop(native.record());
  if (!error_) {
    PyErr_SetString(PyExc_BufferError,
                    "netsession: a view of a payload outlived the group's callback (a slice, or "
                    "an object made from it); the session left the group: release the view, "
                    "then add the session again");
    error_.emplace();
  }
}

int Group::Run(double timeoutSeconds, py::object callback) {
  return RunEach(timeoutSeconds, std::move(callback), false);
}

int Group::RunHolding(double timeoutSeconds, py::object handOut) {
  RunEach(timeoutSeconds, std::move(handOut), true);
  return NETSESSION_GroupTimeout(group_);
}

int Group::RunEach(double timeoutSeconds, py::object callback, bool holding) {
  RequireOpen();
  RequireThisThread();
  if (running_) throw std::runtime_error("netsession: run() inside the group's own callback");
  if (!std::isfinite(timeoutSeconds) || timeoutSeconds > 2147.0) {
    throw py::value_error("netsession: run takes up to 2147 seconds (negative: no limit)");
  }
  if (!PyCallable_Check(callback.ptr())) {
    throw py::type_error("netsession: run needs a callable callback(session, event)");
  }
  const int32_t timeoutMs =
      timeoutSeconds < 0 ? -1 : static_cast<int32_t>(std::llround(timeoutSeconds * 1000));
  running_ = true;
  runner_ = std::this_thread::get_id();
  callback_ = std::move(callback);
  holding_ = holding;
  gilReleased_ = timeoutMs != 0;  // a run that cannot wait is not worth the GIL's round trip
  int32_t events;
  if (gilReleased_) {
    py::gil_scoped_release release;
    events = NETSESSION_GroupRun(group_, timeoutMs, OnEvent, this);
  } else {
    events = NETSESSION_GroupRun(group_, timeoutMs, OnEvent, this);
  }
  running_ = false;
  callback_ = py::object();
  if (error_) {
    py::error_already_set error = std::move(*error_);
    error_.reset();
    throw error;
  }
  if (events < 0) throw std::runtime_error("netsession: the group's wait failed");
  return events;
}

int Group::Descriptor() const {
  RequireOpen();
  return NETSESSION_GroupDescriptor(group_);
}

int Group::TimeoutMs() const {
  RequireOpen();
  return NETSESSION_GroupTimeout(group_);
}

void Group::SetReconnectDelay(int minMs, int maxMs) {
  RequireOpen();
  RequireThisThread();
  if (NETSESSION_GroupSetReconnectDelay(group_, minMs, maxMs) != 0) {
    throw py::value_error("netsession: reconnect delays are 0 <= min <= max milliseconds");
  }
}

void Group::Close() {
  if (group_ == nullptr) return;
  RequireThisThread();
  if (running_) throw std::runtime_error("netsession: close() inside the group's own callback");
  Free();
}

void Group::Free() {
  if (group_ == nullptr) return;
  for (auto& [record, member] : members_) member->native->SetGroup(nullptr);
  members_.clear();
  NETSESSION_GroupDestroy(group_);
  group_ = nullptr;
}

}  // namespace netsession::python
