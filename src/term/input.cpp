#include "term/input.h"

#include <algorithm>
#include <string>

#include "core/caller.h"
#include "core/log.h"
#include "core/runtime.h"
#include "core/session.h"
#include "term/fossil.h"
#include "term/hooks.h"
#include "term/output.h"

namespace term {

WatchState Watch;
Hooks TheHooks;

void InstallHooks(const Hooks& hooks) { TheHooks = hooks; }

bool CountMinute() {
  if (!MinuteChanged(Watch.TickMinute)) return false;
  core::Caller.SecondsLeft -= 60;
  core::Caller.TimeOn += 1;
  if (TheHooks.MinutePassed) TheHooks.MinutePassed();
  return true;
}

namespace {

// A hotkey's own output may wait for the line, and the key is still in the
// buffer meanwhile: it is not offered a second time from inside.
uint8_t OfferHotkey(uint8_t scan) {
  Watch.InHotkey = true;
  struct Done {
    ~Done() { Watch.InHotkey = false; }
  } done;
  return TheHooks.ExtendedLocalKey(scan);
}

void ResetCountdown() { Watch.InactivitySeconds = static_cast<int16_t>(core::Caller.InactivityMinutes * 60); }

[[noreturn]] void GuardEnd(std::string_view to_caller, std::string_view log, std::string_view banner) {
  Watch.Ending = true;
  SendText(to_caller);
  core::LogLine(log);
  EventBanner(banner);
  FlushInput();
  if (!core::Flags.LocalMode) {
    HangUp();
    WaitRunningNothing(kHangUpMs);
  }
  core::CloseSession();
}

}  // namespace

// Extended keys come as 0 or, for the grey cursor block, E0h with a scan
// code; E0h with scan 0 is the character itself (Alt+224, the alpha).
bool IsExtendedKey(host::Key k) { return k.ch == 0 || (k.ch == 0xE0 && k.scan != 0); }

bool IsCursorBlockScan(uint8_t scan) {
  // Home, Up, PgUp, Left, Right, End, Down, PgDn, Insert, Delete; then
  // those keys with Ctrl, then with Alt.
  static constexpr uint8_t kScans[] = {0x47, 0x48, 0x49, 0x4B, 0x4D, 0x4F, 0x50, 0x51, 0x52, 0x53,
                                       0x77, 0x8D, 0x84, 0x73, 0x74, 0x75, 0x91, 0x76, 0x92, 0x93,
                                       0x97, 0x98, 0x99, 0x9B, 0x9D, 0x9F, 0xA0, 0xA1, 0xA2, 0xA3};
  for (uint8_t s : kScans)
    if (s == scan) return true;
  return false;
}

bool SecondChanged(uint8_t& remembered) {
  uint8_t s = rt::TheHost().Now().second;
  if (s == remembered) return false;
  remembered = s;
  return true;
}

bool MinuteChanged(uint8_t& remembered) {
  uint8_t m = rt::TheHost().Now().minute;
  if (m == remembered) return false;
  remembered = m;
  return true;
}

bool TicksElapsed(uint32_t& mark) {
  uint32_t t = rt::TheHost().BiosTicks();
  if (t > mark + 2) {
    mark = t;
    return true;
  }
  return false;
}

uint8_t GetKey() {
  // The last key's turn ends here, unless the caller's next key is already
  // in: then a paste's echoes leave together, when the door would wait.
  if (core::Flags.LocalMode || InputEmpty()) FlushOutput();
  for (;;) {
    if (!Watchdogs()) {
      SleepUntilDue();
      continue;
    }
    uint8_t key;
    if (!core::Flags.LocalMode && !InputEmpty()) {
      key = ReadChar();
      core::Flags.LastKeyLocal = false;
      core::Flags.LastKeyExtended = false;
      if (key == 0x12) {
        ResendScreen();
        continue;
      }
      if (core::Flags.RemoteKeys) return key;
      continue;
    }
    host::Key k;
    if (!rt::TheHost().KeyPeek(&k)) continue;  // a hotkey took it meanwhile
    rt::TheHost().KeyRead();
    core::Flags.LastKeyLocal = true;
    core::Flags.LastKeyExtended = IsExtendedKey(k);
    key = IsExtendedKey(k) ? k.scan : k.ch;
    if (key == 0x12) {
      ResendScreen();
      continue;
    }
    if (core::Flags.LocalKeys) return key;
  }
}

namespace {

// A line that has taken nothing of the waiting output for as long as the
// inactivity limit is as good as gone. A second more than the limit: when
// the caller has not moved for as long either, that is the reason given.
bool LineDead() {
  return Watch.Stalled && rt::TheHost().MonotonicMs() - Watch.StalledSinceMs >=
                              static_cast<uint64_t>(core::Caller.InactivityMinutes) * 60000 + 1000;
}

// The guards of Watchdogs: inactivity, time limit, carrier. While output
// waits, a carrier that went stops the send itself (its text is still drawn
// locally) and the next check ends the session.
void Guards(bool output_waits) {
  // Still run out when a Tick inside a send took the second that showed it.
  if (Tick() || Watch.InactivitySeconds < 0)
    GuardEnd("iNACTIVITY TiME OUT - NEXT TiME MOVE!", "[SYS] user didn't move", "iNACTiViTY IS EViL");
  if (static_cast<int32_t>(core::Caller.TimeLeft) - static_cast<int32_t>(core::Caller.TimeOn) < 1)
    GuardEnd("Time out - call back tomorrow!", "[SYS] time out", "TiME OUT");
  if (!core::Flags.LocalMode && ((!output_waits && !CarrierDetect()) || LineDead())) {
    Watch.Ending = true;
    HangUp();  // a dead line is dropped, so the BBS finds it free
    core::LogLine("[SYS] user dropped carrier");
    EventBanner("USER DROPPED CARRiER");
    core::Caller.CarrierDrops += 1;
    core::CloseSession();
  }
}

// The sysop's hotkeys further back in the keyboard buffer: while output
// waits, the keys in front of them cannot be read, and a hang-up must not
// wait behind them.
void OfferQueuedHotkeys() {
  if (!TheHooks.ExtendedLocalKey || Watch.InHotkey) return;
  host::Host& h = rt::TheHost();
  host::Key k;
  for (std::size_t i = 1; h.KeyPeekAt(i, &k); ++i) {
    if (!IsExtendedKey(k)) continue;
    if (OfferHotkey(k.scan) == 1) {
      h.KeyTakeAt(i);
      --i;
    }
  }
}

struct WaitingScope {
  WaitingScope() { ++Watch.Waiting; }
  ~WaitingScope() { --Watch.Waiting; }
};

constexpr uint64_t kEndingGraceMs = 2000;

}  // namespace

bool Watchdogs() {
  // The caller's unread bytes are no activity while output waits for the
  // line: a caller who sends and never reads must not hold the node.
  const bool remote = !core::Flags.LocalMode && Watch.Waiting == 0 && !InputEmpty();
  if (remote || (core::Flags.LocalKeys && LocalKeyWaiting())) {
    ResetCountdown();
    return true;
  }
  Guards(false);
  return false;
}

void LineTook(uint16_t taken, uint16_t offered) {
  if (taken == offered) {
    Watch.Stalled = false;
  } else if (taken > 0 || !Watch.Stalled) {
    Watch.Stalled = true;
    Watch.StalledSinceMs = rt::TheHost().MonotonicMs();
  }
}

bool WaitRunningWatchdogsAndKeys() {
  if (Watch.Ending) {
    // Last words to a line that takes nothing are given up soon.
    if (!Watch.Stalled || rt::TheHost().MonotonicMs() - Watch.StalledSinceMs >= kEndingGraceMs) return false;
    TimeSlice();
    return true;
  }
  WaitingScope waiting;
  TimeSlice();
  // As between keys: a sysop's key counts as activity, hotkeys are taken.
  const bool carrier = CarrierDetect();
  if (core::Flags.LocalKeys) {
    if (LocalKeyWaiting()) ResetCountdown();
    OfferQueuedHotkeys();
  }
  // The sysop's hang-up ends the session through the carrier guard now; a
  // carrier that went by itself stops the send first.
  Guards(!(carrier && !CarrierDetect()));
  return true;
}

bool LocalKeyWaiting() {
  host::Key k;
  if (!rt::TheHost().KeyPeek(&k)) return false;
  if (!IsExtendedKey(k)) return true;
  if (Watch.InHotkey) return false;  // the key being handled
  if (TheHooks.ExtendedLocalKey && OfferHotkey(k.scan) == 1) {
    host::Key again;
    if (rt::TheHost().KeyPeek(&again)) rt::TheHost().KeyRead();
    return false;
  }
  return true;
}

namespace {

bool TickOnce() {
  Watch.InactivitySeconds = static_cast<int16_t>(Watch.InactivitySeconds - 1);
  if (Watch.InactivitySeconds < 31 && !Watch.EkgShown) InactivityWarning();
  bool result = Watch.InactivitySeconds < 0;
  CountMinute();
  if (Watch.MsgCheckEnabled) {
    Watch.MsgCheckCount = static_cast<uint8_t>(Watch.MsgCheckCount + 1);
    if (Watch.MsgCheckCount > Watch.MsgCheckSeconds && TheHooks.MessageCheckDue &&
        rt::TheHost().MailboxNoticed())
      TheHooks.MessageCheckDue();
  }
  return result;
}

// Seconds until the first of what the Ticks would do next: the inactivity
// warning (or, once it showed, the end), the next online-message check
// (none while the host has noticed no change of the mailbox).
int SecondsUntilTickWork() {
  int due = Watch.EkgShown ? Watch.InactivitySeconds + 1 : Watch.InactivitySeconds - 30;
  if (Watch.MsgCheckEnabled && TheHooks.MessageCheckDue && rt::TheHost().MailboxNoticed())
    due = std::min(due, std::max(1, Watch.MsgCheckSeconds + 1 - Watch.MsgCheckCount));
  return due;
}

// The second of the hour a moment falls on, and the seconds from one such
// second to a later moment (within the hour after it).
int SecondOfHour(const host::DateTime& t) { return t.minute * 60 + t.second; }
int SecondsSince(int second_of_hour, const host::DateTime& t) {
  return (SecondOfHour(t) - second_of_hour + 3600) % 3600;
}

}  // namespace

bool Tick() {
  const bool changed = SecondChanged(Watch.TickSecond);
  // Seconds slept through are the Ticks they would have been, counted from
  // the sleep's first second to this one (a whole minute's sleep ends on
  // the same second it began; minute and second tell them apart).
  int n = changed ? 1 : 0;
  if (Watch.SleptFrom >= 0) {
    n = SecondsSince(Watch.SleptFrom, rt::TheHost().Now());
    Watch.SleptFrom = -1;
  }
  if (n == 0) return false;
  bool result = false;
  for (int i = 0; i < n; ++i) result = TickOnce() || result;
  return result;
}

bool FlushBeforeWait() {
  const bool waiting_before = core::Flags.LocalMode || Watch.Waiting > 0 || !InputEmpty();
  FlushOutput();
  return !waiting_before && !InputEmpty();
}

int SleepUntilDue(int own_seconds) {
  // Output that waits for the line, a session that ends, a lone Esc that
  // settles: one time slice, to the next clock second at most.
  if (Watch.Waiting > 0 || Watch.Stalled || Watch.Ending || Watch.InHotkey ||
      (!core::Flags.LocalMode && InputSettleAt() != 0)) {
    TimeSlice();
    return 0;
  }
  const int seconds = std::min(SecondsUntilTickWork(), own_seconds);
  if (seconds <= 1) {
    TimeSlice();
    return 0;
  }
  host::Host& h = rt::TheHost();
  const host::DateTime now = h.Now();
  // A second that Tick has not counted yet is due now.
  if (now.second != Watch.TickSecond) {
    TimeSlice();
    return 0;
  }
  // Wake at the second the work is due, at the latest at the next minute
  // (the status bar, the minute count and the time limit), each a moment
  // the clock's second changes.
  const int to_minute = 60 - now.second;
  const int wake_in = std::min(seconds, to_minute);
  if (wake_in <= 1) {
    TimeSlice();
    return 0;
  }
  // The clock's hundredths round down, so the wake is at the second's
  // change or just after it; a wake a moment early sleeps the rest anew.
  const uint64_t into_second = static_cast<uint64_t>(now.hundredths) * 10;
  const uint64_t deadline = h.MonotonicMs() + static_cast<uint64_t>(wake_in) * 1000 - into_second;
  if (FlushBeforeWait()) return 0;
  // The sleep begins at the second Tick counted last (checked above), so
  // the next Tick counts every second from here.
  Watch.SleptFrom = static_cast<int16_t>(SecondOfHour(now));
  h.IdleLong(deadline);
  return SecondsSince(Watch.SleptFrom, h.Now());
}

void WaitRunningNothing(uint32_t ms) {
  FlushOutput();
  rt::TheHost().Sleep(ms);
}

void WaitRunningWatchdogs(uint32_t ms) {
  host::Host& h = rt::TheHost();
  const uint64_t until = h.MonotonicMs() + ms;
  while (h.MonotonicMs() < until) {
    if (Watchdogs()) {
      // A key waits: it is no reason to end the wait, nor one to spin.
      WaitRunningNothing(static_cast<uint32_t>(until - h.MonotonicMs()));
      return;
    }
    TimeSliceUntil(until);
  }
}

void TimeSliceUntil(uint64_t deadline_ms) {
  if (FlushBeforeWait()) return;
  rt::TheHost().IdleUntil(deadline_ms);
}

// On this host a time slice is a blocking wait for input or the next clock
// second, the next moment any watchdog has something to do.
// A lone ESC from the caller settles on its own moment.
void TimeSlice() {
  if (FlushBeforeWait()) return;
  const uint64_t settle = core::Flags.LocalMode ? 0 : InputSettleAt();
  if (settle != 0) {
    rt::TheHost().IdleUntil(settle);
  } else {
    rt::TheHost().Idle();
  }
}

void ResendScreen() {
  SaveCursor();
  GotoXY(1, 1);
  host::Screen& scr = rt::TheHost().screen();
  uint8_t last = 0;
  std::string run;
  int rows = core::Session.ScreenRows - 3;
  for (int row = 0; row < rows; ++row) {
    for (int col = 0; col < 79; ++col) {
      host::Cell c = scr.At(col + 1, row + 1);
      if (c.attr != last) {
        last = c.attr;
        run += "\x1b[0m";
        run += AnsiColour(c.attr & 15, c.attr >> 4);
      }
      if (c.ch != 0x0B && c.ch != 0x0D) run.push_back(static_cast<char>(c.ch));
      if (run.size() > 200) {
        SendText(run);
        run.clear();
      }
    }
    run += "\r\n";
  }
  if (!run.empty()) SendText(run);
  RestoreCursor();
}

void EventBanner(std::string_view text) {
  host::Screen& scr = rt::TheHost().screen();
  scr.SetTextAttr(4);
  int len = static_cast<int>(text.size());
  int x = (scr.WinWidth() - 1) / 2 - len / 2;
  int y = (scr.WinHeight() - 1) / 2;
  std::string bar(static_cast<std::size_t>(len), '\xC4');
  scr.GotoXY(x, y - 1);
  scr.Write("\xDA" + bar + "\xBF");
  scr.GotoXY(x, y + 1);
  scr.Write("\xC0" + bar + "\xD9");
  scr.GotoXY(x, y);
  scr.Write("\xB3" + std::string(text) + "\xB3");
  scr.SetTextAttr(static_cast<uint8_t>((scr.TextAttr() & 0xF0) | 12));
  scr.GotoXY(x + 1, y);
  scr.Write(std::string(text));
  std::size_t blank = text.find(' ');
  int pos = blank == std::string_view::npos ? 0 : static_cast<int>(blank) + 1;
  scr.GotoXY(x + 1 + pos, y);
}

}  // namespace term
