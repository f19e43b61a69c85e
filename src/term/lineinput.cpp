/*
 * Draws a field at the cursor and edits one line in it, key by key, until Enter. The string and
 * the echo sent through SendText change together, one cell per byte.
 */
#include "term/lineinput.h"

#include "core/runtime.h"
#include "core/text.h"
#include "term/input.h"
#include "term/output.h"

namespace term {

namespace {

// The three pauses of the animated echo are plain waits, not Delay.
void AnimatedEcho(char key) {
  // Each wait first hands its frame to the line, so the frames do not leave in one write.
  SendText("\x1b[1;30m\xFE");
  WaitRunningNothing(10);
  SendText("\x08 \x08\x1b[0;37m\xFE");
  WaitRunningNothing(10);
  SendText("\x08 \x08\x1b[1;37m\xFE");
  WaitRunningNothing(10);
  SendText(std::string("\x08 \x08") + key);
}

}  // namespace

std::string LineInput(std::string_view initial, uint8_t max_len, uint8_t style) {
  const bool dots = style == kFieldDots;
  const char fill = dots ? '\xF9' : '\xB0';
  SendText("\x1b[37;1m");
  host::Screen& scr = rt::TheHost().screen();
  const int start_col = scr.WhereX(), start_row = scr.WhereY();
  std::string txt = text::Cut255(std::string(initial));
  SendText(txt);
  // Initial text longer than max_len gets no fill and is not shortened to fit.
  for (std::size_t pos = txt.size() + 1; pos <= max_len; ++pos) SendText(std::string(1, fill));
  // Start column 10 with 3 characters gives column 13.
  GotoXY(static_cast<uint8_t>(start_col + static_cast<int>(txt.size())), static_cast<uint8_t>(start_row));
  for (;;) {
    const uint8_t key = GetKey();
    if (key == 0x1B) continue;
    if (key == 0x0D) break;
    if (key == 0x08) {
      if (!txt.empty()) {
        txt.pop_back();
        // Drawing the fill advances the cursor, so it steps back once more.
        SendText(std::string("\x08") + fill + "\x1b[1D");
      }
      continue;
    }
    // Bytes from 0x80 up are accepted.
    if (txt.size() >= max_len || key < 0x20) continue;
    const char c = static_cast<char>(key);
    txt.push_back(c);
    if (dots) {
      AnimatedEcho(c);
    } else {
      SendText(std::string(1, c));
    }
  }
  // The cursor ends behind the blanked field.
  if (dots) {
    GotoXY(static_cast<uint8_t>(start_col), static_cast<uint8_t>(start_row));
    SendText("\x1b[0m" + std::string(max_len, ' '));
  }
  return txt;
}

}  // namespace term
