// The caller's UTF-8: CP437 out as UTF-8 and the caller's UTF-8 back to
// CP437, whatever the split of the input.
#include "host/codec/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/codec/cp437.h"

namespace {

using host::utf8::Decode;
using host::utf8::Decoder;
using host::utf8::EncodeCp437;

// Each byte is encoded on its own. Three bytes of room are enough because every CP437 character
// lies below U+10000, and only the k bytes reported as written are appended.
std::string Encode(const std::string& cp437) {
  std::string out;
  for (unsigned char b : cp437) {
    uint8_t e[3];
    const std::size_t k = EncodeCp437(b, e);
    out.append(reinterpret_cast<const char*>(e), k);
  }
  return out;
}

// Decodes in pieces cut at the given places.
std::string DecodeSplit(const std::string& in, const std::vector<std::size_t>& cuts) {
  // One decoder serves all the pieces, so a sequence begun in one piece can be finished in the
  // next.
  Decoder d;
  std::string out;
  std::size_t from = 0;
  std::vector<std::size_t> at = cuts;
  // The end of the input acts as the last cut, so an empty list decodes everything in one call.
  // Cuts must ascend, or to - from wraps.
  at.push_back(in.size());
  for (std::size_t to : at) {
    std::string piece = in.substr(from, to - from);
    // The output never needs more room than the piece: a character takes at least one byte of
    // UTF-8 and gives at most one of CP437. With C3 A9 cut in the middle, the first call gives
    // nothing and the second gives 82.
    std::string buf(piece.size(), '\0');
    const std::size_t n = Decode(d, reinterpret_cast<const uint8_t*>(piece.data()), piece.size(),
                                 reinterpret_cast<uint8_t*>(buf.data()));
    out += buf.substr(0, n);
    from = to;
  }
  return out;
}

TEST(Utf8Line, EveryCp437ByteGoesOutAsItsCharacterAndComesBack) {
  for (int b = 0; b < 256; ++b) {
    const std::string one(1, static_cast<char>(b));
    const std::string out = Encode(one);
    if (b < 0x80) {
      EXPECT_EQ(out, one) << b;  // text, control bytes and escape sequences unchanged
    } else {
      EXPECT_EQ(out, host::Cp437ToUtf8(static_cast<uint8_t>(b))) << b;
      EXPECT_EQ(out.find('\xFF'), std::string::npos) << "no byte a telnet line would double";
    }
    EXPECT_EQ(DecodeSplit(out, {}), one) << b;
  }
}

struct InCase {
  const char* what;
  std::string utf8;
  std::string cp437;
};

TEST(Utf8Line, CallerInputTableSplitAtEveryByte) {
  // Bad input vanishes without a replacement character. In E2 C3 A4 the second lead byte drops the
  // unfinished E2 and starts afresh, giving 84. Some literals are broken in two because a
  // following letter such as b would be read as part of the hex escape.
  const std::vector<InCase> cases = {
      {"ascii and controls", "ab\r\x08\x1b[A", "ab\r\x08\x1b[A"},
      {"a-umlaut e-acute pound", "\xC3\xA4\xC3\xA9\xC2\xA3", "\x84\x82\x9C"},
      {"box drawing", "\xE2\x94\x80\xE2\x95\x94", "\xC4\xC9"},
      {"emoji dropped",
       "a\xF0\x9F\x98\x80"
       "b",
       "ab"},
      {"a character CP437 lacks", "\xE2\x82\xAC!", "!"},
      {"a glyph of a control byte stays out",
       "\xE2\x98\xBA"
       "x",
       "x"},
      {"broken sequence then ascii",
       "\xC3"
       "a",
       "a"},
      {"lead byte interrupted by a lead byte", "\xE2\xC3\xA4", "\x84"},
      {"stray continuation", "\x80\xBFz", "z"},
      {"overlong slash", "\xC0\xAF/", "/"},
      {"surrogate", "\xED\xA0\x80q", "q"},
      {"beyond Unicode", "\xF4\x90\x80\x80r", "r"},
      {"invalid bytes", "\xF8\xFF\xFEs", "s"},
      {"truncated at the end", "t\xE2\x94", "t"},
  };
  for (const InCase& c : cases) {
    EXPECT_EQ(DecodeSplit(c.utf8, {}), c.cp437) << c.what;
    for (std::size_t cut = 1; cut < c.utf8.size(); ++cut)
      EXPECT_EQ(DecodeSplit(c.utf8, {cut}), c.cp437) << c.what << " split at " << cut;
    std::vector<std::size_t> every;
    for (std::size_t i = 1; i < c.utf8.size(); ++i) every.push_back(i);
    EXPECT_EQ(DecodeSplit(c.utf8, every), c.cp437) << c.what << " byte by byte";
  }
}

}  // namespace
