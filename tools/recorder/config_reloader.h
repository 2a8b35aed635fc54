// A reload's file work on a thread of its own: the configuration and the password files it
// names are read there, so the loop thread only ever applies a finished result.
#pragma once

#include <functional>
#include <future>
#include <optional>

#include "config.h"

namespace netsession::recorder {

class ConfigReloader {
 public:
  using LoadFn = std::function<ConfigResult()>;
  explicit ConfigReloader(LoadFn load) : load_(std::move(load)) {}

  // Starts a read; one asked for while another runs starts when that one is taken, so the
  // last request always sees the file as it is after it.
  void Request();
  // The finished read, once; nothing while it runs or when none was asked for.
  std::optional<ConfigResult> Take();

 private:
  void Start();

  LoadFn load_;
  std::future<ConfigResult> pending_;
  bool again_ = false;
};

}  // namespace netsession::recorder
