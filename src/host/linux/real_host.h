// The real host's class, seen only by the files that define its members
// (MakeRealHost in host.h is what the rest of the program sees).
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <time.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/codec/keys.h"
#include "host/host.h"
#include "host/linux/console_server.h"
#include "host/linux/line.h"
#include "host/linux/mailbox_watch.h"
#include "host/linux/memory.h"
#include "host/linux/presenter.h"
#include "host/linux/shell.h"
#include "host/linux/speaker.h"
#include "host/linux/vt.h"
#include "host/screen.h"

namespace host {

// One class whose members are defined by role, a file each: the making of
// the host and its signals (host.cpp), the line and the local terminal
// (host_line.cpp), the console server's use (host_console.cpp), the shell
// relay (shell_relay.cpp), the clock and the waits (host_wait.cpp). Every
// role reads and fills the same key queue, presenter and console server
// inside the one poll(), so parts of their own would only hand these to
// each other.
class RealHost : public Host {
 public:
  RealHost();
  ~RealHost() override;

  // host.cpp
  bool Setup(const LineSpec& want, bool want_terminal, std::string* error);
  Files& files() override { return files_; }
  std::string GetEnv(std::string_view name) override { return EnvOr(std::string(name).c_str()); }
  std::string ProgramPath() override;
  uint32_t FreeHeap() override { return FreeBytes(ReadMemoryFigures()); }
  void Sound(unsigned hz) override {
    if (speaker_) speaker_->Sound(hz, MonotonicMs());
  }

  // host_wait.cpp
  DateTime Now() override;
  uint32_t BiosTicks() override;
  uint64_t MonotonicMs() override;
  uint32_t RandomSeed() override;
  void Idle() override;
  void IdleUntil(uint64_t deadline_ms) override;
  void IdleLong(uint64_t deadline_ms) override;
  void Sleep(uint32_t ms) override;

  // host_line.cpp
  Screen& screen() override { return screen_; }
  void ConsoleEcho(std::string_view text, bool line_end) override;
  bool KeyPeek(Key* k) override;
  Key KeyRead() override;
  bool KeyPeekAt(std::size_t i, Key* k) override;
  void KeyTakeAt(std::size_t i) override;
  void KeyFlush() override;
  uint8_t KeyFlags() override { return key_flags_; }
  void SetKeyFlags(uint8_t flags) override { SetLocks(flags); }
  FossilInit LineInit(int driver_port) override;
  void LineDeinit() override { line_.Pump(); }
  using Host::LineStatus;
  uint16_t LineStatus(bool ask_tx_empty) override;
  uint8_t LineRead() override { return line_.Read(); }
  uint16_t LineWrite(const uint8_t* data, uint16_t n) override { return line_.Write(data, n); }
  void LineLowerDtr() override { line_.LowerDtr(); }
  void LinePurgeInput() override { line_.PurgeInput(); }
  void LineFlowControl(uint8_t mode) override { line_.SetFlowControl(mode); }  // serial lines only
  bool LineFoldsCrLf() override { return line_.FoldsCrLf(); }
  void LineSpeed(uint32_t bps) override { line_.SetSpeed(bps); }
  void SetLineUtf8(bool on) override { line_.SetUtf8(on); }
  void RestoreTerminal() override;

  // host_console.cpp
  void SetNodeInfo(uint8_t node, std::string_view caller, std::string_view activity) override;
  std::vector<std::string> TakeLogNotes() override { return std::exchange(log_notes_, {}); }
  void PageNotice(bool paging, int seconds_left) override;

  // shell_relay.cpp
  int RunShell(const std::string& program, const std::string& cwd) override;

  // host_mailbox.cpp
  void WatchMailbox(std::string_view dos_name) override;
  bool MailboxWatched() override { return mailbox_.Watching(); }
  bool MailboxNoticed() override { return mailbox_.Noticed(); }
  void MailboxLooked() override { mailbox_.Looked(); }

 private:
  // Where a key came from: the door's own terminal, else the id of a console.
  static constexpr uint64_t kFromTerminal = 0;
  // A console's keys are taken up to this many waiting: the sysop's hotkey
  // behind a paste must still come in while the caller's line is stalled
  // (the system looks for hotkeys further back in the queue). Beyond it the
  // typing console's socket waits in the kernel.
  static constexpr std::size_t kConsoleKeyHold = 16384;

  // host.cpp
  static std::string EnvOr(const char* name);
  static std::string CurrentDir();
  void SetupSpeaker();
  void CountLine();          // this host has a caller's line (once)
  bool HungUp() const;       // a SIGHUP, SIGTERM or SIGINT since this host began
  static bool TakeResize();  // a SIGWINCH since the last call

  // host_wait.cpp
  void Wait(uint64_t deadline_ms, bool second_wake);
  void WaitOnce(int timeout_ms, bool idle);
  void Tend();

  // host_line.cpp
  int TerminalFd(bool idle) const;
  void TakeKeys(int timeout_ms);
  void ReadTerminal();
  void Settle();
  void TakeLocal();
  void SetLocks(uint8_t flags);
  void UpdateLine();

  // host_console.cpp
  void RunPageCommand();
  void Draw();
  void TakeConsole(const ConsoleServer::Events& ev);

  // shell_relay.cpp
  struct ShellPoll {
    int master = -1;
    bool want_read = false, want_write = false;
    bool master_readable = false, master_writable = false, master_hup = false;
  };
  void WaitShell(int timeout_ms, ShellPoll* sp, ConsoleServer::Events* ev);
  int ShellOnTerminal(ShellSpawn& sp);
  int ShellOnConsole(ShellSpawn& sp, uint64_t id);
  static void SetWindow(int master, const console::ShellSize& size);
  int RelayShell(pid_t pid, int master, std::vector<uint8_t> pending);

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
  bool counted_ = false;  // in the count of hosts with a line
  bool stderr_is_terminal_ = false;
  static constexpr int kDrainFirstMs = 4;
  int drain_ms_ = kDrainFirstMs;
  std::size_t last_queued_ = 0;
  bool drain_asked_ = false;  // "output empty" was asked and was not, since the last wait
  time_t now_sec_ = -1;       // the second now_tm_ is the local time of
  struct tm now_tm_ = {};
  static constexpr uint64_t kKeysLookMs = 10;
  uint64_t keys_looked_ms_ = 0;  // when the terminal and consoles were last looked at
  sig_atomic_t hangups_seen_;    // SIGHUP/SIGTERM/SIGINT before this host began do not count
  MailboxWatch mailbox_;
  std::string mailbox_name_;  // the DOS name WatchMailbox was given
};

}  // namespace host
