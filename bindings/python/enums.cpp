/*
 * Builds the module's Python enum classes through the standard enum module and turns an event code
 * into the matching member. DefineEnums fills one shared object with the classes, then derives
 * from EventKind the dictionary that EventKindOf searches. TheEnums and EventKindOf both read that
 * object, so DefineEnums has to run before either of them.
 */
#include "enums.h"

#include <netsession.hpp>

#include <initializer_list>
#include <utility>

namespace py = pybind11;

namespace netsession::python {
namespace {

using Members = std::initializer_list<std::pair<const char*, long long>>;

// Enums hold Python objects: made once at import and kept for the interpreter's life.
Enums* enums = nullptr;

// Calls the enum class named by base in its functional form, as IntEnum(name, [(member, value),
// ...], module="netsession"). The explicit module matters because there is no Python class
// statement to take it from, and pickling finds a class by its module and name.
py::object Make(py::module_& module, const char* base, const char* name, Members members) {
  py::list items;
  for (const auto& [member, value] : members) items.append(py::make_tuple(member, value));
  py::object type =
      py::module_::import("enum").attr(base)(name, items, py::arg("module") = "netsession");
  module.attr(name) = type;
  return type;
}

// A scoped enum does not convert to an integer by itself, so its values need this cast to fit in a
// Members list; the plain C constants go in directly.
template <typename Enum>
long long Value(Enum e) {
  return static_cast<long long>(e);
}

}  // namespace

void DefineEnums(py::module_& m) {
  using netsession::AudioResult;
  using netsession::CtrlResult;
  using netsession::Service;
  // Held by a raw pointer so that no static destructor drops Python references after the
  // interpreter has shut down.
  enums = new Enums();
// The list macro applies this to each of its entries: an entry X, x becomes {"X", EVENT_X}, with
// the trailing comma separating it from the next. The lower-case argument is unused here.
#define NETSESSION_PY_MEMBER(NAME, name) {#NAME, EVENT_##NAME},
  enums->eventKind =
      Make(m, "IntEnum", "EventKind", {NETSESSION_EVENT_KINDS(NETSESSION_PY_MEMBER)});
#undef NETSESSION_PY_MEMBER
// IntFlag, unlike IntEnum, lets several changes be combined with | and tested with & while staying
// in the class.
#define NETSESSION_PY_MEMBER(NAME, name) {#NAME, VIDEO_##NAME##_CHANGED},
  enums->videoChange =
      Make(m, "IntFlag", "VideoChange", {NETSESSION_VIDEO_CHANGES(NETSESSION_PY_MEMBER)});
#undef NETSESSION_PY_MEMBER
#define NETSESSION_PY_MEMBER(NAME, name) {#NAME, AUDIO_##NAME##_CHANGED},
  enums->audioChange =
      Make(m, "IntFlag", "AudioChange", {NETSESSION_AUDIO_CHANGES(NETSESSION_PY_MEMBER)});
#undef NETSESSION_PY_MEMBER
#define NETSESSION_PY_MEMBER(NAME, name) {#NAME, STATUS_##NAME},
  enums->status = Make(m, "IntFlag", "Status", {NETSESSION_STATUS_FLAGS(NETSESSION_PY_MEMBER)});
#undef NETSESSION_PY_MEMBER
  enums->service = Make(m, "IntFlag", "Service",
                        {{"SERVICE0", Value(Service::service0)},
                         {"SERVICE1", Value(Service::service1)},
                         {"TALK", Value(Service::talk)},
                         {"SERVICE3", Value(Service::service3)},
                         {"SERVICE4", Value(Service::service4)},
                         {"SERVICE5", Value(Service::service5)}});
  enums->state = Make(m, "IntEnum", "State",
                      {{"CONNECT", STATE_CONNECT},
                       {"CONNECTING", STATE_CONNECTING},
                       {"CONNECTED", STATE_CONNECTED},
                       {"LOGIN_WAIT", STATE_LOGIN_WAIT},
                       {"ONLINE", STATE_ONLINE},
                       {"LOGIN_FAILED", STATE_LOGIN_FAILED},
                       {"RETRY_WAIT", STATE_RETRY_WAIT}});
  enums->failedStep = Make(m, "IntEnum", "FailedStep",
                           {{"NONE", NETSESSION_STEP_NONE},
                            {"NAME_LOOKUP", NETSESSION_STEP_NAME_LOOKUP},
                            {"CONNECT", NETSESSION_STEP_CONNECT},
                            {"SEND", NETSESSION_STEP_SEND},
                            {"RECEIVE", NETSESSION_STEP_RECEIVE},
                            {"FRAMING_LIMIT", NETSESSION_STEP_FRAMING_LIMIT},
                            {"TIMEOUT", NETSESSION_STEP_TIMEOUT},
                            {"LOGIN", NETSESSION_STEP_LOGIN}});
  enums->ctrlResult = Make(m, "IntEnum", "CtrlResult",
                           {{"QUEUED", Value(CtrlResult::queued)},
                            {"NO_SESSION", Value(CtrlResult::no_session)},
                            {"NO_CONNECTION", Value(CtrlResult::no_connection)},
                            {"NO_BUFFER", Value(CtrlResult::no_buffer)},
                            {"TOO_LONG", Value(CtrlResult::too_long)},
                            {"SOCKET_ERROR", Value(CtrlResult::socket_error)}});
  // Names shared with CtrlResult take their values from a different C++ enum, so their numbers
  // need not agree.
  enums->audioResult = Make(m, "IntEnum", "AudioResult",
                            {{"QUEUED", Value(AudioResult::queued)},
                             {"NO_SESSION", Value(AudioResult::no_session)},
                             {"NO_CONNECTION", Value(AudioResult::no_connection)},
                             {"TALK_OFF", Value(AudioResult::talk_off)},
                             {"TOO_LONG", Value(AudioResult::too_long)},
                             {"SOCKET_ERROR", Value(AudioResult::socket_error)}});
  // The member itself serves as key: an IntEnum member hashes and compares as its integer, so a
  // plain int finds it later.
  for (py::handle member : enums->eventKind) {
    enums->kindByCode[py::reinterpret_borrow<py::int_>(member)] = member;
  }
}

const Enums& TheEnums() {
  return *enums;
}

py::object EventKindOf(uint32_t code) {
  // PyDict_GetItem returns a borrowed reference, or null without an exception for an absent key,
  // so a found member gets its own reference below.
  PyObject* member = PyDict_GetItem(enums->kindByCode.ptr(), py::int_(code & EVENT_MASK).ptr());
  if (member == nullptr) return py::int_(code & EVENT_MASK);  // a code this module predates
  return py::reinterpret_borrow<py::object>(member);
}

}  // namespace netsession::python
