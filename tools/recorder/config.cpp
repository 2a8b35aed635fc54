/*
 * Turns a TOML text into a RecorderConfig, or into a list of errors. LoadConfig reads the file and
 * hands it to ParseConfig, which parses it and walks the tree with one Reader: Global first, then
 * Devices, because a device starts from the global segment limits and idle timeout. A failed check
 * notes an error and the walk goes on with a fallback value, so one run can report many problems.
 * ParseConfig gives the configuration out only when no error was noted, so those fallbacks never
 * reach the recorder. Warnings are returned beside it and do not hold it back.
 */
#include "config.h"

#include <toml++/toml.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <initializer_list>
#include <map>
#include <sstream>
#include <string_view>

#include "listen_address.h"
#include "netsession.h"
#include "regular_file.h"
#include "secret_file.h"

namespace netsession::recorder {
namespace {

// The library's limits on what a session is created with.
constexpr size_t kMaxDeviceNameLength = 64;
// Service numbers run from 0 to 5 and each becomes one bit of a 32-bit mask, so a count above 32
// would need a wider mask.
constexpr int64_t kServiceCount = 6;
constexpr uint64_t kMinSegmentBytes = 4096;
constexpr uint64_t kMinQueueBytes = NETSESSION_RX_CAPACITY;
// Durations end up as microseconds in 64 bits; a century is more than any setting needs.
constexpr double kMaxSeconds = 100 * 365 * 86400.0;
// Bounds the whole file, although only its first line is used.
constexpr size_t kMaxPasswordFileBytes = 4096;
constexpr size_t kMaxConfigFileBytes = 64u << 20;

// Serves the comparison of device names; the names themselves keep their case. The lambda takes an
// unsigned char because std::tolower is undefined for the negative values a plain char may hold.
std::string Lowercase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}
constexpr int64_t kMaxLeaseSeconds = 3600;

// A device's name becomes a folder name: letters, digits, '.', '-' and '_' only, and never a
// name that means something to the file system.
bool IsSafeName(std::string_view name) {
  // Refusing a leading dot keeps out "." and "..", and with '/' outside the permitted set a name
  // stays a single path component.
  if (name.empty() || name.size() > kMaxDeviceNameLength || name.front() == '.') return false;
  for (const char c : name) {
    // Written as plain ranges, not isalnum, so the locale has no say and the bytes of non-ASCII
    // letters fail.
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Collects problems instead of stopping at the first. The readers of single values return nothing
// both for an absent optional key and for a bad value, but only the bad value leaves an error, so
// a caller can apply its default in either case. The SecretSources are held by reference and must
// outlive the Reader. TakeErrors and TakeWarnings move the lists out, so they come last.
class Reader {
 public:
  Reader(std::string path, const SecretSources& secrets)
      : path_(std::move(path)), secrets_(secrets) {}

  // Keeps the first kMaxConfigErrors messages and only counts the rest, so one mistake repeated
  // over thousands of devices does not flood the result.
  void Fail(const toml::node* at, const std::string& key, const std::string& what) {
    if (errors_.size() < kMaxConfigErrors) {
      errors_.push_back(Where(at) + ": " + key + ": " + what);
    } else {
      ++moreErrors_;
    }
  }

  void Warn(const toml::node* at, const std::string& key, const std::string& what) {
    warnings_.push_back(Where(at) + ": " + key + ": warning: " + what);
  }

  // Includes the errors that were only counted. Device compares this number before and after its
  // checks; errors_.size() alone would stand still at 100 and a broken device would look good.
  size_t ErrorCount() const { return errors_.size() + moreErrors_; }

  // Every key of `table` must be one of `known`: a misspelt key is an error, not a default.
  void CheckKeys(const toml::table& table, const std::string& prefix,
                 std::initializer_list<std::string_view> known) {
    for (const auto& [key, value] : table) {
      bool found = false;
      for (const auto name : known) found = found || key.str() == name;
      if (!found) Fail(&value, prefix + std::string(key.str()), "unknown key");
    }
  }

  // The length is compared in bytes, so a letter that takes two bytes in UTF-8 counts as two. An
  // empty string passes here; Filled is the variant that refuses it.
  std::optional<std::string> String(const toml::table& table, const std::string& prefix,
                                    std::string_view key, size_t maxLength, bool required) {
    const toml::node* node = table.get(key);
    const std::string name = prefix + std::string(key);
    if (!node) {
      // A missing key has no position of its own, so the message points at the table that lacks
      // it.
      if (required) Fail(&table, name, "missing");
      return std::nullopt;
    }
    const auto* text = node->as_string();
    if (!text) {
      Fail(node, name, "must be a string");
      return std::nullopt;
    }
    if (text->get().size() > maxLength) {
      Fail(node, name, "longer than " + std::to_string(maxLength) + " characters");
      return std::nullopt;
    }
    // The library takes C strings: a NUL would silently cut the value there.
    if (text->get().find('\0') != std::string::npos) {
      Fail(node, name, "must not contain a NUL character");
      return std::nullopt;
    }
    return text->get();
  }

  // A string that must not be empty either.
  std::optional<std::string> Filled(const toml::table& table, const std::string& prefix,
                                    std::string_view key, size_t maxLength) {
    auto text = String(table, prefix, key, maxLength, true);
    if (text && text->empty()) {
      Fail(table.get(key), prefix + std::string(key), "must not be empty");
      return std::nullopt;
    }
    return text;
  }

  // Both bounds are inclusive. An absent key is no error here, so a caller that requires one has
  // to test for it, as Device does for the port. TOML's 5.0 is a float and is refused.
  std::optional<int64_t> Integer(const toml::table& table, const std::string& prefix,
                                 std::string_view key, int64_t min, int64_t max) {
    const toml::node* node = table.get(key);
    if (!node) return std::nullopt;
    const auto* number = node->as_integer();
    if (!number || number->get() < min || number->get() > max) {
      Fail(node, prefix + std::string(key),
           "must be a whole number from " + std::to_string(min) + " to " + std::to_string(max));
      return std::nullopt;
    }
    return number->get();
  }

  // A whole or decimal number above zero and at most `max` (never infinite or NaN).
  std::optional<double> Positive(const toml::table& table, const std::string& prefix,
                                 std::string_view key, double max = kMaxSeconds) {
    const toml::node* node = table.get(key);
    if (!node) return std::nullopt;
    // value<double> also converts a whole number, so both 60 and 60.0 are accepted.
    const auto value = node->value<double>();
    // The comparisons are negated on purpose: NaN makes each of them false, so it is refused,
    // which `*value <= 0 || *value > max` would let through.
    if (!value || !(*value > 0) || !(*value <= max)) {
      std::ostringstream what;
      what << "must be a number above 0 and at most " << max;
      Fail(node, prefix + std::string(key), what.str());
      return std::nullopt;
    }
    return value;
  }

  // Starts from the limits it is given and replaces only the keys present. Global passes the
  // built-in defaults and Device passes the result of [segments], so a device that sets only
  // max_bytes inherits the other three.
  SegmentLimits Segments(const toml::table& table, const std::string& prefix,
                         SegmentLimits limits) {
    CheckKeys(table, prefix, {"max_seconds", "max_bytes", "hard_cap_seconds", "hard_cap_bytes"});
    constexpr int64_t kMin = static_cast<int64_t>(kMinSegmentBytes);
    constexpr int64_t kMax = INT64_MAX;
    if (auto v = Positive(table, prefix, "max_seconds")) limits.maxSeconds = *v;
    if (auto v = Integer(table, prefix, "max_bytes", kMin, kMax)) limits.maxBytes = *v;
    if (auto v = Positive(table, prefix, "hard_cap_seconds")) limits.hardCapSeconds = *v;
    if (auto v = Integer(table, prefix, "hard_cap_bytes", kMin, kMax)) limits.hardCapBytes = *v;
    // A hard cap below its limit would cut every segment mid-group.
    if (limits.hardCapSeconds < limits.maxSeconds) {
      Fail(&table, prefix + "hard_cap_seconds", "must not be below max_seconds");
    }
    if (limits.hardCapBytes < limits.maxBytes) {
      Fail(&table, prefix + "hard_cap_bytes", "must not be below max_bytes");
    }
    return limits;
  }

  void Retention(const toml::table& table, RetentionConfig& retention) {
    CheckKeys(table, "retention.", {"max_age_days", "max_total_bytes"});
    // The limit in days is 36500, so the product in seconds stays within kMaxSeconds; 7 days
    // become 604800.
    if (auto days = Positive(table, "retention.", "max_age_days", kMaxSeconds / 86400)) {
      retention.maxAgeSeconds = *days * 86400;
    }
    if (auto bytes = Integer(table, "retention.", "max_total_bytes", 1, INT64_MAX)) {
      retention.maxTotalBytes = *bytes;
    }
  }

  // The token is read again while running; here it is only checked, and not kept.
  void ApiTokenFile(const std::string& file, const toml::node* at) {
    std::string error;
    const std::optional<std::string> token = ReadSecretFile(file, &error);
    if (!token) {
      Fail(at, "api_token_file", "cannot read " + error);
    } else if (token->size() < kMinApiTokenLength) {
      Fail(at, "api_token_file",
           "the token in " + file + " is shorter than " + std::to_string(kMinApiTokenLength) +
               " characters");
    }
  }

  std::optional<std::string> Password(const toml::table& table, const std::string& prefix) {
    // "password" is in Device's list of known keys just so that it gets this advice and not
    // "unknown key".
    if (const auto* plain = table.get("password")) {
      Fail(plain, prefix + "password",
           "passwords are not taken from the configuration; use password_file or password_env");
      return std::nullopt;
    }
    const auto file = String(table, prefix, "password_file", 4096, false);
    const auto variable = String(table, prefix, "password_env", 255, false);
    // Equal means both or neither, and either case is an error. Past this point exactly one of the
    // two holds a value, which the dereferences below rely on.
    if (file.has_value() == variable.has_value()) {
      Fail(&table, prefix + "password_file", "give exactly one of password_file and password_env");
      return std::nullopt;
    }
    std::optional<std::string> password;
    // Later messages point at the setting that was chosen, not at the device table.
    const toml::node* at = table.get(file ? "password_file" : "password_env");
    const std::string key = prefix + (file ? "password_file" : "password_env");
    // Without a getenv function in the sources, a variable counts as not set.
    if (file) {
      password = ReadFirstLine(*file, at, key);
    } else if (const char* value = secrets_.getenv ? secrets_.getenv(variable->c_str()) : nullptr) {
      password = value;
    } else {
      Fail(at, key, "the environment variable " + *variable + " is not set");
    }
    // Applies to both sources, since the value of an environment variable has passed no other
    // length check.
    if (password && password->size() > NETSESSION_PASSWORD_MAX) {
      Fail(
          at, key,
          "the password is longer than " + std::to_string(NETSESSION_PASSWORD_MAX) + " characters");
      return std::nullopt;
    }
    return password;
  }

  // The first line of a password file, without its line ending.
  std::optional<std::string> ReadFirstLine(const std::string& file, const toml::node* at,
                                           const std::string& key) {
    RegularFile content;
    std::string error;
    if (!ReadRegularFile(file, kMaxPasswordFileBytes, &content, &error)) {
      Fail(at, key, "cannot read " + file + ": " + error);
      return std::nullopt;
    }
    // A file without a newline makes find return npos, and substr then takes the whole text. One
    // '\r' is removed after that, so a file with CRLF endings gives the same password.
    std::string line = content.text.substr(0, content.text.find('\n'));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) {
      Fail(at, key, file + " holds no password on its first line");
      return std::nullopt;
    }
    // String makes this check for values in the TOML text, but the content of a password file
    // never passes through it.
    if (line.find('\0') != std::string::npos) {
      Fail(at, key, file + ": the password must not contain a NUL character");
      return std::nullopt;
    }
    // Looks at the group and other bits: 0640 & 077 is 040 and warns, 0600 gives 0 and does not.
    // The password is used in both cases.
    if ((content.mode & 077) != 0) {
      char mode[16];
      std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(content.mode & 07777));
      Warn(at, key, file + " is open to group or others (mode " + mode + "); chmod 600 it");
    }
    return line;
  }

  // Builds the bit mask of requested services: [0, 2, 5] gives 1 + 4 + 32 = 37. A repeated number
  // sets the same bit again, and an absent key means no services.
  uint32_t Services(const toml::table& table, const std::string& prefix) {
    const toml::node* node = table.get("services");
    if (!node) return 0;
    const auto* list = node->as_array();
    uint32_t services = 0;
    const std::string what =
        "must be a list of service numbers from 0 to " + std::to_string(kServiceCount - 1);
    if (!list) {
      Fail(node, prefix + "services", what);
      return 0;
    }
    for (const auto& item : *list) {
      const auto number = item.value<int64_t>();
      // is_integer comes first, so the optional is read only when the item is an integer and
      // therefore has a value. It also refuses 2.0, which value<int64_t> could convert.
      if (!item.is_integer() || *number < 0 || *number >= kServiceCount) {
        Fail(&item, prefix + "services", what);
        // Goes on with the next item so that each wrong one gets its own message.
        continue;
      }
      services |= 1u << *number;
    }
    return services;
  }

  // Reads one device table in full even after an error, and returns nothing if this table added
  // any.
  std::optional<DeviceConfig> Device(const toml::table& table, const std::string& prefix,
                                     const RecorderConfig& defaults) {
    CheckKeys(table, prefix,
              {"name", "host", "port", "user", "password", "password_file", "password_env",
               "aux_name", "stream_mode", "services", "segments", "idle_timeout_seconds"});
    // Errors of earlier devices or of the global settings must not spoil this one, so only the
    // growth from here on counts.
    const size_t before = ErrorCount();
    DeviceConfig device;
    // The empty name and the zero port used as fallbacks below come with an error already noted,
    // so the device that holds them is dropped at the end.
    device.name = Filled(table, prefix, "name", kMaxDeviceNameLength).value_or("");
    if (!device.name.empty() && !IsSafeName(device.name)) {
      Fail(table.get("name"), prefix + "name",
           "use letters, digits, '.', '-' and '_' only, not starting with '.'");
    }
    device.host = Filled(table, prefix, "host", NETSESSION_HOST_MAX).value_or("");
    // Integer stays silent about an absent key, and the port has no default.
    if (!table.get("port")) Fail(&table, prefix + "port", "missing");
    device.port = static_cast<uint16_t>(Integer(table, prefix, "port", 1, 65535).value_or(0));
    device.user = String(table, prefix, "user", NETSESSION_USER_NAME_MAX, false).value_or("");
    device.auxName = String(table, prefix, "aux_name", NETSESSION_AUX_NAME_MAX, false).value_or("");
    device.streamMode =
        static_cast<int32_t>(Integer(table, prefix, "stream_mode", 1, 4).value_or(1));
    device.services = Services(table, prefix);
    device.password = Password(table, prefix).value_or("");
    device.idleTimeoutSeconds =
        Positive(table, prefix, "idle_timeout_seconds").value_or(defaults.idleTimeoutSeconds);
    // Without a segments table the device takes the defaults whole.
    device.segments = defaults.segmentDefaults;
    if (const toml::node* segments = table.get("segments")) {
      if (const auto* limits = segments->as_table()) {
        device.segments = Segments(*limits, prefix + "segments.", defaults.segmentDefaults);
      } else {
        Fail(segments, prefix + "segments", "must be a table");
      }
    }
    if (ErrorCount() != before) return std::nullopt;
    return device;
  }

  // Device names must be unique because each is a folder under the output folder. Having no device
  // at all is accepted.
  void Devices(const toml::table& root, RecorderConfig& config) {
    const toml::node* node = root.get("device");
    if (!node) return;
    const auto* list = node->as_array();
    // After this test as_table() cannot be null for an element, so the loop dereferences it
    // unchecked.
    if (!list || !list->is_array_of_tables()) {
      Fail(node, "device", "must be a list of [[device]] tables");
      return;
    }
    // Names compared without case: on a case-insensitive disk two such folders are one.
    std::map<std::string, std::string> names;
    for (size_t i = 0; i < list->size(); ++i) {
      const auto& table = *list->get(i)->as_table();
      const std::string prefix = "device[" + std::to_string(i) + "].";
      auto device = Device(table, prefix, config);
      // A duplicate is reported even when either device has other errors.
      const auto* name = table.get("name") ? table.get("name")->as_string() : nullptr;
      if (name && !name->get().empty()) {
        // The key is the lower-case name and the value the spelling seen first. With "Cam1" in the
        // map, "cam1" is not added, and as the spellings differ the message says that only the
        // case does.
        const auto [other, added] = names.emplace(Lowercase(name->get()), name->get());
        if (!added) {
          Fail(name, prefix + "name",
               other->second == name->get()
                   ? "another device has the name " + name->get()
                   : "differs only in case from another device's name " + other->second);
          continue;
        }
      }
      if (device) config.devices.push_back(std::move(*device));
    }
  }

  // A number of loop threads, or "auto" (stored as 0) for one per core available.
  void Threads(const toml::table& root, RecorderConfig& config) {
    constexpr int64_t kMaxThreads = 1024;
    const toml::node* node = root.get("threads");
    if (!node) return;
    // Only the word "auto" leads to the stored 0; a literal 0 in the file falls through to the
    // error.
    if (const auto* text = node->as_string(); text && text->get() == "auto") {
      config.threads = 0;
    } else if (const auto* number = node->as_integer();
               number && number->get() >= 1 && number->get() <= kMaxThreads) {
      config.threads = static_cast<uint32_t>(number->get());
    } else {
      Fail(node, "threads",
           "must be \"auto\" or a whole number from 1 to " + std::to_string(kMaxThreads));
    }
  }

  // Fills in everything except the devices. A key that is absent leaves the default of
  // RecorderConfig in place.
  void Global(const toml::table& root, RecorderConfig& config) {
    CheckKeys(root, "",
              {"output_dir", "listen", "api_token_file", "threads", "queue_bytes",
               "total_queue_bytes", "reconnect_min_ms", "reconnect_max_ms", "idle_timeout_seconds",
               "retention", "segments", "device", "fleet"});
    config.outputDir = String(root, "", "output_dir", 4096, true).value_or("");
    if (root.get("output_dir") && config.outputDir.empty()) {
      Fail(root.get("output_dir"), "output_dir", "must not be empty");
    }
    if (auto listen = String(root, "", "listen", 255, false)) {
      std::string error;
      if (!ParseListenAddress(*listen, &config.listenHost, &config.listenPort, &error)) {
        Fail(root.get("listen"), "listen", error);
      }
    }
    if (auto file = String(root, "", "api_token_file", 4096, false)) {
      // Checks the token now so that a bad file stops the start, then keeps just the path.
      ApiTokenFile(*file, root.get("api_token_file"));
      config.apiTokenFile = *file;
    }
    Threads(root, config);
    constexpr int64_t kMinQueue = static_cast<int64_t>(kMinQueueBytes);
    if (auto v = Integer(root, "", "queue_bytes", kMinQueue, INT64_MAX)) config.queueBytes = *v;
    if (auto v = Integer(root, "", "total_queue_bytes", kMinQueue, INT64_MAX)) {
      config.totalQueueBytes = *v;
    }
    constexpr int64_t kMaxDelay = 3600000;
    // Zero is allowed, for no delay. The upper limit of 3600000 fits in 32 bits, so the cast loses
    // nothing.
    if (auto v = Integer(root, "", "reconnect_min_ms", 0, kMaxDelay)) {
      config.reconnectMinMs = static_cast<int32_t>(*v);
    }
    if (auto v = Integer(root, "", "reconnect_max_ms", 0, kMaxDelay)) {
      config.reconnectMaxMs = static_cast<int32_t>(*v);
    }
    if (auto v = Positive(root, "", "idle_timeout_seconds")) config.idleTimeoutSeconds = *v;
    // Runs after both are read, so a single setting is also compared with the other one's default.
    if (config.reconnectMaxMs < config.reconnectMinMs) {
      Fail(root.get("reconnect_max_ms"), "reconnect_max_ms", "must not be below reconnect_min_ms");
    }
    if (const toml::node* node = root.get("retention")) {
      if (const auto* table = node->as_table()) {
        Retention(*table, config.retention);
      } else {
        Fail(node, "retention", "must be a table");
      }
    }
    if (const toml::node* node = root.get("fleet")) {
      if (const auto* table = node->as_table()) {
        Fleet(*table, config);
      } else {
        Fail(node, "fleet", "must be a table");
      }
    }
    if (const toml::node* node = root.get("segments")) {
      if (const auto* table = node->as_table()) {
        // Has to be done before Devices runs, since each device copies these values.
        config.segmentDefaults = Segments(*table, "segments.", {});
      } else {
        Fail(node, "segments", "must be a table");
      }
    }
  }

  // Reads the [fleet] table. Its presence alone turns the fleet on, and endpoints is the one key
  // without a fallback.
  void Fleet(const toml::table& table, RecorderConfig& config) {
    CheckKeys(table, "fleet.", {"endpoints", "member", "lease_seconds", "key_prefix"});
    FleetConfig fleet;
    const toml::node* node = table.get("endpoints");
    const auto* list = node ? node->as_array() : nullptr;
    if (!list || list->empty()) {
      Fail(node ? node : &table, "fleet.endpoints",
           "must be a list of etcd addresses such as \"http://10.0.0.5:2379\"");
    } else {
      // A bad item still adds an entry, but its error keeps the whole configuration from being
      // used.
      for (const auto& item : *list) fleet.endpoints.push_back(Endpoint(item));
    }
    if (auto member = String(table, "fleet.", "member", kMaxDeviceNameLength, false)) {
      fleet.member = *member;
    } else {
      // The host name is the default member name and goes through the same name check as a
      // configured one. If it cannot be read it is empty, which IsSafeName refuses, so the failure
      // ends as an error on fleet.member.
      fleet.member = HostName();
    }
    if (!IsSafeName(fleet.member)) {
      Fail(table.get("member") ? table.get("member") : &table, "fleet.member",
           "\"" + fleet.member + "\": use letters, digits, '.', '-' and '_' only");
    }
    if (auto v = Integer(table, "fleet.", "lease_seconds", 1, kMaxLeaseSeconds)) {
      fleet.leaseSeconds = *v;
    }
    if (auto prefix = String(table, "fleet.", "key_prefix", 255, false)) {
      if (prefix->empty()) Fail(table.get("key_prefix"), "fleet.key_prefix", "must not be empty");
      fleet.keyPrefix = *prefix;
    }
    config.fleet = std::move(fleet);
  }

  // "http://HOST:PORT"; TLS is not spoken.
  EtcdEndpoint Endpoint(const toml::node& item) {
    constexpr std::string_view kScheme = "http://";
    EtcdEndpoint endpoint;
    const auto text = item.value<std::string>();
    std::string ignored;
    if (text && text->rfind(kScheme, 0) == 0 &&
        ParseListenAddress(text->substr(kScheme.size()), &endpoint.host, &endpoint.port,
                           &ignored) &&
        !endpoint.host.empty() && endpoint.port != 0) {
      return endpoint;
    }
    Fail(&item, "fleet.endpoints", "must be \"http://HOST:PORT\" (TLS is not spoken)");
    return endpoint;
  }

  static std::string HostName() {
    // The buffer is zeroed and one byte is held back, so the name is terminated even if
    // gethostname cuts it.
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return {};
    return name;
  }

  std::vector<std::string> TakeErrors() {
    // Added past the limit, so the list can hold kMaxConfigErrors + 1 lines.
    if (moreErrors_ > 0)
      errors_.push_back("... and " + std::to_string(moreErrors_) + " more errors");
    return std::move(errors_);
  }
  std::vector<std::string> TakeWarnings() { return std::move(warnings_); }

 private:
  // Gives "FILE:LINE", or the path alone when there is no node to point at.
  std::string Where(const toml::node* at) const {
    return at ? path_ + ":" + std::to_string(at->source().begin.line) : path_;
  }

  std::string path_;
  const SecretSources& secrets_;
  std::vector<std::string> errors_;
  size_t moreErrors_ = 0;  // past kMaxConfigErrors: counted, not kept
  std::vector<std::string> warnings_;
};

}  // namespace

ConfigResult ParseConfig(const std::string& text, const std::string& path,
                         const SecretSources& secrets) {
  ConfigResult result;
  toml::table root;
  try {
    // A syntax error leaves no tree to walk, so it is returned as the only error.
    root = toml::parse(text, path);
  } catch (const toml::parse_error& error) {
    result.errors.push_back(path + ":" + std::to_string(error.source().begin.line) + ": " +
                            std::string(error.description()));
    return result;
  }
  Reader reader(path, secrets);
  RecorderConfig config;
  config.sourcePath = path;
  // This order matters: Devices reads the defaults that Global has just stored in `config`.
  reader.Global(root, config);
  reader.Devices(root, config);
  result.errors = reader.TakeErrors();
  result.warnings = reader.TakeWarnings();
  // The single place where a configuration is let out, and only when the error list is empty.
  if (result.errors.empty()) result.config = std::move(config);
  return result;
}

ConfigResult LoadConfig(const std::string& path, const SecretSources& secrets) {
  RegularFile file;
  std::string error;
  // Nothing has been parsed yet, so this message carries no line or key.
  if (!ReadRegularFile(path, kMaxConfigFileBytes, &file, &error)) {
    return {std::nullopt, {path + ": cannot read: " + error}, {}};
  }
  return ParseConfig(file.text, path, secrets);
}

}  // namespace netsession::recorder
