// The door's console sockets with real Unix-socket clients in the test
// process: a private directory and socket, another user refused (as root: a
// child that becomes nobody), the whole screen then changes to several
// clients, keys and lock flags from the client that types only, a malformed
// message dropping that client alone, and clients that fall behind reset
// or dropped while the door goes on. Time is a number the test hands in.
#include "host/linux/console_server.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/codec/console_proto.h"
#include "support/session_fixture.h"

namespace {

namespace console = host::console;
using host::Cell;
using host::ConsoleServer;
using host::Key;
using Bytes = std::vector<uint8_t>;
using testing_support::TempDir;

int Dial(const std::string& path, int* err = nullptr) {
  sockaddr_un sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sun_family = AF_UNIX;
  std::memcpy(sa.sun_path, path.data(), path.size());
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
    if (err) *err = errno;
    close(fd);
    return -1;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  return fd;
}

// A console as the test plays it: what it was told, the screen it built.
struct Client {
  int fd = -1;
  console::Reader in;
  console::Frame frame;
  bool welcomed = false;
  console::Welcome welcome;
  console::NodeInfo info;
  bool typing = false;
  uint8_t locks = 0;
  std::vector<uint8_t> byes;
  bool closed = false;
  bool confused = false;  // something it could not read
  int screens = 0;
  std::size_t last_screen_size = 0;
  bool last_from_blank = false;
  int whole_screens = 0;
  int bells = 0;
  bool reading = true;
  std::vector<uint16_t> tones;
  std::vector<console::Page> pages;
  int shell_starts = 0, shell_ends = 0;
  Bytes shell_out;
  int screens_after_shell_end = 0;

  explicit Client(const std::string& path) {
    fd = Dial(path);
    in.max_payload = console::kMaxToClient;
  }
  ~Client() {
    if (fd >= 0) close(fd);
  }
  void Send(const Bytes& b) const {
    ASSERT_EQ(send(fd, b.data(), b.size(), MSG_NOSIGNAL), static_cast<ssize_t>(b.size()));
  }
  void Hello(uint8_t mode, uint16_t version = console::kVersion) const {
    Bytes b;
    console::EncodeHello(console::Hello{version, mode}, &b);
    Send(b);
  }
  // Takes what has come; true when anything did.
  bool Drain() {
    if (!reading || closed) return false;
    bool any = false;
    for (;;) {
      uint8_t buf[65536];
      const ssize_t r = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
      if (r == 0 || (r < 0 && errno != EAGAIN)) {
        any = !closed;
        closed = true;  // what came before the end is still read below
        break;
      }
      if (r < 0) break;
      any = true;
      in.buf.insert(in.buf.end(), buf, buf + r);
    }
    console::Message m;
    for (;;) {
      const console::ReadResult res = console::Next(in, &m);
      if (res == console::ReadResult::kNeedMore) break;
      if (res == console::ReadResult::kMalformed) {
        confused = true;
        break;
      }
      uint8_t u = 0;
      bool b = false;
      uint16_t hz = 0;
      console::Page page;
      if (m.type == console::kShellStart) {
        ++shell_starts;
      } else if (m.type == console::kShellEnd) {
        ++shell_ends;
      } else if (m.type == console::kShellOutput) {
        if (!console::DecodeShellBytes(m, console::kShellOutput, &shell_out)) confused = true;
      } else if (console::DecodeTone(m, &hz)) {
        tones.push_back(hz);
      } else if (console::DecodePage(m, &page)) {
        pages.push_back(page);
      } else if (console::DecodeWelcome(m, &welcome)) {
        welcomed = true;
        frame = console::BlankFrame(welcome.rows);
      } else if (console::DecodeNodeInfo(m, &info)) {
      } else if (console::DecodeLocks(m, &locks)) {
      } else if (console::DecodeKeyboard(m, &b)) {
        typing = b;
      } else if (console::DecodeBye(m, &u)) {
        byes.push_back(u);
      } else if (m.type == console::kScreen && welcomed && console::ApplyScreen(m, &frame, &u)) {
        ++screens;
        bells += u;
        last_screen_size = m.payload.size() + console::kHeaderSize;
        last_from_blank = m.payload[0] & 1;
        if (last_from_blank) ++whole_screens;
        if (shell_ends > 0) ++screens_after_shell_end;
      } else {
        confused = true;
      }
    }
    return any;
  }
};

class ConsoleServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = base_ / "run";
    opt_.dir = dir_;
    screen_ = std::make_unique<host::Screen>(25);
    std::string err;
    ASSERT_TRUE(server_.Start(opt_, 1, 25, &err)) << err;
  }

  std::unique_ptr<Client> Attach(uint8_t mode = console::kModeType) {
    auto c = std::make_unique<Client>(server_.SocketPath());
    EXPECT_GE(c->fd, 0);
    c->Hello(mode);
    clients_.push_back(c.get());
    Pump();
    EXPECT_TRUE(c->welcomed);
    return c;
  }

  // Runs the door side and the clients until nothing moves any more.
  void Pump() {
    for (int quiet = 0, round = 0; quiet < 3 && round < 1000; ++round) {
      ConsoleServer::Events ev;
      server_.Push(*screen_, now_);
      server_.PollOnce(0, now_, true, &ev);
      bool moved = !ev.keys.empty() || ev.LocksAsked();
      keys_.insert(keys_.end(), ev.keys.begin(), ev.keys.end());
      key_from_.insert(key_from_.end(), ev.key_from.begin(), ev.key_from.end());
      shell_input_.insert(shell_input_.end(), ev.shell_input.begin(), ev.shell_input.end());
      if (ev.shell_size_set) shell_sizes_.push_back(ev.shell_size);
      moved = moved || !ev.shell_input.empty() || ev.shell_size_set;
      if (ev.LocksAsked()) {
        host_locks_ = ev.LocksFrom(host_locks_);  // as the host takes them
        locks_.push_back(host_locks_);
      }
      for (Client* c : clients_) moved = c->Drain() || moved;
      quiet = moved ? 0 : quiet + 1;
    }
  }

  void Forget(Client* c) { std::erase(clients_, c); }

  console::Frame Now() const { return console::FrameOf(*screen_); }

  TempDir base_;
  std::string dir_;
  ConsoleServer::Options opt_;
  std::unique_ptr<host::Screen> screen_;
  ConsoleServer server_;
  uint64_t now_ = 1000;
  std::vector<Client*> clients_;
  std::vector<Key> keys_;
  std::vector<uint64_t> key_from_;
  Bytes shell_input_;
  std::vector<console::ShellSize> shell_sizes_;
  std::vector<uint8_t> locks_;
  uint8_t host_locks_ = 0;
};

mode_t Mode(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

TEST_F(ConsoleServerTest, SocketIsPrivateAndGoesAwayAtTheEnd) {
  EXPECT_TRUE(S_ISDIR(Mode(dir_)));
  EXPECT_EQ(Mode(dir_) & 07777, 0700u);
  EXPECT_EQ(server_.SocketPath(), dir_ + "/node1.sock");
  EXPECT_TRUE(S_ISSOCK(Mode(server_.SocketPath())));
  EXPECT_EQ(Mode(server_.SocketPath()) & 07777, 0600u);
  server_.Stop();
  EXPECT_EQ(Mode(dir_ + "/node1.sock"), 0u);
}

TEST_F(ConsoleServerTest, OtherUsersAreRefusedByTheFilesAndByThePeerCheck) {
  if (geteuid() != 0) {
    // Another uid needs root (setuid); as a normal user only the same user
    // can reach the socket at all, which the other tests do.
    GTEST_SKIP() << "needs root to run a client as another user (nobody, 65534)";
  }
  auto as_nobody = [](const std::string& path, bool talk) -> int {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(10);
    int err = 0;
    const int fd = Dial(path, &err);
    if (!talk) _exit(fd < 0 && err == EACCES ? 0 : fd < 0 ? 11 : 12);
    if (fd < 0) _exit(13);
    Bytes hello;
    console::EncodeHello(console::Hello{}, &hello);
    // The door may have refused and closed before this arrives.
    ssize_t sent = send(fd, hello.data(), hello.size(), MSG_NOSIGNAL);
    (void)sent;
    console::Reader r;
    r.max_payload = console::kMaxToClient;
    for (int i = 0; i < 100; ++i) {
      pollfd p = {fd, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      uint8_t buf[4096];
      const ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      r.buf.insert(r.buf.end(), buf, buf + n);
    }
    console::Message m;
    uint8_t reason = 0;
    if (console::Next(r, &m) != console::ReadResult::kMessage) _exit(15);  // nothing at all
    if (m.type == console::kWelcome) _exit(16);                            // let in
    if (!console::DecodeBye(m, &reason) || reason != console::kByeRefused) _exit(17);
    _exit(console::Next(r, &m) == console::ReadResult::kNeedMore && r.buf.empty() ? 0 : 18);
  };
  auto wait_child = [&](pid_t pid) {
    for (int i = 0; i < 500; ++i) {
      int st = 0;
      if (waitpid(pid, &st, WNOHANG) == pid) return WIFEXITED(st) ? WEXITSTATUS(st) : 100 + WTERMSIG(st);
      ConsoleServer::Events ev;
      server_.PollOnce(20, now_, true, &ev);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
  };
  // The directory and the socket keep nobody out.
  ASSERT_EQ(chmod(base_.path().c_str(), 0711), 0);
  EXPECT_EQ(wait_child(as_nobody(server_.SocketPath(), false)), 0) << "connect as nobody was not EACCES";
  // With the files opened up, the door itself still refuses the peer.
  ASSERT_EQ(chmod(dir_.c_str(), 0711), 0);
  ASSERT_EQ(chmod(server_.SocketPath().c_str(), 0666), 0);
  EXPECT_EQ(wait_child(as_nobody(server_.SocketPath(), true)), 0)
      << "10 no setuid, 13 no connect, 15 nothing said, 16 let in, 17 no refusal, 18 more after it";
  EXPECT_EQ(server_.Clients(), 0u);
  // The door's own user is let in on the same socket.
  auto me = Attach();
  EXPECT_TRUE(me->byes.empty());
  EXPECT_EQ(server_.Attached(), 1u);
}

TEST_F(ConsoleServerTest, WholeScreenOnceThenOnlyChangesToEveryClient) {
  screen_->Write(std::string("DUOLIN version 0.20\r\n"));
  screen_->Put(80, 25, Cell{0xDB, 0x8C});
  auto a = Attach(console::kModeType);
  auto b = Attach(console::kModeWatch);
  for (Client* c : {a.get(), b.get()}) {
    EXPECT_EQ(c->welcome.node, 1);
    EXPECT_EQ(c->welcome.rows, 25);
    EXPECT_EQ(c->screens, 1);
    EXPECT_TRUE(c->last_from_blank);
    EXPECT_TRUE(c->frame == Now());
  }
  screen_->Write(std::string("k"));
  Pump();
  for (Client* c : {a.get(), b.get()}) {
    EXPECT_EQ(c->screens, 2);
    EXPECT_FALSE(c->last_from_blank);
    EXPECT_EQ(c->last_screen_size, 18u) << "one cell and the cursor";
    EXPECT_TRUE(c->frame == Now());
  }
  // Nothing changed: nothing sent.
  Pump();
  EXPECT_EQ(a->screens, 2);
  // Cursor, visibility, scrolling and a bell.
  screen_->GotoXY(40, 12);
  screen_->SetCursorVisible(false);
  screen_->Window(1, 1, 80, 23);
  for (int i = 0; i < 30; ++i) screen_->Write(std::string("line ") + std::to_string(i) + "\r\n");
  screen_->Write(std::string("\a"));
  Pump();
  for (Client* c : {a.get(), b.get()}) {
    EXPECT_TRUE(c->frame == Now());
    EXPECT_EQ(c->bells, 1);
    EXPECT_FALSE(c->confused);
  }
}

// A turn of the door may change the locks, the node's data, the page, a
// tone and the screen: a client is told nothing until the turn ends (the
// push before the door waits), then all of it at once, in order.
TEST_F(ConsoleServerTest, WhatATurnTellsAClientComesAtThePushAllAtOnce) {
  auto a = Attach(console::kModeType);
  auto unread = [&] {
    int n = -1;
    return ioctl(a->fd, FIONREAD, &n) == 0 ? n : -1;
  };
  ASSERT_EQ(unread(), 0);
  server_.SetLocks(host::kbflag::kNumLock);
  server_.SetInfo("Grace Hopper", "Forced chat", 5);
  server_.SetPage(true, 20);
  server_.SetTone(440);
  screen_->Write(std::string("x"));
  EXPECT_EQ(unread(), 0) << "told as each thing changed";
  server_.Push(*screen_, now_);
  EXPECT_GT(unread(), 0);
  const int screens = a->screens;
  ASSERT_TRUE(a->Drain());
  EXPECT_EQ(a->locks, host::kbflag::kNumLock);
  EXPECT_EQ(a->info.caller, "Grace Hopper");
  ASSERT_FALSE(a->pages.empty());
  EXPECT_TRUE(a->pages.back().paging);
  EXPECT_EQ(a->tones, (std::vector<uint16_t>{440}));
  EXPECT_EQ(a->screens, screens + 1);
  EXPECT_TRUE(a->frame == Now());
  EXPECT_FALSE(a->confused);
}

TEST_F(ConsoleServerTest, KeysAndLocksComeOnlyFromTheClientThatTypes) {
  auto a = Attach(console::kModeType);
  auto b = Attach(console::kModeWatch);
  EXPECT_TRUE(a->typing);
  EXPECT_FALSE(b->typing);
  Bytes m;
  const Key ka[2] = {{'a', 0x1E}, {0, 0x3B}};
  console::EncodeKeys(ka, 2, &m);
  a->Send(m);
  m.clear();
  const Key kb[1] = {{'b', 0x30}};
  console::EncodeKeys(kb, 1, &m);
  b->Send(m);
  m.clear();
  console::EncodeLocks(host::kbflag::kCapsLock, &m);
  b->Send(m);
  Pump();
  ASSERT_EQ(keys_.size(), 2u) << "a watcher's key arrived";
  EXPECT_EQ(keys_[1].scan, 0x3B);
  EXPECT_TRUE(locks_.empty()) << "a watcher set the locks";
  EXPECT_FALSE(b->closed) << "watchers that type are ignored, not dropped";

  // The watcher takes the keyboard: now its keys count and the other's not.
  m.clear();
  console::EncodeTakeKeyboard(&m);
  b->Send(m);
  Pump();
  EXPECT_TRUE(b->typing);
  EXPECT_FALSE(a->typing);
  keys_.clear();
  m.clear();
  console::EncodeKeys(kb, 1, &m);
  b->Send(m);
  m.clear();
  console::EncodeKeys(ka, 2, &m);
  a->Send(m);
  m.clear();
  console::EncodeLocks(host::kbflag::kScrollLock, &m);
  b->Send(m);
  Pump();
  ASSERT_EQ(keys_.size(), 1u);
  EXPECT_EQ(keys_[0].ch, 'b');
  ASSERT_EQ(locks_.size(), 1u);
  EXPECT_EQ(locks_[0], host::kbflag::kScrollLock);
  // The host takes the flags and every client is told.
  server_.SetLocks(host::kbflag::kScrollLock);
  Pump();
  EXPECT_EQ(a->locks, host::kbflag::kScrollLock);
  EXPECT_EQ(b->locks, host::kbflag::kScrollLock);
  // The typist leaves: nobody types until someone takes the keyboard.
  Forget(b.get());
  b.reset();
  Pump();
  EXPECT_EQ(server_.Attached(), 1u);
  EXPECT_FALSE(a->typing);
}

// Lock keys pressed together on a console all count: each is a toggle of
// the door's own flags, not flags computed from what the door last said.
// A watcher's toggles count for nothing; a version 2 client cannot send one.
TEST_F(ConsoleServerTest, LockTogglesSentTogetherAllCount) {
  using host::kbflag::kCapsLock;
  using host::kbflag::kNumLock;
  using host::kbflag::kScrollLock;
  auto typist = Attach(console::kModeType);
  auto watcher = Attach(console::kModeWatch);
  const struct {
    const char* name;
    std::vector<uint8_t> toggles;
    uint8_t before, after;
  } cases[] = {
      {"scroll_once", {kScrollLock}, 0, kScrollLock},
      {"scroll_twice_in_one_burst", {kScrollLock, kScrollLock}, 0, 0},
      {"scroll_and_num", {kScrollLock, kNumLock}, 0, kScrollLock | kNumLock},
      {"three_times_from_on", {kCapsLock, kCapsLock, kCapsLock}, kCapsLock | kNumLock, kNumLock},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host_locks_ = c.before;
    locks_.clear();
    Bytes burst;
    for (uint8_t t : c.toggles) console::EncodeLockToggle(t, &burst);
    Bytes noise;
    console::EncodeLockToggle(kCapsLock, &noise);
    watcher->Send(noise);
    typist->Send(burst);  // one write: the door reads it in one go
    Pump();
    EXPECT_EQ(host_locks_, c.after);
    EXPECT_FALSE(typist->closed);
    EXPECT_FALSE(watcher->closed);
  }
  // Toggles after an absolute set flip the flags it set.
  host_locks_ = kNumLock;
  Bytes m;
  console::EncodeLocks(kCapsLock, &m);
  console::EncodeLockToggle(kScrollLock, &m);
  typist->Send(m);
  Pump();
  EXPECT_EQ(host_locks_, kCapsLock | kScrollLock);

  auto old = std::make_unique<Client>(server_.SocketPath());
  old->Hello(console::kModeType, 2);
  clients_.push_back(old.get());
  Pump();
  ASSERT_TRUE(old->welcomed);
  Bytes t;
  console::EncodeLockToggle(kScrollLock, &t);
  old->Send(t);
  Pump();
  EXPECT_TRUE(old->closed) << "a message its version does not have";
  EXPECT_EQ(host_locks_, kCapsLock | kScrollLock);
}

TEST_F(ConsoleServerTest, ListingGetsTheNodeAndIsClosed) {
  server_.SetInfo("Ada Lovelace", "Paging the sysop", 1700000000);
  Client c(server_.SocketPath());
  clients_.push_back(&c);
  c.Hello(console::kModeList);
  Pump();
  EXPECT_TRUE(c.welcomed);
  EXPECT_EQ(c.info.caller, "Ada Lovelace");
  EXPECT_EQ(c.info.activity, "Paging the sysop");
  EXPECT_EQ(c.info.since, 1700000000);
  EXPECT_EQ(c.info.pid, static_cast<uint32_t>(getpid()));
  EXPECT_EQ(c.screens, 0);
  EXPECT_TRUE(c.closed);
  EXPECT_EQ(server_.Clients(), 0u);
}

TEST_F(ConsoleServerTest, NodeInfoChangesReachAttachedClients) {
  auto a = Attach();
  server_.SetInfo("Grace Hopper", "Forced chat", 5);
  Pump();
  EXPECT_EQ(a->info.caller, "Grace Hopper");
  EXPECT_EQ(a->info.activity, "Forced chat");
}

TEST_F(ConsoleServerTest, AnotherVersionIsToldSoAndClosed) {
  Client c(server_.SocketPath());
  clients_.push_back(&c);
  c.Hello(console::kModeType, console::kVersion + 1);
  Pump();
  EXPECT_FALSE(c.welcomed);
  ASSERT_EQ(c.byes.size(), 1u);
  EXPECT_EQ(c.byes[0], console::kByeVersion);
  EXPECT_TRUE(c.closed);
}

TEST_F(ConsoleServerTest, SilentClientsAndTooManyClientsAreSentAway) {
  Client silent(server_.SocketPath());
  clients_.push_back(&silent);
  Pump();
  EXPECT_EQ(server_.Clients(), 1u);
  // A wait of the host's ends when the greeting's time is up, not sooner.
  EXPECT_EQ(server_.NextDeadlineMs(), now_ + opt_.hello_ms + 1);
  now_ += opt_.hello_ms + 1;
  Pump();
  EXPECT_TRUE(silent.closed);
  EXPECT_EQ(server_.NextDeadlineMs(), UINT64_MAX) << "nobody left to wait for";
  EXPECT_EQ(server_.Clients(), 0u);

  std::vector<std::unique_ptr<Client>> many;
  for (std::size_t i = 0; i < opt_.max_clients; ++i) many.push_back(Attach());
  Client extra(server_.SocketPath());
  extra.Hello(console::kModeType);
  clients_.push_back(&extra);
  Pump();
  ASSERT_EQ(extra.byes.size(), 1u);
  EXPECT_EQ(extra.byes[0], console::kByeFull);
  EXPECT_FALSE(extra.welcomed);
  EXPECT_TRUE(extra.closed);
  EXPECT_EQ(server_.Attached(), opt_.max_clients);
}

// Connections that never greet, as a stuck script of the door's own user
// would leave them, are limited per second; the sysop's console, which
// greets as it connects, gets in at once however many wait.
TEST_F(ConsoleServerTest, HalfOpenConnectionsNeverKeepTheSysopsConsoleOut) {
  std::vector<std::unique_ptr<Client>> silent;
  auto open_silent = [&](std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      silent.push_back(std::make_unique<Client>(server_.SocketPath()));
      ASSERT_GE(silent.back()->fd, 0);
      clients_.push_back(silent.back().get());
      Pump();  // the door takes each in (a full backlog would hold the next connect)
    }
  };
  auto refused = [&] {
    std::size_t n = 0;
    for (const auto& c : silent) n += c->closed && c->byes == std::vector<uint8_t>{console::kByeFull};
    return n;
  };
  open_silent(opt_.max_clients);
  EXPECT_EQ(server_.Clients(), opt_.max_clients);
  EXPECT_EQ(refused(), 0u);
  auto sysop = Attach(console::kModeType);
  EXPECT_TRUE(sysop->welcomed);
  EXPECT_TRUE(sysop->typing);
  EXPECT_EQ(sysop->frame, Now());

  // More in the same second are turned away, and still a console gets in.
  open_silent(40);
  EXPECT_EQ(refused(), 40u);
  auto second = Attach(console::kModeWatch);
  EXPECT_TRUE(second->welcomed);
  EXPECT_EQ(server_.Clients(), opt_.max_clients + 2);

  // The next second takes its share again; the silent ones go at their limit.
  now_ += 1000;
  open_silent(opt_.hellos_per_second + 3);
  EXPECT_EQ(refused(), 43u);
  now_ += opt_.hello_ms + 1;
  Pump();
  EXPECT_EQ(server_.Clients(), 2u);
  EXPECT_EQ(server_.Attached(), 2u);
  for (const auto& c : silent) EXPECT_TRUE(c->closed);

  // The sysop's keys still come through.
  Bytes keys;
  const Key k{'y', 0x15};
  console::EncodeKeys(&k, 1, &keys);
  sysop->Send(keys);
  keys_.clear();
  Pump();
  ASSERT_EQ(keys_.size(), 1u);
  EXPECT_EQ(keys_[0].ch, 'y');
}

struct BadInput {
  const char* name;
  bool after_hello;
  Bytes bytes;
};
// gtest prints the case by its name, not its bytes (stable test names).
void PrintTo(const BadInput& c, std::ostream* os) { *os << c.name; }

class MalformedClient : public ConsoleServerTest, public ::testing::WithParamInterface<BadInput> {};

TEST_P(MalformedClient, IsDroppedAloneAndTheOthersGoOn) {
  auto good = Attach(console::kModeType);
  Client bad(server_.SocketPath());
  clients_.push_back(&bad);
  if (GetParam().after_hello) {
    bad.Hello(console::kModeWatch);
    Pump();
    ASSERT_TRUE(bad.welcomed);
  }
  bad.Send(GetParam().bytes);
  Pump();
  EXPECT_TRUE(bad.closed);
  ASSERT_EQ(bad.byes.size(), 1u);
  EXPECT_EQ(bad.byes[0], console::kByeMalformed);
  EXPECT_TRUE(server_.Running());
  EXPECT_EQ(server_.Clients(), 1u);
  // The other console still gets the screen and still types.
  screen_->Write(std::string("still here"));
  Bytes m;
  const Key k[1] = {{'z', 0x2C}};
  console::EncodeKeys(k, 1, &m);
  good->Send(m);
  Pump();
  EXPECT_TRUE(good->frame == Now());
  EXPECT_FALSE(good->closed);
  ASSERT_EQ(keys_.size(), 1u);
  EXPECT_EQ(keys_[0].ch, 'z');
}

Bytes Raw(std::initializer_list<int> v) {
  Bytes b;
  for (int x : v) b.push_back(static_cast<uint8_t>(x));
  return b;
}
Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

INSTANTIATE_TEST_SUITE_P(
    Table, MalformedClient,
    ::testing::Values(BadInput{"not_the_protocol", false, Text("GET / HTTP/1.0\r\n\r\n")},
                      BadInput{"hello_bad_magic", false, Raw({1, 7, 0, 0, 0, 'X', 'U', 'O', 'C', 1, 0, 3})},
                      BadInput{"keys_before_hello", false, Raw({5, 2, 0, 0, 0, 'a', 0x1E})},
                      BadInput{"length_over_the_limit", true, Raw({5, 0x01, 0x04, 0, 0})},
                      BadInput{"length_of_4_gib", true, Raw({5, 0xFF, 0xFF, 0xFF, 0xFF})},
                      BadInput{"keys_odd_length", true, Raw({5, 3, 0, 0, 0, 'a', 0x1E, 'b'})},
                      BadInput{"second_hello", true, Raw({1, 7, 0, 0, 0, 'D', 'U', 'O', 'C', 1, 0, 3})},
                      BadInput{"door_message_from_a_client", true, Raw({4, 7, 0, 0, 0, 0, 1, 1, 1, 0, 0, 0})},
                      BadInput{"unknown_type", true, Raw({99, 0, 0, 0, 0})},
                      BadInput{"locks_other_bits", true, Raw({6, 1, 0, 0, 0, 0x01})},
                      BadInput{"take_keyboard_with_payload", true, Raw({7, 1, 0, 0, 0, 1})}),
    [](const ::testing::TestParamInfo<BadInput>& i) { return std::string(i.param.name); });

// Changes every cell, so that each push is a whole screen's worth of bytes.
void Churn(host::Screen& s, int i) {
  for (int r = 1; r <= s.Rows(); ++r) {
    for (int c = 1; c <= 80; ++c)
      s.Put(c, r, Cell{static_cast<uint8_t>('A' + (i + r + c) % 26), static_cast<uint8_t>(i)});
  }
}

TEST_F(ConsoleServerTest, ClientThatNeverReadsIsDroppedWhileTheOthersGoOn) {
  opt_.queue_limit = 16 * 1024;
  std::string err;
  ASSERT_TRUE(server_.Start(opt_, 1, 25, &err)) << err;
  auto stuck = Attach();
  auto good = Attach(console::kModeWatch);
  stuck->reading = false;
  bool dropped = false;
  for (int i = 0; i < 2000 && !dropped; ++i) {
    Churn(*screen_, i);
    Pump();  // returns: the door never waits for a console
    for (std::size_t k = 0; k < server_.Clients(); ++k) ASSERT_LE(server_.Queued(k), opt_.queue_limit);
    dropped = server_.Clients() == 1;
  }
  EXPECT_TRUE(dropped) << "a console that takes nothing stayed";
  EXPECT_TRUE(good->frame == Now());
  EXPECT_FALSE(good->closed);
  EXPECT_FALSE(good->confused);
}

TEST_F(ConsoleServerTest, ClientThatFellBehindGetsAWholeScreenAndCatchesUp) {
  opt_.queue_limit = 16 * 1024;
  std::string err;
  ASSERT_TRUE(server_.Start(opt_, 1, 25, &err)) << err;
  auto slow = Attach();
  slow->reading = false;
  bool reset = false;
  std::size_t before = 0;
  int i = 0;
  for (; i < 2000 && !reset; ++i) {
    Churn(*screen_, i);
    before = server_.Queued(0);
    server_.Push(*screen_, now_);
    reset = server_.Queued(0) < before;  // what waited was thrown away
  }
  ASSERT_TRUE(reset) << "the queue never overflowed";
  Churn(*screen_, i + 1);
  slow->reading = true;
  Pump();
  EXPECT_FALSE(slow->closed);
  EXPECT_FALSE(slow->confused) << "the stream broke in the middle of a message";
  EXPECT_EQ(slow->whole_screens, 2) << "one at the start, one after falling behind";
  EXPECT_TRUE(slow->frame == Now());
  EXPECT_TRUE(slow->typing) << "its state was sent again with the screen";
  // And it carries on with changes as usual.
  screen_->Write(std::string("x"));
  Pump();
  EXPECT_FALSE(slow->last_from_blank);
  EXPECT_TRUE(slow->frame == Now());
}

TEST_F(ConsoleServerTest, ClientThatTakesNothingForTooLongIsDropped) {
  opt_.queue_limit = 4 * 1024 * 1024;  // no reset: only the time counts here
  std::string err;
  ASSERT_TRUE(server_.Start(opt_, 1, 25, &err)) << err;
  auto stuck = Attach();
  stuck->reading = false;
  for (int i = 0; i < 2000 && server_.Queued(0) == 0; ++i) {
    Churn(*screen_, i);
    server_.Push(*screen_, now_);
  }
  ASSERT_GT(server_.Queued(0), 0u) << "the kernel took everything";
  const uint64_t from = now_;
  // A wait of the host's ends at the moment the client's limit runs out.
  const uint64_t deadline = server_.NextDeadlineMs();
  EXPECT_GT(deadline, from + opt_.stall_ms - 1);
  EXPECT_LE(deadline, from + opt_.stall_ms + 1);
  now_ = from + opt_.stall_ms - 1;
  Pump();
  EXPECT_EQ(server_.Clients(), 1u);
  now_ = from + opt_.stall_ms + 1;
  Pump();
  EXPECT_EQ(server_.Clients(), 0u);
}

TEST_F(ConsoleServerTest, EndOfTheSessionIsSaidToEveryClient) {
  auto a = Attach();
  auto b = Attach(console::kModeWatch);
  server_.Stop();
  for (Client* c : {a.get(), b.get()}) {
    c->Drain();
    ASSERT_EQ(c->byes.size(), 1u);
    EXPECT_EQ(c->byes[0], console::kByeSessionEnded);
    EXPECT_TRUE(c->closed);
  }
  EXPECT_FALSE(server_.Running());
}

TEST(ConsoleServerStart, RefusesUnsafeDirectoriesAndForeignFiles) {
  TempDir base;
  ConsoleServer s;
  ConsoleServer::Options opt;
  std::string err;
  // Open to others.
  opt.dir = base / "open";
  ASSERT_EQ(mkdir(opt.dir.c_str(), 0755), 0);
  ASSERT_EQ(chmod(opt.dir.c_str(), 0755), 0);
  EXPECT_FALSE(s.Start(opt, 1, 25, &err));
  EXPECT_NE(err.find("0700"), std::string::npos) << err;
  // A symlink to a private directory.
  ASSERT_EQ(mkdir((base / "private").c_str(), 0700), 0);
  ASSERT_EQ(symlink((base / "private").c_str(), (base / "link").c_str()), 0);
  opt.dir = base / "link";
  EXPECT_FALSE(s.Start(opt, 1, 25, &err));
  // A file where the socket would go is not removed.
  opt.dir = base / "private";
  testing_support::WriteFile(opt.dir + "/node3.sock", "mine");
  EXPECT_FALSE(s.Start(opt, 3, 25, &err));
  EXPECT_EQ(testing_support::ReadFile(opt.dir + "/node3.sock"), "mine");
  EXPECT_FALSE(s.Running());
  // A missing directory is made, private.
  opt.dir = base / "fresh";
  EXPECT_TRUE(s.Start(opt, 3, 25, &err)) << err;
  EXPECT_EQ(Mode(opt.dir) & 07777, 0700u);
}

TEST(ConsoleServerStart, LiveDoorKeepsItsNodeAndALeftOverSocketIsReplaced) {
  TempDir base;
  ConsoleServer::Options opt;
  opt.dir = base / "run";
  std::string err;
  auto first = std::make_unique<ConsoleServer>();
  ASSERT_TRUE(first->Start(opt, 2, 25, &err)) << err;
  ConsoleServer second;
  EXPECT_FALSE(second.Start(opt, 2, 25, &err));
  EXPECT_NE(err.find("another door"), std::string::npos) << err;
  EXPECT_TRUE(S_ISSOCK(Mode(first->SocketPath())));
  EXPECT_TRUE(second.Start(opt, 3, 25, &err)) << "another node is free: " << err;
  second.Stop();

  // A door that died leaves its socket; the next door of the node takes over.
  const std::string path = first->SocketPath();
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  first.reset();
  sockaddr_un sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sun_family = AF_UNIX;
  std::memcpy(sa.sun_path, path.data(), path.size());
  ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa), 0);
  close(fd);  // bound, never listening: as a crashed door leaves it
  ASSERT_TRUE(S_ISSOCK(Mode(path)));
  ConsoleServer third;
  EXPECT_TRUE(third.Start(opt, 2, 25, &err)) << err;
  const int c = Dial(path);
  EXPECT_GE(c, 0);
  if (c >= 0) close(c);
}

// A door that takes no connection any more (stuck), its queue full: the
// next door of its node says so at once instead of waiting on it.
TEST(ConsoleServerStart, AStuckDoorWithAFullQueueIsNotWaitedFor) {
  TempDir base;
  ConsoleServer::Options opt;
  opt.dir = base / "run";
  ASSERT_EQ(mkdir(opt.dir.c_str(), 0700), 0);
  const std::string path = opt.dir + "/" + console::SocketName(4);
  sockaddr_un sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sun_family = AF_UNIX;
  std::memcpy(sa.sun_path, path.data(), path.size());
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

  // In a child: a start that waited on the stuck door would never return.
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ConsoleServer next;
    std::string err;
    const bool started = next.Start(opt, 4, 25, &err);
    _exit(!started && err.find("another door") != std::string::npos ? 0 : 1);
  }
  int status = 0;
  bool ended = false;
  for (int waited_ms = 0; waited_ms < 10000 && !ended; waited_ms += 10) {
    ended = waitpid(pid, &status, WNOHANG) == pid;
    if (!ended) usleep(10000);
  }
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    ADD_FAILURE() << "the start waited on the stuck door";
  } else {
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "refused, naming the other door";
  }
  EXPECT_TRUE(S_ISSOCK(Mode(path))) << "the stuck door's socket stays";
  for (int c : queued) close(c);
  close(stuck);
}

}  // namespace

namespace {

std::string Pages(const std::vector<console::Page>& v) {
  std::string s;
  for (const console::Page& p : v)
    s += (p.paging ? "paging " : "quiet ") + std::to_string(p.seconds_left) + ";";
  return s;
}

}  // namespace

// Tones and the page go to every console of version 2 that is attached or
// waits for a page; a version 1 console is told nothing it cannot read; a
// console that comes late hears the tone and the page that are on.
TEST_F(ConsoleServerTest, TonesAndPagesReachTheConsolesThatUnderstandThem) {
  auto typing = Attach(console::kModeType);
  Client old(server_.SocketPath());
  clients_.push_back(&old);
  old.Hello(console::kModeWatch, 1);
  Client waiting(server_.SocketPath());
  clients_.push_back(&waiting);
  waiting.Hello(console::kModeNotify);
  Pump();
  ASSERT_TRUE(old.welcomed);
  EXPECT_EQ(old.welcome.version, 1) << "a version 1 console is answered in its version";
  ASSERT_TRUE(waiting.welcomed);
  EXPECT_EQ(server_.Hearing(), 2u);
  EXPECT_EQ(server_.Attached(), 2u) << "a console waiting for a page is not attached";

  server_.SetPage(true, 28);
  server_.SetTone(440);
  server_.SetTone(440);  // no change, nothing said
  screen_->Write(std::string("paging"));
  Pump();
  auto late = Attach(console::kModeWatch);
  server_.SetTone(0);
  server_.SetPage(true, 27);
  server_.SetPage(false, 27);
  Pump();

  EXPECT_EQ(typing->tones, (std::vector<uint16_t>{440, 0}));
  EXPECT_EQ(Pages(typing->pages), "quiet 0;paging 28;paging 27;quiet 27;");
  EXPECT_EQ(waiting.tones, (std::vector<uint16_t>{440, 0}));
  EXPECT_EQ(Pages(waiting.pages), "quiet 0;paging 28;paging 27;quiet 27;");
  EXPECT_EQ(waiting.screens, 0) << "no screen for a console that only waits";
  EXPECT_EQ(late->tones, (std::vector<uint16_t>{440, 0})) << "the tone that was on, then its end";
  EXPECT_EQ(Pages(late->pages), "paging 28;paging 27;quiet 27;");
  EXPECT_TRUE(old.tones.empty());
  EXPECT_TRUE(old.pages.empty());
  EXPECT_GT(old.screens, 0);
  for (Client* c : {typing.get(), &old, &waiting, late.get()}) EXPECT_FALSE(c->confused);

  // The listing says whether the node pages.
  server_.SetPage(true, 9);
  Client list(server_.SocketPath());
  clients_.push_back(&list);
  list.Hello(console::kModeList);
  Pump();
  EXPECT_EQ(Pages(list.pages), "paging 9;");
  EXPECT_TRUE(list.closed);
}

namespace {

// A shell for one console: only that client is told, sends its terminal's
// size and bytes, gets every byte of the shell's output in order, and its
// keys stop meanwhile; a watcher's shell bytes go nowhere; at the end it
// takes the screen back whole.
TEST_F(ConsoleServerTest, AShellBelongsToTheConsoleThatAskedForIt) {
  auto a = Attach(console::kModeType);
  auto b = Attach(console::kModeWatch);
  Bytes m;
  const Key k[1] = {{'x', 0x2D}};
  console::EncodeKeys(k, 1, &m);
  a->Send(m);
  Pump();
  ASSERT_EQ(key_from_.size(), 1u);
  const uint64_t id = key_from_[0];
  EXPECT_FALSE(server_.ShellStart(id + 100)) << "no such console";
  ASSERT_TRUE(server_.ShellStart(id));
  Pump();
  EXPECT_EQ(a->shell_starts, 1);
  EXPECT_EQ(b->shell_starts, 0);
  EXPECT_TRUE(server_.ShellClientAlive());

  m.clear();
  console::EncodeShellSize(console::ShellSize{30, 100, "xterm-256color"}, &m);
  const std::string typed = "ls -l\r";
  console::EncodeShellBytes(console::kShellInput, reinterpret_cast<const uint8_t*>(typed.data()),
                            typed.size(), &m);
  console::EncodeKeys(k, 1, &m);  // a key meanwhile: the terminal is the shell's
  a->Send(m);
  m.clear();
  console::EncodeShellBytes(console::kShellInput, reinterpret_cast<const uint8_t*>("rm"), 2, &m);
  b->Send(m);
  keys_.clear();
  Pump();
  ASSERT_EQ(shell_sizes_.size(), 1u);
  EXPECT_EQ(shell_sizes_[0].rows, 30);
  EXPECT_EQ(shell_sizes_[0].cols, 100);
  EXPECT_EQ(shell_sizes_[0].term, "xterm-256color");
  EXPECT_EQ(std::string(shell_input_.begin(), shell_input_.end()), typed);
  EXPECT_TRUE(keys_.empty());
  EXPECT_FALSE(b->closed);

  // More output than the client's queue limit while it reads nothing, with
  // screens between: none of it is lost, and the client is not dropped.
  Bytes out;
  for (int i = 0; i < 200000; ++i) out.push_back(static_cast<uint8_t>('a' + i % 26));
  a->reading = false;
  for (std::size_t off = 0; off < out.size(); off += 4096) {
    server_.ShellOutput(out.data() + off, std::min<std::size_t>(4096, out.size() - off));
    screen_->Write(std::string("x"));
    Pump();
  }
  EXPECT_GT(server_.ShellQueued(), opt_.queue_limit);
  a->reading = true;
  Pump();
  EXPECT_EQ(a->shell_out, out);
  EXPECT_TRUE(b->shell_out.empty());
  EXPECT_FALSE(a->closed);

  server_.ShellEnd();
  Pump();
  EXPECT_EQ(a->shell_ends, 1);
  EXPECT_GE(a->screens_after_shell_end, 1);
  EXPECT_TRUE(a->last_from_blank) << "the screen starts over after the shell";
  EXPECT_EQ(a->frame, Now());
  EXPECT_FALSE(server_.ShellClientAlive());
  keys_.clear();
  m.clear();
  console::EncodeKeys(k, 1, &m);
  a->Send(m);
  Pump();
  EXPECT_EQ(keys_.size(), 1u) << "its keys count again";
  EXPECT_FALSE(a->confused);
}

TEST_F(ConsoleServerTest, TheShellsConsoleGoingAwayIsSeen) {
  auto a = Attach(console::kModeType);
  Bytes m;
  const Key k[1] = {{'x', 0x2D}};
  console::EncodeKeys(k, 1, &m);
  a->Send(m);
  Pump();
  ASSERT_EQ(key_from_.size(), 1u);
  ASSERT_TRUE(server_.ShellStart(key_from_[0]));
  Pump();
  Forget(a.get());
  a.reset();
  Pump();
  EXPECT_FALSE(server_.ShellClientAlive());
  server_.ShellOutput(reinterpret_cast<const uint8_t*>("late"), 4);  // harmless
  server_.ShellEnd();
  EXPECT_EQ(server_.Clients(), 0u);
}

TEST_F(ConsoleServerTest, ABrokenShellMessageDropsThatClientAlone) {
  auto a = Attach(console::kModeType);
  auto b = Attach(console::kModeWatch);
  a->Send(Bytes{console::kShellSize, 5, 0, 0, 0, 0, 0, 0, 0, 0});  // no rows, no columns
  Pump();
  EXPECT_TRUE(a->closed);
  EXPECT_FALSE(b->closed);
}

}  // namespace
