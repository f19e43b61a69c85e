// Today's callers: a terminal in UTF-8 sees the chat as the sysop does and
// types UTF-8 that reaches the sysop and the log as CP437; --charset=auto
// asks the terminal; a BBS hands the caller over in DOOR32.SYS with the
// socket as an inherited handle.
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"
#include "support/session_fixture.h"

namespace {

using e2e::CollectUntil;
using e2e::Door;
using e2e::DoorEnv;
using e2e::Send;
using e2e::Source;
using e2e::WaitExit;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

struct RunningDoor {
  pid_t pid = -1;
  int caller = -1, master = -1;
  std::string to_caller, to_sysop;
  std::vector<Source> both;
  // The door on a pty (the sysop's terminal) with the caller's socket as
  // descriptor 3; program and arguments as given.
  // charset: DUOLIN_CHARSET ("": none, the door's default).
  RunningDoor(const TempDir& dir, const std::string& program, const std::vector<std::string>& args,
              const char* charset = "cp437") {
    int sv[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    winsize ws{25, 80, 0, 0};
    pid = forkpty(&master, nullptr, nullptr, &ws);
    if (pid == 0) {
      dup2(sv[1], 3);
      DoorEnv(dir, charset);
      std::vector<char*> argv{const_cast<char*>(program.c_str())};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(program.c_str(), argv.data());
      _exit(127);
    }
    close(sv[1]);
    caller = sv[0];
    both = {{caller, &to_caller}, {master, &to_sysop}};
  }
  ~RunningDoor() {
    if (caller >= 0) close(caller);
    if (master >= 0) close(master);
  }
  int End() {
    Send(master, "\x1b");  // the sysop ends the chat
    return WaitExit(pid, both);
  }
};

TEST(CharsetEndToEnd, AUtf8CallerSeesWhatTheSysopSeesAndTypesCp437IntoTheChat) {
  signal(SIGPIPE, SIG_IGN);
  TempDir dir;
  e2e::SampleSystem(dir, {1});
  RunningDoor d(dir, Door(), {"--line=fd:3", "--charset=utf8", "/F"});
  ASSERT_TRUE(CollectUntil(d.both, d.to_sysop, "N0DE [001]", 300));
  ASSERT_TRUE(CollectUntil(d.both, d.to_caller, "D U O L I N", 300));
  // a-umlaut, e-acute, pound, a box line and an emoji CP437 lacks.
  Send(d.caller, "\xC3\xA4 \xC3\xA9 \xC2\xA3 \xE2\x94\x80\xF0\x9F\x98\x80!\r");
  const std::string log = dir / "DUOLIN1.LOG";
  ASSERT_TRUE(CollectUntil(
      d.both, [&] { return e2e::Has(ReadFile(log), "USER : "); }, 300));

  e2e::Screen caller_view, sysop_view;
  caller_view.Feed(d.to_caller);  // a UTF-8 terminal: no translation on this side
  sysop_view.Feed(d.to_sysop);
  for (int row = 1; row <= 23; ++row) {
    for (int col = 1; col <= 80; ++col)
      ASSERT_EQ(caller_view.Glyph(row, col), sysop_view.Glyph(row, col)) << "row " << row << " col " << col;
  }
  EXPECT_EQ(d.End(), 0);
  EXPECT_TRUE(e2e::Has(ReadFile(log), "USER : \x84 \x82 \x9C \xC4!\r\n")) << ReadFile(log);
  // Nothing above 0x7F reached the caller raw: every such byte is UTF-8.
  EXPECT_EQ(d.to_caller.find('\xFE'), std::string::npos);
}

TEST(CharsetEndToEnd, AutoAsksTheTerminalAndLogsWhatItChose) {
  signal(SIGPIPE, SIG_IGN);
  struct Case {
    const char* what;
    std::vector<std::string> args;
    const char* answer;  // nullptr: the terminal never answers
    const char* logged;
  };
  const std::vector<std::string> with_auto = {"--line=fd:3", "--charset=auto", "/F"};
  for (const Case& c : std::vector<Case>{
           {"a UTF-8 terminal", with_auto, "\x1b[7;2R",
            "[DUOLIN] caller charset: utf8 (a UTF-8 terminal answered)"},
           {"a CP437 terminal", with_auto, "\x1b[7;3R",
            "[DUOLIN] caller charset: cp437 (a CP437 terminal answered)"},
           {"no answer", with_auto, nullptr, "[DUOLIN] caller charset: cp437 (no answer from the terminal)"},
           {"nothing given: the default asks",
            {"--line=fd:3", "/F"},
            "\x1b[7;2R",
            "[DUOLIN] caller charset: utf8 (a UTF-8 terminal answered)"}}) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    e2e::SampleSystem(dir, {1});
    RunningDoor d(dir, Door(), c.args, "");
    ASSERT_TRUE(CollectUntil(d.both, d.to_caller, "\x1b[6n", 0));
    if (c.answer) Send(d.caller, c.answer);
    ASSERT_TRUE(CollectUntil(d.both, d.to_caller, "D U O L I N", 300));
    const std::string node_log = ReadFile(dir / "KQLOG.1");
    EXPECT_TRUE(e2e::Has(node_log, c.logged)) << node_log;
    // The probe leaves no mark: the question's line is blanked again.
    const std::size_t asked = d.to_caller.find("\x1b[6n");
    EXPECT_EQ(d.to_caller.substr(asked + 4, 4), "\r  \r") << "the probe is erased";
    EXPECT_EQ(d.End(), 0);
    // The answer was taken by the door, not typed into the chat.
    EXPECT_FALSE(e2e::Has(ReadFile(dir / "DUOLIN1.LOG"), "USER : ")) << ReadFile(dir / "DUOLIN1.LOG");
  }
}

TEST(Door32EndToEnd, TheInheritedSocketOfDoor32IsTheLine) {
  signal(SIGPIPE, SIG_IGN);
  TempDir dir;
  e2e::SampleSystem(dir, {1});
  // DORINFO-style drop files make the door's own directory the system's.
  const std::string program = dir / "duolin";
  std::filesystem::copy_file(Door(), program);
  const std::string door32 =
      "2\r\n3\r\n38400\r\nHarbour BBS\r\n17\r\nGrace Hopper\r\nAmazing\r\n90\r\n30\r\n1\r\n1\r\n";
  WriteFile(dir / "DOOR32.SYS", door32);
  RunningDoor d(dir, program, {"/D" + (dir / "DOOR32.SYS"), "/F"});
  ASSERT_TRUE(CollectUntil(d.both, d.to_caller, "D U O L I N", 300));
  ASSERT_TRUE(CollectUntil(d.both, d.to_sysop, "Grace Hopper", 300));
  Send(d.caller, "from the BBS's socket\r");
  const std::string log = dir / "DUOLIN1.LOG";
  ASSERT_TRUE(CollectUntil(
      d.both, [&] { return e2e::Has(ReadFile(log), "USER : from the BBS's socket"); }, 300));
  EXPECT_EQ(d.End(), 0);
  EXPECT_TRUE(e2e::Has(ReadFile(log), "with [Grace Hopper]")) << ReadFile(log);
  EXPECT_EQ(ReadFile(dir / "DOOR32.SYS"), door32) << "nothing is written back";
}

// Comm type 1: the handle is a serial device (here a pty's side), which the
// door opens afresh; comm type 0: a local session that never opens a line.
TEST(Door32EndToEnd, ASerialHandleIsOpenedAsItsDeviceAndLocalNeedsNone) {
  signal(SIGPIPE, SIG_IGN);
  TempDir dir;
  e2e::SampleSystem(dir, {1});
  const std::string program = dir / "duolin";
  std::filesystem::copy_file(Door(), program);
  int caller = -1, port = -1;
  ASSERT_EQ(openpty(&caller, &port, nullptr, nullptr, nullptr), 0);
  WriteFile(dir / "DOOR32.SYS",
            "1\r\n3\r\n19200\r\nHarbour BBS\r\n1\r\nAda Lovelace\r\nada\r\n50\r\n20\r\n1\r\n1\r\n");
  int master = -1;
  winsize ws{25, 80, 0, 0};
  pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(port, 3);
    DoorEnv(dir);
    execl(program.c_str(), program.c_str(), ("/D" + (dir / "DOOR32.SYS")).c_str(), "/F",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  close(port);
  std::string to_caller, to_sysop;
  const std::vector<Source> both = {{caller, &to_caller}, {master, &to_sysop}};
  ASSERT_TRUE(CollectUntil(both, to_caller, "D U O L I N", 300)) << to_sysop;
  Send(caller, "over the serial line\r");
  const std::string log = dir / "DUOLIN1.LOG";
  ASSERT_TRUE(CollectUntil(
      both, [&] { return e2e::Has(ReadFile(log), "USER : over the serial line"); }, 300));
  Send(master, "\x1b");
  EXPECT_EQ(WaitExit(pid, both), 0);
  EXPECT_TRUE(e2e::Has(ReadFile(dir / "KQLOG.1"), "Starting Session")) << ReadFile(dir / "KQLOG.1");
  close(caller);
  close(master);

  // The same BBS logged the sysop on locally.
  WriteFile(dir / "DOOR32.SYS",
            "0\r\n0\r\n0\r\nHarbour BBS\r\n1\r\nMara Quill\r\nSysop\r\n255\r\n20\r\n1\r\n1\r\n");
  pid = forkpty(&master, nullptr, nullptr, &ws);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    DoorEnv(dir);
    execl(program.c_str(), program.c_str(), ("/D" + (dir / "DOOR32.SYS")).c_str(), "/F",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  to_sysop.clear();
  const std::vector<Source> sysop = {{master, &to_sysop}};
  ASSERT_TRUE(CollectUntil(sysop, to_sysop, "N0DE [001]  BAUD [0]", 300)) << to_sysop;
  EXPECT_TRUE(e2e::Has(to_sysop, "Mara Quill")) << to_sysop;
  Send(master, "\x1b");
  EXPECT_EQ(WaitExit(pid, sysop), 0);
  close(master);
}

TEST(Door32EndToEnd, ALineTheFileCannotGiveIsAClearErrorWithExitCode2) {
  struct Case {
    const char* what;
    std::string file;
    const char* says;
  };
  const std::vector<Case> cases = {
      {"comm type out of range", "9\r\n3\r\n",
       "comm type \"9\" is none of 0 (local), 1 (serial), 2 (telnet)"},
      {"garbage comm type", "telnet\r\n3\r\n", "comm type \"telnet\""},
      {"empty file", "", "comm type \"\""},
      {"handle not open", "2\r\n99\r\n", "comm handle \"99\" is not an open descriptor"},
      {"garbage handle", "2\r\nsock\r\n", "comm handle \"sock\""},
      {"short file", "2", "comm handle \"\""},
      {"serial on a socket", "1\r\n3\r\n", "comm handle 3 is not a serial device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    WriteFile(dir / "door32.sys", c.file);
    int sv[2], err[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    ASSERT_EQ(pipe(err), 0);
    pid_t pid = fork();
    if (pid == 0) {
      dup2(sv[1], 3);
      dup2(err[1], 2);
      DoorEnv(dir);
      execl(Door().c_str(), Door().c_str(), "--terminal=none", ("/D" + (dir / "DOOR32.SYS")).c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    close(sv[1]);
    close(err[1]);
    std::string said;
    char buf[512];
    ssize_t r;
    while ((r = read(err[0], buf, sizeof buf)) > 0) said.append(buf, static_cast<std::size_t>(r));
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status;
    EXPECT_TRUE(e2e::Has(said, c.says)) << said;
    close(sv[0]);
    close(err[0]);
  }
}

}  // namespace
