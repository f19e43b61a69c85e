// The chat session loop: entry, key dispatch, the timed work between keys,
// and the exit with the chat's statistics.
#include "chat/loop.h"

#include <algorithm>
#include <climits>

#include "bbs/messages.h"
#include "bbs/online.h"
#include "chat/chat.h"
#include "chat/clock.h"
#include "chat/config.h"
#include "chat/messages.h"
#include "chat/screen.h"
#include "chat/scroller.h"
#include "chat/window.h"
#include "core/caller.h"
#include "core/log.h"
#include "core/runtime.h"
#include "core/session.h"
#include "core/text.h"
#include "host/ticks.h"
#include "term/fossil.h"
#include "term/hooks.h"
#include "term/input.h"
#include "term/lineinput.h"
#include "term/output.h"

namespace chat {

namespace {

constexpr uint8_t kChatActivity = 7;

// The chat's own keys; every other key is typed into the window of its side.
namespace key {
constexpr uint8_t kCtrlA = 0x01;         // ignored
constexpr uint8_t kBell = 0x07;          // Ctrl-G: the bell, unless Scroll Lock is on
constexpr uint8_t kLineFeed = 0x0A;      // ignored: Enter ends a line
constexpr uint8_t kEndChat = 0x11;       // Ctrl-Q, either side
constexpr uint8_t kStopScroller = 0x13;  // Ctrl-S
constexpr uint8_t kHoldDelay = 0x14;     // Ctrl-T: the scroller's hold, 0 to 30 by 5
constexpr uint8_t kExitHint = 0x15;      // Ctrl-U, the sysop only: "cTRL-Q EXIt" on and off
constexpr uint8_t kChooseConfig = 0x19;  // Ctrl-Y, the sysop only: another chat layout
constexpr uint8_t kEsc = 0x1B;           // the sysop ends the chat
}  // namespace key

ChatWindow& WindowOf(Side s) { return s == Side::Sysop ? Chat.SysopWindow : Chat.CallerWindow; }

void ToggleExitHint() {
  Chat.ExitHintShown = !Chat.ExitHintShown;
  term::SaveCursor();
  term::GotoXY(1, 1);
  term::SendText(Chat.ExitHintShown ? "cTRL-Q EXIt" : std::string(11, ' '));
  term::RestoreCursor();
}

void ChooseConfig(ChatState& st) {
  std::string answer = term::LineInput("", 3, term::kFieldDots);
  core::Session.ConfigNumber = static_cast<uint8_t>(text::StrToInt(answer) & 0xFF);
  if (core::Session.ConfigNumber <= core::Session.MaxConfig) {
    ChatSetup(st);
    return;
  }
  // The configuration stays: typing resumes where the window left off, in
  // its own colour (the wiped field moved the cursor and reset the colour).
  ChatWindow& w = WindowOf(st.ActiveSide);
  term::GotoXY(static_cast<uint8_t>(w.Left + w.Column), static_cast<uint8_t>(w.Top + w.Row));
  w.LastColour = 255;
}

void TypeInto(ChatState& st, Side side) {
  ChatWindow& w = WindowOf(side);
  if (st.ActiveSide != side) {
    term::GotoXY(static_cast<uint8_t>(w.Left + w.Column), static_cast<uint8_t>(w.Top + w.Row));
    st.ActiveSide = side;
    w.LastColour = 255;
  }
  TypeKey(w, st);
}

// One key; true when it ends the chat.
bool Dispatch(ChatState& st, bool local) {
  switch (st.Key) {
    case key::kCtrlA:
    case key::kLineFeed:
      return false;
    case key::kBell:
      if (!(rt::TheHost().KeyFlags() & host::kbflag::kScrollLock)) term::SendText("\x07");
      return false;
    case key::kEndChat:
      return true;
    case key::kStopScroller:
      st.ScrollPos = 0;
      return false;
    case key::kHoldDelay:
      Chat.ScrollHoldDelay = Chat.ScrollHoldDelay > 25 ? 0 : static_cast<uint8_t>(Chat.ScrollHoldDelay + 5);
      return false;
    case key::kExitHint:
      if (local) ToggleExitHint();
      return false;
    case key::kChooseConfig:
      if (local) ChooseConfig(st);
      return false;
    case key::kEsc:
      return local;
    default:
      // The sysop's cursor and editing keys move nothing in a chat: they
      // are not typed as the letters of their scan codes.
      if (local && core::Flags.LastKeyExtended && term::IsCursorBlockScan(st.Key)) return false;
      TypeInto(st, local ? Side::Sysop : Side::Caller);
      return false;
  }
}

// Seconds from one look at the mailbox (and redraw of the counters) to the next.
constexpr int kBeatSeconds = 6;

// The moment (host milliseconds) the BIOS tick count passes mark + 2.
uint64_t NextStepMs(uint32_t mark) { return host::MsWhenTicksReach(static_cast<uint64_t>(mark) + 3); }

// Where the host watches the mailbox, its notice is the moment to look;
// elsewhere the six-second beat looks. The beat redraws the counters too: it
// has work when it looks or a counter differs from what it shows, and a
// beat without any is slept through, as nobody could see it.
bool BeatHasWork(const ChatState& st) { return !rt::TheHost().MailboxWatched() || !CharCountersShown(st); }

// Seconds until the chat's own next work: a check held back for a
// message's first pass, or the next beat that has work.
int SecondsUntilOwnWork(const ChatState& st) {
  if (st.MessageCheckDue) return 1;
  if (!BeatHasWork(st)) return INT_MAX;
  return kBeatSeconds - st.SecondsCount;
}

// The processor goes back to the host on every idle pass: while the
// scroller runs, a wait until input or its next step; otherwise a sleep
// until the next thing that is due (the minute's chat clock and status bar
// among them). Returns the seconds slept through.
int GiveUpProcessor(const ChatState& st) {
  if (st.ScrollPos == 0) return term::SleepUntilDue(SecondsUntilOwnWork(st));
  uint64_t wake = NextStepMs(st.TickMark);
  const uint64_t settle = core::Flags.LocalMode ? 0 : term::InputSettleAt();
  if (settle != 0 && settle < wake) wake = settle;  // a caller's lone Esc
  term::TimeSliceUntil(wake);
  return 0;
}

void TimedWork(ChatState& st) {
  const int slept = GiveUpProcessor(st);
  host::Host& h = rt::TheHost();
  if (h.MailboxWatched() && h.MailboxNoticed()) CheckOnlineMessageInChat(st);
  term::CountMinute();
  if (term::MinuteChanged(st.LastMinute)) ShowChatClock(st);
  if (term::TicksElapsed(st.TickMark) && st.ScrollPos > 0) {
    if (st.HoldCount < Chat.ScrollHoldDelay && st.ScrollPos == 26) {
      st.HoldCount = static_cast<uint8_t>(st.HoldCount + 1);
    } else {
      ScrollerStep(st);
    }
  }
  // A sleep of a whole minute ends on the second it began.
  if (term::SecondChanged(st.LastSecond) || slept > 0) {
    // The beats slept through had nothing to do; the next keeps its place.
    const int counted = st.SecondsCount + std::max(slept, 1);
    st.SecondsCount = static_cast<uint8_t>(counted % kBeatSeconds);
    if (counted >= kBeatSeconds) {
      if (!h.MailboxWatched()) {
        CheckOnlineMessageInChat(st);
        ShowCharCounters(st);
      } else if (!CharCountersShown(st)) {
        ShowCharCounters(st);
      }
    } else if (st.MessageCheckDue) {
      CheckOnlineMessageInChat(st);
    }
  }
}

void Enter(ChatState& st) {
  st.SavedActivityCode = core::Session.ActivityCode;
  core::ShowActivity(core::Session.ChatLogMode == 1 ? "Forced chat" : "In chat");
  core::Session.ActivityCode = kChatActivity;
  term::Watch.MsgCheckEnabled = false;
  bbs::WatchMailbox();
  bbs::UpdateOnlineRecord();
  bbs::MarkSlotInChat(st.SavedActivityCode);
  core::Caller.Paged = 0;
  if (core::Session.ChatLogMode == 1) {
    core::OpenChatLog();
    core::LogLine("[DUOLIN] SysOp forced chat");
  } else {
    core::LogLine("[DUOLIN] SysOp answered request");
  }
  core::GetNow();
  const core::DateTimeRec& n = core::Now;
  st.ChatStart = UnixTime(n.Year, n.Month, n.Day, n.Hour, n.Minute, n.Second);
  Chat.SysopWindow.CharCount = 0;
  Chat.CallerWindow.CharCount = 0;
  core::Session.ConfigNumber = 0;
  st.ClockOn = true;
  st.ClockX = 37;
  st.ClockY = 23;
  st.ClockColour = 15;
  st.CounterColour = 13;
  ReadChatSection(st, "DUOLIN");
  ChatSetup(st);
}

void Leave(ChatState& st) {
  ReturnUnseenMessage(st);
  core::ChatLogLine("SysOp.chars: " + text::IntToStr(Chat.SysopWindow.CharCount) +
                    " & User.chars: " + text::IntToStr(Chat.CallerWindow.CharCount));
  core::FlushChatLog();
  if (core::Session.ChatLogMode == 1) core::CloseChatLog();
  core::Session.ChatLogMode = 0;
  core::Session.ActivityCode = st.SavedActivityCode;
  core::ShowActivity("Chat ended");  // the session closes after a chat
  term::Watch.MsgCheckEnabled = true;
  bbs::UpdateOnlineRecord();
  bbs::MarkSlotGivenBack();
}

}  // namespace

void RunChat() {
  ChatState st;
  Enter(st);
  for (;;) {
    if (term::Watchdogs()) {
      st.Key = term::GetKey();
      if (Dispatch(st, core::Flags.LastKeyLocal)) break;
    } else {
      TimedWork(st);
    }
  }
  Leave(st);
}

}  // namespace chat
