// Start-up recovery: every NAME.partial an earlier run left in the folders the recorder owns
// is cut after its last whole record, renamed to NAME, indexed and added to the catalog; one
// without a whole header is left as it is and logged.
#pragma once

#include <functional>
#include <string>

#include "log.h"
#include "segment_catalog.h"

namespace netsession::recorder {

// Which device folders under the output folder are this recorder's: recorders of other shards
// may share the output folder.
using FolderFilter = std::function<bool(const std::string& device)>;

void RecoverPartials(const std::string& outputDir, const FolderFilter& owns,
                     SegmentCatalog& catalog, const LogFn& log);

}  // namespace netsession::recorder
