/*
 * Runs a simulated device inside the process. Start draws a password, registers it as the sole
 * account, opens the listening port and only then hands the simulator to its thread; destroying
 * the object stops it.
 */
#include "demo_device.h"

#include <cstdio>
#include <random>
#include <string_view>

#include "devsim.h"

namespace netsession::cli {

std::string RandomPassword(size_t length) {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device source;
  // Both bounds are inclusive, hence the size less one.
  std::uniform_int_distribution<size_t> pick(0, kAlphabet.size() - 1);
  std::string password;
  for (size_t i = 0; i < length; ++i) password += kAlphabet[pick(source)];
  return password;
}

std::unique_ptr<DemoDevice> DemoDevice::Start(const std::string& user, std::string* error) {
  // The constructor is private, so std::make_unique cannot be used here.
  std::unique_ptr<DemoDevice> demo(new DemoDevice);
  demo->password_ = RandomPassword(12);
  devsim::Options options;
  options.accounts.push_back({user, demo->password_});
  // The device's own account of each connection, on standard error beside the events.
  options.log = [](std::string_view line) {
    // A string_view need not end in a null character, so the length is passed as the precision.
    std::fprintf(stderr, "device: %.*s\n", static_cast<int>(line.size()), line.data());
  };
  demo->simulator_ = std::make_unique<devsim::Simulator>(std::move(options));
  if (!demo->simulator_->Start()) {
    *error = "the demo device cannot listen on loopback";
    // Leaving here destroys the object, so Stop also runs on a simulator whose Start failed and
    // has to accept that.
    return nullptr;
  }
  demo->port_ = demo->simulator_->Port();
  demo->simulator_->StartThread();
  return demo;
}

DemoDevice::~DemoDevice() {
  if (simulator_) simulator_->Stop();
}

}  // namespace netsession::cli
