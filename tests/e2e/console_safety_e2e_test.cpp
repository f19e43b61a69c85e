// The sysop's console against another local user and against a stuck
// caller, with the real door and the real duolin-console: a console
// directory taken first by someone else (their directory, a file, a link, a
// directory open to all) is passed over by both for the same private
// fallback, and both say so; a caller who reads nothing while the sysop's
// keys pile up cannot keep the sysop's hang-up from the door; a console
// whose door takes no keys keeps them, says so on its own line, and sends
// every one once the door reads again; the node list follows what the node
// does as it changes; a console started before a tcp: door has its caller
// waits for the node and then attaches.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/caller.h"
#include "e2e/e2e_support.h"
#include "host/codec/console_proto.h"
#include "support/loopback.h"
#include "support/session_fixture.h"

namespace {

using e2e::Bin;
using e2e::Has;
using testing_support::TempDir;

// Waits (bounded) until cond holds, reading the caller's side meanwhile.
bool Until(int caller, const std::function<bool()>& cond, int timeout_ms = 20000) {
  std::string sink;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    e2e::Collect({{caller, &sink}}, 10, 20);
  }
  return cond();
}

struct Squat {
  const char* name;
  const char* said;
  std::function<void(const std::string& usual, const std::string& base)> plant;
};

TEST(ConsoleDirectoryEndToEnd, ASquattedDirectoryIsPassedOverByTheDoorAndTheConsoleAlike) {
  const Squat squats[] = {
      {"another user's directory", "owned by user 65534",
       [](const std::string& usual, const std::string&) {
         ASSERT_EQ(mkdir(usual.c_str(), 0700), 0);
         ASSERT_EQ(chown(usual.c_str(), 65534, 65534), 0);
       }},
      {"a file", "not a directory",
       [](const std::string& usual, const std::string&) { testing_support::WriteFile(usual, "planted"); }},
      {"a link", "a symbolic link",
       [](const std::string& usual, const std::string& base) {
         ASSERT_EQ(mkdir((base + "/bait").c_str(), 0700), 0);
         ASSERT_EQ(symlink((base + "/bait").c_str(), usual.c_str()), 0);
       }},
      {"a directory open to all", "open to others, mode 0777",
       [](const std::string& usual, const std::string&) {
         ASSERT_EQ(mkdir(usual.c_str(), 0777), 0);
         ASSERT_EQ(chmod(usual.c_str(), 0777), 0);
       }},
  };
  for (const Squat& s : squats) {
    SCOPED_TRACE(s.name);
    if (std::string(s.name) == "another user's directory" && geteuid() != 0) {
      std::printf("skipped the squat by another user's directory: making one needs root\n");
      continue;
    }
    TempDir dir;
    e2e::EzycomSystem(dir, e2e::AdaLovelace());
    const std::string usual = dir / "tmp-duolin", home = dir / "home";
    ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
    s.plant(usual, dir.path());
    const std::string fallback = home + "/.duolin-console";
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    const pid_t door = fork();
    ASSERT_GE(door, 0);
    if (door == 0) {
      e2e::LineAsFd3(sv[1]);
      const int err = open((dir / "door.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(err, 2);
      e2e::DoorEnv(dir);
      setenv("DUOLIN_CONSOLE_DIR", usual.c_str(), 1);
      setenv("HOME", home.c_str(), 1);
      unsetenv("XDG_RUNTIME_DIR");
      execl(Bin("duolin").c_str(), "duolin", "--line=fd:3", "--charset=cp437", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(sv[1]);
    const int caller = sv[0];
    EXPECT_TRUE(Until(caller, [&] { return testing_support::Exists(fallback + "/node1.sock"); }))
        << testing_support::ReadFile(dir / "door.err");
    struct stat st;
    ASSERT_EQ(lstat(fallback.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode, S_IFDIR | 0700u);
    const std::string note =
        "is not this user's private directory (" + std::string(s.said) + "); using " + fallback;
    EXPECT_TRUE(
        Has(testing_support::ReadFile(dir / "door.err"), "duolin: console directory " + usual + " " + note))
        << testing_support::ReadFile(dir / "door.err");
    // The node log's line follows the socket's start.
    EXPECT_TRUE(Until(caller, [&] {
      return Has(testing_support::ReadFile(dir / "KQLOG.1"),
                 "[DUOLIN] console directory " + usual + " " + note);
    })) << testing_support::ReadFile(dir / "KQLOG.1");
    // The console, told the same place, finds the door in the fallback and says why.
    const std::string list =
        e2e::Shell("env -u XDG_RUNTIME_DIR HOME=" + home + " DUOLIN_CONSOLE_DIR=" + usual + " " +
                   Bin("duolin-console") + " 2>&1 </dev/null");
    EXPECT_TRUE(Has(list, "duolin-console: console directory " + usual + " " + note)) << list;
    EXPECT_TRUE(Has(list, "1     Ada Lovelace")) << list;
    // The node list on a terminal looks in the fallback too, and says why.
    if (e2e::Tmux::Installed()) {
      e2e::Tmux tmux;
      tmux.Start("list", "env -u XDG_RUNTIME_DIR HOME=" + home + " DUOLIN_CONSOLE_DIR=" + usual + " " +
                             Bin("duolin-console") + "; exec cat");
      EXPECT_TRUE(Until(caller, [&] { return Has(tmux.Pane("list"), "1     Ada Lovelace"); }))
          << tmux.Pane("list");
      const std::string pane = tmux.Pane("list");
      EXPECT_TRUE(Has(pane, "duolin-console: nodes in " + fallback)) << pane;
      EXPECT_TRUE(Has(pane, "console directory " + usual + " is not this user's private directory")) << pane;
    }
    // Nothing of the door's went into the squatter's place.
    if (std::string(s.name) == "a link") {
      EXPECT_FALSE(testing_support::Exists(dir / "bait/node1.sock"));
    }
    if (std::string(s.name) == "a file") {
      EXPECT_EQ(testing_support::ReadFile(usual), "planted");
    }
    kill(door, SIGTERM);
    std::string sink;
    EXPECT_GE(e2e::WaitExit(door, {{caller, &sink}}), 0);
    close(caller);
  }
}

namespace console = host::console;

// A console of the test's own on a node's socket: what the door tells it.
struct RawConsole {
  int fd = -1;
  console::Reader in;
  bool welcomed = false, typing = false;
  int shell_starts = 0, shell_ends = 0;
  console::NodeInfo info;
  std::vector<std::string> activities;  // every activity told, in order
  std::vector<uint8_t> byes;
  bool closed = false;

  RawConsole(const std::string& path, uint8_t mode) {
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    std::snprintf(sa.sun_path, sizeof sa.sun_path, "%s", path.c_str());
    fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
      close(fd);
      fd = -1;
      return;
    }
    std::vector<uint8_t> hello;
    console::EncodeHello({console::kVersion, mode}, &hello);
    Send(hello);
    in.max_payload = console::kMaxToClient;
  }
  ~RawConsole() {
    if (fd >= 0) close(fd);
  }
  void Send(const std::vector<uint8_t>& b) const { e2e::Send(fd, std::string(b.begin(), b.end())); }
  void Keys(const std::vector<host::Key>& keys) const {
    std::vector<uint8_t> b;
    for (std::size_t i = 0; i < keys.size(); i += console::kMaxKeysPerMessage)
      console::EncodeKeys(keys.data() + i, std::min(console::kMaxKeysPerMessage, keys.size() - i), &b);
    Send(b);
  }
  void Pump() {
    uint8_t buf[65536];
    ssize_t r;
    while (fd >= 0 && (r = recv(fd, buf, sizeof buf, MSG_DONTWAIT)) != 0) {
      if (r < 0) break;
      in.buf.insert(in.buf.end(), buf, buf + r);
    }
    if (fd >= 0 && r == 0) closed = true;
    console::Message m;
    while (console::Next(in, &m) == console::ReadResult::kMessage) {
      console::Welcome w;
      uint8_t reason = 0;
      bool t = false;
      if (console::DecodeWelcome(m, &w)) welcomed = true;
      if (m.type == console::kShellStart) ++shell_starts;
      if (m.type == console::kShellEnd) ++shell_ends;
      if (console::DecodeKeyboard(m, &t)) typing = t;
      if (console::DecodeBye(m, &reason)) byes.push_back(reason);
      if (console::DecodeNodeInfo(m, &info) && (activities.empty() || activities.back() != info.activity))
        activities.push_back(info.activity);
    }
  }
};

// A door on node 1 of an Ezycom system in dir, its line a socket pair whose
// caller's end is returned in *caller; small socket buffers, so that a
// caller who stops reading stalls the door's output soon.
pid_t StartDoor(const TempDir& dir, int* caller, const std::vector<std::string>& extra = {}) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return -1;
  const int small = 4096;
  setsockopt(sv[1], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  setsockopt(sv[0], SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  const pid_t door = fork();
  if (door == 0) {
    e2e::LineAsFd3(sv[1]);
    e2e::DoorEnv(dir);
    setenv("COMSPEC", "/bin/sh", 1);  // the sysop's shell
    std::vector<std::string> args = {"duolin", "--line=fd:3", "--charset=cp437"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(Bin("duolin").c_str(), argv.data());
    _exit(127);
  }
  close(sv[1]);
  *caller = sv[0];
  return door;
}

// Whether the door ended within timeout_ms without the caller's side being
// read; its exit code in *code.
bool EndsUnread(pid_t door, int timeout_ms, int* code) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < end) {
    if (e2e::Reaped(door, code)) return true;
    usleep(10000);
  }
  return false;
}

TEST(StalledCallerEndToEnd, TheSysopsHangUpAndLockOutBehindThousandsOfKeysAreActedOnAtOnce) {
  struct Case {
    const char* name;
    uint8_t scan;
    const char* logged;
    uint16_t security;  // in the record written back
  };
  const Case cases[] = {
      {"Alt-H", 0x23, "[SYS] sysop kicked User", 100},
      {"Alt-L", 0x26, "[SYS] sysop kicked user & locked him/her out", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    e2e::EzycomSystem(dir, e2e::AdaLovelace());
    int caller = -1;
    const pid_t door = StartDoor(dir, &caller);
    ASSERT_GT(door, 0);
    const std::string sock = dir / "consoles/node1.sock";
    ASSERT_TRUE(Until(caller, [&] { return testing_support::Exists(sock); }));
    e2e::Send(caller, "a word\r");
    RawConsole sysop(sock, console::kModeType);
    ASSERT_TRUE(Until(caller, [&] {
      sysop.Pump();
      return sysop.typing;
    }));
    // The page: the sysop answers, and the chat begins.
    ASSERT_TRUE(Until(caller, [&] {
      sysop.Pump();
      return Has(testing_support::ReadFile(dir / "KQLOG.1"), "[DUOLIN] Paged SysOp");
    }));
    sysop.Keys({host::Key{'\r', 0x1C}});
    ASSERT_TRUE(Until(caller, [&] {
      sysop.Pump();
      return Has(testing_support::ReadFile(dir / "KQLOG.1"), "[DUOLIN] SysOp answered request");
    }));
    // From now on the caller reads nothing. The sysop types far more than
    // the door's key queue holds (each is echoed to the stalled line), then
    // the hotkey.
    std::vector<host::Key> typed(3000, host::Key{'x', 0x2D});
    for (std::size_t i = 0; i < typed.size(); i += 60) typed[i] = host::Key{'\r', 0x1C};
    sysop.Keys(typed);
    sysop.Keys({host::Key{0, c.scan}});
    int code = -1;
    // The stalled-line limit is minutes away: an end within seconds is the hotkey's.
    const bool ended = EndsUnread(door, 20000, &code);
    if (!ended) {
      kill(door, SIGKILL);
      waitpid(door, nullptr, 0);
    }
    ASSERT_TRUE(ended) << "the door still waits behind the keys";
    const std::string log = testing_support::ReadFile(dir / "KQLOG.1");
    EXPECT_TRUE(Has(log, c.logged)) << log;
    EXPECT_EQ(code, 0);
    const std::string rec = testing_support::ReadFile(dir / "exitinfo.1");
    ASSERT_GE(rec.size(), 827u);
    core::CallerRecord r;
    r.Decode(reinterpret_cast<const uint8_t*>(rec.data()));
    EXPECT_EQ(r.Security, c.security);
    close(caller);
  }
}

// The door's side played by the test: it greets duolin-console, then reads
// nothing while the sysop pastes, then everything.
TEST(ConsoleSendQueueEndToEnd, KeysTheDoorDoesNotTakeWaitInTheConsoleSaidSoAndNoneIsLost) {
  if (!e2e::Tmux::Installed()) GTEST_SKIP() << "tmux is not installed";
  TempDir dir;
  const std::string run = dir / "run";
  ASSERT_EQ(mkdir(run.c_str(), 0700), 0);
  const int lfd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  std::snprintf(sa.sun_path, sizeof sa.sun_path, "%s/node7.sock", run.c_str());
  ASSERT_EQ(bind(lfd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa), 0);
  ASSERT_EQ(listen(lfd, 4), 0);
  e2e::Tmux tmux;
  tmux.Start("sysop", "env DUOLIN_CONSOLE_DIR=" + run + " " + Bin("duolin-console") + " 7; exec cat");
  pollfd p = {lfd, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 20000), 1) << tmux.Pane("sysop");
  const int fd = accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(fd, 0);
  console::Reader in;
  console::Message m;
  auto next = [&](int timeout_ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (console::Next(in, &m) != console::ReadResult::kMessage) {
      if (std::chrono::steady_clock::now() >= end) return false;
      pollfd q = {fd, POLLIN, 0};
      if (poll(&q, 1, 100) != 1) continue;
      uint8_t buf[4096];
      const ssize_t r = recv(fd, buf, sizeof buf, 0);
      if (r <= 0) return false;
      in.buf.insert(in.buf.end(), buf, buf + r);
    }
    return true;
  };
  console::Hello hello;
  ASSERT_TRUE(next(20000) && console::DecodeHello(m, &hello));
  EXPECT_EQ(hello.mode, console::kModeType);
  std::vector<uint8_t> out;
  console::EncodeWelcome(console::Welcome{console::kVersion, 7, 25, 80}, &out);
  console::NodeInfo info;
  info.caller = "Ada Lovelace";
  info.activity = "In chat";
  console::EncodeNodeInfo(info, &out);
  console::EncodeKeyboard(true, &out);
  e2e::Send(fd, std::string(out.begin(), out.end()));
  const auto pane_has = [&](const std::string& what) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
      if (Has(tmux.Pane("sysop"), what)) return true;
      usleep(20000);
    }
    return false;
  };
  ASSERT_TRUE(pane_has("Node 7 | Ada Lovelace | typing")) << tmux.Pane("sysop");

  // Far more than the kernel holds for the socket, pasted while the door reads nothing.
  std::string typed;
  for (int i = 0; i < 60000; ++i) typed += static_cast<char>('a' + i % 26);
  for (std::size_t i = 0; i < typed.size(); i += 4000) tmux.Keys("sysop", "-l " + typed.substr(i, 4000));
  EXPECT_TRUE(pane_has("Node 7 takes no keys now: ")) << tmux.Pane("sysop");
  EXPECT_TRUE(pane_has(" keys wait here, none lost")) << tmux.Pane("sysop");

  // The door reads again: every key comes, once and in order.
  std::string got;
  while (got.size() < typed.size() && next(20000)) {
    std::vector<host::Key> keys;
    if (console::DecodeKeys(m, &keys)) {
      for (const host::Key& k : keys) got += static_cast<char>(k.ch);
    }
  }
  EXPECT_EQ(got.size(), typed.size());
  EXPECT_TRUE(got == typed) << "the keys came changed or out of order";
  EXPECT_TRUE(pane_has("Node 7 | Ada Lovelace | typing")) << tmux.Pane("sysop");
  EXPECT_FALSE(Has(tmux.Pane("sysop"), "takes no keys")) << tmux.Pane("sysop");
  close(fd);
  close(lfd);
}

// A newer door may send a message this console does not know: it is passed
// over by its length, in the attached console and in the node listing alike,
// and what follows it is read.
struct NewerDoorCase {
  const char* name;
  const char* args;   // duolin-console's arguments
  uint8_t mode;       // the hello it sends
  const char* shown;  // on its screen once the message after the unknown one is read
};

void PrintTo(const NewerDoorCase& c, std::ostream* os) { *os << c.name; }

class NewerDoorEndToEnd : public ::testing::TestWithParam<NewerDoorCase> {};

TEST_P(NewerDoorEndToEnd, AnUnknownMessageIsSkippedAndTheNextOneRead) {
  if (!e2e::Tmux::Installed()) GTEST_SKIP() << "tmux is not installed";
  const NewerDoorCase& c = GetParam();
  TempDir dir;
  const std::string run = dir / "run";
  ASSERT_EQ(mkdir(run.c_str(), 0700), 0);
  const int lfd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  std::snprintf(sa.sun_path, sizeof sa.sun_path, "%s/node7.sock", run.c_str());
  ASSERT_EQ(bind(lfd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa), 0);
  ASSERT_EQ(listen(lfd, 4), 0);
  e2e::Tmux tmux;
  tmux.Start("sysop",
             "env DUOLIN_CONSOLE_DIR=" + run + " " + Bin("duolin-console") + " " + c.args + "; exec cat");
  pollfd p = {lfd, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 20000), 1) << tmux.Pane("sysop");
  const int fd = accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(fd, 0);
  console::Reader in;
  console::Message m;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (console::Next(in, &m) != console::ReadResult::kMessage && std::chrono::steady_clock::now() < end) {
    pollfd q = {fd, POLLIN, 0};
    if (poll(&q, 1, 100) != 1) continue;
    uint8_t buf[256];
    const ssize_t r = recv(fd, buf, sizeof buf, 0);
    ASSERT_GT(r, 0);
    in.buf.insert(in.buf.end(), buf, buf + r);
  }
  console::Hello hello;
  ASSERT_TRUE(console::DecodeHello(m, &hello));
  EXPECT_EQ(hello.mode, c.mode);
  std::vector<uint8_t> out;
  console::EncodeWelcome(console::Welcome{console::kVersion, 7, 25, 80}, &out);
  console::NodeInfo info;
  info.caller = "Ada Lovelace";
  info.activity = "In chat";
  console::EncodeNodeInfo(info, &out);
  if (c.mode == console::kModeType) console::EncodeKeyboard(true, &out);
  // A number no version uses yet, with a payload to pass over.
  ASSERT_FALSE(console::KnownType(200));
  const uint8_t unknown[] = {200, 6, 0, 0, 0, 4, 0, 0, 0, 9, 0};
  out.insert(out.end(), unknown, unknown + sizeof unknown);
  info.caller = "Grace Hopper";
  console::EncodeNodeInfo(info, &out);
  e2e::Send(fd, std::string(out.begin(), out.end()));
  // Waited for until it shows, or the console has given up on the door.
  bool shown = false, refused = false;
  while (!shown && !refused && std::chrono::steady_clock::now() < end + std::chrono::seconds(20)) {
    const std::string pane = tmux.Pane("sysop");
    shown = Has(pane, c.shown);
    refused = Has(pane, "does not understand");
    if (!shown && !refused) usleep(20000);
  }
  EXPECT_TRUE(shown) << tmux.Pane("sysop");
  EXPECT_FALSE(Has(tmux.Pane("sysop"), "does not understand")) << tmux.Pane("sysop");
  close(fd);
  close(lfd);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, NewerDoorEndToEnd,
    ::testing::Values(NewerDoorCase{"attached", "7", console::kModeType, "Node 7 | Grace Hopper | typing"},
                      NewerDoorCase{"listing", "", console::kModeNotify, "7     Grace Hopper"}),
    [](const ::testing::TestParamInfo<NewerDoorCase>& i) { return std::string(i.param.name); });

TEST(NodeListEndToEnd, TheListingShowsEachNodesActivityAsItChanges) {
  if (!e2e::Tmux::Installed()) GTEST_SKIP() << "tmux is not installed";
  TempDir dir;
  e2e::EzycomSystem(dir, e2e::AdaLovelace());
  int caller = -1;
  const pid_t door = StartDoor(dir, &caller);
  ASSERT_GT(door, 0);
  const std::string sock = dir / "consoles/node1.sock";
  ASSERT_TRUE(Until(caller, [&] { return testing_support::Exists(sock); }));
  e2e::Tmux tmux;
  tmux.Start("list",
             "env DUOLIN_CONSOLE_DIR=" + dir / "consoles" + " " + Bin("duolin-console") + "; exec cat");
  const auto listed = [&](const std::string& activity) {
    return Until(caller,
                 [&] { return Has(tmux.Pane("list"), "1     Ada Lovelace              " + activity); });
  };
  EXPECT_TRUE(listed("Paging the sysop")) << tmux.Pane("list");
  e2e::Send(caller, "a word\r");
  RawConsole sysop(sock, console::kModeType);
  ASSERT_TRUE(Until(caller, [&] {
    sysop.Pump();
    return sysop.typing && Has(testing_support::ReadFile(dir / "KQLOG.1"), "[DUOLIN] Paged SysOp");
  }));
  sysop.Keys({host::Key{'\r', 0x1C}});
  EXPECT_TRUE(listed("In chat")) << tmux.Pane("list");
  // Alt-J from this console: a shell for it, and the list says so while it runs.
  sysop.Keys({host::Key{0, 0x24}});
  EXPECT_TRUE(listed("In a shell")) << tmux.Pane("list");
  ASSERT_TRUE(Until(caller, [&] {
    sysop.Pump();
    return sysop.shell_starts == 1;
  }));
  std::vector<uint8_t> shell;
  console::EncodeShellSize(console::ShellSize{24, 80, "dumb"}, &shell);
  const std::string exit_line = "exit\n";
  console::EncodeShellBytes(console::kShellInput, reinterpret_cast<const uint8_t*>(exit_line.data()),
                            exit_line.size(), &shell);
  sysop.Send(shell);
  EXPECT_TRUE(Until(caller, [&] {
    sysop.Pump();
    return sysop.shell_ends == 1;
  }));
  EXPECT_TRUE(listed("In chat")) << tmux.Pane("list");
  e2e::Send(caller, "\x11");  // the caller ends the chat
  std::string sink;
  EXPECT_EQ(e2e::WaitExit(door, {{caller, &sink}}), 0);
  // The ended node leaves the list.
  EXPECT_TRUE(Until(caller, [&] { return !Has(tmux.Pane("list"), "Ada Lovelace"); })) << tmux.Pane("list");
  close(caller);
}

TEST(WaitingConsoleEndToEnd, AConsoleStartedBeforeATcpDoorHasItsCallerWaitsAndAttaches) {
  if (!e2e::Tmux::Installed()) GTEST_SKIP() << "tmux is not installed";
  TempDir dir;
  e2e::EzycomSystem(dir, e2e::AdaLovelace());
  const std::string consoles = dir / "consoles";  // not there yet: the door makes it
  e2e::Tmux tmux;
  tmux.Start("sysop", "env DUOLIN_CONSOLE_DIR=" + consoles + " " + Bin("duolin-console") +
                          " 1; echo exit status $?; exec cat");
  const auto pane_has = [&](const std::string& what) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
      if (Has(tmux.Pane("sysop"), what)) return true;
      usleep(20000);
    }
    return false;
  };
  // (The pane is 100 columns wide: the line wraps after the socket's name.)
  ASSERT_TRUE(
      pane_has("duolin-console: waiting for node 1 to start (its socket " + consoles + "/node1.sock;"))
      << tmux.Pane("sysop");
  EXPECT_TRUE(pane_has("Ctrl-C ends)")) << tmux.Pane("sysop");
  EXPECT_FALSE(Has(tmux.Pane("sysop"), "exit status")) << tmux.Pane("sysop");

  const int port = testing_support::FreePort();
  const pid_t door = fork();
  ASSERT_GE(door, 0);
  if (door == 0) {
    const int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 0);
    dup2(devnull, 1);
    dup2(devnull, 2);
    e2e::DoorEnv(dir);
    setenv("DUOLIN_CONSOLE_DIR", consoles.c_str(), 1);
    const std::string line = "--line=tcp:127.0.0.1:" + std::to_string(port);
    execl(Bin("duolin").c_str(), "duolin", line.c_str(), "--charset=cp437", "--terminal=none",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  // The door listens for its caller; the console keeps waiting meanwhile.
  int caller = -1;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (caller < 0 && std::chrono::steady_clock::now() < end) {
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0) {
      caller = s;
    } else {
      close(s);
      usleep(20000);
    }
  }
  ASSERT_GE(caller, 0) << "the door never listened";
  // The caller has come: the console attaches to the node's screen by itself.
  EXPECT_TRUE(Until(caller, [&] { return Has(tmux.Pane("sysop"), "Node 1 | Ada Lovelace | typing"); }))
      << tmux.Pane("sysop");
  EXPECT_FALSE(Has(tmux.Pane("sysop"), "exit status")) << tmux.Pane("sysop");
  close(caller);  // the caller hangs up: the session ends, and the console says so
  std::string sink;
  EXPECT_GE(e2e::WaitExit(door, 2000), 0);
  EXPECT_TRUE(pane_has("exit status 0")) << tmux.Pane("sysop");
}

TEST(WaitingConsoleEndToEnd, CtrlCEndsTheWaitForANodeThatNeverStarts) {
  if (!e2e::Tmux::Installed()) GTEST_SKIP() << "tmux is not installed";
  TempDir dir;
  e2e::Tmux tmux;
  tmux.Start("sysop", "env DUOLIN_CONSOLE_DIR=" + dir / "consoles" + " " + Bin("duolin-console") +
                          " 4; echo exit status $?; exec cat");
  const auto pane_has = [&](const std::string& what) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
      if (Has(tmux.Pane("sysop"), what)) return true;
      usleep(20000);
    }
    return false;
  };
  ASSERT_TRUE(pane_has("waiting for node 4 to start")) << tmux.Pane("sysop");
  tmux.Keys("sysop", "C-c");
  EXPECT_TRUE(pane_has("duolin-console: ended by signal 2")) << tmux.Pane("sysop");
  EXPECT_TRUE(pane_has("exit status 1")) << tmux.Pane("sysop");
}

}  // namespace
