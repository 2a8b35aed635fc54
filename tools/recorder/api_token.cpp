/*
 * Holds the secret from a token file in memory and checks bearer credentials against it. A
 * background thread rereads the file every five seconds, so the secret can change without a
 * restart, and mutex_ guards what the thread and callers share. A file that fails to read or is
 * too short empties token_, after which Check answers kNotConfigured and the former secret no
 * longer works.
 */
#include "api_token.h"

#include <algorithm>
#include <cctype>
#include <chrono>

#include "secret_file.h"

namespace netsession::recorder {
namespace {

constexpr auto kRereadInterval = std::chrono::seconds(5);
constexpr std::string_view kBearer = "bearer ";

}  // namespace

bool SameSecret(std::string_view expected, std::string_view presented) {
  // Without this, an empty secret would match empty credentials.
  if (expected.empty()) return false;
  unsigned difference = expected.size() == presented.size() ? 0 : 1;
  // Gathers differences instead of stopping at the first, so the time taken does not show how many
  // characters matched.
  for (size_t i = 0; i < expected.size(); ++i) {
    const char other = i < presented.size() ? presented[i] : 0;
    difference |= static_cast<unsigned char>(expected[i] ^ other);
  }
  return difference == 0;
}

ApiToken::ApiToken(std::string path, LogFn log) : path_(std::move(path)), log_(std::move(log)) {
  if (path_.empty()) return;
  Read();
  reader_ = std::thread([this] {
    std::unique_lock lock(mutex_);
    while (!wake_.wait_for(lock, kRereadInterval, [this] { return stopping_; })) {
      // Read locks mutex_ itself, and a std::mutex cannot be locked twice by one thread.
      lock.unlock();
      Read();
      lock.lock();
    }
  });
}

ApiToken::~ApiToken() {
  {
    std::lock_guard lock(mutex_);
    // Set under the lock, so the thread cannot miss it between testing the flag and going to
    // sleep.
    stopping_ = true;
  }
  wake_.notify_all();
  if (reader_.joinable()) reader_.join();
}

void ApiToken::Read() {
  std::string error;
  std::optional<std::string> token = ReadSecretFile(path_, &error);
  if (token && token->size() < kMinApiTokenLength) {
    error =
        path_ + ": the token is shorter than " + std::to_string(kMinApiTokenLength) + " characters";
  }
  std::lock_guard lock(mutex_);
  token_ = error.empty() ? std::move(*token) : std::string();
  // Logs a change of outcome only, so a lasting problem is not repeated every five seconds.
  if (error != problem_) {
    log_(error.empty() ? "api_token_file: read " + path_
                       : "api_token_file: " + error + "; footage is refused until it is fixed");
    problem_ = error;
  }
}

ApiToken::Verdict ApiToken::Check(const std::string& authorization) const {
  if (path_.empty()) return Verdict::kNotConfigured;
  // The scheme's name is case-insensitive.
  if (authorization.size() < kBearer.size() ||
      !std::equal(kBearer.begin(), kBearer.end(), authorization.begin(),
                  [](char a, char b) { return std::tolower(a) == std::tolower(b); })) {
    return Verdict::kNoCredentials;
  }
  const std::string_view presented = std::string_view(authorization).substr(kBearer.size());
  std::lock_guard lock(mutex_);
  if (token_.empty()) return Verdict::kNotConfigured;
  return SameSecret(token_, presented) ? Verdict::kAccepted : Verdict::kWrong;
}

}  // namespace netsession::recorder
