// The local text screen: an in-memory 80 x rows cell array with a window, a
// cursor, a text attribute and a cursor shape. The system writes only here;
// presenters (terminal, console clients) read it. It knows no escape codes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace host {

struct Cell {
  uint8_t ch = ' ';
  uint8_t attr = 7;
  bool operator==(const Cell& o) const { return ch == o.ch && attr == o.attr; }
  bool operator!=(const Cell& o) const { return !(*this == o); }
};

class Screen {
 public:
  static constexpr int kCols = 80;
  explicit Screen(int rows = 25);

  int Rows() const { return rows_; }

  // Window in absolute 1-based coordinates, as the PC text BIOS knows it.
  // Invalid rectangles are ignored.
  void Window(int x1, int y1, int x2, int y2);
  int WinLeft() const { return wx1_; }
  int WinTop() const { return wy1_; }
  int WinRight() const { return wx2_; }
  int WinBottom() const { return wy2_; }
  int WinWidth() const { return wx2_ - wx1_ + 1; }
  int WinHeight() const { return wy2_ - wy1_ + 1; }

  // Cursor relative to the window, 1-based. GotoXY outside the window is
  // ignored (the cursor stays where it is).
  void GotoXY(int x, int y);
  int WhereX() const { return cx_ - wx1_ + 1; }
  int WhereY() const { return cy_ - wy1_ + 1; }
  // Absolute cursor, 1-based.
  int CursorCol() const { return cx_; }
  int CursorRow() const { return cy_; }

  uint8_t TextAttr() const { return attr_; }
  void SetTextAttr(uint8_t a) { attr_ = a; }

  // Teletype write at the cursor in the current attribute: CR to the left
  // edge, LF one row down (scrolling the window at its bottom), BS one column
  // left without erasing (not past the left edge), BEL counts a bell; any
  // other byte is drawn as its glyph. Writing the last column of a row moves
  // the cursor to the next row at once, scrolling at the window's bottom.
  void Write(const uint8_t* data, std::size_t n);
  void Write(const std::string& s) { Write(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }

  void ClrScr();  // window, current attribute, cursor to top-left
  void ClrEol();  // cursor to the window's right edge, current attribute

  // Direct cell access, absolute 1-based coordinates (screen memory).
  Cell At(int col, int row) const;
  void Put(int col, int row, Cell c);
  const std::vector<Cell>& Cells() const { return cells_; }
  void SetCells(const std::vector<Cell>& c);

  bool CursorVisible() const { return cursor_visible_; }
  void SetCursorVisible(bool v);

  // Counts bells heard (a presenter or speaker turns them into sound).
  uint64_t Bells() const { return bells_; }
  // Grows with every change; presenters compare it to know when to draw.
  uint64_t Version() const { return version_; }

  // Characters of one row (absolute, 1-based), 80 bytes.
  std::string RowText(int row) const;

  // Everything a program puts back after it lent the screen to another:
  // the cells, the window, the cursor and the text attribute.
  struct Saved {
    std::vector<Cell> cells;
    int wx1 = 1, wy1 = 1, wx2 = kCols, wy2 = 25;
    int cx = 1, cy = 1;
    uint8_t attr = 7;
  };
  Saved Save() const;
  // Puts a saved screen back as it was (a save of another size is ignored).
  void Restore(const Saved& s);

 private:
  void LineFeed();
  void ScrollUp();
  void Touch() { ++version_; }

  int rows_;
  std::vector<Cell> cells_;
  int wx1_ = 1, wy1_ = 1, wx2_ = kCols, wy2_;
  int cx_ = 1, cy_ = 1;
  uint8_t attr_ = 7;
  bool cursor_visible_ = true;
  uint64_t bells_ = 0;
  uint64_t version_ = 0;
};

}  // namespace host
