// The real duolin binary with a caller on a socket pair (--line=fd:3) and on
// standard input/output (--line=stdio). What the caller receives is fed to a
// real terminal emulator (libvterm); with a terminal for the sysop (a pty),
// what the door's presenter draws there is fed to a second one, and the two
// screens are compared above the status bar.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/caller.h"
#include "host/cp437.h"
#include "support/session_fixture.h"

namespace {

using testing_support::TempDir;
using testing_support::WriteFile;

class Term {
 public:
  explicit Term(bool utf8, int rows = 25) {
    vt_ = vterm_new(rows, 80);
    vterm_set_utf8(vt_, utf8);
    screen_ = vterm_obtain_screen(vt_);
    vterm_screen_reset(screen_, 1);
  }
  ~Term() { vterm_free(vt_); }
  void Feed(const std::string& bytes) {
    if (!bytes.empty()) vterm_input_write(vt_, bytes.data(), bytes.size());
  }
  // The code point shown at (row, col), 1-based; 0 for an empty cell.
  uint32_t At(int row, int col) const {
    VTermScreenCell cell;
    vterm_screen_get_cell(screen_, VTermPos{row - 1, col - 1}, &cell);
    return cell.chars[0];
  }
  std::string RowAscii(int row) const {
    std::string s;
    for (int c = 1; c <= 80; ++c) {
      uint32_t u = At(row, c);
      s.push_back(u == 0 ? ' ' : u < 0x80 ? static_cast<char>(u) : '?');
    }
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  }

 private:
  VTerm* vt_;
  VTermScreen* screen_;
};

// The caller's terminal is a CP437 terminal: bytes above 0x7F are glyphs.
// It is played here by libvterm in UTF-8 with those bytes translated first.
std::string AsCp437Terminal(const std::string& bytes) {
  std::string out;
  for (unsigned char b : bytes) {
    if (b >= 0x80) {
      out += host::Cp437ToUtf8(b);
    } else {
      out.push_back(static_cast<char>(b));
    }
  }
  return out;
}

uint32_t CallerGlyph(uint32_t u) { return u == 0 ? ' ' : u; }

std::string MakeSystem(const TempDir& dir) {
  WriteFile(dir / "CONFIG.EZY", testing_support::ConfigImage());
  WriteFile(dir / "CONSTANT.EZY", testing_support::ConstantImage("Mara Quill", "Sysop", "Harbour Town"));
  core::CallerRecord r;
  r.Baud = 38400;
  r.ComPort = 1;
  r.UserName = "Ada Lovelace";
  r.Handle = "Countess";
  r.Security = 100;
  r.TimeLeft = 60;
  WriteFile(dir / "exitinfo.1", testing_support::Encode(r));
  return dir.path();
}

std::string Door() { return std::string(DUOLIN_BINARY_DIR) + "/duolin"; }

// Reads from each descriptor into its sink until all have been quiet for
// quiet_ms (or the deadline passes).
void Pump(const std::vector<std::pair<int, std::string*>>& fds, int quiet_ms, int deadline_ms = 10000) {
  auto start = std::chrono::steady_clock::now();
  for (;;) {
    std::vector<pollfd> p;
    for (auto& f : fds) p.push_back(pollfd{f.first, POLLIN, 0});
    int n = poll(p.data(), p.size(), quiet_ms);
    if (n <= 0) return;
    for (std::size_t i = 0; i < p.size(); ++i) {
      if (!(p[i].revents & (POLLIN | POLLHUP))) continue;
      char buf[8192];
      ssize_t r = read(p[i].fd, buf, sizeof buf);
      if (r > 0) fds[i].second->append(buf, static_cast<std::size_t>(r));
    }
    if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(deadline_ms)) return;
  }
}

// Pumps until `needle` has arrived in `sink` (the door is slow to start
// under sanitizers and load), then until the line is quiet.
bool PumpUntil(const std::vector<std::pair<int, std::string*>>& fds, const std::string* sink,
               const std::string& needle, int timeout_ms = 20000) {
  auto start = std::chrono::steady_clock::now();
  while (sink->find(needle) == std::string::npos) {
    if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(timeout_ms)) return false;
    Pump(fds, 100, 100);
  }
  Pump(fds, 200);
  return true;
}

void Send(int fd, const std::string& s) { ASSERT_EQ(write(fd, s.data(), s.size()), static_cast<ssize_t>(s.size())); }

int WaitExit(pid_t pid) {
  for (int i = 0; i < 500; ++i) {
    int st = 0;
    if (waitpid(pid, &st, WNOHANG) == pid) return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    usleep(10000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return -1;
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
    setenv("DUOLIN_CONSOLE_DIR", (ezy + "/consoles").c_str(), 1);
    setenv("TERM", "xterm-256color", 1);
    chdir(ezy.c_str());
    execl(Door().c_str(), Door().c_str(), "--line=fd:3", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(sv[1]);
  int caller = sv[0];
  std::string to_caller, to_sysop;
  const std::vector<std::pair<int, std::string*>> both = {{caller, &to_caller}, {master, &to_sysop}};
  // The session runs once the status bar is on the sysop's terminal.
  ASSERT_TRUE(PumpUntil(both, &to_sysop, "N0DE [001]"));

  // The caller types, asks for the screen again (Ctrl-R), then the sysop types.
  Send(caller, "Hello from the caller\r");
  ASSERT_TRUE(PumpUntil(both, &to_caller, "Hello from the caller"));
  Send(caller, "\x12");
  ASSERT_TRUE(PumpUntil(both, &to_caller, "DUOLIN version 0.20"));
  Send(master, "and the sysop answers\r");
  ASSERT_TRUE(PumpUntil(both, &to_caller, "and the sysop answers"));
  Pump(both, 300);

  Term caller_view(true), sysop_view(true);
  caller_view.Feed(AsCp437Terminal(to_caller));
  sysop_view.Feed(to_sysop);
  // The resend covers 79 columns of rows 1 to 22; what both typed follows it.
  for (int row = 1; row <= 22; ++row) {
    for (int col = 1; col <= 79; ++col) {
      uint32_t sysop = sysop_view.At(row, col);
      EXPECT_EQ(CallerGlyph(caller_view.At(row, col)), sysop == 0 ? ' ' : sysop)
          << "row " << row << " col " << col << "\ncaller: " << caller_view.RowAscii(row)
          << "\nsysop:  " << sysop_view.RowAscii(row);
    }
  }
  EXPECT_EQ(sysop_view.RowAscii(1), "DUOLIN version 0.20");
  EXPECT_EQ(sysop_view.RowAscii(3), "Hello from the caller");
  EXPECT_EQ(sysop_view.RowAscii(4), "and the sysop answers");
  EXPECT_NE(sysop_view.RowAscii(25).find("N0DE [001]  BAUD [38400]"), std::string::npos);

  Send(caller, "\x11");
  Pump({{caller, &to_caller}, {master, &to_sysop}}, 300, 5000);
  EXPECT_EQ(WaitExit(pid), 0);
  close(caller);
  close(master);
  std::string log = testing_support::ReadFile(dir / "KQLOG.1");
  EXPECT_NE(log.find("Starting Session [NODE:001]"), std::string::npos);
  EXPECT_NE(log.find("Closing Session"), std::string::npos);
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
    setenv("DUOLIN_CONSOLE_DIR", (ezy + "/consoles").c_str(), 1);
    execl(Door().c_str(), Door().c_str(), "--line=stdio", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  std::string to_caller, console;
  const std::vector<std::pair<int, std::string*>> both = {{out[0], &to_caller}, {err[0], &console}};
  ASSERT_TRUE(PumpUntil(both, &console, "Got Carrier"));
  // Keys that arrive before the line is purged at start are lost: type the
  // first one until it is echoed.
  for (int i = 0; i < 100 && to_caller.find('t') == std::string::npos; ++i) {
    Send(in[1], "t");
    Pump(both, 200, 200);
  }
  Send(in[1], "yped\r");
  ASSERT_TRUE(PumpUntil(both, &to_caller, "typed"));
  Send(in[1], "\x12");
  ASSERT_TRUE(PumpUntil(both, &to_caller, "DUOLIN version 0.20"));

  Term view(true);
  view.Feed(AsCp437Terminal(to_caller));
  // The resend reproduces the door's local screen: its console lines, then
  // what the caller typed.
  EXPECT_EQ(view.RowAscii(1), "DUOLIN version 0.20");
  EXPECT_EQ(CallerGlyph(view.At(2, 1)), host::Cp437ToUnicode()[0xFE]);
  EXPECT_EQ(view.RowAscii(2).substr(1), " Got Carrier [PORT:1]");
  EXPECT_EQ(view.RowAscii(3), "typed");
  // Standard error is neither the line nor a terminal: the console lines go there, plain.
  EXPECT_EQ(console.substr(0, 20), "DUOLIN version 0.20\n");
  EXPECT_NE(console.find(" Got Carrier [PORT:1]\n"), std::string::npos);

  Send(in[1], "\x11");
  Pump({{out[0], &to_caller}, {err[0], &console}}, 300, 5000);
  EXPECT_EQ(WaitExit(pid), 0);
  close(in[1]);
  close(out[0]);
  close(err[0]);
  EXPECT_NE(testing_support::ReadFile(dir / "KQLOG.1").find("Closing Session"), std::string::npos);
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
    int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 0);
    dup2(devnull, 1);
    dup2(devnull, 2);
    dup2(sv[1], 3);
    setenv("EZY", ezy.c_str(), 1);
    setenv("DUOLIN_CONSOLE_DIR", (ezy + "/consoles").c_str(), 1);
    execl(Door().c_str(), Door().c_str(), "--line=fd:3", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(sv[1]);
  std::string to_caller;
  // An echo shows the session is past its carrier check before the caller
  // hangs up; keys sent before the line is opened are purged, so keep typing.
  for (int i = 0; i < 100 && to_caller.find('x') == std::string::npos; ++i) {
    Send(sv[0], "x");
    Pump({{sv[0], &to_caller}}, 200, 200);
  }
  ASSERT_NE(to_caller.find('x'), std::string::npos);
  close(sv[0]);
  EXPECT_EQ(WaitExit(pid), 0);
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
