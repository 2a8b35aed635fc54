// The recorder's configuration loader on any text: it either gives a configuration or errors
// (never both, never neither), keeps at most its cap of errors, and every device it accepts
// holds values the library takes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/recorder/config.h"

namespace {

[[noreturn]] void Violated(const char* what) {
  std::fprintf(stderr, "configuration invariant violated: %s\n", what);
  std::abort();
}

const char* Environment(const char* name) {
  return std::string(name) == "PASSWORD" ? "secret" : nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  using namespace netsession::recorder;
  const ConfigResult result = ParseConfig(text, "fuzz.toml", SecretSources{Environment});
  if (result.config.has_value() == !result.errors.empty()) Violated("config and errors");
  if (result.errors.size() > kMaxConfigErrors + 1) Violated("more errors than the cap");
  if (!result.config) return 0;
  if (result.config->outputDir.empty()) Violated("an empty output folder");
  for (const DeviceConfig& device : result.config->devices) {
    if (device.name.empty() || device.host.empty()) Violated("an empty name or host");
    if (device.host.find('\0') != std::string::npos) Violated("a NUL in a host");
    if (!(device.segments.maxSeconds > 0 && device.segments.hardCapSeconds < 1e10)) {
      Violated("a segment duration out of range");
    }
    if (!(device.idleTimeoutSeconds > 0 && device.idleTimeoutSeconds < 1e10)) {
      Violated("an idle time-out out of range");
    }
  }
  return 0;
}
