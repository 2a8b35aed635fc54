// netsession_group.hpp: the C++ interface to the session group, header-only, C++17 or later.
//
// A thin layer over netsession_group.h: a move-only owner of the group, and run() with any
// callable as the event handler, called through a function template with no allocation.
//
//   netsession::Group group;
//   group.add(session);                       // the session stays the caller's
//   for (;;) {
//     group.run(std::chrono::seconds(1), [](netsession::SessionRef s, netsession::Event e) {
//       if (e.kind() == netsession::EventKind::video) Use(e.payload());
//     });
//   }
//
// Lifetimes: the handler's Event and its views are valid during the call only. Sessions stay
// the caller's: remove a session (or destroy the group) before the session is destroyed.
#ifndef NETSESSION_GROUP_HPP
#define NETSESSION_GROUP_HPP

#include <netsession_group.h>

#include <chrono>
#include <exception>
#include <new>
#include <type_traits>
#include <utility>

#include "netsession.hpp"

namespace netsession {

class Group {
 public:
  Group() : group_(NETSESSION_GroupCreate()) {
    if (group_ == nullptr) throw std::bad_alloc();
  }
  ~Group() { NETSESSION_GroupDestroy(group_); }
  Group(const Group&) = delete;
  Group& operator=(const Group&) = delete;
  Group(Group&& other) noexcept : group_(std::exchange(other.group_, nullptr)) {}
  Group& operator=(Group&& other) noexcept {
    if (this != &other) {
      NETSESSION_GroupDestroy(group_);
      group_ = std::exchange(other.group_, nullptr);
    }
    return *this;
  }

  // False when the session is in the group already (or memory is short).
  bool add(SessionRef session, void* user = nullptr) noexcept {
    return NETSESSION_GroupAdd(group_, session.get(), user) == 0;
  }
  // False when the session is not in the group. Safe inside the handler.
  bool remove(SessionRef session) noexcept {
    return NETSESSION_GroupRemove(group_, session.get()) == 0;
  }

  // Waits up to `timeout` (negative: without limit), does what is due and calls `handler`
  // once per event as handler(SessionRef, Event) or handler(SessionRef, Event, void* user).
  // Returns the number of events, 0 without any, -1 on failure. An exception thrown by the
  // handler ends the delivery of this run's later events and is rethrown once Run returns.
  template <typename Handler>
  int run(std::chrono::milliseconds timeout, Handler&& handler) {
    Delivery<std::remove_reference_t<Handler>> delivery{handler, nullptr};
    const int32_t events =
        NETSESSION_GroupRun(group_, Milliseconds(timeout), &Deliver<decltype(delivery)>, &delivery);
    if (delivery.error) std::rethrow_exception(delivery.error);
    return events;
  }

  // For a foreign event loop: watch descriptor() for readability and call run() with a time-out
  // of 0 when it is readable or when timeout() has passed (negative: no limit).
  int descriptor() const noexcept { return NETSESSION_GroupDescriptor(group_); }
  std::chrono::milliseconds timeout() const noexcept {
    return std::chrono::milliseconds(NETSESSION_GroupTimeout(group_));
  }
  bool set_reconnect_delay(std::chrono::milliseconds min, std::chrono::milliseconds max) noexcept {
    return NETSESSION_GroupSetReconnectDelay(group_, Milliseconds(min), Milliseconds(max)) == 0;
  }

  NetSessionGroup* get() const noexcept { return group_; }

 private:
  template <typename Handler>
  struct Delivery {
    Handler& handler;
    std::exception_ptr error;
  };

  static int32_t Milliseconds(std::chrono::milliseconds value) noexcept {
    constexpr auto kMost = std::chrono::milliseconds(INT32_MAX);
    if (value > kMost) return INT32_MAX;
    return value.count() < 0 ? -1 : static_cast<int32_t>(value.count());
  }

  template <typename D>
  static void Deliver(void* context, NetSession* session, void* user, uint32_t code) noexcept {
    auto& delivery = *static_cast<D*>(context);
    if (delivery.error) return;
    try {
      if constexpr (std::is_invocable_v<decltype(delivery.handler), SessionRef, Event, void*>) {
        delivery.handler(SessionRef(session), Event(code, session), user);
      } else {
        delivery.handler(SessionRef(session), Event(code, session));
      }
    } catch (...) {
      delivery.error = std::current_exception();
    }
  }

  NetSessionGroup* group_;
};

}  // namespace netsession

#endif  // NETSESSION_GROUP_HPP
