// The real Linux host: DOS files through the drive map, the wall and
// monotonic clocks, the caller's line (see line.h), the local screen
// and keyboard on the terminal the program was started in, and waiting in
// one poll() on all of them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/host.h"

namespace host {

// args: the program arguments without the program name. Besides the DOS
// options (left alone) it reads --line=LINE (fd:N, stdio, PATH[,nodcd]
// [,RATE], tcp:[HOST:]PORT) and --terminal=none (no local presenter even on
// a terminal). Without --line, DUOLIN_LINE, else standard input when it is a
// socket, else the serial device of the drop file's port when it exists
// (taken at LineInit). Null and *error on a bad line value or a line that
// cannot be taken; a tcp: line waits here for its caller.
std::unique_ptr<Host> MakeRealHost(const std::vector<std::string>& args, std::string* error);

}  // namespace host
