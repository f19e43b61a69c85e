// duolin-console's run: the listing, the attach loop and the console's own
// line. The screen is kept as a Frame built from the door's diffs and shown
// through a host::Screen, so that RealPresenter draws it exactly as it
// draws the door's own.
#include "console/client.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>

#include "console/sound.h"
#include "host/codec/console_proto.h"
#include "host/codec/cp437.h"
#include "host/codec/keys.h"
#include "host/linux/console_dir.h"
#include "host/linux/ends.h"
#include "host/linux/presenter.h"
#include "host/version.h"

namespace console_client {

namespace console = host::console;
namespace keys = host::keys;
namespace kbflag = host::kbflag;
using host::AddEndAction;
using host::ChooseConsoleDir;
using host::ConsoleDirChoice;
using host::Cp437ToUtf8;
using host::Key;
using host::RealPresenter;
using host::Screen;
using host::VersionText;

namespace {

int g_pipe[2] = {-1, -1};
volatile sig_atomic_t g_winch = 0;
volatile sig_atomic_t g_quit = 0;

void OnSignal(int sig) {
  const int saved = errno;
  if (sig == SIGWINCH) {
    g_winch = 1;
  } else {
    g_quit = sig;
  }
  if (g_pipe[1] >= 0) {
    ssize_t r = write(g_pipe[1], "x", 1);
    (void)r;
  }
  errno = saved;
}

void InstallSignals() {
  static bool done = false;  // the wait for a node and the attach after it share one pipe
  if (done) return;
  done = true;
  if (pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) g_pipe[0] = g_pipe[1] = -1;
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
  return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
}

std::string Utf8(const std::string& cp437) {
  std::string s;
  for (char c : cp437) s += Cp437ToUtf8(static_cast<uint8_t>(c));
  return s;
}

void Say(FILE* f, const std::string& s) {
  std::fputs(s.c_str(), f);
  std::fflush(f);
}

// Another user's directory could hold a socket that is not a door at all,
// and the sysop's keys must not go there.
bool DirTrusted(const std::string& dir, std::string* why) {
  struct stat st;
  if (lstat(dir.c_str(), &st) != 0) {
    *why = dir + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISDIR(st.st_mode) || (st.st_uid != geteuid() && st.st_uid != 0) || (st.st_mode & 022) != 0) {
    *why = dir + " is not a directory of this user's alone";
    return false;
  }
  return true;
}

int Connect(const std::string& path, std::string* why) {
  sockaddr_un sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sun_family = AF_UNIX;
  if (path.size() >= sizeof sa.sun_path) {
    *why = "path too long: " + path;
    return -1;
  }
  std::memcpy(sa.sun_path, path.data(), path.size());
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *why = std::strerror(errno);
    return -1;
  }
  if (connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
    const int err = errno;
    *why = std::strerror(err);
    close(fd);
    errno = err;  // the caller may tell a missing door from other failures
    return -1;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  return fd;
}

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

enum class Got { kMessage, kClosed, kTimeout, kBad };

// The next message from the door, waiting at most until deadline_ms.
Got Receive(int fd, console::Reader& r, console::Message* m, uint64_t deadline_ms) {
  for (;;) {
    const console::ReadResult res = console::Next(r, m);
    if (res == console::ReadResult::kMessage) return Got::kMessage;
    if (res == console::ReadResult::kMalformed) return Got::kBad;
    const uint64_t now = NowMs();
    if (now >= deadline_ms) return Got::kTimeout;
    struct pollfd p = {fd, POLLIN, 0};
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

std::string SinceText(int64_t since) {
  if (since <= 0) return "-";
  const time_t t = static_cast<time_t>(since);
  struct tm tm;
  localtime_r(&t, &tm);
  char buf[32];
  strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

std::string Pad(std::string s, std::size_t w) {
  if (s.size() < w) s.append(w - s.size(), ' ');
  return s;
}

std::string PageMark(const console::Page& p) {
  return "PAGING " + std::to_string(p.seconds_left) + " s left";
}

int List(const std::string& dir) {
  std::string why;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) {
    Say(stdout, "No running nodes (" + dir + ": " + std::strerror(errno) + ").\n");
    return 0;
  }
  std::vector<int> nodes;
  while (dirent* e = readdir(d)) {
    int node;
    if (console::ParseSocketName(e->d_name, &node)) nodes.push_back(node);
  }
  closedir(d);
  std::sort(nodes.begin(), nodes.end());
  if (!DirTrusted(dir, &why)) {
    Say(stderr, "duolin-console: " + why + "\n");
    return 1;
  }
  std::string table;
  for (int node : nodes) {
    const int fd = Connect(dir + "/" + console::SocketName(node), &why);
    if (fd < 0) continue;  // a socket left behind by a door that died
    std::vector<uint8_t> hello;
    console::EncodeHello(console::Hello{console::kVersion, console::kModeList}, &hello);
    console::Reader r;
    r.max_payload = console::kMaxToClient;
    console::Message m;
    console::Welcome w;
    console::NodeInfo info;
    console::Page page;
    bool have_welcome = false, have_info = false;
    uint8_t reason = 0;
    const uint64_t deadline = NowMs() + 2000;
    if (SendAll(fd, hello, 2000)) {
      // The door says all it has to say and closes.
      bool bye = false;
      while (!bye && Receive(fd, r, &m, deadline) == Got::kMessage) {
        switch (m.type) {
          case console::kWelcome:
            have_welcome = console::DecodeWelcome(m, &w) || have_welcome;
            break;
          case console::kNodeInfo:
            have_info = console::DecodeNodeInfo(m, &info) || have_info;
            break;
          case console::kPage:
            console::DecodePage(m, &page);
            break;
          case console::kBye:
            bye = console::DecodeBye(m, &reason);
            break;
          default:
            break;  // the listing needs nothing else
        }
      }
    }
    close(fd);
    std::string row = Pad(std::to_string(node), 6);
    if (have_welcome && have_info) {
      row += Pad(Utf8(info.caller), 26) + Pad(Utf8(info.activity), 22) + SinceText(info.since);
      if (page.paging) row += "  " + PageMark(page);
    } else {
      row += reason != 0 ? console::ByeText(reason) : "(not answering)";
    }
    table += row + "\n";
  }
  if (table.empty()) {
    Say(stdout, "No running nodes in " + dir + ".\n");
    return 0;
  }
  Say(stdout, Pad("Node", 6) + Pad("Caller", 26) + Pad("Activity", 22) + "Since\n" + table);
  return 0;
}

// The attached console's state besides the screen.
struct View {
  int node = 0;
  std::string caller;
  bool typing = false;
  uint8_t locks = 0;
  std::string hint;  // a word for the sysop, until the next key
  console::Page page;
  std::size_t keys_waiting = 0;  // typed keys the door is not taking now
};

// The console's own line, fitted to the terminal's width (cols).
std::string Line(const View& v, const keys::Commands& cmd, std::size_t cols) {
  if (cmd.armed) return " " + keys::MenuText(true);
  if (!v.hint.empty()) return " " + v.hint;
  if (v.keys_waiting > 0) {
    return " Node " + std::to_string(v.node) + " takes no keys now: " + std::to_string(v.keys_waiting) +
           (v.keys_waiting == 1 ? " key waits" : " keys wait") + " here, none lost | Ctrl-] d detach";
  }
  if (v.page.paging) {
    const std::string p = " Node " + std::to_string(v.node) + " PAGES | " +
                          std::to_string(v.page.seconds_left) + " s left | " +
                          (v.typing ? "Enter answers" : "Ctrl-] k, then Enter answers");
    return p + " | " + v.caller.substr(0, cols > p.size() + 3 ? cols - p.size() - 3 : 0);
  }
  const std::string rest = " | " + std::string(v.typing ? "typing" : "watching") + " | " +
                           keys::LocksText(v.locks) + " | Ctrl-] d detach";
  std::string head = " Node " + std::to_string(v.node) + " | ";
  const std::size_t room = cols > head.size() + rest.size() ? cols - head.size() - rest.size() : 0;
  return head + v.caller.substr(0, room) + rest;
}

void Show(const console::Frame& f, uint8_t bells, Screen* s) {
  s->SetCells(f.cells);
  s->Window(1, 1, Screen::kCols, s->Rows());
  s->GotoXY(f.cursor_col, f.cursor_row);
  s->SetCursorVisible(f.cursor_visible);
  for (uint8_t i = 0; i < bells; ++i) s->Write(std::string("\a"));
}

// Connects to node's socket and says hello; the door's welcome in *w. On
// failure the reason is in *why and the result is -1.
int Handshake(const std::string& dir, int node, bool watch, console::Reader* in, console::Welcome* w,
              std::string* why, bool* not_served = nullptr) {
  const std::string path = dir + "/" + console::SocketName(node);
  const int fd = Connect(path, why);
  // Not there, or left by a door that died: no door serves the node yet.
  if (not_served) *not_served = fd < 0 && (errno == ENOENT || errno == ECONNREFUSED);
  if (fd < 0) {
    *why = "no node " + std::to_string(node) + " at " + path + ": " + *why;
    return -1;
  }
  // Little in the kernel: typed keys the door does not take wait in the
  // console's own queue, where they are counted on its line.
  const int small = 16 * 1024;
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  std::vector<uint8_t> out;
  console::EncodeHello(console::Hello{console::kVersion, watch ? console::kModeWatch : console::kModeType},
                       &out);
  console::Message m;
  uint8_t reason = 0;
  why->clear();
  if (SendAll(fd, out, 3000)) {
    const Got g = Receive(fd, *in, &m, NowMs() + 3000);
    bool bye = false;
    if (g == Got::kMessage) {
      switch (m.type) {
        case console::kWelcome:
          if (console::DecodeWelcome(m, w) && w->version == console::kVersion) return fd;
          break;
        case console::kBye:
          bye = console::DecodeBye(m, &reason);
          break;
        default:
          break;  // a door answers a hello with one of those two
      }
    }
    if (bye) {
      *why = console::ByeText(reason);
    } else {
      *why = g == Got::kTimeout ? "the door does not answer" : "the door closed the connection";
    }
  }
  close(fd);
  *why = "node " + std::to_string(node) + ": " + (why->empty() ? "no answer" : *why);
  return -1;
}

// One attached console: the door's connection, its screen, the sysop's keys
// and, while the door runs a shell for this console, the terminal handed
// over to it. Run() loops until end says why it stopped.
class Attached {
 public:
  Attached(int fd, console::Reader in, const console::Welcome& w, std::unique_ptr<RealPresenter> p,
           ConsoleSound* sound)
      : fd_(fd),
        in_(std::move(in)),
        p_(std::move(p)),
        sound_(sound),
        frame_(console::BlankFrame(w.rows)),
        mirror_(w.rows) {
    v_.node = w.node;
    Show(frame_, 0, &mirror_);
    // Bells of the sound go where the screen's own bells go.
    sound_->SetBell([this] { mirror_.Write(std::string("\a")); });
  }
  ~Attached() {
    sound_->Off();
    sound_->SetBell(nullptr);
    if (shelled_) tcsetattr(STDIN_FILENO, TCSANOW, &shell_saved_);
    p_.reset();  // the terminal back as it was
    close(fd_);
  }

  void Run() {
    Consume();  // what came with the welcome
    while (end.empty()) {
      Flush();  // say what there is to say before waiting
      if (!end.empty()) break;
      v_.keys_waiting = held_ ? KeysWaiting() : 0;
      p_->SetLine(Line(v_, cmd_, static_cast<std::size_t>(p_->LineWidth())), cmd_.armed);
      p_->Draw(mirror_);
      WaitOnce();
    }
  }

  std::string end;  // why the loop ended
  int code = 0;

 private:
  // Keys the door has not taken yet go into the send queue up to this many
  // bytes; the rest wait here, in order, and none is dropped. The console's
  // own line says so while the door takes nothing.
  static constexpr std::size_t kOutLimit = 16 * 1024;

  // Moves waiting keys into the send queue while it has room.
  void QueueKeys() {
    while (!keys_out_.empty() && out_.size() < kOutLimit) {
      const std::size_t n = std::min(keys_out_.size(), console::kMaxKeysPerMessage);
      const std::vector<Key> part(keys_out_.begin(), keys_out_.begin() + static_cast<std::ptrdiff_t>(n));
      console::EncodeKeys(part.data(), n, &out_);
      sent_keys_.push_back({out_.size(), n});
      keys_out_.erase(keys_out_.begin(), keys_out_.begin() + static_cast<std::ptrdiff_t>(n));
    }
  }
  // Keys typed here that the door has not taken.
  std::size_t KeysWaiting() const {
    std::size_t n = keys_out_.size();
    for (const auto& k : sent_keys_) n += k.keys;
    return n;
  }
  // The socket took n bytes from the front of the send queue.
  void Sent(std::size_t n) {
    for (auto& k : sent_keys_) k.end = k.end > n ? k.end - n : 0;
    while (!sent_keys_.empty() && sent_keys_.front().end == 0) sent_keys_.pop_front();
  }

  void Take(const std::vector<Key>& ks) {
    for (const Key& k : ks) {
      Key pass;
      const keys::Command c = keys::Feed(cmd_, k, true, &pass);
      if (c != keys::Command::kMenu) v_.hint.clear();
      switch (c) {
        case keys::Command::kNone:
          if (v_.typing) {
            keys_out_.push_back(pass);
          } else {
            v_.hint = "Watching: Ctrl-] k to type here";
          }
          break;
        case keys::Command::kDetach: {
          end = "detached from node " + std::to_string(v_.node);
          const std::size_t left = KeysWaiting();
          if (left > 0) end += " (" + std::to_string(left) + " keys the door had not taken were not sent)";
          break;
        }
        case keys::Command::kScrollLock:
        case keys::Command::kNumLock:
        case keys::Command::kCapsLock: {
          if (!v_.typing) {
            v_.hint = "Watching: Ctrl-] k to type here";
            break;
          }
          const uint8_t bit = c == keys::Command::kScrollLock ? kbflag::kScrollLock
                              : c == keys::Command::kNumLock  ? kbflag::kNumLock
                                                              : kbflag::kCapsLock;
          // A toggle, not the flags computed from the door's last report:
          // several pressed before the door answers all count.
          console::EncodeLockToggle(bit, &out_);
          break;
        }
        case keys::Command::kTakeKeyboard:
          console::EncodeTakeKeyboard(&out_);
          break;
        case keys::Command::kRedraw:
          p_->Redraw();
          break;
        default:
          break;
      }
    }
    QueueKeys();
  }

  // A shell the door runs for this console: the terminal is the shell's,
  // raw, its bytes going to the door and the shell's coming back, until
  // the door says it ended.
  void ShellSize() {
    console::ShellSize sz;
    struct winsize ws;
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
      sz.rows = ws.ws_row;
      sz.cols = ws.ws_col;
    }
    const char* term = std::getenv("TERM");
    std::string t = term ? term : "";
    const bool plain =
        t.size() <= console::kMaxTermName && std::all_of(t.begin(), t.end(), [](char c) {
          return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '+' || c == '-' || c == '_';
        });
    sz.term = plain ? t : "";
    console::EncodeShellSize(sz, &out_);
  }
  void ShellBegin() {
    if (shelled_) return;
    shelled_ = true;
    p_->StepAside();
    if (tcgetattr(STDIN_FILENO, &shell_saved_) == 0) {
      struct termios raw = shell_saved_;
      cfmakeraw(&raw);
      tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    }
    ShellSize();
  }
  void ShellEnd() {
    if (!shelled_) return;
    shelled_ = false;
    tcsetattr(STDIN_FILENO, TCSANOW, &shell_saved_);
    p_->TakeBack();
    if (resize_after_shell_) p_->Resize();
    resize_after_shell_ = false;
  }
  static void ShellShow(const std::vector<uint8_t>& bytes) {
    std::size_t off = 0;
    while (off < bytes.size()) {
      const ssize_t r = write(STDOUT_FILENO, bytes.data() + off, bytes.size() - off);
      if (r > 0) {
        off += static_cast<std::size_t>(r);
      } else if (r < 0 && (errno == EINTR || errno == EAGAIN)) {
        pollfd w = {STDOUT_FILENO, POLLOUT, 0};
        poll(&w, 1, 1000);
      } else {
        break;  // the terminal is gone; the loop finds out
      }
    }
  }

  // Takes every whole message the door sent so far.
  void Consume() {
    while (end.empty()) {
      const console::ReadResult res = console::Next(in_, &m_);
      if (res == console::ReadResult::kNeedMore) return;
      if (res == console::ReadResult::kMalformed) {
        NotUnderstood();
        return;
      }
      uint8_t bells = 0;
      console::NodeInfo info;
      bool typing = false;
      uint16_t hz = 0;
      uint8_t reason = 0;
      bool ok = true;
      switch (m_.type) {
        case console::kScreen:
          ok = console::ApplyScreen(m_, &frame_, &bells);
          if (ok) Show(frame_, bells, &mirror_);
          break;
        case console::kTone:
          ok = console::DecodeTone(m_, &hz);
          if (ok) sound_->Tone(hz, NowMs());
          break;
        case console::kPage:
          ok = console::DecodePage(m_, &v_.page);
          break;
        case console::kNodeInfo:
          ok = console::DecodeNodeInfo(m_, &info);
          if (ok) v_.caller = info.caller;
          break;
        case console::kLocks:
          ok = console::DecodeLocks(m_, &v_.locks);
          break;
        case console::kKeyboard:
          ok = console::DecodeKeyboard(m_, &typing);
          if (ok) v_.typing = typing;
          break;
        case console::kShellStart:
          ok = m_.payload.empty();
          if (ok) ShellBegin();
          break;
        case console::kShellEnd:
          ok = m_.payload.empty();
          if (ok) ShellEnd();
          break;
        case console::kShellOutput: {
          std::vector<uint8_t> bytes;
          if (!console::DecodeShellBytes(m_, console::kShellOutput, &bytes)) {
            end = "node " + std::to_string(v_.node) + ": the door sent a broken shell message";
            code = 1;
          } else if (shelled_) {
            ShellShow(bytes);
          }
          break;
        }
        case console::kBye:
          ok = console::DecodeBye(m_, &reason);
          if (ok) {
            end = "node " + std::to_string(v_.node) + ": " + console::ByeText(reason);
            code = reason == console::kByeSessionEnded ? 0 : 1;
          }
          break;
        default:
          ok = !console::KnownType(m_.type);  // a newer door's message is skipped
          break;
      }
      if (!ok) NotUnderstood();
    }
  }

  void NotUnderstood() {
    end = "node " + std::to_string(v_.node) + ": the door sent something this console does not understand";
    code = 1;
  }

  // Sends what the socket takes now; the rest waits for POLLOUT.
  void Flush() {
    held_ = false;
    while (!out_.empty()) {
      const ssize_t r = send(fd_, out_.data(), out_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (r > 0) {
        out_.erase(out_.begin(), out_.begin() + r);
        Sent(static_cast<std::size_t>(r));
        QueueKeys();
      } else if (r < 0 && errno == EINTR) {
        continue;
      } else {
        if (r < 0 && errno != EAGAIN) end = "the door closed the connection";
        held_ = r < 0 && errno == EAGAIN;
        break;
      }
    }
  }

  // A resize or a signal that ends the console, after the pipe woke the wait.
  void Signals() {
    char buf[64];
    while (read(g_pipe[0], buf, sizeof buf) > 0) {
    }
    if (g_winch) {
      g_winch = 0;
      if (shelled_) {
        ShellSize();
        resize_after_shell_ = true;
      } else {
        p_->Resize();
      }
    }
    if (g_quit) end = "ended by signal " + std::to_string(g_quit);
  }

  // One wait on the signals, the door's socket and the terminal, and what
  // came on each.
  void WaitOnce() {
    pollfd fds[3];
    nfds_t n = 0;
    if (g_pipe[0] >= 0) fds[n++] = {g_pipe[0], POLLIN, 0};
    const nfds_t i_sock = n;
    fds[n++] = {fd_, static_cast<short>(POLLIN | (out_.empty() ? 0 : POLLOUT)), 0};
    const nfds_t i_term = n;
    const int term_fd = shelled_ ? STDIN_FILENO : p_->InputFd();
    if (term_fd >= 0) fds[n++] = {term_fd, POLLIN, 0};
    int timeout = -1;  // nothing to do until something comes
    const uint64_t at = p_->SettleAt();
    if (at != 0) {
      const uint64_t now = NowMs();
      timeout = at <= now ? 0 : static_cast<int>(at - now);
    }
    const int r = poll(fds, n, timeout);
    if (r < 0 && errno != EINTR) {
      end = std::string("poll: ") + std::strerror(errno);
      code = 1;
      return;
    }
    if (g_pipe[0] >= 0 && fds[0].revents) {
      Signals();
      if (!end.empty()) return;
    }
    const bool term_ready = i_term < n && fds[i_term].revents;
    if (shelled_ && term_ready) {
      uint8_t buf[1024];
      const ssize_t got = read(STDIN_FILENO, buf, sizeof buf);
      if (got > 0) {
        console::EncodeShellBytes(console::kShellInput, buf, static_cast<std::size_t>(got), &out_);
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        end = "the terminal went away";
        return;
      }
    }
    typed_.clear();
    if (!shelled_) p_->SettleKeys(NowMs(), &typed_);
    if (!shelled_ && term_ready) p_->ReadKeys(NowMs(), &typed_);
    if (!typed_.empty()) Take(typed_);
    if (!shelled_ && term_ready && p_->InputFd() < 0) {
      end = "the terminal went away";
      return;
    }
    if (fds[i_sock].revents & (POLLIN | POLLHUP | POLLERR)) {
      uint8_t buf[16384];
      const ssize_t got = recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
      if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
        end = "node " + std::to_string(v_.node) + ": the door closed the connection (the session ended)";
        return;
      }
      if (got > 0) in_.buf.insert(in_.buf.end(), buf, buf + got);
      Consume();
    }
  }

  const int fd_;
  console::Reader in_;
  console::Message m_;
  std::vector<uint8_t> out_;
  std::unique_ptr<RealPresenter> p_;
  ConsoleSound* sound_;
  View v_;
  console::Frame frame_;
  Screen mirror_;
  keys::Commands cmd_;
  std::vector<Key> typed_;
  std::deque<Key> keys_out_;  // typed, not yet in the send queue
  struct KeysSent {
    std::size_t end;   // where their message ends in out_
    std::size_t keys;  // how many keys it holds
  };
  std::deque<KeysSent> sent_keys_;  // key messages in out_ the socket has not taken
  bool held_ = false;               // the socket took no more at the last send
  bool shelled_ = false;
  struct termios shell_saved_;
  bool resize_after_shell_ = false;
};

// Waits for a change in dir (a socket made there), else two seconds (the
// directory may not be there yet to be watched). False when a signal ended
// the wait (*why says which).
bool WaitForChange(const std::string& dir, int ino, bool* watching, std::string* why) {
  if (!*watching && ino >= 0)
    *watching =
        inotify_add_watch(ino, dir.c_str(), IN_CREATE | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF) >= 0;
  pollfd fds[2];
  nfds_t n = 0;
  if (g_pipe[0] >= 0) fds[n++] = {g_pipe[0], POLLIN, 0};
  if (*watching) fds[n++] = {ino, POLLIN, 0};
  poll(fds, n, 2000);
  if (g_quit) {
    *why = "ended by signal " + std::to_string(g_quit);
    return false;
  }
  char buf[4096];
  if (g_pipe[0] >= 0) {
    while (read(g_pipe[0], buf, sizeof buf) > 0) {
    }
  }
  ssize_t got;
  while (*watching && (got = read(ino, buf, sizeof buf)) > 0) {
    for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= got;) {
      inotify_event e;
      std::memcpy(&e, buf + at, sizeof e);
      // The directory itself went: watch it again once it is back.
      if (e.mask & (IN_DELETE_SELF | IN_IGNORED)) *watching = false;
      at += static_cast<ssize_t>(sizeof e + e.len);
    }
  }
  return true;
}

int Attach(const std::string& dir, int node, bool watch, ConsoleSound* sound) {
  std::string why;
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
    Say(stderr, "duolin-console: attaching needs a terminal\n");
    return 1;
  }
  InstallSignals();
  console::Reader in;
  in.max_payload = console::kMaxToClient;
  console::Welcome w;
  int fd = -1;
  // A node whose door does not serve it yet (a tcp: door serves it once its
  // caller has come) is waited for.
  const int ino = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  bool watching = false, said = false;
  for (;;) {
    bool not_served = false;
    struct stat st;
    if (lstat(dir.c_str(), &st) != 0 && errno == ENOENT) {
      not_served = true;  // the door makes the directory
    } else if (DirTrusted(dir, &why)) {
      fd = Handshake(dir, node, watch, &in, &w, &why, &not_served);
    }
    if (fd >= 0 || !not_served) break;
    if (!said) {
      Say(stdout, "duolin-console: waiting for node " + std::to_string(node) + " to start (its socket " +
                      dir + "/" + console::SocketName(node) + "; Ctrl-C ends)\n");
      said = true;
    }
    if (!WaitForChange(dir, ino, &watching, &why)) break;
  }
  if (ino >= 0) close(ino);
  if (fd < 0) {
    Say(stderr, "duolin-console: " + why + "\n");
    return 1;
  }
  std::unique_ptr<RealPresenter> p = RealPresenter::Start(&why);
  if (!p) {
    close(fd);
    Say(stderr, "duolin-console: " + why + "\n");
    return 1;
  }
  std::string end;
  int code = 0;
  {
    Attached a(fd, std::move(in), w, std::move(p), sound);
    a.Run();
    end = a.end;
    code = a.code;
  }  // the terminal back as it was before the last line
  Say(code == 0 ? stdout : stderr, "duolin-console: " + end + "\n");
  return code;
}

// A node the console waits on: its socket in notify mode.
struct Waited {
  int fd = -1;
  console::Reader in;
  bool welcomed = false;
  console::NodeInfo info;
  console::Page page;
  std::string trouble;  // why it tells nothing (an older door, refused)
  uint64_t paged_since = 0;
};

// The terminal of the interactive listing: keys one at a time, no echo,
// given back at every end.
struct termios g_list_tty;
volatile sig_atomic_t g_list_tty_set = 0;

void ListTtyBack() {
  if (g_list_tty_set) tcsetattr(STDIN_FILENO, TCSANOW, &g_list_tty);
}

// Waits for pages on every node of dir. wait_mode: quietly, and the first
// node that pages is attached; else the nodes are listed with their pages
// and a key attaches (Enter: the paging node, a digit: that node). Run()
// loops until end says why it stopped or target names the node to attach.
class NodeWatch {
 public:
  NodeWatch(const std::string& dir, const std::string& dir_note, bool wait_mode, ConsoleSound* sound)
      : dir_(dir),
        dir_note_(dir_note),
        wait_mode_(wait_mode),
        interactive_(!wait_mode),
        sound_(sound),
        ino_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (interactive_ && tcgetattr(STDIN_FILENO, &g_list_tty) == 0) {
      struct termios raw = g_list_tty;
      raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
      raw.c_cc[VMIN] = 1;
      raw.c_cc[VTIME] = 0;
      g_list_tty_set = 1;
      AddEndAction(ListTtyBack);
      tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    }
    sound_->SetBell([] { Say(stdout, "\a"); });
  }
  ~NodeWatch() {
    for (auto& [node, n] : nodes_) {
      if (n.fd >= 0) close(n.fd);
    }
    if (ino_ >= 0) close(ino_);
    sound_->Off();
    sound_->SetBell(nullptr);
    ListTtyBack();
    g_list_tty_set = 0;
  }

  void Run() {
    if (wait_mode_) Say(stdout, "duolin-console: waiting for a page (nodes in " + dir_ + "; Ctrl-C ends)\n");
    Rescan();
    while (end.empty() && target < 0) {
      if (interactive_ && changed_) Show();
      changed_ = false;
      WaitOnce();
    }
  }

  std::string end;  // why the loop ended ("done": the sysop quit)
  int target = -1;  // the node to attach to

 private:
  void Rescan() {
    if (!watching_dir_ && ino_ >= 0)
      watching_dir_ =
          inotify_add_watch(ino_, dir_.c_str(), IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_ATTRIB) >= 0;
    dir_trouble_.clear();
    std::string why;
    if (!DirTrusted(dir_, &why)) {
      dir_trouble_ = why;  // a directory that is not (yet) there, or not ours alone
      return;
    }
    DIR* d = opendir(dir_.c_str());
    if (d == nullptr) return;
    while (dirent* e = readdir(d)) {
      int node;
      if (!console::ParseSocketName(e->d_name, &node) || nodes_.count(node)) continue;
      const int fd = Connect(dir_ + "/" + e->d_name, &why);
      if (fd < 0) continue;  // left behind by a door that died
      std::vector<uint8_t> hello;
      console::EncodeHello(console::Hello{console::kVersion, console::kModeNotify}, &hello);
      if (!SendAll(fd, hello, 1000)) {
        close(fd);
        continue;
      }
      Waited& n = nodes_[node];
      n.fd = fd;
      n.in.max_payload = console::kMaxToClient;
      changed_ = true;
    }
    closedir(d);
  }

  // A node that goes away cannot end its tone any more: end it here.
  void Drop(int node) {
    close(nodes_[node].fd);
    nodes_.erase(node);
    sound_->Tone(0, NowMs());
    changed_ = true;
  }

  // A node that tells nothing more keeps its row with the reason.
  void Silence(Waited& n) {
    close(n.fd);
    n.fd = -1;
    sound_->Tone(0, NowMs());
  }

  void ReadNode(int node) {
    Waited& n = nodes_[node];
    uint8_t buf[8192];
    const ssize_t got = recv(n.fd, buf, sizeof buf, MSG_DONTWAIT);
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
      if (n.trouble.empty()) {
        Drop(node);  // the session ended
      } else {
        Silence(n);
      }
      return;
    }
    if (got > 0) n.in.buf.insert(n.in.buf.end(), buf, buf + got);
    console::Message m;
    for (;;) {
      const console::ReadResult res = console::Next(n.in, &m);
      if (res == console::ReadResult::kNeedMore) return;
      if (res == console::ReadResult::kMalformed) {
        NotUnderstood(n);
        return;
      }
      bool ok = true;
      console::Welcome w;
      console::Page page;
      uint16_t hz = 0;
      uint8_t reason = 0;
      switch (m.type) {
        case console::kWelcome:
          ok = console::DecodeWelcome(m, &w);
          if (ok) n.welcomed = true;
          break;
        case console::kNodeInfo:
          ok = console::DecodeNodeInfo(m, &n.info);
          if (ok) changed_ = true;
          break;
        case console::kPage:
          ok = console::DecodePage(m, &page);
          if (!ok) break;
          if (page.paging && !n.page.paging) {
            n.paged_since = NowMs();
            sound_->PageStarted(NowMs());
            if (wait_mode_ && target < 0) target = node;
          }
          n.page = page;
          changed_ = true;
          break;
        case console::kTone:
          ok = console::DecodeTone(m, &hz);
          if (ok) sound_->Tone(hz, NowMs());
          break;
        case console::kBye:
          ok = console::DecodeBye(m, &reason);
          if (ok) {
            n.trouble = console::ByeText(reason);
            changed_ = true;
          }
          break;
        default:
          ok = !console::KnownType(m.type);  // a newer door's message is skipped
          break;
      }
      if (!ok) {
        NotUnderstood(n);
        return;
      }
    }
  }

  void NotUnderstood(Waited& n) {
    n.trouble = "sent something this console does not understand";
    changed_ = true;
    Silence(n);
  }

  // The paging node that has paged longest.
  int PagingNode() const {
    int best = -1;
    uint64_t since = 0;
    for (const auto& [node, n] : nodes_) {
      if (n.page.paging && (best < 0 || n.paged_since < since)) {
        best = node;
        since = n.paged_since;
      }
    }
    return best;
  }

  void Show() {
    std::string out = "\033[H\033[2J";
    out += "duolin-console: nodes in " + dir_ + "\r\n";
    if (!dir_note_.empty()) out += dir_note_ + "\r\n";  // why not the usual place
    out += "\r\n";
    if (nodes_.empty()) {
      if (!dir_trouble_.empty()) out += dir_trouble_ + "\r\n";
      out += "No running nodes; waiting for one to start.\r\n";
    } else {
      out += Pad("Node", 6) + Pad("Caller", 26) + Pad("Activity", 22) + "Page\r\n";
      for (const auto& [node, n] : nodes_) {
        std::string row = Pad(std::to_string(node), 6);
        if (!n.trouble.empty()) {
          row += n.trouble;
        } else {
          row += Pad(Utf8(n.info.caller), 26) + Pad(Utf8(n.info.activity), 22);
          if (n.page.paging) row += PageMark(n.page);
        }
        out += row + "\r\n";
      }
    }
    const int p = PagingNode();
    out += "\r\n";
    if (p >= 0) {
      out += ">>> Node " + std::to_string(p) + " pages: " + Utf8(nodes_[p].info.caller) + ", " +
             std::to_string(nodes_[p].page.seconds_left) + " s left. Enter answers. <<<\r\n";
    }
    out += "Enter: the paging node   1-9: attach to that node   q: quit\r\n";
    Say(stdout, out);
  }

  // A key of the interactive listing.
  void Key() {
    char c = 0;
    const ssize_t got = read(STDIN_FILENO, &c, 1);
    if (got <= 0) {
      end = "the terminal went away";
    } else if (c == 'q' || c == 'Q' || c == 27 || c == 3 || c == 4) {
      end = "done";
    } else if (c == '\r' || c == '\n') {
      target = PagingNode();
      if (target < 0 && nodes_.size() == 1) target = nodes_.begin()->first;
    } else if (c >= '1' && c <= '9' && nodes_.count(c - '0')) {
      target = c - '0';
    }
  }

  // One wait on the signals, the directory, the keyboard and every node.
  void WaitOnce() {
    constexpr int kSignals = -1, kDirectory = -2, kKeyboard = -3;
    std::vector<pollfd> fds;
    std::vector<int> which;
    if (g_pipe[0] >= 0) {
      fds.push_back({g_pipe[0], POLLIN, 0});
      which.push_back(kSignals);
    }
    if (watching_dir_) {
      fds.push_back({ino_, POLLIN, 0});
      which.push_back(kDirectory);
    }
    if (interactive_) {
      fds.push_back({STDIN_FILENO, POLLIN, 0});
      which.push_back(kKeyboard);
    }
    for (const auto& [node, n] : nodes_) {
      if (n.fd < 0) continue;
      fds.push_back({n.fd, POLLIN, 0});
      which.push_back(node);
    }
    // Without a watch on the directory (it is not there yet) look again now and then.
    const int r = poll(fds.data(), fds.size(), watching_dir_ ? -1 : 2000);
    if (r < 0 && errno != EINTR) {
      end = std::string("poll: ") + std::strerror(errno);
      return;
    }
    if (r == 0) Rescan();
    for (std::size_t i = 0; i < fds.size() && end.empty(); ++i) {
      if (fds[i].revents == 0) continue;
      const int w = which[i];
      if (w == kSignals) {
        char buf[64];
        while (read(g_pipe[0], buf, sizeof buf) > 0) {
        }
        g_winch = 0;
        if (g_quit) end = "ended by signal " + std::to_string(g_quit);
      } else if (w == kDirectory) {
        char buf[4096];
        while (read(ino_, buf, sizeof buf) > 0) {
        }
        Rescan();
      } else if (w == kKeyboard) {
        Key();
      } else if (nodes_.count(w)) {
        ReadNode(w);
      }
    }
  }

  const std::string dir_;
  const std::string dir_note_;
  const bool wait_mode_, interactive_;
  ConsoleSound* sound_;
  const int ino_;
  bool watching_dir_ = false;
  std::map<int, Waited> nodes_;
  bool changed_ = true;
  std::string dir_trouble_;
};

int Watch(const std::string& dir, const std::string& dir_note, bool wait_mode, ConsoleSound* sound) {
  InstallSignals();
  std::string end;
  int target = -1;
  {
    NodeWatch watch(dir, dir_note, wait_mode, sound);
    watch.Run();
    end = watch.end;
    target = watch.target;
  }  // every node's socket closed, the terminal back
  if (target >= 0) return Attach(dir, target, false, sound);
  if (end != "done") {
    Say(stderr, "duolin-console: " + end + "\n");
    return 1;
  }
  return 0;
}

void Usage(FILE* to) {
  Say(to,
      "usage: duolin-console [--dir=DIR] [--sound=WAY] [--wait | -w NODE | NODE]\n"
      "       duolin-console --help | --version\n"
      "  without NODE: lists the running nodes; on a terminal it stays, marks a node\n"
      "  that pages and rings; Enter attaches to it, 1-9 to that node, q quits\n"
      "  --wait: waits quietly until a node pages, then attaches to it (Enter answers)\n"
      "  NODE: attaches to that node's screen and keyboard (-w: watch only)\n"
      "  WAY: how the node's tones sound here: auto (the console's beeper, else the\n"
      "  sound device, else the terminal bell), vt, alsa, bell, off\n"
      "  attached: Ctrl-] then d detaches; s, n, c toggle Scroll, Num and Caps Lock;\n"
      "  k takes the keyboard; r redraws; Ctrl-] twice types Ctrl-]\n"
      "  DIR: the sockets' directory (else $DUOLIN_CONSOLE_DIR, $XDG_RUNTIME_DIR/duolin,\n"
      "  /tmp/duolin-<uid>; one not this user's alone: ~/.duolin-console, as the door)\n");
}

}  // namespace

int RunConsoleClient(const std::vector<std::string>& args) {
  std::string dir_opt;
  bool watch = false;
  bool wait = false;
  SoundWay way = SoundWay::kAuto;
  int node = -1;
  for (const std::string& a : args) {
    if (a == "-h" || a == "--help") {
      Usage(stdout);
      return 0;
    } else if (a == "-V" || a == "--version") {
      Say(stdout, VersionText("duolin-console"));
      return 0;
    } else if (a == "-w" || a == "--watch") {
      watch = true;
    } else if (a == "--wait") {
      wait = true;
    } else if (a.rfind("--sound=", 0) == 0 && ParseSoundWay(a.substr(8), &way)) {
    } else if (a == "--no-sound") {
      way = SoundWay::kOff;
    } else if (a.rfind("--dir=", 0) == 0) {
      dir_opt = a.substr(6);
    } else if (!a.empty() && std::all_of(a.begin(), a.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      // A node is what the door's /N gives: 0 to 255.
      if (a.size() > 3 || std::atoi(a.c_str()) > 255) {
        Say(stderr, "duolin-console: node number " + a + " is out of range (0 to 255)\n");
        return 2;
      }
      if (node >= 0) {
        Say(stderr, "duolin-console: one node at a time (" + std::to_string(node) + " and " + a + ")\n");
        return 2;
      }
      node = std::atoi(a.c_str());
    } else {
      Say(stderr, "duolin-console: unknown argument: " + a + "\n");
      Usage(stderr);
      return 2;
    }
  }
  if (wait && node >= 0) {
    Say(stderr, "duolin-console: --wait takes no node\n");
    return 2;
  }
  // The door's own choice of place, so that a squatted one is passed over alike.
  const ConsoleDirChoice place = ChooseConsoleDir(dir_opt, false);
  if (!place.note.empty()) Say(stderr, "duolin-console: " + place.note + "\n");
  if (place.dir.empty()) return 1;
  const std::string& dir = place.dir;
  const bool terminal = isatty(STDIN_FILENO) && isatty(STDOUT_FILENO);
  if (node < 0 && !wait && !terminal) return List(dir);
  if (wait && !terminal) {
    Say(stderr, "duolin-console: --wait needs a terminal to attach in\n");
    return 1;
  }
  ConsoleSound sound(way, STDOUT_FILENO, nullptr);
  if (node < 0) return Watch(dir, place.note, wait, &sound);
  return Attach(dir, node, watch, &sound);
}

}  // namespace console_client
