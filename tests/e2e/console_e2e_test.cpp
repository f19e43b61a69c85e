// The sysop's side through duolin-console: the real door with a caller on a
// socket pair (its screen played by libvterm), and duolin-console running
// in a private tmux server, driven with send-keys and read with
// capture-pane. A sysop's key reaches the caller's terminal, the caller's
// key reaches the console's pane, F-keys switch the status page, the
// console's own keys toggle Scroll Lock and detach, and the end of the
// session is told to a console still attached.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/caller.h"
#include "e2e/e2e_support.h"
#include "host/codec/console_proto.h"
#include "support/session_fixture.h"

namespace {

using e2e::Bin;
using e2e::Has;
using testing_support::TempDir;

using e2e::Shell;
using e2e::Tmux;

class ConsoleEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    signal(SIGPIPE, SIG_IGN);
    if (!Tmux::Installed()) GTEST_SKIP() << "tmux is not installed";
    core::CallerRecord r = e2e::AdaLovelace();
    r.Location = "London";
    e2e::EzycomSystem(dir_, r);
    if (!tune_.empty()) {
      unlink((dir_ / "PAUSES.KQP").c_str());
      testing_support::WriteFile(dir_ / "TONES.KQP", tune_);
    }
    run_ = dir_ / "run";
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    door_ = fork();
    ASSERT_GE(door_, 0);
    if (door_ == 0) {
      e2e::LineAsFd3(sv[1]);
      setenv("EZY", dir_.path().c_str(), 1);
      setenv("DUOLIN_HOME", dir_.path().c_str(), 1);
      setenv("DUOLIN_CONSOLE_DIR", run_.c_str(), 1);
      setenv("DUOLIN_CHARSET", "cp437", 1);  // the bytes this test expects
      if (chdir(dir_.path().c_str()) != 0) _exit(126);
      execl(Bin("duolin").c_str(), "duolin", "--line=fd:3", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(sv[1]);
    caller_ = sv[0];
  }

  void TearDown() override {
    if (caller_ >= 0) close(caller_);
    if (door_ > 0) {
      kill(door_, SIGKILL);
      waitpid(door_, nullptr, 0);
    }
  }

  // Takes what the door sent the caller so far.
  void PumpCaller(int wait_ms) {
    pollfd p = {caller_, POLLIN, 0};  // once closed, -1: poll() only waits
    while (poll(&p, 1, wait_ms) > 0) {
      char buf[8192];
      const ssize_t r = read(caller_, buf, sizeof buf);
      if (r <= 0) {
        close(caller_);  // the door hung up: nothing more will come
        caller_ = -1;
        return;
      }
      term_.FeedCp437(std::string(buf, static_cast<std::size_t>(r)));
      wait_ms = 0;
    }
  }

  // Waits (bounded) until cond holds, keeping the caller's side read.
  bool Until(const std::function<bool()>& cond, int timeout_ms = 20000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < end) {
      PumpCaller(20);
      if (cond()) return true;
    }
    return cond();
  }

  void CallerTypes(const std::string& s) { e2e::Send(caller_, s); }

  std::string Env() const { return "env DUOLIN_CONSOLE_DIR=" + run_ + " "; }

  // The door's exit code once it ends (bounded); -1 when it does not.
  int WaitDoor() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
      int code = 0;
      if (e2e::Reaped(door_, &code)) {
        door_ = -1;
        return code;
      }
      PumpCaller(10);
    }
    return -1;
  }

  TempDir dir_;
  std::string tune_;  // the page's tune instead of the pauses
  std::string run_;
  pid_t door_ = -1;
  int caller_ = -1;
  e2e::Screen term_;  // the caller's
};

TEST_F(ConsoleEndToEnd, SysopAtTheConsoleAndTheCallerReachEachOther) {
  const std::string sock = run_ + "/node1.sock";
  struct stat st;
  // The door serves its node once the session knows it, after the status bar.
  ASSERT_TRUE(Until([&] { return stat(sock.c_str(), &st) == 0; })) << "no console socket";
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  // The listing names the node, its caller and what it is doing.
  const std::string list = Shell(Env() + Bin("duolin-console"));
  EXPECT_TRUE(Has(list, "Node  Caller")) << list;
  EXPECT_TRUE(Has(list, "1     Ada Lovelace              Paging the sysop")) << list;

  Tmux tmux;
  const std::string console = Env() + Bin("duolin-console") + " 1";
  tmux.Start("sysop", "sh -c \"" + console + "; echo exit status \\$?; exec cat\"");
  // The pane fills as the console's first screen arrives: all of it is waited for.
  ASSERT_TRUE(Until([&] { return Has(tmux.Line("sysop", 1), "DUOLIN version 0.20"); })) << tmux.Pane("sysop");
  EXPECT_TRUE(Until([&] { return Has(tmux.Line("sysop", 25), "N0DE [001]  BAUD [38400]"); }))
      << tmux.Pane("sysop");
  EXPECT_TRUE(Until([&] {
    return Has(tmux.Line("sysop", 26), "Node 1 | Ada Lovelace | typing | Scroll:off");
  })) << tmux.Pane("sysop");

  // The caller gives the page's reason; once the bar runs, the sysop's
  // Enter at the console answers and the chat starts.
  CallerTypes("a word\r");
  ASSERT_TRUE(Until([&] { return Has(term_.Text(), "28"); })) << term_.Text();
  tmux.Keys("sysop", "Enter");
  ASSERT_TRUE(Until([&] {
    return Has(testing_support::ReadFile(dir_ / "KQLOG.1"), "[DUOLIN] SysOp answered request");
  })) << testing_support::ReadFile(dir_ / "KQLOG.1")
      << testing_support::ReadFile(dir_ / "error.kq");
  // The sysop types at the console: the caller's terminal shows it.
  tmux.Keys("sysop", "-l 'sysop here'");
  tmux.Keys("sysop", "Enter");
  ASSERT_TRUE(Until([&] { return Has(term_.Text(), "sysop here"); })) << term_.Text();
  // The caller types: the console's pane shows it.
  CallerTypes("caller there\r");
  ASSERT_TRUE(Until([&] { return Has(tmux.Pane("sysop"), "caller there"); })) << tmux.Pane("sysop");
  EXPECT_TRUE(Has(tmux.Pane("sysop"), "sysop here"));

  // F2 and F1 from the console switch the status bar's page.
  tmux.Keys("sysop", "F2");
  EXPECT_TRUE(Until([&] { return Has(tmux.Line("sysop", 24), "Real [Ada Lovelace]  Handle [Countess]"); }))
      << tmux.Pane("sysop");
  tmux.Keys("sysop", "F1");
  EXPECT_TRUE(Until([&] { return Has(tmux.Line("sysop", 25), "N0DE [001]"); })) << tmux.Pane("sysop");
  EXPECT_FALSE(Has(term_.Text(), "N0DE")) << "the status bar reached the caller";

  // Scroll Lock from the console's own keys: the door takes it and tells
  // every console.
  tmux.Keys("sysop", "C-] s");
  EXPECT_TRUE(Until([&] { return Has(tmux.Line("sysop", 26), "Scroll:ON"); })) << tmux.Pane("sysop");

  // A second console watches; the first detaches with the key its line shows.
  tmux.Start("watch",
             "sh -c \"" + Env() + Bin("duolin-console") + " -w 1; echo exit status \\$?; exec cat\"");
  ASSERT_TRUE(Until([&] { return Has(tmux.Line("watch", 26), "watching | Scroll:ON"); }))
      << tmux.Pane("watch");
  EXPECT_TRUE(Until([&] { return Has(tmux.Pane("watch"), "caller there"); })) << tmux.Pane("watch");
  tmux.Keys("sysop", "C-]");
  EXPECT_TRUE(Until([&] { return Has(tmux.Line("sysop", 26), "d detach"); }));
  tmux.Keys("sysop", "d");
  EXPECT_TRUE(Until([&] { return Has(tmux.Pane("sysop"), "detached from node 1"); })) << tmux.Pane("sysop");
  // The shell around the console says its exit code after the console has gone.
  EXPECT_TRUE(Until([&] { return Has(tmux.Pane("sysop"), "exit status 0"); })) << tmux.Pane("sysop");

  // The caller ends the chat, which ends the page and the session; the
  // watching console is told and ends.
  CallerTypes("\x11");
  EXPECT_EQ(WaitDoor(), 0);
  EXPECT_TRUE(Until([&] { return Has(tmux.Pane("watch"), "the session ended"); })) << tmux.Pane("watch");
  EXPECT_TRUE(Until([&] { return Has(tmux.Pane("watch"), "exit status 0"); })) << tmux.Pane("watch");
  EXPECT_NE(stat(sock.c_str(), &st), 0) << "the socket stayed behind";
}

TEST_F(ConsoleEndToEnd, SmallTerminalIsToldSoAndFollowsTheResize) {
  ASSERT_TRUE(Until([&] { return access((run_ + "/node1.sock").c_str(), F_OK) == 0; }));
  Tmux tmux;
  tmux.Start("sysop", Env() + Bin("duolin-console") + " 1");
  ASSERT_TRUE(Until([&] { return Has(tmux.Line("sysop", 1), "DUOLIN version 0.20"); })) << tmux.Pane("sysop");
  Shell(tmux.Cmd("resize-window -t duolin:sysop -x 70 -y 20"));
  EXPECT_TRUE(Until([&] { return Has(tmux.Pane("sysop"), "Terminal too small: 70 x 20"); }))
      << tmux.Pane("sysop");
  EXPECT_FALSE(Has(tmux.Pane("sysop"), "DUOLIN version"));
  Shell(tmux.Cmd("resize-window -t duolin:sysop -x 100 -y 30"));
  EXPECT_TRUE(Until([&] { return Has(tmux.Line("sysop", 1), "DUOLIN version 0.20"); })) << tmux.Pane("sysop");
  EXPECT_FALSE(Has(tmux.Pane("sysop"), "too small"));
}

// A console of the test's own in notify mode: what the door tells it.
struct Notified {
  int fd = -1;
  host::console::Reader in;
  std::vector<uint16_t> tones;
  std::vector<host::console::Page> pages;
  explicit Notified(const std::string& path) {
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    std::snprintf(sa.sun_path, sizeof sa.sun_path, "%s", path.c_str());
    fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) return;
    std::vector<uint8_t> hello;
    host::console::EncodeHello({host::console::kVersion, host::console::kModeNotify}, &hello);
    e2e::Send(fd, std::string(hello.begin(), hello.end()));
    in.max_payload = host::console::kMaxToClient;
  }
  ~Notified() {
    if (fd >= 0) close(fd);
  }
  void Pump() {
    uint8_t buf[4096];
    ssize_t r;
    while ((r = recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0) in.buf.insert(in.buf.end(), buf, buf + r);
    host::console::Message m;
    while (host::console::Next(in, &m) == host::console::ReadResult::kMessage) {
      uint16_t hz;
      host::console::Page p;
      if (host::console::DecodeTone(m, &hz)) tones.push_back(hz);
      if (host::console::DecodePage(m, &p)) pages.push_back(p);
    }
  }
  bool Paged() const {
    for (const auto& p : pages)
      if (p.paging) return true;
    return false;
  }
};

// A row of a tmux pane with every character beyond ASCII as '?', as the
// caller's row is read.
std::string AsciiRow(const std::string& utf8) {
  std::string out;
  for (unsigned char c : utf8) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if ((c & 0xC0) != 0x80) {
      out += '?';
    }
  }
  out.erase(out.find_last_not_of(' ') + 1);
  return out;
}

class PageEndToEnd : public ConsoleEndToEnd {
 protected:
  PageEndToEnd() {
    // Short tones and pauses: a key is seen within a tenth of a second.
    tune_ = "; tones\r\n";
    for (int i = 0; i < 200; ++i) tune_ += "TONE 880 3\r\nWAIT 60\r\nTONE 660 3\r\nWAIT 60\r\n";
  }
};

TEST_F(PageEndToEnd, AWaitingConsoleAttachesToThePageAndItsEnterAnswers) {
  const std::string sock = run_ + "/node1.sock";
  ASSERT_TRUE(Until([&] { return access(sock.c_str(), F_OK) == 0; })) << "no console socket";
  Tmux tmux;
  tmux.Start("sysop", "sh -c \"" + Env() + Bin("duolin-console") +
                          " --wait --sound=bell; echo exit status \\$?; exec cat\"");
  ASSERT_TRUE(Until([&] { return Has(tmux.Pane("sysop"), "waiting for a page"); })) << tmux.Pane("sysop");
  Notified ear(sock);
  ASSERT_GE(ear.fd, 0);
  ASSERT_TRUE(Until([&] {
    ear.Pump();
    return !ear.pages.empty();
  }));
  EXPECT_FALSE(ear.Paged()) << "no page before the reason";

  // The caller gives the reason: the page starts and the waiting console
  // attaches at once, its line saying that the node pages.
  CallerTypes("a word\r");
  ASSERT_TRUE(Until([&] { return Has(tmux.Line("sysop", 26), "Node 1 PAGES"); })) << tmux.Pane("sysop");
  EXPECT_TRUE(Until([&] { return Has(tmux.Line("sysop", 26), "Enter answers"); })) << tmux.Pane("sysop");
  ASSERT_TRUE(Until([&] {
    ear.Pump();
    return ear.Paged() && ear.tones.size() >= 4;
  })) << "the consoles hear the tune";
  tmux.Keys("sysop", "Enter");
  ASSERT_TRUE(Until([&] {
    return Has(testing_support::ReadFile(dir_ / "KQLOG.1"), "[DUOLIN] SysOp answered request");
  })) << tmux.Pane("sysop");
  ASSERT_TRUE(Until([&] {
    ear.Pump();
    return !ear.pages.empty() && !ear.pages.back().paging;
  })) << "the end of the page is told";
  EXPECT_EQ(ear.tones.back(), 0) << "silence after the page";
  for (uint16_t hz : ear.tones) EXPECT_TRUE(hz == 0 || hz == 880 || hz == 660) << hz;
  for (std::size_t i = 1; i < ear.tones.size(); ++i)
    EXPECT_TRUE(ear.tones[i] == 0 || ear.tones[i - 1] == 0) << "silence follows every tone";

  // The chat: both sides type; the caller's screen and the door's (as the
  // console shows it) agree above the status bar.
  tmux.Keys("sysop", "-l 'the sysop answers'");
  ASSERT_TRUE(Until([&] { return Has(term_.Text(), "the sysop answers"); })) << term_.Text();
  CallerTypes("the caller replies");
  ASSERT_TRUE(Until([&] { return Has(tmux.Pane("sysop"), "the caller replies"); })) << tmux.Pane("sysop");
  ASSERT_TRUE(Until([&] {
    for (int row = 1; row <= 23; ++row)
      if (AsciiRow(tmux.Line("sysop", row)) != term_.RowAscii(row)) return false;
    return true;
  })) << tmux.Pane("sysop")
      << "\n---\n"
      << term_.Text();

  CallerTypes("\x11");  // the caller ends the chat and the session
  EXPECT_EQ(WaitDoor(), 0);
  EXPECT_TRUE(Until([&] { return Has(tmux.Pane("sysop"), "exit status 0"); })) << tmux.Pane("sysop");
}

// The listing on a terminal: it marks the node that pages with its caller
// and the seconds left, rings, and Enter attaches so that the next Enter
// answers.
TEST_F(PageEndToEnd, TheListingMarksThePageRingsAndOneKeyAttaches) {
  const std::string sock = run_ + "/node1.sock";
  ASSERT_TRUE(Until([&] { return access(sock.c_str(), F_OK) == 0; })) << "no console socket";
  Tmux tmux;
  tmux.Start("idle", "cat");  // the listing's window is not the current one: its bell is flagged
  tmux.Start("sysop",
             "sh -c \"" + Env() + Bin("duolin-console") + " --sound=bell; echo exit status \\$?; exec cat\"");
  ASSERT_TRUE(Until([&] { return Has(tmux.Pane("sysop"), "1     Ada Lovelace"); })) << tmux.Pane("sysop");
  EXPECT_TRUE(Until([&] { return Has(tmux.Pane("sysop"), "Enter: the paging node"); })) << tmux.Pane("sysop");
  EXPECT_FALSE(Has(tmux.Pane("sysop"), "PAGING"));
  const auto bell = [&] {
    return e2e::Shell(tmux.Cmd("display-message -p -t duolin:sysop '#{window_bell_flag}'")).rfind("1", 0) ==
           0;
  };
  EXPECT_FALSE(bell());

  CallerTypes("a word\r");
  ASSERT_TRUE(Until([&] { return Has(tmux.Pane("sysop"), ">>> Node 1 pages: Ada Lovelace, "); }))
      << tmux.Pane("sysop");
  EXPECT_TRUE(Until([&] { return Has(tmux.Pane("sysop"), "s left. Enter answers."); })) << tmux.Pane("sysop");
  EXPECT_TRUE(Until([&] { return Has(tmux.Pane("sysop"), "PAGING 2"); })) << tmux.Pane("sysop");
  EXPECT_TRUE(Until(bell)) << "the listing rang";

  tmux.Keys("sysop", "Enter");
  ASSERT_TRUE(Until([&] { return Has(tmux.Line("sysop", 26), "Node 1 PAGES"); })) << tmux.Pane("sysop");
  tmux.Keys("sysop", "Enter");
  ASSERT_TRUE(Until([&] {
    return Has(testing_support::ReadFile(dir_ / "KQLOG.1"), "[DUOLIN] SysOp answered request");
  })) << tmux.Pane("sysop");
  CallerTypes("\x11");
  EXPECT_EQ(WaitDoor(), 0);
  EXPECT_TRUE(Until([&] { return Has(tmux.Pane("sysop"), "exit status 0"); })) << tmux.Pane("sysop");
}

// A door of the test's own on a node's socket: each console that connects
// is sent `answer` at once, then let go (bye) or kept.
class FakeDoor {
 public:
  // listen_now false: the socket file is there (bound) but takes no
  // connection until Listen(), as a door between its bind and its listen.
  FakeDoor(std::string path, std::vector<uint8_t> answer, bool bye, bool listen_now = true)
      : path_(std::move(path)), answer_(std::move(answer)), bye_(bye) {
    sockaddr_un sa = {};
    sa.sun_family = AF_UNIX;
    std::snprintf(sa.sun_path, sizeof sa.sun_path, "%s", path_.c_str());
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ >= 0 &&
        (bind(fd_, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0 || (listen_now && !Listen()))) {
      close(fd_);
      fd_ = -1;
    }
  }
  bool Listen() { return listen(fd_, 8) == 0; }
  ~FakeDoor() { End(); }
  bool Listening() const { return fd_ >= 0; }
  void Serve() {
    for (int c; fd_ >= 0 && (c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
      e2e::Send(c, std::string(answer_.begin(), answer_.end()));
      if (bye_) {
        close(c);
      } else {
        kept_.push_back(c);
      }
    }
  }
  // The door ends: its socket goes.
  void End() {
    for (int c : kept_) close(c);
    kept_.clear();
    if (fd_ >= 0) {
      close(fd_);
      unlink(path_.c_str());
      fd_ = -1;
    }
  }

 private:
  std::string path_;
  std::vector<uint8_t> answer_;
  bool bye_;
  int fd_ = -1;
  std::vector<int> kept_;
};

// A node whose door refused the listing keeps the reason on its row while
// that door runs; a door started on the node again afterwards is listed
// with its caller.
TEST(ConsoleListing, ANodeRefusedOnceIsListedAfreshWhenItsDoorStartsAgain) {
  if (!Tmux::Installed()) GTEST_SKIP() << "tmux is not installed";
  TempDir dir;
  const std::string run = dir / "run";
  ASSERT_EQ(mkdir(run.c_str(), 0700), 0);
  const std::string sock = run + "/" + host::console::SocketName(1);
  std::vector<uint8_t> refusal;
  host::console::EncodeBye(host::console::kByeVersion, &refusal);
  auto old_door = std::make_unique<FakeDoor>(sock, refusal, true);
  ASSERT_TRUE(old_door->Listening());

  Tmux tmux;
  tmux.Start("sysop", "sh -c \"env DUOLIN_CONSOLE_DIR=" + run + " " + Bin("duolin-console") +
                          " --sound=off; echo exit status \\$?; exec cat\"");
  const auto until = [&](const std::function<bool()>& cond) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end && !cond()) {
      if (old_door) old_door->Serve();
      usleep(20000);
    }
    return cond();
  };
  const std::string refused_row = std::string("1     ") + host::console::ByeText(host::console::kByeVersion);
  ASSERT_TRUE(until([&] { return Has(tmux.Pane("sysop"), refused_row); })) << tmux.Pane("sysop");

  old_door.reset();  // that door ends
  host::console::Welcome w;
  w.node = 1;
  host::console::NodeInfo info;
  info.caller = "Mira Quell";
  info.activity = "Paging the sysop";
  std::vector<uint8_t> welcome;
  host::console::EncodeWelcome(w, &welcome);
  host::console::EncodeNodeInfo(info, &welcome);
  FakeDoor new_door(sock, welcome, false);
  ASSERT_TRUE(new_door.Listening());
  EXPECT_TRUE(until([&] {
    new_door.Serve();
    return Has(tmux.Pane("sysop"), "1     Mira Quell");
  })) << tmux.Pane("sysop");
  EXPECT_FALSE(Has(tmux.Pane("sysop"), refused_row)) << tmux.Pane("sysop");

  tmux.Keys("sysop", "q");
  EXPECT_TRUE(until([&] { return Has(tmux.Pane("sysop"), "exit status 0"); })) << tmux.Pane("sysop");
}

// A door's socket file appears at its bind, before it listens, and no
// event of the directory follows the listen: the list looks again.
TEST(ConsoleListing, ADoorSeenBetweenItsBindAndItsListenIsListedOnceItListens) {
  if (!Tmux::Installed()) GTEST_SKIP() << "tmux is not installed";
  TempDir dir;
  const std::string run = dir / "run";
  ASSERT_EQ(mkdir(run.c_str(), 0700), 0);
  host::console::Welcome w;
  w.node = 1;
  host::console::NodeInfo info;
  info.caller = "Mira Quell";
  info.activity = "Paging the sysop";
  std::vector<uint8_t> welcome;
  host::console::EncodeWelcome(w, &welcome);
  host::console::EncodeNodeInfo(info, &welcome);
  FakeDoor door(run + "/" + host::console::SocketName(1), welcome, false, false);
  ASSERT_TRUE(door.Listening());

  Tmux tmux;
  tmux.Start("sysop", "sh -c \"env DUOLIN_CONSOLE_DIR=" + run + " " + Bin("duolin-console") +
                          " --sound=off; echo exit status \\$?; exec cat\"");
  const auto until = [&](const std::function<bool()>& cond) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end && !cond()) {
      door.Serve();
      usleep(20000);
    }
    return cond();
  };
  // The list has looked at the directory and found the socket refusing.
  ASSERT_TRUE(until([&] { return Has(tmux.Pane("sysop"), "No running nodes"); })) << tmux.Pane("sysop");
  ASSERT_TRUE(door.Listen());
  EXPECT_TRUE(until([&] { return Has(tmux.Pane("sysop"), "1     Mira Quell"); })) << tmux.Pane("sysop");
  tmux.Keys("sysop", "q");
  EXPECT_TRUE(until([&] { return Has(tmux.Pane("sysop"), "exit status 0"); })) << tmux.Pane("sysop");
}

// A door that takes no connection any more (stuck), its queue full: the
// listing does not wait on it, it names the node as not answering.
TEST(ConsoleListing, AStuckDoorIsListedAsNotAnsweringWithoutWaiting) {
  TempDir dir;
  const std::string run = dir / "run";
  ASSERT_EQ(mkdir(run.c_str(), 0700), 0);
  const std::string path = run + "/" + host::console::SocketName(4);
  sockaddr_un sa = {};
  sa.sun_family = AF_UNIX;
  std::snprintf(sa.sun_path, sizeof sa.sun_path, "%s", path.c_str());
  const int stuck = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(bind(stuck, reinterpret_cast<const sockaddr*>(&sa), sizeof sa), 0);
  ASSERT_EQ(listen(stuck, 0), 0);
  std::vector<int> queued;
  bool full = false;
  for (int i = 0; i < 64 && !full; ++i) {
    const int c = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    full = connect(c, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0 && errno == EAGAIN;
    queued.push_back(c);
  }
  ASSERT_TRUE(full) << "the stuck door's queue never filled";

  int out[2];
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(out[1], 1);
    setenv("DUOLIN_CONSOLE_DIR", run.c_str(), 1);
    execl(Bin("duolin-console").c_str(), "duolin-console", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  std::string listing;
  bool ended = false;
  e2e::Collect({{out[0], &listing, &ended}}, 2000, 10000, [&] { return ended; });
  close(out[0]);
  EXPECT_EQ(e2e::WaitExit(pid, 500), 0) << "the listing waited on the stuck door";
  EXPECT_TRUE(Has(listing, "4     (not answering)")) << listing;
  for (int c : queued) close(c);
  close(stuck);
}

}  // namespace
