// The real duolin binary with a caller on a socket pair (--line=fd:3) and on
// standard input/output (--line=stdio). What the caller receives is fed to a
// real terminal emulator (libvterm); with a terminal for the sysop (a pty),
// what the door's presenter draws there is fed to a second one, and the two
// screens are compared above the status bar.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/caller.h"
#include "e2e/e2e_support.h"
#include "host/codec/cp437.h"
#include "support/session_fixture.h"

namespace {

using e2e::Collect;
using e2e::CollectUntil;
using e2e::Door;
using e2e::Send;
using testing_support::TempDir;

std::string MakeSystem(const TempDir& dir) { return e2e::EzycomSystem(dir, e2e::AdaLovelace()); }

// The door's end, reading what it still sends meanwhile: its last screens
// must not fill a descriptor nobody reads.
int WaitExit(pid_t pid, const std::vector<e2e::Source>& sinks) {
  return e2e::WaitExit(pid, 2000, [&] {
    Collect(sinks, 10, 0);
    usleep(5000);  // a closed descriptor polls as readable at once
  });
}

TEST(DoorEndToEnd, CallerOnASocketPairSeesWhatTheSysopSees) {
  signal(SIGPIPE, SIG_IGN);
  TempDir dir;
  std::string ezy = MakeSystem(dir);
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  int master = -1;
  winsize ws{25, 80, 0, 0};
  pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(sv[1], 3);
    setenv("EZY", ezy.c_str(), 1);
    setenv("DUOLIN_HOME", ezy.c_str(), 1);
    setenv("DUOLIN_CONSOLE_DIR", (ezy + "/consoles").c_str(), 1);
    setenv("DUOLIN_CHARSET", "cp437", 1);  // the bytes this test expects
    setenv("TERM", "xterm-256color", 1);
    chdir(ezy.c_str());
    execl(Door().c_str(), Door().c_str(), "--line=fd:3", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(sv[1]);
  int caller = sv[0];
  std::string to_caller, to_sysop;
  const std::vector<e2e::Source> both = {{caller, &to_caller}, {master, &to_sysop}};
  // The session runs once the status bar is on the sysop's terminal.
  ASSERT_TRUE(CollectUntil(both, to_sysop, "N0DE [001]", 200));

  // The caller gives the page's reason; the tune and the bar start.
  Send(caller, "Hello from the caller\r");
  ASSERT_TRUE(CollectUntil(both, to_caller, "\x1b[18;40H\x1b[0;37;40m28", 0));
  // Ctrl-R resends the screen, and the page stands still until a further key.
  Send(caller, "\x12");
  ASSERT_TRUE(CollectUntil(both, to_caller, "DUOLIN version 0.20", 300));
  Collect(both, 300, 10000);

  e2e::Screen caller_view, sysop_view;
  caller_view.FeedCp437(to_caller);
  sysop_view.Feed(to_sysop);
  // The resend covers 79 columns of rows 1 to 22: the console lines, the
  // reason field and the page's bar.
  for (int row = 1; row <= 22; ++row) {
    for (int col = 1; col <= 79; ++col) {
      EXPECT_EQ(caller_view.Glyph(row, col), sysop_view.Glyph(row, col))
          << "row " << row << " col " << col << "\ncaller: " << caller_view.RowAscii(row)
          << "\nsysop:  " << sysop_view.RowAscii(row);
    }
  }
  EXPECT_EQ(sysop_view.RowAscii(1), "DUOLIN version 0.20");
  EXPECT_EQ(sysop_view.RowAscii(14).substr(9, 38), "nothing importantHello from the caller");
  EXPECT_EQ(sysop_view.Glyph(18, 26), host::Cp437ToUnicode()[0xDB]);  // the first second's cell
  EXPECT_NE(sysop_view.RowAscii(25).find("N0DE [001]  BAUD [38400]"), std::string::npos);

  // The sysop's Esc ends the page: no chat, and the page mark is cleared.
  Send(master, "\x1b");
  EXPECT_EQ(WaitExit(pid, {{caller, &to_caller}, {master, &to_sysop}}), 0);
  close(caller);
  close(master);
  std::string log = testing_support::ReadFile(dir / "KQLOG.1");
  EXPECT_NE(log.find("Starting Session [NODE:001]"), std::string::npos);
  EXPECT_NE(log.find("[DUOLIN] Paged SysOp"), std::string::npos);
  EXPECT_EQ(log.find("answered"), std::string::npos);
  EXPECT_NE(log.find("Closing Session"), std::string::npos);
  std::string rec = testing_support::ReadFile(dir / "exitinfo.1");
  ASSERT_EQ(rec.size(), 1028u);
  EXPECT_EQ(rec[826], 0);  // Paged
}

TEST(DoorEndToEnd, CallerOnStandardInputAndOutput) {
  signal(SIGPIPE, SIG_IGN);
  TempDir dir;
  std::string ezy = MakeSystem(dir);
  int in[2], out[2], err[2];
  ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    setsid();  // no controlling terminal: a BBS's pipe door
    setenv("EZY", ezy.c_str(), 1);
    setenv("DUOLIN_HOME", ezy.c_str(), 1);
    setenv("DUOLIN_CONSOLE_DIR", (ezy + "/consoles").c_str(), 1);
    setenv("DUOLIN_CHARSET", "cp437", 1);  // the bytes this test expects
    execl(Door().c_str(), Door().c_str(), "--line=stdio", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  std::string to_caller, console;
  const std::vector<e2e::Source> both = {{out[0], &to_caller}, {err[0], &console}};
  ASSERT_TRUE(CollectUntil(both, console, "Got Carrier", 200));
  // Keys that arrive before the line is purged at start are lost: type the
  // first one until the page's reason field echoes it.
  for (int i = 0; i < 100 && to_caller.find('Z') == std::string::npos; ++i) {
    Send(in[1], "Z");
    Collect(both, 200, 200);
  }
  Send(in[1], "yped\r");
  ASSERT_TRUE(CollectUntil(both, to_caller, "yped", 200));
  Send(in[1], "\x12");
  ASSERT_TRUE(CollectUntil(both, to_caller, "DUOLIN version 0.20", 200));

  e2e::Screen view;
  view.FeedCp437(to_caller);
  // The resend reproduces the door's local screen: its console lines, then
  // the reason the caller typed.
  EXPECT_EQ(view.RowAscii(1), "DUOLIN version 0.20");
  // The control file's "FOUND" has no line end of its own.
  EXPECT_EQ(view.RowAscii(2).substr(0, 5), "FOUND");
  EXPECT_EQ(view.Glyph(2, 6), host::Cp437ToUnicode()[0xFE]);
  EXPECT_EQ(view.RowAscii(2).substr(6), " Got Carrier [PORT:1]");
  EXPECT_EQ(view.RowAscii(14).substr(9, 22), "nothing importantZyped");
  // Standard error is neither the line nor a terminal: the console lines go there, plain.
  EXPECT_EQ(console.substr(0, 20), "DUOLIN version 0.20\n");
  EXPECT_NE(console.find(" Got Carrier [PORT:1]\n"), std::string::npos);

  // The caller's Esc ends the page; the page mark goes back to the BBS.
  Send(in[1], "\x1b");
  EXPECT_EQ(WaitExit(pid, {{out[0], &to_caller}, {err[0], &console}}), 0);
  close(in[1]);
  close(out[0]);
  close(err[0]);
  EXPECT_NE(testing_support::ReadFile(dir / "KQLOG.1").find("Closing Session"), std::string::npos);
  std::string rec = testing_support::ReadFile(dir / "exitinfo.1");
  ASSERT_EQ(rec.size(), 1028u);
  EXPECT_EQ(rec[826], 1);  // Paged
}

TEST(DoorEndToEnd, HangUpByTheCallerEndsTheSessionInOrder) {
  signal(SIGPIPE, SIG_IGN);
  TempDir dir;
  std::string ezy = MakeSystem(dir);
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    e2e::LineAsFd3(sv[1]);
    setenv("EZY", ezy.c_str(), 1);
    setenv("DUOLIN_HOME", ezy.c_str(), 1);
    setenv("DUOLIN_CONSOLE_DIR", (ezy + "/consoles").c_str(), 1);
    setenv("DUOLIN_CHARSET", "cp437", 1);  // the bytes this test expects
    execl(Door().c_str(), Door().c_str(), "--line=fd:3", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(sv[1]);
  std::string to_caller;
  // An echo shows the session is past its carrier check before the caller
  // hangs up; keys sent before the line is opened are purged, so keep typing.
  for (int i = 0; i < 100 && to_caller.find('x') == std::string::npos; ++i) {
    Send(sv[0], "x");
    Collect({{sv[0], &to_caller}}, 200, 200);
  }
  ASSERT_NE(to_caller.find('x'), std::string::npos);
  close(sv[0]);
  EXPECT_EQ(e2e::WaitExit(pid, 2000), 0);
  std::string log = testing_support::ReadFile(dir / "KQLOG.1");
  EXPECT_NE(log.find("[SYS] user dropped carrier\r\n"), std::string::npos);
  EXPECT_NE(log.find("Closing Session\r\n"), std::string::npos);
  std::string rec = testing_support::ReadFile(dir / "exitinfo.1");
  ASSERT_EQ(rec.size(), 1028u);
  core::CallerRecord back;
  back.Decode(reinterpret_cast<const uint8_t*>(rec.data()));
  EXPECT_EQ(back.CarrierDrops, 1u);
}

}  // namespace
