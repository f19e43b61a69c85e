// duolin-console on a terminal without a node: every node of the directory
// listed live with its page (a key attaches), or with --wait nothing shown
// until a node pages, which is then attached.
#pragma once

#include <string>

#include "console/sound.h"

namespace console_client {

// dir_note: why the directory is not the usual one (empty when it is).
int Watch(const std::string& dir, const std::string& dir_note, bool wait_mode, ConsoleSound* sound);

}  // namespace console_client
