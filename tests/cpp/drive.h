// Drives a C++ session against the in-process simulator until an event of interest.
#pragma once

#include <netsession.hpp>

#include <chrono>
#include <optional>

namespace cpp_test {

// The host loop of the guide: wait, then process while it makes progress. Returns the first
// event for which `wanted` is true, or nothing after timeoutMs.
template <typename Predicate>
std::optional<netsession::Event> DriveUntil(netsession::SessionRef session, Predicate wanted,
                                            int timeoutMs = 5000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    session.wait(std::chrono::milliseconds(20));
    for (int idle = 0; idle < 2;) {
      const netsession::Event event = session.process();
      idle = event ? 0 : idle + 1;
      if (event && wanted(event)) return event;
    }
  }
  return std::nullopt;
}

inline auto KindIs(netsession::EventKind kind) {
  return [kind](const netsession::Event& event) { return event.kind() == kind; };
}

}  // namespace cpp_test
