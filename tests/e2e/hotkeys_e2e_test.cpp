// The sysop's hotkeys on the real door: the caller on a pty line (its screen
// played by libvterm), the door's own screen in one tmux window and
// duolin-console in another. From either of them Alt-R edits the security
// level and Alt-J opens a shell right there; the shell holds none of the
// door's descriptors (read through /proc), `exit` gives the screen back as
// it was, and the caller sees only the notice and its blanking.
#include <dirent.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <ostream>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_support.h"
#include "support/session_fixture.h"

namespace {

using e2e::Bin;
using e2e::Has;
using e2e::Tmux;
using testing_support::TempDir;

// The targets of a process's descriptors.
std::vector<std::string> Descriptors(const std::string& pid) {
  std::vector<std::string> out;
  const std::string dir = "/proc/" + pid + "/fd";
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return out;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    char buf[512];
    const ssize_t n = readlink((dir + "/" + e->d_name).c_str(), buf, sizeof buf - 1);
    if (n > 0) out.push_back(std::string(e->d_name) + " -> " + std::string(buf, static_cast<std::size_t>(n)));
  }
  closedir(d);
  return out;
}

// Whether a Descriptors() entry points at exactly this file ("/dev/pts/1"
// is not "/dev/pts/18").
bool PointsAt(const std::string& fd, const std::string& file) {
  const std::string tail = " -> " + file;
  return fd.size() >= tail.size() && fd.compare(fd.size() - tail.size(), tail.size(), tail) == 0;
}

std::string ParentOf(const std::string& pid) {
  std::ifstream f("/proc/" + pid + "/stat");
  std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  const std::size_t close = all.rfind(')');
  if (close == std::string::npos) return "";
  std::istringstream rest(all.substr(close + 2));
  std::string state, ppid;
  rest >> state >> ppid;
  return ppid;
}

std::string Lines(const std::string& pane, int first, int last) {
  std::istringstream in(pane);
  std::string line, out;
  for (int n = 1; std::getline(in, line); ++n)
    if (n >= first && n <= last) out += line + "\n";
  return out;
}

struct Side {
  const char* name;
  bool from_console;  // the keys come from duolin-console, else from the door's own terminal
};
// gtest prints the case by its name, not its bytes (stable test names).
void PrintTo(const Side& c, std::ostream* os) { *os << c.name; }

class HotkeysOnTheRealDoor : public ::testing::Test {
 protected:
  void SetUp() override {
    signal(SIGPIPE, SIG_IGN);
    if (!Tmux::Installed()) GTEST_SKIP() << "tmux is not installed";
    e2e::EzycomSystem(dir_, e2e::AdaLovelace());
    run_ = dir_ / "run";
    ASSERT_EQ(openpty(&caller_, &line_, nullptr, nullptr, nullptr), 0);
    char name[128];
    ASSERT_EQ(ttyname_r(line_, name, sizeof name), 0);
    line_name_ = name;
  }
  void TearDown() override {
    if (caller_ >= 0) close(caller_);
    if (line_ >= 0) close(line_);
  }

  std::string Env() const { return "env DUOLIN_CONSOLE_DIR=" + run_ + " "; }

  void PumpCaller(int wait_ms) {
    pollfd p = {caller_, POLLIN, 0};
    while (caller_ >= 0 && poll(&p, 1, wait_ms) > 0) {
      char buf[8192];
      const ssize_t r = read(caller_, buf, sizeof buf);
      if (r <= 0) return;
      term_.FeedCp437(std::string(buf, static_cast<std::size_t>(r)));
      caller_bytes_.append(buf, static_cast<std::size_t>(r));
      wait_ms = 0;
    }
  }
  bool Until(const std::function<bool()>& cond, int timeout_ms = 15000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < end) {
      PumpCaller(20);
      if (cond()) return true;
    }
    return cond();
  }
  // The caller's rows first..last.
  std::string CallerRows(int first, int last) const {
    std::string s;
    for (int r = first; r <= last; ++r) s += term_.Row(r) + "\n";
    return s;
  }

  // The door in its own window, a forced chat with the caller on the pty.
  void StartDoor(const Tmux& tmux, const std::string& comspec = "/bin/sh") {
    tmux.Start("door", "cd " + dir_.path() + " && " + Env() +
                           "DUOLIN_CHARSET=cp437 DUOLIN_HOME=" + dir_.path() + " EZY=" + dir_.path() +
                           " COMSPEC=" + comspec + " PS1=SHELLPROMPT: " + Bin("duolin") +
                           " --line=" + line_name_ + " /F; echo door exit $?; exec cat");
    ASSERT_TRUE(Until([&] { return Has(tmux.Line("door", 25), "N0DE [001]"); })) << tmux.Pane("door");
  }

  TempDir dir_;
  std::string run_;
  int caller_ = -1, line_ = -1;
  std::string line_name_;
  e2e::Screen term_;
  std::string caller_bytes_;  // everything the caller received
};

class HotkeysEndToEnd : public HotkeysOnTheRealDoor, public ::testing::WithParamInterface<Side> {};

TEST_P(HotkeysEndToEnd, SecurityEditorAndAShellOnTheSysopsSideOnly) {
  const Side& side = GetParam();
  Tmux tmux;
  StartDoor(tmux);
  const std::string keys = side.from_console ? "sysop" : "door";
  const std::string other = side.from_console ? "door" : "watch";
  // The other side watches: a console when the keys come from the door.
  const std::string console = Env() + Bin("duolin-console") + (side.from_console ? " 1" : " -w 1");
  tmux.Start(side.from_console ? "sysop" : "watch",
             "sh -c \"" + console + "; echo console exit \\$?; exec cat\"");
  ASSERT_TRUE(Until([&] { return Has(tmux.Line(side.from_console ? "sysop" : "watch", 25), "N0DE [001]"); }))
      << tmux.Pane(side.from_console ? "sysop" : "watch");

  // Alt-R: the field in its banner, three backspaces, a new level.
  tmux.Keys(keys, "M-r");
  ASSERT_TRUE(Until([&] { return Has(tmux.Pane(keys), "SECURITY: 100"); })) << tmux.Pane(keys);
  tmux.Keys(keys, "BSpace BSpace BSpace 2 5 0 Enter");
  ASSERT_TRUE(Until([&] { return Has(tmux.Line(keys, 25), "Sec [00250]"); })) << tmux.Pane(keys);
  EXPECT_FALSE(Has(tmux.Pane(keys), "SECURITY:")) << "the banner stayed";
  EXPECT_FALSE(Has(term_.Text(), "SECURITY")) << "the caller saw the editor";

  // Alt-J: the shell where the key was pressed.
  PumpCaller(300);
  const std::string caller_before = CallerRows(1, 22);
  const std::string screen_before = Lines(tmux.Pane(keys), 1, 22);
  tmux.Keys(keys, "M-j");
  ASSERT_TRUE(Until([&] { return Has(tmux.Pane(keys), "SHELLPROMPT:"); })) << tmux.Pane(keys);
  EXPECT_TRUE(Until([&] { return Has(tmux.Line(other, 1), "Allocated 0 bytes"); })) << tmux.Pane(other);
  ASSERT_TRUE(Until([&] { return Has(term_.Row(23), "SysOp shelled 2 D0S"); })) << term_.Text();
  EXPECT_EQ(CallerRows(1, 22), caller_before) << "the caller saw more than the notice";

  tmux.Keys(keys, "-l 'echo pid=$$; ls -l /proc/$$/fd'");
  tmux.Keys(keys, "Enter");
  std::smatch m;
  const std::regex pid_re("pid=([0-9]+)");
  std::string pane;
  ASSERT_TRUE(Until([&] {
    pane = tmux.Pane(keys);
    return std::regex_search(pane, m, pid_re) &&
           Has(pane.substr(static_cast<std::size_t>(m.position(0))), "SHELLPROMPT:");
  })) << pane;
  const std::string pid = m[1];
  EXPECT_FALSE(Has(pane, "socket:")) << pane;
  const std::vector<std::string> fds = Descriptors(pid);
  ASSERT_FALSE(fds.empty()) << "no /proc of the shell";
  for (const std::string& fd : fds) {
    EXPECT_FALSE(Has(fd, "socket:")) << fd;
    EXPECT_FALSE(PointsAt(fd, line_name_)) << "the shell holds the caller's line: " << fd;
  }
  // The door itself does hold the line (the check above could not pass by accident).
  const std::vector<std::string> door_fds = Descriptors(ParentOf(pid));
  bool door_has_line = false;
  for (const std::string& fd : door_fds) door_has_line |= PointsAt(fd, line_name_);
  EXPECT_TRUE(door_has_line) << "the shell's parent is not the door holding the line";

  // exit: the screen as it was, the notice blanked on both sides.
  tmux.Keys(keys, "-l exit");
  tmux.Keys(keys, "Enter");
  ASSERT_TRUE(Until([&] { return Has(tmux.Line(keys, 25), "N0DE [001]"); })) << tmux.Pane(keys);
  EXPECT_TRUE(Until([&] { return Lines(tmux.Pane(keys), 1, 22) == screen_before; }))
      << tmux.Pane(keys) << "\nbefore:\n"
      << screen_before;
  EXPECT_TRUE(Until([&] { return !Has(term_.Row(23), "SysOp"); })) << term_.Text();
  EXPECT_EQ(term_.Row(23).substr(0, 19), std::string(19, ' '));
  EXPECT_EQ(CallerRows(1, 22), caller_before);

  // The chat goes on after the shell: the caller ends it.
  e2e::Send(caller_, "\x11");
  EXPECT_TRUE(Until([&] { return Has(tmux.Pane("door"), "door exit 0"); })) << tmux.Pane("door");
}

// The console the shell runs for goes away: the shell is hung up, the door
// takes its screen back and the chat goes on.
TEST_F(HotkeysOnTheRealDoor, AConsoleThatGoesAwayDuringTheShellEndsIt) {
  Tmux tmux;
  StartDoor(tmux);
  tmux.Start("sysop", Env() + Bin("duolin-console") + " 1");
  ASSERT_TRUE(Until([&] { return Has(tmux.Line("sysop", 25), "N0DE [001]"); })) << tmux.Pane("sysop");
  PumpCaller(300);
  const std::string door_before = Lines(tmux.Pane("door"), 1, 22);
  tmux.Keys("sysop", "M-j");
  ASSERT_TRUE(Until([&] { return Has(tmux.Pane("sysop"), "SHELLPROMPT:"); })) << tmux.Pane("sysop");
  tmux.Keys("sysop", "-l 'echo pid=$$'");
  tmux.Keys("sysop", "Enter");
  std::smatch m;
  const std::regex pid_re("pid=([0-9]+)");
  std::string pane;
  ASSERT_TRUE(Until([&] {
    pane = tmux.Pane("sysop");
    return std::regex_search(pane, m, pid_re);
  })) << pane;
  const std::string proc = "/proc/" + std::string(m[1]);
  ASSERT_EQ(access(proc.c_str(), F_OK), 0);
  EXPECT_TRUE(Until([&] { return Has(tmux.Line("door", 1), "Allocated 0 bytes"); })) << tmux.Pane("door");
  e2e::Shell(tmux.Cmd("kill-window -t duolin:sysop"));
  EXPECT_TRUE(Until([&] { return access(proc.c_str(), F_OK) != 0; })) << "the shell outlived its console";
  EXPECT_TRUE(Until([&] { return Lines(tmux.Pane("door"), 1, 22) == door_before; })) << tmux.Pane("door");
  EXPECT_TRUE(Until([&] { return !Has(term_.Row(23), "SysOp"); })) << term_.Text();
  e2e::Send(caller_, "\x11");
  EXPECT_TRUE(Until([&] { return Has(tmux.Pane("door"), "door exit 0"); })) << tmux.Pane("door");
}

// The security field takes its keys from the door's terminal and from the
// console alike, in the order they come.
TEST_F(HotkeysOnTheRealDoor, TheSecurityFieldTakesKeysFromBothSides) {
  Tmux tmux;
  StartDoor(tmux);
  tmux.Start("sysop", Env() + Bin("duolin-console") + " 1");
  ASSERT_TRUE(Until([&] { return Has(tmux.Line("sysop", 25), "N0DE [001]"); })) << tmux.Pane("sysop");
  tmux.Keys("sysop", "M-r");
  ASSERT_TRUE(Until([&] { return Has(tmux.Pane("door"), "SECURITY: 100"); })) << tmux.Pane("door");
  const std::vector<std::pair<std::string, std::string>> keys = {
      {"door", "BSpace"}, {"sysop", "BSpace"}, {"door", "BSpace"},
      {"sysop", "4"},     {"door", "2"},       {"sysop", "Enter"},
  };
  for (const auto& [where, key] : keys) {
    tmux.Keys(where, key);
    PumpCaller(100);  // one side's key is in before the other's
  }
  EXPECT_TRUE(Until([&] { return Has(tmux.Line("door", 25), "Sec [00042]"); })) << tmux.Pane("door");
  EXPECT_TRUE(Until([&] { return Has(tmux.Line("sysop", 25), "Sec [00042]"); })) << tmux.Pane("sysop");
  EXPECT_FALSE(Has(term_.Text(), "SECURITY"));
  e2e::Send(caller_, "\x11");
  EXPECT_TRUE(Until([&] { return Has(tmux.Pane("door"), "door exit 0"); })) << tmux.Pane("door");
}

// A COMSPEC that names nothing runnable: the door's terminal is handed
// over and taken back at once, the chat goes on with its screen as it was.
TEST_F(HotkeysOnTheRealDoor, AShellThatCannotStartGivesTheScreenBackAtOnce) {
  for (const std::string& comspec : {dir_ / "missing", dir_.path(), dir_ / "duolin0.cfg"}) {
    SCOPED_TRACE(comspec);
    Tmux tmux;
    StartDoor(tmux, comspec);
    PumpCaller(300);
    const std::string before = Lines(tmux.Pane("door"), 1, 22);
    const std::string caller_before = CallerRows(1, 22);
    caller_bytes_.clear();
    tmux.Keys("door", "M-j");
    // The notice and its blanking may come in one read: the bytes tell.
    ASSERT_TRUE(Until([&] { return Has(caller_bytes_, "SysOp shelled 2 D0S"); })) << term_.Text();
    EXPECT_TRUE(Until([&] { return !Has(term_.Row(23), "SysOp"); })) << term_.Text();
    EXPECT_TRUE(Until([&] {
      return Lines(tmux.Pane("door"), 1, 22) == before && Has(tmux.Line("door", 25), "N0DE [001]");
    })) << tmux.Pane("door");
    EXPECT_EQ(CallerRows(1, 22), caller_before);
    e2e::Send(caller_, "\x11");
    EXPECT_TRUE(Until([&] { return Has(tmux.Pane("door"), "door exit 0"); })) << tmux.Pane("door");
    // A new line for the next door.
    close(caller_);
    close(line_);
    ASSERT_EQ(openpty(&caller_, &line_, nullptr, nullptr, nullptr), 0);
    char name[128];
    ASSERT_EQ(ttyname_r(line_, name, sizeof name), 0);
    line_name_ = name;
    term_.Feed("\x1b[2J\x1b[H");
    e2e::EzycomSystem(dir_, e2e::AdaLovelace());
  }
}

INSTANTIATE_TEST_SUITE_P(Sides, HotkeysEndToEnd,
                         ::testing::Values(Side{"FromTheConsole", true}, Side{"FromTheDoorsTerminal", false}),
                         [](const ::testing::TestParamInfo<Side>& i) { return std::string(i.param.name); });

}  // namespace
