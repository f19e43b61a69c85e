// The local ANSI interpreter: bytes in, cells, cursor and attribute out. Each
// case also runs split into two blocks at every byte boundary.
#include "term/ansi.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "host/screen.h"

namespace {

using host::Cell;
using host::Screen;
using namespace std::string_literals;

// Kept as a separate literal so the compiler joins it to its neighbours. The hex escape ends with
// its own literal, so a following hex digit such as 'A' cannot be swallowed into it.
#define ESC "\x1b"

// ---------------------------------------------------------------------------
// Harness

struct Start {
  // Left, top, right and bottom in absolute screen cells, both edges included. The cursor below
  // counts from this window's corner.
  std::array<int, 4> win{1, 1, 80, 25};
  int x = 1, y = 1;  // window-relative
  uint8_t attr = 7;
};

// Cells outside the window carry a pattern no operation produces.
Cell Pattern(int col, int row) {
  // One column changes the letter by seven and one row changes both letter and attribute, so
  // shifted cells show up as well as overwritten ones. Cell 1,1 is 'i' in 0x31, cell 2,1 is 'p' in
  // 0x31.
  return Cell{static_cast<uint8_t>('a' + (col * 7 + row) % 26), static_cast<uint8_t>(0x30 + row % 8)};
}

bool InWindow(const Screen& s, int col, int row) {
  // Takes absolute coordinates; the edge columns and rows belong to the window.
  return col >= s.WinLeft() && col <= s.WinRight() && row >= s.WinTop() && row <= s.WinBottom();
}

void Prepare(Screen& s, const Start& st) {
  // The pattern has to go down before the window is cleared: the clear then blanks the inside and
  // leaves the pattern standing outside.
  for (int row = 1; row <= s.Rows(); ++row)
    for (int col = 1; col <= Screen::kCols; ++col) s.Put(col, row, Pattern(col, row));
  s.Window(st.win[0], st.win[1], st.win[2], st.win[3]);
  // Clearing in attribute 7 makes the blank cells the same for each start. The attribute under
  // test is set only after the clear, so it marks just the cells the input writes.
  s.SetTextAttr(7);
  s.ClrScr();
  s.GotoXY(st.x, st.y);
  s.SetTextAttr(st.attr);
  // The interpreter's state is one shared object. Without the reset, a cursor position saved by an
  // earlier run would be restored in this one.
  term::Ansi.Reset();
}

// Everything the interpreter can change.
struct Snap {
  std::vector<Cell> cells;
  int col = 0, row = 0;
  uint8_t attr = 0;
  uint64_t bells = 0;
  uint8_t save_x = 0, save_y = 0;
  // Memberwise comparison: two runs are equal only if cells with their attributes, cursor,
  // attribute, bell count and save slot all agree.
  bool operator==(const Snap&) const = default;
};

// gtest finds this overload through the argument's namespace and calls it when a comparison fails.
// Cell attributes are not printed, so two snapshots can print alike and still differ.
void PrintTo(const Snap& s, std::ostream* os) {
  *os << "cursor " << s.col << "," << s.row << " attr " << int(s.attr) << " bells " << s.bells << " slot "
      << int(s.save_x) << "," << int(s.save_y) << " rows:";
  for (int row = 0; row < static_cast<int>(s.cells.size()) / 80; ++row) {
    std::string t;
    // Cells lie row after row, 80 to a row: absolute column 3 of row 2 is index 1 * 80 + 2 = 82.
    for (int col = 0; col < 80; ++col) t += static_cast<char>(s.cells[row * 80 + col].ch);
    *os << "\n  " << row + 1 << ": [" << t << "]";
  }
}

Snap Take(const Screen& s) {
  // The cursor is taken in absolute screen coordinates, while the save slot is window-relative.
  return Snap{s.Cells(), s.CursorCol(),     s.CursorRow(),    s.TextAttr(),
              s.Bells(), term::Ansi.save_x, term::Ansi.save_y};
}

// One step: a block through the interpreter, or bytes written as plain text.
struct Step {
  // Only a view: the bytes must outlive the call to Play. A temporary string built in the argument
  // list does, since it lives to the end of the full expression.
  std::string_view bytes;
  bool plain = false;
};

// Each call prepares the screen anew, so runs do not build on one another. Pass out to inspect the
// screen afterwards; otherwise a local one is used and only the snapshot survives.
Snap Play(const Start& st, std::initializer_list<Step> steps, Screen* out = nullptr) {
  Screen local;
  Screen& s = out ? *out : local;
  Prepare(s, st);
  for (const Step& step : steps) {
    if (step.plain) {
      // The reference path: these bytes bypass the interpreter, giving the picture that it should
      // produce for the same bytes when it treats them as text.
      s.Write(reinterpret_cast<const uint8_t*>(step.bytes.data()), step.bytes.size());
    } else {
      // An exact-size copy, so that ASan sees any read past the block.
      std::unique_ptr<uint8_t[]> buf(new uint8_t[step.bytes.size() + 1]);
      std::copy(step.bytes.begin(), step.bytes.end(), buf.get());
      term::RenderLocal(s, buf.get(), step.bytes.size());
    }
  }
  return Take(s);
}

// ASCII letters only, independent of the locale and of whether char is signed; bytes from 0x80 up
// must not end a sequence.
bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Where the escape sequences of an input lie: ESC's index and the index of
// the final letter (or the last byte, when the block cuts it off).
struct Span {
  // Both indexes are inclusive, so the first byte after the sequence is last + 1.
  std::size_t esc, last;
  bool cut;  // no final letter inside the block
};
// A second, independent reading of the sequence grammar, against which the split test predicts
// what a block boundary does. It has to change together with the interpreter's rules.
std::vector<Span> Spans(std::string_view in) {
  std::vector<Span> out;
  std::size_t i = 0;
  while (i < in.size()) {
    if (in[i] != '\x1b') {
      ++i;
      continue;
    }
    // Skips ESC and the introducer, whatever that byte is, so a letter there does not end the
    // sequence: in ESC "MAX" the M is the introducer, A the final letter and X is text.
    std::size_t j = i + 2;
    while (j < in.size() && !IsLetter(in[j])) ++j;
    // For "AB" followed by a lone ESC, i is 2 and j starts at 4, beyond the three bytes. The min
    // brings last back to 2 and cut is true.
    out.push_back({i, std::min(j, in.size() - 1), j >= in.size()});
    // The search resumes after the final letter, so an ESC among the parameters opens no span of
    // its own and spans never overlap.
    i = j + 1;
  }
  return out;
}

// The whole window's text, row after row (a wrapped word stays joined).
std::string WindowText(const Screen& s) {
  std::string t;
  for (int row = s.WinTop(); row <= s.WinBottom(); ++row)
    for (int col = s.WinLeft(); col <= s.WinRight(); ++col) t += static_cast<char>(s.At(col, row).ch);
  // Rows are joined without a separator, so "OK" is found even when O ends one row and K starts
  // the next.
  return t;
}

void ExpectOutsideUntouched(const Screen& s) {
  for (int row = 1; row <= s.Rows(); ++row) {
    for (int col = 1; col <= Screen::kCols; ++col) {
      if (!InWindow(s, col, row)) {
        // ASSERT leaves this helper at the first wrong cell, which keeps one stray scroll from
        // printing hundreds of failures; the calling test goes on. With a full-screen window no
        // cell lies outside and nothing is compared.
        ASSERT_EQ(s.At(col, row), Pattern(col, row)) << "outside the window at " << col << "," << row;
      }
    }
  }
}

void ExpectCursorInWindow(const Screen& s) {
  EXPECT_TRUE(InWindow(s, s.CursorCol(), s.CursorRow())) << s.CursorCol() << "," << s.CursorRow();
}

// ---------------------------------------------------------------------------
// The table

struct AttrAt {
  int x, y;  // window-relative
  uint8_t attr;
};

// The cases fill these members by position, so a new member belongs at the end with a default
// value.
struct AnsiCase {
  std::string name;
  // A std::string so that input may hold NUL bytes; such literals need the s suffix, or the
  // conversion would stop at the first NUL.
  std::string in;
  std::vector<std::string> rows;  // window rows from the top; missing rows and columns are blank
  int x = 1, y = 1;               // cursor afterwards, window-relative
  uint8_t attr = 7;
  // Spot checks of single cells: the rows above compare characters only, and attr is the attribute
  // left for later text.
  std::vector<AttrAt> attrs = {};
  Start start = {};
  uint64_t bells = 0;
};

const Start kSub{{11, 5, 40, 15}};    // 30 x 11
const Start kNarrow{{11, 5, 20, 7}};  // 10 x 3

// Expected moves follow byte arithmetic. Right 200 from column 75 gives 275, less 256 is 19. Left
// 255 from column 10 gives -245, plus 256 is 11. Right 300 counts as 44 and goes from 10 to 54. A
// target outside the window leaves the cursor where it was.
std::vector<AnsiCase> Cases() {
  // Colour values act one after another on the current attribute. For 0;1;5;33;44 it runs 0x07,
  // 0x0F, 0x8F, 0x8E, 0x9E: 1 adds the bright bit, 5 the blink bit, and the colours replace only
  // their own three bits.
  std::vector<AnsiCase> c = {
      {"PlainText", "Hello", {"Hello"}, 6, 1},
      {"TeletypeControls", "AB\bC\r\nD\a", {"AC", "D"}, 2, 2, 7, {}, {}, 1},
      {"ControlBytesAreGlyphs",
       "\x01\x02\x09\x0b\x0c\x0e\x1a\x1f\x7f\x00"s,
       {"\x01\x02\x09\x0b\x0c\x0e\x1a\x1f\x7f\x00"s},
       11,
       1},
      {"ColourAppliesToText", ESC "[1;33mA" ESC "[0mB", {"AB"}, 3, 1, 7, {{1, 1, 0x0E}, {2, 1, 0x07}}},
      {"Clear2JClearsWindowInAttribute",
       "XYZ" ESC "[44m" ESC "[2JQ",
       {"Q"},
       2,
       1,
       0x17,
       {{1, 1, 0x17}, {30, 11, 0x17}},
       kSub},
      {"ClearJOtherParamsDoNothing",
       "A" ESC "[JB" ESC "[0JC" ESC "[1JD" ESC "[3JE" ESC "[22JF",
       {"ABCDEF"},
       7,
       1},
      {"ClearEolStopsAtWindowEdge",
       "0123456789abcdefghij" ESC "[1;4H" ESC "[44m" ESC "[K",
       {"012", "abcdefghij"},
       4,
       1,
       0x17,
       {{3, 1, 0x07}, {4, 1, 0x17}, {10, 1, 0x17}},
       kNarrow},
      // Cursor moves: coordinates are bytes, a target outside the window does nothing.
      {"RightTenAtColumn75Ignored", ESC "[1;75H" ESC "[10C", {}, 75, 1},
      {"Right200AtColumn75WrapsTo19", ESC "[1;75H" ESC "[200C", {}, 19, 1},
      {"RightDefaultsToOne", ESC "[1;75H" ESC "[C", {}, 76, 1},
      {"RightZeroStays", ESC "[1;75H" ESC "[0C", {}, 75, 1},
      {"RightLeadingBlankAllowed", ESC "[1;75H" ESC "[ 5C", {}, 80, 1},
      {"RightTrailingBlankIsZero", ESC "[1;75H" ESC "[5 C", {}, 75, 1},
      {"Right300IsLow8Bits44", ESC "[1;10H" ESC "[300C", {}, 54, 1},
      {"UpAtTopIgnored", ESC "[A", {}, 1, 1},
      {"UpThree", ESC "[5;1H" ESC "[3A", {}, 1, 2},
      {"UpPastTopIgnored", ESC "[5;1H" ESC "[5A", {}, 1, 5},
      {"DownPastBottomIgnored", ESC "[25;1H" ESC "[B", {}, 1, 25},
      {"DownTwenty", ESC "[B" ESC "[20B", {}, 1, 22},
      {"LeftFour", ESC "[1;10H" ESC "[4D", {}, 6, 1},
      {"LeftFromColumnOneIgnored", ESC "[D", {}, 1, 1},
      {"Left255MovesRightOne", ESC "[1;10H" ESC "[255D", {}, 11, 1},
      {"MovesAreWindowRelative",
       ESC "[3;4H" ESC "[2B" ESC "[5CX",
       {"", "", "", "", "        X"},
       10,
       5,
       7,
       {},
       kSub},
      {"MoveOutOfSubWindowIgnored", ESC "[1;28H" ESC "[5C", {}, 28, 1, 7, {}, kSub},
      // Cursor position.
      {"PositionWithoutParamsStays", ESC "[5;10H" ESC "[H", {}, 10, 5},
      {"PositionOneOneHomes", ESC "[5;10H" ESC "[1;1H", {}, 1, 1},
      {"PositionRowAloneGoesToColumnOne", ESC "[5;10H" ESC "[7H", {}, 1, 7},
      {"PositionWithf", ESC "[7;12f", {}, 12, 7},
      {"PositionEmptyRowStays", ESC "[5;10H" ESC "[;5H", {}, 10, 5},
      {"PositionEmptyColumnStays", ESC "[5;10H" ESC "[7;H", {}, 10, 5},
      {"PositionThirdParamSpoilsColumn", ESC "[5;10H" ESC "[7;8;9H", {}, 10, 5},
      {"PositionRowIsLow8Bits", ESC "[261;3H", {}, 3, 5},
      {"PositionOffScreenStays", ESC "[5;10H" ESC "[26;1H" ESC "[5;81H", {}, 10, 5},
      {"PositionHexNumbers", ESC "[$10;$20H", {}, 32, 16},
      {"PositionInSubWindow",
       ESC "[11;30HZ",
       {"", "", "", "", "", "", "", "", "", std::string(29, ' ') + "Z"},
       1,
       11,
       7,
       {},
       kSub},
      {"PositionTwelveDigitRowGetsColumnOne", ESC "[5;10H" ESC "[000000000007H", {}, 1, 7},
      {"PositionThirteenDigitRowLosesColumn", ESC "[5;10H" ESC "[0000000000007H", {}, 10, 5},
      {"FullBufferThirteenBytesKept", ESC "[0000000005;10H", {}, 10, 5},
      {"FullBufferDropsLetterAndLastByte", ESC "[00000000005;10H", {}, 1, 5},
      // Colour.
      {"ColourNoParamsResets", ESC "[1;33;44m" ESC "[m", {}, 1, 1, 0x07},
      {"ColourBlinkingYellowOnBlue", ESC "[0;1;5;33;44m", {}, 1, 1, 0x9E},
      {"ColourYellowOnBlue", ESC "[0;1;33;44m", {}, 1, 1, 0x1E},
      {"ColourBlinkAddsOnlyBlink", ESC "[1;32m" ESC "[5m", {}, 1, 1, 0x8A},
      {"ColourExtendedSetsOnlyBlink", ESC "[38;5;208m", {}, 1, 1, 0x87},
      {"ColourForegroundKeepsBrightBlinkBackground", ESC "[0;1;5;33;44m" ESC "[31m", {}, 1, 1, 0x9C},
      {"ColourBackgroundKeepsBlinkForeground", ESC "[0;1;5;33;44m" ESC "[47m", {}, 1, 1, 0xFE},
      {"ColourValueIsLow8Bits", ESC "[1;33m" ESC "[256m" ESC "[44m" ESC "[286m", {}, 1, 1, 0x10},
      {"ColourTrailingSemicolonResets", ESC "[1;m", {}, 1, 1, 0x07},
      {"ColourLeadingEmptyResets", ESC "[44m" ESC "[;1m", {}, 1, 1, 0x0F},
      {"ColourUnknownValuesIgnored", ESC "[1;33m" ESC "[2;4;7;8;22;39;49;90m", {}, 1, 1, 0x0E},
      {"ColourStartsFromCurrentAttribute", ESC "[1m", {}, 1, 1, 0x4F, {}, {{1, 1, 80, 25}, 1, 1, 0x47}},
      // Save and restore.
      {"RestoreBeforeSaveGoesHome", ESC "[5;10H" ESC "[u", {}, 1, 1},
      {"SaveAndRestore",
       ESC "[5;10H" ESC "[s" ESC "[1;1HX" ESC "[uY",
       {"X", "", "", "", "         Y"},
       11,
       5},
      {"SaveSlotIsWindowRelative",
       ESC "[3;4H" ESC "[s" ESC "[1;1H" ESC "[uZ",
       {"", "", "   Z"},
       5,
       3,
       7,
       {},
       kSub},
      // Introducers, other letters, odd parameter bytes.
      {"AnyByteIsAnIntroducer", "AB" ESC "(2JC", {"C"}, 2, 1},
      {"NulIsAnIntroducer",
       "AB" ESC "\x00"
       "2JC"s,
       {"C"},
       2,
       1},
      {"LetterIntroducerIsSkipped", ESC "[3;1H" ESC "MAX", {"", "X"}, 2, 2},
      {"OtherLettersConsumed", "A" ESC "[5nB" ESC "[?25lC" ESC "[12;34zD" ESC "[=7hE", {"ABCDE"}, 6, 1},
      {"ControlBytesInsideSequenceAreParameters", "AB" ESC "[\n\r\a2DX", {"ABX"}, 4, 1},
      {"EscEscTakesNextLetterAsFinal", ESC ESC "OK", {"K"}, 2, 1},
      {"EscInsideParameters", ESC "[1;33m" ESC "[1" ESC "[31mX", {"X"}, 2, 1, 0x07},
      {"HighBytesAreNotLetters",
       "A" ESC "[\xe1\xc1"
       "BC",
       {"AC"},
       3,
       1},
      // Sequences cut off by the end of the block are dropped.
      {"CutSequenceDropped", "AB" ESC "[1;3", {"AB"}, 3, 1},
      {"CutAfterIntroducerDropped", "AB" ESC "[", {"AB"}, 3, 1},
      {"EscAtEndDropped", "AB" ESC, {"AB"}, 3, 1},
  };

  // Every form of K clears from the cursor to the end of the row.
  for (const char* k : {"K", "0K", "1K", "2K", "5;7K"}) {
    // The cursor goes to column 4 before the clear, so columns 1 to 3 keep "012" and the cursor
    // must still be at column 4 afterwards.
    c.push_back({"ClearEol_"s + k, "0123456789" ESC "[1;4H" ESC "[" + std::string(k), {"012"}, 4, 1});
  }
  // The colour order of the sequences against the PC's.
  const uint8_t pc[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  for (int i = 0; i < 8; ++i) {
    // The prefix leaves bright, blink and blue background set, 0x98 without the foreground. Code
    // 31 maps to 4 and must give 0x9C, which shows that the other bits survive.
    c.push_back({"Foreground" + std::to_string(30 + i),
                 ESC "[1;5;44m" ESC "[" + std::to_string(30 + i) + "m",
                 {},
                 1,
                 1,
                 static_cast<uint8_t>(0x98 | pc[i])});
    // Here the prefix leaves 0x8E, blinking yellow on black. Code 47 puts 7 into the background
    // bits and must give 0xFE, with foreground and blink kept.
    c.push_back({"Background" + std::to_string(40 + i),
                 ESC "[1;5;33m" ESC "[" + std::to_string(40 + i) + "m",
                 {},
                 1,
                 1,
                 static_cast<uint8_t>(0x8E | (pc[i] << 4))});
  }
  // Thirty lines scroll the full screen: lines 7 to 30 stay, the last row is blank.
  AnsiCase scroll{"ThirtyLinesScroll", "", {}, 1, 25};
  for (int i = 1; i <= 30; ++i) {
    // Adding 100 and dropping the first digit pads to two places: 7 becomes "07".
    std::string line = "line " + std::to_string(100 + i).substr(1);
    scroll.in += line + "\r\n";
    if (i >= 7) scroll.rows.push_back(line);
  }
  c.push_back(scroll);
  return c;
}

void ExpectMatches(const AnsiCase& c, const Screen& s) {
  for (int y = 1; y <= s.WinHeight(); ++y) {
    std::string want = y <= static_cast<int>(c.rows.size()) ? c.rows[y - 1] : "";
    // Pads the expected text with blanks to the window's width, so leftovers to the right of it
    // fail as well.
    want.resize(s.WinWidth(), ' ');
    std::string got;
    for (int col = s.WinLeft(); col <= s.WinRight(); ++col)
      got += static_cast<char>(s.At(col, s.WinTop() + y - 1).ch);
    EXPECT_EQ(got, want) << "window row " << y;
  }
  EXPECT_EQ(s.WhereX(), c.x);
  EXPECT_EQ(s.WhereY(), c.y);
  EXPECT_EQ(s.TextAttr(), c.attr);
  EXPECT_EQ(s.Bells(), c.bells);
  // Window-relative positions become absolute ones: x = 1 is column WinLeft, hence the minus 1.
  for (const auto& a : c.attrs)
    EXPECT_EQ(s.At(s.WinLeft() + a.x - 1, s.WinTop() + a.y - 1).attr, a.attr)
        << "attr at " << a.x << "," << a.y;
  ExpectOutsideUntouched(s);
}

TEST(AnsiRender, Table) {
  for (const auto& c : Cases()) {
    SCOPED_TRACE(c.name);
    Screen s;
    Play(c.start, {{c.in}}, &s);
    ExpectMatches(c, s);
  }
}

TEST(AnsiRender, TableSplitAtEveryByte) {
  for (const auto& c : Cases()) {
    SCOPED_TRACE(c.name);
    const std::string_view in = c.in;
    // The unsplit run is the yardstick; whether it is right itself is checked by the Table test.
    const Snap whole = Play(c.start, {{in}});
    const std::vector<Span> spans = Spans(in);
    // Both ends are included, so one of the two blocks is also tried empty.
    for (std::size_t k = 0; k <= in.size(); ++k) {
      SCOPED_TRACE(::testing::Message() << "split at " << k);
      const Span* cut = nullptr;
      // A split right before ESC or right after the final letter leaves the sequence whole. With
      // ESC at 2 and the final letter at 4, only splits at 3 and 4 cut it. Spans do not overlap,
      // so at most one matches.
      for (const Span& sp : spans)
        if (sp.esc < k && k <= sp.last) cut = &sp;
      Screen s;
      const Snap split = Play(c.start, {{in.substr(0, k)}, {in.substr(k)}}, &s);
      if (!cut) {
        ASSERT_EQ(split, whole);
        continue;
      }
      // The first block drops the sequence it cuts off...
      EXPECT_EQ(Play(c.start, {{in.substr(0, k)}}), Play(c.start, {{in.substr(0, cut->esc)}}));
      // ...and the second starts as text: the sequence's tail is drawn, the rest is interpreted.
      const std::string_view tail = in.substr(k, cut->last + 1 - k);
      // An ESC in the tail opens a new sequence in the second block, so the tail is no longer
      // plain text and this prediction does not apply. Such splits get only the window checks
      // below.
      if (tail.find('\x1b') == std::string_view::npos) {
        // Example: ESC "[1;33mA" split after the semicolon draws "33m" as text, then A, and the
        // colour stays unchanged.
        EXPECT_EQ(split, Play(c.start, {{in.substr(0, cut->esc)}, {tail, true}, {in.substr(cut->last + 1)}}));
      }
      ExpectCursorInWindow(s);
      ExpectOutsideUntouched(s);
    }
  }
}

// ---------------------------------------------------------------------------
// Hostile inputs, each followed by "OK" in the next block.

struct HostileCase {
  std::string name;
  std::string in;
  int x, y;  // cursor afterwards on the full screen, starting at 5,3
  uint8_t attr;
  uint64_t bells = 0;
};

std::string Repeat(std::string_view s, int n) {
  std::string r;
  for (int i = 0; i < n; ++i) r += s;
  return r;
}

// Byte values equal their indexes, which the test with hexadecimal substring bounds relies on.
std::string AllBytes() {
  std::string b;
  for (int i = 0; i < 256; ++i) b += static_cast<char>(i);
  return b;
}

std::vector<HostileCase> HostileCases() {
  // Only fourteen bytes after the introducer are kept, and the last of them is dropped as if it
  // were the letter. The huge colour therefore reads 4294967296;42: the first value has low byte 0
  // and resets, 42 sets the green background, giving 0x27. The NUL flood fills exactly 800 rows of
  // 80, so its cursor ends in column 5 again.
  return {
      {"HugeRightCount", ESC "[99999999999999999999C", 5, 3, 0x1E},
      {"HugePosition", ESC "[4294967296;4294967297H", 5, 3, 0x1E},
      {"HugeColourKeepsFourteenBytes", ESC "[4294967296;4294967297m", 5, 3, 0x27},
      {"MaxIntUpIsUp255SoDownOne", ESC "[2147483647A", 5, 4, 0x1E},
      {"NegativeRightLeavesWindow", ESC "[-5C", 5, 3, 0x1E},
      {"NegativeLeftMovesRight", ESC "[-3D", 8, 3, 0x1E},
      {"TenKilobytesOfDigitsUnfinished", ESC "[" + std::string(10240, '7'), 5, 3, 0x1E},
      {"TenKilobytesOfDigitsThenLetter", ESC "[" + std::string(10240, '7') + "m", 5, 3, 0x07},
      {"ThousandSemicolonsThenH", ESC "[" + std::string(1000, ';') + "H", 5, 3, 0x1E},
      {"EscAtVeryEnd", "AB" ESC, 7, 3, 0x1E},
      {"EscEsc", ESC ESC, 5, 3, 0x1E},
      {"ThousandEscapes", std::string(1000, '\x1b'), 5, 3, 0x1E},
      {"UnfinishedColourAfterText", "xyz" ESC "[1;3", 8, 3, 0x1E},
      {"HighBytesInColour",
       ESC "[\xff\xfe"
           "5m",
       5, 3, 0x07},
      {"ThousandRightMoves", Repeat(ESC "[C", 1000), 80, 3, 0x1E},
      {"ThousandSavesAndRestores", Repeat(ESC "[s" ESC "[u", 1000), 5, 3, 0x1E},
      {"NulFlood", std::string(64000, '\0'), 5, 25, 0x1E},
      {"HundredKilobytesOfText", std::string(100000, 'A'), 5, 25, 0x1E},
      {"AllBytes", AllBytes(), 44, 6, 0x1E, 1},
  };
}

// Away from home and in yellow on blue, so that an unwanted jump to 1,1 or a reset to 0x07 can be
// told from no change.
const Start kHostileStart{{1, 1, 80, 25}, 5, 3, 0x1E};

TEST(AnsiHostile, TextAfterwardsRendersWhereExpected) {
  for (const auto& h : HostileCases()) {
    SCOPED_TRACE(h.name);
    Screen s;
    Play(kHostileStart, {{h.in}}, &s);
    EXPECT_EQ(s.WhereX(), h.x);
    EXPECT_EQ(s.WhereY(), h.y);
    EXPECT_EQ(s.TextAttr(), h.attr);
    EXPECT_EQ(s.Bells(), h.bells);
    // A block of its own: an unfinished sequence must not reach over the boundary and swallow
    // these letters.
    term::RenderLocal(s, "OK");
    EXPECT_EQ(s.At(h.x, h.y), (Cell{'O', h.attr}));
    // After a thousand right moves the cursor is at 80,3: O fills the last column and K wraps to
    // 1,4. The row arithmetic holds only above the bottom row, where the wrap would scroll
    // instead.
    const int kx = h.x == 80 ? 1 : h.x + 1;
    const int ky = h.x == 80 ? h.y + 1 : h.y;
    EXPECT_EQ(s.At(kx, ky), (Cell{'K', h.attr}));
  }
}

TEST(AnsiHostile, SubWindowStaysIntactAndRecovers) {
  // A window of 40 by 11 wraps and scrolls at other places, so the table's cursor positions do not
  // apply; only containment and recovery are checked.
  const Start sub{{11, 4, 50, 14}, 5, 3, 0x1E};
  for (const auto& h : HostileCases()) {
    SCOPED_TRACE(h.name);
    Screen s;
    const Snap two = Play(sub, {{h.in}, {"OK"}}, &s);
    ExpectCursorInWindow(s);
    ExpectOutsideUntouched(s);
    EXPECT_NE(WindowText(s).find("OK"), std::string::npos);
    // Where the input ends as text, "OK" in the same block lands the same.
    const std::vector<Span> spans = Spans(h.in);
    // Only the last span can be cut. There "OK" in the same block would become part of the
    // sequence: after a lone ESC, O would be the introducer and K the final letter.
    if (spans.empty() || !spans.back().cut) {
      EXPECT_EQ(Play(sub, {{h.in + "OK"}}), two);
    }
  }
}

// ---------------------------------------------------------------------------
// Single behaviours

TEST(AnsiRender, AllBytesAreTheTextAroundOneSequence) {
  // ESC 1Ch opens a sequence whose final letter is 'A' (41h); every other
  // byte goes to the screen as teletype text.
  const std::string all = AllBytes();
  // Bytes 0x1B to 0x41 form the sequence and leave no trace, so the expected run joins 0x00 to
  // 0x1A directly to 0x42 onwards.
  const Snap got = Play(kHostileStart, {{all}});
  const Snap want = Play(kHostileStart, {{std::string_view(all).substr(0, 0x1B), true},
                                         {std::string_view(all).substr(0x42), true}});
  EXPECT_EQ(got, want);
}

TEST(AnsiRender, PlainTextGoesToTheScreenInRunsOf255) {
  const struct {
    std::size_t n;
    uint64_t writes;
  } runs[] = {{1, 1}, {255, 1}, {256, 2}, {600, 3}, {64000, 251}};
  // The expected count is the length divided by 255, rounded up: 600 bytes go out as 255, 255 and
  // 90. The screen's version serves as the counter of writes.
  for (const auto& r : runs) {
    SCOPED_TRACE(r.n);
    Screen s;
    const uint64_t before = s.Version();
    term::RenderLocal(s, std::string(r.n, 'x'));
    EXPECT_EQ(s.Version() - before, r.writes);
  }
}

TEST(AnsiRender, EmptyBlockChangesNothing) {
  Screen s;
  // An unchanged version is stricter than an unchanged picture: not even an empty write may reach
  // the screen, and the null pointer must not be read.
  const uint64_t before = s.Version();
  term::RenderLocal(s, nullptr, 0);
  term::RenderLocal(s, std::string_view());
  EXPECT_EQ(s.Version(), before);
}

TEST(AnsiState, AttributeAndSaveSlotCarryOverBlocksAndReset) {
  Screen s;
  term::Ansi.Reset();
  term::RenderLocal(s, ESC "[1;31m" ESC "[5;10H" ESC "[s");
  // The second block has no colour or save of its own: A must appear in the bright red of the
  // first, and the restore must find its slot at 10,5.
  term::RenderLocal(s, ESC "[1;1HA" ESC "[u");
  EXPECT_EQ(s.WhereX(), 10);
  EXPECT_EQ(s.WhereY(), 5);
  EXPECT_EQ(s.At(1, 1), (Cell{'A', 0x0C}));
  // Empties the slot, so the next restore goes to 1,1 although the cursor stands at 10,5.
  term::Ansi.Reset();
  term::RenderLocal(s, ESC "[u");
  EXPECT_EQ(s.WhereX(), 1);
  EXPECT_EQ(s.WhereY(), 1);
}

TEST(AnsiState, RestoreOutsideANewWindowIsIgnored) {
  // The slot is window-relative; a smaller window may not hold it.
  Screen s;
  term::Ansi.Reset();
  term::RenderLocal(s, ESC "[20;70H" ESC "[s");
  s.Window(1, 1, 40, 10);
  // Neither home nor the saved place, so an ignored restore differs from one that falls back to
  // 1,1. The slot holds 70,20, outside the 40 by 10 window.
  s.GotoXY(3, 3);
  term::RenderLocal(s, ESC "[u");
  EXPECT_EQ(s.WhereX(), 3);
  EXPECT_EQ(s.WhereY(), 3);
}

}  // namespace
