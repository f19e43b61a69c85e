// The sysop's number field: what it shows, where its cursor stands and what
// it returns, key by key from the local keyboard.
#include "sysop/editnumber.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/chat_unit_fixture.h"

namespace {

using chat_unit::RemoteLineTest;

constexpr uint8_t kLeft = 0x4B, kRight = 0x4D;
const std::string kFill = "\xB0";

std::string Fill(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += kFill;
  return s;
}

struct Key {
  uint8_t ch, scan;
};
Key Ch(char c) { return Key{static_cast<uint8_t>(c), 0}; }
Key Ext(uint8_t scan) { return Key{0, scan}; }

struct EditCase {
  const char* name;
  int32_t start;
  uint8_t digits;
  std::vector<Key> keys;  // up to the last key before Enter/Esc
  std::string field;      // the field before the ending key
  int cursor_col;         // absolute column of the cursor then (field at 10)
  Key end;
  int32_t result;
  std::string after;  // the field's cells after the end
};
// gtest prints the case by its name, not its bytes (stable test names).
void PrintTo(const EditCase& c, std::ostream* os) { *os << c.name; }

class EditNumberTable : public RemoteLineTest, public ::testing::WithParamInterface<EditCase> {};

TEST_P(EditNumberTable, ShowsTheFieldAndReturnsWhatWasTyped) {
  const EditCase& c = GetParam();
  host::Screen& scr = sim_->screen();
  scr.SetTextAttr(0x1E);
  scr.GotoXY(10, 5);
  std::vector<Key> keys = c.keys;
  std::string field;
  int col = 0;
  bool visible = false;
  // The field as it stands before the ending key arrives.
  for (const Key& k : keys) sim_->keys.push_back(host::Key{k.ch, k.scan});
  sim_->At(sim_->now_ms() + 500, [&](host::SimHost& h) {
    field = h.screen().RowText(5).substr(9, c.field.size());
    col = h.screen().CursorCol();
    visible = h.screen().CursorVisible();
    h.keys.push_back(host::Key{c.end.ch, c.end.scan});
  });
  const int32_t got = sysop::EditNumber(c.start, c.digits);
  EXPECT_EQ(field, c.field);
  EXPECT_EQ(col, c.cursor_col);
  EXPECT_TRUE(visible);
  EXPECT_EQ(got, c.result);
  EXPECT_EQ(scr.RowText(5).substr(9, c.after.size() + 1), c.after + " ");
  EXPECT_FALSE(scr.CursorVisible());
  EXPECT_EQ(scr.At(10, 5).attr, 0x1E);
  EXPECT_EQ(Sent(), "") << "the caller sees nothing of the field";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EditNumberTable,
    ::testing::Values(
        EditCase{"StartValueWithFillCells", 100, 5, {}, "100" + Fill(3), 13, Ch('\r'), 100, "100   "},
        EditCase{"BackspaceThriceEmptiesIt",
                 100,
                 5,
                 {Ch('\b'), Ch('\b'), Ch('\b')},
                 Fill(6),
                 10,
                 Ch('\r'),
                 0,
                 "      "},
        EditCase{"FullFieldRefusesMoreDigitsAtItsEnd",
                 12345,
                 5,
                 {Ch('6'), Ch('7')},
                 "12345" + Fill(1),
                 15,
                 Ch('\r'),
                 12345,
                 "12345 "},
        EditCase{"InsertionLeftOfTheEndGrowsToSixDigits",
                 12345,
                 5,
                 {Ext(kLeft), Ext(kLeft), Ch('9')},
                 "123945",
                 14,
                 Ch('\r'),
                 123945,
                 "123945"},
        EditCase{"LettersBlanksAndPunctuationAreIgnored",
                 7,
                 5,
                 {Ch('a'), Ch(' '), Ch('.'), Ch('-'), Ch('+'), Ch('2')},
                 "72" + Fill(4),
                 12,
                 Ch('\r'),
                 72,
                 "72    "},
        EditCase{"EscKeepsTheTypedValue",
                 100,
                 5,
                 {Ch('\b'), Ch('5')},
                 "105" + Fill(3),
                 13,
                 Ch('\x1b'),
                 105,
                 "105   "},
        EditCase{
            "LeftStopsAtTheFirstCellRightAtTheEnd",
            42,
            5,
            {Ext(kLeft), Ext(kLeft), Ext(kLeft), Ch('1'), Ext(kRight), Ext(kRight), Ext(kRight), Ch('3')},
            "1423" + Fill(2),
            14,
            Ch('\r'),
            1423,
            "1423  "},
        EditCase{"BackspaceInTheMiddleTakesTheLeftCharacter",
                 12345,
                 5,
                 {Ext(kLeft), Ext(kLeft), Ch('\b')},
                 "1245" + Fill(2),
                 12,
                 Ch('\r'),
                 1245,
                 "1245  "},
        EditCase{"NothingLeftOfTheFirstCellToDelete",
                 5,
                 5,
                 {Ext(kLeft), Ch('\b')},
                 "5" + Fill(5),
                 10,
                 Ch('\r'),
                 5,
                 "5     "},
        EditCase{"StartLongerThanTheFieldScrolls", 1234567, 2, {}, "567", 12, Ch('\r'), 1234567, "123"},
        EditCase{"NotANumberIsZero",
                 0,
                 12,
                 {Ch('9'), Ch('9'), Ch('9'), Ch('9'), Ch('9'), Ch('9'), Ch('9'), Ch('9'), Ch('9'), Ch('9'),
                  Ch('9')},
                 "099999999999" + Fill(1),
                 22,
                 Ch('\r'),
                 0,
                 "099999999999 "}),
    [](const ::testing::TestParamInfo<EditCase>& i) { return std::string(i.param.name); });

// Keys of the door's own terminal and of a console land in one keyboard:
// the field takes them in the order they came, and no hotkey runs.
TEST_F(RemoteLineTest, KeysFromEverySideMeetInOneFieldAndNoHotkeyRuns) {
  sim_->screen().GotoXY(10, 5);
  for (Key k : {Ch('\b'), Ch('\b'), Ch('\b'), Ext(0x3C), Ch('4'), Ext(0x49), Ch('2'), Ch('\r')})
    sim_->keys.push_back(host::Key{k.ch, k.scan});
  const uint16_t time_left = core::Caller.TimeLeft;
  EXPECT_EQ(sysop::EditNumber(100, 5), 42);
  EXPECT_EQ(core::Caller.TimeLeft, time_left);
  EXPECT_TRUE(sim_->keys.empty());
}

// The editor waits for the sysop without spinning: the virtual clock moves
// only through the host's waits.
TEST_F(RemoteLineTest, WaitingForAKeyGivesTheProcessorAway) {
  sim_->screen().GotoXY(10, 5);
  sim_->LocalTypes(600000, "\r");
  EXPECT_EQ(sysop::EditNumber(3, 5), 3);
  EXPECT_LE(sim_->idle_calls, 700u);  // about one wait per second
  EXPECT_EQ(term::Watch.InactivitySeconds, 300) << "no Tick while the field is edited";
}

}  // namespace
