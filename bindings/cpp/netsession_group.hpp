// netsession_group.hpp: the C++ interface to the session group, header-only, C++17 or later.
//
// A thin layer over netsession_group.h: a move-only owner of the group, and run() with any
// callable as the event handler, called through a function template with no allocation.
//
//   netsession::Group group;
//   if (!group.add(session)) Fail();          // the session stays the caller's
//   for (;;) {
//     if (group.run(std::chrono::seconds(1), [](netsession::SessionRef s, netsession::Event e) {
//           if (e.kind() == netsession::EventKind::video) Use(e.payload());
//         }) < 0) Fail();
//   }
//
// Lifetimes: the handler's Event and its views are valid during the call only. Sessions stay
// the caller's; a Session added as such leaves the group when it is destroyed, and either may
// go first. Results are [[nodiscard]]: false or -1 is a refusal the caller must see.
#ifndef NETSESSION_GROUP_HPP
#define NETSESSION_GROUP_HPP

#include <netsession_group.h>

#include <chrono>
#include <exception>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

#include "netsession.hpp"

namespace netsession {

class Group {
 public:
  Group() : link_(std::make_shared<detail::GroupLink>()) {
    group_ = NETSESSION_GroupCreate();
    if (group_ == nullptr) throw std::bad_alloc();
    link_->group = group_;
    link_->remove = &RemoveFrom;
  }
  ~Group() { Destroy(); }
  Group(const Group&) = delete;
  Group& operator=(const Group&) = delete;
  Group(Group&& other) noexcept
      : group_(std::exchange(other.group_, nullptr)), link_(std::move(other.link_)) {}
  Group& operator=(Group&& other) noexcept {
    if (this != &other) {
      Destroy();
      group_ = std::exchange(other.group_, nullptr);
      link_ = std::move(other.link_);
    }
    return *this;
  }

  // An owned session, which leaves the group when it is destroyed. False when the session is
  // in the group already (or memory is short).
  [[nodiscard]] bool add(Session& session, void* user = nullptr) noexcept {
    if (!add(SessionRef(session.get()), user)) return false;
    session.group_ = link_;
    return true;
  }
  // A session owned elsewhere (adopted, or the handler's): remove it before it is released.
  [[nodiscard]] bool add(SessionRef session, void* user = nullptr) noexcept {
    return NETSESSION_GroupAdd(group_, session.get(), user) == 0;
  }
  // False when the session is not in the group. Safe inside the handler.
  [[nodiscard]] bool remove(Session& session) noexcept {
    if (!remove(SessionRef(session.get()))) return false;
    session.group_.reset();
    return true;
  }
  [[nodiscard]] bool remove(SessionRef session) noexcept {
    return NETSESSION_GroupRemove(group_, session.get()) == 0;
  }

  // For a handler that hands events on and finishes with them later: until resume(), the
  // group makes no Process call for a held session, so its event and views stay valid, and
  // what comes for it meanwhile waits. Safe inside the handler. False when the session is not
  // in the group.
  [[nodiscard]] bool hold(SessionRef session) noexcept {
    return NETSESSION_GroupHold(group_, session.get()) == 0;
  }
  [[nodiscard]] bool resume(SessionRef session) noexcept {
    return NETSESSION_GroupResume(group_, session.get()) == 0;
  }

  // Waits up to `timeout` (negative: without limit), does what is due and calls `handler`
  // once per event as handler(SessionRef, Event) or handler(SessionRef, Event, void* user).
  // Returns the number of events, 0 without any, -1 on failure. An exception thrown by the
  // handler ends the delivery of this run's later events and is rethrown once Run returns.
  template <typename Handler>
  [[nodiscard]] int run(std::chrono::milliseconds timeout, Handler&& handler) {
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
  // False for a negative delay or min above max.
  [[nodiscard]] bool set_reconnect_delay(std::chrono::milliseconds min,
                                         std::chrono::milliseconds max) noexcept {
    return NETSESSION_GroupSetReconnectDelay(group_, Milliseconds(min), Milliseconds(max)) == 0;
  }

  NetSessionGroup* get() const noexcept { return group_; }

 private:
  static int32_t RemoveFrom(void* group, NetSession* session) noexcept {
    return NETSESSION_GroupRemove(static_cast<NetSessionGroup*>(group), session);
  }

  // The sessions still linked to the group must not reach it once it is gone.
  void Destroy() noexcept {
    if (link_ != nullptr) link_->group = nullptr;
    NETSESSION_GroupDestroy(group_);
  }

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
  std::shared_ptr<detail::GroupLink> link_;
};

}  // namespace netsession

#endif  // NETSESSION_GROUP_HPP
