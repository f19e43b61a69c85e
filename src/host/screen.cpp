// The virtual text screen: teletype output into a window, as the PC text BIOS
// and a CRT window do it. Coordinates kept internally are absolute, 1-based.
#include "host/screen.h"

#include <algorithm>

namespace host {

namespace {
constexpr int kMinRows = 25;
// More rows than any text mode offers; keeps a wild setting from eating memory.
constexpr int kMaxRows = 255;
}  // namespace

// A row count outside the limits is clamped, so 10 gives 25. The window's bottom edge starts at
// the clamped count, so a new screen's window covers all of it.
Screen::Screen(int rows) : rows_(std::clamp(rows, kMinRows, kMaxRows)), wy2_(rows_) {
  cells_.assign(static_cast<std::size_t>(kCols) * rows_, Cell{});
}

void Screen::Window(int x1, int y1, int x2, int y2) {
  // A bad rectangle leaves window and cursor as they were. The drawing code indexes cells straight
  // from these edges without checking again.
  if (x1 < 1 || y1 < 1 || x2 > kCols || y2 > rows_ || x1 > x2 || y1 > y2) return;
  wx1_ = x1;
  wy1_ = y1;
  wx2_ = x2;
  wy2_ = y2;
  cx_ = wx1_;
  cy_ = wy1_;
  Touch();
}

void Screen::GotoXY(int x, int y) {
  if (x < 1 || y < 1 || x > WinWidth() || y > WinHeight()) return;
  cx_ = wx1_ + x - 1;
  cy_ = wy1_ + y - 1;
  Touch();
}

// A 1-based row r starts at index (r - 1) * kCols, so row * kCols is already the line below. In a
// full window, row 1 copies cells 80-159 over 0-79. A window one row high skips the loop and is
// just blanked.
void Screen::ScrollUp() {
  for (int row = wy1_; row < wy2_; ++row) {
    auto src = cells_.begin() + (row * kCols + wx1_ - 1);
    auto dst = cells_.begin() + ((row - 1) * kCols + wx1_ - 1);
    std::copy(src, src + WinWidth(), dst);
  }
  auto last = cells_.begin() + ((wy2_ - 1) * kCols + wx1_ - 1);
  std::fill(last, last + WinWidth(), Cell{' ', attr_});
}

void Screen::LineFeed() {
  if (cy_ >= wy2_) {
    ScrollUp();
  } else {
    ++cy_;
  }
}

namespace {
// Bytes with a teletype meaning (BEL, BS, LF, CR); every other byte is a glyph.
constexpr uint32_t kControls = (1u << 7) | (1u << 8) | (1u << 10) | (1u << 13);
// The comparison comes first so that the shift count stays at 13 or less; shifting a 32-bit value
// by 32 or more is undefined.
bool IsGlyph(uint8_t b) { return b > 13 || !((kControls >> b) & 1u); }
}  // namespace

void Screen::Write(const uint8_t* data, std::size_t n) {
  if (n == 0) return;
  std::size_t i = 0;
  while (i < n) {
    const uint8_t b = data[i];
    if (IsGlyph(b)) {
      // Glyphs up to the window's right edge in one go.
      const std::size_t room = cx_ <= wx2_ ? static_cast<std::size_t>(wx2_ - cx_ + 1) : 1;
      const std::size_t limit = std::min(room, n - i);
      const uint8_t* src = data + i;
      // The first byte is already known to be a glyph, so each pass consumes at least one byte.
      std::size_t j = 1;
      while (j < limit && IsGlyph(src[j])) ++j;
      Cell* cell = &cells_[static_cast<std::size_t>((cy_ - 1) * kCols + cx_ - 1)];
      const uint8_t a = attr_;
      for (std::size_t k = 0; k < j; ++k) cell[k] = Cell{src[k], a};
      i += j;
      if (j == room) {
        cx_ = wx1_;
        LineFeed();
      } else {
        cx_ += static_cast<int>(j);
      }
      continue;
    }
    switch (b) {
      case 13:
        cx_ = wx1_;
        break;
      case 10:
        // The column is kept; a caller that wants a new line from the left edge sends CR as well.
        LineFeed();
        break;
      case 8:
        if (cx_ > wx1_) --cx_;
        break;
      default:  // 7
        ++bells_;
        break;
    }
    ++i;
  }
  // One version step covers the whole block, even one that only rang the bell.
  Touch();
}

void Screen::ClrScr() {
  for (int row = wy1_; row <= wy2_; ++row) {
    auto first = cells_.begin() + ((row - 1) * kCols + wx1_ - 1);
    std::fill(first, first + WinWidth(), Cell{' ', attr_});
  }
  cx_ = wx1_;
  cy_ = wy1_;
  Touch();
}

void Screen::ClrEol() {
  auto first = cells_.begin() + ((cy_ - 1) * kCols + cx_ - 1);
  std::fill(first, first + (wx2_ - cx_ + 1), Cell{' ', attr_});
  Touch();
}

Cell Screen::At(int col, int row) const {
  if (col < 1 || col > kCols || row < 1 || row > rows_) return Cell{};
  return cells_[(row - 1) * kCols + col - 1];
}

void Screen::Put(int col, int row, Cell c) {
  if (col < 1 || col > kCols || row < 1 || row > rows_) return;
  cells_[(row - 1) * kCols + col - 1] = c;
  Touch();
}

void Screen::SetCells(const std::vector<Cell>& c) {
  if (c.size() != cells_.size()) return;
  cells_ = c;
  Touch();
}

void Screen::SetCursorVisible(bool v) {
  // Setting the same state again must not raise the version, or presenters would redraw for
  // nothing.
  if (v == cursor_visible_) return;
  cursor_visible_ = v;
  Touch();
}

std::string Screen::RowText(int row) const {
  if (row < 1 || row > rows_) return std::string();
  std::string s(kCols, ' ');
  for (int col = 0; col < kCols; ++col) s[col] = static_cast<char>(cells_[(row - 1) * kCols + col].ch);
  return s;
}

Screen::Saved Screen::Save() const {
  Saved s;
  s.cells = cells_;
  s.wx1 = wx1_;
  s.wy1 = wy1_;
  s.wx2 = wx2_;
  s.wy2 = wy2_;
  s.cx = cx_;
  s.cy = cy_;
  s.attr = attr_;
  return s;
}

void Screen::Restore(const Saved& s) {
  // The size check also turns away a default-made Saved, whose cell list is empty.
  if (s.cells.size() != cells_.size()) return;
  cells_ = s.cells;
  wx1_ = s.wx1;
  wy1_ = s.wy1;
  wx2_ = s.wx2;
  wy2_ = s.wy2;
  cx_ = s.cx;
  cy_ = s.cy;
  attr_ = s.attr;
  // The version moves on instead of back, so presenters notice the restored picture. Cursor
  // visibility and the bell count are not part of a save.
  Touch();
}

}  // namespace host
