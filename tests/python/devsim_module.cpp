// devsim: the device simulator for the Python tests, in-process on its own thread. Options
// are keyword arguments named as the simulator's fields; what is not given keeps its default.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <memory>
#include <string>

#include "devsim.h"

namespace py = pybind11;

namespace {

// Turns keyword arguments into Options. An unknown name raises TypeError, so a misspelt option
// fails instead of leaving a default in force; a value that does not convert raises as well.
devsim::Options OptionsFrom(const py::kwargs& kwargs) {
  devsim::Options o;
  for (const auto& [key, value] : kwargs) {
    const std::string name = py::str(key);
    if (name == "user") {
      // The password is looked up by name when the user is met, so the order of the two keywords
      // does not matter. A user without a password raises KeyError.
      o.accounts.push_back({value.cast<std::string>(), kwargs["password"].cast<std::string>()});
    } else if (name == "password") {
      // Already read together with the user; the branch keeps it from being refused as unknown.
      continue;
    } else if (name == "video_fps") {
      o.streams.videoFps = value.cast<uint32_t>();
    } else if (name == "frames_per_group") {
      o.streams.framesPerGroup = value.cast<uint32_t>();
    } else if (name == "video_size") {
      o.streams.videoPayloadSize = value.cast<uint32_t>();
    } else if (name == "first_frame_size") {
      o.streams.firstFramePayloadSize = value.cast<uint32_t>();
    } else if (name == "audio_interval_ms") {
      o.streams.audioIntervalMs = value.cast<uint32_t>();
    } else if (name == "event_interval_ms") {
      o.streams.eventIntervalMs = value.cast<uint32_t>();
    } else if (name == "granted_services") {
      // The cast checks the range: 256 raises an error instead of being cut to 0.
      o.profile.grantedServices = value.cast<uint8_t>();
    } else if (name == "blast") {
      o.blast.enabled = value.cast<bool>();
    } else if (name == "blast_size") {
      o.blast.payloadSize = value.cast<uint32_t>();
    } else {
      throw py::type_error("devsim: unknown option " + name);
    }
  }
  return o;
}

// Builds Python objects, so the caller must hold the interpreter lock.
py::dict StatsDict(const devsim::Stats& s) {
  py::list controls;
  for (const auto& c : s.controlCommands) {
    // Payloads become bytes, not str: pybind11 would decode a std::string as UTF-8 and fail on
    // arbitrary data.
    controls.append(py::make_tuple(
        c.command, py::bytes(reinterpret_cast<const char*>(c.payload.data()), c.payload.size())));
  }
  py::dict d;
  d["logins_ok"] = s.loginsOk;
  d["logins_denied"] = s.loginsDenied;
  d["logouts"] = s.logouts;
  d["talk_packets"] = s.talkPackets;
  d["talk_bytes"] = s.talkBytes;
  d["online_connections"] = s.onlineConnections;
  d["control_commands"] = controls;
  return d;
}

}  // namespace

PYBIND11_MODULE(devsim, m) {
  py::class_<devsim::Simulator>(m, "Simulator")
      .def(py::init([](const py::kwargs& kwargs) {
        auto simulator = std::make_unique<devsim::Simulator>(OptionsFrom(kwargs));
        // Listening comes before the thread starts. If it fails, the unique_ptr frees the
        // simulator and Python gets a RuntimeError.
        if (!simulator->Start()) throw std::runtime_error("devsim: cannot listen");
        simulator->StartThread();
        return simulator;
      }))
      .def_property_readonly("port", &devsim::Simulator::Port)
      .def("stats", [](const devsim::Simulator& s) { return StatsDict(s.stats()); })
      .def("stop", &devsim::Simulator::Stop, py::call_guard<py::gil_scoped_release>())
      .def(
          "start",
          [](devsim::Simulator& s) {
            // Runs without the interpreter lock, so nothing here may touch a Python object. The
            // exception becomes a Python one after the guard has taken the lock back.
            if (!s.Start()) throw std::runtime_error("devsim: cannot listen again");
            s.StartThread();
          },
          py::call_guard<py::gil_scoped_release>())
      .def("send_control",
           [](devsim::Simulator& s, uint32_t command, const py::bytes& payload) {
             // Copies the payload with its length, NUL bytes included. It reads a Python object,
             // so this method keeps the interpreter lock.
             const std::string bytes = payload;
             s.SendControl(command, std::vector<uint8_t>(bytes.begin(), bytes.end()));
           })
      .def("send_service_type", &devsim::Simulator::SendServiceType);
  // Needs no Simulator object. The result is copied into a Python bytes object, so the local
  // buffer may go at return.
  m.def("video_payload", [](uint32_t frame, size_t size) {
    const auto bytes = devsim::VideoPayload(frame, size);
    return py::bytes(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  });
  m.def("audio_payload", [](uint32_t block, size_t size) {
    const auto bytes = devsim::AudioPayload(block, size);
    return py::bytes(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  });
}
