// A caller as today's terminal programs send it, over telnet to the real
// door on the sample system: Backspace comes as DEL, a cursor key as its
// escape sequence, and a line longer than the window wraps. The caller's
// screen (libvterm behind the telnet stream) and the sysop's at
// duolin-console (under tmux) both show the corrected word and the wrapped
// text, the frame of the sample layout stays whole, and the chat log holds
// every row. And the console's own line in a terminal wider than 80.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "core/caller.h"
#include "e2e/e2e_support.h"
#include "host/codec/telnet.h"
#include "support/loopback.h"
#include "support/session_fixture.h"

namespace {

using e2e::Has;
using testing_support::ReadFile;
using testing_support::TempDir;

int Connect(int port) {
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return s;
  close(s);
  return -1;
}

// The caller's side: the telnet stream, its data on a CP437 terminal.
struct TelnetCaller {
  int fd = -1;
  host::telnet::TelnetState telnet = host::telnet::StripOnly();
  e2e::Screen screen;
  bool ended = false;

  void Pump(int wait_ms) {
    std::string raw;
    e2e::Collect({{fd, &raw, &ended}}, 0, wait_ms, [&] { return !raw.empty(); });
    e2e::Collect({{fd, &raw, &ended}}, 20, 200);
    if (raw.empty()) return;
    std::vector<uint8_t> data(raw.size());
    const std::size_t n = host::telnet::Feed(telnet, reinterpret_cast<const uint8_t*>(raw.data()), raw.size(),
                                             data.data(), nullptr);
    screen.FeedCp437(std::string(reinterpret_cast<const char*>(data.data()), n));
  }
};

bool Until(TelnetCaller& caller, const std::function<bool()>& cond, int timeout_ms = 20000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < end) {
    if (!caller.ended) caller.Pump(20);
    if (cond()) return true;
    if (caller.ended) usleep(20000);
  }
  return cond();
}

// One character per column: a UTF-8 sequence (the frame) as '?'.
std::string Columns(const std::string& utf8) {
  std::string out;
  for (unsigned char c : utf8) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c >= 0xC0) {
      out.push_back('?');
    }
  }
  return out;
}

// The caller window's rows of the sample's layout 0 (columns 2 to 78, rows
// 14 to 21), trimmed, as one screen shows them.
std::vector<std::string> CallerRows(const std::function<std::string(int)>& row) {
  std::vector<std::string> out;
  for (int r = 14; r <= 21; ++r) {
    std::string s = Columns(row(r));
    s = s.size() > 1 ? s.substr(1, 77) : std::string();
    while (!s.empty() && s.back() == ' ') s.pop_back();
    out.push_back(s);
  }
  return out;
}

TEST(TelnetCallerEndToEnd, DelAndACursorKeyAndAWrappedLineOnBothScreensAndInTheLog) {
  signal(SIGPIPE, SIG_IGN);
  if (!e2e::Tmux::Installed()) GTEST_SKIP() << "tmux is not installed";
  TempDir dir;
  e2e::SampleSystem(dir);
  const std::string run = dir / "run";
  const int port = testing_support::FreePort();
  int err[2];
  ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
  const pid_t door = fork();
  ASSERT_GE(door, 0);
  if (door == 0) {
    setsid();
    const int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 0);
    dup2(devnull, 1);
    dup2(err[1], 2);
    setenv("EZY", dir.path().c_str(), 1);
    setenv("DUOLIN_HOME", dir.path().c_str(), 1);
    setenv("DUOLIN_CONSOLE_DIR", run.c_str(), 1);
    setenv("DUOLIN_CHARSET", "cp437", 1);  // the bytes this test expects
    if (chdir(dir.path().c_str()) != 0) _exit(126);
    const std::string line = "--line=tcp:127.0.0.1:" + std::to_string(port);
    execl(e2e::Door().c_str(), "duolin", line.c_str(), "--terminal=none", "/F", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(err[1]);
  std::string console;
  e2e::Collect({{err[0], &console}}, 0, 20000, [&] { return Has(console, "waiting for a telnet caller"); });
  ASSERT_TRUE(Has(console, "waiting for a telnet caller")) << console;
  TelnetCaller caller;
  caller.fd = Connect(port);
  ASSERT_GE(caller.fd, 0);
  ASSERT_TRUE(Until(caller, [&] { return Has(ReadFile(dir / "KQLOG.1"), "[DUOLIN] SysOp forced chat"); }));
  ASSERT_TRUE(Until(caller, [&] { return Has(caller.screen.Text(), "cTRL-Q EXIt"); }))
      << caller.screen.Text();

  e2e::Tmux tmux;
  const std::string env = "env DUOLIN_CONSOLE_DIR=" + run + " ";
  tmux.Start("sysop", "sh -c \"" + env + e2e::Bin("duolin-console") + " -w 1; exec cat\"");
  ASSERT_TRUE(Until(caller, [&] { return Has(tmux.Line("sysop", 1), "cTRL-Q EXIt"); })) << tmux.Pane("sysop");

  // Backspace as DEL, then a cursor key as its escape sequence, as PuTTY,
  // Debian's telnet, picocom and tio send them; a moment between the keys.
  for (const std::string& keys : {std::string("abc"), std::string("\x7f"), std::string("d"),
                                  std::string("\x1b[D"), std::string("\r")}) {
    e2e::Send(caller.fd, keys);
    caller.Pump(50);
  }
  // A line longer than the window: it wraps at a word.
  std::string line;
  for (int i = 0; line.size() < 110; ++i) line += "word" + std::to_string(10 + i) + " ";
  line += "end";
  e2e::Send(caller.fd, line + "\r");
  ASSERT_TRUE(Until(caller, [&] { return Has(ReadFile(dir / "DUOLIN1.LOG"), "end\r\n"); }))
      << ReadFile(dir / "DUOLIN1.LOG");

  // Where the first row broke: the window holds 77 columns.
  const std::size_t cut = line.rfind(' ', 76) + 1;
  const std::vector<std::string> want = {"abd", line.substr(0, cut - 1), line.substr(cut), "", "", "", "",
                                         ""};
  ASSERT_TRUE(Until(caller, [&] {
    return CallerRows([&](int r) { return caller.screen.RowAscii(r); }) == want;
  })) << caller.screen.Text();
  ASSERT_TRUE(Until(caller, [&] { return CallerRows([&](int r) { return tmux.Line("sysop", r); }) == want; }))
      << tmux.Pane("sysop");
  // The wrap's blank lands inside the frame: its right side stays whole.
  for (int r = 14; r <= 21; ++r) EXPECT_EQ(caller.screen.At(r, 80), 0x2551u) << "row " << r;
  for (const std::string& screen : {caller.screen.Text(), tmux.Pane("sysop")}) {
    EXPECT_FALSE(Has(screen, "[D")) << screen;
    EXPECT_FALSE(Has(screen, "abc")) << screen;
  }

  // The chat log: the corrected word, then each row of the long line.
  const std::string log = ReadFile(dir / "DUOLIN1.LOG");
  EXPECT_TRUE(Has(log, "USER : abd\r\n")) << log;
  EXPECT_TRUE(Has(log, "USER : " + line.substr(0, cut) + "\r\n")) << log;
  EXPECT_TRUE(Has(log, "USER : " + line.substr(cut) + "\r\n")) << log;
  EXPECT_FALSE(Has(log, "\x7f")) << log;
  EXPECT_FALSE(Has(log, "[D")) << log;

  e2e::Send(caller.fd, "\x11");
  int code = -1;
  const bool ended = Until(caller, [&] { return e2e::Reaped(door, &code); });
  if (!ended) {
    kill(door, SIGKILL);
    e2e::WaitExit(door, 100);
  }
  EXPECT_TRUE(ended) << "the door did not end";
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(Has(ReadFile(dir / "DUOLIN1.LOG"), "User.chars: " + std::to_string(4 + line.size())))
      << ReadFile(dir / "DUOLIN1.LOG");
  close(caller.fd);
  close(err[0]);
}

// The console's own line fits the terminal it runs in, not 80 columns: in a
// 100-column pane a caller's name that 80 columns would cut shows whole.
TEST(ConsoleLineEndToEnd, AWideTerminalShowsTheWholeCallerName) {
  signal(SIGPIPE, SIG_IGN);
  if (!e2e::Tmux::Installed()) GTEST_SKIP() << "tmux is not installed";
  TempDir dir;
  core::CallerRecord r = e2e::AdaLovelace();
  const std::string name = "Augusta Ada King of Lovelace";  // 28: 80 columns leave 11 for it
  r.UserName = name;
  e2e::EzycomSystem(dir, r);
  const std::string run = dir / "run";
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  const pid_t door = fork();
  ASSERT_GE(door, 0);
  if (door == 0) {
    e2e::LineAsFd3(sv[1]);
    setenv("EZY", dir.path().c_str(), 1);
    setenv("DUOLIN_HOME", dir.path().c_str(), 1);
    setenv("DUOLIN_CONSOLE_DIR", run.c_str(), 1);
    setenv("DUOLIN_CHARSET", "cp437", 1);  // the bytes this test expects
    if (chdir(dir.path().c_str()) != 0) _exit(126);
    execl(e2e::Door().c_str(), "duolin", "--line=fd:3", "/F", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(sv[1]);
  std::string to_caller;
  bool caller_ended = false;
  const std::vector<e2e::Source> caller = {{sv[0], &to_caller, &caller_ended}};
  ASSERT_TRUE(e2e::CollectUntil(
      caller, [&] { return access((run + "/node1.sock").c_str(), F_OK) == 0; }, 50));
  e2e::Tmux tmux;  // its panes are 100 columns wide
  tmux.Start("sysop", "sh -c \"env DUOLIN_CONSOLE_DIR=" + run + " " + e2e::Bin("duolin-console") +
                          " -w 1; exec cat\"");
  const auto whole = [&] { return Has(tmux.Line("sysop", 26), " Node 1 | " + name + " | watching | "); };
  EXPECT_TRUE(e2e::CollectUntil(caller, whole, 50)) << tmux.Pane("sysop");
  e2e::Send(sv[0], "\x11");
  const int code = e2e::WaitExit(door, 2000, [&] {
    e2e::Collect(caller, 10, 0);
    usleep(5000);  // a closed line polls as readable at once
  });
  EXPECT_EQ(code, 0);
  close(sv[0]);
}

}  // namespace
