/*
 * Starts a program detached from the session and later collects its exit status without blocking.
 * SpawnDetached sets up the child's descriptors, signals and session through posix_spawn and
 * returns a pid. The caller keeps such pids in a list and passes it to ReapEnded from time to
 * time, since an ended child stays a zombie until it is waited for.
 */
#include "host/linux/spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace host {

pid_t SpawnDetached(const std::string& program, const std::vector<std::string>& args, std::string* error) {
  if (program.find('/') == std::string::npos) {
    *error = program + ": give the program's path (it is not looked up)";
    return -1;
  }
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&fa);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  // The door's descriptors are close-on-exec already; one inherited from
  // the BBS that the door never took must not reach the command either.
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);  // SIGPIPE is ignored in the door
  // Each attribute set above takes effect only when its flag is given here.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);
  pid_t pid = -1;
  // posix_spawn returns the error number itself, so r and not errno is turned into text below.
  const int r = posix_spawn(&pid, program.c_str(), &fa, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (r != 0) {
    *error = program + ": " + std::strerror(r);
    return -1;
  }
  return pid;
}

void ReapEnded(std::vector<pid_t>* pids) {
  // The index moves on only past a pid that is kept; after an erase the next pid has slid into the
  // same place.
  for (std::size_t i = 0; i < pids->size();) {
    int status = 0;
    const pid_t r = waitpid((*pids)[i], &status, WNOHANG);
    if (r == 0 || (r < 0 && errno == EINTR)) {
      ++i;
      continue;
    }
    pids->erase(pids->begin() + static_cast<std::ptrdiff_t>(i));  // ended, or not ours any more
  }
}

}  // namespace host
