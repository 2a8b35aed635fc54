/*
 * Drives one session record for Python and hands out its events, whose payloads are views into the
 * record rather than copies. Process() withdraws the last event's views, advances the generation
 * counter, runs one step of the library and wraps the result in an Event that remembers the new
 * generation. An Event lends or reads payload bytes only while its generation is still the
 * session's. Process, Wait and Disconnect refuse to start while the count of blocking calls is not
 * zero; the send calls and status getters require only an open session. Close() drops the record,
 * after which these calls raise ValueError.
 */
#include "session.h"

#include <cmath>
#include <cstring>
#include <stdexcept>

#include "enums.h"
#include "group.h"

namespace py = pybind11;

namespace netsession::python {

// Runs a call that may block without the GIL, and marks the session busy meanwhile so that
// close() from another thread cannot free the record under it.
class BlockingCall {
 public:
  explicit BlockingCall(Session& session) : session_(session) { ++session_.blocking_; }
  ~BlockingCall() { --session_.blocking_; }
  BlockingCall(const BlockingCall&) = delete;
  BlockingCall& operator=(const BlockingCall&) = delete;

 private:
  Session& session_;
  py::gil_scoped_release release_;
};

namespace {

const char* const kStale =
    "netsession: stale event: its data was valid only until the next process() of its session";

std::string TypeName(const py::handle& value) {
  return Py_TYPE(value.ptr())->tp_name;
}

// A text setting: a str (bytes are refused: their encoding is the caller's guess), as UTF-8.
std::string TextArgument(const py::handle& value, const char* what) {
  if (!PyUnicode_Check(value.ptr())) {
    throw py::type_error(std::string("netsession: ") + what + " must be str, not " +
                         TypeName(value));
  }
  Py_ssize_t size = 0;
  // Fails with Python's own error for a str that has no UTF-8 form, such as a lone surrogate. The
  // explicit size keeps text after an embedded NUL visible to the search below; read as a C
  // string, it would end at the NUL.
  const char* utf8 = PyUnicode_AsUTF8AndSize(value.ptr(), &size);
  if (utf8 == nullptr) throw py::error_already_set();
  std::string text(utf8, static_cast<std::size_t>(size));
  if (text.find('\0') != std::string::npos) {
    throw py::value_error(std::string("netsession: ") + what + " contains a NUL character");
  }
  return text;
}

// A number setting: an int (or an IntEnum, IntFlag) but not a bool, within [low, high]; any
// other int, however large, is a ValueError naming the range.
int IntegerArgument(const py::handle& value, const char* what, int low, int high,
                    const char* range) {
  // bool is a subclass of int, so without the first test True would pass as port 1.
  if (PyBool_Check(value.ptr()) || !PyLong_Check(value.ptr())) {
    throw py::type_error(std::string("netsession: ") + what + " must be int, not " +
                         TypeName(value));
  }
  int overflow = 0;
  // An int too large for long long, such as 2**70, sets overflow and returns -1 without an
  // exception, so it ends in the range error below. The error test needs all three conditions
  // because -1 is also an ordinary result, which the range check then judges.
  const long long number = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
  if (overflow == 0 && number == -1 && PyErr_Occurred() != nullptr) throw py::error_already_set();
  if (overflow != 0 || number < low || number > high) {
    throw py::value_error(std::string("netsession: ") + what + " must be " + range);
  }
  return static_cast<int>(number);
}

const char* CreateMessage(CreateFailure reason) {
  return CreateError(reason).what();
}

bool HasPayload(uint32_t code) {
  return netsession::Event(code, nullptr).has_payload();
}

Span SpanOf(netsession::Bytes bytes) {
  return Span{reinterpret_cast<const unsigned char*>(bytes.data()),
              static_cast<Py_ssize_t>(bytes.size())};
}

// Four characters of a code; None for 0, which no event or reason uses.
py::object CodeText(FourCC code) {
  if (code.value() == 0) return py::none();
  const std::string text = code.text();
  return py::reinterpret_steal<py::object>(
      PyUnicode_DecodeLatin1(text.data(), static_cast<Py_ssize_t>(text.size()), nullptr));
}

uint32_t CommandCode(const py::object& command) {
  if (py::isinstance<py::int_>(command)) {
    const auto value = command.cast<long long>();
    if (value < 0 || value > 0xFFFFFFFFLL) {
      throw py::value_error("netsession: a command code is a 32-bit unsigned number");
    }
    return static_cast<uint32_t>(value);
  }
  if (!py::isinstance<py::str>(command)) {
    throw py::type_error("netsession: a command is four ASCII characters or a 32-bit number");
  }
  const std::string text = command.cast<std::string>();
  if (text.size() != 4) throw py::value_error("netsession: a command has four ASCII characters");
  char code[5] = {};
  std::memcpy(code, text.data(), 4);
  return FourCC(code).value();
}

// The bytes of a buffer argument, which must be C-contiguous.
py::buffer_info Contiguous(const py::buffer& payload) {
  // The buffer_info holds the payload's buffer until it is destroyed, so callers keep it in a
  // local while the library reads the bytes.
  py::buffer_info info = payload.request();
  // A stepped slice such as data[::2] is refused, since BytesOf passes on only a start and a
  // length.
  if (PyBuffer_IsContiguous(info.view(), 'C') == 0) {
    throw py::value_error("netsession: a payload must be a contiguous buffer");
  }
  return info;
}

netsession::Bytes BytesOf(const py::buffer_info& info) {
  // Items may be wider than a byte: an array of three 16-bit values gives 3 * 2 = 6 bytes.
  const Py_ssize_t size = info.size * info.itemsize;
  return netsession::bytes_of(info.ptr, static_cast<std::size_t>(size));
}

}  // namespace

// ---- Event

Event::Event(Session* session, py::object owner, uint32_t code)
    : session_(session), owner_(std::move(owner)), code_(code), generation_(session->generation()) {
  // The spans are pointers into the record and cost no copy, so they need the generation check
  // later. The video header is copied, which is why video() also works on a stale event.
  const netsession::Event event(code, session->record());
  if (HasPayload(code)) data_ = SpanOf(event.payload());
  extra_ = SpanOf(event.extra());
  message_ = SpanOf(event.message());
  if (event.kind() == EventKind::video) video_ = event.video();
}

py::object Event::kind() const {
  return EventKindOf(code_);
}

py::object Event::changes() const {
  // Made without a session, as the bits come from the code alone. Any kind other than audio is
  // answered as a VideoChange.
  const netsession::Event event(code_, nullptr);
  if (event.kind() == EventKind::audio) {
    return TheEnums().audioChange(event.audio_changes().bits());
  }
  return TheEnums().videoChange(event.video_changes().bits());
}

py::object Event::status() const {
  return TheEnums().status(netsession::Event(code_, nullptr).status().bits());
}

void Event::RequireCurrent() const {
  // An event made at generation 5 is stale once the session reaches 6, even if the step that moved
  // it there returned None.
  if (session_->closed() || generation_ != session_->generation()) throw py::value_error(kStale);
}

py::object Event::View(py::object& cache, const Span& span) {
  RequireCurrent();
  // A null pointer means the event has no such part, whereas a part that is present but empty
  // gives a memoryview of length 0. The cache makes a second read return the same memoryview.
  if (span.data == nullptr) return py::none();
  if (!cache) cache = session_->Lend(span);
  return cache;
}

py::object Event::data() {
  return View(dataView_, data_);
}
py::object Event::extra() {
  return View(extraView_, extra_);
}
py::object Event::message() {
  return View(messageView_, message_);
}

py::bytes Event::copy() const {
  RequireCurrent();
  // An event without a payload has a null pointer and length 0, which gives empty bytes here,
  // where data() gives None.
  return py::bytes(reinterpret_cast<const char*>(data_.data),
                   static_cast<std::size_t>(data_.length));
}

py::object Event::command() const {
  const netsession::Event event(code_, nullptr);
  // The length test guards the read of four bytes below: a message of 3 bytes has no command. None
  // is returned before the stale check, so such events do not raise.
  if (event.kind() == EventKind::video || event.kind() == EventKind::audio || data_.length < 4) {
    return py::none();
  }
  RequireCurrent();
  return CodeText(detail::FourCCAt(data_.data));
}

py::object Event::video(const char* field) const {
  if (netsession::Event(code_, nullptr).kind() != EventKind::video) return py::none();
  const std::string name(field);
  if (name == "value_a") return py::int_(video_.value_a);
  if (name == "group_id") return py::int_(video_.group_id);
  if (name == "value_c") return py::int_(video_.value_c);
  if (name == "frame_byte") return py::int_(video_.frame_byte);
  return py::int_(video_.last_group_frames);
}

std::string Event::repr() const {
  const std::string name = py::str(kind().attr("name"));
  std::string text = "<netsession.Event " + name;
  if (data_.data != nullptr) text += " " + std::to_string(data_.length) + " bytes";
  return text + ">";
}

// ---- Session

Session::Session(const py::object& hostArgument, const py::object& portArgument,
                 const py::object& userArgument, const py::object& passwordArgument,
                 const py::object& auxNameArgument, const py::object& streamModeArgument,
                 const py::object& servicesArgument) {
  const std::string host = TextArgument(hostArgument, "host");
  const int port = IntegerArgument(portArgument, "port", 0, 0xFFFF, "0 to 65535");
  const std::string user = TextArgument(userArgument, "user");
  // Empty is allowed, as in C: an account may have no password.
  const std::string password = TextArgument(passwordArgument, "password");
  const std::string auxName =
      auxNameArgument.is_none() ? std::string() : TextArgument(auxNameArgument, "aux_name");
  const int streamMode = IntegerArgument(streamModeArgument, "stream_mode", 1, 4, "1 to 4");
  const int services =
      IntegerArgument(servicesArgument, "services", 0, 0x3F, "Service flags (0 to 63)");
  SessionOptions options{auxName, streamMode,
                         netsession::Services(static_cast<uint32_t>(services))};
  NetSession* session = nullptr;
  try {
    session =
        netsession::Session(host, static_cast<uint16_t>(port), user, password, options).release();
  } catch (const CreateError& error) {
    // pybind11 turns bad_alloc into MemoryError; the other creation failures become ValueError.
    if (error.reason() == CreateFailure::out_of_memory) throw std::bad_alloc();
    throw py::value_error(CreateMessage(error.reason()));
  }
  // release() above gave up the C++ wrapper's ownership. NewRecordBuffer takes the raw pointer and
  // releases it itself if the allocation fails, so no cleanup is needed here.
  record_ = reinterpret_cast<RecordBuffer*>(NewRecordBuffer(session));
  if (record_ == nullptr) throw py::error_already_set();
}

Session::~Session() {
  // Not strict, because a destructor must not raise. Views that cannot be withdrawn keep the
  // record alive through their own reference.
  WithdrawViews(false);
  Py_XDECREF(reinterpret_cast<PyObject*>(record_));
}

NetSession* Session::record() const {
  return record_->session;
}

SessionRef Session::Ref() const {
  RequireOpen();
  return SessionRef(record_->session);
}

void Session::RequireOpen() const {
  if (record_ == nullptr) throw py::value_error("netsession: the session is closed");
}

// Driving and closing are for one thread at a time; sending is not. In a group, only the
// group drives the session.
void Session::RequireIdle() const {
  RequireOpen();
  if (group_ != nullptr) group_->RequireThisThread();
  if (blocking_.load() != 0) {
    throw std::runtime_error("netsession: the session is in a call on another thread");
  }
}

py::object Session::Lend(const Span& span) {
  PyObject* view = LendView(record_, span.data, span.length);
  if (view == nullptr) throw py::error_already_set();
  // Kept in lent_ so that WithdrawViews can release the view even while Python code holds it.
  lent_.push_back(py::reinterpret_steal<py::object>(view));
  return lent_.back();
}

void Session::WithdrawViews(bool strict) {
  // Made once: every event withdraws its views, twice in a group.
  static PyObject* const release = PyUnicode_InternFromString("release");
  // The views still held move to the front; the vector keeps its storage for the next event.
  auto held = lent_.begin();
  // With views A, B and C lent and only B refusing, B moves to slot 0 and the erase below drops
  // the rest. A refused view is tried again at the next withdrawal.
  for (py::object& view : lent_) {
    // memoryview.release() refuses while an object made from the view holds its buffer.
    PyObject* result = PyObject_CallMethodNoArgs(view.ptr(), release);
    if (result == nullptr) {
      PyErr_Clear();
      *held++ = std::move(view);
    } else {
      Py_DECREF(result);
    }
  }
  lent_.erase(held, lent_.end());
  // A successful release() is not enough: a slice shares the buffer of the view it was taken from,
  // so after view[2:] the view itself can be released while exports stays at 1. The count covers
  // both that case and the views that refused.
  if (strict && record_ != nullptr && record_->exports != 0) {
    PyErr_SetString(PyExc_BufferError,
                    "netsession: a view of the last payload is still held (a slice, or an "
                    "object made from it); release it or copy the bytes before process()");
    throw py::error_already_set();
  }
}

py::object Session::Deliver(py::object self, uint32_t code) {
  return py::cast(Event(this, std::move(self), code));
}

void Session::RequireUngrouped() const {
  if (group_ != nullptr) {
    throw std::runtime_error("netsession: the session is in a group, which drives it");
  }
}

py::object Session::Process(py::object self) {
  RequireIdle();
  RequireUngrouped();
  SessionRef session = Ref();
  // Comes before the counter moves and before the library runs, so a BufferError leaves the record
  // unprocessed and the caller can drop the view and call again.
  WithdrawViews(true);
  ++generation_;
  uint32_t code;
  if (session.state() == netsession::State::online) {
    code = session.process().code();  // never blocks once online
  } else {
    // Connecting may block in the name lookup and for up to 10 ms in the connect wait.
    BlockingCall call(*this);
    code = session.process().code();
  }
  if ((code & EVENT_MASK) == EVENT_NONE) return py::none();
  return Deliver(std::move(self), code);
}

int Session::Wait(double timeoutSeconds) {
  // The finite test is needed for NaN, for which both comparisons are false.
  if (!std::isfinite(timeoutSeconds) || timeoutSeconds < 0 || timeoutSeconds > 2147.0) {
    throw py::value_error("netsession: wait takes 0 to 2147 seconds");
  }
  RequireIdle();
  RequireUngrouped();
  // Unlike Process, this withdraws no view and leaves the generation alone, so the last event
  // stays readable during and after a wait.
  SessionRef session = Ref();
  BlockingCall call(*this);
  const auto micros = std::chrono::microseconds(std::llround(timeoutSeconds * 1e6));
  return static_cast<int>(session.wait(micros));
}

py::object Session::SendCtrl(py::object command, py::buffer payload) {
  const uint32_t code = CommandCode(command);
  const py::buffer_info info = Contiguous(payload);
  // Ref() asks only for an open session, not an idle one, so a command can be queued while another
  // thread is in wait(), and for a member of a group too.
  return TheEnums().ctrlResult(static_cast<int>(Ref().send_ctrl(FourCC(code), BytesOf(info))));
}

py::object Session::SendAudio(py::buffer payload, std::optional<AudioFormat> format) {
  const py::buffer_info info = Contiguous(payload);
  SessionRef session = Ref();
  const AudioResult result =
      format ? session.send_audio(*format, BytesOf(info)) : session.send_audio(BytesOf(info));
  return TheEnums().audioResult(static_cast<int>(result));
}

void Session::Disconnect() {
  RequireIdle();
  SessionRef session = Ref();
  // Not strict: a slice that is still held does not stop a disconnect. The new generation then
  // makes the earlier events stale.
  WithdrawViews(false);
  ++generation_;
  BlockingCall call(*this);  // the logout may wait up to about a second for the socket
  session.disconnect();
}

void Session::Close() {
  if (record_ == nullptr) return;
  // Must come while the record still exists, since record() dereferences it.
  if (group_ != nullptr) group_->Forget(*this);
  Disconnect();
  // Views made from a payload keep the record (never its connection) until they go.
  Py_DECREF(reinterpret_cast<PyObject*>(record_));
  record_ = nullptr;
}

py::object Session::State() const {
  return TheEnums().state(static_cast<int>(Ref().state()));
}

py::object Session::DeviceKind() const {
  return CodeText(Ref().device_kind());
}

py::object Session::GrantedServices() const {
  return TheEnums().service(Ref().granted_services().bits());
}

py::object Session::Services() const {
  return TheEnums().service(Ref().services().bits());
}

py::object Session::Diagnostics() const {
  // One snapshot fills all three fields; login_reason becomes None when its code is 0.
  const netsession::Diagnostics d = Ref().diagnostics();
  py::object types = py::module_::import("types");
  return types.attr("SimpleNamespace")(
      py::arg("failed_step") = TheEnums().failedStep(static_cast<int>(d.failed_step)),
      py::arg("platform_error") = d.platform_error,
      py::arg("login_reason") = CodeText(d.login_reason));
}

}  // namespace netsession::python
