// The recorder's configuration: one TOML file with the global settings and the list of
// devices. Everything is checked when the file is read, so a bad file never starts anything;
// each error names the file, the line and the key. Passwords are never written in the file
// itself: a device names a file holding its password or an environment variable.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fleet_config.h"
#include "netsession_group.h"

namespace netsession::recorder {

// When a segment ends. Durations and sizes are checked at frame-group starts only, so every
// segment starts with a whole group; the hard caps end a segment at any message, for devices
// that never start a new group.
struct SegmentLimits {
  double maxSeconds = 60;
  uint64_t maxBytes = 256ull << 20;
  double hardCapSeconds = 120;
  uint64_t hardCapBytes = 512ull << 20;

  bool operator==(const SegmentLimits&) const = default;
};

struct DeviceConfig {
  std::string name;  // also the name of the device's folder under the output folder
  std::string host;
  uint16_t port = 0;
  std::string user;
  std::string password;  // read from the password file or the environment; never logged
  std::string auxName;
  int32_t streamMode = 1;
  uint32_t services = 0;  // bit i asks for service i
  SegmentLimits segments;
  double idleTimeoutSeconds = 10;  // online without video this long: disconnect and reconnect

  bool operator==(const DeviceConfig&) const = default;
};

struct RetentionConfig {
  double maxAgeSeconds = 0;    // 0: no limit by age
  uint64_t maxTotalBytes = 0;  // 0: no limit by size; counts every device's segments, open ones too

  bool operator==(const RetentionConfig&) const = default;
};

struct RecorderConfig {
  std::string sourcePath;  // the file it was read from, for messages
  std::string outputDir;
  std::string listenHost = "127.0.0.1";
  uint16_t listenPort = 8480;         // 0 picks an ephemeral port
  std::string apiTokenFile;           // the footage routes' bearer token; empty: no footage
  uint32_t threads = 1;               // loop threads, each with a writer; 0: one per core
  uint64_t queueBytes = 32ull << 20;  // per device, what may wait for the disk
  // Every device together: each recording device holds a 64 KiB block in progress, so this
  // fits about 2,000 devices with room for the disk to lag.
  uint64_t totalQueueBytes = 256ull << 20;
  int32_t reconnectMinMs = NETSESSION_GROUP_RECONNECT_MIN_MS;
  int32_t reconnectMaxMs = NETSESSION_GROUP_RECONNECT_MAX_MS;
  double idleTimeoutSeconds = 10;  // for every device without its own
  RetentionConfig retention;
  SegmentLimits segmentDefaults;  // [segments]: for every device without its own
  std::vector<DeviceConfig> devices;
  std::optional<FleetConfig> fleet;  // [fleet]: shared with other recorders through etcd
};

// How a device's password is found; tests replace the environment.
struct SecretSources {
  const char* (*getenv)(const char* name) = nullptr;
};

struct ConfigResult {
  std::optional<RecorderConfig> config;
  // "FILE:LINE: KEY: what is wrong", one per problem; past the first kMaxConfigErrors, one
  // line more with the count of the rest.
  std::vector<std::string> errors;
  std::vector<std::string> warnings;  // the same form; they start nothing less
};

inline constexpr size_t kMaxConfigErrors = 100;

ConfigResult LoadConfig(const std::string& path, const SecretSources& secrets);
ConfigResult ParseConfig(const std::string& text, const std::string& path,
                         const SecretSources& secrets);

}  // namespace netsession::recorder
