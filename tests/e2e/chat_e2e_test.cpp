// Forced chats of the real duolin on the sample system: the caller's screen
// (libvterm playing a CP437 terminal) and the sysop's terminal (the door's
// presenter on a pty, also read by libvterm) agree cell by cell above the
// status bar; two nodes chatting at once keep their ONLINE.BBS slots apart.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "host/cp437.h"
#include "support/session_fixture.h"

namespace {

using testing_support::ReadFile;
using testing_support::TempDir;
namespace fs = std::filesystem;

class Term {
 public:
  Term() {
    vt_ = vterm_new(25, 80);
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    vterm_screen_reset(screen_, 1);
  }
  ~Term() { vterm_free(vt_); }
  void Feed(const std::string& utf8) {
    if (!utf8.empty()) vterm_input_write(vt_, utf8.data(), utf8.size());
  }
  uint32_t At(int row, int col) const {
    VTermScreenCell cell;
    vterm_screen_get_cell(screen_, VTermPos{row - 1, col - 1}, &cell);
    return cell.chars[0] == 0 ? ' ' : cell.chars[0];
  }
  std::string Row(int row) const {
    std::string s;
    for (int c = 1; c <= 80; ++c) {
      uint32_t u = At(row, c);
      s.push_back(u < 0x80 ? static_cast<char>(u) : '#');
    }
    return s;
  }

 private:
  VTerm* vt_;
  VTermScreen* screen_;
};

std::string AsCp437Terminal(const std::string& bytes) {
  std::string out;
  for (unsigned char b : bytes) out += b >= 0x80 ? host::Cp437ToUtf8(b) : std::string(1, static_cast<char>(b));
  return out;
}

std::string Door() { return std::string(DUOLIN_BINARY_DIR) + "/duolin"; }

// A copy of the sample system with the sample caller's record on the nodes.
void MakeSystem(const TempDir& dir, std::initializer_list<int> nodes) {
  fs::copy(std::string(DUOLIN_SOURCE_DIR) + "/data/sample", dir.path(),
           fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  for (int n : nodes) fs::copy_file(dir / "exitinfo.example", dir / ("exitinfo." + std::to_string(n)));
}

struct Sink {
  int fd;
  std::string* data;
};

void Pump(const std::vector<Sink>& sinks, int wait_ms) {
  std::vector<pollfd> p;
  for (const Sink& s : sinks) p.push_back(pollfd{s.fd, POLLIN, 0});
  if (poll(p.data(), p.size(), wait_ms) <= 0) return;
  for (std::size_t i = 0; i < p.size(); ++i) {
    if (!(p[i].revents & (POLLIN | POLLHUP))) continue;
    char buf[16384];
    ssize_t r = read(p[i].fd, buf, sizeof buf);
    if (r > 0) sinks[i].data->append(buf, static_cast<std::size_t>(r));
  }
}

// Pumps until done() holds, then until all is quiet.
template <typename Done>
bool PumpUntil(const std::vector<Sink>& sinks, Done done) {
  auto start = std::chrono::steady_clock::now();
  while (!done()) {
    if (std::chrono::steady_clock::now() - start > std::chrono::seconds(20)) return false;
    Pump(sinks, 100);
  }
  for (int quiet = 0; quiet < 3;) {
    std::size_t before = 0;
    for (const Sink& s : sinks) before += s.data->size();
    Pump(sinks, 100);
    std::size_t after = 0;
    for (const Sink& s : sinks) after += s.data->size();
    quiet = after == before ? quiet + 1 : 0;
  }
  return true;
}

bool PumpUntil(const std::vector<Sink>& sinks, const std::string& sink, const std::string& text) {
  return PumpUntil(sinks, [&] { return sink.find(text) != std::string::npos; });
}

// Pumps until the file holds the text (a chat-log line is written when its
// Enter has been handled).
bool PumpUntilLogged(const std::vector<Sink>& sinks, const std::string& file, const std::string& text) {
  return PumpUntil(sinks, [&] { return ReadFile(file).find(text) != std::string::npos; });
}

void Send(int fd, const std::string& s) { ASSERT_EQ(write(fd, s.data(), s.size()), static_cast<ssize_t>(s.size())); }

// The caller keeps reading while the door ends: the door waits for its
// closing screen to leave the line.
int WaitExit(pid_t pid, const std::vector<Sink>& sinks) {
  for (int i = 0; i < 2000; ++i) {
    int st = 0;
    if (waitpid(pid, &st, WNOHANG) == pid) return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    Pump(sinks, 10);
    usleep(5000);  // a closed line polls as readable at once
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return -1;
}

void ChildEnv(const TempDir& dir) {
  setenv("EZY", dir.path().c_str(), 1);
  setenv("DUOLIN_CONSOLE_DIR", (dir.path() + "/consoles").c_str(), 1);
  setenv("TERM", "xterm-256color", 1);
  if (chdir(dir.path().c_str()) != 0) _exit(126);
}

TEST(ChatEndToEnd, CallerAndSysopSeeTheSameChatScreen) {
  signal(SIGPIPE, SIG_IGN);
  TempDir dir;
  MakeSystem(dir, {1});
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  int master = -1;
  winsize ws{25, 80, 0, 0};
  pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(sv[1], 3);
    ChildEnv(dir);
    execl(Door().c_str(), Door().c_str(), "--line=fd:3", "/F", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(sv[1]);
  const int caller = sv[0];
  std::string to_caller, to_sysop;
  const std::vector<Sink> both = {{caller, &to_caller}, {master, &to_sysop}};
  ASSERT_TRUE(PumpUntil(both, to_caller, "D U O L I N"));
  ASSERT_TRUE(PumpUntil(both, to_sysop, "N0DE [001]"));

  const std::string log = dir / "DUOLIN1.LOG";
  Send(caller, "Hello sysop, the caller is typing into the chat\r");
  ASSERT_TRUE(PumpUntilLogged(both, log, "USER : Hello sysop, the caller is typing into the chat"));
  Send(master, "Hi there, and the sysop answers in the other window\r");
  ASSERT_TRUE(PumpUntilLogged(both, log, "SYSOP: Hi there, and the sysop answers in the other window"));

  Term caller_view, sysop_view;
  caller_view.Feed(AsCp437Terminal(to_caller));
  sysop_view.Feed(to_sysop);
  int differing = 0;
  for (int row = 1; row <= 23; ++row) {
    for (int col = 1; col <= 80; ++col) {
      if (caller_view.At(row, col) != sysop_view.At(row, col)) ++differing;
    }
    EXPECT_EQ(caller_view.Row(row), sysop_view.Row(row)) << "row " << row;
  }
  EXPECT_EQ(differing, 0);
  // The conversation stands in the two windows on both screens.
  std::string all;
  for (int row = 1; row <= 23; ++row) all += caller_view.Row(row) + "\n";
  EXPECT_NE(all.find("Hello sysop, the caller is typing into the chat"), std::string::npos) << all;
  EXPECT_NE(all.find("Hi there, and the sysop answers in the other window"), std::string::npos) << all;

  Send(master, "\x1b");  // the sysop ends the chat
  EXPECT_EQ(WaitExit(pid, both), 0);
  close(caller);
  close(master);
  std::string chat_log = ReadFile(dir / "DUOLIN1.LOG");
  EXPECT_NE(chat_log.find("USER : Hello sysop, the caller is typing into the chat\r\n"), std::string::npos) << chat_log;
  EXPECT_NE(chat_log.find("SysOp.chars: "), std::string::npos);
}

TEST(ChatEndToEnd, TwoNodesChattingAtOnceKeepTheirOwnSlots) {
  signal(SIGPIPE, SIG_IGN);
  TempDir dir;
  MakeSystem(dir, {1, 2});
  const std::string before = ReadFile(dir / "ONLINE.BBS");
  ASSERT_EQ(before.size(), 4u * 128u);

  struct Node {
    int caller = -1;
    pid_t pid = -1;
    std::string received;
  } nodes[2];
  for (int i = 0; i < 2; ++i) {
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
      ChildEnv(dir);
      std::string node = "/N" + std::to_string(i + 1);
      execl(Door().c_str(), Door().c_str(), "--line=fd:3", "/F", node.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(sv[1]);
    nodes[i].caller = sv[0];
    nodes[i].pid = pid;
  }
  for (Node& n : nodes) ASSERT_TRUE(PumpUntil({{n.caller, &n.received}}, n.received, "D U O L I N"));

  auto slot = [](const std::string& file, int k) { return file.substr(static_cast<std::size_t>(k) * 128, 128); };
  auto name = [](const std::string& s) { return s.substr(1, static_cast<unsigned char>(s[0])); };
  std::string during = ReadFile(dir / "ONLINE.BBS");
  ASSERT_EQ(during.size(), before.size());
  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(name(slot(during, k)), "Ada Lovelace");
    EXPECT_EQ(static_cast<unsigned char>(slot(during, k)[72]), 7);  // chatting
  }
  EXPECT_EQ(during.substr(256), before.substr(256));  // slots of nodes 3 and 4 untouched

  // Node 1's caller leaves; node 2 is still chatting.
  Send(nodes[0].caller, "\x11");
  EXPECT_EQ(WaitExit(nodes[0].pid, {{nodes[0].caller, &nodes[0].received}}), 0);
  std::string after_one = ReadFile(dir / "ONLINE.BBS");
  EXPECT_EQ(static_cast<unsigned char>(slot(after_one, 0)[72]), 253);
  EXPECT_EQ(slot(after_one, 1), slot(during, 1));
  EXPECT_EQ(after_one.substr(256), before.substr(256));

  Send(nodes[1].caller, "\x11");
  EXPECT_EQ(WaitExit(nodes[1].pid, {{nodes[1].caller, &nodes[1].received}}), 0);
  std::string after = ReadFile(dir / "ONLINE.BBS");
  EXPECT_EQ(static_cast<unsigned char>(slot(after, 1)[72]), 253);
  EXPECT_EQ(slot(after, 0), slot(after_one, 0));
  EXPECT_EQ(after.substr(256), before.substr(256));
  for (Node& n : nodes) close(n.caller);
}

}  // namespace
