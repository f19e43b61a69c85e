#include "console/wait.h"

#include <dirent.h>
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <vector>

#include "console/attached.h"
#include "console/common.h"
#include "host/linux/console_dir.h"
#include "host/linux/ends.h"
#include "host/linux/signal_pipe.h"

namespace console_client {

namespace signal_pipe = host::signal_pipe;
using host::AddEndAction;

namespace {

// A node the console waits on: its socket in notify mode.
struct Waited {
  int fd = -1;
  console::Reader in;
  bool welcomed = false;
  console::NodeInfo info;
  console::Page page;
  std::string trouble;  // why it tells nothing (an older door, refused)
  uint64_t paged_since = 0;
  struct stat socket_file = {};  // the socket file it was reached at
};

// Whether a and b are one file seen twice (an inode number may be used
// again, with another change time).
bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_ctim.tv_sec == b.st_ctim.tv_sec &&
         a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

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
    look_again_ = false;
    std::string why;
    if (!host::ConsoleDirTrusted(dir_, &why)) {
      dir_trouble_ = why;  // a directory that is not (yet) there, or not ours alone
      return;
    }
    // A node that tells nothing more is forgotten once its socket is gone
    // or is another one: a door started on it again is listed afresh.
    for (auto it = nodes_.begin(); it != nodes_.end();) {
      struct stat st;
      const bool same = stat((dir_ + "/" + console::SocketName(it->first)).c_str(), &st) == 0 &&
                        SameFile(st, it->second.socket_file);
      if (it->second.fd < 0 && !same) {
        it = nodes_.erase(it);
        changed_ = true;
      } else {
        ++it;
      }
    }
    DIR* d = opendir(dir_.c_str());
    if (d == nullptr) return;
    while (dirent* e = readdir(d)) {
      int node;
      if (!console::ParseSocketName(e->d_name, &node) || nodes_.count(node)) continue;
      const std::string path = dir_ + "/" + e->d_name;
      struct stat st;
      if (stat(path.c_str(), &st) != 0) continue;
      const int fd = Connect(path, &why);
      if (fd < 0) {
        // Left behind by a door that died, or a door between its bind and
        // its listen (no event follows that): a new socket is looked at
        // again shortly.
        const int err = errno;
        timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        if (err == ECONNREFUSED && now.tv_sec - st.st_ctim.tv_sec < kNewSocketSeconds) look_again_ = true;
        continue;
      }
      std::vector<uint8_t> hello;
      console::EncodeHello(console::Hello{console::kVersion, console::kModeNotify}, &hello);
      if (!SendAll(fd, hello, 1000)) {
        close(fd);
        continue;
      }
      Waited& n = nodes_[node];
      n.fd = fd;
      n.socket_file = st;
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
    if (signal_pipe::ReadFd() >= 0) {
      fds.push_back({signal_pipe::ReadFd(), POLLIN, 0});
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
    const int r = poll(fds.data(), fds.size(), look_again_ ? 100 : watching_dir_ ? -1 : 2000);
    if (r < 0 && errno != EINTR) {
      end = std::string("poll: ") + std::strerror(errno);
      return;
    }
    if (r == 0) Rescan();
    for (std::size_t i = 0; i < fds.size() && end.empty(); ++i) {
      if (fds[i].revents == 0) continue;
      const int w = which[i];
      if (w == kSignals) {
        signal_pipe::Drain();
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
  // A socket that refused while it was new: Rescan again soon.
  bool look_again_ = false;
  static constexpr time_t kNewSocketSeconds = 3;
  std::map<int, Waited> nodes_;
  bool changed_ = true;
  std::string dir_trouble_;
};

}  // namespace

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

}  // namespace console_client
