// The real Linux host. Waiting is one poll() on every input: the line, the
// local terminal and a self-pipe that the signal handlers write to; the
// timeout is the next change of the wall clock's second or the end of a
// delay, so the process sleeps whenever the system has nothing to do.
#include "host/linux/host.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <utility>

#include "host/codec/console_proto.h"
#include "host/codec/cp437.h"
#include "host/codec/door32.h"
#include "host/linux/console_dir.h"
#include "host/linux/console_server.h"
#include "host/linux/ends.h"
#include "host/linux/line.h"
#include "host/linux/memory.h"
#include "host/linux/presenter.h"
#include "host/linux/shell.h"
#include "host/linux/signal_pipe.h"
#include "host/linux/spawn.h"
#include "host/linux/speaker.h"
#include "host/linux/vt.h"
#include "host/ticks.h"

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

uint64_t ClockNs(clockid_t id) {
  struct timespec ts;
  clock_gettime(id, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

// A test aid: DUOLIN_CLOCK_RATE=N (2 to 1000) runs the door's clocks N
// times as fast from its start, so minutes of watchdogs pass in seconds.
struct ClockRate {
  uint64_t rate = 1;
  uint64_t mono0 = 0, real0 = 0;
  ClockRate() {
    const char* v = std::getenv("DUOLIN_CLOCK_RATE");
    const long n = v ? std::strtol(v, nullptr, 10) : 1;
    if (n >= 2 && n <= 1000) rate = static_cast<uint64_t>(n);
    mono0 = ClockNs(CLOCK_MONOTONIC);
    real0 = ClockNs(CLOCK_REALTIME);
  }
  // The door's time on one of the two clocks.
  uint64_t Ns(clockid_t id) const {
    if (rate == 1) return ClockNs(id);
    const uint64_t run = (ClockNs(CLOCK_MONOTONIC) - mono0) * rate;
    return (id == CLOCK_MONOTONIC ? mono0 : real0) + run;
  }
  // Real milliseconds to wait for `ms` of the door's time (never 0 for a
  // wait that is not due yet).
  int64_t Real(int64_t ms) const {
    return ms <= 0 ? 0 : (ms + static_cast<int64_t>(rate) - 1) / static_cast<int64_t>(rate);
  }
};

const ClockRate& Rate() {
  static const ClockRate r;
  return r;
}

bool IsSocket(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

// Keys the host holds for the system; beyond this the terminal's own
// buffer keeps them until there is room.
constexpr std::size_t kKeyQueue = 256;
// A console's keys are taken up to this many waiting: the sysop's hotkey
// behind a paste must still come in while the caller's line is stalled
// (the system looks for hotkeys further back in the queue). Beyond it the
// typing console's socket waits in the kernel.
constexpr std::size_t kConsoleKeyHold = 16384;

// Where a key came from: the door's own terminal, else the id of a console.
constexpr uint64_t kFromTerminal = 0;
// Shell output waiting for its console beyond this is not read from the
// pseudo-terminal until the console has taken it.
constexpr std::size_t kShellBacklog = 32 * 1024;

class RealHost : public Host {
 public:
  RealHost() : files_(Files::ParseDriveMap(EnvOr("DUOLIN_DRIVES")), CurrentDir()), hangups_seen_(g_hangups) {}
  ~RealHost() override {
    // Silence first, while the consoles can still be told.
    if (speaker_) speaker_->Close(MonotonicMs());
    leds_.reset();
    console_.Stop();
    presenter_.reset();
    if (counted_) g_line_hosts = g_line_hosts - 1;
  }

  bool Setup(const LineSpec& want, bool want_terminal, std::string* error) {
    if (!line_.Open(want, error)) return false;
    if (line_.IsOpen()) {
      counted_ = true;
      g_line_hosts = g_line_hosts + 1;
    }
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
  void SetupSpeaker() {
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

  // The node is known: serve its console socket.
  void SetNodeInfo(uint8_t node, std::string_view caller, std::string_view activity) override {
    node_ = node;
    caller_ = std::string(caller);
    if (!console_.Running()) {
      ConsoleServer::Options opt;
      const ConsoleDirChoice place = ChooseConsoleDir("", true);
      if (!place.note.empty()) {
        ConsoleEcho("duolin: " + place.note, true);
        log_notes_.push_back(place.note);
      }
      opt.dir = place.dir;
      std::string why;
      if (!place.dir.empty() && !console_.Start(opt, node, screen_.Rows(), &why)) {
        ConsoleEcho("duolin: no sysop console: " + why, true);
        log_notes_.push_back("no sysop console: " + why);
      }
      console_.SetLocks(key_flags_);
    }
    // Since the session began, whatever the node does now.
    if (since_ == 0) since_ = time(nullptr);
    console_.SetInfo(std::string(caller), std::string(activity), since_);
    UpdateLine();
  }

  std::vector<std::string> TakeLogNotes() override { return std::exchange(log_notes_, {}); }

  Files& files() override { return files_; }
  std::string GetEnv(std::string_view name) override { return EnvOr(std::string(name).c_str()); }

  std::string ProgramPath() override {
    char buf[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
  }

  DateTime Now() override {
    struct timespec ts;
    const uint64_t real = Rate().Ns(CLOCK_REALTIME);
    ts.tv_sec = static_cast<time_t>(real / 1000000000ull);
    ts.tv_nsec = static_cast<long>(real % 1000000000ull);
    // Every block sent asks the time (for its Tick): the local time is
    // worked out once per second.
    if (ts.tv_sec != now_sec_) {
      localtime_r(&ts.tv_sec, &now_tm_);
      now_sec_ = ts.tv_sec;
    }
    const struct tm& tm = now_tm_;
    DateTime d;
    d.year = static_cast<uint16_t>(tm.tm_year + 1900);
    d.month = static_cast<uint8_t>(tm.tm_mon + 1);
    d.day = static_cast<uint8_t>(tm.tm_mday);
    d.hour = static_cast<uint8_t>(tm.tm_hour);
    d.minute = static_cast<uint8_t>(tm.tm_min);
    d.second = static_cast<uint8_t>(tm.tm_sec > 59 ? 59 : tm.tm_sec);  // a leap second reads as :59
    d.hundredths = static_cast<uint8_t>(ts.tv_nsec / 10000000);
    d.weekday = static_cast<uint8_t>(tm.tm_wday);
    return d;
  }

  uint32_t BiosTicks() override { return TicksAtNs(Rate().Ns(CLOCK_MONOTONIC)); }
  uint64_t MonotonicMs() override { return Rate().Ns(CLOCK_MONOTONIC) / 1000000; }
  uint32_t RandomSeed() override {
    const uint64_t t = ClockNs(CLOCK_REALTIME);
    return static_cast<uint32_t>(t ^ (t >> 32) ^ (t >> 17));
  }

  Screen& screen() override { return screen_; }

  void ConsoleEcho(std::string_view text, bool line_end) override {
    // On the presenter's terminal only once the presenter has given it back.
    if (!echo_ || (stderr_is_terminal_ && presenter_->Active())) return;
    std::string out;
    for (char c : text) out += Cp437ToUtf8(static_cast<uint8_t>(c));
    if (line_end) out += '\n';
    std::size_t off = 0;
    while (off < out.size()) {
      const ssize_t r = write(STDERR_FILENO, out.data() + off, out.size() - off);
      if (r > 0) {
        off += static_cast<std::size_t>(r);
      } else if (r < 0 && errno == EINTR) {
        continue;
      } else {
        break;  // a full or closed log pipe must not stop the session
      }
    }
  }

  bool KeyPeek(Key* k) override {
    TakeKeys(0);
    if (keys_.empty()) return false;
    *k = keys_.front();
    peeked_from_ = from_.front();
    return true;
  }
  Key KeyRead() override {
    if (keys_.empty()) return Key{};
    const Key k = keys_.front();
    keys_.pop_front();
    from_.pop_front();
    return k;
  }
  bool KeyPeekAt(std::size_t i, Key* k) override {
    if (i == 0) return KeyPeek(k);
    if (i >= keys_.size()) return false;
    *k = keys_[i];
    peeked_from_ = from_[i];
    return true;
  }
  void KeyTakeAt(std::size_t i) override {
    if (i >= keys_.size()) return;
    keys_.erase(keys_.begin() + static_cast<std::ptrdiff_t>(i));
    from_.erase(from_.begin() + static_cast<std::ptrdiff_t>(i));
  }
  void KeyFlush() override {
    keys_.clear();
    from_.clear();
  }

  int RunShell(const std::string& program, const std::string& cwd) override {
    Draw();  // every screen shows the notice before the shell has its terminal
    ShellSpawn sp;
    sp.program = program;
    sp.cwd = cwd;
    if (peeked_from_ == kFromTerminal) {
      if (!presenter_ || presenter_->InputFd() < 0) return -1;
      return ShellOnTerminal(sp);
    }
    return ShellOnConsole(sp, peeked_from_);
  }
  uint8_t KeyFlags() override { return key_flags_; }
  void SetKeyFlags(uint8_t flags) override { SetLocks(flags); }

  FossilInit LineInit(int driver_port) override {
    if (line_.OpenComPort(driver_port) && !counted_) {
      counted_ = true;
      g_line_hosts = g_line_hosts + 1;
    }
    if (!line_.IsOpen()) return FossilInit{};
    return FossilInit{fossil::kSignature, 5, 0x1B};
  }
  void LineDeinit() override { line_.Pump(); }
  using Host::LineStatus;
  uint16_t LineStatus(bool ask_tx_empty) override {
    uint16_t st = line_.Status(ask_tx_empty);
    if (g_hangups != hangups_seen_) st &= static_cast<uint16_t>(~fossil::kDcd);
    // Someone waits for the line to drain: the next wait looks again soon.
    if (ask_tx_empty && !(st & fossil::kTxEmpty)) drain_asked_ = true;
    return st;
  }
  uint8_t LineRead() override { return line_.Read(); }
  uint16_t LineWrite(const uint8_t* data, uint16_t n) override { return line_.Write(data, n); }
  void LineLowerDtr() override { line_.LowerDtr(); }
  void LinePurgeInput() override { line_.PurgeInput(); }
  void LineFlowControl(uint8_t mode) override { line_.SetFlowControl(mode); }  // serial lines only
  bool LineFoldsCrLf() override { return line_.FoldsCrLf(); }
  void LineSpeed(uint32_t bps) override { line_.SetSpeed(bps); }

  // Input already waiting is not waited for again: in a local session the
  // system leaves caller bytes unread, and they must not make this spin.
  void Idle() override { IdleUntil(UINT64_MAX); }

  void IdleUntil(uint64_t deadline_ms) override { Wait(deadline_ms, true); }

  // Consoles (their handshake and stall limits) and a page (its tones and
  // notices) keep timers of their own: with either, the second still wakes.
  void IdleLong(uint64_t deadline_ms) override { Wait(deadline_ms, console_.Clients() > 0 || paging_); }

  void Wait(uint64_t deadline_ms, bool second_wake) {
    Tend();
    Draw();
    Settle();
    const uint64_t ns = Rate().Ns(CLOCK_REALTIME) % 1000000000ull;
    // Round up: waking a moment before the second changes would show no change.
    int timeout = std::max(
        static_cast<int>(Rate().Real(static_cast<int64_t>((1000000000ull - ns + 999999) / 1000000))), 1);
    const uint64_t now = MonotonicMs();
    // A long wait is still bounded, so a clock set back cannot stop it.
    if (!second_wake) timeout = static_cast<int>(Rate().Real(60000));
    if (deadline_ms != UINT64_MAX)
      timeout = static_cast<int>(std::min<int64_t>(
          timeout, deadline_ms > now ? Rate().Real(static_cast<int64_t>(deadline_ms - now)) : 0));
    // The system waits for "output empty", which no poll() event reports:
    // look again soon, less often the longer the peer takes nothing. A wait
    // that nobody asked it for does not look (on TCP the queue also holds
    // bytes the peer has not acknowledged yet).
    const std::size_t queued = drain_asked_ ? line_.OutQueued() : 0;
    drain_asked_ = false;
    if (queued > 0) {
      drain_ms_ =
          (last_queued_ == 0 || queued < last_queued_) ? kDrainFirstMs : std::min(drain_ms_ * 2, 1000);
      timeout = std::min(timeout, drain_ms_);
    }
    last_queued_ = queued;
    WaitOnce(timeout, true);
    Draw();
  }

  // However short (a loaded machine may pass the deadline before the first
  // wait), a sleep looks once: what arrived is taken in, the queue asked again.
  void Sleep(uint32_t ms) override {
    const uint64_t deadline = MonotonicMs() + ms;
    for (bool looked = false;; looked = true) {
      Tend();
      Draw();
      Settle();
      const uint64_t now = MonotonicMs();
      if (looked && now >= deadline) break;
      const uint64_t left = now >= deadline ? 0 : deadline - now;
      // Rounded down: on a fast test clock a whole real millisecond too
      // many would stretch every delay; the last part is looked at again.
      WaitOnce(static_cast<int>(std::min<uint64_t>(left / Rate().rate, INT_MAX)), false);
    }
  }

  void Sound(unsigned hz) override {
    if (speaker_) speaker_->Sound(hz, MonotonicMs());
  }

  void PageNotice(bool paging, int seconds_left) override {
    console_.SetPage(paging, seconds_left);
    if (paging && !paging_) RunPageCommand();
    paging_ = paging;
    seconds_left_ = seconds_left;
    UpdateLine();
  }

  uint32_t FreeHeap() override { return FreeBytes(ReadMemoryFigures()); }

  void SetLineUtf8(bool on) override { line_.SetUtf8(on); }

  void RestoreTerminal() override {
    if (!presenter_ || !presenter_->Active()) return;
    presenter_->Restore();
    // What the program left on its screen stays on the sysop's terminal, as
    // a DOS screen does after a program ends (the closing banner, an error).
    int last = 0;
    for (int r = 1; r <= screen_.Rows(); ++r)
      if (screen_.RowText(r).find_first_not_of(' ') != std::string::npos) last = r;
    std::string out;
    for (int r = 1; r <= last; ++r) {
      std::string row = screen_.RowText(r);
      row.erase(row.find_last_not_of(' ') + 1);
      for (char c : row) out += Cp437ToUtf8(static_cast<uint8_t>(c));
      out += '\n';
    }
    if (!out.empty() && write(STDOUT_FILENO, out.data(), out.size()) < 0) {
      // The terminal is gone; nothing is lost that a log does not hold.
    }
  }

 private:
  static std::string EnvOr(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
  }
  static std::string CurrentDir() {
    char buf[PATH_MAX];
    return getcwd(buf, sizeof buf) ? buf : ".";
  }

  // Chores of every wait: a long tone kept sounding, page commands reaped.
  void Tend() {
    if (speaker_) speaker_->Refresh(MonotonicMs());
    if (!page_children_.empty()) ReapEnded(&page_children_);
  }

  // The sysop's page command, once per page: the node and the caller's
  // name as two arguments, no shell, not waited for.
  void RunPageCommand() {
    const std::string cmd = EnvOr("DUOLIN_PAGE_COMMAND");
    if (cmd.empty()) return;
    std::string name;
    for (char c : caller_) name += Cp437ToUtf8(static_cast<uint8_t>(c));
    std::string why;
    const pid_t pid = SpawnDetached(cmd, {std::to_string(node_), name}, &why);
    if (pid > 0) {
      page_children_.push_back(pid);
    } else {
      ConsoleEcho("duolin: page command: " + why, true);
    }
  }

  // Where the presenter draws, the consoles get their changes too: a key
  // echoed by the system reaches them before the next wait begins.
  void Draw() {
    if (presenter_) presenter_->Draw(screen_);
    console_.Push(screen_, MonotonicMs());
  }

  void Settle() {
    if (!presenter_) return;
    key_buf_.clear();
    presenter_->SettleKeys(MonotonicMs(), &key_buf_);
    TakeLocal();
  }

  // Keys of the door's own terminal: the sysop's own commands (Ctrl-] and
  // a key) are taken here, the rest go to the system.
  void TakeLocal() {
    for (const Key& k : key_buf_) {
      Key pass;
      switch (keys::Feed(commands_, k, false, &pass)) {
        case keys::Command::kNone:
          keys_.push_back(keys::ApplyLocks(pass, key_flags_));
          from_.push_back(kFromTerminal);
          break;
        case keys::Command::kScrollLock:
          SetLocks(key_flags_ ^ kbflag::kScrollLock);
          break;
        case keys::Command::kNumLock:
          SetLocks(key_flags_ ^ kbflag::kNumLock);
          break;
        case keys::Command::kCapsLock:
          SetLocks(key_flags_ ^ kbflag::kCapsLock);
          break;
        case keys::Command::kRedraw:
          if (presenter_) presenter_->Redraw();
          break;
        default:
          break;
      }
    }
    UpdateLine();
  }

  void SetLocks(uint8_t flags) {
    key_flags_ = flags & console::kLockMask;
    console_.SetLocks(key_flags_);
    if (leds_) leds_->Show(key_flags_);
    UpdateLine();
  }

  void UpdateLine() {
    if (!presenter_) return;
    if (commands_.armed) {
      presenter_->SetLine(" " + keys::MenuText(false), true);
      return;
    }
    std::string line = " DUOLIN";
    if (console_.Running()) line += "  node " + std::to_string(node_);
    if (paging_) line += "  PAGING " + std::to_string(seconds_left_) + "s: Enter answers";
    line += "   " + keys::LocksText(key_flags_) + "   Ctrl-] menu";
    presenter_->SetLine(line, false);
  }

  void TakeConsole(const ConsoleServer::Events& ev) {
    for (std::size_t i = 0; i < ev.keys.size(); ++i) {
      keys_.push_back(keys::ApplyLocks(ev.keys[i], key_flags_));
      from_.push_back(i < ev.key_from.size() ? ev.key_from[i] : kFromTerminal + 1);
    }
    if (ev.LocksAsked()) SetLocks(ev.LocksFrom(key_flags_));
  }

  // The consoles are served while a shell runs (screens, new clients, keys
  // for later); the caller's line is not looked at.
  struct ShellPoll {
    int master = -1;
    bool want_read = false, want_write = false;
    bool master_readable = false, master_writable = false, master_hup = false;
  };
  void WaitShell(int timeout_ms, ShellPoll* sp, ConsoleServer::Events* ev) {
    Draw();
    std::vector<pollfd>& fds = fds_;
    fds.clear();
    fds.push_back(pollfd{signal_pipe::ReadFd(), POLLIN, 0});
    int i_master = -1;
    if (sp->master >= 0 && (sp->want_read || sp->want_write)) {
      i_master = static_cast<int>(fds.size());
      fds.push_back(pollfd{
          sp->master, static_cast<short>((sp->want_read ? POLLIN : 0) | (sp->want_write ? POLLOUT : 0)), 0});
    }
    const std::size_t i_console = fds.size();
    console_.AddPollFds(&fds, keys_.size() < kConsoleKeyHold);
    sp->master_readable = sp->master_writable = sp->master_hup = false;
    const int r = poll(fds.data(), static_cast<nfds_t>(fds.size()), timeout_ms);
    if (r <= 0) {
      console_.PollOnce(0, MonotonicMs(), keys_.size() < kConsoleKeyHold, ev);
      return;
    }
    if (fds[0].revents) signal_pipe::Drain();
    if (i_master >= 0) {
      const short re = fds[static_cast<std::size_t>(i_master)].revents;
      sp->master_readable = (re & POLLIN) != 0;
      sp->master_writable = (re & POLLOUT) != 0;
      sp->master_hup = (re & (POLLHUP | POLLERR)) != 0;
    }
    if (fds.size() > i_console)
      console_.HandlePoll(fds.data() + i_console, fds.size() - i_console, MonotonicMs(), ev);
  }

  // The door's own terminal: the presenter steps aside, the shell's process
  // group is in front on the terminal until it ends.
  int ShellOnTerminal(ShellSpawn& sp) {
    const int tty = presenter_->InputFd();
    const pid_t front = tcgetpgrp(tty);
    presenter_->StepAside();
    sp.tty_fd = tty;
    std::string why;
    const pid_t pid = SpawnShell(sp, &why);
    int status = -1;
    if (pid > 0) {
      ShellPoll none;
      for (;;) {
        status = ReapShell(pid);
        if (status >= 0) break;
        ConsoleServer::Events ev;
        // Only the child's end (or a console) wakes the door meanwhile.
        WaitShell(console_.Clients() > 0 || signal_pipe::ReadFd() < 0 ? 1000 : -1, &none, &ev);
        TakeConsole(ev);
      }
    }
    SetForeground(tty, front > 0 ? front : getpgrp());
    presenter_->TakeBack();
    Draw();
    return pid > 0 ? status : -1;
  }

  // A console: the shell runs on a pseudo-terminal whose output goes to
  // that console and whose input comes from it; it ends with the shell, or
  // when the console goes away (the shell then gets a hang-up).
  int ShellOnConsole(ShellSpawn& sp, uint64_t id) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    char slave[128];
    if (master < 0) return -1;
    if (grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, slave, sizeof slave) != 0 ||
        !console_.ShellStart(id)) {
      close(master);
      return -1;
    }
    // The console says how big its terminal is (and what it is) first.
    console::ShellSize size;
    ShellPoll sp_poll;
    sp_poll.master = master;
    const uint64_t ask_until = MonotonicMs() + 3000;
    bool have_size = false;
    std::vector<uint8_t> early;  // typed with the size or before the shell began: kept for it
    while (!have_size && console_.ShellClientAlive() && MonotonicMs() < ask_until) {
      ConsoleServer::Events ev;
      WaitShell(static_cast<int>(ask_until - std::min(ask_until, MonotonicMs())), &sp_poll, &ev);
      TakeConsole(ev);
      early.insert(early.end(), ev.shell_input.begin(), ev.shell_input.end());
      if (ev.shell_size_set) {
        size = ev.shell_size;
        have_size = true;
      }
    }
    if (!console_.ShellClientAlive()) {
      console_.ShellEnd();
      close(master);
      return -1;
    }
    SetWindow(master, size);
    sp.tty_path = slave;
    sp.env.push_back("TERM=" + (size.term.empty() ? std::string("xterm") : size.term));
    std::string why;
    const pid_t pid = SpawnShell(sp, &why);
    int status = -1;
    if (pid > 0) status = RelayShell(pid, master, std::move(early));
    // What the shell wrote last still reaches its console.
    uint8_t buf[4096];
    ssize_t n;
    while ((n = read(master, buf, sizeof buf)) > 0) console_.ShellOutput(buf, static_cast<std::size_t>(n));
    close(master);
    console_.ShellEnd();
    Draw();
    return pid > 0 ? status : -1;
  }

  static void SetWindow(int master, const console::ShellSize& size) {
    struct winsize ws;
    std::memset(&ws, 0, sizeof ws);
    ws.ws_row = size.rows;
    ws.ws_col = size.cols;
    ioctl(master, TIOCSWINSZ, &ws);
  }

  int RelayShell(pid_t pid, int master, std::vector<uint8_t> pending) {
    ShellPoll sp;
    sp.master = master;
    // pending: typed, not yet taken by the pseudo-terminal
    bool eof = false;
    uint64_t hung_up_at = 0;  // the console went away: hang-up, then kill
    for (;;) {
      const int status = ReapShell(pid);
      if (status >= 0) return status;
      if (hung_up_at == 0 && !console_.ShellClientAlive()) {
        hung_up_at = MonotonicMs();
        kill(-pid, SIGHUP);
        kill(-pid, SIGCONT);
      } else if (hung_up_at != 0 && MonotonicMs() - hung_up_at > 3000) {
        kill(-pid, SIGKILL);
      }
      sp.want_read = !eof && console_.ShellQueued() < kShellBacklog;
      sp.want_write = !pending.empty();
      ConsoleServer::Events ev;
      WaitShell(hung_up_at != 0 ? 200 : 1000, &sp, &ev);
      TakeConsole(ev);
      if (ev.shell_size_set) SetWindow(master, ev.shell_size);
      if (hung_up_at == 0) pending.insert(pending.end(), ev.shell_input.begin(), ev.shell_input.end());
      if (sp.master_readable || sp.master_hup) {
        uint8_t buf[4096];
        const ssize_t n = read(master, buf, sizeof buf);
        if (n > 0) {
          console_.ShellOutput(buf, static_cast<std::size_t>(n));
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
          eof = true;  // no one holds the terminal any more
        }
      }
      if (!pending.empty()) {
        const ssize_t n = write(master, pending.data(), pending.size());
        if (n > 0) pending.erase(pending.begin(), pending.begin() + n);
      }
    }
  }

  // idle: only while no key waits (else: while the queue has room).
  int TerminalFd(bool idle) const {
    if (!presenter_ || presenter_->Aside() || keys_.size() >= (idle ? 1 : kKeyQueue)) return -1;
    return presenter_->InputFd();
  }

  // Reads the terminal's bytes when poll() says they are there. A wait has
  // just looked at the terminal and the consoles: a loop that looks for keys
  // between waits asks them again only once that look is a few
  // milliseconds old, not at every key it handles.
  void TakeKeys(int timeout_ms) {
    Settle();
    const uint64_t now = MonotonicMs();
    if (timeout_ms == 0 && now - keys_looked_ms_ < kKeysLookMs) return;
    keys_looked_ms_ = now;
    if (console_.Clients() > 0) {
      ConsoleServer::Events ev;
      console_.PollOnce(0, MonotonicMs(), keys_.size() < kConsoleKeyHold, &ev);
      TakeConsole(ev);
    }
    const int fd = TerminalFd(false);
    if (fd < 0) return;
    struct pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) == 1 && (p.revents & (POLLIN | POLLHUP | POLLERR))) ReadTerminal();
  }

  void ReadTerminal() {
    key_buf_.clear();
    presenter_->ReadKeys(MonotonicMs(), &key_buf_);
    TakeLocal();
  }

  // One poll() on everything that may bring input, for at most timeout_ms
  // (less when a lone Esc is due to settle); whatever came is taken in.
  // idle: a source whose input already waits is not watched.
  void WaitOnce(int timeout_ms, bool idle) {
    if (presenter_) {
      const uint64_t at = presenter_->SettleAt();
      if (at != 0) {
        const uint64_t now = MonotonicMs();
        timeout_ms = at <= now ? 0 : static_cast<int>(std::min<uint64_t>(at - now, timeout_ms));
      }
    }
    std::vector<pollfd>& fds = fds_;
    fds.clear();
    int i_wake = -1, i_in = -1, i_out = -1, i_term = -1;
    auto add = [&](int fd, short ev, int* idx) {
      if (fd < 0) return;
      *idx = static_cast<int>(fds.size());
      fds.push_back(pollfd{fd, ev, 0});
    };
    add(signal_pipe::ReadFd(), POLLIN, &i_wake);
    add(idle && line_.RxWaiting() ? -1 : line_.PollInFd(), POLLIN, &i_in);
    add(line_.PollOutFd(), POLLOUT, &i_out);
    add(TerminalFd(idle), POLLIN, &i_term);
    const std::size_t i_console = fds.size();
    // Even idle: what a console sends is taken in as it comes (no wake
    // repeats for it), so a hotkey behind waiting keys reaches the system.
    console_.AddPollFds(&fds, keys_.size() < kConsoleKeyHold);
    const int r = poll(fds.data(), static_cast<nfds_t>(fds.size()), timeout_ms);
    keys_looked_ms_ = MonotonicMs();
    if (r <= 0) {  // time up, or a signal (its handler woke the pipe too)
      line_.Waited(0, r == 0 && i_in >= 0);
      return;
    }
    if (i_wake >= 0 && fds[i_wake].revents) {
      signal_pipe::Drain();
      if (g_resized && presenter_) {
        g_resized = 0;
        presenter_->Resize();
      }
    }
    if (i_out >= 0 && fds[i_out].revents) line_.OnWritable();
    line_.Waited(i_in >= 0 ? fds[i_in].revents : 0, i_in >= 0);
    if (i_term >= 0 && fds[i_term].revents) ReadTerminal();
    if (fds.size() > i_console) {
      ConsoleServer::Events ev;
      console_.HandlePoll(fds.data() + i_console, fds.size() - i_console, MonotonicMs(), &ev);
      TakeConsole(ev);
    }
  }

  Files files_;
  Screen screen_;
  RealLine line_;
  std::unique_ptr<RealPresenter> presenter_;
  ConsoleServer console_;
  keys::Commands commands_;
  uint8_t node_ = 0;
  std::string caller_;
  std::vector<std::string> log_notes_;  // for the node log, taken by the system
  time_t since_ = 0;                    // when the node was first told
  std::unique_ptr<Speaker> speaker_;
  std::unique_ptr<VtLeds> leds_;
  bool paging_ = false;
  int seconds_left_ = 0;
  std::vector<pid_t> page_children_;
  std::vector<pollfd> fds_;
  std::deque<Key> keys_;
  std::deque<uint64_t> from_;  // where each of keys_ came from
  uint64_t peeked_from_ = kFromTerminal;
  std::vector<Key> key_buf_;
  uint8_t key_flags_ = 0;
  bool echo_ = false;
  bool counted_ = false;  // in g_line_hosts
  bool stderr_is_terminal_ = false;
  static constexpr int kDrainFirstMs = 4;
  int drain_ms_ = kDrainFirstMs;
  std::size_t last_queued_ = 0;
  bool drain_asked_ = false;
  time_t now_sec_ = -1;  // the second now_tm_ is the local time of
  struct tm now_tm_ = {};
  static constexpr uint64_t kKeysLookMs = 10;
  uint64_t keys_looked_ms_ = 0;  // when the terminal and consoles were last looked at  // "output empty" was
                                 // asked and was not, since the last wait
  sig_atomic_t hangups_seen_;    // SIGHUP/SIGTERM/SIGINT before this host began do not count
};

}  // namespace

namespace {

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
