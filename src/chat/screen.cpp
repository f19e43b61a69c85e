// The chat screen: chat setup, the screen drawn from Duolin<n>.ans with the
// name labels, the help page, the chat-minutes and wall clocks and the two
// character counters.
#include "chat/screen.h"

#include <algorithm>
#include <string>

#include "chat/chat.h"
#include "chat/clock.h"
#include "chat/config.h"
#include "chat/fonts.h"
#include "chat/window.h"
#include "core/caller.h"
#include "core/log.h"
#include "core/runtime.h"
#include "core/session.h"
#include "core/text.h"
#include "sysop/statusbar.h"
#include "term/ansifile.h"
#include "term/input.h"
#include "term/output.h"

namespace chat {

namespace {

constexpr int kColumns = 80;

host::Screen& Scr() { return rt::TheHost().screen(); }

// The argument is an int so that a computed column is clamped before it is narrowed: column 3 less
// 5 gives -2 and becomes 1, where a plain cast would give 254.
uint8_t ClampColumn(int col) { return static_cast<uint8_t>(std::clamp(col, 1, kColumns)); }
uint8_t ClampRow(int row) { return static_cast<uint8_t>(std::clamp(row, 1, LastChatRow())); }

// Positions from the configuration files may lie off the screen (0, or the
// status bar); the local screen would ignore such a move while the caller's
// terminal made it, so both are sent to the nearest place on the chat screen.
void Place(int col, int row) { term::GotoXY(ClampColumn(col), ClampRow(row)); }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return 0;
}

std::string ReplaceNames(std::string_view text) {
  // The names come from the BBS's records: no control byte of theirs goes
  // to the caller's terminal.
  // A DORINFO or DOOR32.SYS session has no record with the sysop's alias.
  const std::string sysop =
      core::Session.UseEzycom ? std::string(core::Caller.SysopAlias.view()) : sysop::SysopLabelName();
  std::string s = text::ReplaceText(text, "~s", text::WithoutControls(sysop));
  return text::ReplaceText(s, "~u", text::WithoutControls(core::Caller.Handle.view()));
}

// One side's name label; `name` sets the alignment.
void DrawLabel(ChatWindow& w, std::string_view name) {
  // The aligned cases work in a fixed field from LabelX. With LabelX 50 and a 10-character name,
  // right alignment starts at 66 and ends at 75; centring starts at 50 + 9 = 59.
  if (w.LabelAlign == 1 || w.LabelAlign == 2) {
    const int n = static_cast<int>(PlainLabel(name).size());
    const int col = w.LabelAlign == 1 ? w.LabelX + 26 - n : w.LabelX + (28 - n) / 2;
    Place(col, w.LabelY);
    // Read back from the cursor because Place may have moved the column. The counter starts five
    // columns left of the label.
    w.CounterX = ClampColumn(Scr().WhereX() - 5);
    w.CounterY = static_cast<uint8_t>(Scr().WhereY());
  } else if (w.LabelAlign == 0) {
    Place(w.LabelX, w.LabelY);
  }
  term::SendText(ExpandLabel(w.LabelText));
  // A label at LabelX has its counter behind it, one column free between them, so the place is
  // known only after the text has gone out.
  if (w.LabelAlign == 0) {
    w.CounterX = ClampColumn(Scr().WhereX() + 1);
    w.CounterY = static_cast<uint8_t>(Scr().WhereY());
  }
}

}  // namespace

// A 25-row screen gives 23. The floor of 1 also keeps the bounds of the clamps built on it in
// order, which std::clamp requires.
int LastChatRow() { return std::max(core::Session.ScreenRows - 2, 1); }

// Left and Top are settled first because they are the lower bounds for Right and Bottom.
void ClampWindow(ChatWindow& w) {
  const int last = LastChatRow();
  w.Left = ClampColumn(w.Left);
  w.Right = static_cast<uint8_t>(std::clamp<int>(w.Right, w.Left, kColumns));
  w.Top = ClampRow(w.Top);
  // With 23 chat rows, Top 1 and Bottom 23 give Bottom 22, the buffer's limit; Top 3 and Bottom 30
  // give 23, the screen's limit.
  w.Bottom = static_cast<uint8_t>(std::clamp<int>(w.Bottom, w.Top, std::min(last, w.Top + kBufferRows - 1)));
}

// A colour code is "@X", a background digit and a foreground digit: "@X1F" asks for 15 on 1. The
// search restarts at the front after each code, so the inserted sequence must not contain "@X"
// itself.
std::string ExpandLabel(std::string_view text) {
  std::string s = ReplaceNames(text);
  for (std::size_t p = s.find("@X"); p != std::string::npos; p = s.find("@X")) {
    // A code cut off by the end of the label reads no further: its missing
    // digits count as 0, like any character that is not a digit.
    const int b = p + 2 < s.size() ? HexValue(s[p + 2]) : 0;
    const int f = p + 3 < s.size() ? HexValue(s[p + 3]) : 0;
    s.replace(p, std::min<std::size_t>(4, s.size() - p),
              term::AnsiColour(static_cast<uint8_t>(f), static_cast<uint8_t>(b)));
  }
  return s;
}

// Gives the text as it counts on screen, for measuring: names filled in, colour codes removed.
// Each pass removes at least the two characters found, so the loop ends.
std::string PlainLabel(std::string_view text) {
  std::string s = ReplaceNames(text);
  for (std::size_t p = s.find("@X"); p != std::string::npos; p = s.find("@X"))
    s.erase(p, std::min<std::size_t>(4, s.size() - p));
  return s;
}

void DrawChatScreen(ChatState& st) {
  host::Screen& scr = Scr();
  const int rows = core::Session.ScreenRows;
  term::ClearScreen();
  term::SetColour(7, 0);
  scr.Window(1, 1, kColumns, rows);
  term::ShowAnsiFile(core::Session.AnsPath.str() + "Duolin" + text::IntToStr(core::Session.ConfigNumber) +
                     ".ans");
  // From here on local output never scrolls the status bar.
  scr.Window(1, 1, kColumns, LastChatRow());
  term::GotoXY(1, 1);
  sysop::DrawStatusBar();
  if (Chat.SysopWindow.LabelX == 0) return;
  DrawLabel(Chat.SysopWindow, text::WithoutControls(sysop::SysopLabelName()));
  DrawLabel(Chat.CallerWindow, text::WithoutControls(core::Caller.Handle.view()));
  st.CounterColour = scr.TextAttr();
}

// The order matters: the configuration is read before the windows are clamped, and they are
// clamped before anything is drawn or measured. ShowChatClock counts from st.ChatStart, which
// therefore has to be set by then.
void ChatSetup(ChatState& st) {
  ChatWindow& sw = Chat.SysopWindow;
  ChatWindow& cw = Chat.CallerWindow;
  for (ChatWindow* w : {&sw, &cw}) {
    for (auto& line : w->Lines) line = "";
    w->TabPending = false;
  }
  st.TickMark = rt::TheHost().BiosTicks();
  ReadStatusTexts(st);
  ReadMacros(st);
  ReadChatConfig(st, core::Session.ConfigNumber);
  ClampWindow(sw);
  ClampWindow(cw);
  // Defaults for a screen without labels; they must precede DrawChatScreen, where DrawLabel may
  // replace them.
  sw.CounterX = 35;
  sw.CounterY = 23;
  cw.CounterX = 45;
  cw.CounterY = 23;
  DrawChatScreen(st);
  term::MinuteChanged(st.LastMinute);
  term::SecondChanged(st.LastSecond);
  // The caller's side types in the sysop window's colours, so this copy has to follow
  // ReadChatConfig.
  cw.ColourUpper = sw.ColourUpper;
  cw.ColourLower = sw.ColourLower;
  cw.ColourDigit = sw.ColourDigit;
  cw.ColourOther = sw.ColourOther;
  sw.LogPrefix = "SYSOP: ";
  cw.LogPrefix = "USER : ";
  for (ChatWindow* w : {&sw, &cw}) {
    w->BlockCursor = false;
    w->Column = 0;
    w->Row = 0;
    w->Height = static_cast<uint8_t>(w->Bottom - w->Top + 1);
  }
  // One step for both windows, from the caller window's height; never more
  // than either window holds, so a scroll cannot put the cursor above one.
  const int step = text::MaxLong(cw.Height - 3, 1);
  // Caller height 8 gives a step of 5, cut to 4 if the sysop window has only 4 rows. A caller
  // height of 2 gives 1.
  st.ScrollStep =
      static_cast<uint8_t>(std::min({step, static_cast<int>(sw.Height), static_cast<int>(cw.Height)}));
  ShowChatClock(st);
  ShowCharCounters(st);
  // The clocks and counters have changed the colour on screen; 255 makes TypeChar send the colour
  // with the first character.
  sw.LastColour = 255;
  st.ActiveSide = Side::Sysop;
  term::GotoXY(sw.Left, sw.Top);
  st.SecondsCount = 0;
  st.ScrollPos = 0;
  st.HoldCount = 0;
}

std::string HelpLine(int i, const ChatWindow& w) {
  const std::string dot = "\xF9";
  switch (i) {
    case 1:
      return "hElp pAge:";
    case 2:
      return " ctrl-f " + dot + " chAngE fOnts [" + std::string(FontName(w.Font)) + "]";
    case 3:
      return " ctrl-r " + dot + " Screen rEdrAw";
    case 4:
      return " ctrl-t " + dot + " toggle scroll hold delay [" +
             std::string(HoldDelayName(Chat.ScrollHoldDelay)) + "] or use tab " + dot + " +  &  tab " + dot +
             " -";
    case 5:
      return " ctrl-w " + dot + " clEAr wIndOw" + std::string(25, ' ') + "ctrl-d " + dot + " toggle cursor";
    case 6:
      return " ctrl-s " + dot + " hAlt scRoLleR";
    case 7:
      return " TAB And thEn A kEy foR Da sURprise";
    default:
      return "";
  }
}

// All seven lines go into the buffer, so a later scroll can redraw them, even when fewer fit on
// screen.
void ShowHelpPage(ChatWindow& w) {
  ClearWindow(w);
  term::SetAttr(w.ColourUpper);
  for (int i = 1; i <= 7; ++i) w.Lines[static_cast<std::size_t>(i - 1)] = HelpLine(i, w);
  // One row is left free for typing: rows 3 to 10 show 7 lines and the cursor lands on row 10,
  // while a one-row window shows none.
  const int m = text::MinLong(w.Bottom - w.Top, 7);
  const auto width = static_cast<std::size_t>(std::max(w.Right - w.Left + 1, 0));
  for (int i = 1; i <= m; ++i) {
    term::GotoXY(w.Left, static_cast<uint8_t>(w.Top + i - 1));
    PrintColoured(text::PadRight(HelpLine(i, w), width), w);
  }
  term::GotoXY(w.Left, static_cast<uint8_t>(w.Top + std::max(m, 0)));
}

// Refreshes core::Now as a side effect. Whole minutes only: 125 seconds give 2.
int64_t ChatMinutes(const ChatState& st) {
  core::GetNow();
  const core::DateTimeRec& n = core::Now;
  return (UnixTime(n.Year, n.Month, n.Day, n.Hour, n.Minute, n.Second) - st.ChatStart) / 60;
}

void ShowChatClock(ChatState& st) {
  term::SaveCursor();
  core::GetNow();
  // A copy, because ChatMinutes below refreshes core::Now; hour and minute must come from the same
  // moment.
  const core::DateTimeRec now = core::Now;
  if (st.ClockOn) {
    Place(st.ClockX, st.ClockY);
    term::SetAttr(st.ClockColour);
    term::SendText(text::IntToStrZero(ChatMinutes(st), 4) + "\x1b[0m");
  }
  if (st.WallClockX > 0) {
    Place(st.WallClockX, st.WallClockY);
    term::SetAttr(st.WallClockDigits);
    term::SendText(text::IntToStrZero(now.Hour, 2));
    term::SetAttr(st.WallClockColon);
    term::SendText(":\x1b[0m");
    // The reset sent after the colon has cleared the colour, so the digits' colour is set again.
    term::SetAttr(st.WallClockDigits);
    term::SendText(text::IntToStrZero(now.Minute, 2));
  }
  term::RestoreCursor();
}

void ShowCharCounters(ChatState& st) {
  term::SaveCursor();
  term::SetAttr(st.CounterColour);
  Place(Chat.SysopWindow.CounterX, Chat.SysopWindow.CounterY);
  term::SendText(text::IntToStr(Chat.SysopWindow.CharCount));
  Place(Chat.CallerWindow.CounterX, Chat.CallerWindow.CounterY);
  term::SendText(text::IntToStr(Chat.CallerWindow.CharCount));
  term::RestoreCursor();
  st.SysopCountShown = Chat.SysopWindow.CharCount;
  st.CallerCountShown = Chat.CallerWindow.CharCount;
}

bool CharCountersShown(const ChatState& st) {
  return st.SysopCountShown == Chat.SysopWindow.CharCount &&
         st.CallerCountShown == Chat.CallerWindow.CharCount;
}

}  // namespace chat
