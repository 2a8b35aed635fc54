// Every poller the platform has, as cases of a parameterised test named after each.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "event_loop/poller.h"

namespace netsession::event_loop::test {

struct PollerCase {
  const char* name;
  std::unique_ptr<Poller> (*make)();
};

inline std::vector<PollerCase> Pollers() {
  std::vector<PollerCase> pollers{{"poll", MakePollPoller}};
#if defined(__linux__)
  pollers.push_back({"epoll", MakeEpollPoller});
#endif
  return pollers;
}

inline std::string PollerName(const ::testing::TestParamInfo<PollerCase>& test) {
  return test.param.name;
}

}  // namespace netsession::event_loop::test
