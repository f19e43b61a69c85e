// The real Linux host: its making from the program's arguments (which
// line), its signals, and what it holds from start to end. Its waiting is
// one poll() on every input (host_wait.cpp).
#include "host/linux/host.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "host/codec/door32.h"
#include "host/linux/ends.h"
#include "host/linux/real_host.h"
#include "host/linux/signal_pipe.h"

namespace host {

namespace {

// Signals: the handlers only count and wake the poll() through the pipe.
volatile sig_atomic_t g_hangups = 0;  // SIGHUP, SIGTERM and SIGINT seen
volatile sig_atomic_t g_resized = 0;

// Hosts with a caller's line: without one there is no carrier for the
// signal to take away, and the signal ends the process as it would anyway.
volatile sig_atomic_t g_line_hosts = 0;

void OnHangup(int sig) {
  if (g_line_hosts == 0) {
    RunEndActions();
    RestoreTerminalFromSignal();
    signal(sig, SIG_DFL);
    raise(sig);
    return;
  }
  g_hangups = g_hangups + 1;
  signal_pipe::Notify();
}

void OnResize(int) {
  g_resized = 1;
  signal_pipe::Notify();
}

void OnChild(int) { signal_pipe::Notify(); }

void InstallSignals() {
  static bool done = false;
  if (done) return;
  done = true;
  signal_pipe::Open();
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sa.sa_handler = OnHangup;
  sigaction(SIGHUP, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  // SIGINT ends the session as SIGTERM does, unless whoever started the door
  // chose to ignore it (a job started in the background).
  struct sigaction old_int;
  if (sigaction(SIGINT, nullptr, &old_int) == 0 && old_int.sa_handler != SIG_IGN)
    sigaction(SIGINT, &sa, nullptr);
  sa.sa_handler = OnResize;
  sigaction(SIGWINCH, &sa, nullptr);
  // A shell's end wakes the wait for it.
  sa.sa_handler = OnChild;
  sa.sa_flags = SA_RESTART | SA_NOCLDSTOP;
  sigaction(SIGCHLD, &sa, nullptr);
  sa.sa_flags = SA_RESTART;
  sa.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &sa, nullptr);
}

bool IsSocket(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

// The option parser's /D (or -D) value, the last one given.
std::string DropFileOption(const std::vector<std::string>& args) {
  std::string path;
  for (const std::string& a : args)
    if (a.size() >= 2 && (a[0] == '/' || a[0] == '-') && (a[1] == 'D' || a[1] == 'd')) path = a.substr(2);
  return path;
}

// A DOOR32.SYS named by /D says where the caller is: comm type 0 a local
// session, 2 the telnet socket of its handle, 1 the serial device open on
// its handle. *decided when it did; false and *error for a file whose line
// cannot be used. A file that cannot be read decides nothing: the session
// reports the missing drop file itself.
bool LineFromDoor32(const std::vector<std::string>& args, Files& files, LineSpec* want, bool* decided,
                    std::string* error) {
  namespace d32 = door32;
  const std::string path = DropFileOption(args);
  if (!d32::IsDoor32Name(path)) return true;
  Res r = files.Open(path, Access::Read, Share::DenyNone);
  if (!r.ok()) return true;
  const int fh = static_cast<int>(r.value);
  std::string text;
  char buf[4096];
  for (;;) {
    Res got = files.Read(fh, buf, sizeof buf);
    if (!got.ok() || got.value <= 0 || text.size() > 65536) break;
    text.append(buf, static_cast<std::size_t>(got.value));
  }
  files.Close(fh);
  const std::array<std::string, d32::kLines> line = d32::Lines(text);
  const std::string where = "DOOR32.SYS (" + path + "): ";
  long type = 0, handle = 0;
  if (!d32::Number(line[d32::kCommType], 2, &type)) {
    *error =
        where + "comm type \"" + line[d32::kCommType] + "\" is none of 0 (local), 1 (serial), 2 (telnet)";
    return false;
  }
  *decided = true;
  if (type == d32::kLocal) {
    want->kind = LineSpec::Kind::kNone;
    return true;
  }
  if (!d32::Number(line[d32::kCommHandle], INT_MAX, &handle) ||
      fcntl(static_cast<int>(handle), F_GETFD) < 0) {
    *error =
        where + "comm handle \"" + line[d32::kCommHandle] + "\" is not an open descriptor of this process";
    return false;
  }
  const int fd = static_cast<int>(handle);
  if (type == d32::kTelnet) {
    want->kind = LineSpec::Kind::kFd;
    want->fd = fd;
    return true;
  }
  // Serial: the device behind the handle, opened afresh as a --line device is.
  char dev[PATH_MAX];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = readlink(link.c_str(), dev, sizeof dev - 1);
  if (!isatty(fd) || n <= 0) {
    *error = where + "comm handle " + std::to_string(fd) + " is not a serial device";
    return false;
  }
  want->kind = LineSpec::Kind::kDevice;
  want->path.assign(dev, static_cast<std::size_t>(n));
  return true;
}

}  // namespace

RealHost::RealHost()
    : files_(Files::ParseDriveMap(EnvOr("DUOLIN_DRIVES")), CurrentDir()), hangups_seen_(g_hangups) {}

RealHost::~RealHost() {
  // Silence first, while the consoles can still be told.
  if (speaker_) speaker_->Close(MonotonicMs());
  leds_.reset();
  console_.Stop();
  presenter_.reset();
  if (counted_) g_line_hosts = g_line_hosts - 1;
}

bool RealHost::Setup(const LineSpec& want, bool want_terminal, std::string* error) {
  if (!line_.Open(want, error)) return false;
  if (line_.IsOpen()) CountLine();
  if (want_terminal && isatty(STDIN_FILENO) && isatty(STDOUT_FILENO) && !line_.SameFileAs(STDIN_FILENO) &&
      !line_.SameFileAs(STDOUT_FILENO)) {
    std::string why;
    presenter_ = RealPresenter::Start(&why);
    if (!presenter_) {
      const std::string msg = "duolin: no local screen: " + why + "\n";
      ssize_t r = write(STDERR_FILENO, msg.data(), msg.size());
      (void)r;
    }
  }
  echo_ = fcntl(STDERR_FILENO, F_GETFD) >= 0 && !line_.SameFileAs(STDERR_FILENO);
  stderr_is_terminal_ = presenter_ && presenter_->IsTerminal(STDERR_FILENO);
  SetupSpeaker();
  UpdateLine();
  return true;
}

// The speaker and the lights of the door's own terminal when it is a
// virtual console (never the caller's line).
void RealHost::SetupSpeaker() {
  int term = -1;
  for (int fd : {STDOUT_FILENO, STDIN_FILENO}) {
    if (term < 0 && isatty(fd) && !line_.SameFileAs(fd)) term = fd;
  }
  if (IsVirtualConsole(term)) leds_ = std::make_unique<VtLeds>(term, RealVtIoctl(), true);
  SpeakerChoice choice;
  std::string note;
  if (!ParseSpeakerChoice(EnvOr("DUOLIN_SPEAKER"), &choice, &note)) {
    note += "; no sound";
    choice.kind = SpeakerChoice::Kind::kNone;
  }
  Speaker::Outputs out;
  out.consoles = [this](unsigned hz) { console_.SetTone(hz); };
  out.consoles_hear = [this] { return console_.Hearing() > 0; };
  out.terminal_fd = term;
  speaker_ = std::make_unique<Speaker>(choice, std::move(out), &note);
  if (!note.empty()) ConsoleEcho("duolin: " + note, true);
}

std::string RealHost::ProgramPath() {
  char buf[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

std::string RealHost::EnvOr(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}
std::string RealHost::CurrentDir() {
  char buf[PATH_MAX];
  return getcwd(buf, sizeof buf) ? buf : ".";
}

void RealHost::CountLine() {
  if (counted_) return;
  counted_ = true;
  g_line_hosts = g_line_hosts + 1;
}

bool RealHost::HungUp() const { return g_hangups != hangups_seen_; }

bool RealHost::TakeResize() {
  if (!g_resized) return false;
  g_resized = 0;
  return true;
}

std::unique_ptr<Host> MakeRealHost(const std::vector<std::string>& args, std::string* error) {
  // A fatal signal the door does not handle (SIGQUIT from a kill) gives the
  // terminal back as a crash does. Installed first: the door's own SIGINT
  // handler then takes the place of the fatal one.
  AddEndAction(RestoreTerminalFromSignal);
  InstallEndHandlers();
  InstallSignals();
  std::string line_text;
  bool have_line = false;
  bool want_terminal = true;
  for (const std::string& a : args) {
    if (a.rfind("--line=", 0) == 0) {
      line_text = a.substr(7);
      have_line = true;
    } else if (a == "--terminal=none") {
      want_terminal = false;
    } else if (a.rfind("--charset=", 0) == 0) {
      const std::string v = a.substr(10);
      if (v != "cp437" && v != "utf8" && v != "auto") {
        *error = "bad charset \"" + v + "\": --charset takes cp437, utf8 or auto";
        return nullptr;
      }
    }
  }
  if (!have_line) {
    const char* env = std::getenv("DUOLIN_LINE");
    if (env != nullptr && *env != 0) {
      line_text = env;
      have_line = true;
    }
  }
  auto h = std::make_unique<RealHost>();
  LineSpec want;
  bool from_drop_file = false;
  if (have_line) {
    if (!ParseLineSpec(line_text, &want, error)) return nullptr;
  } else if (!LineFromDoor32(args, h->files(), &want, &from_drop_file, error)) {
    return nullptr;
  } else if (from_drop_file) {
    // The drop file named the line (or a local session).
  } else if (IsSocket(STDIN_FILENO)) {
    want.kind = LineSpec::Kind::kFd;  // the BBS handed the caller's socket over as standard input
    want.fd = STDIN_FILENO;
  } else {
    want.kind = LineSpec::Kind::kComPort;  // the drop file's port, if its device is there
  }
  if (!h->Setup(want, want_terminal, error)) return nullptr;
  return h;
}

}  // namespace host
