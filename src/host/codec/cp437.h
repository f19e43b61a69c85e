// Code page 437 as Unicode, for presenters that draw cells on a UTF-8
// terminal. The screen, the line and the files keep the raw CP437 bytes.
#pragma once

#include <cstdint>
#include <string>

namespace host {

// 256 code points, one per byte: 0x00 shows as a space, 0x01-0x1F and 0x7F
// as the PC's glyphs for them, 0x80-0xFF as the code page's letters,
// box-drawing and symbols.
const char32_t* Cp437ToUnicode();

// The UTF-8 form of one byte's glyph.
std::string Cp437ToUtf8(uint8_t b);

}  // namespace host
