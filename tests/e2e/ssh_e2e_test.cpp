// A caller over a real ssh session: an sshd of the test's own on loopback
// (its own host key, the caller's key its only way in) runs the door on
// --line=stdio in the pty it gives the session, as a BBS's ssh front end
// does. What the caller types passes ssh untouched, so only the door's own
// raw mode makes an arrow and Ctrl-C keys and lets text in before Enter;
// Ctrl-Q then ends the chat in order and ssh hands back the door's exit code.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"
#include "support/loopback.h"
#include "support/session_fixture.h"

namespace {

using e2e::CollectUntil;
using e2e::Has;
using e2e::Send;
using testing_support::ReadFile;
using testing_support::TempDir;

constexpr const char* kSshd = "/usr/sbin/sshd";
constexpr const char* kSsh = "/usr/bin/ssh";

void WriteText(const std::string& path, const std::string& text, mode_t mode) {
  std::ofstream(path, std::ios::binary) << text;
  chmod(path.c_str(), mode);
}

ino_t Inode(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

bool Listening(int port) {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(s);
  return ok;
}

// A child that runs argv with stdin and stdout on `fd`, stderr to `err`.
pid_t Spawn(const std::vector<std::string>& argv, int fd, const std::string& err) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd >= 0) {
    dup2(fd, 0);
    dup2(fd, 1);
  }
  dup2(e, 2);
  for (int i = 3; i < 1024; ++i) close(i);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  execv(args[0], args.data());
  _exit(127);
}

TEST(SshCaller, TheDoorInAnSshSessionsPtyTakesEveryKeyAndEndsInOrder) {
  if (access(kSshd, X_OK) != 0 || access(kSsh, X_OK) != 0)
    GTEST_SKIP() << "no " << kSshd << " or " << kSsh
                 << " (openssh-server, openssh-client): no real ssh session";
  // sshd run by root separates its privileges into this directory, which
  // the system's own service would have made.
  if (geteuid() == 0 && access("/run/sshd", F_OK) != 0 && mkdir("/run/sshd", 0755) != 0)
    GTEST_SKIP() << "sshd as root needs /run/sshd, which cannot be made here";
  const passwd* me = getpwuid(geteuid());
  ASSERT_NE(me, nullptr);
  signal(SIGPIPE, SIG_IGN);
  TempDir dir;
  e2e::SampleSystem(dir);
  const std::string d = dir.path();
  ASSERT_EQ(
      system(("ssh-keygen -q -t ed25519 -N '' -f " + d + "/host_key && ssh-keygen -q -t ed25519 -N '' -f " +
              d + "/caller_key && cp " + d + "/caller_key.pub " + d + "/authorized_keys")
                 .c_str()),
      0);
  const int port = testing_support::FreePort();
  WriteText(d + "/sshd_config",
            "Port " + std::to_string(port) + "\nListenAddress 127.0.0.1\nHostKey " + d +
                "/host_key\nAuthorizedKeysFile " + d + "/authorized_keys\nPidFile " + d +
                "/sshd.pid\nStrictModes no\nUsePAM no\nPasswordAuthentication no\n"
                "KbdInteractiveAuthentication no\nPermitRootLogin prohibit-password\n",
            0600);
  // The BBS's ssh front end: the session's command is the door on its stdio.
  WriteText(d + "/door-over-ssh",
            "#!/bin/sh\ncd '" + d + "' || exit 126\nexport EZY='" + d + "' DUOLIN_HOME='" + d +
                "' DUOLIN_CONSOLE_DIR='" + d + "/consoles'\nunset DUOLIN_LINE DUOLIN_CHARSET\nexec '" +
                e2e::Door() + "' --line=stdio --terminal=none --charset=cp437 /F\n",
            0755);
  const pid_t sshd = Spawn({kSshd, "-D", "-e", "-f", d + "/sshd_config"}, -1, d + "/sshd.log");
  ASSERT_GT(sshd, 0);
  for (int i = 0; i < 1000 && !Listening(port); ++i) usleep(10000);
  ASSERT_TRUE(Listening(port)) << ReadFile(dir / "sshd.log");

  const ino_t record_before = Inode(d + "/exitinfo.1");
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  const pid_t ssh =
      Spawn({kSsh, "-tt", "-p", std::to_string(port), "-i", d + "/caller_key", "-o", "BatchMode=yes", "-o",
             "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null", "-o", "LogLevel=ERROR",
             std::string(me->pw_name) + "@127.0.0.1", d + "/door-over-ssh"},
            sv[1], d + "/ssh.err");
  ASSERT_GT(ssh, 0);
  close(sv[1]);
  const int caller = sv[0];
  std::string seen;
  bool gone = false;
  const std::vector<e2e::Source> src = {{caller, &seen, &gone}};
  ASSERT_TRUE(CollectUntil(
      src, [&] { return Has(ReadFile(dir / "KQLOG.1"), "[DUOLIN] SysOp forced chat"); }, 300))
      << ReadFile(dir / "KQLOG.1") << ReadFile(dir / "ssh.err") << ReadFile(dir / "sshd.log");

  // A cooked pty would hold "abc" back until Enter, echo the arrow as ^[[D
  // and end the door at Ctrl-C.
  Send(caller, "ab\x1b[Dc\x03");
  ASSERT_TRUE(CollectUntil(src, seen, "c", 200)) << seen;
  Send(caller, "xyz\r");
  ASSERT_TRUE(CollectUntil(
      src, [&] { return Has(ReadFile(dir / "DUOLIN1.LOG"), "xyz\r\n"); }, 200))
      << ReadFile(dir / "DUOLIN1.LOG");
  EXPECT_FALSE(Has(seen, "^[")) << seen;
  EXPECT_FALSE(Has(seen, "^C")) << seen;
  EXPECT_TRUE(Has(ReadFile(dir / "DUOLIN1.LOG"), "USER : abc")) << ReadFile(dir / "DUOLIN1.LOG");
  EXPECT_FALSE(Has(ReadFile(dir / "KQLOG.1"), "Closing Session")) << "Ctrl-C ended nothing";

  Send(caller, "\x11");
  EXPECT_EQ(e2e::WaitExit(ssh, src), 0) << ReadFile(dir / "ssh.err");
  const std::string log = ReadFile(dir / "KQLOG.1");
  EXPECT_TRUE(Has(log, "Closing Session\r\n")) << log;
  EXPECT_NE(Inode(d + "/exitinfo.1"), record_before) << "the record is written back";
  close(caller);
  kill(sshd, SIGTERM);
  e2e::WaitExit(sshd, 500);  // reaped; how sshd ends on SIGTERM is its own affair
}

}  // namespace
