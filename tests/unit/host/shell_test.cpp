// The sysop's shell as a child: on a pseudo-terminal of the test, with
// nothing of its parent's descriptors, no arguments, its working directory
// and settings; programs that cannot start are told apart and leave no
// child behind.
#include "host/linux/shell.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/session_fixture.h"

namespace {

using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

struct Pty {
  int master = -1, slave = -1;
  std::string name;
  Pty() {
    openpty(&master, &slave, nullptr, nullptr, nullptr);
    char buf[128];
    if (ttyname_r(slave, buf, sizeof buf) == 0) name = buf;
    fcntl(master, F_SETFD, FD_CLOEXEC);
    fcntl(slave, F_SETFD, FD_CLOEXEC);
  }
  ~Pty() {
    close(master);
    close(slave);
  }
  // What the child wrote to its terminal, until it is quiet.
  std::string Read() const {
    std::string s;
    pollfd p = {master, POLLIN, 0};
    while (poll(&p, 1, 500) > 0) {
      char buf[1024];
      const ssize_t r = read(master, buf, sizeof buf);
      if (r <= 0) break;
      s.append(buf, static_cast<std::size_t>(r));
    }
    return s;
  }
};

int WaitEnd(pid_t pid) {
  for (int i = 0; i < 1000; ++i) {
    const int st = host::ReapShell(pid);
    if (st >= 0) return st;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

TEST(Shell, TheChildHasItsTerminalAndNothingElseOfTheDoors) {
  TempDir dir;
  const std::string out = dir / "out";
  // The descriptors are listed by a plain command, not a pipeline: while a
  // pipeline starts, the shell itself holds its pipe for a moment.
  WriteFile(dir / "sh", "#!/bin/sh\n{ echo \"args=$#\"; pwd; echo \"TERM=$TERM\"; ls /proc/$$/fd > " + out +
                            ".fd; sort -n " + out +
                            ".fd | tr '\\n' ' '; echo; readlink /proc/$$/fd/0; [ -t 0 ] && echo tty; } > " +
                            out + "\nexit 7\n");
  chmod((dir / "sh").c_str(), 0755);
  std::filesystem::create_directory(dir / "work");
  // Descriptors a careless door would hand down: a socket and a pipe, both inheritable.
  int sv[2], pp[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  ASSERT_EQ(pipe(pp), 0);
  Pty pty;
  host::ShellSpawn s;
  s.program = dir / "sh";
  s.cwd = dir / "work";
  s.tty_path = pty.name;
  s.env = {"TERM=vt220"};
  std::string why;
  const pid_t pid = host::SpawnShell(s, &why);
  ASSERT_GT(pid, 0) << why;
  EXPECT_EQ(WaitEnd(pid), 7);
  const std::string got = ReadFile(out);
  EXPECT_NE(got.find("args=0\n" + dir.path() + "/work\nTERM=vt220\n0 1 2 "), std::string::npos) << got;
  // Anything past 0-2 is the shell's own reading of its script (10 and up).
  const std::size_t fds = got.find("0 1 2 ");
  const std::string rest = got.substr(fds + 6, got.find('\n', fds) - fds - 6);
  for (std::size_t at = 0; at < rest.size();) {
    const std::size_t sp = rest.find(' ', at);
    EXPECT_GE(std::stoi(rest.substr(at, sp - at)), 10) << rest;
    at = sp == std::string::npos ? rest.size() : sp + 1;
  }
  EXPECT_NE(got.find(pty.name + "\ntty\n"), std::string::npos) << got;
  for (int fd : {sv[0], sv[1], pp[0], pp[1]}) close(fd);
}

TEST(Shell, AProgramThatCannotStartIsToldAndLeavesNoChild) {
  TempDir dir;
  WriteFile(dir / "plain", "#!/bin/sh\necho hi\n");
  chmod((dir / "plain").c_str(), 0644);
  struct Case {
    const char* name;
    std::string program;
  };
  const std::vector<Case> cases = {
      {"missing", dir / "nothing-here"}, {"directory", dir.path()},
      {"not executable", dir / "plain"}, {"empty", ""},
      {"a DOS name", "C:\\COMMAND.COM"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pty pty;
    host::ShellSpawn s;
    s.program = c.program;
    s.tty_path = pty.name;
    std::string why;
    EXPECT_EQ(host::SpawnShell(s, &why), -1);
    EXPECT_FALSE(why.empty());
    EXPECT_NE(pty.Read().find("duolin: cannot run the shell"), std::string::npos);
    int status;
    EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1) << "a child was left behind";
  }
}

TEST(Shell, AShellKilledBySignalReportsIt) {
  Pty pty;
  TempDir dir;
  WriteFile(dir / "sh", "#!/bin/sh\nkill -TERM $$\n");
  chmod((dir / "sh").c_str(), 0755);
  host::ShellSpawn s;
  s.program = dir / "sh";
  s.tty_path = pty.name;
  std::string why;
  const pid_t pid = host::SpawnShell(s, &why);
  ASSERT_GT(pid, 0) << why;
  EXPECT_EQ(WaitEnd(pid), 128 + SIGTERM);
}

}  // namespace
