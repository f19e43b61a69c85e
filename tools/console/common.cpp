/*
 * Signals become two flags plus a wake-up on the signal pipe, so a poll() loop can act on them
 * outside the handler. On the socket side, Connect yields a non-blocking descriptor, SendAll and
 * Receive wait on it with poll(), and the caller closes it. Bytes read ahead stay in the caller's
 * Reader, so a connection needs one Reader of its own, kept between calls to Receive.
 */
#include "console/common.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

#include "host/codec/cp437.h"
#include "host/linux/signal_pipe.h"

namespace console_client {

namespace signal_pipe = host::signal_pipe;

namespace {

void OnSignal(int sig) {
  if (sig == SIGWINCH) {
    g_winch = 1;
  } else {
    g_quit = sig;
  }
  signal_pipe::Notify();
}

}  // namespace

volatile sig_atomic_t g_winch = 0;
volatile sig_atomic_t g_quit = 0;

void InstallSignals() {
  static bool done = false;  // the wait for a node and the attach after it share one pipe
  if (done) return;
  done = true;
  // The pipe opens before the handlers go in, since OnSignal calls Notify as soon as a signal
  // arrives.
  signal_pipe::Open();
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sa.sa_handler = OnSignal;
  for (int s : {SIGWINCH, SIGTERM, SIGHUP, SIGINT}) sigaction(s, &sa, nullptr);
  sa.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &sa, nullptr);
}

uint64_t NowMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // 12 s and 345678901 ns give 12345: the fraction is cut, not rounded.
  return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
}

std::string Utf8(const std::string& cp437) {
  std::string s;
  for (char c : cp437) s += host::Cp437ToUtf8(static_cast<uint8_t>(c));
  return s;
}

void Say(FILE* f, const std::string& s) {
  std::fputs(s.c_str(), f);
  std::fflush(f);
}

int Connect(const std::string& path, std::string* why) {
  sockaddr_un sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sun_family = AF_UNIX;
  // One byte of sun_path stays free for the terminating zero left by the memset, so 107 bytes is
  // the longest path on Linux.
  if (path.size() >= sizeof sa.sun_path) {
    *why = "path too long: " + path;
    return -1;
  }
  std::memcpy(sa.sun_path, path.data(), path.size());
  // Never waits: a door whose queue of connections is full (a stuck one)
  // is told at once (EAGAIN).
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *why = std::strerror(errno);
    return -1;
  }
  if (connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
    const int err = errno;
    *why = err == EAGAIN ? "the door takes no connection" : std::strerror(err);
    close(fd);
    errno = err;  // the caller may tell a missing door from other failures
    return -1;
  }
  return fd;
}

// Sends the whole of b or returns false, possibly after part of it has gone out. timeout_ms bounds
// each wait for room in the socket, not the whole send.
bool SendAll(int fd, const std::vector<uint8_t>& b, int timeout_ms) {
  std::size_t off = 0;
  while (off < b.size()) {
    const ssize_t r = send(fd, b.data() + off, b.size() - off, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (r > 0) {
      off += static_cast<std::size_t>(r);
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && errno != EAGAIN) return false;
    struct pollfd p = {fd, POLLOUT, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return false;
  }
  return true;
}

// The next message from the door, waiting at most until deadline_ms.
Got Receive(int fd, console::Reader& r, console::Message* m, uint64_t deadline_ms) {
  for (;;) {
    // Parsing comes before the clock check, so a message already buffered is still delivered after
    // the deadline.
    const console::ReadResult res = console::Next(r, m);
    if (res == console::ReadResult::kMessage) return Got::kMessage;
    if (res == console::ReadResult::kMalformed) return Got::kBad;
    const uint64_t now = NowMs();
    if (now >= deadline_ms) return Got::kTimeout;
    struct pollfd p = {fd, POLLIN, 0};
    // Waits only for the time that remains, so a message arriving in pieces cannot stretch the
    // deadline.
    const int n = poll(&p, 1, static_cast<int>(deadline_ms - now));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Got::kTimeout;
    uint8_t buf[8192];
    const ssize_t got = recv(fd, buf, sizeof buf, 0);
    if (got == 0) return Got::kClosed;
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return Got::kClosed;
    }
    r.buf.insert(r.buf.end(), buf, buf + got);
  }
}

std::string Pad(std::string s, std::size_t w) {
  // Text wider than w is returned whole and pushes the rest of its row to the right.
  if (s.size() < w) s.append(w - s.size(), ' ');
  return s;
}

std::string PageMark(const console::Page& p) {
  return "PAGING " + std::to_string(p.seconds_left) + " s left";
}

}  // namespace console_client
