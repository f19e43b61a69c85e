// The output channel: everything the caller sees goes to the line (unless
// the session is local) and, through the local interpreter, to the local
// screen. The flags that say which sides are active are core::Flags.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/session.h"

namespace term {

struct SavedCursor {
  uint8_t col = 1, row = 1, attr = 7;
};
extern SavedCursor Saved;

void SendText(std::string_view text);
void SendTextWait(std::string_view text);
void SendRemote(std::string_view text);
void SendBlock(const uint8_t* buf, uint32_t length);
std::string AnsiColour(uint8_t fg, uint8_t bg);
void SetColour(uint8_t fg, uint8_t bg);
void SetAttr(uint8_t attr);
void GotoXY(uint8_t col, uint8_t row);
void ClearScreen();
void SaveCursor();
void RestoreCursor();

// Draws bytes on the local screen through the interpreter.
void RenderLocalText(std::string_view bytes);

}  // namespace term
