/*
 * Runs at most one load at a time on an async thread and folds all requests made before its result
 * is taken into one further load.
 */
#include "config_reloader.h"

#include <chrono>
#include <exception>

namespace netsession::recorder {

void ConfigReloader::Start() {
  pending_ = std::async(std::launch::async, [load = load_] {
    try {
      return load();
    } catch (const std::exception& error) {
      // A thrown error becomes an ordinary failed result, so Take does not throw it.
      ConfigResult failed;
      failed.errors.push_back(std::string("cannot read the configuration: ") + error.what());
      return failed;
    }
  });
}

void ConfigReloader::Request() {
  if (pending_.valid()) {
    again_ = true;
    return;
  }
  Start();
}

std::optional<ConfigResult> ConfigReloader::Take() {
  if (!pending_.valid() ||
      pending_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    return std::nullopt;
  }
  // get() empties `pending_`, which lets Start assign a new future without waiting.
  ConfigResult result = pending_.get();
  if (again_) {
    again_ = false;
    Start();
  }
  return result;
}

}  // namespace netsession::recorder
