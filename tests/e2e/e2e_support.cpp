/*
 * Runs the door as a child process, gathers the bytes it sends on its descriptors and replays them
 * on an emulated 25x80 screen that a test can query by cell, row or text. A test prepares a system
 * directory first, sets up descriptors and environment in the forked child, then alternates
 * sending with collecting in the parent. Collected bytes pile up in strings the test owns, and
 * screens are fed from those. Waiting for the exit can go on draining output, so that the child
 * does not block on a full descriptor. Tests that need real terminal windows drive a private tmux
 * server through shell commands instead.
 */
#include "e2e/e2e_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "host/codec/cp437.h"

namespace e2e {

std::string Bin(const std::string& name) { return std::string(DUOLIN_BINARY_DIR) + "/" + name; }

std::string Door() { return Bin("duolin"); }

std::string AsCp437Terminal(const std::string& bytes) {
  std::string out;
  for (unsigned char b : bytes) {
    // Escape sequences are plain ASCII, so they pass through unchanged. Only the high bytes turn
    // into several: 0xDB, the full block, becomes the three bytes E2 96 88.
    if (b >= 0x80) {
      out += host::Cp437ToUtf8(b);
    } else {
      out.push_back(static_cast<char>(b));
    }
  }
  return out;
}

Screen::Screen() {
  vt_ = vterm_new(25, 80);
  vterm_set_utf8(vt_, 1);
  screen_ = vterm_obtain_screen(vt_);
  vterm_screen_reset(screen_, 1);
}

// The VTermScreen belongs to the VTerm and is freed with it, so screen_ needs no release of its
// own.
Screen::~Screen() { vterm_free(vt_); }

void Screen::Feed(const std::string& utf8) {
  // The emulator keeps its parser state between calls, so output may be fed in pieces, even split
  // inside an escape sequence.
  if (!utf8.empty()) vterm_input_write(vt_, utf8.data(), utf8.size());
}

uint32_t Screen::At(int row, int col) const {
  VTermScreenCell cell;
  // libvterm counts from 0: row 18, column 26 here is its position {17, 25}.
  vterm_screen_get_cell(screen_, VTermPos{row - 1, col - 1}, &cell);
  return cell.chars[0];
}

uint32_t Screen::Glyph(int row, int col) const {
  const uint32_t u = At(row, col);
  return u == 0 ? ' ' : u;
}

std::string Screen::Row(int row, char other) const {
  std::string s;
  for (int col = 1; col <= 80; ++col) {
    const uint32_t u = Glyph(row, col);
    s.push_back(u < 0x80 ? static_cast<char>(u) : other);
  }
  return s;
}

std::string Screen::RowAscii(int row) const {
  std::string s = Row(row);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

std::string Screen::Text() const {
  std::string s;
  for (int row = 1; row <= 25; ++row) s += Row(row) + "\n";
  return s;
}

bool Has(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

void LineAsFd3(int line) {
  const int devnull = open("/dev/null", O_RDWR);
  // dup2 leaves close-on-exec off on the new descriptor, so 0 to 3 survive the exec even when
  // `line` was opened with SOCK_CLOEXEC. `line` must not be 0, 1 or 2, which are replaced before
  // it is copied.
  dup2(devnull, 0);
  dup2(devnull, 1);
  dup2(devnull, 2);
  dup2(line, 3);
}

void SampleSystem(const testing_support::TempDir& dir, std::initializer_list<int> nodes) {
  namespace fs = std::filesystem;
  fs::copy(std::string(DUOLIN_SOURCE_DIR) + "/data/sample", dir.path(),
           fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  for (int n : nodes) {
    // exitinfo.example arrives with the recursive copy above, so that copy has to come first.
    fs::copy_file(dir / "exitinfo.example", dir / ("exitinfo." + std::to_string(n)),
                  fs::copy_options::overwrite_existing);
  }
}

std::string EzycomSystem(const testing_support::TempDir& dir, const core::CallerRecord& caller) {
  testing_support::WriteFile(dir / "CONFIG.EZY", testing_support::ConfigImage());
  testing_support::WriteFile(dir / "CONSTANT.EZY",
                             testing_support::ConstantImage("Mara Quill", "Sysop", "Harbour Town"));
  testing_support::WriteFile(dir / "exitinfo.1", testing_support::Encode(caller));
  // The page's screens and tune and the chat's screen in the system's
  // directory: a tune of short pauses, so a key is seen within a tenth of a
  // second, long enough that the page runs its whole half minute.
  testing_support::WriteFile(dir / "orvane.ctl", "[DUOLIN]\r\nPATH.ANS " + dir.path() + "/\r\nPATH.PAGE " +
                                                     dir.path() + "/\r\n[END]\r\n");
  std::string tune = "; pauses only\r\n";
  // 400 pauses of a tenth of a second make 40 seconds, more than the page's 30.
  for (int i = 0; i < 400; ++i) tune += "WAIT 100\r\n";
  testing_support::WriteFile(dir / "PAUSES.KQP", tune);
  testing_support::WriteFile(dir / "ONLINE.BBS", std::string(4 * 128, '\0'));  // a chat writes its slot
  namespace fs = std::filesystem;
  for (const char* f : {"duolin0.cfg", "Duolin0.ans"})
    fs::copy_file(std::string(DUOLIN_SOURCE_DIR) + "/data/sample/" + f, dir / f,
                  fs::copy_options::overwrite_existing);
  return dir.path();
}

core::CallerRecord AdaLovelace() {
  core::CallerRecord r;
  r.Baud = 38400;
  r.ComPort = 1;
  r.UserName = "Ada Lovelace";
  r.Handle = "Countess";
  r.Security = 100;
  r.TimeLeft = 60;
  return r;
}

void Collect(const std::vector<Source>& srcs, int quiet_ms, int deadline_ms,
             const std::function<bool()>& done) {
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    // Tested before the first poll, so a condition that already holds returns without reading
    // anything.
    if (done && done()) return;
    std::vector<pollfd> p;
    std::vector<const Source*> which;
    for (const Source& s : srcs) {
      if (s.ended && *s.ended) continue;
      p.push_back(pollfd{s.fd, POLLIN, 0});
      which.push_back(&s);
    }
    if (p.empty()) return;
    // With a condition, the poll wakes every 20 ms to test it again and quiet_ms plays no part.
    // Without one, a poll that times out means the descriptors were quiet for quiet_ms, which ends
    // the collecting.
    const int n = poll(p.data(), p.size(), done ? 20 : quiet_ms);
    if (n <= 0 && !done) return;
    for (std::size_t i = 0; n > 0 && i < p.size(); ++i) {
      if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[65536];
      const ssize_t r = read(p[i].fd, buf, sizeof buf);
      if (r > 0) {
        which[i]->sink->append(buf, static_cast<std::size_t>(r));
      } else if (which[i]->ended) {
        *which[i]->ended = true;
      }
    }
    // After the read, so that a zero deadline still takes one look.
    if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(deadline_ms)) return;
  }
}

bool CollectUntil(const std::vector<Source>& srcs, const std::function<bool()>& done, int quiet_ms,
                  int timeout_ms) {
  Collect(srcs, 0, timeout_ms, done);
  // Collect does not say why it returned, so the condition is asked again to tell success from a
  // timeout.
  if (!done()) return false;
  // Takes in the rest of a screen still being drawn. A door that never falls quiet is cut off
  // after about 10 seconds, and the result is still true.
  Collect(srcs, quiet_ms, 10000);
  return true;
}

bool CollectUntil(const std::vector<Source>& srcs, const std::string& sink, const std::string& needle,
                  int quiet_ms, int timeout_ms) {
  // The whole sink is searched, not just new bytes, so a needle received earlier matches at once.
  // `sink` has to be one of the strings that `srcs` fills, or it never grows.
  return CollectUntil(
      srcs, [&] { return Has(sink, needle); }, quiet_ms, timeout_ms);
}

void Send(int fd, const std::string& s) {
  // A short write counts as a failure too. The assertion leaves only this function, so the calling
  // test runs on unless it checks for the failure itself.
  ASSERT_EQ(write(fd, s.data(), s.size()), static_cast<ssize_t>(s.size()));
}

bool Reaped(pid_t pid, int* code) {
  int st = 0;
  // waitpid gives 0 while the child runs and -1 on an error, and both count as not ended. Success
  // consumes the exit status, so a pid must not be asked about again after true.
  if (waitpid(pid, &st, WNOHANG) != pid) return false;
  *code = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return true;
}

int WaitExit(pid_t pid, int tries, const std::function<void()>& between) {
  // Without between(), 2000 tries of 10 ms give the child about 20 seconds.
  for (int i = 0; i < tries; ++i) {
    int code = 0;
    if (Reaped(pid, &code)) return code;
    if (between) {
      between();
    } else {
      usleep(10000);
    }
  }
  kill(pid, SIGKILL);
  // This wait may block, since SIGKILL cannot be caught, and it leaves no zombie. The -1 below
  // cannot be mistaken for an exit code, which is never negative.
  waitpid(pid, nullptr, 0);
  return -1;
}

int WaitExit(pid_t pid, const std::vector<Source>& sinks) {
  return WaitExit(pid, 2000, [&] {
    Collect(sinks, 10, 0);
    usleep(5000);  // a closed line polls as readable at once
  });
}

void DoorEnv(const testing_support::TempDir& dir, const char* charset) {
  setenv("EZY", dir.path().c_str(), 1);
  setenv("DUOLIN_HOME", dir.path().c_str(), 1);
  setenv("DUOLIN_CONSOLE_DIR", (dir.path() + "/consoles").c_str(), 1);
  setenv("TERM", "xterm-256color", 1);
  unsetenv("DUOLIN_LINE");
  if (charset != nullptr && *charset != '\0') {
    setenv("DUOLIN_CHARSET", charset, 1);
  } else {
    unsetenv("DUOLIN_CHARSET");
  }
  // _exit skips the exit handlers and stdio buffers inherited from the test process.
  if (chdir(dir.path().c_str()) != 0) _exit(126);
}

std::string Shell(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  // A failed popen looks the same as a command that printed nothing, and the command's exit status
  // is dropped.
  if (p == nullptr) return out;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// The process id keeps test programs running at the same time on separate servers.
Tmux::Tmux() : name_("duolin-e2e-" + std::to_string(getpid())) {}

Tmux::~Tmux() {
  Shell(Cmd("kill-server") + " 2>/dev/null");
  if (!socket_.empty()) unlink(socket_.c_str());  // a killed server leaves it behind
}

bool Tmux::Installed() { return Shell("tmux -V 2>/dev/null").find("tmux") != std::string::npos; }

std::string Tmux::Cmd(const std::string& args) const { return "tmux -L " + name_ + " -f /dev/null " + args; }

void Tmux::Start(const std::string& window, const std::string& command) const {
  // The first call creates the session and with it the server; later ones add windows to it. Both
  // are detached, so the size is given explicitly. `command` is wrapped in single quotes below and
  // must not contain any.
  const std::string how = started_ ? "new-window -d -t duolin -n " + window
                                   : "new-session -d -s duolin -n " + window + " -x 100 -y 30";
  Shell(Cmd(how + " '" + command + "'"));
  if (!started_) {
    // The path can be asked for only once the server runs; the destructor needs it to remove the
    // socket.
    socket_ = Shell(Cmd("display-message -p '#{socket_path}'"));
    while (!socket_.empty() && socket_.back() == '\n') socket_.pop_back();
  }
  started_ = true;
}

void Tmux::Keys(const std::string& window, const std::string& keys) const {
  Shell(Cmd("send-keys -t duolin:" + window + " " + keys));
}

std::string Tmux::Pane(const std::string& window) const {
  return Shell(Cmd("capture-pane -p -t duolin:" + window));
}

std::string Tmux::Line(const std::string& window, int n) const {
  const std::string p = Pane(window);
  std::size_t at = 0;
  // Each pass moves `at` just past the next newline. For "a\nb\n" and n = 2 it stops at 2 and the
  // result is "b"; for n = 3 it reaches 4, the size, and the result is empty.
  for (int i = 1; i < n && at != std::string::npos; ++i) {
    at = p.find('\n', at);
    if (at != std::string::npos) ++at;
  }
  if (at == std::string::npos || at >= p.size()) return "";
  return p.substr(at, p.find('\n', at) - at);
}

}  // namespace e2e
