#include "partial_recovery.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "folder_entries.h"
#include "recording/recovery.h"
#include "segment_entry.h"
#include "segment_names.h"

namespace netsession::recorder {
namespace {

void RecoverFile(const std::string& folder, const std::string& device, const std::string& name,
                 SegmentCatalog& catalog, const LogFn& log) {
  const std::string path = folder + "/" + name;
  const recording::Recovery recovery = recording::RecoverFile(path);
  if (!recovery.recovered) {
    log("cannot recover " + path + ": " + recovery.error + "; left as it is");
    return;
  }
  if (recovery.summary.records == 0) {
    log("recovered " + path + ": no whole record; deleted");
    ::unlink(path.c_str());
    return;
  }
  const std::string closedName = ClosedName(name);
  const std::string closed = folder + "/" + closedName;
  if (::rename(path.c_str(), closed.c_str()) != 0) {
    log("cannot rename " + path + ": " + std::strerror(errno));
    return;
  }
  log("recovered " + path + ": kept " + std::to_string(recovery.summary.records) +
      " records, cut " + std::to_string(recovery.cutBytes) + " bytes");
  const IndexEntry entry = EntryOf(closedName, recovery.summary, recovery.keptBytes);
  catalog.Add(device, entry);
  std::string indexError;
  if (!AppendIndexLine(folder + "/" + kIndexFileName, entry, &indexError)) log(indexError);
}

}  // namespace

void RecoverPartials(const std::string& outputDir, const FolderFilter& owns,
                     SegmentCatalog& catalog, const LogFn& log) {
  // Read without exceptions: a device folder that is a symlink loop or unreadable is passed.
  std::string error;
  for (const auto& device : FolderEntries(outputDir, &error)) {
    const std::string folder = outputDir + "/" + device;
    if (!owns(device) || !IsFolder(folder)) continue;
    for (const auto& name : FolderEntries(folder, &error)) {
      if (IsPartialName(name)) RecoverFile(folder, device, name, catalog, log);
    }
  }
}

}  // namespace netsession::recorder
