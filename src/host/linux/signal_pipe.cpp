#include "host/linux/signal_pipe.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

namespace host::signal_pipe {

namespace {
int g_fds[2] = {-1, -1};
}  // namespace

void Open() {
  if (g_fds[0] >= 0) return;
  if (pipe2(g_fds, O_CLOEXEC | O_NONBLOCK) != 0) g_fds[0] = g_fds[1] = -1;
}

int ReadFd() { return g_fds[0]; }

void Notify() {
  const int saved = errno;
  if (g_fds[1] >= 0) {
    ssize_t r = write(g_fds[1], "x", 1);
    (void)r;
  }
  errno = saved;
}

void Drain() {
  char buf[64];
  while (g_fds[0] >= 0 && read(g_fds[0], buf, sizeof buf) > 0) {
  }
}

}  // namespace host::signal_pipe
