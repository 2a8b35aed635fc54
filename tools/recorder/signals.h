// SIGTERM and SIGINT ask the recorder to stop (a second one ends it at once); SIGHUP asks it
// to reload its configuration. The handlers only set flags that the main loop reads; SIGPIPE
// is ignored so that a closed connection shows up as an error result.
#pragma once

namespace netsession::recorder {

void InstallSignalHandlers();
bool StopRequested();
// True once per SIGHUP received since the last call.
bool TakeReloadRequest();

}  // namespace netsession::recorder
