// duolin-console attached to one node: its screen drawn here, the sysop's
// keys sent back, the console's own line, a shell the door runs for it. A
// node whose door does not serve it yet is waited for.
#pragma once

#include <string>

#include "console/sound.h"

namespace console_client {

// watch: watch only, until the sysop takes the keyboard. The exit code.
int Attach(const std::string& dir, int node, bool watch, ConsoleSound* sound);

}  // namespace console_client
