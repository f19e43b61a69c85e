// The sysop's shell as a child process: started on a terminal of the
// sysop's (never the caller's line), in a process group of its own, with
// nothing of the door's but its environment.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace host {

struct ShellSpawn {
  std::string program;           // run with no arguments (argv[0] its file name)
  std::string cwd;               // where it starts (it starts anyway when this fails)
  std::string tty_path;          // a pseudo-terminal's slave: the child's session and controlling terminal
  int tty_fd = -1;               // else this terminal: the child's own process group in front on it
  std::vector<std::string> env;  // NAME=value settings on top of the door's environment
};

// The child's pid, or -1 with *error_text when it could not be started
// (the reason also reaches the terminal it was meant for).
pid_t SpawnShell(const ShellSpawn& s, std::string* error_text);

// Waits for nothing: the child's exit status once it has ended (128 +
// signal for one killed by a signal), -1 while it runs.
int ReapShell(pid_t pid);

// The terminal's foreground process group to pgrp, without the door being
// stopped for asking from the background.
void SetForeground(int tty_fd, pid_t pgrp);

}  // namespace host
