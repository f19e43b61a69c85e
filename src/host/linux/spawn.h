// Starting a program of the sysop's beside the session (the page command):
// no shell, the arguments as given, nothing of the door's inherited, and
// never waited for.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace host {

// Starts program (a path with a '/', not looked up) with args after argv[0],
// standard input, output and error on /dev/null, descriptors from 3 up
// closed, signals at their defaults, in a session of its own. The pid, or
// -1 and *error.
pid_t SpawnDetached(const std::string& program, const std::vector<std::string>& args, std::string* error);

// Reaps the children in *pids that have ended and takes them off the list;
// never blocks, and leaves every other child of the process alone.
void ReapEnded(std::vector<pid_t>* pids);

}  // namespace host
