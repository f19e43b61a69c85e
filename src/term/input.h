// Input from both keyboards, the watchdogs (inactivity, time limit,
// carrier), the once-a-second Tick, the two ways of waiting, the screen
// resend and the local event banner.
#pragma once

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
  // Seconds the key wait slept through that nobody could see: the next
  // Tick counts each of them.
  uint8_t SleptTicks = 0;
};
extern WatchState Watch;

uint8_t GetKey();
bool Watchdogs();
// The key wait's idle pass: a sleep until the next thing that is due (a
// key, the next minute, the inactivity warning or end, the next online
// message check), or a plain TimeSlice when anything else may be due.
void SleepUntilDue();
bool LocalKeyWaiting();
// Whether a local key is an extended key (its scan code is what counts).
bool IsExtendedKey(host::Key k);
// Whether a scan code is one of the cursor and editing keys (arrows, Home,
// End, PgUp, PgDn, Insert, Delete, plain or with Ctrl or Alt).
bool IsCursorBlockScan(uint8_t scan);
bool Tick();
// Output waits for the line to take more: one wait, with the guards and the
// sysop's hotkeys run meanwhile. False when the rest is to be given up.
bool WaitForLine();
// What a block write of `offered` bytes had the line take.
void LineTook(uint16_t taken, uint16_t offered);
void Delay(uint32_t ms);
void TimeSlice();
// A plain timed wait (an animation's pause), and a wait until input or the
// given moment (host milliseconds); like every wait they first hand the
// turn's output to the line.
void PlainWait(uint32_t ms);
void WaitUntil(uint64_t deadline_ms);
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

}  // namespace term
