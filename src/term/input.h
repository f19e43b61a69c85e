// Input from both keyboards, the watchdogs (inactivity, time limit,
// carrier), the once-a-second Tick, the waits, the screen resend and the
// local event banner.
#pragma once

#include <climits>
#include <cstdint>
#include <string_view>

#include "host/host.h"

namespace term {

struct WatchState {
  int16_t InactivitySeconds = 300;
  uint8_t TickSecond = 0;
  // The clock minute last counted; none at the start, so the session's
  // first started minute is counted whatever the clock's minute is.
  uint8_t TickMinute = 0xFF;
  bool EkgShown = false;
  bool MsgCheckEnabled = false;
  uint8_t MsgCheckCount = 0;
  // Output waiting for the line: how many sends wait (they nest), and since
  // when the line has taken nothing of what waits.
  int Waiting = 0;
  bool Stalled = false;
  uint64_t StalledSinceMs = 0;
  // A guard is ending the session: its last words wait only briefly.
  bool Ending = false;
  bool InHotkey = false;  // the sysop hotkey handler runs
  // Tick runs the online-message check once MsgCheckCount exceeds it
  // (CONFIG.EZY's value; 0 means every second).
  uint8_t MsgCheckSeconds = 0;
  // Where a sleep of the key wait began (the hour's second, minute * 60 +
  // second), or -1: the next Tick counts every second from there, however
  // late after the wake it comes.
  int16_t SleptFrom = -1;

  void Reset() { *this = WatchState{}; }
};
extern WatchState Watch;

uint8_t GetKey();
bool Watchdogs();
// The idle pass of a waiting loop: a sleep until the next thing that is
// due (a key, the next minute, the inactivity warning or end, the next
// online-message check, the caller's own work own_seconds from the last
// counted second), or a plain TimeSlice when anything else may be due.
// Returns the seconds slept through (0 after a TimeSlice); Tick counts them.
int SleepUntilDue(int own_seconds = INT_MAX);
bool LocalKeyWaiting();
// Whether a local key is an extended key (its scan code is what counts).
bool IsExtendedKey(host::Key k);
// Whether a scan code is one of the cursor and editing keys (arrows, Home,
// End, PgUp, PgDn, Insert, Delete, plain or with Ctrl or Alt).
bool IsCursorBlockScan(uint8_t scan);
bool Tick();
// What a block write of `offered` bytes had the line take.
void LineTook(uint16_t taken, uint16_t offered);

// The waits, named for what runs while they last. Each first hands the
// turn's output to the line.
// Nothing runs; input that comes stays for later (a pause of the screen's,
// the moment after a hang-up, a start-up file another node holds).
void WaitRunningNothing(uint32_t ms);
// The watchdogs run, Ticks and all, so that a caller who drops or does not
// move still ends the session; a key that waits stays for later (a file of
// the session's that another node holds).
void WaitRunningWatchdogs(uint32_t ms);
// One wait while output waits for the line to take more: the watchdogs run
// and the sysop's keys are taken (activity, hotkeys). False when the rest
// of the output is to be given up.
bool WaitRunningWatchdogsAndKeys();

// The idle passes of a loop that runs the watchdogs and reads the keys
// itself: each returns at input, or at its moment. TimeSlice: the next
// clock second; TimeSliceUntil: the given moment (host milliseconds) or the
// next second; SleepUntilDue (above): the next moment anything is due.
void TimeSlice();
void TimeSliceUntil(uint64_t deadline_ms);
// Before an idle pass: the turn's output goes to the line, and true when
// the caller's first key came in while it went (a line that takes its
// output slowly is read meanwhile): the pass then returns at once, as the
// host's wait does not wait for input that is already in.
bool FlushBeforeWait();

// How long a hang-up is given before the session goes on with its end.
constexpr uint32_t kHangUpMs = 500;

void ResendScreen();
void EventBanner(std::string_view text);

// Reads the DOS time; true when its second (minute) differs from the
// remembered byte, which then takes the current value.
bool SecondChanged(uint8_t& remembered);
bool MinuteChanged(uint8_t& remembered);
// True when the BIOS tick count passed mark + 2 (mark then takes it).
bool TicksElapsed(uint32_t& mark);

// The inactivity warning screen with its heart monitor (called by Tick).
bool InactivityWarning();
int8_t EkgOffset(int8_t step);
// The monitor's sine wave: the row offset of column step c at the given
// amplitude, amplitude * sin(c * 4.5 degrees) rounded half away from zero.
int EkgWave(uint8_t amplitude, int c);

}  // namespace term
