// Compiled at every C++ standard the header supports, with warnings as errors: the header
// alone must build, and its enums must keep the C library's values.
#include <netsession.hpp>
#include <netsession_group.hpp>

#include <type_traits>

namespace {

using netsession::EventKind;

// Turns an enumerator into its underlying integer, so that it can be compared with a C constant of
// another type; constexpr, because static_assert needs the result at compile time.
template <typename Enum>
constexpr auto Value(Enum e) {
  return static_cast<std::underlying_type_t<Enum>>(e);
}

// A kind whose number drifts from its C constant stops the build here, before any run could
// mistake one event for another.
static_assert(Value(EventKind::none) == EVENT_NONE);
static_assert(Value(EventKind::login_ok) == EVENT_LOGIN_OK);
static_assert(Value(EventKind::video) == EVENT_VIDEO);
static_assert(Value(EventKind::audio) == EVENT_AUDIO);
static_assert(Value(EventKind::login_ok_no_talk) == EVENT_LOGIN_OK_NO_TALK);
static_assert(Value(EventKind::styp) == EVENT_STYP);
static_assert(Value(EventKind::ack) == EVENT_ACK);
static_assert(Value(EventKind::evnt) == EVENT_EVNT);
static_assert(Value(EventKind::evbe) == EVENT_EVBE);
static_assert(Value(EventKind::even) == EVENT_EVEN);
static_assert(Value(EventKind::ctrl) == EVENT_CTRL);
static_assert(Value(EventKind::login_busy) == EVENT_LOGIN_BUSY);
static_assert(Value(EventKind::login_denied) == EVENT_LOGIN_DENIED);
static_assert(Value(EventKind::connect_failed) == EVENT_CONNECT_FAILED);
static_assert(Value(EventKind::timeout) == EVENT_TIMEOUT);
static_assert(Value(EventKind::disconnected) == EVENT_DISCONNECTED);

// Change and status flags are combined with the kind in one event code, as in EVENT_VIDEO |
// VIDEO_PARAM2_CHANGED, so each must be the very same bits as in C.
static_assert(Value(netsession::VideoChange::format) == VIDEO_FORMAT_CHANGED);
static_assert(Value(netsession::VideoChange::param7) == VIDEO_PARAM7_CHANGED);
static_assert(Value(netsession::AudioChange::format) == AUDIO_FORMAT_CHANGED);
static_assert(Value(netsession::AudioChange::param3) == AUDIO_PARAM3_CHANGED);
static_assert(Value(netsession::Status::flag0) == STATUS_FLAG0);
static_assert(Value(netsession::Status::flag4) == STATUS_FLAG4);
static_assert(Value(netsession::Status::flag5) == STATUS_FLAG5);
static_assert(Value(netsession::Status::toggled) == STATUS_TOGGLED);
static_assert(Value(netsession::Service::talk) == NETSESSION_SERVICE_TALK);
static_assert(Value(netsession::State::connect) == STATE_CONNECT);
static_assert(Value(netsession::State::online) == STATE_ONLINE);
static_assert(Value(netsession::State::retry_wait) == STATE_RETRY_WAIT);
static_assert(Value(netsession::FailedStep::none) == NETSESSION_STEP_NONE);
static_assert(Value(netsession::FailedStep::login) == NETSESSION_STEP_LOGIN);

// The views and the event are plain values: no hidden cost in passing them around.
static_assert(std::is_trivially_copyable_v<netsession::Event>);
static_assert(std::is_trivially_copyable_v<netsession::Bytes>);
// With 8-byte pointers the limit is 16 bytes: room for a 32-bit code, its padding and one pointer.
// A further pointer member would break it.
static_assert(sizeof(netsession::Event) <= 2 * sizeof(void*));
// A Session owns its record, so a copy would leave two owners releasing the same one.
static_assert(!std::is_copy_constructible_v<netsession::Session>);
// A std::vector of sessions moves its elements when it grows; a move that could throw halfway
// would lose the vector's guarantee of staying unchanged on failure.
static_assert(std::is_nothrow_move_constructible_v<netsession::Session>);
static_assert(std::is_nothrow_move_assignable_v<netsession::Session>);
// Group follows the same rule: it can change hands but never be duplicated.
static_assert(!std::is_copy_constructible_v<netsession::Group>);
static_assert(std::is_nothrow_move_constructible_v<netsession::Group>);

}  // namespace
