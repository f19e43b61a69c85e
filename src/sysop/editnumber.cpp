/*
 * Runs a modal number editor on the local screen, starting at the current cursor position. A loop
 * blocks for a key, changes the text, scroll offset or cursor, and redraws the field from that
 * state. The text may be wider than the field, so each edit works through the offset. Enter or Esc
 * converts the text and leaves the loop.
 */
#include "sysop/editnumber.h"

#include <algorithm>
#include <string>

#include "core/runtime.h"
#include "core/text.h"
#include "term/input.h"
#include "term/localscreen.h"

namespace sysop {

namespace {

constexpr char kFill = '\xB0';
constexpr std::size_t kMaxText = 255;  // a short string

// offset + cursor - 1 is the zero-based index in text that the cursor stands on; it equals the
// text's length when the cursor is just past the end.
struct Field {
  int x = 1, y = 1;  // origin, window-relative
  int width = 1;
  std::string text;
  int offset = 0;  // characters scrolled out to the left
  int cursor = 1;  // cell within the field, 1-based
};

void Show(const Field& f) {
  host::Screen& scr = rt::TheHost().screen();
  std::string part =
      f.offset < static_cast<int>(f.text.size()) ? f.text.substr(static_cast<std::size_t>(f.offset)) : "";
  part = part.substr(0, static_cast<std::size_t>(f.width));
  // The explicit length 2 keeps the NUL in the search set; without it only CR would cut the text.
  part = part.substr(0, part.find_first_of(std::string("\r\0", 2)));
  part.resize(static_cast<std::size_t>(f.width), kFill);
  scr.GotoXY(f.x, f.y);
  scr.Write(part);
  scr.GotoXY(f.x + f.cursor - 1, f.y);
}

host::Key WaitKey() {
  host::Host& h = rt::TheHost();
  host::Key k;
  while (!h.KeyPeek(&k)) term::TimeSlice();
  return h.KeyRead();
}

}  // namespace

int32_t EditNumber(int32_t start, uint8_t digits) {
  host::Screen& scr = rt::TheHost().screen();
  Field f;
  f.x = scr.WhereX();
  f.y = scr.WhereY();
  // One cell more than the digits leaves room for the cursor after the last one: 5 digits give 6
  // cells.
  f.width = std::min(digits + 1, 60);
  f.text = text::IntToStr(start);
  term::CursorVisible(true);
  const int len = static_cast<int>(f.text.size());
  // An 11-character start in 6 cells gets offset 5 and cursor 6, so its tail shows.
  if (len > f.width) f.offset = len - f.width;
  f.cursor = std::min(f.width, len + 1);
  Show(f);
  for (;;) {
    const host::Key k = WaitKey();
    if (k.ch == 0 || k.ch == 0xE0) {
      if (k.scan == 0x4B && f.offset + f.cursor > 1) --f.cursor;
      if (k.scan == 0x4D && f.offset + f.cursor < static_cast<int>(f.text.size()) + 1) ++f.cursor;
      // Cell 0 is a passing state: the text scrolls by one and the cursor returns to cell 1.
      if (f.cursor == 0 && f.offset > 0) {
        --f.offset;
        f.cursor = 1;
      }
      if (f.cursor == f.width + 1) {
        ++f.offset;
        f.cursor = f.width;
      }
      Show(f);
    } else if (k.ch == 8) {
      if (f.offset + f.cursor <= 1) continue;
      scr.Write(std::string("\b") + kFill + "\b");
      // The character left of the cursor goes; at the field's first cell
      // the text scrolls instead, so the cursor never leaves the field.
      if (f.cursor > 1) {
        --f.cursor;
      } else {
        --f.offset;
      }
      f.text.erase(static_cast<std::size_t>(f.offset + f.cursor - 1), 1);
      Show(f);
    } else if (k.ch >= '0' && k.ch <= '9') {
      // The limit tests the cursor's place: with 5 digits, typing is refused at position 6.
      if (f.offset + f.cursor >= digits + 1 || f.text.size() >= kMaxText) continue;
      f.text.insert(static_cast<std::size_t>(f.offset + f.cursor - 1), 1, static_cast<char>(k.ch));
      scr.Write(std::string(1, static_cast<char>(k.ch)));
      ++f.cursor;
      if (f.cursor == f.width + 1 && f.offset + f.cursor < digits + 1) {
        ++f.offset;
        f.cursor = f.width;
      }
      Show(f);
    } else if (k.ch == 13 || k.ch == 27) {
      const int32_t result = text::StrToInt(f.text);
      term::CursorVisible(false);
      scr.GotoXY(f.x, f.y);
      scr.Write(text::PadRight(f.text, static_cast<std::size_t>(f.width)));
      return result;
    }
  }
}

}  // namespace sysop
