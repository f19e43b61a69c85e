// The local ANSI interpreter. Three states within one block: plain text, the
// introducer byte after ESC (skipped unseen, so any byte serves), and the
// parameter bytes up to the first ASCII letter, which is the final letter.
#include "term/ansi.h"

#include <algorithm>
#include <cstring>

#include "core/text.h"

namespace term {

AnsiState Ansi;

namespace {

// Plain text is handed to the screen at most this many bytes at a time.
constexpr std::size_t kMaxRun = 255;

// The parameter bytes of one sequence. Bytes that find it full are dropped;
// after the final letter the last byte held is removed (the letter itself,
// or the 14th byte when the buffer was full).
struct Params {
  static constexpr std::size_t kSize = 14;
  char b[kSize];
  std::size_t len = 0;

  void Push(uint8_t c) {
    if (len < kSize) b[len++] = static_cast<char>(c);
  }
  std::string_view View() const { return std::string_view(b, len); }
};

bool IsLetter(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// A parameter number as a byte: StrToInt's 0 for empty or malformed text.
// Plain digits (all the program's own output has) are read here at once.
uint8_t Num8(std::string_view s) {
  if (s.size() <= 9) {
    uint32_t v = 0;
    std::size_t i = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') v = v * 10 + static_cast<uint32_t>(s[i++] - '0');
    if (i == s.size()) return static_cast<uint8_t>(v);
  }
  return static_cast<uint8_t>(text::StrToInt(s));
}

// ANSI colour order (black, red, green, yellow, blue, magenta, cyan, white)
// to PC colour bits.
constexpr uint8_t kAnsiToPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// The first ";" of a parameter text (at most 14 bytes: a plain look).
std::size_t FindSemi(std::string_view t) {
  for (std::size_t i = 0; i < t.size(); ++i)
    if (t[i] == ';') return i;
  return std::string_view::npos;
}

// Cursor coordinates are bytes: targets wrap at 256, and the screen ignores
// any target outside the window, so a move never stops at an edge.
void MoveBy(host::Screen& s, const Params& p, int dx, int dy) {
  const uint8_t n = p.len == 0 ? 1 : Num8(p.View());
  const uint8_t x = static_cast<uint8_t>(s.WhereX() + dx * n);
  const uint8_t y = static_cast<uint8_t>(s.WhereY() + dy * n);
  s.GotoXY(x, y);
}

void CursorUp(host::Screen& s, Params& p) { MoveBy(s, p, 0, -1); }
void CursorDown(host::Screen& s, Params& p) { MoveBy(s, p, 0, 1); }
void CursorRight(host::Screen& s, Params& p) { MoveBy(s, p, 1, 0); }
void CursorLeft(host::Screen& s, Params& p) { MoveBy(s, p, -1, 0); }

// "row;column"; a lone row gets ";1" (as far as the buffer holds it), so
// an empty text asks for row 0 and the cursor stays.
void CursorPosition(host::Screen& s, Params& p) {
  std::size_t semi = FindSemi(p.View());
  if (semi == std::string_view::npos) {
    semi = p.len;
    p.Push(';');
    p.Push('1');
  }
  const std::string_view t = p.View();
  const uint8_t row = Num8(t.substr(0, semi));
  const uint8_t col = Num8(t.substr(semi + 1));
  s.GotoXY(col, row);
}

void EraseDisplay(host::Screen& s, Params& p) {
  if (p.View() == "2") s.ClrScr();
}

void EraseLine(host::Screen& s, Params&) { s.ClrEol(); }

void SetColour(host::Screen& s, Params& p) {
  p.Push(';');  // always fits: at most 13 bytes are left after the removal
  std::string_view t = p.View();
  uint8_t a = s.TextAttr();
  while (!t.empty()) {
    const std::size_t semi = FindSemi(t);
    const uint8_t v = Num8(t.substr(0, semi));
    t.remove_prefix(semi == std::string_view::npos ? t.size() : semi + 1);
    if (v == 0) {
      a = 7;
    } else if (v == 1) {
      a |= 0x08;
    } else if (v == 5) {
      a |= 0x80;
    } else if (v >= 30 && v <= 37) {
      a = static_cast<uint8_t>((a & 0xF8) | kAnsiToPc[v - 30]);
    } else if (v >= 40 && v <= 47) {
      a = static_cast<uint8_t>((a & 0x8F) | (kAnsiToPc[v - 40] << 4));
    }
  }
  s.SetTextAttr(a);
}

void SaveCursor(host::Screen& s, Params&) {
  Ansi.save_x = static_cast<uint8_t>(s.WhereX());
  Ansi.save_y = static_cast<uint8_t>(s.WhereY());
}

void RestoreCursor(host::Screen& s, Params&) { s.GotoXY(Ansi.save_x, Ansi.save_y); }

using ActFn = void (*)(host::Screen&, Params&);

struct Action {
  char letter;
  ActFn act;
};

// Final letters that do something; every other letter just ends its sequence.
constexpr Action kActions[] = {
    {'A', CursorUp},       {'B', CursorDown},     {'C', CursorRight},   {'D', CursorLeft},
    {'H', CursorPosition}, {'f', CursorPosition}, {'J', EraseDisplay},  {'K', EraseLine},
    {'m', SetColour},      {'s', SaveCursor},     {'u', RestoreCursor},
};

// The actions by letter, for one look per sequence.
struct ActionTable {
  ActFn by_letter[128] = {};
  constexpr ActionTable() {
    for (const Action& a : kActions) by_letter[static_cast<unsigned char>(a.letter)] = a.act;
  }
};
constexpr ActionTable kByLetter;

void Act(host::Screen& s, uint8_t letter, Params& p) {
  if (ActFn f = kByLetter.by_letter[letter & 0x7F]) f(s, p);
}

// Writes data[from, to) in runs of at most kMaxRun bytes.
void WriteRuns(host::Screen& s, const uint8_t* data, std::size_t from, std::size_t to) {
  while (from < to) {
    const std::size_t len = std::min(kMaxRun, to - from);
    s.Write(data + from, len);
    from += len;
  }
}

}  // namespace

void RenderLocal(host::Screen& screen, const uint8_t* data, std::size_t n) {
  std::size_t i = 0;
  while (i < n) {
    // Plain text up to the next ESC goes to the screen as runs.
    const void* esc = std::memchr(data + i, 0x1B, n - i);
    const std::size_t at = esc ? static_cast<std::size_t>(static_cast<const uint8_t*>(esc) - data) : n;
    WriteRuns(screen, data, i, at);
    if (at == n) return;
    i = at + 2;  // ESC and the introducer
    Params p;
    uint8_t letter = 0;
    while (i < n) {
      const uint8_t c = data[i++];
      p.Push(c);
      if (IsLetter(c)) {
        letter = c;
        break;
      }
    }
    if (letter == 0) return;  // cut off at the end of the block: dropped
    --p.len;                  // the letter pushed, or the buffer full: never empty here
    Act(screen, letter, p);
  }
}

}  // namespace term
