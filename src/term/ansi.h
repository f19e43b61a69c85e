// The local ANSI interpreter: draws the bytes sent to the caller on the local
// screen, so the sysop sees what the caller sees. It knows the few sequences
// the program and its screen files use (cursor moves and position, clear
// screen and end of row, colour, save and restore) and consumes the rest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "host/screen.h"

namespace term {

// What the interpreter keeps between blocks besides the screen's cursor and
// text attribute: the slot of ESC[s / ESC[u (window-relative, 1-based).
struct AnsiState {
  uint8_t save_x = 1;
  uint8_t save_y = 1;
  void Reset() { *this = AnsiState{}; }
};
extern AnsiState Ansi;

// Interprets one block. Each block starts as plain text: a sequence cut off
// at the end of the block is dropped (its bytes are neither drawn nor kept),
// and the next block does not continue it.
void RenderLocal(host::Screen& screen, const uint8_t* data, std::size_t n);
inline void RenderLocal(host::Screen& screen, std::string_view bytes) {
  RenderLocal(screen, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

}  // namespace term
