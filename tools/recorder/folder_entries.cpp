/*
 * Wraps the system's folder calls so that failures come back as values; on success FolderEntries
 * leaves the error text as it was, so callers should pass an empty one.
 */
#include "folder_entries.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace netsession::recorder {

std::vector<std::string> FolderEntries(const std::string& folder, std::string* error) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) {
    *error = std::strerror(errno);
    return names;
  }
  // readdir returns null both at the end and on a failure; only errno tells them apart.
  errno = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  if (errno != 0) *error = std::strerror(errno);
  ::closedir(dir);
  return names;
}

bool IsFolder(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool PathTaken(const std::string& path) {
  struct stat info {};
  // lstat looks at a link itself, and a failure other than ENOENT counts as taken.
  return ::lstat(path.c_str(), &info) == 0 || errno != ENOENT;
}

}  // namespace netsession::recorder
