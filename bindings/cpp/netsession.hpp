// netsession.hpp: the C++ interface to netsession, header-only, C++17 or later.
//
// A thin layer over the C ABI of netsession.h: every call is the C call it wraps, with no
// allocation and no copy, so a C++ host costs what a C host costs.
//
//   netsession::Session session("192.0.2.10", 5000, "viewer", password);
//   for (;;) {
//     session.wait(std::chrono::milliseconds(200));
//     for (int idle = 0, calls = 0; idle < 2 && calls < 128; ++calls) {  // a message takes two
//       const netsession::Event event = session.process();
//       idle = event ? 0 : idle + 1;
//       if (event.kind() == netsession::EventKind::video) Use(event.payload());
//     }
//   }
//
// Lifetimes: a Session owns its record and releases it when destroyed (leaving the Group it
// was added to first); it moves, never copies. An Event and every view it hands out
// (payload(), extra(), message()) read the session's record and receive buffer, and are valid
// only until the next process() on that session, or its destruction; copy() keeps the bytes.
// Creation failures throw CreateError with a reason; the options own their texts.
#ifndef NETSESSION_HPP
#define NETSESSION_HPP

#include <netsession.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <iterator>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#if __cplusplus >= 202002L && __has_include(<span>)
#include <span>
#endif

namespace netsession {

// Received bytes, viewed in place. std::span from C++20; a minimal span of its own before.
#if defined(__cpp_lib_span)
using Bytes = std::span<const std::byte>;
#else
class Bytes {
 public:
  constexpr Bytes() noexcept = default;
  constexpr Bytes(const std::byte* data, std::size_t size) noexcept : data_(data), size_(size) {}
  template <std::size_t N>
  constexpr Bytes(const std::byte (&array)[N]) noexcept : data_(array), size_(N) {}
  // Contiguous containers of std::byte, as std::span takes them.
  template <typename Container,
            typename = std::enable_if_t<std::is_convertible_v<
                decltype(std::declval<const Container&>().data()), const std::byte*> > >
  constexpr Bytes(const Container& container) noexcept
      : data_(container.data()), size_(container.size()) {}
  constexpr const std::byte* data() const noexcept { return data_; }
  constexpr std::size_t size() const noexcept { return size_; }
  constexpr std::size_t size_bytes() const noexcept { return size_; }
  constexpr bool empty() const noexcept { return size_ == 0; }
  constexpr const std::byte* begin() const noexcept { return data_; }
  constexpr const std::byte* end() const noexcept { return data_ + size_; }
  constexpr const std::byte& operator[](std::size_t i) const noexcept { return data_[i]; }
  constexpr Bytes subspan(std::size_t offset, std::size_t count) const noexcept {
    return Bytes(data_ + offset, count);
  }

 private:
  const std::byte* data_ = nullptr;
  std::size_t size_ = 0;
};
#endif

// Any bytes of the caller's as a view, for sending.
inline Bytes bytes_of(const void* data, std::size_t size) noexcept {
  return Bytes(static_cast<const std::byte*>(data), size);
}

// A four-character code held as the wire does: first character in the least significant byte.
class FourCC {
 public:
  constexpr explicit FourCC(uint32_t value) noexcept : value_(value) {}
  constexpr FourCC(const char (&text)[5]) noexcept
      : value_(Byte(text[0]) | Byte(text[1]) << 8 | Byte(text[2]) << 16 | Byte(text[3]) << 24) {}
  constexpr uint32_t value() const noexcept { return value_; }
  std::string text() const {
    std::string out(4, '\0');
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>(value_ >> (8 * i));
    return out;
  }
  friend constexpr bool operator==(FourCC a, FourCC b) noexcept { return a.value_ == b.value_; }
  friend constexpr bool operator!=(FourCC a, FourCC b) noexcept { return a.value_ != b.value_; }

 private:
  static constexpr uint32_t Byte(char c) noexcept { return static_cast<unsigned char>(c); }
  uint32_t value_;
};

// The event's name, the top byte of the code Process returns.
#define NETSESSION_HPP_MEMBER(NAME, name) name = EVENT_##NAME,
enum class EventKind : uint32_t { NETSESSION_EVENT_KINDS(NETSESSION_HPP_MEMBER) };
#undef NETSESSION_HPP_MEMBER

#define NETSESSION_HPP_MEMBER(NAME, name) name = VIDEO_##NAME##_CHANGED,
enum class VideoChange : uint32_t { NETSESSION_VIDEO_CHANGES(NETSESSION_HPP_MEMBER) };
#undef NETSESSION_HPP_MEMBER

#define NETSESSION_HPP_MEMBER(NAME, name) name = AUDIO_##NAME##_CHANGED,
enum class AudioChange : uint32_t { NETSESSION_AUDIO_CHANGES(NETSESSION_HPP_MEMBER) };
#undef NETSESSION_HPP_MEMBER

#define NETSESSION_HPP_MEMBER(NAME, name) name = STATUS_##NAME,
enum class Status : uint32_t { NETSESSION_STATUS_FLAGS(NETSESSION_HPP_MEMBER) };
#undef NETSESSION_HPP_MEMBER

// A set of the flags of one enum; the bits stay where the event code has them.
template <typename Flag>
class Flags {
 public:
  constexpr Flags() noexcept = default;
  constexpr explicit Flags(uint32_t bits) noexcept : bits_(bits) {}
  constexpr Flags(Flag flag) noexcept : bits_(static_cast<uint32_t>(flag)) {}
  constexpr bool has(Flag flag) const noexcept {
    return (bits_ & static_cast<uint32_t>(flag)) != 0;
  }
  constexpr uint32_t bits() const noexcept { return bits_; }
  constexpr bool empty() const noexcept { return bits_ == 0; }
  friend constexpr Flags operator|(Flags a, Flags b) noexcept { return Flags(a.bits_ | b.bits_); }
  friend constexpr bool operator==(Flags a, Flags b) noexcept { return a.bits_ == b.bits_; }
  friend constexpr bool operator!=(Flags a, Flags b) noexcept { return a.bits_ != b.bits_; }

 private:
  uint32_t bits_ = 0;
};

// Service i of the login request and of the device's grant, bit i.
enum class Service : uint32_t {
  service0 = 0x01,
  service1 = 0x02,
  talk = NETSESSION_SERVICE_TALK,
  service3 = 0x08,
  service4 = 0x10,
  service5 = 0x20,
};
using Services = Flags<Service>;

enum class State : int32_t {
  connect = STATE_CONNECT,
  connecting = STATE_CONNECTING,
  connected = STATE_CONNECTED,
  login_wait = STATE_LOGIN_WAIT,
  online = STATE_ONLINE,
  login_failed = STATE_LOGIN_FAILED,
  retry_wait = STATE_RETRY_WAIT,
};

// Results of send_ctrl, with the C values.
enum class CtrlResult : int32_t {
  queued = 0,
  no_session = -1,
  no_connection = -2,
  no_buffer = -3,
  too_long = -4,
  socket_error = -5,
};

// Results of send_audio, with the C values; a block dropped for want of a buffer is queued.
enum class AudioResult : int32_t {
  queued = 0,
  no_session = -1,
  no_connection = -2,
  talk_off = -3,
  too_long = -4,
  socket_error = -5,
};

enum class WaitResult : int32_t { failed = -1, timed_out = 0, ready = 1 };

enum class FailedStep : int32_t {
  none = NETSESSION_STEP_NONE,
  name_lookup = NETSESSION_STEP_NAME_LOOKUP,
  connect = NETSESSION_STEP_CONNECT,
  send = NETSESSION_STEP_SEND,
  receive = NETSESSION_STEP_RECEIVE,
  framing_limit = NETSESSION_STEP_FRAMING_LIMIT,
  timeout = NETSESSION_STEP_TIMEOUT,
  login = NETSESSION_STEP_LOGIN,
};

// Why the last connection or attempt ended (the record's diagnostics block).
struct Diagnostics {
  FailedStep failed_step;
  int32_t platform_error;  // Winsock numbering; 0 for an orderly end of stream
  FourCC login_reason;     // FourCC(0) when the device gave none
};

// The header fields of a video frame.
struct VideoHeader {
  uint32_t value_a;
  uint32_t group_id;
  uint32_t value_c;
  uint8_t frame_byte;
  int32_t last_group_frames;  // frames of the group before, set when this frame opens a group
};

// The format fields of a talk-back block's header (send_audio with a format).
struct AudioFormat {
  uint32_t format = 0;
  uint8_t param1 = 0;
  uint8_t param2 = 0;
  uint16_t param3 = 0;
};

namespace detail {

inline Bytes View(const unsigned char* data, int32_t length) noexcept {
  if (data == nullptr) return Bytes();
  return Bytes(reinterpret_cast<const std::byte*>(data), static_cast<std::size_t>(length));
}

// The four bytes at `at`, first byte lowest, as the wire orders a code.
inline FourCC FourCCAt(const void* at) noexcept {
  const auto* bytes = static_cast<const unsigned char*>(at);
  uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value |= static_cast<uint32_t>(bytes[i]) << (8 * i);
  return FourCC(value);
}

inline constexpr uint32_t kChangeBits = 0x0000FF00u;
inline constexpr uint32_t kStatusBits = 0x007F0000u;

}  // namespace detail

// One result of process(): the code and a look at the record it describes. Valid until the
// next process() on the same session.
class Event {
 public:
  constexpr Event(uint32_t code, const NetSession* session) noexcept
      : code_(code), session_(session) {}

  constexpr uint32_t code() const noexcept { return code_; }
  constexpr EventKind kind() const noexcept { return EventKind(code_ & EVENT_MASK); }
  // True for every event but none, so that `while (auto event = s.process())` drains.
  constexpr explicit operator bool() const noexcept { return kind() != EventKind::none; }

  constexpr Flags<VideoChange> video_changes() const noexcept {
    return Flags<VideoChange>(kind() == EventKind::video ? code_ & detail::kChangeBits : 0);
  }
  constexpr Flags<AudioChange> audio_changes() const noexcept {
    return Flags<AudioChange>(kind() == EventKind::audio ? code_ & detail::kChangeBits : 0);
  }
  constexpr Flags<Status> status() const noexcept {
    return Flags<Status>(code_ & detail::kStatusBits);
  }

  // True for the events that set data: video, audio, ack, evnt and ctrl.
  bool has_payload() const noexcept { return NETSESSION_EventCarriesData(code_) != 0; }
  // The event's data: a video or audio payload, or a control message's command and payload.
  // Empty for events that carry none.
  Bytes payload() const noexcept {
    return has_payload() ? detail::View(session_->data, session_->dataLength) : Bytes();
  }
  // "M51Q" video frames: the extra header bytes before the payload; empty otherwise.
  Bytes extra() const noexcept {
    if (kind() != EventKind::video || session_->extraData == nullptr) return Bytes();
    return detail::View(session_->extraData,
                        static_cast<int32_t>(session_->data - session_->extraData));
  }
  // The whole wire message behind a device-message event, header first; empty otherwise.
  Bytes message() const noexcept {
    if (!from_device()) return Bytes();
    return detail::View(session_->lastMessage, session_->lastMessageLength);
  }
  // The command of a control-message event (the first four bytes of its data).
  FourCC command() const noexcept {
    const Bytes data = payload();
    if (kind() == EventKind::video || kind() == EventKind::audio || data.size() < 4) {
      return FourCC(0);
    }
    return detail::FourCCAt(data.data());
  }
  VideoHeader video() const noexcept {
    return VideoHeader{session_->videoValueA, session_->videoGroupId, session_->videoValueC,
                       session_->videoFrameByte, session_->lastGroupFrames};
  }
  // The payload's bytes, kept: the one call here that allocates.
  std::vector<std::byte> copy() const {
    const Bytes data = payload();
    return std::vector<std::byte>(data.begin(), data.end());
  }

 private:
  bool from_device() const noexcept { return NETSESSION_EventHasMessage(code_) != 0; }

  uint32_t code_;
  const NetSession* session_;
};

// Why a session could not be created.
enum class CreateFailure {
  host_too_long,
  aux_name_too_long,
  user_too_long,
  password_too_long,
  port_out_of_range,
  out_of_memory,
};

class CreateError : public std::exception {
 public:
  explicit CreateError(CreateFailure reason) noexcept : reason_(reason) {}
  CreateFailure reason() const noexcept { return reason_; }
  const char* what() const noexcept override {
    switch (reason_) {
      case CreateFailure::host_too_long:
        return "netsession: host name longer than 63 characters";
      case CreateFailure::aux_name_too_long:
        return "netsession: aux name longer than 31 characters";
      case CreateFailure::user_too_long:
        return "netsession: user name longer than 15 characters";
      case CreateFailure::password_too_long:
        return "netsession: password longer than 15 characters";
      case CreateFailure::port_out_of_range:
        return "netsession: port outside 0 to 65535";
      case CreateFailure::out_of_memory:
        break;
    }
    return "netsession: out of memory for the session";
  }

 private:
  CreateFailure reason_;
};

// A text argument that is a C string already, from a literal or a std::string, never copied.
class CString {
 public:
  CString(const char* text) noexcept : text_(text != nullptr ? text : "") {}
  CString(const std::string& text) noexcept : text_(text.c_str()) {}
  const char* c_str() const noexcept { return text_; }
  std::size_t size() const noexcept { return std::strlen(text_); }

 private:
  const char* text_;
};

// A TCP port from any integer type, checked where it comes in: a wider value outside 0 to
// 65535 throws CreateError(port_out_of_range) instead of wrapping round to another port.
class Port {
 public:
  template <typename Integer, typename = std::enable_if_t<std::is_integral_v<Integer> > >
  constexpr Port(Integer value) : value_(Checked(value)) {}
  Port(bool) = delete;  // a flag is no port
  constexpr uint16_t value() const noexcept { return value_; }

 private:
  template <typename Integer>
  static constexpr uint16_t Checked(Integer value) {
    if constexpr (std::is_signed_v<Integer>) {
      if (value < 0) throw CreateError(CreateFailure::port_out_of_range);
    }
    if (static_cast<std::uintmax_t>(value) > std::numeric_limits<uint16_t>::max()) {
      throw CreateError(CreateFailure::port_out_of_range);
    }
    return static_cast<uint16_t>(value);
  }

  uint16_t value_;
};

// The options own their texts, so one built from a temporary stays valid.
struct SessionOptions {
  std::string aux_name;
  int32_t stream_mode = 1;
  Services services = Services();
};

class Group;

namespace detail {

// The group an owning Session was added to, shared by the two so that either may go first:
// the group clears `group` when it goes, the session leaves it on destruction while it is set.
// The group's library is reached through `remove`, so a host without groups needs none of it.
struct GroupLink {
  void* group = nullptr;
  int32_t (*remove)(void* group, NetSession* session) noexcept = nullptr;
};

inline uint32_t PayloadLength(Bytes payload) noexcept {
  return static_cast<uint32_t>(payload.size());
}

// A payload the 32-bit length of the C call cannot state, sent as a too-long one would be.
inline bool TooLongForTheWire(Bytes payload) noexcept {
  return payload.size() > std::numeric_limits<uint32_t>::max();
}

}  // namespace detail

// A non-owning handle on a session, for code that drives or sends but does not own it (the
// group's callback hands one out).
class SessionRef {
 public:
  constexpr explicit SessionRef(NetSession* session) noexcept : session_(session) {}

  Event process() noexcept { return Event(session_->Process(session_), session_); }
  // Waits up to `timeout` (at most INT32_MAX seconds; longer waits are cut to that).
  WaitResult wait(std::chrono::microseconds timeout) noexcept {
    constexpr std::chrono::microseconds::rep kMostSeconds = std::numeric_limits<int32_t>::max();
    const auto micros = timeout.count() < 0 ? 0 : timeout.count();
    const auto seconds = micros / 1000000 > kMostSeconds ? kMostSeconds : micros / 1000000;
    const int32_t ready = session_->Wait(session_, static_cast<int32_t>(seconds),
                                         static_cast<int32_t>(micros % 1000000));
    return ready > 0 ? WaitResult::ready : WaitResult(ready);
  }
  CtrlResult send_ctrl(FourCC command, Bytes payload = Bytes()) noexcept {
    if (detail::TooLongForTheWire(payload)) return CtrlResult::too_long;
    return CtrlResult(session_->SendCtrl(session_, command.value(), payload.data(),
                                         detail::PayloadLength(payload)));
  }
  AudioResult send_audio(Bytes payload) noexcept {
    if (detail::TooLongForTheWire(payload)) return AudioResult::too_long;
    return AudioResult(
        session_->SendAudio(session_, payload.data(), detail::PayloadLength(payload)));
  }
  AudioResult send_audio(const AudioFormat& format, Bytes payload) noexcept {
    if (detail::TooLongForTheWire(payload)) return AudioResult::too_long;
    return AudioResult(session_->SendAudioEx(session_, format.format, format.param1, format.param2,
                                             format.param3, payload.data(),
                                             detail::PayloadLength(payload)));
  }
  // Ends the current connection; the next process() reconnects.
  void disconnect() noexcept { session_->Close(session_); }
  // This was disconnect() once. Python's close() releases the session, and a name means one
  // thing in both languages: disconnect() ends the connection, a Session's destructor releases.
  void close() = delete;

  State state() const noexcept { return State(session_->state); }
  // The device kind of the last login reply, such as "M51Q".
  FourCC device_kind() const noexcept { return detail::FourCCAt(session_->deviceInfo); }
  // The services the device granted at the last login.
  Services granted_services() const noexcept { return Services(session_->deviceInfo[4]); }
  // The services now on: asked for at creation, then as the device changed them.
  Services services() const noexcept {
    uint32_t bits = 0;
    for (std::size_t i = 0; i < std::size(session_->serviceFlags); ++i) {
      if (session_->serviceFlags[i] != 0) bits |= 1u << i;
    }
    return Services(bits);
  }
  Diagnostics diagnostics() const noexcept {
    const NetSessionDiagnostics& d = session_->diagnostics;
    return Diagnostics{FailedStep(d.failedStep), d.platformError, FourCC(d.loginReason)};
  }
  const NetSession* record() const noexcept { return session_; }
  NetSession* get() const noexcept { return session_; }

 protected:
  NetSession* session_;
};

// Owns one session record: created by the constructor, released by the destructor.
class Session : public SessionRef {
 public:
  // An empty password is allowed, as the C library allows it (an account without one).
  Session(CString host, Port port, CString user, CString password,
          const SessionOptions& options = SessionOptions())
      : SessionRef(Create(host, port.value(), user, password, options)) {}
  // Takes over a record made with NETSESSION_Init or NETSESSION_InitEx (not null).
  explicit Session(NetSession* adopted) noexcept : SessionRef(adopted) {}
  // Leaves the group it was added to (Group::add), then logs out, closes and frees.
  ~Session() { Reset(); }

  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  Session(Session&& other) noexcept
      : SessionRef(std::exchange(other.session_, nullptr)), group_(std::move(other.group_)) {}
  Session& operator=(Session&& other) noexcept {
    if (this != &other) {
      Reset();
      session_ = std::exchange(other.session_, nullptr);
      group_ = std::move(other.group_);
    }
    return *this;
  }

  // A moved-from session holds nothing; every other call needs a session.
  explicit operator bool() const noexcept { return session_ != nullptr; }
  // Gives the record back to the caller, who releases it; it stays in its group, if any.
  NetSession* release() noexcept {
    group_.reset();
    return std::exchange(session_, nullptr);
  }

 private:
  friend class Group;

  // The C call reports failures only by a null result; the text limits are the record's
  // fields (the password shares the user name's), so the reason is told before the call.
  static NetSession* Create(CString host, uint16_t port, CString user, CString password,
                            const SessionOptions& options) {
    if (host.size() >= sizeof(NetSession::host)) throw CreateError(CreateFailure::host_too_long);
    if (options.aux_name.size() >= sizeof(NetSession::auxName)) {
      throw CreateError(CreateFailure::aux_name_too_long);
    }
    if (user.size() >= sizeof(NetSession::userName)) {
      throw CreateError(CreateFailure::user_too_long);
    }
    if (password.size() >= sizeof(NetSession::userName)) {
      throw CreateError(CreateFailure::password_too_long);
    }
    NetSession* session = NETSESSION_InitEx(
        host.c_str(), port, options.stream_mode, options.aux_name.c_str(), user.c_str(),
        password.c_str(), static_cast<int32_t>(options.services.bits()));
    if (session == nullptr) throw CreateError(CreateFailure::out_of_memory);
    return session;
  }

  void Reset() noexcept {
    if (group_ != nullptr && group_->group != nullptr) group_->remove(group_->group, session_);
    group_.reset();
    if (session_ != nullptr) session_->Release(session_);
    session_ = nullptr;
  }

  std::shared_ptr<detail::GroupLink> group_;
};

// The enums' names, in capitals as Python's .name and the C constants spell them ("LOGIN_OK",
// "ONLINE"); empty for a value the enum does not name (a code newer than this header).
constexpr std::string_view to_string(EventKind value) noexcept {
  switch (value) {
    case EventKind::none:
      return "NONE";
    case EventKind::login_ok:
      return "LOGIN_OK";
    case EventKind::video:
      return "VIDEO";
    case EventKind::audio:
      return "AUDIO";
    case EventKind::login_ok_no_talk:
      return "LOGIN_OK_NO_TALK";
    case EventKind::styp:
      return "STYP";
    case EventKind::ack:
      return "ACK";
    case EventKind::evnt:
      return "EVNT";
    case EventKind::evbe:
      return "EVBE";
    case EventKind::even:
      return "EVEN";
    case EventKind::ctrl:
      return "CTRL";
    case EventKind::login_busy:
      return "LOGIN_BUSY";
    case EventKind::login_denied:
      return "LOGIN_DENIED";
    case EventKind::connect_failed:
      return "CONNECT_FAILED";
    case EventKind::timeout:
      return "TIMEOUT";
    case EventKind::disconnected:
      return "DISCONNECTED";
  }
  return {};
}

constexpr std::string_view to_string(VideoChange value) noexcept {
  switch (value) {
    case VideoChange::format:
      return "FORMAT";
    case VideoChange::param1:
      return "PARAM1";
    case VideoChange::param2:
      return "PARAM2";
    case VideoChange::param3:
      return "PARAM3";
    case VideoChange::param4:
      return "PARAM4";
    case VideoChange::param5:
      return "PARAM5";
    case VideoChange::param6:
      return "PARAM6";
    case VideoChange::param7:
      return "PARAM7";
  }
  return {};
}

constexpr std::string_view to_string(AudioChange value) noexcept {
  switch (value) {
    case AudioChange::format:
      return "FORMAT";
    case AudioChange::param1:
      return "PARAM1";
    case AudioChange::param2:
      return "PARAM2";
    case AudioChange::param3:
      return "PARAM3";
  }
  return {};
}

constexpr std::string_view to_string(Status value) noexcept {
  switch (value) {
    case Status::flag0:
      return "FLAG0";
    case Status::flag1:
      return "FLAG1";
    case Status::flag2:
      return "FLAG2";
    case Status::flag3:
      return "FLAG3";
    case Status::flag4:
      return "FLAG4";
    case Status::flag5:
      return "FLAG5";
    case Status::toggled:
      return "TOGGLED";
  }
  return {};
}

constexpr std::string_view to_string(Service value) noexcept {
  switch (value) {
    case Service::service0:
      return "SERVICE0";
    case Service::service1:
      return "SERVICE1";
    case Service::talk:
      return "TALK";
    case Service::service3:
      return "SERVICE3";
    case Service::service4:
      return "SERVICE4";
    case Service::service5:
      return "SERVICE5";
  }
  return {};
}

constexpr std::string_view to_string(State value) noexcept {
  switch (value) {
    case State::connect:
      return "CONNECT";
    case State::connecting:
      return "CONNECTING";
    case State::connected:
      return "CONNECTED";
    case State::login_wait:
      return "LOGIN_WAIT";
    case State::online:
      return "ONLINE";
    case State::login_failed:
      return "LOGIN_FAILED";
    case State::retry_wait:
      return "RETRY_WAIT";
  }
  return {};
}

constexpr std::string_view to_string(CtrlResult value) noexcept {
  switch (value) {
    case CtrlResult::queued:
      return "QUEUED";
    case CtrlResult::no_session:
      return "NO_SESSION";
    case CtrlResult::no_connection:
      return "NO_CONNECTION";
    case CtrlResult::no_buffer:
      return "NO_BUFFER";
    case CtrlResult::too_long:
      return "TOO_LONG";
    case CtrlResult::socket_error:
      return "SOCKET_ERROR";
  }
  return {};
}

constexpr std::string_view to_string(AudioResult value) noexcept {
  switch (value) {
    case AudioResult::queued:
      return "QUEUED";
    case AudioResult::no_session:
      return "NO_SESSION";
    case AudioResult::no_connection:
      return "NO_CONNECTION";
    case AudioResult::talk_off:
      return "TALK_OFF";
    case AudioResult::too_long:
      return "TOO_LONG";
    case AudioResult::socket_error:
      return "SOCKET_ERROR";
  }
  return {};
}

constexpr std::string_view to_string(WaitResult value) noexcept {
  switch (value) {
    case WaitResult::failed:
      return "FAILED";
    case WaitResult::timed_out:
      return "TIMED_OUT";
    case WaitResult::ready:
      return "READY";
  }
  return {};
}

constexpr std::string_view to_string(FailedStep value) noexcept {
  switch (value) {
    case FailedStep::none:
      return "NONE";
    case FailedStep::name_lookup:
      return "NAME_LOOKUP";
    case FailedStep::connect:
      return "CONNECT";
    case FailedStep::send:
      return "SEND";
    case FailedStep::receive:
      return "RECEIVE";
    case FailedStep::framing_limit:
      return "FRAMING_LIMIT";
    case FailedStep::timeout:
      return "TIMEOUT";
    case FailedStep::login:
      return "LOGIN";
  }
  return {};
}

namespace detail {

// The name, or the number for a value without one.
template <typename Enum>
std::ostream& PrintName(std::ostream& out, Enum value) {
  const std::string_view name = to_string(value);
  if (name.empty())
    return out << static_cast<int64_t>(static_cast<std::underlying_type_t<Enum> >(value));
  return out << name;
}

}  // namespace detail

inline std::ostream& operator<<(std::ostream& out, EventKind value) {
  return detail::PrintName(out, value);
}

inline std::ostream& operator<<(std::ostream& out, VideoChange value) {
  return detail::PrintName(out, value);
}

inline std::ostream& operator<<(std::ostream& out, AudioChange value) {
  return detail::PrintName(out, value);
}

inline std::ostream& operator<<(std::ostream& out, Status value) {
  return detail::PrintName(out, value);
}

inline std::ostream& operator<<(std::ostream& out, Service value) {
  return detail::PrintName(out, value);
}

inline std::ostream& operator<<(std::ostream& out, State value) {
  return detail::PrintName(out, value);
}

inline std::ostream& operator<<(std::ostream& out, CtrlResult value) {
  return detail::PrintName(out, value);
}

inline std::ostream& operator<<(std::ostream& out, AudioResult value) {
  return detail::PrintName(out, value);
}

inline std::ostream& operator<<(std::ostream& out, WaitResult value) {
  return detail::PrintName(out, value);
}

inline std::ostream& operator<<(std::ostream& out, FailedStep value) {
  return detail::PrintName(out, value);
}

// The library's version, as NETSESSION_GetVersion reports it.
inline std::array<int32_t, 4> library_version() noexcept {
  std::array<int32_t, 4> version{};
  NETSESSION_GetVersion(version.data());
  return version;
}

}  // namespace netsession

#endif  // NETSESSION_HPP
