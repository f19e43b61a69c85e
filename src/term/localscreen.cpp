/*
 * Draws on the host's screen directly and reads it back, past both the line and the ANSI
 * interpreter.
 */
#include "term/localscreen.h"

#include "core/runtime.h"
#include "core/session.h"

namespace term {

void WriteLocal(std::string_view text, uint8_t colour, bool line_break) {
  host::Screen& s = rt::TheHost().screen();
  // Above 15, the low four bits stay and bit 7 is set: 20 becomes 0x84, which on background 0x10
  // gives 0x94.
  uint8_t c = colour > 15 ? static_cast<uint8_t>((colour & 15) | 0x80) : colour;
  s.SetTextAttr(static_cast<uint8_t>((s.TextAttr() & 0x70) | c));
  s.Write(std::string(text));
  if (line_break) s.Write(std::string("\r\n"));
}

void CursorVisible(bool on) { rt::TheHost().screen().SetCursorVisible(on); }

std::vector<std::string> ScreenText() {
  std::vector<std::string> rows;
  for (int r = 1; r <= core::Session.ScreenRows; ++r) rows.push_back(rt::TheHost().screen().RowText(r));
  return rows;
}

}  // namespace term
