// The run's spine: start-up order, command line, the closing screen and the
// one orderly end, around the page or the forced chat.
#pragma once

#include <string>
#include <vector>

#include "host/host.h"

namespace app {

// The whole run on a host: returns the process exit code. Every end of the
// program (orderly, early, run-time error) comes back here.
int RunProgram(host::Host& h, const std::vector<std::string>& args);
// RunProgram after its host is set and its state reset: a test that sets
// what ResetAll would clear calls ResetAll, makes its setting, then this.
int RunSession(host::Host& h, const std::vector<std::string>& args);

// Resets every subsystem's state, so runs can follow each other in one process.
void ResetAll();

// After a run that ended on a missing file (a run-time error 2 or 3, or an
// early end): one line for standard error naming the file, the directory it
// was looked for in and the setting that moves it; empty otherwise.
const std::string& EndNote();

}  // namespace app
