// A place where the disk fills up on demand, for the disk-full tests: a 4 MiB tmpfs mounted
// for the test where the process may mount (as root), else the file size limit
// (RLIMIT_FSIZE) of the whole process, which makes writes past a small size fail with EFBIG.
// Fill() leaves no room; Free() gives it back.
#pragma once

#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>

#include "scratch_folder.h"

namespace netsession::recorder::test {

class SmallDisk {
 public:
  SmallDisk() : path_(folder_ / "disk") {
    std::filesystem::create_directories(path_);
    mounted_ = ::mount("tmpfs", path_.c_str(), "tmpfs", 0, "size=4m") == 0;
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails instead of killing the process
  }
  ~SmallDisk() {
    Free();
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  const std::string& path() const { return path_; }
  // "tmpfs" or "RLIMIT_FSIZE", for messages.
  const char* kind() const { return mounted_ ? "tmpfs" : "RLIMIT_FSIZE"; }
  // The errno a full disk gives here.
  int fullError() const { return mounted_ ? ENOSPC : EFBIG; }

  void Fill() {
    if (!mounted_) {
      const rlimit tight{kLimitBytes, saved_.rlim_max};
      ::setrlimit(RLIMIT_FSIZE, &tight);
      return;
    }
    std::FILE* filler = std::fopen((path_ + "/filler").c_str(), "wb");
    static const char block[4096] = {};
    while (filler && std::fwrite(block, 1, sizeof block, filler) == sizeof block) {
    }
    if (filler) std::fclose(filler);
  }

  void Free() {
    if (!mounted_) {
      ::setrlimit(RLIMIT_FSIZE, &saved_);
      return;
    }
    std::remove((path_ + "/filler").c_str());
  }

 private:
  static constexpr rlim_t kLimitBytes = 64 * 1024;

  ScratchFolder folder_;
  std::string path_;
  bool mounted_ = false;
  rlimit saved_{};
};

}  // namespace netsession::recorder::test
