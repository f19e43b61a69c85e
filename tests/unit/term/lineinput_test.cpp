// The caller line editor: the two field styles, what either side's keys do,
// and the bytes both screens receive.
#include "term/lineinput.h"

#include <gtest/gtest.h>

#include <string>

#include "support/chat_unit_fixture.h"

namespace {

using term::LineInput;

// Every test starts with the cursor at column 5 of row 7 and with the bytes of the setup already
// taken out, so that Sent() gives only what the editor wrote. The expected columns below all count
// from that 5.
class LineInputTest : public chat_unit::RemoteLineTest {
 protected:
  void SetUp() override {
    RemoteLineTest::SetUp();
    term::GotoXY(5, 7);
    Sent();
  }
  // The whole script is queued before LineInput() runs, so it has to end in \r: Enter is what
  // makes the editor return.
  void Local(const std::string& keys) {
    for (char c : keys) sim_->keys.push_back(host::Key{static_cast<uint8_t>(c), 0});
  }
  void Remote(const std::string& bytes) {
    for (char c : bytes) sim_->rx.push_back(static_cast<uint8_t>(c));
  }
};

TEST_F(LineInputTest, ShadedFieldWithInitialText) {
  Local("\r");
  EXPECT_EQ(LineInput("nothing important", 60, term::kFieldShade), "nothing important");
  // The text has 17 characters, which leaves 60 - 17 = 43 cells of shade and puts the cursor back
  // at column 5 + 17 = 22.
  EXPECT_EQ(Sent(), "\x1b[37;1mnothing important" + std::string(43, '\xB0') + "\x1b[7;22H");
  // The field stays as typed.
  EXPECT_EQ(RowTrim(7), "    nothing important" + std::string(43, '\xB0'));
  EXPECT_EQ(AttrAt(5, 7), 0x0F);
  EXPECT_EQ(CursorX(), 22);
}

TEST_F(LineInputTest, ShadedFieldAppendsAndBackspacesAtItsEnd) {
  Local("!!\b?\r");
  EXPECT_EQ(LineInput("nothing important", 60, term::kFieldShade), "nothing important!?");
  std::string s = Sent();
  // The second ! is taken back by a step left, a shade cell and another step left; the ? then
  // lands in its place.
  EXPECT_EQ(s.substr(s.size() - 8), std::string("!\x08\xB0\x1b[1D") + "?");
  EXPECT_EQ(RowTrim(7), "    nothing important!?" + std::string(41, '\xB0'));
}

TEST_F(LineInputTest, DottedFieldAnimatesEachCharacterAndIsWipedAfterEnter) {
  Local("1\r");
  const uint64_t before = sim_->sleep_calls;
  EXPECT_EQ(LineInput("", 3, term::kFieldDots), "1");
  // One sleep for each of the three shades of \xFE drawn before the character; Enter adds none.
  EXPECT_EQ(sim_->sleep_calls - before, 3u);
  EXPECT_EQ(Sent(),
            "\x1b[37;1m\xF9\xF9\xF9\x1b[7;5H"
            "\x1b[1;30m\xFE"
            "\x08 \x08\x1b[0;37m\xFE"
            "\x08 \x08\x1b[1;37m\xFE"
            "\x08 \x08"
            "1"
            "\x1b[7;5H\x1b[0m   ");
  EXPECT_EQ(RowTrim(7), "");
  // Wiping writes three blanks from column 5 on, which leaves the cursor at column 8.
  EXPECT_EQ(CursorX(), 8);
  EXPECT_EQ(AttrAt(5, 7), 0x07);
}

TEST_F(LineInputTest, KeysThatDoNotFitAreDropped) {
  struct Case {
    std::string initial;
    uint8_t max;
    std::string keys;
    std::string result;
  };
  // A refused key is dropped and does not replace the last one: in 1234\b the 4 never got in, so
  // the backspace takes the 3. Four backspaces cut abcdef to ab, after which x fits and y does
  // not.
  const std::vector<Case> cases = {
      {"", 3, "\r", ""},
      {"", 3, "1234\r", "123"},
      {"", 3, "1234\b\r", "12"},
      {"", 3,
       "\x1b"
       "1\x1b\r",
       "1"},
      {"", 3, "\x01\x1f 7\r", " 7"},
      {"", 3, "\b\b5\r", "5"},
      // Longer than the field: shown whole, refused until shortened below it.
      {"abcdef", 3, "x\r", "abcdef"},
      {"abcdef", 3, "\b\b\b\bxy\r", "abx"},
      {"abc", 3, "d\r", "abc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.initial + " / " + c.keys);
    Local(c.keys);
    EXPECT_EQ(LineInput(c.initial, c.max, term::kFieldDots), c.result);
    // Refused keys are used up too, so nothing is left over for the next case.
    EXPECT_TRUE(sim_->keys.empty());
  }
}

TEST_F(LineInputTest, LongInitialTextDrawsNoFill) {
  Local("\r");
  EXPECT_EQ(LineInput("abcdef", 3, term::kFieldShade), "abcdef");
  // Six characters from column 5 end at column 11; with a maximum of 3 there is no cell left to
  // fill.
  EXPECT_EQ(Sent(), "\x1b[37;1mabcdef\x1b[7;11H");
}

TEST_F(LineInputTest, ExtendedLocalKeysArriveAsScanCodes) {
  // Cursor left (scan 75) types "K"; Alt-Q (scan 16) is below a blank.
  sim_->keys.push_back(host::Key{0, 75});
  // The prefix 0xE0 counts as extended just as 0 does, and is not itself typed.
  sim_->keys.push_back(host::Key{0xE0, 16});
  Local("\r");
  EXPECT_EQ(LineInput("", 10, term::kFieldShade), "K");
}

TEST_F(LineInputTest, EitherSideTypesAndCtrlRResendsTheScreen) {
  Remote("a\x12");
  // The caller's bytes are read before the local keys, so the a and the Ctrl-R are handled before
  // the b.
  Local("b\r");
  EXPECT_EQ(LineInput("", 10, term::kFieldShade), "ab");
  std::string s = Sent();
  // The resend (from the top of the screen) came between the two keys.
  const std::size_t a = s.find("a"), resend = s.find("\x1b[1;1H"), b = s.rfind("b");
  ASSERT_NE(resend, std::string::npos);
  EXPECT_LT(a, resend);
  EXPECT_LT(resend, b);
  EXPECT_EQ(RowTrim(7), "    ab" + std::string(8, '\xB0'));
}

}  // namespace
