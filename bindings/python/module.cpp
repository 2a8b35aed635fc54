// netsession._native: the compiled half of the netsession package.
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

void DefineEvent(py::module_& m) {
  py::class_<Event>(m, "Event", "One event of a session; its views last until the next process().")
      .def_property_readonly("code", &Event::code, "The 32-bit event code")
      .def_property_readonly("kind", &Event::kind, "EventKind")
      .def_property_readonly("changes", &Event::changes,
                             "VideoChange of a video frame, AudioChange of an audio block")
      .def_property_readonly("status", &Event::status, "Status flags")
      .def_property_readonly("data", &Event::data,
                             "memoryview of the payload (None without one), in place")
      .def_property_readonly("extra", &Event::extra, "memoryview of M51Q extra video header")
      .def_property_readonly("message", &Event::message,
                             "memoryview of the whole wire message of a device message")
      .def("copy", &Event::copy, "The payload as bytes, kept")
      .def_property_readonly("command", &Event::command,
                             "Four-character command of a control message, or None")
      .def_property_readonly("value_a", [](const Event& e) { return e.video("value_a"); })
      .def_property_readonly("group_id", [](const Event& e) { return e.video("group_id"); })
      .def_property_readonly("value_c", [](const Event& e) { return e.video("value_c"); })
      .def_property_readonly("frame_byte", [](const Event& e) { return e.video("frame_byte"); })
      .def_property_readonly("last_group_frames",
                             [](const Event& e) { return e.video("last_group_frames"); })
      .def("__repr__", &Event::repr);
}

void DefineSession(py::module_& m) {
  py::class_<netsession::AudioFormat>(m, "AudioFormat")
      .def(py::init([](uint32_t format, uint8_t param1, uint8_t param2, uint16_t param3) {
             return netsession::AudioFormat{format, param1, param2, param3};
           }),
           py::arg("format") = 0, py::arg("param1") = 0, py::arg("param2") = 0,
           py::arg("param3") = 0);
  py::class_<Session>(m, "Session")
      .def(py::init<const py::object&, const py::object&, const py::object&, const py::object&,
                    const py::object&, const py::object&, const py::object&>(),
           py::arg("host"), py::arg("port"), py::arg("user"), py::arg("password"), py::kw_only(),
           py::arg("aux_name") = py::none(), py::arg("stream_mode") = 1, py::arg("services") = 0)
      .def(
          "process", [](py::object self) { return self.cast<Session&>().Process(self); },
          "One step; an Event, or None when there is nothing to report")
      .def("wait", &Session::Wait, py::arg("timeout"),
           "Sleeps (without the GIL) up to timeout seconds until the socket has data; the "
           "number of ready conditions, 0 on time-out. While connecting it does not see the "
           "connect complete and sleeps the whole timeout, so keep it short then; in "
           "RETRY_WAIT it returns at once.")
      .def("send_ctrl", &Session::SendCtrl, py::arg("command"), py::arg("payload") = py::bytes(),
           "Queues a control command; a CtrlResult")
      .def("send_audio", &Session::SendAudio, py::arg("payload"), py::arg("format") = py::none(),
           "Queues a block of talk-back audio; an AudioResult")
      .def("disconnect", &Session::Disconnect, "Ends the connection; process() reconnects")
      .def("close", &Session::Close, "Ends the connection and releases the session")
      .def_property_readonly("closed", &Session::closed)
      .def_property_readonly("state", &Session::State)
      .def_property_readonly("device_kind", &Session::DeviceKind)
      .def_property_readonly("granted_services", &Session::GrantedServices)
      .def_property_readonly("services", &Session::Services)
      .def_property_readonly("diagnostics", &Session::Diagnostics);
}

void DefineGroup(py::module_& m) {
  py::class_<Group>(m, "Group", "Many sessions driven by one thread")
      .def(py::init<>())
      .def("add", &Group::Add, py::arg("session"),
           "Adds a session; the group drives it from now on")
      .def("remove", &Group::Remove, py::arg("session"), "Takes a session out; safe in a callback")
      .def("run", &Group::Run, py::arg("timeout"), py::arg("callback"),
           "Waits up to timeout seconds (without the GIL; negative: no limit), does what is "
           "due and calls callback(session, event) per event; the number of events")
      .def_property_readonly("descriptor", &Group::Descriptor,
                             "A descriptor readable whenever run() has work")
      .def_property_readonly("timeout_ms", &Group::TimeoutMs,
                             "Milliseconds until run() is due at the latest; -1: no limit")
      .def("set_reconnect_delay", &Group::SetReconnectDelay, py::arg("min_ms"), py::arg("max_ms"))
      .def("_park", &Group::Park, py::arg("session"))
      .def("_unpark", &Group::Unpark, py::arg("session"))
      .def("close", &Group::Close, "Frees the group; its sessions stay usable")
      .def_property_readonly("closed", &Group::closed)
      .def("__len__", &Group::size);
}

}  // namespace

PYBIND11_MODULE(_native, m) {
  m.doc() = "netsession's compiled half; import netsession instead";
  if (!netsession::python::ReadyRecordBufferType()) throw py::error_already_set();
  netsession::python::DefineEnums(m);
  DefineEvent(m);
  DefineSession(m);
  DefineGroup(m);
}
