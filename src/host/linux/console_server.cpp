// The console sockets of the door. One listening socket per node; clients
// are kept in the order they came. All sends are MSG_DONTWAIT: what the
// kernel does not take waits in the client's own queue, which is bounded.
#include "host/linux/console_server.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace host {

namespace {

bool FillAddress(const std::string& path, sockaddr_un* sa) {
  std::memset(sa, 0, sizeof *sa);
  sa->sun_family = AF_UNIX;
  if (path.size() >= sizeof sa->sun_path) return false;
  std::memcpy(sa->sun_path, path.data(), path.size());
  return true;
}

// A socket file with a live door behind it answers a connect; one whose
// queue of connections is full is a live door too (a stuck one), and the
// look does not wait for it.
bool SomeoneListens(const std::string& path) {
  sockaddr_un sa;
  if (!FillAddress(path, &sa)) return false;
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool live = connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0 || errno == EAGAIN;
  close(fd);
  return live;
}

// One small message straight to the socket, for a client that is being
// closed: if the kernel has no room it is simply not said.
void SayDirect(int fd, const std::vector<uint8_t>& bytes) {
  ssize_t r = send(fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  (void)r;
}

// The kernel keeps this much for a client; beyond it the client's queue.
constexpr int kSocketBuffer = 64 * 1024;

}  // namespace

bool ConsoleServer::Start(const Options& opt, int node, int rows, std::string* error) {
  Stop();
  opt_ = opt;
  node_ = node;
  own_uid_ = geteuid();
  const std::string& dir = opt.dir;
  if (dir.empty()) {
    *error = "no directory for the console socket";
    return false;
  }
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    *error = "cannot make " + dir + ": " + std::strerror(errno);
    return false;
  }
  struct stat st;
  if (lstat(dir.c_str(), &st) != 0) {
    *error = "cannot use " + dir + ": " + std::strerror(errno);
    return false;
  }
  // Anyone who can write here could put a socket of their own in our place.
  if (!S_ISDIR(st.st_mode) || st.st_uid != own_uid_ || (st.st_mode & 077) != 0) {
    *error = dir + " is not a directory of this user's alone (mode 0700)";
    return false;
  }
  const std::string path = dir + "/" + console::SocketName(node);
  sockaddr_un sa;
  if (!FillAddress(path, &sa)) {
    *error = "socket path too long: " + path;
    return false;
  }
  if (lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      *error = path + " exists and is not a socket";
      return false;
    }
    if (SomeoneListens(path)) {
      *error = "another door serves node " + std::to_string(node) + " at " + path;
      return false;
    }
    unlink(path.c_str());  // left behind by a door that died
  }
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = std::string("socket: ") + std::strerror(errno);
    return false;
  }
  // The mode of a socket file comes from the umask at bind time.
  const mode_t old_mask = umask(0177);
  const int b = bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
  const int bind_errno = errno;
  umask(old_mask);
  if (b != 0 || chmod(path.c_str(), 0600) != 0 || listen(fd, 8) != 0 || stat(path.c_str(), &st) != 0) {
    *error = "cannot serve " + path + ": " + std::strerror(b != 0 ? bind_errno : errno);
    close(fd);
    if (b == 0) unlink(path.c_str());
    return false;
  }
  listen_fd_ = fd;
  path_ = path;
  sock_dev_ = st.st_dev;
  sock_ino_ = st.st_ino;
  current_ = console::BlankFrame(rows);
  version_ = ~0ull;
  bells_ = 0;
  return true;
}

void ConsoleServer::Stop() {
  std::vector<uint8_t> bye;
  console::EncodeBye(console::kByeSessionEnded, &bye);
  for (auto& c : clients_) {
    if (c->out.empty() && c->hello) SayDirect(c->fd, bye);
    close(c->fd);
  }
  clients_.clear();
  typing_ = nullptr;
  if (listen_fd_ >= 0) {
    close(listen_fd_);
    listen_fd_ = -1;
    // Only our own socket: another door may have taken the name since.
    struct stat st;
    if (stat(path_.c_str(), &st) == 0 && st.st_dev == sock_dev_ && st.st_ino == sock_ino_)
      unlink(path_.c_str());
  }
}

std::size_t ConsoleServer::Attached() const {
  std::size_t n = 0;
  for (const auto& c : clients_) {
    if (c->hello && c->mode != console::kModeList && c->mode != console::kModeNotify && !c->closing &&
        !c->dead)
      ++n;
  }
  return n;
}

void ConsoleServer::SetInfo(const std::string& caller, const std::string& activity, int64_t since) {
  info_.caller = caller.substr(0, 255);
  info_.activity = activity.substr(0, 255);
  info_.since = since;
  info_.pid = static_cast<uint32_t>(getpid());
  std::vector<uint8_t> m;
  console::EncodeNodeInfo(info_, &m);
  for (auto& c : clients_) {
    if (!c->hello || c->closing || c->dead || c->mode == console::kModeList) continue;
    Queue(*c, m, now_ms_);
  }
}

void ConsoleServer::SetLocks(uint8_t flags) {
  flags &= console::kLockMask;
  if (flags == locks_) return;
  locks_ = flags;
  std::vector<uint8_t> m;
  console::EncodeLocks(locks_, &m);
  Tell(m, console::kMinVersion, true);
}

void ConsoleServer::Tell(const std::vector<uint8_t>& m, uint16_t version, bool screens_only) {
  for (auto& c : clients_) {
    if (!c->hello || c->closing || c->dead || c->mode == console::kModeList || c->version < version) continue;
    if (screens_only && c->mode == console::kModeNotify) continue;
    Queue(*c, m, now_ms_);
  }
}

// What a version 2 client is told besides the screen: the page and a tone
// that is sounding.
void ConsoleServer::AddNews(const Client& c, std::vector<uint8_t>* out) const {
  if (c.version < 2) return;
  console::EncodePage(page_, out);
  if (tone_ != 0) console::EncodeTone(tone_, out);
}

void ConsoleServer::SetTone(unsigned hz) {
  const uint16_t t = static_cast<uint16_t>(hz > 0xFFFF ? 0xFFFF : hz);
  if (t == tone_) return;
  tone_ = t;
  std::vector<uint8_t> m;
  console::EncodeTone(tone_, &m);
  Tell(m, 2, false);
}

void ConsoleServer::SetPage(bool paging, int seconds_left) {
  console::Page p;
  p.paging = paging;
  p.seconds_left = static_cast<int16_t>(std::clamp(seconds_left, -32768, 32767));
  if (p.paging == page_.paging && p.seconds_left == page_.seconds_left) return;
  page_ = p;
  std::vector<uint8_t> m;
  console::EncodePage(page_, &m);
  Tell(m, 2, false);
}

std::size_t ConsoleServer::Hearing() const {
  std::size_t n = 0;
  for (const auto& c : clients_) {
    if (c->hello && c->version >= 2 && c->mode != console::kModeList && !c->closing && !c->dead) ++n;
  }
  return n;
}

void ConsoleServer::Push(const Screen& screen, uint64_t now_ms) {
  if (!Running()) return;
  now_ms_ = now_ms;
  pushed_ = &screen;
  auto shows_screen = [](const Client& c) {
    return c.hello && !c.closing && !c.dead && c.mode != console::kModeList && c.mode != console::kModeNotify;
  };
  bool watched = false;
  for (const auto& c : clients_) watched = watched || shows_screen(*c);
  if (!watched) bells_ = screen.Bells();  // no ring later for bells nobody heard
  uint8_t bells = 0;
  // Nobody to show it: the screen is taken in when someone comes (a new
  // client's first screen is followed by its changes at the next push).
  const bool changed = watched && (screen.Version() != version_ || screen.Bells() != bells_);
  if (changed) {
    if (version_ != ~0ull) bells = static_cast<uint8_t>(std::min<uint64_t>(screen.Bells() - bells_, 255));
    current_ = console::FrameOf(screen);
    version_ = screen.Version();
    bells_ = screen.Bells();
  }
  // Everything a client was told since the last push goes in one send.
  for (auto& c : clients_) {
    if (c->dead) continue;
    // An unchanged screen costs a client nothing: what it was sent is current.
    if (shows_screen(*c) && (changed || c->reset)) SendScreen(*c, bells, now_ms);
    if (!c->out.empty()) Flush(*c, now_ms);
  }
  Reap(now_ms);
}

void ConsoleServer::SendScreen(Client& c, uint8_t bells, uint64_t now_ms) {
  std::vector<uint8_t> m;
  if (c.reset) {
    if (!c.out.empty()) return;  // the whole screen once the rest is gone
    c.reset = false;
    SendState(c, now_ms);
    console::RenderScreen(console::BlankFrame(current_.rows), current_, 0, true, &m);
  } else {
    console::RenderScreen(c.sent, current_, bells, false, &m);
  }
  if (m.empty()) return;
  c.sent = current_;
  Queue(c, m, now_ms);
}

// What a client must know besides the screen; sent again after a reset,
// because the reset threw queued messages away.
void ConsoleServer::SendState(Client& c, uint64_t now_ms) {
  std::vector<uint8_t> m;
  console::EncodeNodeInfo(info_, &m);
  console::EncodeLocks(locks_, &m);
  console::EncodeKeyboard(typing_ == &c, &m);
  AddNews(c, &m);
  Queue(c, m, now_ms);
}

void ConsoleServer::Queue(Client& c, const std::vector<uint8_t>& bytes, uint64_t now_ms) {
  if (c.dead || bytes.empty()) return;
  if (c.out.size() + bytes.size() > opt_.queue_limit && c.id == shell_id_) {
    // What waits is the shell's output, which must not be lost: the screen
    // starts over once it is sent.
    c.reset = true;
    c.sent = console::BlankFrame(current_.rows);
    return;
  }
  if (c.out.size() + bytes.size() > opt_.queue_limit) {
    // Fallen behind: what waits is stale. Keep only the tail of a message
    // already begun (the stream must stay whole), then start over.
    if (++c.strikes >= 2) {
      Drop(c, console::kByeTooSlow);
      return;
    }
    const std::size_t keep = c.front_started ? c.sizes.front() : 0;
    c.out.resize(keep);
    c.sizes.clear();
    if (keep > 0) c.sizes.push_back(keep);
    c.front_started = keep > 0;
    c.reset = true;
    c.sent = console::BlankFrame(current_.rows);
    return;
  }
  if (c.out.empty() && c.strikes == 0) c.progress_ms = now_ms;
  // Messages are queued in whole encoded groups; each group counts as one
  // for the framing (a group is always a sequence of whole messages).
  c.out.insert(c.out.end(), bytes.begin(), bytes.end());
  c.sizes.push_back(bytes.size());
}

void ConsoleServer::Flush(Client& c, uint64_t now_ms) {
  while (!c.dead && !c.out.empty()) {
    const ssize_t r = send(c.fd, c.out.data(), c.out.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (r < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) c.dead = true;  // the peer is gone
      return;
    }
    std::size_t n = static_cast<std::size_t>(r);
    if (n == 0) return;
    c.progress_ms = now_ms;
    c.strikes = 0;
    c.out.erase(c.out.begin(), c.out.begin() + static_cast<std::ptrdiff_t>(n));
    while (n > 0 && !c.sizes.empty()) {
      const std::size_t take = std::min(n, c.sizes.front());
      c.sizes.front() -= take;
      n -= take;
      if (c.sizes.front() == 0) {
        c.sizes.pop_front();
        c.front_started = false;
      } else {
        c.front_started = true;
      }
    }
  }
  // All sent after a reset: now the whole screen (once; reset is cleared).
  if (!c.dead && c.out.empty() && c.reset && !c.closing) {
    SendScreen(c, 0, now_ms);
    Flush(c, now_ms);
  }
}

void ConsoleServer::Drop(Client& c, uint8_t reason) {
  if (c.dead) return;
  if (c.out.empty() || !c.front_started) {
    std::vector<uint8_t> bye;
    console::EncodeBye(reason, &bye);
    SayDirect(c.fd, bye);
  }
  c.dead = true;
}

void ConsoleServer::SetTyping(Client* c) {
  if (typing_ == c) return;
  std::vector<uint8_t> m;
  if (typing_ != nullptr) {
    console::EncodeKeyboard(false, &m);
    Queue(*typing_, m, now_ms_);
    m.clear();
  }
  typing_ = c;
  if (c != nullptr) {
    console::EncodeKeyboard(true, &m);
    Queue(*c, m, now_ms_);
  }
}

void ConsoleServer::Accept(uint64_t now_ms, Events* ev) {
  for (;;) {
    const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;  // none left (or a failure poll() will report again)
    ucred cred;
    socklen_t len = sizeof cred;
    std::vector<uint8_t> bye;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred ||
        (cred.uid != own_uid_ && cred.uid != 0)) {
      console::EncodeBye(console::kByeRefused, &bye);
      SayDirect(fd, bye);
      close(fd);
      continue;
    }
    const int size = kSocketBuffer;
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    auto owned = std::make_unique<Client>();
    Client& c = *owned;
    c.id = next_id_++;
    c.fd = fd;
    c.in.max_payload = console::kMaxToDoor;
    c.since_ms = now_ms;
    c.progress_ms = now_ms;
    clients_.push_back(std::move(owned));
    // A console says hello as it connects: read it now, so that one that
    // has greeted never counts among the silent ones.
    Read(c, now_ms, ev);
    if (c.hello || c.dead) continue;
    if (now_ms - hello_second_ms_ >= 1000 || now_ms < hello_second_ms_) {
      hello_second_ms_ = now_ms;
      hello_count_ = 0;
    }
    if (hello_count_ >= opt_.hellos_per_second) {
      Drop(c, console::kByeFull);
      continue;
    }
    ++hello_count_;
  }
}

std::size_t ConsoleServer::Greeted() const {
  std::size_t n = 0;
  for (const auto& c : clients_) {
    if (c->hello && !c->dead && !c->closing) ++n;
  }
  return n;
}

void ConsoleServer::Read(Client& c, uint64_t now_ms, Events* ev) {
  uint8_t buf[4096];
  const ssize_t r = recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
  if (r == 0) {
    c.dead = true;  // the console went away
    return;
  }
  if (r < 0) {
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) c.dead = true;
    return;
  }
  if (c.closing) return;  // it has been told all it will be told
  c.in.buf.insert(c.in.buf.end(), buf, buf + r);
  console::Message m;
  for (;;) {
    const console::ReadResult res = console::Next(c.in, &m);
    if (res == console::ReadResult::kNeedMore) return;
    if (res == console::ReadResult::kMalformed) {
      Drop(c, console::kByeMalformed);
      return;
    }
    Handle(c, m, now_ms, ev);
    if (c.dead || c.closing) return;
  }
}

void ConsoleServer::Handle(Client& c, const console::Message& m, uint64_t now_ms, Events* ev) {
  if (!c.hello) {
    HandleGreeting(c, m, now_ms);
  } else if (c.mode != console::kModeList && c.mode != console::kModeNotify) {
    HandleAttached(c, m, ev);
  }
}

void ConsoleServer::HandleGreeting(Client& c, const console::Message& m, uint64_t now_ms) {
  console::Hello h;
  switch (m.type) {
    case console::kHello:
      if (!console::DecodeHello(m, &h)) break;
      Greet(c, h, now_ms);
      return;
    default:
      break;
  }
  Drop(c, console::kByeMalformed);
}

void ConsoleServer::Greet(Client& c, const console::Hello& h, uint64_t now_ms) {
  std::vector<uint8_t> out;
  // Counted before this one is marked as greeted.
  const bool full = Greeted() >= opt_.max_clients;
  c.hello = true;
  c.version = h.version;
  if (full) {
    console::EncodeBye(console::kByeFull, &out);
    Queue(c, out, now_ms);
    c.closing = true;
    Flush(c, now_ms);
    return;
  }
  if (h.version < console::kMinVersion || h.version > console::kVersion) {
    console::EncodeBye(console::kByeVersion, &out);
    Queue(c, out, now_ms);
    c.closing = true;
    Flush(c, now_ms);
    return;
  }
  c.mode = h.mode;
  console::Welcome w;
  w.version = h.version;
  w.node = static_cast<uint8_t>(node_);
  w.rows = static_cast<uint8_t>(current_.rows);
  console::EncodeWelcome(w, &out);
  console::EncodeNodeInfo(info_, &out);
  if (h.mode == console::kModeList || h.mode == console::kModeNotify) {
    // The listing hears of a page too; a notified console stays for more.
    if (c.version >= 2) console::EncodePage(page_, &out);
    if (h.mode == console::kModeNotify && tone_ != 0) console::EncodeTone(tone_, &out);
    c.closing = h.mode == console::kModeList;
    Queue(c, out, now_ms);
    Flush(c, now_ms);
    return;
  }
  console::EncodeLocks(locks_, &out);
  console::EncodeKeyboard(false, &out);
  AddNews(c, &out);
  Queue(c, out, now_ms);
  // The first to watch: the screen as it is now (nobody needed it before).
  if (pushed_ != nullptr && pushed_->Version() != version_) {
    bool others = false;
    for (const auto& o : clients_)
      others = others || (o.get() != &c && o->hello && !o->closing && !o->dead &&
                          o->mode != console::kModeList && o->mode != console::kModeNotify);
    if (!others) {
      current_ = console::FrameOf(*pushed_);
      version_ = pushed_->Version();
      bells_ = pushed_->Bells();
    }
  }
  c.sent = console::BlankFrame(current_.rows);
  out.clear();
  console::RenderScreen(c.sent, current_, 0, true, &out);
  c.sent = current_;
  Queue(c, out, now_ms);
  if (h.mode == console::kModeType) SetTyping(&c);
  Flush(c, now_ms);
}

// A client the door accepted speaks no newer version than the door, so a
// message it may not send is malformed.
void ConsoleServer::HandleAttached(Client& c, const console::Message& m, Events* ev) {
  std::vector<Key> keys;
  uint8_t flags = 0;
  switch (m.type) {
    case console::kKeys:
      if (!console::DecodeKeys(m, &keys)) break;
      // A watcher's keys go nowhere; nor do the shell's client's: its
      // terminal belongs to the shell.
      if (typing_ == &c && shell_id_ != c.id) {
        ev->keys.insert(ev->keys.end(), keys.begin(), keys.end());
        ev->key_from.insert(ev->key_from.end(), keys.size(), c.id);
      }
      return;
    case console::kShellSize: {
      console::ShellSize sz;
      if (!console::DecodeShellSize(m, &sz)) break;
      if (shell_id_ == c.id) {
        ev->shell_size_set = true;
        ev->shell_size = sz;
      }
      return;  // a late answer after the shell ended is harmless
    }
    case console::kShellInput: {
      std::vector<uint8_t> bytes;
      if (!console::DecodeShellBytes(m, console::kShellInput, &bytes)) break;
      if (shell_id_ == c.id) ev->shell_input.insert(ev->shell_input.end(), bytes.begin(), bytes.end());
      return;
    }
    case console::kLocks:
      if (!console::DecodeLocks(m, &flags)) break;
      if (typing_ == &c) {
        ev->locks_set = true;
        ev->locks = flags;
        ev->locks_toggle = 0;  // an absolute set overrides the flips before it
      }
      return;
    case console::kLockToggle:
      if (c.version < 3 || !console::DecodeLockToggle(m, &flags)) break;
      if (typing_ == &c) ev->locks_toggle ^= flags;
      return;
    case console::kTakeKeyboard:
      if (!m.payload.empty()) break;
      SetTyping(&c);
      return;
    default:
      break;
  }
  Drop(c, console::kByeMalformed);
}

ConsoleServer::Client* ConsoleServer::Find(uint64_t id) const {
  for (const auto& c : clients_)
    if (c->id == id && c->hello && !c->dead && !c->closing && c->mode != console::kModeList) return c.get();
  return nullptr;
}

bool ConsoleServer::ShellStart(uint64_t id) {
  Client* c = Find(id);
  if (c == nullptr) return false;
  shell_id_ = id;
  std::vector<uint8_t> m;
  console::EncodeShellStart(&m);
  Queue(*c, m, now_ms_);
  Flush(*c, now_ms_);
  return true;
}

void ConsoleServer::ShellOutput(const uint8_t* data, std::size_t n) {
  Client* c = Find(shell_id_);
  if (c == nullptr || n == 0) return;
  std::vector<uint8_t> m;
  console::EncodeShellBytes(console::kShellOutput, data, n, &m);
  // Appended whole: a reset would throw the shell's output away.
  c->out.insert(c->out.end(), m.begin(), m.end());
  c->sizes.push_back(m.size());
  Flush(*c, now_ms_);
}

std::size_t ConsoleServer::ShellQueued() const {
  Client* c = Find(shell_id_);
  return c == nullptr ? 0 : c->out.size();
}

bool ConsoleServer::ShellClientAlive() const { return Find(shell_id_) != nullptr; }

void ConsoleServer::ShellEnd() {
  Client* c = Find(shell_id_);
  shell_id_ = 0;
  if (c == nullptr) return;
  std::vector<uint8_t> m;
  console::EncodeShellEnd(&m);
  c->out.insert(c->out.end(), m.begin(), m.end());
  c->sizes.push_back(m.size());
  // Its screen starts over: the shell drew on the terminal.
  c->reset = true;
  c->sent = console::BlankFrame(current_.rows);
  Flush(*c, now_ms_);
}

void ConsoleServer::Reap(uint64_t now_ms) {
  for (auto& c : clients_) {
    if (c->dead) continue;
    if (c->id == shell_id_ && !c->out.empty()) {
      // The shell's client reads at the pace of its terminal; the shell
      // waits for it rather than the client being dropped.
      if (now_ms - c->progress_ms > 10 * opt_.stall_ms) Drop(*c, console::kByeTooSlow);
    } else if (!c->hello && now_ms - c->since_ms > opt_.hello_ms) {
      Drop(*c, console::kByeMalformed);
    } else if (!c->out.empty() && now_ms > c->progress_ms && now_ms - c->progress_ms > opt_.stall_ms) {
      Drop(*c, console::kByeTooSlow);
    } else if (c->closing && c->out.empty()) {
      shutdown(c->fd, SHUT_WR);
      c->dead = true;
    }
  }
  for (std::size_t i = 0; i < clients_.size();) {
    if (!clients_[i]->dead) {
      ++i;
      continue;
    }
    if (typing_ == clients_[i].get()) typing_ = nullptr;
    close(clients_[i]->fd);
    clients_.erase(clients_.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

uint64_t ConsoleServer::NextDeadlineMs() const {
  // The moments at which Reap's limits are first passed.
  uint64_t at = UINT64_MAX;
  for (const auto& c : clients_) {
    if (c->dead) continue;
    if (c->id == shell_id_ && !c->out.empty()) {
      at = std::min(at, c->progress_ms + 10 * opt_.stall_ms + 1);
    } else if (!c->hello) {
      at = std::min(at, c->since_ms + opt_.hello_ms + 1);
    } else if (!c->out.empty()) {
      at = std::min(at, c->progress_ms + opt_.stall_ms + 1);
    } else if (c->closing) {
      at = std::min(at, now_ms_);
    }
  }
  return at;
}

void ConsoleServer::AddPollFds(std::vector<pollfd>* fds, bool accept_keys) const {
  if (listen_fd_ < 0) return;
  fds->push_back(pollfd{listen_fd_, POLLIN, 0});
  for (const auto& c : clients_) {
    if (c->dead) continue;
    short ev = 0;
    if (typing_ != c.get() || accept_keys) ev |= POLLIN;
    if (!c->out.empty()) ev |= POLLOUT;
    // With no events asked a hung-up socket would still wake every poll().
    if (ev != 0) fds->push_back(pollfd{c->fd, ev, 0});
  }
}

void ConsoleServer::HandlePoll(const pollfd* fds, std::size_t n, uint64_t now_ms, Events* ev) {
  if (listen_fd_ < 0) return;
  now_ms_ = now_ms;
  for (std::size_t i = 0; i < n; ++i) {
    if (fds[i].revents == 0) continue;
    if (fds[i].fd == listen_fd_) {
      Accept(now_ms, ev);
      continue;
    }
    for (auto& c : clients_) {
      if (c->fd != fds[i].fd || c->dead) continue;
      if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) Read(*c, now_ms, ev);
      if ((fds[i].revents & POLLOUT) && !c->dead) Flush(*c, now_ms);
      break;
    }
  }
  Reap(now_ms);
}

void ConsoleServer::PollOnce(int timeout_ms, uint64_t now_ms, bool accept_keys, Events* ev) {
  std::vector<pollfd> fds;
  AddPollFds(&fds, accept_keys);
  if (fds.empty()) return;
  if (poll(fds.data(), fds.size(), timeout_ms) > 0) {
    HandlePoll(fds.data(), fds.size(), now_ms, ev);
  } else {
    Reap(now_ms);
  }
}

}  // namespace host
