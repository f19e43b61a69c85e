// The caller's line on Linux: non-blocking reads into a buffer, telnet
// stripped on sockets, writes that report exactly how many of the given
// bytes went out, and the kernel's own queue for "output empty".
#include "host/real_line.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "host/host.h"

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

constexpr std::size_t kReadChunk = 4096;

}  // namespace

bool ParseLineSpec(std::string_view text, LineSpec* spec, std::string* error) {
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
  } else if (text.substr(0, 5) == "/dev/" && text.size() > 5) {
    s.kind = LineSpec::Kind::kDevice;
    s.path = std::string(text);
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
    *error = "bad line \"" + std::string(text) + "\": use fd:N, stdio, /dev/... or tcp:[HOST:]PORT";
    return false;
  }
  *spec = s;
  return true;
}

RealLine::~RealLine() {
  if (IsOpen() && !broken_) FlushPending();  // a last half pair, if the kernel takes it now
  if (owned_) {
    CloseAll();
  } else {
    if (in_fd_ >= 0 && saved_in_flags_ >= 0) fcntl(in_fd_, F_SETFL, saved_in_flags_);
    if (out_fd_ >= 0 && out_fd_ != in_fd_ && saved_out_flags_ >= 0) fcntl(out_fd_, F_SETFL, saved_out_flags_);
  }
}

bool RealLine::Open(const LineSpec& spec, std::string* error) {
  switch (spec.kind) {
    case LineSpec::Kind::kNone:
      return true;
    case LineSpec::Kind::kFd: {
      const int fl = fcntl(spec.fd, F_GETFL);
      if (fl < 0) {
        *error = "line fd:" + std::to_string(spec.fd) + " is not an open descriptor";
        return false;
      }
      if ((fl & O_ACCMODE) != O_RDWR) {
        *error = "line fd:" + std::to_string(spec.fd) + " is not open for reading and writing";
        return false;
      }
      Attach(spec.fd, spec.fd, IsSocket(spec.fd), true);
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
      stdio_ = true;
      return true;
    }
    case LineSpec::Kind::kDevice:
      *error = "line " + spec.path + ": serial devices are not supported yet";
      return false;
    case LineSpec::Kind::kTcp:
      *error = "line tcp:" + std::to_string(spec.port) + ": tcp lines are not supported yet";
      return false;
  }
  return false;
}

void RealLine::Attach(int in_fd, int out_fd, bool telnet, bool owned) {
  in_fd_ = in_fd;
  out_fd_ = out_fd;
  telnet_ = telnet;
  owned_ = owned;
  tn_ = telnet::StripOnly();
  in_socket_ = IsSocket(in_fd);
  out_socket_ = in_fd == out_fd ? in_socket_ : IsSocket(out_fd);
  SetCloseOnExec(in_fd);
  if (out_fd != in_fd) SetCloseOnExec(out_fd);
  if (!in_socket_) saved_in_flags_ = MakeNonBlocking(in_fd);
  if (!out_socket_ && out_fd != in_fd) saved_out_flags_ = MakeNonBlocking(out_fd);
  if (out_fd == in_fd) saved_out_flags_ = saved_in_flags_;
  Remember(in_fd, &in_id_);
  Remember(out_fd, &out_id_);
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
  uint8_t buf[kReadChunk];
  uint8_t data[kReadChunk];
  while (rx_.size() < kRxCapacity) {
    // Telnet data is never longer than its input, so this never overfills.
    const std::size_t want = std::min(kReadChunk, kRxCapacity - rx_.size());
    const ssize_t r = in_socket_ ? recv(in_fd_, buf, want, MSG_DONTWAIT) : read(in_fd_, buf, want);
    if (r > 0) {
      const auto n = static_cast<std::size_t>(r);
      if (telnet_) {
        const std::size_t d = telnet::Feed(tn_, buf, n, data, nullptr);
        rx_.insert(rx_.end(), data, data + d);
      } else {
        rx_.insert(rx_.end(), buf, buf + n);
      }
      continue;  // on to EAGAIN: a close right behind the data is seen now, not a call later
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
}

int RealLine::PollInFd() const {
  if (in_fd_ < 0 || eof_ || rx_.size() >= kRxCapacity) return -1;
  return in_fd_;
}

ssize_t RealLine::RawSend(const uint8_t* p, std::size_t n) {
  for (;;) {
    const ssize_t r = out_socket_ ? send(out_fd_, p, n, MSG_DONTWAIT | MSG_NOSIGNAL) : write(out_fd_, p, n);
    if (r >= 0) return r;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) broken_ = true;  // EPIPE, ECONNRESET, EIO
    return 0;
  }
}

bool RealLine::FlushPending() {
  if (pending_len_ == 0) return true;
  if (out_fd_ < 0 || broken_) return false;
  const ssize_t r = RawSend(pending_, pending_len_);
  if (r <= 0) return false;
  const auto sent = static_cast<std::size_t>(r);
  for (std::size_t i = sent; i < pending_len_; ++i) pending_[i - sent] = pending_[i];
  pending_len_ -= sent;
  return pending_len_ == 0;
}

uint16_t RealLine::Write(const uint8_t* data, uint16_t n) {
  if (out_fd_ < 0 || broken_ || n == 0) return 0;
  if (!FlushPending()) {
    write_blocked_ = true;
    return 0;
  }
  if (!telnet_) {
    const ssize_t r = RawSend(data, n);
    write_blocked_ = r < n;
    return static_cast<uint16_t>(r > 0 ? r : 0);
  }
  enc_.clear();
  for (uint16_t i = 0; i < n; ++i) {
    enc_.push_back(data[i]);
    if (data[i] == telnet::kIac) enc_.push_back(telnet::kIac);
  }
  const ssize_t r = RawSend(enc_.data(), enc_.size());
  write_blocked_ = r < static_cast<ssize_t>(enc_.size());
  if (r <= 0) return 0;
  // Count the source bytes the kernel took; a 0xFF whose second half did not
  // fit is taken all the same, its second half kept for the next write.
  const auto sent = static_cast<std::size_t>(r);
  std::size_t e = 0;
  uint16_t taken = 0;
  while (e < sent) {
    if (data[taken] == telnet::kIac) {
      if (e + 1 == sent) {
        pending_[0] = telnet::kIac;
        pending_len_ = 1;
      }
      e += 2;
    } else {
      e += 1;
    }
    ++taken;
  }
  return taken;
}

std::size_t RealLine::OutQueue() const {
  int n = 0;
  // TIOCOUTQ is SIOCOUTQ for sockets: bytes the peer has not taken yet.
  if (ioctl(out_fd_, TIOCOUTQ, &n) == 0) return n > 0 ? static_cast<std::size_t>(n) : 0;
  // A pipe tells how much of it is unread.
  if (IsFifo(out_fd_) && ioctl(out_fd_, FIONREAD, &n) == 0) return n > 0 ? static_cast<std::size_t>(n) : 0;
  return 0;
}

std::size_t RealLine::OutQueued() const {
  if (out_fd_ < 0 || broken_) return 0;
  return OutQueue() + pending_len_;
}

uint16_t RealLine::Status() {
  Pump();
  uint16_t st = 0;
  if (!rx_.empty()) st |= fossil::kRxReady;
  if (Carrier()) st |= fossil::kDcd;
  if (out_fd_ < 0 || broken_) {
    // Nothing can be sent any more: nothing waits to be sent either.
    return st | fossil::kTxEmpty | fossil::kThre;
  }
  if (pending_len_ == 0) {
    struct pollfd p = {out_fd_, POLLOUT, 0};
    if (poll(&p, 1, 0) == 1 && (p.revents & POLLOUT)) st |= fossil::kThre;
    if (OutQueue() == 0) st |= fossil::kTxEmpty;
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
  if (in_socket_) shutdown(in_fd_, SHUT_RDWR);
  if (out_socket_ && out_fd_ != in_fd_) shutdown(out_fd_, SHUT_RDWR);
  CloseAll();
  pending_len_ = 0;
}

void RealLine::CloseAll() {
  // Unread input makes the kernel reset a TCP connection on close, throwing
  // away what is still queued for the caller; read it away first.
  if (in_socket_ && in_fd_ >= 0) {
    uint8_t buf[kReadChunk];
    for (int i = 0; i < 64 && recv(in_fd_, buf, sizeof buf, MSG_DONTWAIT) > 0; ++i) {
    }
  }
  if (saved_in_flags_ >= 0 && in_fd_ >= 0) fcntl(in_fd_, F_SETFL, saved_in_flags_);
  if (saved_out_flags_ >= 0 && out_fd_ >= 0 && out_fd_ != in_fd_) fcntl(out_fd_, F_SETFL, saved_out_flags_);
  if (in_fd_ >= 0) close(in_fd_);
  if (out_fd_ >= 0 && out_fd_ != in_fd_) close(out_fd_);
  in_fd_ = out_fd_ = -1;
}

}  // namespace host
