// duolin-web: the sysop's console in a web browser. One server per machine
// speaks the console protocol to every node's socket in the console
// directory (as duolin-console does) and serves the node list and each
// node's console over HTTP and WebSocket (Boost.Beast), to the holder of its
// token only. Single-threaded: one event loop waits on every socket, the
// directory's changes and the signals, and never spins.
#pragma once

#include <string>
#include <vector>

namespace web {

// The whole program; args without the program name. Returns the exit code.
int RunWebServer(const std::vector<std::string>& args);

}  // namespace web
