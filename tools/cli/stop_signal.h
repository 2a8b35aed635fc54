// Ctrl-C and SIGTERM end the run cleanly: the loop sees the request, releases the session
// (its logout reaches the device) and prints the summary. A second Ctrl-C ends the process
// at once. SIGPIPE is ignored, so a broken connection or pipe shows up as an error result.
#pragma once

namespace netsession::cli {

void InstallStopHandlers();
bool StopRequested();

}  // namespace netsession::cli
