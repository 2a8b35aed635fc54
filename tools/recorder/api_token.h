// The bearer token that the footage routes ask for, read from the file the configuration
// names (api_token_file). The file is read at start and again every few seconds on a thread
// of its own, so a new token needs no restart and no request waits on the disk. The token is
// never logged; only a change of the file's state (readable or why not) is.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "log.h"

namespace netsession::recorder {

// Compares in a time that depends only on the length of `expected`.
bool SameSecret(std::string_view expected, std::string_view presented);

class ApiToken {
 public:
  enum class Verdict { kAccepted, kNoCredentials, kWrong, kNotConfigured };

  // An empty path: no token, and every footage request is refused.
  ApiToken(std::string path, LogFn log);
  ~ApiToken();
  ApiToken(const ApiToken&) = delete;
  ApiToken& operator=(const ApiToken&) = delete;

  // Judges an Authorization header ("Bearer TOKEN").
  Verdict Check(const std::string& authorization) const;

 private:
  void Read();

  const std::string path_;
  LogFn log_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::string token_;
  std::string problem_;  // why the file could not be read, as last logged
  std::thread reader_;
};

}  // namespace netsession::recorder
