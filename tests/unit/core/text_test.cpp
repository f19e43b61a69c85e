// The shared text helpers, as tables.
#include "core/text.h"

#include <gtest/gtest.h>

namespace {

using namespace text;

// What cannot be read whole gives 0, as does a decimal outside 32 bits. Blanks may lead but not
// follow. Hex digits fill the 32 bits as they are, so $FFFFFFFF is -1 while 2147483648 is 0.
TEST(Text, StrToInt) {
  struct Case {
    const char* in;
    int32_t out;
  } cases[] = {
      {"", 0},
      {"0", 0},
      {"42", 42},
      {"  42", 42},
      {"42 ", 0},
      {"+7", 7},
      {"-7", -7},
      {"$1F", 31},
      {"$1f", 31},
      {"-$10", -16},
      {"$", 0},
      {"-", 0},
      {"12a", 0},
      {"2147483647", 2147483647},
      {"2147483648", 0},
      {"-2147483648", INT32_MIN},
      {"-2147483649", 0},
      {"$FFFFFFFF", -1},
      {"$100000000", 0},
      {"abc", 0},
      {" - 3", 0},
      {"300", 300},
  };
  for (const Case& c : cases) EXPECT_EQ(StrToInt(c.in), c.out) << '"' << c.in << '"';
}

// IntToStrZero puts zeros before the finished text, sign included, so -3 in five places is
// "000-3". Text that is too long keeps its left end: 123 in two places is "12".
TEST(Text, NumbersToText) {
  EXPECT_EQ(IntToStr(-12), "-12");
  EXPECT_EQ(IntToStr(0), "0");
  EXPECT_EQ(IntToStrZero(5, 3), "005");
  EXPECT_EQ(IntToStrZero(123, 2), "12");
  EXPECT_EQ(IntToStrZero(-3, 5), "000-3");
  EXPECT_EQ(IntToStrZero(1997, 4), "1997");
}

// Center only adds blanks on the left: (7 - 2) / 2 = 2 for "ab".
TEST(Text, Shaping) {
  EXPECT_EQ(PadRight("ab", 4), "ab  ");
  EXPECT_EQ(PadRight("abcdef", 4), "abcd");
  EXPECT_EQ(CutAt("abcdef", 3), "abc");
  EXPECT_EQ(CutAt("ab", 3), "ab");
  EXPECT_EQ(Center("ab", 7), "  ab");
  EXPECT_EQ(Center("abcdefgh", 7), "abcdefgh");
  EXPECT_EQ(Trim("  a b  "), "a b");
  EXPECT_EQ(Trim("\t a"), "\t a");  // only blanks
  EXPECT_EQ(TrimRight("   "), "");
  EXPECT_EQ(UpperCase("abz\x84[]"), "ABZ\x84[]");
  EXPECT_EQ(ReplaceText("Hello ~U and ~u", "~u", "Ada"), "Hello Ada and ~u");
  EXPECT_EQ(ReplaceText("none", "~u", "Ada"), "none");
  EXPECT_EQ(MinLong(-1, 2), -1);
  EXPECT_EQ(MaxLong(-1, 2), 2);
}

TEST(Text, ShortStringsCutOnStoreAndClampTheirLengthByte) {
  ShortStr<5> s("abcdefgh");
  EXPECT_EQ(s.str(), "abcde");
  // The length byte says 200 but the field holds five characters, so Decode must stop at five.
  uint8_t field[6] = {200, 'x', 'y', 'z', 'w', 'v'};
  ShortStr<5> d;
  d.Decode(field);
  EXPECT_EQ(d.str(), "xyzwv");
  // Filled with 9 so that the zeros Encode writes behind "ab" can be seen.
  uint8_t out[6] = {9, 9, 9, 9, 9, 9};
  ShortStr<5>("ab").Encode(out);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 6), std::string("\002ab\0\0\0", 6));
}

}  // namespace
