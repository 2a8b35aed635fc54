// netsession._native: the compiled half of the netsession package.
//
// pybind11's own signature lines are off: each function's docstring starts with a signature
// in the form the interpreter reads as __text_signature__ ("name(self, /, x)\n--\n\n"), so
// that inspect.signature works; the types are in _native.pyi.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "enums.h"
#include "group.h"
#include "record_buffer.h"
#include "session.h"

namespace py = pybind11;
using netsession::python::Event;
using netsession::python::Group;
using netsession::python::Session;

namespace {

// Event gets no py::init, so Python code cannot construct one: instances come from
// Session::Deliver, which casts an Event built in C++. The views and copy() raise ValueError once
// the event is stale; copy() is the way to keep a payload for longer.
void DefineEvent(py::module_& m) {
  // Code, kind, changes, status, the repr and the five video header fields can still be read from
  // a stale event. The header fields share Event::video, and each lambda fixes one field name. The
  // name must match a comparison there letter for letter, because an unmatched name does not raise
  // but returns last_group_frames; a new field needs both a lambda here and a comparison there.
  py::class_<Event>(m, "Event", "One event of a session; its views last until the next process().")
      .def_property_readonly("code", &Event::code,
                             "The 32-bit event code, as the C library gives it")
      .def_property_readonly("kind", &Event::kind, "The event's EventKind")
      .def_property_readonly("changes", &Event::changes,
                             "VideoChange of a video frame, AudioChange of an audio block")
      .def_property_readonly("status", &Event::status, "The Status flags the event code carries")
      .def_property_readonly("data", &Event::data,
                             "memoryview of the payload in place, or None for an event without "
                             "one; valid until the session's next process()")
      .def_property_readonly("extra", &Event::extra,
                             "memoryview of an M51Q video frame's extra header, or None")
      .def_property_readonly("message", &Event::message,
                             "memoryview of the whole wire message of a device message, or None")
      .def("copy", &Event::copy, "copy(self, /)\n--\n\nThe payload as bytes, kept")
      .def_property_readonly("command", &Event::command,
                             "The four-character command of a control message, or None")
      .def_property_readonly(
          "value_a", [](const Event& e) { return e.video("value_a"); },
          "A video frame's header bytes 20 to 23 as a number; None for other events")
      .def_property_readonly(
          "group_id", [](const Event& e) { return e.video("group_id"); },
          "The id of the group of frames a video frame belongs to; None for other events")
      .def_property_readonly(
          "value_c", [](const Event& e) { return e.video("value_c"); },
          "A video frame's header bytes 28 to 31 as a number; None for other events")
      .def_property_readonly(
          "frame_byte", [](const Event& e) { return e.video("frame_byte"); },
          "A video frame's header byte 33 (1 for a group's first frame); None otherwise")
      .def_property_readonly(
          "last_group_frames", [](const Event& e) { return e.video("last_group_frames"); },
          "Frames of the group before, set on a frame that opens a group; None otherwise")
      .def("__repr__", &Event::repr);
}

// The two classes check their arguments in different places. AudioFormat leaves it to pybind11's
// converters, which answer a number that does not fit the C++ type with TypeError, as for
// param1=256. Session takes bare Python objects and checks them in its own constructor, where
// port=70000 is a ValueError that names the range.
void DefineSession(py::module_& m) {
  py::class_<netsession::AudioFormat>(m, "AudioFormat",
                                      "The format fields of a talk-back block's header")
      .def(py::init([](uint32_t format, uint8_t param1, uint8_t param2, uint16_t param3) {
             // The values go in by position, so the parameters must keep the order of the struct's
             // fields. AudioFormat() with its defaults is still a format: send_audio treats it
             // differently from None, which picks the overload without one.
             return netsession::AudioFormat{format, param1, param2, param3};
           }),
           py::arg("format") = 0, py::arg("param1") = 0, py::arg("param2") = 0,
           py::arg("param3") = 0,
           "__init__(self, /, format=0, param1=0, param2=0, param3=0)\n--\n\n"
           "format a 32-bit number, param1 and param2 bytes, param3 16 bits")
      .def_readonly("format", &netsession::AudioFormat::format, "The 32-bit format code")
      .def_readonly("param1", &netsession::AudioFormat::param1, "The first parameter byte")
      .def_readonly("param2", &netsession::AudioFormat::param2, "The second parameter byte")
      .def_readonly("param3", &netsession::AudioFormat::param3, "The 16-bit third parameter");
  // process is bound through a lambda because the method needs the Python object as well as the
  // C++ one: it passes self on as the event's owner, which keeps the session alive as long as the
  // event. No binding here drops the GIL for a whole call, since checking state, withdrawing views
  // and building events touch Python objects; the methods release it themselves around the library
  // call.
  py::class_<Session>(m, "Session", "One device connection; netsession.Session is the one to use")
      .def(py::init<const py::object&, const py::object&, const py::object&, const py::object&,
                    const py::object&, const py::object&, const py::object&>(),
           py::arg("host"), py::arg("port"), py::arg("user"), py::arg("password"), py::kw_only(),
           py::arg("aux_name") = py::none(), py::arg("stream_mode") = 1, py::arg("services") = 0,
           "__init__(self, /, host, port, user, password, *, aux_name=None, stream_mode=1, "
           "services=0)\n--\n\nA session, not yet connected: process() connects")
      .def(
          "process", [](py::object self) { return self.cast<Session&>().Process(self); },
          "process(self, /)\n--\n\nOne step; an Event, or None when there is nothing to report")
      .def("wait", &Session::Wait, py::arg("timeout"),
           "wait(self, /, timeout)\n--\n\n"
           "Sleeps (without the GIL) up to timeout seconds until the socket has data; the "
           "number of ready conditions, 0 on time-out. While connecting it does not see the "
           "connect complete and sleeps the whole timeout, so keep it short then; in "
           "RETRY_WAIT it returns at once.")
      .def("send_ctrl", &Session::SendCtrl, py::arg("command"), py::arg("payload") = py::bytes(),
           "send_ctrl(self, /, command, payload=b'')\n--\n\n"
           "Queues a control command (four ASCII characters or the 32-bit code); a CtrlResult")
      .def("send_audio", &Session::SendAudio, py::arg("payload"), py::arg("format") = py::none(),
           "send_audio(self, /, payload, format=None)\n--\n\n"
           "Queues a block of talk-back audio, with an AudioFormat header if given; an "
           "AudioResult")
      .def("disconnect", &Session::Disconnect,
           "disconnect(self, /)\n--\n\nEnds the connection; the next process() reconnects")
      .def("close", &Session::Close,
           "close(self, /)\n--\n\nEnds the connection and releases the session; calls after "
           "it raise ValueError")
      .def_property_readonly("closed", &Session::closed, "True once close() has released it")
      .def_property_readonly("state", &Session::State, "The connection's State")
      .def_property_readonly("device_kind", &Session::DeviceKind,
                             "The device kind of the last login reply (\"M51Q\"), or None")
      .def_property_readonly("granted_services", &Session::GrantedServices,
                             "The Service flags the device granted at the last login")
      .def_property_readonly("services", &Session::Services,
                             "The Service flags now on: asked for, then as the device set them")
      .def_property_readonly("diagnostics", &Session::Diagnostics,
                             "Why the last connection or attempt ended: failed_step "
                             "(FailedStep), platform_error (int), login_reason (str or None)");
}

// While a session's group pointer is set, its own process() and wait() raise RuntimeError and
// run() takes their place. send_ctrl() and send_audio() do not look at the group, and close() on a
// member calls the group's Forget first.
void DefineGroup(py::module_& m) {
  // Since __len__ is bound and __bool__ is not, Python takes a group of size 0 as false, so
  // callers must compare with None to learn whether they have a group. _run_holding and _resume
  // have no docstring and therefore no signature for inspect to read.
  py::class_<Group>(m, "Group", "Many sessions driven by one thread")
      .def(py::init<>(), "__init__(self, /)\n--\n\nA new, empty group")
      .def("add", &Group::Add, py::arg("session"),
           "add(self, /, session)\n--\n\nAdds a session; the group drives it from now on")
      .def("remove", &Group::Remove, py::arg("session"),
           "remove(self, /, session)\n--\n\nTakes a session out; safe in a callback")
      .def("run", &Group::Run, py::arg("timeout"), py::arg("callback"),
           "run(self, /, timeout, callback)\n--\n\n"
           "Waits up to timeout seconds (without the GIL; negative: no limit), does what is "
           "due and calls callback(session, event) per event; the number of events")
      .def_property_readonly("descriptor", &Group::Descriptor,
                             "A descriptor readable whenever run() has work")
      .def_property_readonly("timeout_ms", &Group::TimeoutMs,
                             "Milliseconds until run() is due at the latest; -1: no limit")
      .def("set_reconnect_delay", &Group::SetReconnectDelay, py::arg("min_ms"), py::arg("max_ms"),
           "set_reconnect_delay(self, /, min_ms, max_ms)\n--\n\n"
           "Pauses before a failed session reconnects: min_ms doubling to max_ms; 0, 0: none")
      .def("_run_holding", &Group::RunHolding, py::arg("timeout"), py::arg("hand_out"))
      .def("_resume", &Group::Resume, py::arg("session"))
      .def("close", &Group::Close,
           "close(self, /)\n--\n\nFrees the group; its sessions stay usable")
      .def_property_readonly("closed", &Group::closed, "True once close() has freed it")
      .def("__len__", &Group::size);
}

}  // namespace

PYBIND11_MODULE(_native, m) {
  // pybind11 reads this option as each function is defined, and the destructor puts the former
  // settings back, so the object must be created before the Define calls and outlive them.
  // Otherwise pybind11 would put its own line ahead of each docstring and the interpreter would
  // not find the signature at the start.
  py::options options;
  options.disable_function_signatures();
  m.doc() = "netsession's compiled half; import netsession instead";
  m.attr("__version__") = NETSESSION_PYTHON_VERSION;
  // A false result comes with a Python exception already set, which error_already_set takes over,
  // so the import fails instead of going on. NewRecordBuffer allocates from this type, so without
  // it no Session could be constructed.
  if (!netsession::python::ReadyRecordBufferType()) throw py::error_already_set();
  netsession::python::DefineEnums(m);
  DefineEvent(m);
  DefineSession(m);
  DefineGroup(m);
}
