// The caller's character set on the line: CP437 bytes out as UTF-8 for a
// caller whose terminal speaks UTF-8, and that caller's UTF-8 back to CP437.
// Bytes below 0x80 (text, control bytes, escape sequences) pass unchanged.
#pragma once

#include <cstddef>
#include <cstdint>

namespace host::utf8 {

// The UTF-8 form of one byte sent to the caller: 1 to 3 bytes in out.
std::size_t EncodeCp437(uint8_t b, uint8_t out[3]);

// The CP437 byte (0x80-0xFF) of a code point, or 0 when the code page has
// no such letter (below 0x80 the caller's byte stands for itself).
uint8_t Cp437FromCodePoint(char32_t cp);

// UTF-8 from the caller back to CP437, across reads: a sequence split
// between two reads completes in the second. A broken or overlong
// sequence, a surrogate and a character CP437 lacks are dropped.
struct Decoder {
  char32_t cp = 0;
  int need = 0;      // continuation bytes still to come
  char32_t min = 0;  // the smallest code point the sequence may encode
};

// Decodes n bytes into out (at most n bytes); returns how many it wrote.
std::size_t Decode(Decoder& d, const uint8_t* in, std::size_t n, uint8_t* out);

}  // namespace host::utf8
