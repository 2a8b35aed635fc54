/*
 * Walks the device folders at start-up and turns each partial segment into a closed one: cut,
 * rename, catalog, index. A failure is logged and ends the work on that file alone. The catalog is
 * changed directly, so this has to run before the keeper's thread takes it over.
 */
#include "partial_recovery.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "recording/recovery.h"
#include "segment_entry.h"
#include "segment_names.h"

namespace netsession::recorder {

namespace fs = std::filesystem;

namespace {

void RecoverFile(const fs::path& folder, const std::string& device, const std::string& name,
                 SegmentCatalog& catalog, const LogFn& log) {
  const std::string path = (folder / name).string();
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
  const std::string closed = (folder / closedName).string();
  // Renaming comes before the catalog and the index, so neither names a file that does not exist.
  // After a failure the file keeps its partial name and the next start tries it again.
  if (::rename(path.c_str(), closed.c_str()) != 0) {
    log("cannot rename " + path + ": " + std::strerror(errno));
    return;
  }
  log("recovered " + path + ": kept " + std::to_string(recovery.summary.records) +
      " records, cut " + std::to_string(recovery.cutBytes) + " bytes");
  const IndexEntry entry = EntryOf(closedName, recovery.summary, recovery.keptBytes);
  // The catalog takes the entry before the index is tried, so a refused index line does not hide
  // the segment from it.
  catalog.Add(device, entry);
  std::string indexError;
  if (!AppendIndexLine((folder / kIndexFileName).string(), entry, &indexError)) log(indexError);
}

}  // namespace

void RecoverPartials(const std::string& outputDir, const FolderFilter& owns,
                     SegmentCatalog& catalog, const LogFn& log) {
  // Given an error code, the iterator is empty for a folder it cannot open instead of throwing, so
  // a missing output folder means nothing to recover.
  std::error_code error;
  for (const auto& folder : fs::directory_iterator(outputDir, error)) {
    if (!folder.is_directory(error)) continue;
    const std::string device = folder.path().filename().string();
    if (!owns(device)) continue;
    for (const auto& file : fs::directory_iterator(folder.path(), error)) {
      const std::string name = file.path().filename().string();
      if (IsPartialName(name)) RecoverFile(folder.path(), device, name, catalog, log);
    }
  }
}

}  // namespace netsession::recorder
