// The output folder's entries, looked at without exceptions: a folder that cannot be read (gone,
// a symlink loop, no permission) is told by an error, never by a throw on the writer thread.
#pragma once

#include <string>
#include <vector>

namespace netsession::recorder {

// The names in `folder` but "." and "..", in no order; empty with `error` set when it cannot
// be read.
std::vector<std::string> FolderEntries(const std::string& folder, std::string* error);
// Whether `path` names a folder, following links; false for a loop or a dangling link.
bool IsFolder(const std::string& path);
// Whether anything is at `path`, a dangling link included.
bool PathTaken(const std::string& path);

}  // namespace netsession::recorder
