#include "chat/window.h"

#include <algorithm>

#include "chat/chat.h"
#include "chat/fonts.h"
#include "chat/screen.h"
#include "chat/scroller.h"
#include "core/log.h"
#include "core/runtime.h"
#include "core/text.h"
#include "term/output.h"

namespace chat {

namespace {

host::Screen& Scr() { return rt::TheHost().screen(); }

uint8_t Upper(uint8_t ch) { return ch >= 'a' && ch <= 'z' ? static_cast<uint8_t>(ch - 'a' + 'A') : ch; }

void Goto(int col, int row) { term::GotoXY(static_cast<uint8_t>(col), static_cast<uint8_t>(row)); }

void Spaces(term::Redraw& out, int n) {
  if (n > 0) out.Text(std::string(static_cast<std::size_t>(n), ' '));
}

void Goto(term::Redraw& out, int col, int row) {
  out.Goto(static_cast<uint8_t>(col), static_cast<uint8_t>(row));
}

// Every row of the window drawn again after the buffer moved up.
void Scroll(term::Redraw& out, ChatWindow& w, uint8_t n) {
  const int rows = BufferRows(w);
  // A step as large as the window empties it; a larger one would put the
  // cursor above the window.
  const int step = std::clamp<int>(n, 1, rows);
  w.LastColour = 0;
  for (int i = 0; i < step; ++i) ShiftLinesUp(w);
  const int width = RowWidth(w);
  for (int r = 0; r < rows; ++r) {
    Goto(out, w.Left, w.Top + r);
    PrintColoured(out, text::PadRight(w.Lines[r], static_cast<std::size_t>(width)), w);
  }
  w.Column = 0;
  w.Row = static_cast<uint8_t>(rows - step);
  Goto(out, w.Left, w.Top + w.Row);
}

// Keeps Row inside the line buffer and Column within a line, whatever the
// configuration or the cursor said.
void KeepInBuffer(ChatWindow& w) {
  w.Row = static_cast<uint8_t>(std::min<int>(w.Row, BufferRows(w) - 1));
  w.Column = static_cast<uint8_t>(std::min<int>(w.Column, kLineMax));
}

bool CursorInWindow(const ChatWindow& w) {
  int x = Scr().WhereX(), y = Scr().WhereY();
  return x >= w.Left && x <= w.Left + RowWidth(w) && y >= w.Top && y < w.Top + BufferRows(w);
}

// Something outside the window (an event banner, a hotkey's text) may have
// left the cursor elsewhere; typing resumes where the window left off.
void BringCursorBack(ChatWindow& w) {
  KeepInBuffer(w);
  if (!CursorInWindow(w)) Goto(w.Left + w.Column, w.Top + w.Row);
}

// Column and Row from the local cursor, kept inside the window.
void ColumnFromCursor(ChatWindow& w) {
  w.Column = static_cast<uint8_t>(std::clamp(Scr().WhereX() - w.Left, 0, std::min(RowWidth(w), kLineMax)));
}
void FollowCursor(ChatWindow& w) {
  ColumnFromCursor(w);
  w.Row = static_cast<uint8_t>(std::clamp(Scr().WhereY() - w.Top, 0, BufferRows(w) - 1));
}

std::string DropLast(std::string_view s, std::size_t k) {
  return std::string(s.substr(0, s.size() - std::min(k, s.size())));
}

// At Enter and at the end of a word: a word that is a macro key is replaced
// by the macro's text.
void MacroStep(ChatWindow& w, ChatState& st) {
  st.Word = text::CutAt(text::UpperCase(TrailingWord(w.Lines[w.Row])), 40);
  if (st.Word.empty()) return;
  const MacroEntry* macro = nullptr;
  for (const MacroEntry& m : st.Macros) {
    if (m.Key == st.Word.view()) {
      macro = &m;
      break;
    }
  }
  if (!macro) return;
  int len = static_cast<int>(st.Word.size());
  // Never left of the window, even when the row's text and the cursor differ.
  Goto(std::max<int>(Scr().WhereX() - len, w.Left), Scr().WhereY());
  w.Lines[w.Row] = DropLast(w.Lines[w.Row], st.Word.size());
  std::string expansion = macro->Text.str();
  for (char c : expansion) {
    ColumnFromCursor(w);
    TypeChar(w, st, static_cast<uint8_t>(c));
  }
}

void Backspace(ChatWindow& w) {
  text::ShortStr<kLineMax>& line = w.Lines[w.Row];
  if (!line.empty()) {
    line = DropLast(line, 1);
    // At the window's left edge the erase would land outside the window.
    if (Scr().WhereX() > w.Left) term::SendText("\x08 \x08");
  } else if (w.Row > 0) {
    int len = static_cast<int>(w.Lines[w.Row - 1].size());
    // A row longer than the window (help text in a narrow window) ends at
    // the column just past Right, where the next key wraps.
    int col = std::min({w.Left + len, w.Left + RowWidth(w), host::Screen::kCols});
    Goto(col, w.Top + w.Row - 1);
  }
}

void TabCommand(ChatWindow& w, ChatState& st) {
  uint8_t c = Upper(st.Key);
  if (c >= 'A' && c <= 'Z') {
    std::string status = st.StatusTexts[c - 'A'].str();
    if (!status.empty() && status[0] == '%') {
      FlashText(st, status);
    } else {
      StartScroller(st, status);
    }
  } else if (c == '+') {
    if (Chat.ScrollHoldDelay < 25) Chat.ScrollHoldDelay = static_cast<uint8_t>(Chat.ScrollHoldDelay + 5);
  } else if (c == '-') {
    if (Chat.ScrollHoldDelay > 4) Chat.ScrollHoldDelay = static_cast<uint8_t>(Chat.ScrollHoldDelay - 5);
  } else if (c == '?') {
    ShowHelpPage(w);
  }
  st.Key = 9;
}

}  // namespace

int BufferRows(const ChatWindow& w) {
  if (w.Bottom < w.Top) return 1;
  return std::min(w.Bottom - w.Top + 1, kBufferRows);
}

int LastColumn(const ChatWindow& w) { return std::min<int>(w.Right, host::Screen::kCols - 1); }

int RowWidth(const ChatWindow& w) { return std::clamp(LastColumn(w) - w.Left + 1, 0, kLineMax); }

std::string TrailingWord(std::string_view text) {
  std::size_t sp = text.rfind(' ');
  return std::string(sp == std::string_view::npos ? text : text.substr(sp + 1));
}

std::string WrapTail(std::string_view text) {
  std::size_t sp = text.rfind(' ');
  return sp == std::string_view::npos ? std::string() : std::string(text.substr(sp + 1));
}

void ShiftLinesUp(ChatWindow& w) {
  w.Lines[kBufferRows - 1] = "";
  for (int i = 0; i < kBufferRows - 1; ++i) w.Lines[i] = w.Lines[i + 1];
}

void ScrollWindow(ChatWindow& w, uint8_t n) {
  term::Redraw out;
  Scroll(out, w, n);
  out.Send();
}

void ClearWindow(ChatWindow& w) {
  for (auto& line : w.Lines) line = "";
  const int width = RowWidth(w);
  term::Redraw out;
  for (int y = w.Top; y <= w.Bottom; ++y) {
    Goto(out, w.Left, y);
    Spaces(out, width);
  }
  Goto(out, w.Left, w.Top);
  out.Send();
}

void TypeChar(ChatWindow& w, ChatState& st, uint8_t ch) {
  KeepInBuffer(w);
  term::Redraw out;
  if (w.Left + w.Column > LastColumn(w)) {
    std::string tail = WrapTail(w.Lines[w.Row]);
    const int k = static_cast<int>(tail.size());
    w.Lines[w.Row] = DropLast(w.Lines[w.Row], tail.size());
    // The row is left here: the chat log keeps it, so a long line or a
    // paste without Enter is not lost from the record of the chat.
    core::ChatLogLine(w.LogPrefix.str() + w.Lines[w.Row].str());
    if (w.Row >= BufferRows(w) - 1) {
      Goto(out, w.Left + static_cast<int>(w.Lines[w.Row].size()), w.Top + w.Row);
      Spaces(out, k);
      Scroll(out, w, st.ScrollStep);
    } else {
      Spaces(out, 1);
      Goto(out, w.Left + static_cast<int>(w.Lines[w.Row].size()), w.Top + w.Row);
      Spaces(out, k);
      w.Row = static_cast<uint8_t>(w.Row + 1);
      Goto(out, w.Left, w.Top + w.Row);
    }
    PrintColoured(out, tail, w);
    w.Lines[w.Row] = tail;
  }
  ch = FontTransform(w.Font, ch);
  uint8_t a = ClassColour(w, ch);
  if (a != w.LastColour) {
    out.Attr(a);
    w.LastColour = a;
  }
  // A block in the screen's last column would push the cursor to the next
  // row and break the wrap at the window's edge; it is left out there.
  bool block = w.BlockCursor && Scr().WhereX() + 1 < Scr().WinWidth();
  if (block) {
    std::string s(1, static_cast<char>(ch));
    s += "\xDB\x1b[1D";
    out.Text(s);
  } else {
    const char c = static_cast<char>(ch);
    out.Text(std::string_view(&c, 1));
  }
  out.Send();
  w.Lines[w.Row] = w.Lines[w.Row].str() + static_cast<char>(ch);
  w.CharCount += 1;
}

void TypeKey(ChatWindow& w, ChatState& st) {
  BringCursorBack(w);
  if (w.TabPending) TabCommand(w, st);
  switch (st.Key) {
    case 4:
      w.BlockCursor = !w.BlockCursor;
      break;
    case 6:
      w.Font = static_cast<uint8_t>(w.Font >= 2 ? 0 : w.Font + 1);
      break;
    case 8:
      Backspace(w);
      break;
    case 9:
      w.TabPending = !w.TabPending;
      break;
    case 13:
      MacroStep(w, st);
      core::ChatLogLine(w.LogPrefix.str() + w.Lines[w.Row].str());
      if (w.Row < BufferRows(w) - 1) {
        Goto(w.Left, w.Top + w.Row + 1);
      } else {
        ScrollWindow(w, st.ScrollStep);
      }
      if (w.BlockCursor) term::SendText("\xDB\x1b[1D");
      break;
    case 15:
    case 26:
      ShowHelpPage(w);
      break;
    case 23:
      ClearWindow(w);
      break;
    case ' ':
    case '.':
    case ',':
    case ';':
    case '!':
    case '?':
      MacroStep(w, st);
      TypeChar(w, st, st.Key);
      break;
    default:
      TypeChar(w, st, st.Key);
      break;
  }
  FollowCursor(w);
}

}  // namespace chat
