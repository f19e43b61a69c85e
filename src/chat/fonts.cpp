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

// The characters of one colour go in one SendText: the same bytes as one
// at a time. An ESC stays a text of its own, as each character was, so the
// local interpreter never reads it as the start of a sequence.
void PrintColoured(term::Redraw& out, std::string_view text, const ChatWindow& w) {
  uint8_t last = 255;
  std::size_t run = 0;  // start of the characters not yet sent
  for (std::size_t i = 0; i < text.size(); ++i) {
    const uint8_t a = ClassColour(w, static_cast<uint8_t>(text[i]));
    if (a != last || text[i] == '\x1b') {
      if (i > run) out.Text(text.substr(run, i - run));
      run = i;
      if (a != last) out.Attr(a);
      last = a;
    }
    if (text[i] == '\x1b') {
      out.Text(text.substr(i, 1));
      run = i + 1;
    }
  }
  if (text.size() > run) out.Text(text.substr(run));
}

void PrintColoured(std::string_view text, const ChatWindow& w) {
  term::Redraw out;
  PrintColoured(out, text, w);
  out.Send();
}

std::string_view FontName(uint8_t font) {
  static constexpr std::string_view kNames[3] = {"NoRMaL", "uP'N'Down", "ELiTE"};
  return kNames[font < 3 ? font : 0];
}

}  // namespace chat
