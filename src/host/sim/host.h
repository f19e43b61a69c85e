// A simulated host for tests: a virtual clock that only moves when the
// system waits, a scripted caller line and local keyboard, and real files in
// a directory of the test's. Whole sessions run in-process on it.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "host/host.h"

namespace host {

class SimHost : public Host {
 public:
  // root: the directory that stands for the current directory; start: the
  // wall-clock time at virtual 0.
  SimHost(std::string root, DateTime start, int rows = 25);

  // --- scripting -------------------------------------------------------
  std::map<std::string, std::string> env;
  std::string program_path;  // defaults to root + "/duolin"

  bool line_present = false;  // a line is configured (FOSSIL answers)
  bool carrier = false;
  std::deque<uint8_t> rx;  // caller bytes waiting to be read
  std::string tx;          // every byte the caller received
  // Each write the line took bytes of: (virtual ms, bytes taken).
  std::vector<std::pair<uint64_t, std::size_t>> tx_writes;
  // Per-write limit of accepted bytes (0 = all); consumed front to back,
  // the last value stays.
  std::deque<uint16_t> accept_limits;
  bool tx_empty = true;     // FOSSIL "output empty"
  bool tx_blocked = false;  // the line takes nothing (a stalled peer)
  bool dtr_lowered = false;
  int line_inits = 0, line_deinits = 0;
  uint8_t flow_control = 0;
  std::deque<Key> keys;
  uint8_t key_flags = 0;
  std::string console;                                         // console lines echoed to standard error
  std::vector<std::pair<uint64_t, unsigned>> sounds;           // (ms, Hz)
  std::vector<std::pair<uint64_t, uint8_t>> key_flag_changes;  // (ms, flags) set by the system
  std::vector<std::pair<bool, int>> page_notices;              // (paging, seconds left)

  // Runs fn when the virtual clock reaches at_ms (ms since start).
  void At(uint64_t at_ms, std::function<void(SimHost&)> fn);
  void CallerTypes(uint64_t at_ms, const std::string& bytes);
  void LocalTypes(uint64_t at_ms, const std::string& chars);  // plain characters
  void LocalKey(uint64_t at_ms, uint8_t ch, uint8_t scan);
  void DropCarrier(uint64_t at_ms);

  uint64_t now_ms() const { return now_ms_; }
  // The session is stopped with an exception when the clock passes this.
  uint64_t limit_ms = 24ull * 3600 * 1000;
  uint64_t idle_calls = 0, sleep_calls = 0;
  // Waits that returned later than the second after they began (IdleLong).
  uint64_t long_waits = 0;
  // Called as every wait begins (tests look at what the system holds then).
  std::function<void()> on_wait;

  // --- Host ------------------------------------------------------------
  Files& files() override { return files_; }
  std::string GetEnv(std::string_view name) override;
  std::string ProgramPath() override { return program_path; }
  DateTime Now() override;
  uint32_t BiosTicks() override;
  uint64_t MonotonicMs() override { return now_ms_; }
  uint32_t RandomSeed() override { return 12345; }
  Screen& screen() override { return screen_; }
  void ConsoleEcho(std::string_view text, bool line_end) override;
  bool KeyPeek(Key* k) override;
  Key KeyRead() override;
  bool KeyPeekAt(std::size_t i, Key* k) override;
  void KeyTakeAt(std::size_t i) override;
  void KeyFlush() override {
    keys_taken_ += keys.size();
    keys.clear();
  }
  uint8_t KeyFlags() override { return key_flags; }
  void SetKeyFlags(uint8_t flags) override {
    key_flags = flags;
    key_flag_changes.emplace_back(now_ms_, flags);
  }
  void PageNotice(bool paging, int seconds_left) override { page_notices.emplace_back(paging, seconds_left); }
  FossilInit LineInit(int driver_port) override;
  void LineDeinit() override;
  using Host::LineStatus;
  uint16_t LineStatus(bool ask_tx_empty) override;
  uint8_t LineRead() override;
  uint16_t LineWrite(const uint8_t* data, uint16_t n) override;
  void LineLowerDtr() override;
  void LinePurgeInput() override {
    rx_taken_ += rx.size();
    rx.clear();
  }
  void LineFlowControl(uint8_t mode) override { flow_control = mode; }
  // The character set the system chose for the line (SetLineUtf8).
  bool line_utf8 = false;
  void SetLineUtf8(bool on) override { line_utf8 = on; }
  void Idle() override { IdleUntil(UINT64_MAX); }
  void IdleUntil(uint64_t deadline_ms) override;
  void IdleLong(uint64_t deadline_ms) override;
  void Sleep(uint32_t ms) override;
  void Sound(unsigned hz) override { sounds.emplace_back(now_ms_, hz); }
  // Each shell the system ran: what it was given, the local screen and the
  // caller's bytes at its start. The child "runs" shell_ms of virtual time
  // (events due meanwhile happen, as input arriving while the shell runs)
  // and answers shell_exit (-1: it could not be started).
  struct ShellRun {
    std::string program, cwd;
    std::vector<Cell> cells;
    std::string tx;
    uint64_t at_ms = 0;
  };
  std::vector<ShellRun> shells;
  // Every activity the system told for the consoles' node list, in order.
  std::vector<std::string> activities;
  void SetNodeInfo(uint8_t, std::string_view, std::string_view activity) override {
    activities.emplace_back(activity);
  }
  uint64_t shell_ms = 0;
  int shell_exit = 0;
  std::function<void(SimHost&)> during_shell;
  int RunShell(const std::string& program, const std::string& cwd) override;

  void RestoreTerminal() override { terminal_restored = true; }
  bool terminal_restored = false;

  // The kernel's notice of the mailbox: off, nothing watches it (as on a
  // network file system) and the system looks at its interval; on, a
  // change of the watched file (there or not, size, modification time)
  // since the last look is noticed.
  bool mailbox_notices = false;
  uint64_t mailbox_looks = 0;  // MailboxLooked calls
  void WatchMailbox(std::string_view dos_name) override;
  bool MailboxWatched() override { return mailbox_notices && !mailbox_.empty(); }
  bool MailboxNoticed() override;
  void MailboxLooked() override;

  // Converts a virtual time to the wall clock.
  DateTime WallClock(uint64_t ms) const;

 private:
  void AdvanceTo(uint64_t t);
  void Wait(uint64_t deadline_ms, bool second_wake);
  bool InputPending() const;
  uint64_t InputArrived() const;

  std::string root_;
  Files files_;
  Screen screen_;
  int64_t start_epoch_s_;  // seconds since 1970 of the start time, local
  uint64_t now_ms_ = 0;
  std::multimap<uint64_t, std::function<void(SimHost&)>> events_;
  uint64_t spin_ = 0;
  uint64_t rx_taken_ = 0, keys_taken_ = 0;  // input read or purged so far
  uint64_t input_seen_ = 0;                 // InputArrived at the last wait
  std::string mailbox_;                     // the watched mailbox's DOS name
  std::string mailbox_seen_;                // its state at the last look
  std::string MailboxState() const;
};

}  // namespace host
