/*
 * Converts between CP437 and UTF-8 a byte at a time. Outbound bytes at 0x80 and above are looked
 * up in the forward table and packed into UTF-8; inbound sequences gather in the caller's Decoder,
 * and a finished code point is searched for in a reverse table built on first use. An unfinished
 * sequence stays in that Decoder between calls, so each input stream needs its own.
 */
#include "host/codec/utf8.h"

#include <algorithm>
#include <array>
#include <utility>

#include "host/codec/cp437.h"

namespace host::utf8 {

namespace {

struct Reverse {
  // Code points of 0x80-0xFF, sorted for a binary search.
  std::array<std::pair<char32_t, uint8_t>, 128> by_cp{};
  Reverse() {
    const char32_t* t = Cp437ToUnicode();
    for (int b = 0x80; b <= 0xFF; ++b)
      by_cp[static_cast<std::size_t>(b - 0x80)] = {t[b], static_cast<uint8_t>(b)};
    std::sort(by_cp.begin(), by_cp.end());
  }
};

const Reverse& Table() {
  static const Reverse r;
  return r;
}

}  // namespace

std::size_t EncodeCp437(uint8_t b, uint8_t out[3]) {
  if (b < 0x80) {
    out[0] = b;
    return 1;
  }
  const char32_t c = Cp437ToUnicode()[b];
  if (c < 0x800) {
    // U+00E9 gives 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
    out[0] = static_cast<uint8_t>(0xC0 | (c >> 6));
    out[1] = static_cast<uint8_t>(0x80 | (c & 0x3F));
    return 2;
  }
  out[0] = static_cast<uint8_t>(0xE0 | (c >> 12));
  out[1] = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F));
  out[2] = static_cast<uint8_t>(0x80 | (c & 0x3F));
  return 3;
}

uint8_t Cp437FromCodePoint(char32_t cp) {
  const auto& t = Table().by_cp;
  // Byte 0 sorts before every stored byte, so the search lands on the first pair holding cp, if
  // there is one.
  auto it = std::lower_bound(t.begin(), t.end(), std::make_pair(cp, uint8_t{0}));
  return it != t.end() && it->first == cp ? it->second : 0;
}

std::size_t Decode(Decoder& d, const uint8_t* in, std::size_t n, uint8_t* out) {
  std::size_t o = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const uint8_t b = in[i];
    if (d.need > 0) {
      if ((b & 0xC0) == 0x80) {
        d.cp = (d.cp << 6) | (b & 0x3F);
        if (--d.need == 0) {
          // E0 80 AF adds up to 0x2F, below the 0x800 its lead byte set as min, so it yields
          // nothing.
          const bool sound = d.cp >= d.min && d.cp <= 0x10FFFF && (d.cp < 0xD800 || d.cp > 0xDFFF);
          const uint8_t c = sound ? Cp437FromCodePoint(d.cp) : 0;
          if (c != 0) out[o++] = c;
        }
        continue;
      }
      d.need = 0;  // broken: the sequence is dropped, this byte starts afresh
    }
    if (b < 0x80) {
      out[o++] = b;
    } else if ((b & 0xE0) == 0xC0) {
      d = Decoder{static_cast<char32_t>(b & 0x1F), 1, 0x80};
    } else if ((b & 0xF0) == 0xE0) {
      d = Decoder{static_cast<char32_t>(b & 0x0F), 2, 0x800};
    } else if ((b & 0xF8) == 0xF0) {
      d = Decoder{static_cast<char32_t>(b & 0x07), 3, 0x10000};
    }
    // A stray continuation byte or 0xF8-0xFF: dropped.
  }
  return o;
}

}  // namespace host::utf8
