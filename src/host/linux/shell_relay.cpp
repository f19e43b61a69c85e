// The real host's side of the sysop's shell: on the door's own terminal
// the presenter steps aside; for a console a pseudo-terminal is relayed to
// and from its socket. The consoles are served meanwhile.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "host/codec/console_proto.h"
#include "host/linux/real_host.h"
#include "host/linux/signal_pipe.h"

namespace host {

namespace {

// Shell output waiting for its console beyond this is not read from the
// pseudo-terminal until the console has taken it.
constexpr std::size_t kShellBacklog = 32 * 1024;

}  // namespace

int RealHost::RunShell(const std::string& program, const std::string& cwd) {
  Draw();  // every screen shows the notice before the shell has its terminal
  ShellSpawn sp;
  sp.program = program;
  sp.cwd = cwd;
  if (peeked_from_ == kFromTerminal) {
    if (!presenter_ || presenter_->InputFd() < 0) return -1;
    return ShellOnTerminal(sp);
  }
  return ShellOnConsole(sp, peeked_from_);
}

// The consoles are served while a shell runs (screens, new clients, keys
// for later); the caller's line is not looked at.
void RealHost::WaitShell(int timeout_ms, ShellPoll* sp, ConsoleServer::Events* ev) {
  Draw();
  std::vector<pollfd>& fds = fds_;
  fds.clear();
  fds.push_back(pollfd{signal_pipe::ReadFd(), POLLIN, 0});
  int i_master = -1;
  if (sp->master >= 0 && (sp->want_read || sp->want_write)) {
    i_master = static_cast<int>(fds.size());
    fds.push_back(pollfd{
        sp->master, static_cast<short>((sp->want_read ? POLLIN : 0) | (sp->want_write ? POLLOUT : 0)), 0});
  }
  const std::size_t i_console = fds.size();
  console_.AddPollFds(&fds, keys_.size() < kConsoleKeyHold);
  sp->master_readable = sp->master_writable = sp->master_hup = false;
  const int r = poll(fds.data(), static_cast<nfds_t>(fds.size()), timeout_ms);
  if (r <= 0) {
    console_.PollOnce(0, MonotonicMs(), keys_.size() < kConsoleKeyHold, ev);
    return;
  }
  if (fds[0].revents) signal_pipe::Drain();
  if (i_master >= 0) {
    const short re = fds[static_cast<std::size_t>(i_master)].revents;
    sp->master_readable = (re & POLLIN) != 0;
    sp->master_writable = (re & POLLOUT) != 0;
    sp->master_hup = (re & (POLLHUP | POLLERR)) != 0;
  }
  if (fds.size() > i_console)
    console_.HandlePoll(fds.data() + i_console, fds.size() - i_console, MonotonicMs(), ev);
}

// The door's own terminal: the presenter steps aside, the shell's process
// group is in front on the terminal until it ends.
int RealHost::ShellOnTerminal(ShellSpawn& sp) {
  const int tty = presenter_->InputFd();
  const pid_t front = tcgetpgrp(tty);
  presenter_->StepAside();
  sp.tty_fd = tty;
  std::string why;
  const pid_t pid = SpawnShell(sp, &why);
  int status = -1;
  if (pid > 0) {
    ShellPoll none;
    for (;;) {
      status = ReapShell(pid);
      if (status >= 0) break;
      ConsoleServer::Events ev;
      // Only the child's end (or a console) wakes the door meanwhile.
      WaitShell(console_.Clients() > 0 || signal_pipe::ReadFd() < 0 ? 1000 : -1, &none, &ev);
      TakeConsole(ev);
    }
  }
  SetForeground(tty, front > 0 ? front : getpgrp());
  presenter_->TakeBack();
  Draw();
  return pid > 0 ? status : -1;
}

// A console: the shell runs on a pseudo-terminal whose output goes to
// that console and whose input comes from it; it ends with the shell, or
// when the console goes away (the shell then gets a hang-up).
int RealHost::ShellOnConsole(ShellSpawn& sp, uint64_t id) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  char slave[128];
  if (master < 0) return -1;
  if (grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, slave, sizeof slave) != 0 ||
      !console_.ShellStart(id)) {
    close(master);
    return -1;
  }
  // The console says how big its terminal is (and what it is) first.
  console::ShellSize size;
  ShellPoll sp_poll;
  sp_poll.master = master;
  const uint64_t ask_until = MonotonicMs() + 3000;
  bool have_size = false;
  std::vector<uint8_t> early;  // typed with the size or before the shell began: kept for it
  while (!have_size && console_.ShellClientAlive() && MonotonicMs() < ask_until) {
    ConsoleServer::Events ev;
    WaitShell(static_cast<int>(ask_until - std::min(ask_until, MonotonicMs())), &sp_poll, &ev);
    TakeConsole(ev);
    early.insert(early.end(), ev.shell_input.begin(), ev.shell_input.end());
    if (ev.shell_size_set) {
      size = ev.shell_size;
      have_size = true;
    }
  }
  if (!console_.ShellClientAlive()) {
    console_.ShellEnd();
    close(master);
    return -1;
  }
  SetWindow(master, size);
  sp.tty_path = slave;
  sp.env.push_back("TERM=" + (size.term.empty() ? std::string("xterm") : size.term));
  std::string why;
  const pid_t pid = SpawnShell(sp, &why);
  int status = -1;
  if (pid > 0) status = RelayShell(pid, master, std::move(early));
  // What the shell wrote last still reaches its console.
  uint8_t buf[4096];
  ssize_t n;
  while ((n = read(master, buf, sizeof buf)) > 0) console_.ShellOutput(buf, static_cast<std::size_t>(n));
  close(master);
  console_.ShellEnd();
  Draw();
  return pid > 0 ? status : -1;
}

void RealHost::SetWindow(int master, const console::ShellSize& size) {
  struct winsize ws;
  std::memset(&ws, 0, sizeof ws);
  ws.ws_row = size.rows;
  ws.ws_col = size.cols;
  ioctl(master, TIOCSWINSZ, &ws);
}

int RealHost::RelayShell(pid_t pid, int master, std::vector<uint8_t> pending) {
  ShellPoll sp;
  sp.master = master;
  // pending: typed, not yet taken by the pseudo-terminal
  bool eof = false;
  bool write_failed = false;  // the terminal refuses input: typing for it is dropped, not retried
  uint64_t hung_up_at = 0;    // the console went away: hang-up, then kill
  for (;;) {
    const int status = ReapShell(pid);
    if (status >= 0) return status;
    if (hung_up_at == 0 && !console_.ShellClientAlive()) {
      hung_up_at = MonotonicMs();
      kill(-pid, SIGHUP);
      kill(-pid, SIGCONT);
    } else if (hung_up_at != 0 && MonotonicMs() - hung_up_at > 3000) {
      kill(-pid, SIGKILL);
    }
    sp.want_read = !eof && console_.ShellQueued() < kShellBacklog;
    sp.want_write = !pending.empty();
    ConsoleServer::Events ev;
    WaitShell(hung_up_at != 0 ? 200 : 1000, &sp, &ev);
    TakeConsole(ev);
    if (ev.shell_size_set) SetWindow(master, ev.shell_size);
    if (hung_up_at == 0 && !write_failed)
      pending.insert(pending.end(), ev.shell_input.begin(), ev.shell_input.end());
    if (sp.master_readable || sp.master_hup) {
      uint8_t buf[4096];
      const ssize_t n = read(master, buf, sizeof buf);
      if (n > 0) {
        console_.ShellOutput(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        eof = true;  // no one holds the terminal any more
      }
    }
    if (!pending.empty()) {
      const ssize_t n = write(master, pending.data(), pending.size());
      if (n > 0) {
        pending.erase(pending.begin(), pending.begin() + n);
      } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
        // Asking to write again would wake at once, for ever, until the shell ends.
        write_failed = true;
        pending.clear();
      }
    }
  }
}

}  // namespace host
