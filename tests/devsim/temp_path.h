// Scratch file names of one test process: ctest runs test processes side by side.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace devsim_test {

inline std::string TempPath(const std::string& name) {
  return ::testing::TempDir() + name + "_" + std::to_string(::getpid());
}

}  // namespace devsim_test
