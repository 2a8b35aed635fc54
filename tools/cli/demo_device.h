// --demo: a simulated device on a loopback ephemeral port, with one account whose password
// is drawn at random at start-up and handed to both sides in memory; it is never printed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace devsim {
class Simulator;
}

namespace netsession::cli {

class DemoDevice {
 public:
  static constexpr char kUser[] = "demo";

  // Starts the device; null (with `error`) when it cannot listen.
  static std::unique_ptr<DemoDevice> Start(const std::string& user, std::string* error);
  ~DemoDevice();
  DemoDevice(const DemoDevice&) = delete;
  DemoDevice& operator=(const DemoDevice&) = delete;

  uint16_t port() const { return port_; }
  const std::string& password() const { return password_; }

 private:
  DemoDevice() = default;

  std::unique_ptr<devsim::Simulator> simulator_;
  std::string password_;
  uint16_t port_ = 0;
};

// A random password of `length` letters and digits (the library takes at most 15).
std::string RandomPassword(size_t length);

}  // namespace netsession::cli
