// Session harness: the real door in a forced chat with a caller on each kind
// of line, printed side by side in one run:
//  - echo latency from a caller's byte to the door's echo arriving back, p50
//    and p99, back to back and at typing pace (random gaps up to 100 ms),
//    next to a minimal blocking echo program on the same kind of line;
//  - a typed word that wraps on an inner row and on the window's bottom row
//    (which scrolls and redraws the window): time to the last byte of the
//    redraw, next to the floor sending the same bytes in one write, and the
//    door's own CPU time for the wrapping key (its redraw work);
//  - a 64 KB paste: time until its last echo byte arrived, next to the floor;
//  - system calls per echoed key (strace -c on the running door);
//  - on the first kind: idle CPU and wake-ups per second of the door waiting
//    for keys, with two duolin-console clients attached (each in its own
//    pty), and theirs; bytes per second of a large ANSI screen to the caller
//    and to the consoles; resident memory of the door and of a console.
// Line kinds: fd (socket pair), pty, tcp (the door's own listener, telnet),
// tcpfd (an accepted TCP socket handed over as fd:3 with Nagle left on).
// Each kind runs once per caller's character set (cp437, then utf8: the
// door sends CP437 as UTF-8), so the two stand next to the same floor.
//   session_bench [--idle-seconds N] [--keys N] [--typing-keys N] [--switches N]
//                 [--wraps N] [--strace-keys N] [--paste 0|1] [--door PATH]
//   (--door: another build's duolin; the duolin-console beside it is used)
//                 [--lines fd,pty,tcp,tcpfd] [--charsets cp437,utf8]
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A dense ANSI screen for rows 1-22: every cell placed and coloured on its
// own, as drawn art is. About 36 KB; seed makes two different ones.
std::string DenseScreen(unsigned seed) {
  std::mt19937 rng(seed);
  std::string s = "\x1b[0m\x1b[2J";
  for (int row = 1; row <= 22; ++row) {
    for (int col = 1; col <= 79; ++col) {
      char buf[40];
      const int fg = 30 + static_cast<int>(rng() % 8), bg = 40 + static_cast<int>(rng() % 8);
      std::snprintf(buf, sizeof buf, "\x1b[%d;%dH\x1b[0;%s%d;%dm%c", row, col, rng() % 2 ? "1;" : "", fg, bg,
                    static_cast<char>(0xB0 + rng() % 3));
      s += buf;
    }
  }
  return s + "\x1b[0m";
}

// The sample system with node 1's caller on line and two large chat screens.
std::string MakeSystem() {
  char tmpl[] = "/tmp/duolin-bench-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  fs::copy(std::string(DUOLIN_SOURCE_DIR) + "/data/sample", dir, fs::copy_options::recursive);
  fs::copy_file(dir + "/exitinfo.example", dir + "/exitinfo.1");
  WriteFile(dir + "/Duolin0.ans", DenseScreen(1));
  WriteFile(dir + "/Duolin1.ans", DenseScreen(2));
  fs::create_directory(dir + "/consoles");
  chmod((dir + "/consoles").c_str(), 0700);
  return dir;
}

// Starts argv with line_fd as descriptor 3 (when >= 0) and nothing else
// inherited; /dev/null for the standard descriptors.
pid_t Spawn(const std::vector<std::string>& argv, int line_fd, const std::string& ezy) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int devnull = open("/dev/null", O_RDWR);
    if (line_fd >= 0) dup2(line_fd, 100);
    dup2(devnull, 0);
    dup2(devnull, 1);
    dup2(devnull, 2);
    if (line_fd >= 0) dup2(100, 3);
    for (int fd = line_fd >= 0 ? 4 : 3; fd < 1024; ++fd) close(fd);
    setsid();
    setenv("EZY", ezy.c_str(), 1);
    setenv("DUOLIN_HOME", ezy.c_str(), 1);
    setenv("DUOLIN_CONSOLE_DIR", (ezy + "/consoles").c_str(), 1);
    if (chdir(ezy.c_str()) != 0) _exit(126);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  return pid;
}

// Reads what arrives until the line has been quiet for quiet_ms; the bytes.
std::size_t DrainQuiet(int fd, int quiet_ms, Clock::time_point* last = nullptr) {
  char buf[65536];
  std::size_t n = 0;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, quiet_ms) <= 0) return n;
    const ssize_t r = read(fd, buf, sizeof buf);
    if (r <= 0) return n;
    n += static_cast<std::size_t>(r);
    if (last) *last = Clock::now();
  }
}

struct ProcStat {
  double cpu_seconds = 0;
  long switches = 0, rss_kb = 0;
  long long rchar = 0;
};

ProcStat ReadProc(pid_t pid) {
  ProcStat s;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string content((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const std::size_t close_paren = content.rfind(')');
  if (close_paren == std::string::npos) return s;
  std::istringstream rest(content.substr(close_paren + 2));
  std::vector<std::string> f;
  for (std::string w; rest >> w;) f.push_back(w);
  // Fields after the name start at field 3; utime and stime are 14 and 15.
  if (f.size() > 13) {
    s.cpu_seconds = (std::stod(f[11]) + std::stod(f[12])) / static_cast<double>(sysconf(_SC_CLK_TCK));
  }
  // The scheduler's own count is exact to the nanosecond (clock ticks are
  // 10 ms: too coarse for a hundredth of a percent).
  std::ifstream sched("/proc/" + std::to_string(pid) + "/schedstat");
  unsigned long long run_ns = 0;
  if (sched >> run_ns) s.cpu_seconds = static_cast<double>(run_ns) / 1e9;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    // A wake-up is a sleep given up: the voluntary switches. The others
    // are the machine's load preempting the process.
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) s.switches += std::stol(line.substr(24));
    if (line.rfind("VmRSS:", 0) == 0) s.rss_kb = std::stol(line.substr(6));
  }
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  for (std::string line; std::getline(io, line);) {
    if (line.rfind("rchar:", 0) == 0) s.rchar = std::stoll(line.substr(6));
  }
  return s;
}

// The door answers a key in the chat with colour and cursor sequences and
// the key; the echo has arrived when the key shows up outside a sequence.
struct EchoReader {
  int fd = -1;
  bool telnet = false;
  int state = 0;  // 0 text, 1 after ESC, 2 in CSI, 3 after IAC, 4 IAC option
  // True when c was seen as text in what was read.
  bool WaitFor(char c, int timeout_ms) {
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, timeout_ms) <= 0) return false;
      char buf[4096];
      const ssize_t r = read(fd, buf, sizeof buf);
      if (r <= 0) return false;
      bool seen = false;
      for (ssize_t i = 0; i < r; ++i) {
        const auto b = static_cast<unsigned char>(buf[i]);
        switch (state) {
          case 0:
            if (b == 0x1B) {
              state = 1;
            } else if (telnet && b == 0xFF) {
              state = 3;
            } else if (b == static_cast<unsigned char>(c)) {
              seen = true;
            }
            break;
          case 1:
            state = b == '[' ? 2 : 0;
            break;
          case 2:
            if (b >= 0x40 && b <= 0x7E) state = 0;
            break;
          case 3:
            state = b >= 251 && b <= 254 ? 4 : 0;
            break;
          default:
            state = 0;
            break;
        }
      }
      if (seen) return true;
    }
  }
};

struct Latency {
  std::vector<double> us;
  int lost = 0;
  double P(double q) const {
    if (us.empty()) return 0;
    std::vector<double> v = us;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(static_cast<double>(v.size()) * q))];
  }
};

// Keys whose echo the chat sends in one piece: a letter, then Backspace.
char OneSendKey(int i) { return i % 2 ? '\x08' : 'x'; }
// Words, as a chat is typed: a colour change at each blank, and the window
// wraps words and scrolls.
char WordKey(int i) {
  static const char kText[] = "the quick brown fox jumps over the lazy dog while the sysop reads along ";
  return kText[i % (sizeof kText - 1)];
}

bool EchoOnce(EchoReader& r, char c, Latency* l) {
  const auto t0 = Clock::now();
  if (write(r.fd, &c, 1) != 1) return false;
  if (!r.WaitFor(c, 2000)) {
    ++l->lost;
    return true;
  }
  l->us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  return true;
}

// Door and floor take turns, key by key, so that both meet the same load
// of the machine; max_gap_us > 0: a random pause before each turn. Who goes
// first alternates: the first after a pause also pays for waking the
// machine from its idle state.
void Measure(EchoReader& door, EchoReader& floor, int keys, char (*key)(int), int max_gap_us, Latency* d,
             Latency* f) {
  std::mt19937 rng(7);
  for (int i = 0; i < keys; ++i) {
    if (max_gap_us > 0) std::this_thread::sleep_for(std::chrono::microseconds(rng() % max_gap_us));
    const bool door_first = i % 4 < 2;  // each key value (x, Backspace) once in either order
    if (!EchoOnce(door_first ? door : floor, key(i), door_first ? d : f)) break;
    if (!EchoOnce(door_first ? floor : door, key(i), door_first ? f : d)) break;
  }
}

// A line kind: the caller's end of the door's line, and of the floor's.
struct LineKind {
  std::string name;
  std::string door_arg;
  int door_caller = -1, door_line = -1;  // caller's end; the door's end (-1: the door opens it)
  int floor_caller = -1, floor_line = -1;
  bool telnet = false;
};

void MakeRaw(int fd) {
  termios t;
  tcgetattr(fd, &t);
  cfmakeraw(&t);
  tcsetattr(fd, TCSANOW, &t);
}

using testing_support::FreePort;

int ConnectLoopback(int port) {
  for (int i = 0; i < 500; ++i) {
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
      const int one = 1;
      setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      return s;
    }
    close(s);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

// A loopback TCP connection: the caller's end, and the accepted end that is
// handed over as a line. nodelay: whether the line's end has Nagle off (a
// BBS hands its sockets over as they are: often with Nagle on).
bool TcpPair(int* caller, int* line, bool nodelay) {
  const int l = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(l, 1) != 0) return false;
  socklen_t len = sizeof a;
  getsockname(l, reinterpret_cast<sockaddr*>(&a), &len);
  *caller = ConnectLoopback(ntohs(a.sin_port));
  *line = accept4(l, nullptr, nullptr, SOCK_CLOEXEC);
  close(l);
  if (nodelay) {
    const int one = 1;
    setsockopt(*line, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  return *caller >= 0 && *line >= 0;
}

bool OpenPty(int* caller, int* line, std::string* path) {
  if (openpty(caller, line, nullptr, nullptr, nullptr) != 0) return false;
  *path = ptsname(*caller);
  MakeRaw(*line);
  return true;
}

// The floor's line of a kind: its caller's end and the end the floor gets.
bool FloorLine(const std::string& kind, int* caller, int* line) {
  if (kind == "fd") {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return false;
    *caller = sv[0];
    *line = sv[1];
    return true;
  }
  if (kind == "pty") {
    std::string unused;
    return OpenPty(caller, line, &unused);
  }
  return TcpPair(caller, line, kind == "tcp");
}

// duolin-console clients, each in its own pty, read by one thread so that
// they never stall on their terminal.
struct Consoles {
  struct One {
    pid_t pid = -1;
    int master = -1;
    std::atomic<uint64_t> bytes{0};
    std::atomic<int64_t> last_ns{0};
  };
  std::vector<std::unique_ptr<One>> list;
  std::atomic<bool> stop{false};
  std::thread reader;

  // prog: the duolin-console that belongs with the door.
  bool Start(int n, const std::string& ezy, const std::string& prog) {
    for (int i = 0; i < n; ++i) {
      auto c = std::make_unique<One>();
      winsize ws{30, 100, 0, 0};
      c->pid = forkpty(&c->master, nullptr, nullptr, &ws);
      if (c->pid < 0) return false;
      if (c->pid == 0) {
        setenv("TERM", "xterm-256color", 1);
        const std::string dir = "--dir=" + ezy + "/consoles";
        execl(prog.c_str(), prog.c_str(), dir.c_str(), "1", static_cast<char*>(nullptr));
        _exit(127);
      }
      list.push_back(std::move(c));
    }
    reader = std::thread([this] {
      while (!stop) {
        std::vector<pollfd> p;
        for (auto& c : list) p.push_back(pollfd{c->master, POLLIN, 0});
        if (poll(p.data(), p.size(), 50) <= 0) continue;
        for (std::size_t i = 0; i < p.size(); ++i) {
          if (!(p[i].revents & (POLLIN | POLLHUP))) continue;
          char buf[65536];
          const ssize_t r = read(p[i].fd, buf, sizeof buf);
          if (r > 0) {
            list[i]->bytes += static_cast<uint64_t>(r);
            list[i]->last_ns = Clock::now().time_since_epoch().count();
          }
        }
      }
    });
    return true;
  }
  // Until no console has drawn anything for quiet_ms.
  void WaitQuiet(int quiet_ms) const {
    for (;;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(quiet_ms / 4));
      const int64_t now = Clock::now().time_since_epoch().count();
      bool quiet = true;
      for (auto& c : list) quiet = quiet && now - c->last_ns > int64_t(quiet_ms) * 1000000;
      if (quiet) return;
    }
  }
  void Type(std::size_t i, const std::string& keys) const {
    if (write(list[i]->master, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size()))
      std::perror("type");
  }
  void Stop() {
    for (auto& c : list) kill(c->pid, SIGTERM);
    for (auto& c : list) waitpid(c->pid, nullptr, 0);
    stop = true;
    if (reader.joinable()) reader.join();
    for (auto& c : list) close(c->master);
  }
};

struct Options {
  int idle_seconds = 30, keys = 10000, typing_keys = 10000, switches = 20, wraps = 200, strace_keys = 2000;
  bool paste = true;
  std::string door = std::string(DUOLIN_BINARY_DIR) + "/duolin";
  std::vector<std::string> lines = {"fd", "pty", "tcp", "tcpfd"};
  // The caller's character sets to measure, each a door of its own on every line kind.
  std::vector<std::string> charsets = {"cp437", "utf8"};
};

void PrintLatencyRow(const char* what, int keys, const Latency& d, const Latency& f) {
  std::printf("    %-34s %6d  %8.1f %8.1f | %8.1f %8.1f | %5.2f | %d/%d\n", what, keys, d.P(0.5), d.P(0.99),
              f.P(0.5), f.P(0.99), f.P(0.99) > 0 ? d.P(0.99) / f.P(0.99) : 0.0, d.lost, f.lost);
}

bool WriteAll(int fd, const std::string& bytes) {
  std::size_t off = 0;
  while (off < bytes.size()) {
    const ssize_t w = write(fd, bytes.data() + off, bytes.size() - off);
    if (w > 0) {
      off += static_cast<std::size_t>(w);
    } else if (w < 0 && errno == EAGAIN) {
      pollfd p{fd, POLLOUT, 0};
      poll(&p, 1, 100);
    } else if (!(w < 0 && errno == EINTR)) {
      return false;
    }
  }
  return true;
}

// Reads until `expect` bytes have come and then quiet_ms passed without a
// byte, or (expect 0, or fewer came) until the line has been quiet for
// give_up_ms; *last: when the expect-th byte (expect 0: the last one)
// arrived.
std::string ReadAnswer(int fd, std::size_t expect, int quiet_ms, int give_up_ms, Clock::time_point* last) {
  std::string got;
  char buf[65536];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, expect > 0 && got.size() >= expect ? quiet_ms : give_up_ms) <= 0) return got;
    const ssize_t r = read(fd, buf, sizeof buf);
    if (r <= 0) return got;
    const bool before = got.size() < expect;
    got.append(buf, static_cast<std::size_t>(r));
    if (expect == 0 || (before && got.size() >= expect)) *last = Clock::now();
  }
}

bool HasCursorPosition(const std::string& s) {
  for (std::size_t i = s.find("\x1b["); i != std::string::npos; i = s.find("\x1b[", i + 1)) {
    std::size_t j = i + 2;
    while (j < s.size() && ((s[j] >= '0' && s[j] <= '9') || s[j] == ';')) ++j;
    if (j < s.size() && s[j] == 'H') return true;
  }
  return false;
}

// n characters of chat text that end in a word of five letters, so that
// the next letter wraps that word to the next row.
std::string WordsOf(int n) {
  std::string s;
  for (int i = 0; static_cast<int>(s.size()) < n; ++i) s += WordKey(i);
  if (n >= 6) s.replace(static_cast<std::size_t>(n - 6), 6, " wraps");
  return s;
}

// The caller's window as the door draws it: columns before a wrap, rows.
struct Geometry {
  int width = 0, rows = 0;
};

// Clears the caller's window (Ctrl-W), then types letters until one wraps
// (its echo moves the cursor), and Enters until one scrolls (its echo
// redraws the window).
bool Calibrate(int fd, Geometry* g) {
  Clock::time_point t;
  auto answer = [&](const std::string& keys) {
    // Long enough for a tail that Nagle holds back for the caller's ACK.
    return WriteAll(fd, keys) ? ReadAnswer(fd, 0, 0, 60, &t) : std::string();
  };
  answer("\x17");
  // A letter that wraps (no word to take along) is answered with a blank
  // and the cursor moved to the next row; the clock moves the cursor too,
  // but never after a blank.
  for (int i = 1; i <= 200 && g->width == 0; ++i) {
    const std::string a = answer("x");
    if (a.size() > 1 && a[0] == ' ' && HasCursorPosition(a)) g->width = i - 1;
  }
  answer("\x17");
  for (int i = 1; i <= 60 && g->rows == 0; ++i)
    if (answer("\r").size() > 200) g->rows = i;
  return g->width > 0 && g->rows > 0;
}

// A wrap to measure: the keys that bring the window to it, the key that
// wraps, and what the door sends for each (the door's answers are the same
// every time: the same keys on a cleared window).
struct Wrap {
  std::string setup;
  std::string setup_answer, answer;
};

Wrap MakeWrap(const Geometry& g, bool bottom) {
  Wrap w;
  w.setup = "\x17";
  if (bottom)
    for (int r = 0; r + 1 < g.rows; ++r) w.setup += WordsOf(g.width - 3) + "\r";
  w.setup += WordsOf(g.width);
  return w;
}

// Twice: the first time starts from whatever colour the window had last.
bool Learn(int fd, Wrap* w) {
  Clock::time_point t;
  for (int i = 0; i < 2; ++i) {
    if (!WriteAll(fd, w->setup)) return false;
    w->setup_answer = ReadAnswer(fd, 0, 0, 200, &t);
    if (!WriteAll(fd, "s")) return false;
    w->answer = ReadAnswer(fd, 0, 0, 200, &t);
  }
  return !w->answer.empty();
}

// One wrap on the door: the setup answered in full, then the time from the
// wrapping key to the last byte of its answer.
// The door's own CPU time for the wrapping key (the scheduler's count, read
// before the key and after its answer): its redraw work, apart from the line.
void WrapOnce(int fd, pid_t pid, const Wrap& w, Latency* l, Latency* cpu) {
  Clock::time_point last;
  WriteAll(fd, w.setup);
  // And anything else the door had to say meanwhile (its clock).
  ReadAnswer(fd, w.setup_answer.size(), 3, 500, &last);
  const double cpu0 = ReadProc(pid).cpu_seconds;
  const auto t0 = Clock::now();
  WriteAll(fd, "s");
  const std::string got = ReadAnswer(fd, w.answer.size(), 3, 500, &last);
  if (got.size() < w.answer.size()) {
    ++l->lost;
    return;
  }
  l->us.push_back(std::chrono::duration<double, std::micro>(last - t0).count());
  cpu->us.push_back(1e6 * (ReadProc(pid).cpu_seconds - cpu0));
}

// The floor answers `which` with the same bytes in one write.
void FloorOnce(int fd, char which, std::size_t size, Latency* l) {
  Clock::time_point last;
  const auto t0 = Clock::now();
  WriteAll(fd, std::string(1, which));
  const std::string got = ReadAnswer(fd, size, 0, 500, &last);
  if (got.size() < size) {
    ++l->lost;
    return;
  }
  l->us.push_back(std::chrono::duration<double, std::micro>(last - t0).count());
}

// A paste of about 64 KB of short lines: the time until the last byte of
// its echo arrived, and the bytes that came back.
double Paste(int fd, std::size_t* back) {
  std::string paste;
  for (int i = 0; paste.size() < 65536; ++i)
    paste += "line " + std::to_string(i) + " of the paste: the quick brown fox jumps\r";
  const int fl = fcntl(fd, F_GETFL);
  fcntl(fd, F_SETFL, fl | O_NONBLOCK);
  char buf[65536];
  *back = 0;
  const auto t0 = Clock::now();
  auto last = t0;
  std::size_t sent = 0;
  for (;;) {
    pollfd p{fd, static_cast<short>(POLLIN | (sent < paste.size() ? POLLOUT : 0)), 0};
    if (poll(&p, 1, sent < paste.size() ? 1000 : 500) <= 0) break;
    if (p.revents & POLLIN) {
      const ssize_t r = read(fd, buf, sizeof buf);
      if (r <= 0) break;
      *back += static_cast<std::size_t>(r);
      last = Clock::now();
    }
    if ((p.revents & POLLOUT) && sent < paste.size()) {
      const ssize_t w = write(fd, paste.data() + sent, paste.size() - sent);
      if (w > 0) sent += static_cast<std::size_t>(w);
    }
  }
  fcntl(fd, F_SETFL, fl);
  return std::chrono::duration<double, std::milli>(last - t0).count();
}

// System calls of the running door while `work` runs (strace -c attached
// for it alone), per `per` units of work; printed with the most frequent.
// The counts by call name come back too.
std::vector<std::pair<long, std::string>> CountSyscalls(pid_t pid, const char* what, int per,
                                                        const char* unit, const std::function<void()>& work) {
  const std::string out = "/tmp/duolin-bench-strace-" + std::to_string(pid);
  const pid_t tracer = fork();
  if (tracer == 0) {
    const int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 1);
    dup2(devnull, 2);
    const std::string p = std::to_string(pid);
    execlp("strace", "strace", "-c", "-o", out.c_str(), "-p", p.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // attached by now
  work();
  kill(tracer, SIGINT);
  int st = 0;
  waitpid(tracer, &st, 0);
  std::ifstream f(out);
  std::vector<std::pair<long, std::string>> calls;
  long total = 0;
  for (std::string line; std::getline(f, line);) {
    std::istringstream ls(line);
    std::vector<std::string> w;
    for (std::string x; ls >> x;) w.push_back(x);
    if (w.size() < 5 || !std::isdigit(static_cast<unsigned char>(w[0][0]))) continue;
    const long n = std::atol(w[3].c_str());
    if (w.back() == "total") {
      total = n;
    } else {
      calls.emplace_back(n, w.back());
    }
  }
  std::remove(out.c_str());
  if (WIFEXITED(st) && WEXITSTATUS(st) == 127) {
    std::printf("    %-34s (no strace)\n", what);
    return {};
  }
  std::sort(calls.rbegin(), calls.rend());
  std::string top;
  for (std::size_t i = 0; i < calls.size() && i < 6; ++i) {
    char b[64];
    std::snprintf(b, sizeof b, "%s%s %.2f", i ? ", " : "", calls[i].second.c_str(),
                  static_cast<double>(calls[i].first) / per);
    top += b;
  }
  std::printf("    %-34s %6d %-5s %6.2f   (%s)\n", what, per, unit, static_cast<double>(total) / per,
              top.c_str());
  return calls;
}

void CountKeySyscalls(pid_t pid, EchoReader& door, int keys, char (*key)(int), const char* what) {
  CountSyscalls(pid, what, keys, "keys", [&] {
    Latency unused;
    for (int i = 0; i < keys; ++i)
      if (!EchoOnce(door, key(i), &unused)) break;
  });
}

// One line kind: door and floor on it; on the first kind also the
// consoles, the idle figures, the screen throughput and memory.
void RunKind(const Options& opt, const std::string& kind, const std::string& charset, bool with_consoles) {
  const std::string floor_prog = std::string(DUOLIN_BINARY_DIR) + "/bench/echo_floor";
  const std::string dir = MakeSystem();
  LineKind k;
  k.name = kind;
  std::string what;
  int port = 0;
  if (kind == "fd") {
    int sv[2];
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv);
    k.door_caller = sv[0];
    k.door_line = sv[1];
    k.door_arg = "--line=fd:3";
    what = "socket pair (fd:3)";
  } else if (kind == "pty") {
    std::string path;
    if (!OpenPty(&k.door_caller, &k.door_line, &path)) {
      std::printf("line %s: no pty\n", kind.c_str());
      return;
    }
    k.door_arg = "--line=" + path;
    what = "pty (" + path + ")";
  } else if (kind == "tcpfd") {
    if (!TcpPair(&k.door_caller, &k.door_line, false)) {
      std::printf("line %s: no loopback tcp\n", kind.c_str());
      return;
    }
    k.door_arg = "--line=fd:3";
    what = "inherited loopback TCP socket, Nagle on (fd:3)";
  } else {
    port = FreePort();
    k.door_arg = "--line=tcp:127.0.0.1:" + std::to_string(port);
    k.telnet = true;
    what = "loopback telnet (tcp:127.0.0.1:" + std::to_string(port) + ")";
  }
  if (!FloorLine(kind, &k.floor_caller, &k.floor_line)) {
    std::printf("line %s: no line for the floor\n", kind.c_str());
    return;
  }
  // The door opens a pty or tcp: line itself; fd: lines are handed over.
  const bool handed = kind == "fd" || kind == "tcpfd";
  // The set always given: the default asks the caller's terminal, which the
  // bench's caller does not answer.
  std::vector<std::string> door_argv{opt.door, k.door_arg, "--terminal=none", "/F", "--charset=" + charset};
  const pid_t pid = Spawn(door_argv, handed ? k.door_line : -1, dir);
  if (kind == "tcp") k.door_caller = ConnectLoopback(port);
  DrainQuiet(k.door_caller, 1500);
  if (k.door_line >= 0) close(k.door_line);  // the door has its own end open by now

  // What the door sends for two wraps, learnt first: the floor answers with
  // the same bytes.
  Geometry g;
  Wrap inner, bottom;
  bool wraps = opt.wraps > 0 && Calibrate(k.door_caller, &g);
  if (wraps) {
    inner = MakeWrap(g, false);
    bottom = MakeWrap(g, true);
    wraps = Learn(k.door_caller, &inner) && Learn(k.door_caller, &bottom);
  }
  const std::string inner_file = dir + "/floor-inner", bottom_file = dir + "/floor-bottom";
  WriteFile(inner_file, inner.answer);
  WriteFile(bottom_file, bottom.answer);
  const pid_t fp = Spawn({floor_prog, inner_file, bottom_file}, k.floor_line, dir);
  close(k.floor_line);
  DrainQuiet(k.door_caller, 100);

  EchoReader door_r{k.door_caller, k.telnet}, floor_r{k.floor_caller, false};
  std::printf("line %s: %s, caller's charset %s\n", kind.c_str(), what.c_str(), charset.c_str());
  std::printf(
      "  echo latency, us (caller's byte to its echo;    keys    door p50      p99 |  floor p50      p99 |"
      " ratio | lost\n");
  std::printf("  x and Backspace unless told: one echo each)\n");
  Latency d_b2b, f_b2b, d_typed, f_typed, d_words, f_words;
  Measure(door_r, floor_r, opt.keys, OneSendKey, 0, &d_b2b, &f_b2b);
  PrintLatencyRow("back to back", opt.keys, d_b2b, f_b2b);
  std::fflush(stdout);
  if (opt.typing_keys > 0) {
    Measure(door_r, floor_r, opt.typing_keys, OneSendKey, 100000, &d_typed, &f_typed);
    PrintLatencyRow("typing pace (gaps 0-100 ms)", opt.typing_keys, d_typed, f_typed);
  }
  Measure(door_r, floor_r, opt.keys, WordKey, 0, &d_words, &f_words);
  PrintLatencyRow("back to back, words (wrap, colour)", opt.keys, d_words, f_words);
  std::fflush(stdout);

  if (wraps) {
    std::printf("  a typed word wraps (window %d columns, %d rows): time to the last byte of the redraw,\n",
                g.width, g.rows);
    std::printf("  next to the floor sending the same bytes in one write\n");
    Latency d_in, f_in, d_bot, f_bot, cpu_in, cpu_bot;
    for (int i = 0; i < opt.wraps; ++i) {
      // Who goes first alternates, as with the keys.
      if (i % 2 == 0) WrapOnce(k.door_caller, pid, inner, &d_in, &cpu_in);
      FloorOnce(k.floor_caller, '0', inner.answer.size(), &f_in);
      if (i % 2 == 1) WrapOnce(k.door_caller, pid, inner, &d_in, &cpu_in);
      if (i % 2 == 0) WrapOnce(k.door_caller, pid, bottom, &d_bot, &cpu_bot);
      FloorOnce(k.floor_caller, '1', bottom.answer.size(), &f_bot);
      if (i % 2 == 1) WrapOnce(k.door_caller, pid, bottom, &d_bot, &cpu_bot);
    }
    char label[64];
    std::snprintf(label, sizeof label, "inner row (%zu bytes)", inner.answer.size());
    PrintLatencyRow(label, opt.wraps, d_in, f_in);
    std::snprintf(label, sizeof label, "bottom row, scrolls (%zu bytes)", bottom.answer.size());
    PrintLatencyRow(label, opt.wraps, d_bot, f_bot);
    std::printf(
        "    the door's own CPU for the wrapping key, us: inner row p50 %.1f p99 %.1f, bottom row p50 %.1f"
        " p99 %.1f\n",
        cpu_in.P(0.5), cpu_in.P(0.99), cpu_bot.P(0.5), cpu_bot.P(0.99));
    std::fflush(stdout);
  } else if (opt.wraps > 0) {
    std::printf("  wraps: the caller's window could not be measured\n");
  }

  if (opt.strace_keys > 0) {
    std::printf(
        "  system calls of the door (strace -c)                   per         calls   (the most frequent)\n");
    CountKeySyscalls(pid, door_r, opt.strace_keys, OneSendKey, "x and Backspace, back to back");
    CountKeySyscalls(pid, door_r, opt.strace_keys, WordKey, "words, back to back");
    DrainQuiet(k.door_caller, 100);
    std::fflush(stdout);
  }

  if (opt.paste) {
    WriteAll(k.door_caller, "\x17");
    DrainQuiet(k.door_caller, 100);
    std::size_t door_back = 0, floor_back = 0;
    const double door_ms = Paste(k.door_caller, &door_back);
    const double floor_ms = Paste(k.floor_caller, &floor_back);
    std::printf(
        "  64 KB paste to the last byte of its echo: door %.1f ms (%zu bytes back), floor %.1f ms (%zu "
        "bytes)\n",
        door_ms, door_back, floor_ms, floor_back);
    std::printf("    %.2fx the floor (goal: within 5x), %.2f bytes back per pasted byte\n",
                floor_ms > 0 ? door_ms / floor_ms : 0.0, static_cast<double>(door_back) / 65536.0);
    if (opt.strace_keys > 0) {
      // Once more under strace, for the door's reads and writes of the line
      // (the chat log's writes among them); the time above is without it.
      WriteAll(k.door_caller, "\x17");
      DrainQuiet(k.door_caller, 100);
      std::size_t again = 0;
      const auto calls = CountSyscalls(pid, "the paste again (strace -c)", 1, "paste",
                                       [&] { Paste(k.door_caller, &again); });
      long reads = 0, writes = 0;
      for (const auto& [n, name] : calls) {
        if (name == "read" || name == "recvfrom" || name == "readv") reads += n;
        if (name == "write" || name == "sendto" || name == "writev" || name == "sendmsg") writes += n;
      }
      std::printf("    reads %ld, writes %ld: %.2f writes per read (goal: at most 2)\n", reads, writes,
                  reads > 0 ? static_cast<double>(writes) / static_cast<double>(reads) : 0.0);
    }
    std::fflush(stdout);
  }
  const ProcStat door_mem = ReadProc(pid);

  if (with_consoles) {
    Consoles cons;
    const std::size_t slash = opt.door.rfind('/');
    const std::string console =
        (slash == std::string::npos ? std::string(".") : opt.door.substr(0, slash)) + "/duolin-console";
    if (!cons.Start(2, dir, console)) std::printf("  consoles: cannot start\n");
    cons.WaitQuiet(500);
    DrainQuiet(k.door_caller, 100);
    std::vector<ProcStat> a{ReadProc(pid)}, b;
    for (auto& c : cons.list) a.push_back(ReadProc(c->pid));
    std::this_thread::sleep_for(std::chrono::seconds(opt.idle_seconds));
    b.push_back(ReadProc(pid));
    for (auto& c : cons.list) b.push_back(ReadProc(c->pid));
    std::printf("  idle %d s in a chat waiting for keys, two consoles attached:\n", opt.idle_seconds);
    std::printf("    %-12s %14s %12s %10s   (goal: < 0.01 %%, <= 2/s each)\n", "", "CPU % of core",
                "wake-ups/s", "RSS kB");
    for (std::size_t i = 0; i < a.size(); ++i) {
      const std::string name = i == 0 ? "door" : "console " + std::to_string(i);
      std::printf("    %-12s %14.4f %12.2f %10ld\n", name.c_str(),
                  100.0 * (b[i].cpu_seconds - a[i].cpu_seconds) / opt.idle_seconds,
                  static_cast<double>(b[i].switches - a[i].switches) / opt.idle_seconds, b[i].rss_kb);
    }

    if (opt.strace_keys > 0) {
      std::printf("  system calls of the door idle in the chat, two consoles attached (strace -c):\n");
      CountSyscalls(pid, "waiting for keys", 10, "s",
                    [] { std::this_thread::sleep_for(std::chrono::seconds(10)); });
    }

    Latency d_cons, f_none;
    Measure(door_r, floor_r, opt.keys, OneSendKey, 0, &d_cons, &f_none);
    PrintLatencyRow("back to back, consoles attached", opt.keys, d_cons, f_none);
    cons.WaitQuiet(300);
    DrainQuiet(k.door_caller, 100);

    // The sysop at console 1 switches between the two chat configurations:
    // each switch draws a whole large ANSI screen for the caller, and the
    // consoles get the whole screen changed.
    cons.Type(0, "\x1dk");  // take the keyboard
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    double caller_s = 0, console_s = 0;
    std::size_t caller_bytes = 0;
    uint64_t console_bytes = 0;
    for (int i = 0; i < opt.switches; ++i) {
      cons.Type(0, "\x19");
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      cons.Type(0, i % 2 ? "0" : "1");
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      DrainQuiet(k.door_caller, 50);
      cons.WaitQuiet(100);
      const uint64_t drawn0 = cons.list[1]->bytes;
      const auto t0 = Clock::now();
      cons.Type(0, "\r");
      Clock::time_point last = t0;
      caller_bytes += DrainQuiet(k.door_caller, 200, &last);
      caller_s += std::chrono::duration<double>(last - t0).count();
      cons.WaitQuiet(200);
      const int64_t cl = cons.list[1]->last_ns;
      console_s += std::max(0.0, static_cast<double>(cl - t0.time_since_epoch().count()) / 1e9);
      console_bytes += cons.list[1]->bytes - drawn0;
    }
    std::printf(
        "  large ANSI screen (two chat screens of %zu bytes, %d switches by the sysop at console 1):\n",
        DenseScreen(1).size(), opt.switches);
    std::printf(
        "    to the caller:   %12.0f bytes/s  (%zu bytes; %.2f ms a screen until its last byte arrived)\n",
        caller_s > 0 ? static_cast<double>(caller_bytes) / caller_s : 0.0, caller_bytes,
        1000.0 * caller_s / opt.switches);
    std::printf(
        "    to console 2:    %12.0f bytes/s  (%llu bytes drawn on its terminal; %.2f ms a screen until"
        " drawn)\n",
        console_s > 0 ? static_cast<double>(console_bytes) / console_s : 0.0,
        static_cast<unsigned long long>(console_bytes), 1000.0 * console_s / opt.switches);
    std::printf("  resident memory: door %ld kB, console %ld kB (goal: < 4096 kB)\n", ReadProc(pid).rss_kb,
                ReadProc(cons.list[0]->pid).rss_kb);
    cons.Stop();
  } else {
    std::printf("  resident memory: door %ld kB\n", door_mem.rss_kb);
  }

  const char quit = 0x11;
  if (write(k.door_caller, &quit, 1) != 1) std::perror("write");
  DrainQuiet(k.door_caller, 1000);
  close(k.door_caller);
  close(k.floor_caller);
  int st = 0;
  waitpid(pid, &st, 0);
  waitpid(fp, &st, 0);
  fs::remove_all(dir);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--idle-seconds") opt.idle_seconds = std::atoi(argv[i + 1]);
    if (a == "--keys") opt.keys = std::atoi(argv[i + 1]);
    if (a == "--typing-keys") opt.typing_keys = std::atoi(argv[i + 1]);
    if (a == "--switches") opt.switches = std::atoi(argv[i + 1]);
    if (a == "--wraps") opt.wraps = std::atoi(argv[i + 1]);
    if (a == "--strace-keys") opt.strace_keys = std::atoi(argv[i + 1]);
    if (a == "--paste") opt.paste = std::atoi(argv[i + 1]) != 0;
    if (a == "--door") opt.door = argv[i + 1];
    if (a == "--charsets") {
      opt.charsets.clear();
      std::stringstream ss(argv[i + 1]);
      for (std::string w; std::getline(ss, w, ',');) opt.charsets.push_back(w);
    }
    if (a == "--lines") {
      opt.lines.clear();
      std::stringstream ss(argv[i + 1]);
      for (std::string w; std::getline(ss, w, ',');) opt.lines.push_back(w);
    }
  }
  signal(SIGPIPE, SIG_IGN);
  std::printf("DUOLIN session harness: the door (%s) in a forced chat, a caller on each line kind\n",
              opt.door.c_str());
  bool first = true;
  for (const std::string& kind : opt.lines) {
    if (kind != "fd" && kind != "pty" && kind != "tcp" && kind != "tcpfd") {
      std::printf("unknown line kind %s (fd, pty, tcp, tcpfd)\n", kind.c_str());
      continue;
    }
    for (const std::string& charset : opt.charsets) {
      RunKind(opt, kind, charset, first);
      first = false;
    }
  }
  return 0;
}
