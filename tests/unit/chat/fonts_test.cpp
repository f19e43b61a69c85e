// Chat fonts, character classes and class-coloured printing.
#include "chat/fonts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chat/chat.h"
#include "chat/state.h"
#include "support/chat_unit_fixture.h"

namespace {

using chat::ChatWindow;
using chat::ClassColour;
using chat::FontTransform;

// Runs each byte through the font on its own. The cast to uint8_t keeps codes above 0x7F positive,
// so 0xEE reaches the font as 238 even where char is signed.
std::string Through(uint8_t font, const std::string& typed) {
  std::string out;
  for (char c : typed) out.push_back(static_cast<char>(FontTransform(font, static_cast<uint8_t>(c))));
  return out;
}

TEST(FontTransform, WordsThroughEachFont) {
  struct Case {
    uint8_t font;
    std::string typed, shown;
  };
  // A hex escape in a literal takes every hex digit that follows it, so the zero after \xEF is
  // written \x30; "\xEF0" would be read as one escape too large for a char. Upper and lower case
  // input share a result where font 2 replaces the letter, and differ where it keeps it.
  const std::vector<Case> cases = {
      {0, "Hello, World 42!", "Hello, World 42!"},
      {1, "hello", "HeLLo"},
      {1, "HELLO", "HeLLo"},
      {1, "Quiet Zone 9?", "QuieT ZoNe 9?"},
      {2, "hello", "h\xEEll0"},
      {2, "HELLO", "H\xEELL0"},
      {2, "abcefinoptuy", "\x92\xE1\x9B\xEE\x9F\xAD\xEF\x30\x9E\xE7\xE6\x9D"},
      {2, "ABCEFINOPTUY", "\x92\xE1\x9B\xEE\x9F\xAD\xEF\x30\x9E\xE7\xE6\x9D"},
      {2, "dghjklmqrsvwxz", "dghjklmqrsvwxz"},
      {2, "DGHJKLMQRSVWXZ", "DGHJKLMQRSVWXZ"},
      // Fonts the program does not have are the normal one.
      {3, "hello", "hello"},
      {255, "Elite", "Elite"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Through(c.font, c.typed), c.shown) << "font " << int(c.font) << " " << c.typed;
}

TEST(FontTransform, BytesOutsideTheLettersPassEveryFont) {
  for (uint8_t font = 0; font < 3; ++font) {
    // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would not end.
    for (int ch = 0; ch < 256; ++ch) {
      bool letter = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z');
      if (!letter) {
        EXPECT_EQ(FontTransform(font, static_cast<uint8_t>(ch)), ch) << int(font) << " " << ch;
      }
    }
  }
}

// The four colours differ, so an attribute in a result names exactly one character class.
ChatWindow Colours() {
  ChatWindow w;
  w.ColourUpper = 0x0E;
  w.ColourLower = 0x07;
  w.ColourDigit = 0x0B;
  w.ColourOther = 0x03;
  return w;
}

TEST(ClassColour, ClassBoundaries) {
  const ChatWindow w = Colours();
  struct Case {
    int ch;
    uint8_t attr;
  };
  // Each range is tested at both ends and just outside them: '@' and '[' enclose 'A' to 'Z', '/'
  // and ':' enclose '0' to '9'.
  const std::vector<Case> cases = {
      {'@', 0x03},  {'A', 0x0E},  {'Z', 0x0E},  {'[', 0x03},  {'`', 0x03},  {'a', 0x07},  {'z', 0x07},
      {'{', 0x03},  {'/', 0x03},  {'0', 0x0B},  {'9', 0x0B},  {':', 0x03},  {' ', 0x03},  {0x00, 0x03},
      {0x07, 0x03}, {0x7F, 0x03}, {0x80, 0x03}, {0x92, 0x03}, {0xDB, 0x03}, {0xFF, 0x03},
  };
  for (const Case& c : cases) EXPECT_EQ(ClassColour(w, static_cast<uint8_t>(c.ch)), c.attr) << c.ch;
}

TEST(ClassColour, FollowsTheFontNotTheTypedLetter) {
  const ChatWindow w = Colours();
  // uP'N'Down: vowels small, consonants capital, whatever was typed.
  EXPECT_EQ(ClassColour(w, FontTransform(1, 'E')), w.ColourLower);
  EXPECT_EQ(ClassColour(w, FontTransform(1, 'h')), w.ColourUpper);
  // ELiTE: replaced letters are graphics, O becomes a digit, the rest keep their case.
  EXPECT_EQ(ClassColour(w, FontTransform(2, 'e')), w.ColourOther);
  // Typed 'o' becomes 0x30, the character '0', so it gets 0x0B instead of the lower-case 0x07.
  EXPECT_EQ(ClassColour(w, FontTransform(2, 'o')), w.ColourDigit);
  EXPECT_EQ(ClassColour(w, FontTransform(2, 'h')), w.ColourLower);
  EXPECT_EQ(ClassColour(w, FontTransform(2, 'H')), w.ColourUpper);
}

TEST(FontNames, NamesOfFontsAndHoldDelays) {
  EXPECT_EQ(chat::FontName(0), "NoRMaL");
  EXPECT_EQ(chat::FontName(1), "uP'N'Down");
  EXPECT_EQ(chat::FontName(2), "ELiTE");
  EXPECT_EQ(chat::FontName(7), "NoRMaL");
  // Five units make a second. 4 is too short for the first step, and 200 stays at the longest
  // name.
  const std::vector<std::pair<uint8_t, std::string>> delays = {
      {0, "NoNe"},    {5, "1 sec"},   {10, "2 secs"}, {15, "3 secs"}, {20, "4 secs"},
      {25, "5 secs"}, {30, "6 secs"}, {4, "NoNe"},    {200, "6 secs"}};
  for (const auto& [value, name] : delays) EXPECT_EQ(chat::HoldDelayName(value), name) << int(value);
}

using PrintColouredTest = chat_unit::RemoteLineTest;

TEST_F(PrintColouredTest, OneColourSequencePerRunOfAClassAndNoFont) {
  ChatWindow w = Colours();
  w.Font = 2;         // stored text is printed as stored
  w.LastColour = 42;  // neither read nor changed
  term::GotoXY(1, 5);
  // Drops the bytes of the cursor move, so the next comparison sees only what the print sends.
  Sent();
  chat::PrintColoured("ABc 12x", w);
  // Attribute 0x0E is bright (8) plus colour 6, sent as 1;33. "AB" shares one sequence, while 'x'
  // repeats that of 'c' because other classes came between.
  EXPECT_EQ(Sent(), "\x1b[1;33;40mAB\x1b[0;37;40mc\x1b[0;36;40m \x1b[1;36;40m12\x1b[0;37;40mx");
  EXPECT_EQ(w.LastColour, 42);
  EXPECT_EQ(RowTrim(5), "ABc 12x");
  const std::vector<uint8_t> attrs = {0x0E, 0x0E, 0x07, 0x03, 0x0B, 0x0B, 0x07};
  // Screen columns count from 1, the vector from 0.
  for (std::size_t i = 0; i < attrs.size(); ++i) EXPECT_EQ(AttrAt(static_cast<int>(i) + 1, 5), attrs[i]) << i;
}

TEST_F(PrintColouredTest, EveryPrintStartsWithItsColour) {
  ChatWindow w = Colours();
  term::GotoXY(1, 5);
  chat::PrintColoured("a", w);
  Sent();
  chat::PrintColoured("b", w);
  // 'b' has the class of 'a', yet its colour is sent again: a print does not rely on what the last
  // one left.
  EXPECT_EQ(Sent(), "\x1b[0;37;40mb");
  chat::PrintColoured("", w);
  // A colour goes out only with a character, so empty text sends nothing.
  EXPECT_EQ(Sent(), "");
}

}  // namespace
