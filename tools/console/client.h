// duolin-console: the sysop's screen and keyboard for a running node.
//   duolin-console            lists the running nodes
//   duolin-console [-w] N     attaches to node N (-w: watch, do not type)
// Attached, it draws the node's screen with the same presenter the door
// uses on its own terminal and sends the keys typed back as BIOS pairs; its
// own keys (Ctrl-] and a letter, shown on its bottom line) detach, toggle
// the lock flags and take the keyboard. It blocks in one poll() on its
// terminal, the socket and a signal pipe; it never spins.
#pragma once

#include <string>
#include <vector>

namespace console_client {

// The whole program; args without the program name. Returns the exit code.
int RunConsoleClient(const std::vector<std::string>& args);

}  // namespace console_client
