// The CP437 glyph table presenters draw with.
#include "host/codec/cp437.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

// Decodes one UTF-8 sequence; 0 when it is not a single well-formed one.
char32_t DecodeOne(const std::string& s) {
  // Plain char may be signed, and a lone 0xC3 would then be negative and pass the ASCII test
  // below.
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  if (s.size() == 1 && b(0) < 0x80) return b(0);
  if (s.size() == 2 && (b(0) & 0xE0) == 0xC0 && (b(1) & 0xC0) == 0x80) {
    // For c3 bc, 0x03 << 6 gives 0xC0, and 0x3C from the second byte makes U+00FC.
    char32_t c = ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    // Overlong forms are rejected: c1 81 would otherwise decode to 0x41.
    return c >= 0x80 ? c : 0;
  }
  if (s.size() == 3 && (b(0) & 0xF0) == 0xE0 && (b(1) & 0xC0) == 0x80 && (b(2) & 0xC0) == 0x80) {
    char32_t c = ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    return c >= 0x800 ? c : 0;
  }
  return 0;
}

TEST(Cp437, KnownGlyphs) {
  const struct {
    uint8_t byte;
    char32_t cp;
  } known[] = {
      {0x00, 0x0020}, {0x01, 0x263A}, {0x03, 0x2665}, {0x07, 0x2022}, {0x0A, 0x25D9}, {0x0D, 0x266A},
      {0x10, 0x25BA}, {0x1A, 0x2192}, {0x1B, 0x2190}, {0x1F, 0x25BC}, {0x20, 0x0020}, {0x41, 0x0041},
      {0x7E, 0x007E}, {0x7F, 0x2302}, {0x80, 0x00C7}, {0x9E, 0x20A7}, {0x9F, 0x0192}, {0xA9, 0x2310},
      {0xB0, 0x2591}, {0xB3, 0x2502}, {0xBA, 0x2551}, {0xC4, 0x2500}, {0xC9, 0x2554}, {0xCD, 0x2550},
      {0xDB, 0x2588}, {0xDF, 0x2580}, {0xE0, 0x03B1}, {0xE1, 0x00DF}, {0xE6, 0x00B5}, {0xF9, 0x2219},
      {0xFA, 0x00B7}, {0xFC, 0x207F}, {0xFE, 0x25A0}, {0xFF, 0x00A0},
  };
  const char32_t* t = host::Cp437ToUnicode();
  for (const auto& k : known) EXPECT_EQ(t[k.byte], k.cp) << "byte " << int(k.byte);
  // Printable ASCII maps to itself; 0x7F is left out because its glyph is U+2302.
  for (int b = 0x20; b < 0x7F; ++b) EXPECT_EQ(t[b], static_cast<char32_t>(b));
}

TEST(Cp437, EveryByteHasItsOwnPrintableGlyph) {
  const char32_t* t = host::Cp437ToUnicode();
  std::set<char32_t> seen;
  // Byte 0 shares U+0020 with byte 0x20, so starting at 0 would fail the uniqueness check.
  for (int b = 1; b < 256; ++b) {
    SCOPED_TRACE(b);
    // No terminal control characters reach a presenter.
    EXPECT_FALSE(t[b] < 0x20 || (t[b] >= 0x7F && t[b] <= 0x9F));
    // Code points below 0x10000 need at most three UTF-8 bytes, the longest form DecodeOne
    // accepts.
    EXPECT_LT(t[b], 0x10000u);
    EXPECT_TRUE(seen.insert(t[b]).second);
  }
}

TEST(Cp437, Utf8FormMatchesTable) {
  EXPECT_EQ(host::Cp437ToUtf8('A'), "A");
  EXPECT_EQ(host::Cp437ToUtf8(0x00), " ");
  EXPECT_EQ(host::Cp437ToUtf8(0x81), "\xc3\xbc");
  EXPECT_EQ(host::Cp437ToUtf8(0xC4), "\xe2\x94\x80");
  const char32_t* t = host::Cp437ToUnicode();
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    const std::string u = host::Cp437ToUtf8(static_cast<uint8_t>(b));
    EXPECT_EQ(u.size(), t[b] < 0x80 ? 1u : t[b] < 0x800 ? 2u : 3u);
    // A malformed string decodes to 0, which matches no entry, since the tests above hold every
    // entry at 0x20 or higher.
    EXPECT_EQ(DecodeOne(u), t[b]);
  }
}

}  // namespace
