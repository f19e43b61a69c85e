// The screen is kept as a Frame built from the door's diffs and shown
// through a host::Screen, so that RealPresenter draws it exactly as it
// draws the door's own.
#include "console/attached.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>

#include "console/common.h"
#include "host/codec/keys.h"
#include "host/linux/console_dir.h"
#include "host/linux/presenter.h"
#include "host/linux/signal_pipe.h"

namespace console_client {

namespace keys = host::keys;
namespace kbflag = host::kbflag;
namespace signal_pipe = host::signal_pipe;
using host::Key;
using host::RealPresenter;
using host::Screen;

namespace {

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
    if (shelled_ && shell_saved_ok_) tcsetattr(STDIN_FILENO, TCSANOW, &shell_saved_);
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
    shell_saved_ok_ = tcgetattr(STDIN_FILENO, &shell_saved_) == 0;
    if (shell_saved_ok_) {
      struct termios raw = shell_saved_;
      cfmakeraw(&raw);
      tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    }
    ShellSize();
  }
  void ShellEnd() {
    if (!shelled_) return;
    shelled_ = false;
    if (shell_saved_ok_) tcsetattr(STDIN_FILENO, TCSANOW, &shell_saved_);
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
    signal_pipe::Drain();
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
    if (signal_pipe::ReadFd() >= 0) fds[n++] = {signal_pipe::ReadFd(), POLLIN, 0};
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
    if (signal_pipe::ReadFd() >= 0 && fds[0].revents) {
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
  bool shell_saved_ok_ = false;  // only a terminal's settings that were read are written back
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
  if (signal_pipe::ReadFd() >= 0) fds[n++] = {signal_pipe::ReadFd(), POLLIN, 0};
  if (*watching) fds[n++] = {ino, POLLIN, 0};
  poll(fds, n, 2000);
  if (g_quit) {
    *why = "ended by signal " + std::to_string(g_quit);
    return false;
  }
  signal_pipe::Drain();
  char buf[4096];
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

}  // namespace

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
    } else if (host::ConsoleDirTrusted(dir, &why)) {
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

}  // namespace console_client
