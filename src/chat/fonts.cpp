#include "chat/fonts.h"

#include "term/output.h"

namespace chat {

namespace {

uint8_t Upper(uint8_t ch) { return ch >= 'a' && ch <= 'z' ? static_cast<uint8_t>(ch - 'a' + 'A') : ch; }

// The letters "ELiTE" replaces with look-alike graphics, by capital.
struct EliteGlyph {
  uint8_t letter;
  uint8_t glyph;
};
constexpr EliteGlyph kElite[] = {
    {'A', 0x92}, {'B', 0xE1}, {'C', 0x9B}, {'E', 0xEE}, {'F', 0x9F}, {'I', 0xAD},
    {'N', 0xEF}, {'O', 0x30}, {'P', 0x9E}, {'T', 0xE7}, {'U', 0xE6}, {'Y', 0x9D},
};

}  // namespace

uint8_t FontTransform(uint8_t font, uint8_t ch) {
  if (font == 1) {
    uint8_t c = Upper(ch);
    switch (c) {
      case 'A':
      case 'E':
      case 'I':
      case 'O':
      case 'U':
        return static_cast<uint8_t>(c - 'A' + 'a');
      default:
        return c;
    }
  }
  if (font == 2) {
    uint8_t c = Upper(ch);
    for (const EliteGlyph& e : kElite)
      if (e.letter == c) return e.glyph;
    return ch;
  }
  return ch;
}

uint8_t ClassColour(const ChatWindow& w, uint8_t ch) {
  if (ch >= 'A' && ch <= 'Z') return w.ColourUpper;
  if (ch >= 'a' && ch <= 'z') return w.ColourLower;
  if (ch >= '0' && ch <= '9') return w.ColourDigit;
  return w.ColourOther;
}

void PrintColoured(std::string_view text, const ChatWindow& w) {
  uint8_t last = 255;
  for (char c : text) {
    uint8_t a = ClassColour(w, static_cast<uint8_t>(c));
    if (a != last) {
      term::SetAttr(a);
      last = a;
    }
    term::SendText(std::string_view(&c, 1));
  }
}

std::string_view FontName(uint8_t font) {
  static constexpr std::string_view kNames[3] = {"NoRMaL", "uP'N'Down", "ELiTE"};
  return kNames[font < 3 ? font : 0];
}

}  // namespace chat
