// The virtual screen: teletype writing in a window, scrolling, clearing and
// the window and cursor rules of the PC text BIOS.
#include "host/screen.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using host::Cell;
using host::Screen;

// A cell pattern that no operation produces, so that a changed cell shows.
Cell Pattern(int col, int row) {
  // The letter moves 7 places per column and 1 per row, so a shift by one cell either way changes
  // the glyph. Cell (1, 1) gives (7 + 1) % 26 = 8, the letter 'i', with attribute 0x31.
  return Cell{static_cast<uint8_t>('a' + (col * 7 + row) % 26), static_cast<uint8_t>(0x30 + row % 8)};
}

// Put takes absolute screen positions, so the fill reaches the whole screen whatever window is
// set.
void FillPattern(Screen& s) {
  for (int row = 1; row <= s.Rows(); ++row)
    for (int col = 1; col <= Screen::kCols; ++col) s.Put(col, row, Pattern(col, row));
}

// Takes absolute positions counted from 1; all four window edges belong to the window.
bool InWindow(const Screen& s, int col, int row) {
  return col >= s.WinLeft() && col <= s.WinRight() && row >= s.WinTop() && row <= s.WinBottom();
}

// Window-relative row y as text, window columns only.
std::string WinRow(const Screen& s, int y) {
  std::string r;
  // y counts from 1, hence the minus one: with the window's top at 5, y = 2 reads screen row 6.
  // Trailing blanks stay in, so the result is as long as the window is wide.
  for (int col = s.WinLeft(); col <= s.WinRight(); ++col)
    r += static_cast<char>(s.At(col, s.WinTop() + y - 1).ch);
  return r;
}

// Table turns x and y into screen positions by adding the window's corner minus one.
struct AttrAt {
  int x, y;  // window-relative
  uint8_t attr;
};

// One row of the table. Window rows beyond the end of picture must be blank, so an empty picture
// expects a cleared window. Attributes are checked only for the cells in attrs.
struct TeletypeCase {
  const char* name;
  int x1, y1, x2, y2;                // window
  std::function<void(Screen&)> run;  // after the window was cleared, cursor home, attr 7
  std::vector<std::string> picture;  // window rows from the top, padded with blanks
  int where_x, where_y;              // cursor afterwards
  uint64_t bells;
  std::vector<AttrAt> attrs;  // cells whose attribute is checked
};

// A plain literal becomes a string that ends at its first zero byte, so a case that writes \x00
// has to build the string with an explicit length.
void W(Screen& s, const std::string& t) { s.Write(t); }

const std::vector<TeletypeCase>& TeletypeCases() {
  static const std::vector<TeletypeCase> cases = {
      {"PlainText", 1, 1, 80, 25, [](Screen& s) { W(s, "Hello"); }, {"Hello"}, 6, 1, 0, {}},
      {"CarriageReturnToWindowEdge",
       11,
       5,
       40,
       15,
       [](Screen& s) { W(s, "abcdef\rXY"); },
       {"XYcdef"},
       3,
       1,
       0,
       {}},
      {"LineFeedKeepsColumn", 11, 5, 40, 15, [](Screen& s) { W(s, "abc\nd"); }, {"abc", "   d"}, 5, 2, 0, {}},
      {"BackspaceDoesNotErase", 11, 5, 40, 15, [](Screen& s) { W(s, "abc\b\b"); }, {"abc"}, 2, 1, 0, {}},
      {"BackspaceStopsAtLeftEdge", 11, 5, 40, 15, [](Screen& s) { W(s, "a\b\b\b\bX"); }, {"X"}, 2, 1, 0, {}},
      {"BellCountsAndDrawsNothing", 11, 5, 40, 15, [](Screen& s) { W(s, "a\a\ab"); }, {"ab"}, 3, 1, 2, {}},
      {"ControlBytesAreGlyphs",
       1,
       1,
       80,
       25,
       [](Screen& s) { W(s, std::string("\x01\x1b\x00\x09\x0c\x7f\xff", 7)); },
       {std::string("\x01\x1b\x00\x09\x0c\x7f\xff", 7)},
       8,
       1,
       0,
       {}},
      {"WrapAtWindowRightEdge",
       11,
       5,
       20,
       15,
       [](Screen& s) { W(s, "0123456789AB"); },
       {"0123456789", "AB"},
       3,
       2,
       0,
       {}},
      {"LastColumnMovesToNextRowAtOnce",
       11,
       5,
       20,
       15,
       [](Screen& s) { W(s, "0123456789"); },
       {"0123456789"},
       1,
       2,
       0,
       {}},
      {"WrapAtScreenColumn80",
       1,
       1,
       80,
       25,
       [](Screen& s) { W(s, std::string(81, 'x')); },
       {std::string(80, 'x'), "x"},
       2,
       2,
       0,
       {}},
      {"LineFeedAtBottomScrollsWindow",
       11,
       5,
       20,
       7,
       [](Screen& s) { W(s, "r1\r\nr2\r\nr3\r\nr4"); },
       {"r2", "r3", "r4"},
       3,
       3,
       0,
       {}},
      {"ScrolledInRowTakesCurrentAttribute",
       11,
       5,
       20,
       7,
       [](Screen& s) {
         // Fills the three-row window and leaves the cursor at (2, 3). The attribute changes only
         // after this, so 0x4E in row 3 can come only from the scroll.
         W(s, "a\r\nb\r\nc");
         s.SetTextAttr(0x4E);
         W(s, "\n");
       },
       {"b", "c", ""},
       2,
       3,
       0,
       {{1, 2, 0x07}, {1, 3, 0x4E}, {10, 3, 0x4E}}},
      {"LastCellOfWindowScrollsAtOnce",
       11,
       5,
       14,
       6,
       [](Screen& s) { W(s, "abcdefgh"); },
       {"efgh", ""},
       1,
       2,
       0,
       {}},
      {"GlyphsTakeCurrentAttribute",
       1,
       1,
       80,
       25,
       [](Screen& s) {
         W(s, "a");
         s.SetTextAttr(0x9E);
         W(s, "b");
       },
       {"ab"},
       3,
       1,
       0,
       {{1, 1, 0x07}, {2, 1, 0x9E}}},
      {"GotoXYInsideWindowIsRelative",
       11,
       5,
       40,
       15,
       [](Screen& s) {
         // Column 3, row 2 of a window whose corner is (11, 5) is screen column 13, row 6.
         s.GotoXY(3, 2);
         W(s, "X");
       },
       {"", "  X"},
       4,
       2,
       0,
       {}},
      {"GotoXYOutsideWindowIgnored",
       11,
       5,
       40,
       15,
       [](Screen& s) {
         s.GotoXY(4, 3);
         // The window is 30 wide and 11 high, so 31 and 12 are one past the edge and 0 is one
         // before it. A bad position is refused whole: (31, 1) must not even move the cursor to
         // row 1. The first pair names its type so that the list's element type can be deduced.
         for (auto [x, y] : {std::pair{0, 1}, {1, 0}, {31, 1}, {1, 12}, {-1, -1}, {255, 255}}) s.GotoXY(x, y);
       },
       {},
       4,
       3,
       0,
       {}},
      {"GotoXYWindowCorners",
       11,
       5,
       40,
       15,
       [](Screen& s) {
         // The far corner of the 30 by 11 window, screen cell (40, 15). The scroll that follows
         // the glyph lifts Z to row 10, where the picture expects it after 29 blanks.
         s.GotoXY(30, 11);
         W(s, "Z");  // the bottom-right cell: scrolls at once
         s.GotoXY(1, 1);
         W(s, "A");
       },
       {"A", "", "", "", "", "", "", "", "", std::string(29, ' ') + "Z"},
       2,
       1,
       0,
       {}},
      {"ClrEolToWindowEdgeWithAttribute",
       11,
       5,
       20,
       7,
       [](Screen& s) {
         W(s, "0123456789abcdefghij");  // fills two rows exactly
         s.GotoXY(4, 1);
         s.SetTextAttr(0x1F);
         // Blanks columns 4 to 10 of row 1 in the new attribute and leaves the cursor where it is.
         // The attribute checks sit on both sides of the cleared part: column 3 and row 2 keep
         // 0x07.
         s.ClrEol();
       },
       {"012", "abcdefghij"},
       4,
       1,
       0,
       {{3, 1, 0x07}, {4, 1, 0x1F}, {10, 1, 0x1F}, {4, 2, 0x07}}},
      {"ClrScrClearsWindowAndHomes",
       11,
       5,
       20,
       7,
       [](Screen& s) {
         // The tenth digit already moves the cursor to row 2, so the line feed goes on to row 3
         // and abc lands there. The clear thus has text in the top and bottom rows to remove and a
         // cursor away from home.
         W(s, "0123456789\r\nabc");
         s.SetTextAttr(0x2A);
         s.ClrScr();
       },
       {},
       1,
       1,
       0,
       {{1, 1, 0x2A}, {10, 3, 0x2A}}},
  };
  return cases;
}

TEST(ScreenTeletype, Table) {
  for (const auto& c : TeletypeCases()) {
    SCOPED_TRACE(c.name);
    Screen s;
    // The pattern goes in before the window is cleared, so afterwards it survives only outside the
    // window, where the last loop looks for it.
    FillPattern(s);
    s.Window(c.x1, c.y1, c.x2, c.y2);
    // Set before ClrScr, because clearing fills the window with the current attribute.
    s.SetTextAttr(7);
    s.ClrScr();
    c.run(s);

    for (int y = 1; y <= s.WinHeight(); ++y) {
      std::string want = y <= static_cast<int>(c.picture.size()) ? c.picture[y - 1] : "";
      // Pads the expected text to the window's width, since WinRow returns blanks too.
      want.resize(s.WinWidth(), ' ');
      EXPECT_EQ(WinRow(s, y), want) << "window row " << y;
    }
    EXPECT_EQ(s.WhereX(), c.where_x);
    EXPECT_EQ(s.WhereY(), c.where_y);
    // The same cursor in screen terms: a window from column 11 with where_x 3 gives column 13.
    EXPECT_EQ(s.CursorCol(), c.x1 + c.where_x - 1);
    EXPECT_EQ(s.CursorRow(), c.y1 + c.where_y - 1);
    EXPECT_EQ(s.Bells(), c.bells);
    for (const auto& a : c.attrs)
      EXPECT_EQ(s.At(c.x1 + a.x - 1, c.y1 + a.y - 1).attr, a.attr) << "attr at " << a.x << "," << a.y;
    // Nothing is ever drawn, scrolled or cleared outside the window.
    for (int row = 1; row <= s.Rows(); ++row) {
      for (int col = 1; col <= Screen::kCols; ++col) {
        if (!InWindow(s, col, row)) {
          // ASSERT ends the test at the first damaged cell, which avoids a failure message for
          // each cell of a shifted screen.
          ASSERT_EQ(s.At(col, row), Pattern(col, row)) << col << "," << row;
        }
      }
    }
  }
}

// Glyphs are put a row's run at a time: the same bytes one at a time give
// the same cells, cursor and bells, in any window, wraps and scrolls included.
TEST(ScreenTeletype, RunsEqualByteByByte) {
  // The full screen, a window in the middle, a single column at the right edge, two by two cells
  // in the last rows, and a single row 79 wide. The narrow and low ones wrap or scroll after very
  // few glyphs.
  const int windows[][4] = {{1, 1, 80, 25}, {11, 5, 30, 9}, {80, 1, 80, 25}, {5, 24, 6, 25}, {1, 3, 79, 3}};
  // The fixed seed gives the same bytes on each run, so a failing window and round can be
  // repeated.
  std::mt19937 rng(3);
  for (const auto& w : windows) {
    for (int round = 0; round < 20; ++round) {
      std::string bytes;
      for (int i = 0; i < 600; ++i) {
        // Four of the sixteen values pick a control byte, so runs of glyphs are often broken; the
        // rest take a random byte, zero included.
        const unsigned r = rng() % 16;
        bytes.push_back(r == 0   ? '\r'
                        : r == 1 ? '\n'
                        : r == 2 ? '\b'
                        : r == 3 ? '\a'
                                 : static_cast<char>(rng() % 256));
      }
      Screen whole, single;
      for (Screen* s : {&whole, &single}) {
        FillPattern(*s);
        s->Window(w[0], w[1], w[2], w[3]);
        s->SetTextAttr(static_cast<uint8_t>(rng() % 256));
      }
      // The loop above draws an attribute for each screen separately; without this line the two
      // would differ in colour whatever Write did.
      single.SetTextAttr(whole.TextAttr());
      whole.Write(bytes);
      // The count and character form keeps a zero byte as a string of length one.
      for (char c : bytes) single.Write(std::string(1, c));
      SCOPED_TRACE("window " + std::to_string(w[0]) + "," + std::to_string(w[1]) + "," +
                   std::to_string(w[2]) + "," + std::to_string(w[3]) + " round " + std::to_string(round));
      ASSERT_TRUE(whole.Cells() == single.Cells());
      EXPECT_EQ(whole.CursorCol(), single.CursorCol());
      EXPECT_EQ(whole.CursorRow(), single.CursorRow());
      EXPECT_EQ(whole.Bells(), single.Bells());
    }
  }
}

TEST(ScreenWindow, InvalidRectanglesIgnored) {
  // The first four push one edge just past the screen, the next two have their edges in reverse
  // order by one, and the last two start outside the screen.
  const int bad[][4] = {{0, 1, 80, 25}, {1, 0, 80, 25}, {1, 1, 81, 25}, {1, 1, 80, 26},
                        {10, 1, 9, 25}, {1, 10, 80, 9}, {-5, -5, 3, 3}, {81, 1, 81, 1}};
  for (const auto& r : bad) {
    SCOPED_TRACE(::testing::Message() << r[0] << "," << r[1] << "," << r[2] << "," << r[3]);
    Screen s;
    // A window and cursor unlike a new screen's, so that a refused rectangle can be told from a
    // reset. GotoXY comes second because a valid Window homes the cursor.
    s.Window(5, 5, 30, 10);
    s.GotoXY(3, 4);
    s.Window(r[0], r[1], r[2], r[3]);
    EXPECT_EQ(s.WinLeft(), 5);
    EXPECT_EQ(s.WinTop(), 5);
    EXPECT_EQ(s.WinRight(), 30);
    EXPECT_EQ(s.WinBottom(), 10);
    EXPECT_EQ(s.WhereX(), 3);
    EXPECT_EQ(s.WhereY(), 4);
  }
}

TEST(ScreenWindow, ValidRectangleHomesCursor) {
  Screen s;
  s.GotoXY(40, 20);
  s.Window(7, 3, 7, 3);  // a single cell is a valid window
  EXPECT_EQ(s.WinWidth(), 1);
  EXPECT_EQ(s.WinHeight(), 1);
  EXPECT_EQ(s.CursorCol(), 7);
  EXPECT_EQ(s.CursorRow(), 3);
  s.Write("xyz");  // each glyph scrolls the one-cell window
  // The scroll leaves a blank in the attribute a new screen starts with, 7.
  EXPECT_EQ(s.At(7, 3), (Cell{' ', 7}));
  EXPECT_EQ(s.WhereX(), 1);
  EXPECT_EQ(s.WhereY(), 1);
}

TEST(ScreenRows, AtLeast25AndTaller) {
  // A height below 25 is raised to 25.
  EXPECT_EQ(Screen(10).Rows(), 25);
  Screen tall(50);
  EXPECT_EQ(tall.Rows(), 50);
  EXPECT_EQ(tall.Cells().size(), 80u * 50u);
  EXPECT_EQ(tall.WinBottom(), 50);
  // Row 50 can be reached because a new screen's window spans its full height.
  tall.GotoXY(1, 50);
  tall.Write("bottom");
  EXPECT_EQ(tall.RowText(50).substr(0, 6), "bottom");
}

TEST(ScreenCells, PutAtAndRowTextAreAbsolute) {
  Screen s;
  // Both corners used below lie outside this window, so Put and At would miss them if they counted
  // from it.
  s.Window(20, 10, 30, 12);
  s.Put(1, 1, Cell{'Q', 0x1F});
  s.Put(80, 25, Cell{'Z', 0x70});
  s.Put(0, 1, Cell{'!', 1});  // off the screen: ignored
  s.Put(81, 1, Cell{'!', 1});
  s.Put(1, 26, Cell{'!', 1});
  EXPECT_EQ(s.At(1, 1), (Cell{'Q', 0x1F}));
  EXPECT_EQ(s.At(80, 25), (Cell{'Z', 0x70}));
  // Reading off the screen gives a default cell.
  EXPECT_EQ(s.At(0, 0), Cell{});
  EXPECT_EQ(s.RowText(1), "Q" + std::string(79, ' '));
  EXPECT_EQ(s.RowText(25), std::string(79, ' ') + "Z");
  EXPECT_EQ(s.RowText(26), "");
  // Looks through the whole screen because a position off its edge could land in another cell,
  // such as (81, 1) at the start of row 2.
  for (const Cell& c : s.Cells()) EXPECT_NE(c.ch, '!');
}

TEST(ScreenCells, SetCellsNeedsMatchingSize) {
  Screen s;
  std::vector<Cell> all(80 * 25, Cell{'#', 0x4F});
  s.SetCells(all);
  EXPECT_EQ(s.At(40, 12), (Cell{'#', 0x4F}));
  // One row too few, then one too many. The comparison with all shows that neither was copied even
  // in part.
  s.SetCells(std::vector<Cell>(80 * 24, Cell{'x', 1}));
  s.SetCells(std::vector<Cell>(80 * 26, Cell{'x', 1}));
  EXPECT_EQ(s.Cells(), all);
}

TEST(ScreenVersion, GrowsWithEveryChange) {
  Screen s;
  // The changes run in this order on one screen, so each starts from what the last one left: the
  // cursor is hidden before it is shown again.
  const std::vector<std::pair<const char*, std::function<void(Screen&)>>> changes = {
      {"Write", [](Screen& x) { x.Write("a"); }},
      {"Bell", [](Screen& x) { x.Write("\a"); }},
      {"GotoXY", [](Screen& x) { x.GotoXY(5, 5); }},
      {"ClrScr", [](Screen& x) { x.ClrScr(); }},
      {"ClrEol", [](Screen& x) { x.ClrEol(); }},
      {"Put",
       [](Screen& x) {
         x.Put(3, 3, Cell{'p', 2});
       }},
      {"SetCells", [](Screen& x) { x.SetCells(std::vector<Cell>(80 * 25)); }},
      {"Window", [](Screen& x) { x.Window(2, 2, 10, 10); }},
      {"CursorHidden", [](Screen& x) { x.SetCursorVisible(false); }},
      {"CursorShown", [](Screen& x) { x.SetCursorVisible(true); }},
  };
  for (const auto& [name, change] : changes) {
    SCOPED_TRACE(name);
    const uint64_t before = s.Version();
    change(s);
    // Only growth is required, not a step of one.
    EXPECT_GT(s.Version(), before);
  }
  EXPECT_TRUE(s.CursorVisible());
}

}  // namespace

namespace {

// What a lent screen may go through: a window change, clearing, writing
// past the bottom; after Restore every cell, the window, cursor and
// attribute are as saved.
TEST(ScreenSave, RestorePutsEverythingBack) {
  Screen s(50);
  FillPattern(s);
  s.Window(3, 2, 70, 40);
  // Relative to the window just set, so Restore has to bring back both for WhereX and WhereY to
  // agree.
  s.GotoXY(5, 7);
  s.SetTextAttr(0x1E);
  const Screen::Saved saved = s.Save();
  const std::vector<Cell> cells = s.Cells();
  s.Window(1, 1, 80, 50);
  s.SetTextAttr(7);
  s.ClrScr();
  // From the top of 50 rows, 49 line feeds reach the last row and the other 11 scroll, so saved
  // rows are moved as well as overwritten.
  for (int i = 0; i < 60; ++i) s.Write(std::string("line\r\n"));
  // Taken after the writing: Restore must count as a further change and not bring back the version
  // of the time of Save.
  const uint64_t v = s.Version();
  s.Restore(saved);
  EXPECT_GT(s.Version(), v);
  EXPECT_EQ(s.Cells(), cells);
  EXPECT_EQ(s.WinLeft(), 3);
  EXPECT_EQ(s.WinTop(), 2);
  EXPECT_EQ(s.WinRight(), 70);
  EXPECT_EQ(s.WinBottom(), 40);
  EXPECT_EQ(s.WhereX(), 5);
  EXPECT_EQ(s.WhereY(), 7);
  EXPECT_EQ(s.TextAttr(), 0x1E);
}

TEST(ScreenSave, ASaveOfAnotherSizeIsIgnored) {
  Screen small(25), tall(50);
  FillPattern(tall);
  const std::vector<Cell> cells = tall.Cells();
  // A save of 25 rows offered to a screen of 50; the pattern must stay whole, with no partial
  // copy.
  tall.Restore(small.Save());
  EXPECT_EQ(tall.Cells(), cells);
}

}  // namespace
