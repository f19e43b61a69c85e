#include "host/linux/shell.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

extern char** environ;

namespace host {

namespace {

// The descriptor the child reports a failed exec on (close-on-exec).
constexpr int kReportFd = 3;

void Say(int fd, const std::string& s) {
  ssize_t r = write(fd, s.data(), s.size());
  (void)r;
}

}  // namespace

void SetForeground(int tty_fd, pid_t pgrp) {
  if (tty_fd < 0) return;
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGTTOU);
  sigprocmask(SIG_BLOCK, &block, &old);
  tcsetpgrp(tty_fd, pgrp);
  sigprocmask(SIG_SETMASK, &old, nullptr);
}

pid_t SpawnShell(const ShellSpawn& s, std::string* error_text) {
  // Everything the child needs is made before the fork: after it, only
  // calls that are safe there.
  std::vector<std::string> env_store;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string kv = *e;
    bool replaced = false;
    for (const std::string& o : s.env) {
      const std::size_t eq = o.find('=');
      if (eq != std::string::npos && kv.compare(0, eq + 1, o, 0, eq + 1) == 0) replaced = true;
    }
    if (!replaced) env_store.push_back(kv);
  }
  for (const std::string& o : s.env) env_store.push_back(o);
  std::vector<char*> envp;
  for (std::string& e : env_store) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string name = s.program;
  const std::size_t slash = name.find_last_of('/');
  if (slash != std::string::npos) name = name.substr(slash + 1);
  if (name.empty()) name = s.program;
  char* argv[] = {name.data(), nullptr};
  const std::string cant = "duolin: cannot run the shell " + s.program + ": ";

  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    *error_text = std::strerror(errno);
    return -1;
  }
  const pid_t pid = fork();
  if (pid < 0) {
    *error_text = std::strerror(errno);
    close(report[0]);
    close(report[1]);
    return -1;
  }
  if (pid == 0) {
    int tty = s.tty_fd;
    if (!s.tty_path.empty()) {
      setsid();
      tty = open(s.tty_path.c_str(), O_RDWR);  // the session's controlling terminal
      if (tty >= 0) ioctl(tty, TIOCSCTTY, 0);
    } else {
      setpgid(0, 0);
      SetForeground(tty, getpid());
    }
    if (tty < 0) _exit(127);
    // The report pipe to its fixed place first, then the terminal as 0, 1, 2.
    const int rep = fcntl(report[1], F_DUPFD_CLOEXEC, 10);
    dup2(tty, 0);
    dup2(tty, 1);
    dup2(tty, 2);
    dup2(rep, kReportFd);
    fcntl(kReportFd, F_SETFD, FD_CLOEXEC);
    close_range(kReportFd + 1, ~0U, 0);
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &sa, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (!s.cwd.empty() && chdir(s.cwd.c_str()) != 0) {
      // It starts where the door stands.
    }
    execve(s.program.c_str(), argv, envp.data());
    const int e = errno;
    Say(2, cant + std::strerror(e) + "\r\n");
    ssize_t r = write(kReportFd, &e, sizeof e);
    (void)r;
    _exit(127);
  }
  close(report[1]);
  if (s.tty_path.empty()) {
    setpgid(pid, pid);  // as the child does: whichever comes first
    SetForeground(s.tty_fd, pid);
  }
  int e = 0;
  ssize_t r;
  do {
    r = read(report[0], &e, sizeof e);
  } while (r < 0 && errno == EINTR);
  close(report[0]);
  if (r == static_cast<ssize_t>(sizeof e) || r < 0) {
    *error_text = r < 0 ? std::strerror(errno) : std::strerror(e);
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return -1;
  }
  // Closed without a word: the exec succeeded (or the child died before
  // it, which its exit status tells).
  return pid;
}

int ReapShell(pid_t pid) {
  int status = 0;
  const pid_t r = waitpid(pid, &status, WNOHANG);
  if (r == 0) return -1;
  if (r < 0) return errno == ECHILD ? 127 : -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace host
