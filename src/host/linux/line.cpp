// The caller's line on Linux: non-blocking reads into a buffer, telnet
// stripped on sockets (and negotiated on a tcp: listener), writes that
// report exactly how many of the given bytes went out, the kernel's own
// queue for "output empty", and termios raw mode with DCD and DTR on
// serial devices.
#include "host/linux/line.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "host/codec/cp437.h"
#include "host/host.h"
#include "host/linux/ends.h"
#include "host/linux/memory.h"

namespace host {

namespace {

bool ParseNumber(std::string_view s, long max, long* v) {
  if (s.empty() || s.size() > 10) return false;
  long n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  if (n > max) return false;
  *v = n;
  return true;
}

bool IsSocket(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

bool IsFifo(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode);
}

void SetCloseOnExec(int fd) {
  const int f = fcntl(fd, F_GETFD);
  if (f >= 0) fcntl(fd, F_SETFD, f | FD_CLOEXEC);
}

// Sockets are read and written with MSG_DONTWAIT, so their (shared) file
// status flags stay as the BBS left them; pipes need O_NONBLOCK.
int MakeNonBlocking(int fd) {
  const int f = fcntl(fd, F_GETFL);
  if (f >= 0 && !(f & O_NONBLOCK)) fcntl(fd, F_SETFL, f | O_NONBLOCK);
  return f;
}

// The coarse clock is read without a system call and is exact enough for
// "a few milliseconds old".
uint64_t CoarseMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

constexpr std::size_t kReadChunk = 4096;

struct Rate {
  uint32_t bps;
  speed_t code;
};
constexpr Rate kRates[] = {{300, B300},       {600, B600},      {1200, B1200},     {1800, B1800},
                           {2400, B2400},     {4800, B4800},    {9600, B9600},     {19200, B19200},
                           {38400, B38400},   {57600, B57600},  {115200, B115200}, {230400, B230400},
                           {460800, B460800}, {921600, B921600}};

bool RateCode(uint32_t bps, speed_t* code) {
  for (const Rate& r : kRates) {
    if (r.bps == bps) {
      *code = r.code;
      return true;
    }
  }
  return false;
}

// The kernel's consoles (ttyS0 on many servers and virtual machines): a
// port that carries the kernel's messages is never a caller's line.
bool IsKernelConsole(const std::string& path) {
  char real[PATH_MAX];
  if (realpath(path.c_str(), real) == nullptr) return false;
  const std::string name = real;
  if (name.rfind("/dev/", 0) != 0) return false;
  const std::string active = ReadKernelFile("/sys/class/tty/console/active");
  return IsConsoleName(std::string_view(name).substr(5), active);
}

void WriteStderr(const std::string& s) {
  std::size_t off = 0;
  while (off < s.size()) {
    const ssize_t r = write(STDERR_FILENO, s.data() + off, s.size() - off);
    if (r > 0) {
      off += static_cast<std::size_t>(r);
    } else if (!(r < 0 && errno == EINTR)) {
      break;
    }
  }
}

// Sets a terminal's modes at once (never waiting for a stalled peer to
// drain), also from a background process group, which would otherwise be
// stopped by SIGTTOU. Async-signal-safe.
void SetTerminal(int fd, const struct termios& t) {
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGTTOU);
  sigprocmask(SIG_BLOCK, &block, &old);
  while (tcsetattr(fd, TCSANOW, &t) != 0 && errno == EINTR) {
  }
  sigprocmask(SIG_SETMASK, &old, nullptr);
}

// The terminals the line changed, with the modes to give back, for the ends
// that never reach the line's own clean-up (a crash signal, a fatal signal
// nobody handles). Plain file-scope data: the end action may touch nothing
// else. A slot's modes are written before its descriptor is published.
constexpr int kMaxTerminals = 4;
struct TakenTerminal {
  std::atomic<int> fd{-1};
  struct termios give_back = {};
};
TakenTerminal g_taken[kMaxTerminals];

void GiveBackTakenTerminals() {
  for (TakenTerminal& t : g_taken) {
    const int fd = t.fd.load(std::memory_order_acquire);
    if (fd >= 0) SetTerminal(fd, t.give_back);
  }
}

void RememberTaken(int fd, const struct termios& give_back) {
  AddEndAction(GiveBackTakenTerminals);
  for (TakenTerminal& t : g_taken) {
    if (t.fd.load(std::memory_order_acquire) >= 0) continue;
    t.give_back = give_back;
    t.fd.store(fd, std::memory_order_release);
    return;
  }
}

void ForgetTaken(int fd) {
  for (TakenTerminal& t : g_taken) {
    if (t.fd.load(std::memory_order_acquire) == fd) t.fd.store(-1, std::memory_order_release);
  }
}

}  // namespace

bool IsConsoleName(std::string_view name, std::string_view active) {
  std::size_t i = 0;
  while (i < active.size()) {
    while (i < active.size() && (active[i] == ' ' || active[i] == '\n' || active[i] == '\t')) ++i;
    std::size_t j = i;
    while (j < active.size() && active[j] != ' ' && active[j] != '\n' && active[j] != '\t') ++j;
    if (j > i && active.substr(i, j - i) == name) return true;
    i = j;
  }
  return false;
}

uint32_t SerialRateFor(uint32_t bps) {
  if (bps == 0) return 0;
  for (const Rate& r : kRates) {
    if (r.bps >= bps) return r.bps;
  }
  return kRates[std::size(kRates) - 1].bps;
}

bool ParseLineSpec(std::string_view text, LineSpec* want, std::string* error) {
  LineSpec s;
  long v = 0;
  if (text == "stdio") {
    s.kind = LineSpec::Kind::kStdio;
  } else if (text.substr(0, 3) == "fd:") {
    if (!ParseNumber(text.substr(3), INT_MAX, &v)) {
      *error = "bad line \"" + std::string(text) + "\": fd:N needs a descriptor number";
      return false;
    }
    s.kind = LineSpec::Kind::kFd;
    s.fd = static_cast<int>(v);
  } else if (text.find('/') != std::string_view::npos && text.substr(0, 4) != "tcp:") {
    // Any path: a device under /dev or a link to one (socat's pty links);
    // whether it is a terminal shows when it is opened.
    s.kind = LineSpec::Kind::kDevice;
    std::string_view rest = text;
    std::size_t comma = rest.find(',');
    s.path = std::string(rest.substr(0, comma));
    while (comma != std::string_view::npos) {
      rest = rest.substr(comma + 1);
      comma = rest.find(',');
      const std::string_view opt = rest.substr(0, comma);
      speed_t code;
      if (opt == "nodcd") {
        s.no_dcd = true;
      } else if (ParseNumber(opt, 4000000, &v) && RateCode(static_cast<uint32_t>(v), &code)) {
        s.locked_bps = static_cast<uint32_t>(v);
      } else {
        *error = "bad line \"" + std::string(text) + "\": a device takes ,nodcd and ,RATE (300 to 921600)";
        return false;
      }
    }
    if (s.path.empty() || s.path.back() == '/') {
      *error = "bad line \"" + std::string(text) + "\": no device name";
      return false;
    }
  } else if (text.substr(0, 4) == "tcp:") {
    std::string_view rest = text.substr(4);
    const std::size_t colon = rest.rfind(':');
    if (colon != std::string_view::npos) {
      s.address = std::string(rest.substr(0, colon));
      rest = rest.substr(colon + 1);
    }
    if (!ParseNumber(rest, 65535, &v) || v == 0 || (colon != std::string_view::npos && s.address.empty())) {
      *error = "bad line \"" + std::string(text) + "\": tcp:[HOST:]PORT needs a port 1-65535";
      return false;
    }
    s.kind = LineSpec::Kind::kTcp;
    s.port = static_cast<int>(v);
  } else {
    *error = "bad line \"" + std::string(text) +
             "\": use fd:N, stdio, a terminal device's path or tcp:[HOST:]PORT";
    return false;
  }
  *want = s;
  return true;
}

RealLine::~RealLine() {
  if (IsOpen() && !broken_) FlushPending();  // a last half pair, if the kernel takes it now
  if (owned_) {
    CloseAll();
  } else {
    GiveBackNoDelay();
    GiveBackTerminals();
    if (in_fd_ >= 0 && saved_in_flags_ >= 0) fcntl(in_fd_, F_SETFL, saved_in_flags_);
    if (out_fd_ >= 0 && out_fd_ != in_fd_ && saved_out_flags_ >= 0) fcntl(out_fd_, F_SETFL, saved_out_flags_);
  }
}

bool RealLine::Open(const LineSpec& want, std::string* error) {
  switch (want.kind) {
    case LineSpec::Kind::kNone:
      return true;
    case LineSpec::Kind::kComPort:
      com_port_ = true;
      return true;
    case LineSpec::Kind::kFd: {
      const int fl = fcntl(want.fd, F_GETFL);
      if (fl < 0) {
        *error = "line fd:" + std::to_string(want.fd) + " is not an open descriptor";
        return false;
      }
      if ((fl & O_ACCMODE) != O_RDWR) {
        *error = "line fd:" + std::to_string(want.fd) + " is not open for reading and writing";
        return false;
      }
      Attach(want.fd, want.fd, IsSocket(want.fd), true);
      MakeTerminalsRaw();
      return true;
    }
    case LineSpec::Kind::kStdio: {
      const int in_fl = fcntl(0, F_GETFL);
      const int out_fl = fcntl(1, F_GETFL);
      if (in_fl < 0 || (in_fl & O_ACCMODE) == O_WRONLY || out_fl < 0 || (out_fl & O_ACCMODE) == O_RDONLY) {
        *error = "line stdio: standard input and output must be open for reading and writing";
        return false;
      }
      Attach(0, 1, false, false);
      MakeTerminalsRaw();
      return true;
    }
    case LineSpec::Kind::kDevice:
      return OpenDevice(want.path, want.no_dcd, want.locked_bps, error);
    case LineSpec::Kind::kTcp:
      return OpenTcp(want, error);
  }
  return false;
}

bool RealLine::OpenComPort(int driver_port) {
  if (!com_port_ || IsOpen() || driver_port < 0) return false;
  com_port_ = false;
  const char* prefix = std::getenv("DUOLIN_COM_PREFIX");
  const std::string path =
      std::string(prefix && *prefix ? prefix : "/dev/ttyS") + std::to_string(driver_port);
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode) || IsKernelConsole(path)) return false;
  std::string error;
  return OpenDevice(path, false, 0, &error);
}

bool RealLine::OpenDevice(const std::string& path, bool no_dcd, uint32_t locked_bps, std::string* error) {
  // Without O_NONBLOCK the open of a modem port waits for DCD.
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *error = "line " + path + ": " + std::strerror(errno);
    return false;
  }
  struct termios t;
  if (tcgetattr(fd, &t) != 0) {
    close(fd);
    *error = "line " + path + ": not a terminal device (give a serial port, a pty or a link to one)";
    return false;
  }
  saved_termios_ = t;
  have_termios_ = true;
  int bits = 0;
  modem_lines_ = ioctl(fd, TIOCMGET, &bits) == 0;
  const char* env = std::getenv("DUOLIN_NO_DCD");
  no_dcd_ = no_dcd || (env != nullptr && std::string_view(env) == "1");
  locked_bps_ = locked_bps;
  Attach(fd, fd, false, true);
  device_ = true;
  RememberTaken(fd, GiveBackModes());
  ApplyTermios();
  RefreshDcd(true);
  return true;
}

// Raw 8-bit bytes both ways: no echo, no line editing, no CR/LF changes, no
// signals from the caller's keys, XON/XOFF only when asked for; a read takes
// what is there (VMIN 1 with O_NONBLOCK: EAGAIN, never a false end of file).
void RealLine::ApplyTermios() {
  if (!device_ || in_fd_ < 0) return;
  struct termios t = saved_termios_;
  cfmakeraw(&t);
  t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  t.c_iflag |= IGNBRK;
  if (flow_mode_ & 0x01) t.c_iflag |= IXON;
  if (flow_mode_ & 0x08) t.c_iflag |= IXOFF;
  // Never HUPCL: the door ending must not hang the caller up on the BBS.
  t.c_cflag |= CREAD;
  t.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
  // With modem control the kernel hangs the port up when DCD drops, which
  // the wait sees at once; a null-modem line has no DCD to watch.
  if (WatchesDcd()) {
    t.c_cflag &= ~static_cast<tcflag_t>(CLOCAL);
  } else {
    t.c_cflag |= CLOCAL;
  }
  if (flow_mode_ & 0x02) {
    t.c_cflag |= CRTSCTS;
  } else {
    t.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
  }
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  speed_t code;
  const uint32_t bps = locked_bps_ ? locked_bps_ : SerialRateFor(speed_bps_);
  if (bps != 0 && RateCode(bps, &code)) {
    cfsetispeed(&t, code);
    cfsetospeed(&t, code);
  }
  SetTerminal(in_fd_, t);
}

// The port's settings as they were, but without HUPCL: when this is the
// last close, the kernel would drop DTR and the modem the caller the BBS is
// taking back (a hang-up dropped DTR already).
struct termios RealLine::GiveBackModes() const {
  struct termios t = saved_termios_;
  t.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
  return t;
}

// A terminal on standard input/output or an inherited descriptor (the pty
// of an ssh session) gets the serial line's raw 8-bit mode: no echo, no line
// editing, no signals from the caller's keys (Ctrl-C is a key), no CR/LF
// changes either way, no XON/XOFF. Its own speed and modem settings stay.
void RealLine::MakeTerminalsRaw() {
  const bool one_terminal =
      in_id_.valid && out_id_.valid && in_id_.dev == out_id_.dev && in_id_.ino == out_id_.ino;
  const int fds[2] = {in_fd_, out_fd_};
  for (int i = 0; i < 2; ++i) {
    const int fd = fds[i];
    if (fd < 0 || (i == 1 && (fd == in_fd_ || one_terminal))) continue;
    struct termios t;
    if (!isatty(fd) || tcgetattr(fd, &t) != 0) continue;
    raw_saved_[i] = t;
    raw_fd_[i] = fd;
    RememberTaken(fd, t);
    cfmakeraw(&t);
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    t.c_iflag |= IGNBRK;
    t.c_cflag |= CREAD;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    SetTerminal(fd, t);
  }
}

void RealLine::GiveBackTerminals() {
  for (int i = 0; i < 2; ++i) {
    if (raw_fd_[i] < 0) continue;
    SetTerminal(raw_fd_[i], raw_saved_[i]);
    ForgetTaken(raw_fd_[i]);
    raw_fd_[i] = -1;
  }
}

void RealLine::SetSpeed(uint32_t bps) {
  speed_bps_ = bps;
  ApplyTermios();
}

void RealLine::SetFlowControl(uint8_t mode) {
  flow_mode_ = mode;
  ApplyTermios();
}

void RealLine::RefreshDcd(bool force) {
  if (!WatchesDcd() || in_fd_ < 0) return;
  const uint64_t now = CoarseMs();
  if (!force && now - dcd_ms_ < kDcdMs) return;
  dcd_ms_ = now;
  int bits = 0;
  if (ioctl(in_fd_, TIOCMGET, &bits) == 0) dcd_ = (bits & TIOCM_CAR) != 0;
}

bool RealLine::OpenTcp(const LineSpec& want, std::string* error) {
  std::string addr = want.address.empty() ? "127.0.0.1" : want.address;
  if (addr.size() > 2 && addr.front() == '[' && addr.back() == ']') addr = addr.substr(1, addr.size() - 2);
  const std::string where =
      (addr.find(':') != std::string::npos ? "[" + addr + "]" : addr) + ":" + std::to_string(want.port);
  struct addrinfo hints;
  std::memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  struct addrinfo* res = nullptr;
  const int rc = getaddrinfo(addr.c_str(), std::to_string(want.port).c_str(), &hints, &res);
  if (rc != 0) {
    *error = "line tcp:" + where + ": " + gai_strerror(rc);
    return false;
  }
  int lfd = -1, why = 0;
  for (struct addrinfo* a = res; a != nullptr && lfd < 0; a = a->ai_next) {
    lfd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (lfd < 0) {
      why = errno;
      continue;
    }
    const int one = 1;
    setsockopt(lfd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(lfd, a->ai_addr, a->ai_addrlen) != 0 || listen(lfd, 1) != 0) {
      why = errno;
      close(lfd);
      lfd = -1;
    }
  }
  freeaddrinfo(res);
  if (lfd < 0) {
    *error = "line tcp:" + where + ": cannot listen: " + std::strerror(why);
    return false;
  }
  WriteStderr("duolin: waiting for a telnet caller on " + where + "\n");
  int cfd = -1;
  while (cfd < 0) {
    struct pollfd p = {lfd, POLLIN, 0};
    if (poll(&p, 1, -1) < 0 && errno != EINTR) break;
    cfd = accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
    if (cfd < 0 && errno != EINTR && errno != EAGAIN && errno != ECONNABORTED) break;
  }
  why = errno;
  close(lfd);  // one caller: later ones are refused
  if (cfd < 0) {
    *error = "line tcp:" + where + ": " + std::strerror(why);
    return false;
  }
  // Each echoed key goes out at once, not held back for the last one's ACK.
  const int one = 1;
  setsockopt(cfd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  Attach(cfd, cfd, true, true);
  Negotiate();
  return true;
}

void RealLine::Negotiate() {
  if (!telnet_) return;
  // The door echoes and sends 8-bit CP437: character mode, no go-aheads,
  // binary both ways.
  tn_ = telnet::Answering();
  std::vector<uint8_t> offers;
  telnet::Request(tn_, true, telnet::kOptEcho, true, &offers);
  telnet::Request(tn_, true, telnet::kOptSga, true, &offers);
  telnet::Request(tn_, false, telnet::kOptSga, true, &offers);
  telnet::Request(tn_, true, telnet::kOptBinary, true, &offers);
  telnet::Request(tn_, false, telnet::kOptBinary, true, &offers);
  pending_.insert(pending_.end(), offers.begin(), offers.end());
  FlushPending();
}

void RealLine::Attach(int in_fd, int out_fd, bool telnet, bool owned) {
  in_fd_ = in_fd;
  out_fd_ = out_fd;
  telnet_ = telnet;
  owned_ = owned;
  tn_ = telnet::StripOnly();
  in_socket_ = IsSocket(in_fd);
  out_socket_ = in_fd == out_fd ? in_socket_ : IsSocket(out_fd);
  out_fifo_ = !out_socket_ && IsFifo(out_fd);
  SetCloseOnExec(in_fd);
  if (out_fd != in_fd) SetCloseOnExec(out_fd);
  if (!in_socket_) saved_in_flags_ = MakeNonBlocking(in_fd);
  if (!out_socket_ && out_fd != in_fd) saved_out_flags_ = MakeNonBlocking(out_fd);
  if (out_fd == in_fd) saved_out_flags_ = saved_in_flags_;
  Remember(in_fd, &in_id_);
  Remember(out_fd, &out_id_);
  NoDelay();
}

// A turn's write goes out at once, not held back until the caller has
// acknowledged the last one (Nagle's rule, about 40 ms with a delayed ACK):
// on every TCP line, inherited ones too; given back as found at the end,
// for the BBS that shares the socket.
void RealLine::NoDelay() {
  if (!out_socket_ || out_fd_ < 0) return;
  int v = 0;
  socklen_t len = sizeof v;
  if (getsockopt(out_fd_, SOL_SOCKET, SO_PROTOCOL, &v, &len) != 0 || v != IPPROTO_TCP) return;
  len = sizeof v;
  if (getsockopt(out_fd_, IPPROTO_TCP, TCP_NODELAY, &v, &len) != 0 || v != 0) return;
  const int one = 1;
  nodelay_set_ = setsockopt(out_fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) == 0;
}

void RealLine::GiveBackNoDelay() {
  if (!nodelay_set_ || out_fd_ < 0) return;
  const int zero = 0;
  setsockopt(out_fd_, IPPROTO_TCP, TCP_NODELAY, &zero, sizeof zero);
  nodelay_set_ = false;
}

void RealLine::Remember(int fd, Ident* id) {
  struct stat st;
  if (fstat(fd, &st) == 0) {
    id->dev = st.st_dev;
    id->ino = st.st_ino;
    id->valid = true;
  }
}

bool RealLine::SameFileAs(int fd) const {
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  auto same = [&](const Ident& id) { return id.valid && id.dev == st.st_dev && id.ino == st.st_ino; };
  return same(in_id_) || same(out_id_);
}

void RealLine::Pump() {
  FlushPending();
  if (in_fd_ < 0 || eof_) return;
  looked_ms_ = CoarseMs();
  uint8_t buf[kReadChunk];
  uint8_t data[kReadChunk];
  uint8_t decoded[kReadChunk];
  bool answered = false;
  while (rx_.size() < kRxCapacity) {
    // Telnet data is never longer than its input, so this never overfills.
    const std::size_t want = std::min(kReadChunk, kRxCapacity - rx_.size());
    const ssize_t r = in_socket_ ? recv(in_fd_, buf, want, MSG_DONTWAIT) : read(in_fd_, buf, want);
    if (r > 0) {
      const auto n = static_cast<std::size_t>(r);
      const uint8_t* got = buf;
      std::size_t d = n;
      if (telnet_) {
        reply_.clear();
        d = telnet::Feed(tn_, buf, n, data, tn_.answer ? &reply_ : nullptr);
        got = data;
        if (!reply_.empty() && pending_.size() + reply_.size() <= kMaxPending) {
          pending_.insert(pending_.end(), reply_.begin(), reply_.end());
          answered = true;
        }
      }
      if (utf8_) {
        // CP437 is never longer than the UTF-8 it came from.
        d = utf8::Decode(dec_, got, d, decoded);
        got = decoded;
      }
      rx_.insert(rx_.end(), got, got + d);
      // Less than asked for: the kernel had no more. What comes next (a
      // close right behind the data too) wakes the next wait.
      if (n < want) break;
      continue;
    }
    if (r == 0) {
      eof_ = true;
    } else if (errno == EINTR) {
      continue;
    } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
      eof_ = true;  // reset by the peer, I/O error on a hung-up terminal
    }
    break;
  }
  if (answered) FlushPending();
}

void RealLine::Waited(short revents, bool polled) {
  // Without a write an empty queue stays empty; a full one may have drained.
  if (tx_queued_ > 0) tx_known_ = false;
  if (polled) looked_ms_ = CoarseMs();
  if (revents != 0) Pump();
}

int RealLine::PollInFd() const {
  if (in_fd_ < 0 || eof_ || rx_.size() >= kRxCapacity) return -1;
  return in_fd_;
}

ssize_t RealLine::RawSend(const uint8_t* p, std::size_t n) {
  for (;;) {
    const ssize_t r = out_socket_ ? send(out_fd_, p, n, MSG_DONTWAIT | MSG_NOSIGNAL) : write(out_fd_, p, n);
    if (r >= 0) {
      if (r > 0) tx_known_ = false;
      return r;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) broken_ = true;  // EPIPE, ECONNRESET, EIO
    return 0;
  }
}

bool RealLine::FlushPending() {
  if (pending_.empty()) return true;
  if (out_fd_ < 0 || broken_) return false;
  const ssize_t r = RawSend(pending_.data(), pending_.size());
  if (r <= 0) return false;
  pending_.erase(pending_.begin(), pending_.begin() + r);
  return pending_.empty();
}

std::size_t RealLine::EncodedLength(uint8_t b) const {
  if (utf8_) return b < 0x80 ? 1 : (Cp437ToUnicode()[b] < 0x800 ? 2 : 3);
  return b == telnet::kIac && telnet_ ? 2 : 1;
}

bool RealLine::AllAscii(const uint8_t* data, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    if (data[i] >= 0x80) return false;
  return true;
}

uint16_t RealLine::Write(const uint8_t* data, uint16_t n) {
  if (out_fd_ < 0 || broken_ || n == 0) return 0;
  if (!FlushPending()) {
    write_blocked_ = true;
    return 0;
  }
  // Telnet text without 0xFF (nearly all of it), and for a UTF-8 caller text
  // without CP437 letters, goes as it is.
  if ((!utf8_ || AllAscii(data, n)) && (!telnet_ || std::memchr(data, telnet::kIac, n) == nullptr)) {
    const ssize_t r = RawSend(data, n);
    write_blocked_ = r < n;
    return static_cast<uint16_t>(r > 0 ? r : 0);
  }
  enc_.resize(3 * static_cast<std::size_t>(n));
  std::size_t len = 0;
  for (uint16_t i = 0; i < n; ++i) {
    if (utf8_) {
      len += utf8::EncodeCp437(data[i], enc_.data() + len);  // UTF-8 holds no 0xFF: nothing to double
    } else {
      enc_[len++] = data[i];
      if (data[i] == telnet::kIac) enc_[len++] = telnet::kIac;
    }
  }
  enc_.resize(len);
  const ssize_t r = RawSend(enc_.data(), enc_.size());
  write_blocked_ = r < static_cast<ssize_t>(enc_.size());
  if (r <= 0) return 0;
  // Count the source bytes the kernel took; one whose encoding did not fit
  // whole (a doubled 0xFF, a UTF-8 character) is taken all the same, the
  // rest of it kept for the next write.
  const auto sent = static_cast<std::size_t>(r);
  std::size_t e = 0;
  uint16_t taken = 0;
  while (e < sent) {
    const std::size_t k = EncodedLength(data[taken]);
    if (e + k > sent)
      pending_.insert(pending_.end(), enc_.begin() + static_cast<std::ptrdiff_t>(sent),
                      enc_.begin() + static_cast<std::ptrdiff_t>(e + k));
    e += k;
    ++taken;
  }
  return taken;
}

std::size_t RealLine::OutQueue() const {
  int n = 0;
  // A pipe tells how much of it is unread.
  if (out_fifo_) return ioctl(out_fd_, FIONREAD, &n) == 0 && n > 0 ? static_cast<std::size_t>(n) : 0;
  // TIOCOUTQ is SIOCOUTQ for sockets: bytes the peer has not taken yet; on
  // a serial port the bytes not yet on the wire.
  if (ioctl(out_fd_, TIOCOUTQ, &n) == 0) return n > 0 ? static_cast<std::size_t>(n) : 0;
  return 0;
}

std::size_t RealLine::OutQueued() {
  if (out_fd_ < 0 || broken_) return 0;
  // Within one wake-up and without a write the queue can only shrink: a
  // "not empty" that went stale meanwhile costs one more wait, no more.
  if (!tx_known_) {
    tx_queued_ = OutQueue();
    tx_known_ = true;
  }
  return tx_queued_ + pending_.size();
}

uint16_t RealLine::Status(bool ask_tx_empty) {
  if (rx_.empty() && in_fd_ >= 0 && !eof_ && CoarseMs() - looked_ms_ >= kLookMs) Pump();
  RefreshDcd(false);
  uint16_t st = 0;
  if (!rx_.empty()) st |= fossil::kRxReady;
  if (Carrier()) st |= fossil::kDcd;
  if (out_fd_ < 0 || broken_) {
    // Nothing can be sent any more: nothing waits to be sent either.
    return st | fossil::kTxEmpty | fossil::kThre;
  }
  if (pending_.empty()) {
    if (!write_blocked_) {
      st |= fossil::kThre;
    } else {
      struct pollfd p = {out_fd_, POLLOUT, 0};
      if (poll(&p, 1, 0) == 1 && (p.revents & POLLOUT)) st |= fossil::kThre;
    }
    if (ask_tx_empty && OutQueued() == 0) st |= fossil::kTxEmpty;
  }
  return st;
}

uint8_t RealLine::Read() {
  if (rx_.empty()) return 0;
  const uint8_t b = rx_.front();
  rx_.pop_front();
  return b;
}

void RealLine::PurgeInput() {
  rx_.clear();
  dec_ = utf8::Decoder{};
  if (in_fd_ < 0 || eof_) return;
  // What the kernel holds now goes too (through the telnet parser, so a
  // command cut in half is still recognised); bounded, as a peer may send
  // faster than this drops.
  for (int i = 0; i < 64 && !eof_; ++i) {
    Pump();
    const bool more = rx_.size() >= kRxCapacity;
    rx_.clear();
    if (!more) break;
  }
}

void RealLine::LowerDtr() {
  if (!IsOpen()) return;
  if (device_) {
    // A pty has no DTR: closing it is its hang-up. What waits to go out
    // cannot reach a caller who is being hung up, and would only hold the
    // close.
    if (modem_lines_) {
      const int bits = TIOCM_DTR;
      ioctl(in_fd_, TIOCMBIC, &bits);
    }
    tcflush(in_fd_, TCOFLUSH);
  }
  if (in_socket_) shutdown(in_fd_, SHUT_RDWR);
  if (out_socket_ && out_fd_ != in_fd_) shutdown(out_fd_, SHUT_RDWR);
  CloseAll();
  pending_.clear();
}

void RealLine::CloseAll() {
  GiveBackNoDelay();
  // Unread input makes the kernel reset a TCP connection on close, throwing
  // away what is still queued for the caller; read it away first.
  if (in_socket_ && in_fd_ >= 0) {
    uint8_t buf[kReadChunk];
    for (int i = 0; i < 64 && recv(in_fd_, buf, sizeof buf, MSG_DONTWAIT) > 0; ++i) {
    }
  }
  if (device_ && in_fd_ >= 0) {
    // A port whose caller is gone may never drain (CTS low): the close
    // must not wait for it.
    if (!Carrier()) tcflush(in_fd_, TCOFLUSH);
    if (have_termios_) {
      SetTerminal(in_fd_, GiveBackModes());
      ForgetTaken(in_fd_);
    }
  }
  GiveBackTerminals();
  if (saved_in_flags_ >= 0 && in_fd_ >= 0) fcntl(in_fd_, F_SETFL, saved_in_flags_);
  if (saved_out_flags_ >= 0 && out_fd_ >= 0 && out_fd_ != in_fd_) fcntl(out_fd_, F_SETFL, saved_out_flags_);
  if (in_fd_ >= 0) close(in_fd_);
  if (out_fd_ >= 0 && out_fd_ != in_fd_) close(out_fd_);
  in_fd_ = out_fd_ = -1;
}

}  // namespace host
