// Fuzz target for the local ANSI interpreter: any bytes, drawn into a
// sub-window of a fresh 80x25 screen, keep the cursor inside the window and
// leave every cell outside it as it was.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "host/screen.h"
#include "term/ansi.h"

namespace {

host::Cell Pattern(int col, int row) {
  return host::Cell{static_cast<uint8_t>(col + row * 3), static_cast<uint8_t>(col * 5 + row)};
}

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  // The first four bytes choose the window, so its edges move too.
  int x1 = 11, y1 = 4, x2 = 50, y2 = 14;
  if (size >= 4) {
    x1 = 1 + data[0] % 80;
    x2 = x1 + data[1] % (81 - x1);
    y1 = 1 + data[2] % 25;
    y2 = y1 + data[3] % (26 - y1);
    data += 4;
    size -= 4;
  }
  host::Screen s(25);
  for (int row = 1; row <= 25; ++row)
    for (int col = 1; col <= 80; ++col) s.Put(col, row, Pattern(col, row));
  s.Window(x1, y1, x2, y2);
  s.ClrScr();
  term::Ansi.Reset();

  term::RenderLocal(s, data, size);

  Check(s.WinLeft() == x1 && s.WinTop() == y1 && s.WinRight() == x2 && s.WinBottom() == y2);
  Check(s.CursorCol() >= x1 && s.CursorCol() <= x2 && s.CursorRow() >= y1 && s.CursorRow() <= y2);
  Check(s.WhereX() >= 1 && s.WhereX() <= s.WinWidth() && s.WhereY() >= 1 && s.WhereY() <= s.WinHeight());
  for (int row = 1; row <= 25; ++row) {
    for (int col = 1; col <= 80; ++col) {
      const bool inside = col >= x1 && col <= x2 && row >= y1 && row <= y2;
      if (!inside) Check(s.At(col, row) == Pattern(col, row));
    }
  }
  // A second block after anything starts as plain text.
  const int x = s.WhereX(), y = s.WhereY();
  term::RenderLocal(s, "Z");
  if (x == s.WinWidth() && y == s.WinHeight()) {
    // The window's last cell scrolls at once: the Z is one row up, or gone.
    Check(y2 == y1 || s.At(x2, y2 - 1).ch == 'Z');
  } else {
    Check(s.At(x1 + x - 1, y1 + y - 1).ch == 'Z');
  }
  return 0;
}
