// The real duolin binary on each kind of caller's line, in a forced chat on
// the sample system: a pty (raw mode at the caller's speed, carrier lost
// when the caller's side closes, and the sysop's Alt-H hanging the line up),
// a loopback telnet caller on tcp: played by the test (the options offered
// and answered, no negotiation loops, one caller only), and a socket pair
// whose caller pastes 64 KB and half-closes (every line logged once, in
// order, before the carrier goes); and on each kind a caller that floods
// the door with Ctrl-R and never reads, whom the watchdogs still end.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "core/caller.h"
#include "e2e/e2e_support.h"
#include "support/loopback.h"
#include "support/session_fixture.h"

namespace {

using e2e::Collect;
using e2e::Door;
using e2e::Has;
using e2e::SampleSystem;
using e2e::Send;
using testing_support::ReadFile;
using testing_support::TempDir;
using Clock = std::chrono::steady_clock;

int WaitExit(pid_t pid) { return e2e::WaitExit(pid, 1000); }

core::CallerRecord RecordOf(const TempDir& dir) {
  const std::string rec = ReadFile(dir / "exitinfo.1");
  core::CallerRecord r;
  if (rec.size() == 1028) r.Decode(reinterpret_cast<const uint8_t*>(rec.data()));
  return r;
}

// In a child: the descriptors the door gets, nothing else inherited, then
// the door. fds: {descriptor now, number in the door}; /dev/null for the
// standard ones not given.
[[noreturn]] void ExecDoor(const TempDir& dir, std::vector<std::pair<int, int>> fds,
                           const std::vector<std::string>& args) {
  const int devnull = open("/dev/null", O_RDWR);
  for (auto& f : fds) f.first = dup(f.first);  // above every target first
  for (int std_fd = 0; std_fd < 3; ++std_fd) dup2(devnull, std_fd);
  for (const auto& f : fds) dup2(f.first, f.second);
  for (int fd = 3; fd < 1024; ++fd) {
    bool keep = false;
    for (const auto& f : fds) keep = keep || f.second == fd;
    if (!keep) close(fd);
  }
  setenv("EZY", dir.path().c_str(), 1);
  setenv("DUOLIN_HOME", dir.path().c_str(), 1);
  setenv("TERM", "xterm-256color", 1);
  setenv("DUOLIN_CONSOLE_DIR", (dir / "consoles").c_str(), 1);
  setenv("DUOLIN_CHARSET", "cp437", 1);  // the bytes this test expects
  unsetenv("DUOLIN_LINE");
  if (chdir(dir.path().c_str()) != 0) _exit(126);
  const std::string door = Door();
  std::vector<char*> argv{const_cast<char*>(door.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execv(argv[0], argv.data());
  _exit(127);
}

// The chat has begun (logged before its screen is drawn).
std::function<bool()> ChatBegun(const TempDir& dir) {
  return [&dir] { return Has(ReadFile(dir / "KQLOG.1"), "[DUOLIN] SysOp forced chat"); };
}

// The chat log holds `text`: the door has taken a typed line (its echo went
// out before it).
std::function<bool()> ChatLogged(const TempDir& dir, const std::string& text) {
  return [&dir, text] { return Has(ReadFile(dir / "DUOLIN1.LOG"), text); };
}

TEST(LinesEndToEnd, PtyCallerIsRawAtTheCallersSpeedAndLosesCarrierWhenItsSideCloses) {
  signal(SIGPIPE, SIG_IGN);
  TempDir dir;
  SampleSystem(dir);
  int caller = -1, line = -1;
  ASSERT_EQ(openpty(&caller, &line, nullptr, nullptr, nullptr), 0);
  const std::string path = ptsname(caller);
  const uint32_t drops = RecordOf(dir).CarrierDrops;
  struct termios cooked;
  ASSERT_EQ(tcgetattr(caller, &cooked), 0);
  ASSERT_TRUE(cooked.c_lflag & ICANON) << "a fresh pty starts cooked";
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setsid();  // no terminal of its own: the line is not taken as one
    ExecDoor(dir, {}, {"--line=" + path, "--terminal=none", "/F"});
  }
  std::string seen;
  Collect({{caller, &seen}}, 0, 10000, ChatBegun(dir));
  Collect({{caller, &seen}}, 300, 3000);
  close(line);  // the door holds its own end

  // The door's end is raw 8-bit at the caller's speed with CTS/RTS, as
  // OpenPort's function 0Fh asks (a pty keeps the settings it cannot use).
  struct termios t;
  ASSERT_EQ(tcgetattr(caller, &t), 0);
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
  EXPECT_EQ(t.c_iflag & (ICRNL | INLCR | IGNCR | IXON | IXOFF | ISTRIP), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_TRUE(t.c_cflag & CRTSCTS);
  ASSERT_EQ(RecordOf(dir).Baud, 38400);
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B38400));
  EXPECT_EQ(cfgetispeed(&t), static_cast<speed_t>(B38400));

  // Typed once, seen once (no echo by the line itself); CR arrives as CR
  // (the chat logs the line), Ctrl-C and Ctrl-S reach the door as keys.
  Send(caller, "Hello pty\r");
  Send(caller, "\x03\x13 after\r");
  Collect({{caller, &seen}}, 0, 20000, ChatLogged(dir, " after\r\n"));
  Collect({{caller, &seen}}, 300, 3000);
  e2e::Screen view;
  view.FeedCp437(seen);
  EXPECT_TRUE(Has(view.Text(), "Hello pty")) << view.Text();
  EXPECT_FALSE(Has(seen, "HHeelllloo"));
  const std::string chat_log = ReadFile(dir / "DUOLIN1.LOG");
  EXPECT_TRUE(Has(chat_log, "USER : Hello pty\r\n")) << chat_log;
  EXPECT_TRUE(Has(chat_log, " after\r\n")) << chat_log;

  close(caller);  // the caller's side goes: no carrier
  EXPECT_EQ(WaitExit(pid), 0);
  const std::string log = ReadFile(dir / "KQLOG.1");
  EXPECT_TRUE(Has(log, "[SYS] user dropped carrier\r\n")) << log;
  EXPECT_TRUE(Has(log, "Closing Session\r\n")) << log;
  EXPECT_EQ(RecordOf(dir).CarrierDrops, drops + 1);
}

TEST(LinesEndToEnd, SysopsAltHHangsUpAPtyLineAndTheSessionEndsOnTheLostCarrier) {
  signal(SIGPIPE, SIG_IGN);
  TempDir dir;
  SampleSystem(dir);
  int caller = -1, line = -1;
  ASSERT_EQ(openpty(&caller, &line, nullptr, nullptr, nullptr), 0);
  const std::string path = ptsname(caller);
  int sysop = -1;
  struct winsize ws = {};
  ws.ws_row = 25;
  ws.ws_col = 80;
  const pid_t pid = forkpty(&sysop, nullptr, nullptr, &ws);
  ASSERT_GE(pid, 0);
  if (pid == 0) ExecDoor(dir, {{0, 0}, {1, 1}}, {"--line=" + path, "/F"});  // the pty as the sysop's terminal
  std::string to_caller, to_sysop;
  bool caller_gone = false;
  Collect({{caller, &to_caller}, {sysop, &to_sysop}}, 0, 10000, ChatBegun(dir));
  Collect({{caller, &to_caller}, {sysop, &to_sysop}}, 300, 3000);
  close(line);
  ASSERT_TRUE(ChatBegun(dir)());

  Send(sysop, "\x1bh");  // Alt-H: hang up
  Collect({{caller, &to_caller, &caller_gone}, {sysop, &to_sysop}}, 0, 10000, [&] { return caller_gone; });
  EXPECT_TRUE(caller_gone) << "the caller's side sees the line go (a pty's hang-up: the door closes it)";
  EXPECT_EQ(WaitExit(pid), 0);
  close(caller);
  close(sysop);
  const std::string log = ReadFile(dir / "KQLOG.1");
  const std::size_t kicked = log.find("[SYS] sysop kicked User\r\n");
  const std::size_t dropped = log.find("[SYS] user dropped carrier\r\n");
  ASSERT_NE(kicked, std::string::npos) << log;
  ASSERT_NE(dropped, std::string::npos) << log;
  EXPECT_LT(kicked, dropped);
  EXPECT_TRUE(Has(log, "Closing Session\r\n"));
}

// A telnet client's view of the door's bytes: data with IAC IAC as 0xFF,
// and the commands (verb, option) in order.
struct TelnetStream {
  std::string data;
  std::vector<std::pair<int, int>> commands;
  bool lone_iac = false;
};
TelnetStream Decode(const std::string& raw) {
  TelnetStream t;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const auto b = static_cast<unsigned char>(raw[i]);
    if (b != 0xFF) {
      t.data.push_back(static_cast<char>(b));
      continue;
    }
    if (i + 1 >= raw.size()) {
      t.lone_iac = true;
      break;
    }
    const auto v = static_cast<unsigned char>(raw[++i]);
    if (v == 0xFF) {
      t.data.push_back('\xff');
    } else if (v >= 251 && i + 1 < raw.size()) {
      t.commands.emplace_back(v, static_cast<unsigned char>(raw[++i]));
    } else {
      t.lone_iac = true;
    }
  }
  return t;
}

using testing_support::FreePort;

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

constexpr int kIac = 255, kWill = 251, kWont = 252, kDo = 253, kDont = 254;

std::string Cmd(std::initializer_list<std::pair<int, int>> cmds) {
  std::string s;
  for (const auto& c : cmds) {
    s.push_back(static_cast<char>(kIac));
    s.push_back(static_cast<char>(c.first));
    s.push_back(static_cast<char>(c.second));
  }
  return s;
}

TEST(LinesEndToEnd, TelnetCallerOnTcpGetsTheDoorsOptionsAndChats) {
  signal(SIGPIPE, SIG_IGN);
  TempDir dir;
  SampleSystem(dir);
  const uint32_t drops = RecordOf(dir).CarrierDrops;
  const int port = FreePort();
  int err[2];
  ASSERT_EQ(pipe(err), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setsid();
    ExecDoor(dir, {{err[1], 2}}, {"--line=tcp:127.0.0.1:" + std::to_string(port), "--terminal=none", "/F"});
  }
  close(err[1]);
  std::string console;
  const std::string waiting =
      "duolin: waiting for a telnet caller on 127.0.0.1:" + std::to_string(port) + "\n";
  Collect({{err[0], &console}}, 0, 10000, [&] { return Has(console, waiting); });
  ASSERT_TRUE(Has(console, waiting)) << console;
  const int caller = Connect(port);
  ASSERT_GE(caller, 0);

  // The door offers first: it echoes, needs no go-aheads, sends and takes
  // 8 bits.
  std::string raw;
  Collect({{caller, &raw}}, 0, 5000, [&] { return raw.size() >= 15; });
  ASSERT_GE(raw.size(), 15u);
  EXPECT_EQ(raw.substr(0, 15), Cmd({{kWill, 1}, {kWill, 3}, {kDo, 3}, {kWill, 0}, {kDo, 0}}));
  // The client agrees to those (no answer may come back: they are what the
  // door asked for) and offers and asks for what the door does not do.
  Send(caller,
       Cmd({{kDo, 1}, {kDo, 3}, {kWill, 3}, {kWill, 0}, {kDo, 0}, {kWill, 24}, {kWill, 31}, {kDo, 5}}));
  Collect({{caller, &raw}}, 0, 10000, ChatBegun(dir));
  Collect({{caller, &raw}}, 300, 3000);
  // Typed text with an escaped 0xFF and the telnet end of line CR NUL.
  Send(caller, "Hi tcp\xff\xff\r" + std::string(1, '\0'));
  Collect({{caller, &raw}}, 0, 20000, ChatLogged(dir, "USER : Hi tcp"));
  Collect({{caller, &raw}}, 300, 3000);

  const TelnetStream t = Decode(raw);
  EXPECT_FALSE(t.lone_iac);
  const std::vector<std::pair<int, int>> want = {{kWill, 1}, {kWill, 3},  {kDo, 3},    {kWill, 0},
                                                 {kDo, 0},   {kDont, 24}, {kDont, 31}, {kWont, 5}};
  EXPECT_EQ(t.commands, want) << "refusals once, nothing for the agreed options";
  e2e::Screen view;
  view.FeedCp437(t.data);
  EXPECT_TRUE(Has(view.Text(), "Hi tcp")) << view.Text();
  EXPECT_TRUE(Has(t.data, "\xff")) << "the door echoes 0xFF (doubled on the wire)";
  EXPECT_TRUE(Has(ReadFile(dir / "DUOLIN1.LOG"), "USER : Hi tcp\xff\r\n")) << "CR NUL is one Enter";

  // One caller: the door listens no more.
  const int second = Connect(port);
  EXPECT_LT(second, 0) << "a second caller must be refused";
  if (second >= 0) close(second);

  close(caller);
  EXPECT_EQ(WaitExit(pid), 0);
  close(err[0]);
  EXPECT_TRUE(Has(ReadFile(dir / "KQLOG.1"), "[SYS] user dropped carrier\r\n"));
  EXPECT_EQ(RecordOf(dir).CarrierDrops, drops + 1);
}

TEST(LinesEndToEnd, PastedLinesAllArriveBeforeAHalfCloseEndsTheSession) {
  signal(SIGPIPE, SIG_IGN);
  TempDir dir;
  SampleSystem(dir);
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setsid();
    ExecDoor(dir, {{sv[1], 3}}, {"--line=fd:3", "--terminal=none", "/F"});
  }
  close(sv[1]);
  const int caller = sv[0];
  std::string seen;
  Collect({{caller, &seen}}, 0, 10000, ChatBegun(dir));
  Collect({{caller, &seen}}, 300, 3000);

  // More than the line reads ahead (64 KB), lines shorter than the window.
  std::vector<std::string> lines;
  std::string paste;
  for (int i = 0; paste.size() < 80 * 1024; ++i) {
    lines.push_back("paste " + std::to_string(i) + ": the quick brown fox jumps over the dog");
    paste += lines.back() + "\r";
  }
  ASSERT_EQ(fcntl(caller, F_SETFL, O_NONBLOCK), 0);
  std::size_t sent = 0;
  bool ended = false;
  const auto start = Clock::now();
  while (sent < paste.size() && Clock::now() - start < std::chrono::seconds(60)) {
    const ssize_t w = write(caller, paste.data() + sent, paste.size() - sent);
    if (w > 0) sent += static_cast<std::size_t>(w);
    Collect({{caller, &seen, &ended}}, 1, 50);  // the echoes, so the door never waits for us
  }
  ASSERT_EQ(sent, paste.size());
  ASSERT_EQ(shutdown(caller, SHUT_WR), 0);  // no more keys; the door can still write
  Collect({{caller, &seen, &ended}}, 0, 60000, [&] { return ended; });
  EXPECT_TRUE(ended) << "the door ends the session and closes the line";
  EXPECT_EQ(WaitExit(pid), 0);
  close(caller);

  const std::string chat = ReadFile(dir / "DUOLIN1.LOG");
  std::size_t pos = 0, missing = 0, twice = 0;
  for (const std::string& l : lines) {
    const std::string want = "USER : " + l + "\r\n";
    const std::size_t at = chat.find(want, pos);
    if (at == std::string::npos) {
      ++missing;
      continue;
    }
    if (chat.find(want, at + want.size()) != std::string::npos) ++twice;
    pos = at + want.size();
  }
  EXPECT_EQ(missing, 0u) << "of " << lines.size() << " lines, in order";
  EXPECT_EQ(twice, 0u);
  const std::string log = ReadFile(dir / "KQLOG.1");
  EXPECT_TRUE(Has(log, "[SYS] user dropped carrier\r\n")) << log;
  // The caller, still reading after its half-close, got the echo of the
  // last line: it stands in the caller's window.
  e2e::Screen view;
  view.FeedCp437(seen);
  EXPECT_TRUE(Has(view.Text(), lines.back())) << view.Text();
}

// A caller who keeps asking for the screen (Ctrl-R) and never reads: the
// door's output soon waits for the line for good, the keys that pile up
// unread are no activity, and the session ends by the watchdogs with the
// record written back. The door's clocks run thirty times as fast.
enum class LineKind { kSocketPair, kStdioPipes, kPty, kTcp };
// gtest prints the kind by its name, not its bytes (stable test names).
void PrintTo(LineKind k, std::ostream* os) {
  *os << (k == LineKind::kSocketPair   ? "SocketPair"
          : k == LineKind::kStdioPipes ? "StdioPipes"
          : k == LineKind::kPty        ? "Pty"
                                       : "Tcp");
}

struct StalledCaller {
  pid_t pid = -1;
  int to_door = -1;    // where the caller's keys go
  int from_door = -1;  // never read
  int extra = -1;      // the pty's other end, closed once the door holds it
};

StalledCaller StartDoor(const TempDir& dir, LineKind kind) {
  StalledCaller c;
  std::vector<std::pair<int, int>> fds;
  std::string line;
  int door_side[2] = {-1, -1};
  int port = 0;
  switch (kind) {
    case LineKind::kSocketPair: {
      int sv[2];
      if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return c;
      c.to_door = c.from_door = sv[0];
      door_side[0] = sv[1];
      fds = {{sv[1], 3}};
      line = "fd:3";
      break;
    }
    case LineKind::kStdioPipes: {
      int in[2], out[2];
      if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return c;
      c.to_door = in[1];
      c.from_door = out[0];
      door_side[0] = in[0];
      door_side[1] = out[1];
      fds = {{in[0], 0}, {out[1], 1}};
      line = "stdio";
      break;
    }
    case LineKind::kPty: {
      int caller = -1, door = -1;
      if (openpty(&caller, &door, nullptr, nullptr, nullptr) != 0) return c;
      c.to_door = c.from_door = caller;
      c.extra = door;
      line = ptsname(caller);
      break;
    }
    case LineKind::kTcp:
      port = testing_support::FreePort();
      line = "tcp:127.0.0.1:" + std::to_string(port);
      break;
  }
  c.pid = fork();
  if (c.pid == 0) {
    setsid();
    setenv("DUOLIN_CLOCK_RATE", "30", 1);
    ExecDoor(dir, fds, {"--line=" + line, "--terminal=none", "/F"});
  }
  for (int fd : door_side)
    if (fd >= 0) close(fd);
  if (kind == LineKind::kTcp) {
    for (int i = 0; i < 500 && c.to_door < 0; ++i) {
      c.to_door = c.from_door = Connect(port);
      if (c.to_door < 0) usleep(20000);
    }
  }
  return c;
}

class StalledCallerTest : public ::testing::TestWithParam<LineKind> {};

TEST_P(StalledCallerTest, FloodingCallerWhoNeverReadsIsEndedByTheWatchdogs) {
  signal(SIGPIPE, SIG_IGN);
  TempDir dir;
  SampleSystem(dir);
  const core::CallerRecord before = RecordOf(dir);
  StalledCaller c = StartDoor(dir, GetParam());
  ASSERT_GT(c.pid, 0);
  ASSERT_GE(c.to_door, 0);
  const auto begun = ChatBegun(dir);
  for (int i = 0; i < 1000 && !begun(); ++i) usleep(20000);
  ASSERT_TRUE(begun());
  if (c.extra >= 0) close(c.extra);  // the door holds its own end of the pty

  // Ctrl-R until the door is gone; a full line refuses the rest.
  ASSERT_EQ(fcntl(c.to_door, F_SETFL, fcntl(c.to_door, F_GETFL) | O_NONBLOCK), 0);
  const std::string flood(64, '\x12');
  int code = -1;
  const auto start = Clock::now();
  bool reaped = false;
  while (!(reaped = e2e::Reaped(c.pid, &code)) && Clock::now() - start < std::chrono::seconds(40)) {
    ssize_t w = write(c.to_door, flood.data(), flood.size());
    (void)w;
    usleep(20000);
  }
  if (!reaped) code = WaitExit(c.pid);
  close(c.to_door);
  if (c.from_door != c.to_door) close(c.from_door);
  ASSERT_TRUE(reaped) << "the door still ran 20 of its minutes after the flood began";
  EXPECT_EQ(code, 0);

  // The caller has not moved for the inactivity limit, and the line has
  // taken nothing for about as long; the first guard to see it ends the run.
  const std::string log = ReadFile(dir / "KQLOG.1");
  std::smatch m;
  const std::regex end(
      "\\[DUOLIN\\] SysOp forced chat\r\n"
      "> \\d\\d:\\d\\d:\\d\\d \\[SYS\\] (user didn't move|user dropped carrier)\r\n"
      "> \\d\\d:\\d\\d:\\d\\d Closing Session\r\n$");
  ASSERT_TRUE(std::regex_search(log, m, end)) << log;
  const bool dropped = m[1] == "user dropped carrier";
  const core::CallerRecord back = RecordOf(dir);
  EXPECT_EQ(back.CarrierDrops, before.CarrierDrops + (dropped ? 1 : 0));
  EXPECT_GE(back.TimeOn, 5u) << "five minutes of the door's clock passed";
  EXPECT_EQ(back.TimeLeft, before.TimeLeft - back.TimeOn);
}

INSTANTIATE_TEST_SUITE_P(EveryLine, StalledCallerTest,
                         ::testing::Values(LineKind::kSocketPair, LineKind::kStdioPipes, LineKind::kPty,
                                           LineKind::kTcp),
                         [](const ::testing::TestParamInfo<LineKind>& info) {
                           switch (info.param) {
                             case LineKind::kSocketPair:
                               return std::string("SocketPair");
                             case LineKind::kStdioPipes:
                               return std::string("StdioPipes");
                             case LineKind::kPty:
                               return std::string("Pty");
                             case LineKind::kTcp:
                               return std::string("Tcp");
                           }
                           return std::string("Unknown");
                         });

}  // namespace
