// Compiled by the test cpp.results_are_nodiscard, which expects one warning per call below:
// each result is a refusal (false, or -1) that a caller must not drop unseen.
#include <netsession_group.hpp>

#include <chrono>

void DropsEveryResult(netsession::Group& group, netsession::Session& session) {
  group.add(session);
  group.remove(session);
  group.hold(netsession::SessionRef(session.get()));
  group.resume(netsession::SessionRef(session.get()));
  group.set_reconnect_delay(std::chrono::milliseconds(1), std::chrono::milliseconds(2));
  group.run(std::chrono::milliseconds(0), [](netsession::SessionRef, netsession::Event) {});
}
