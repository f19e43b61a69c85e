// Terminal keys to BIOS (character, scan code) pairs: one table of terminal
// forms, each fed whole, split at every byte and byte by byte; the lone Esc
// settled on a virtual clock.
#include "host/codec/keys.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using host::Key;
namespace keys = host::keys;

// Keys are compared as text, so that a failure prints readable pairs: 'a' with scan 0x1E becomes
// "61/1E ", with a space after each pair, the last included.
std::string Show(const std::vector<Key>& ks) {
  std::string s;
  // Both members are a byte each, so a pair takes six characters and the terminator, well within
  // the buffer.
  char buf[16];
  for (const Key& k : ks) {
    std::snprintf(buf, sizeof buf, "%02X/%02X ", k.ch, k.scan);
    s += buf;
  }
  return s;
}

// Plain ints let a table row mix character literals with hex numbers such as 0x82 without a cast
// in each row; the overload below narrows them to bytes.
struct K {
  int ch, scan;
};
// Turns the expected keys into the same text as the decoded ones, so both sides of a comparison go
// through one format.
std::string Show(std::initializer_list<K> ks) {
  std::vector<Key> v;
  for (const K& k : ks) v.push_back(Key{static_cast<uint8_t>(k.ch), static_cast<uint8_t>(k.scan)});
  return Show(v);
}

// Feeds the pieces at one moment, then lets any lone Esc settle.
std::string Decode(const std::vector<std::string>& pieces) {
  // A new decoder for each call, so that nothing half read at one split leaks into the next.
  keys::KeyDecoder d;
  std::vector<Key> out;
  for (const std::string& p : pieces) {
    // Every piece carries the same time, 1000. No time passes between pieces, so a sequence cut
    // after its Esc must still be joined and not settled early.
    keys::Feed(d, reinterpret_cast<const uint8_t*>(p.data()), p.size(), 1000, &out);
  }
  // Moves the clock to the moment a pending Esc is due, which brings out a lone Esc, or an Alt key
  // such as Esc O that might have been the start of a longer sequence.
  keys::Settle(d, 1000 + keys::kEscSettleMs, &out);
  // SettleAt gives 0 when nothing is pending; any other value would mean that bytes are still held
  // back after their time.
  EXPECT_EQ(keys::SettleAt(d), 0u) << "something still waits";
  return Show(out);
}

// in is a std::string and not a C string because one row feeds a NUL byte. want is already in the
// format of Show.
struct KeyCase {
  const char* name;
  std::string in;
  std::string want;
};
// gtest prints the case by its name, not its bytes (stable test names).
void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

class KeyTable : public ::testing::TestWithParam<KeyCase> {};

// The result must not depend on how the bytes were divided into reads, so the same expectation is
// checked for every division tried here.
TEST_P(KeyTable, WholeSplitAndByteByByte) {
  const KeyCase& c = GetParam();
  EXPECT_EQ(Decode({c.in}), c.want) << "whole";
  // Cuts lie strictly inside the input: the three bytes of Esc [ A are split after 1 and after 2,
  // and a one-byte input is not split at all.
  for (std::size_t cut = 1; cut < c.in.size(); ++cut) {
    EXPECT_EQ(Decode({c.in.substr(0, cut), c.in.substr(cut)}), c.want) << "split at " << cut;
  }
  std::vector<std::string> single;
  for (char ch : c.in) single.emplace_back(1, ch);
  EXPECT_EQ(Decode(single), c.want) << "byte by byte";
}

// Joined with + and not written inside the literals: in "\x1b" followed directly by a 'c' or a
// '1', the compiler would read that character as another hex digit of the escape.
const std::string E = "\x1b";

// In the expected pairs a key without a character has ch 0 and only a scan code, while a CP437
// character decoded from UTF-8 has scan 0. The number after the semicolon is the modifier: Esc
// [1;2P is Shift-F1 (0x54), 5 makes it Ctrl-F1 (0x5E), 3 makes it Alt-F1 (0x68), and 7, Ctrl with
// Alt, gives the Alt code too. Rows with a trailing letter, such as "[99~x", show that a dropped
// sequence does not swallow the key after it. The names become test names, so they must be unique
// and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, KeyTable,
    ::testing::Values(
        // Printable ASCII with the scan code of its key on the PC keyboard.
        KeyCase{"a", "a", Show({{'a', 0x1E}})}, KeyCase{"A", "A", Show({{'A', 0x1E}})},
        KeyCase{"q_p_z_m", "qpzm", Show({{'q', 0x10}, {'p', 0x19}, {'z', 0x2C}, {'m', 0x32}})},
        KeyCase{"digits", "190", Show({{'1', 0x02}, {'9', 0x0A}, {'0', 0x0B}})},
        KeyCase{"shifted_digits", "!(", Show({{'!', 0x02}, {'(', 0x0A}})},
        KeyCase{"punctuation", "-=[];'`\\,./",
                Show({{'-', 0x0C},
                      {'=', 0x0D},
                      {'[', 0x1A},
                      {']', 0x1B},
                      {';', 0x27},
                      {'\'', 0x28},
                      {'`', 0x29},
                      {'\\', 0x2B},
                      {',', 0x33},
                      {'.', 0x34},
                      {'/', 0x35}})},
        KeyCase{"shifted_punctuation", "_+{}:\"~|<>?",
                Show({{'_', 0x0C},
                      {'+', 0x0D},
                      {'{', 0x1A},
                      {'}', 0x1B},
                      {':', 0x27},
                      {'"', 0x28},
                      {'~', 0x29},
                      {'|', 0x2B},
                      {'<', 0x33},
                      {'>', 0x34},
                      {'?', 0x35}})},
        KeyCase{"space", " ", Show({{' ', 0x39}})},
        // Control keys.
        KeyCase{"ctrl_a_c_q_z", "\x01\x03\x11\x1a", Show({{1, 0x1E}, {3, 0x2E}, {0x11, 0x10}, {0x1A, 0x2C}})},
        KeyCase{"ctrl_r", "\x12", Show({{0x12, 0x13}})}, KeyCase{"enter", "\r", Show({{0x0D, 0x1C}})},
        KeyCase{"backspace_del_and_bs", std::string("\x7f\x08"), Show({{0x08, 0x0E}, {0x08, 0x0E}})},
        KeyCase{"tab", "\t", Show({{0x09, 0x0F}})}, KeyCase{"ctrl_j", "\n", Show({{0x0A, 0x24}})},
        KeyCase{"ctrl_at", std::string(1, '\0'), Show({{0, 0x03}})},
        KeyCase{"ctrl_backslash_bracket", "\x1c\x1d", Show({{0x1C, 0x2B}, {0x1D, 0x1B}})},
        KeyCase{"lone_esc", E, Show({{0x1B, 0x01}})},
        KeyCase{"esc_esc", E + E, Show({{0x1B, 0x01}, {0x1B, 0x01}})},
        // Cursor block: CSI and SS3 forms.
        KeyCase{"arrows_csi", E + "[A" + E + "[B" + E + "[D" + E + "[C",
                Show({{0, 0x48}, {0, 0x50}, {0, 0x4B}, {0, 0x4D}})},
        KeyCase{"arrows_ss3", E + "OA" + E + "OB" + E + "OD" + E + "OC",
                Show({{0, 0x48}, {0, 0x50}, {0, 0x4B}, {0, 0x4D}})},
        KeyCase{"home_forms", E + "[H" + E + "OH" + E + "[1~" + E + "[7~",
                Show({{0, 0x47}, {0, 0x47}, {0, 0x47}, {0, 0x47}})},
        KeyCase{"end_forms", E + "[F" + E + "OF" + E + "[4~" + E + "[8~",
                Show({{0, 0x4F}, {0, 0x4F}, {0, 0x4F}, {0, 0x4F}})},
        KeyCase{"ins_del_pgup_pgdn", E + "[2~" + E + "[3~" + E + "[5~" + E + "[6~",
                Show({{0, 0x52}, {0, 0x53}, {0, 0x49}, {0, 0x51}})},
        KeyCase{"ctrl_pgup_pgdn_xterm", E + "[5;5~" + E + "[6;5~", Show({{0, 0x84}, {0, 0x76}})},
        KeyCase{"ctrl_pgup_pgdn_rxvt", E + "[5^" + E + "[6^", Show({{0, 0x84}, {0, 0x76}})},
        KeyCase{"modified_arrows", E + "[1;5A" + E + "[1;2A" + E + "[1;3A" + E + "[1;5D",
                Show({{0, 0x8D}, {0, 0x48}, {0, 0x98}, {0, 0x73}})},
        KeyCase{"shift_tab", E + "[Z", Show({{0, 0x0F}})},
        // Function keys.
        KeyCase{"f1_f4_ss3", E + "OP" + E + "OQ" + E + "OR" + E + "OS",
                Show({{0, 0x3B}, {0, 0x3C}, {0, 0x3D}, {0, 0x3E}})},
        KeyCase{"f1_f4_vt", E + "[11~" + E + "[12~" + E + "[13~" + E + "[14~",
                Show({{0, 0x3B}, {0, 0x3C}, {0, 0x3D}, {0, 0x3E}})},
        KeyCase{"f1_f5_linux_console", E + "[[A" + E + "[[B" + E + "[[C" + E + "[[D" + E + "[[E",
                Show({{0, 0x3B}, {0, 0x3C}, {0, 0x3D}, {0, 0x3E}, {0, 0x3F}})},
        KeyCase{
            "f5_f12",
            E + "[15~" + E + "[17~" + E + "[18~" + E + "[19~" + E + "[20~" + E + "[21~" + E + "[23~" + E +
                "[24~",
            Show({{0, 0x3F}, {0, 0x40}, {0, 0x41}, {0, 0x42}, {0, 0x43}, {0, 0x44}, {0, 0x85}, {0, 0x86}})},
        KeyCase{"shift_f_xterm", E + "[1;2P" + E + "[15;2~" + E + "[21;2~" + E + "[24;2~",
                Show({{0, 0x54}, {0, 0x58}, {0, 0x5D}, {0, 0x88}})},
        KeyCase{"shift_f_vt220", E + "[25~" + E + "[34~", Show({{0, 0x56}, {0, 0x5D}})},
        KeyCase{"ctrl_f_xterm", E + "[1;5P" + E + "[17;5~" + E + "[18;5~" + E + "[21;5~",
                Show({{0, 0x5E}, {0, 0x63}, {0, 0x64}, {0, 0x67}})},
        KeyCase{"ctrl_f1_old_xterm", E + "O5P", Show({{0, 0x5E}})},
        KeyCase{"alt_f_xterm", E + "[1;3P" + E + "[1;3S" + E + "[17;3~" + E + "[21;3~",
                Show({{0, 0x68}, {0, 0x6B}, {0, 0x6D}, {0, 0x71}})},
        KeyCase{"ctrl_alt_f1_is_alt", E + "[1;7P", Show({{0, 0x68}})},
        // Alt with a key: ESC and the key.
        KeyCase{"alt_hotkey_letters", E + "h" + E + "j" + E + "l" + E + "r" + E + "s" + E + "c",
                Show({{0, 0x23}, {0, 0x24}, {0, 0x26}, {0, 0x13}, {0, 0x1F}, {0, 0x2E}})},
        KeyCase{"alt_capital", E + "H", Show({{0, 0x23}})},
        KeyCase{"alt_o_and_alt_bracket_settle", E + "O", Show({{0, 0x18}})},
        KeyCase{"alt_bracket", E + "[", Show({{0, 0x1A}})},
        KeyCase{"alt_digits", E + "1" + E + "9" + E + "0" + E + "-" + E + "=",
                Show({{0, 0x78}, {0, 0x80}, {0, 0x81}, {0, 0x82}, {0, 0x83}})},
        KeyCase{"alt_enter_backspace", E + "\r" + E + "\x7f", Show({{0, 0x1C}, {0, 0x0E}})},
        KeyCase{"esc_then_ctrl_key", E + "\x01", Show({{0x1B, 0x01}, {0x01, 0x1E}})},
        KeyCase{"alt_o_then_control", E + "O\r", Show({{0, 0x18}, {0x0D, 0x1C}})},
        // Keypad in application mode.
        KeyCase{"keypad", E + "Op" + E + "Oy" + E + "OM" + E + "Ok",
                Show({{'0', 0x0B}, {'9', 0x0A}, {0x0D, 0x1C}, {'+', 0x0D}})},
        // Sequences no key has are dropped, and what follows them is intact.
        KeyCase{"unknown_csi", E + "[99~x", Show({{'x', 0x2D}})},
        KeyCase{"mouse_report", E + "[<0;10;5Mx", Show({{'x', 0x2D}})},
        KeyCase{"overlong_csi", E + "[1;2;3;4;5;6;7;8;9;0;1;2;3;4;5;6~z", Show({{'z', 0x2C}})},
        KeyCase{"csi_cut_by_control", E + "[1\r", Show({{0x0D, 0x1C}})},
        KeyCase{"mixed", "a" + E + "[Ab", Show({{'a', 0x1E}, {0, 0x48}, {'b', 0x30}})},
        // UTF-8: the CP437 byte where the glyph exists, else nothing.
        KeyCase{"utf8_letters", "\xc3\xa9\xc3\x87\xc3\xbc", Show({{0x82, 0}, {0x80, 0}, {0x81, 0}})},
        KeyCase{"utf8_box_and_greek", "\xe2\x96\x91\xce\xb1\xe2\x95\x90",
                Show({{0xB0, 0}, {0xE0, 0}, {0xCD, 0}})},
        KeyCase{"utf8_no_glyph",
                "\xe2\x82\xac"
                "a",
                Show({{'a', 0x1E}})},
        KeyCase{"utf8_low_glyph_is_no_key", "\xe2\x98\xba", Show({})},
        KeyCase{"utf8_four_bytes",
                "\xf0\x9f\x98\x80"
                "b",
                Show({{'b', 0x30}})},
        KeyCase{"utf8_invalid",
                "\x80\xff\xc0\x80"
                "c",
                Show({{'c', 0x2E}})},
        KeyCase{"utf8_cut_off",
                "\xc3"
                "d",
                Show({{'d', 0x20}})},
        KeyCase{"utf8_overlong",
                "\xe0\x80\xa9"
                "e",
                Show({{'e', 0x12}})}),
    [](const ::testing::TestParamInfo<KeyCase>& i) { return std::string(i.param.name); });

TEST(KeyTiming, LoneEscSettlesFiftyMillisecondsAfterItCame) {
  keys::KeyDecoder d;
  std::vector<Key> out;
  keys::Feed(d, reinterpret_cast<const uint8_t*>("\x1b"), 1, 1000, &out);
  // Fed at 1000 and due at 1050: the deadline counts from the arrival of the Esc.
  EXPECT_EQ(keys::SettleAt(d), 1050u);
  // One millisecond before the deadline nothing may come out; the deadline itself, tested next,
  // already counts as reached.
  keys::Settle(d, 1049, &out);
  EXPECT_TRUE(out.empty());
  keys::Settle(d, 1050, &out);
  EXPECT_EQ(Show(out), Show({{0x1B, 0x01}}));
  // Once settled the deadline is cleared, or a caller that waits on SettleAt would keep waking for
  // nothing.
  EXPECT_EQ(keys::SettleAt(d), 0u);
}

TEST(KeyTiming, SequenceArrivingInPiecesWithinTheTimeIsOneKey) {
  keys::KeyDecoder d;
  std::vector<Key> out;
  keys::Feed(d, reinterpret_cast<const uint8_t*>("\x1b"), 1, 1000, &out);
  // A Settle before the deadline must leave the pending Esc in place, or the bytes that follow
  // would be read as typed characters.
  keys::Settle(d, 1030, &out);
  keys::Feed(d, reinterpret_cast<const uint8_t*>("[1"), 2, 1040, &out);
  keys::Feed(d, reinterpret_cast<const uint8_t*>("5~"), 2, 1049, &out);
  // The three pieces join to Esc [15~, which is F5, although they came at 1000, 1040 and 1049.
  EXPECT_EQ(Show(out), Show({{0, 0x3F}}));
}

TEST(KeyTiming, BytesAfterTheTimeFollowASettledEsc) {
  // The Esc key pressed, then "[A" typed later: Esc, '[', 'A' — never cursor up.
  keys::KeyDecoder d;
  std::vector<Key> out;
  keys::Feed(d, reinterpret_cast<const uint8_t*>("\x1b"), 1, 1000, &out);
  // There is no Settle in between, so Feed itself has to notice that the Esc was due at 1050 and
  // put it out before it reads bytes that came at 1060.
  keys::Feed(d, reinterpret_cast<const uint8_t*>("[A"), 2, 1060, &out);
  EXPECT_EQ(Show(out), Show({{0x1B, 0x01}, {'[', 0x1A}, {'A', 0x1E}}));
}

TEST(KeyTiming, CutOffSequenceIsDroppedWhenItsTimeIsUp) {
  keys::KeyDecoder d;
  std::vector<Key> out;
  // The start of Esc [2~, the Insert key, with its last byte missing.
  keys::Feed(d, reinterpret_cast<const uint8_t*>("\x1b[2"), 3, 1000, &out);
  keys::Settle(d, 1100, &out);
  keys::Feed(d, reinterpret_cast<const uint8_t*>("~"), 1, 1100, &out);
  // The cut-off part gives no key at all, and the late '~' is an ordinary character. Compare the
  // table row where Esc [ alone settles as Alt-[: there the two bytes are a key of their own.
  EXPECT_EQ(Show(out), Show({{'~', 0x29}}));
}

TEST(ByteKey, EveryPrintableAsciiHasAScanCode) {
  // Runs from the space to '~'; 0x7F is left out because it is no printable character.
  for (int b = 0x20; b < 0x7F; ++b) {
    Key k;
    ASSERT_TRUE(keys::ByteKey(static_cast<uint8_t>(b), &k)) << b;
    EXPECT_EQ(k.ch, b);
    EXPECT_NE(k.scan, 0) << "no scan code for " << static_cast<char>(b);
  }
  Key k;
  // ByteKey reports false for Esc and for bytes of the high half, so callers have to look at the
  // result before they use the key.
  EXPECT_FALSE(keys::ByteKey(0x1B, &k));
  EXPECT_FALSE(keys::ByteKey(0x80, &k));
}

TEST(UnicodeToCp437, HighHalfRoundTripsAndLowGlyphsAndAsciiDoNot) {
  uint8_t b = 0;
  EXPECT_TRUE(keys::UnicodeToCp437(U'\u00e9', &b));
  EXPECT_EQ(b, 0x82);
  EXPECT_TRUE(keys::UnicodeToCp437(U'\u2588', &b));
  EXPECT_EQ(b, 0xDB);
  // U+00A0 maps to 0xFF, the last code of the table, which guards the upper end of the lookup.
  EXPECT_TRUE(keys::UnicodeToCp437(U'\u00a0', &b));
  EXPECT_EQ(b, 0xFF);
  EXPECT_FALSE(keys::UnicodeToCp437(U'\u263a', &b));  // the glyph of 0x01 is not Ctrl-A
  // ASCII is refused here although CP437 has the same codes for it; the mapping answers for the
  // high half alone.
  EXPECT_FALSE(keys::UnicodeToCp437(U'A', &b));
  EXPECT_FALSE(keys::UnicodeToCp437(U'\u20ac', &b));
}

}  // namespace

namespace {

using keys::Command;

// One run of keys through the command decoder. The console flag matters to some commands only:
// with it false, 'd' and 'k' after the prefix cancel, while the lock commands still work.
struct CommandCase {
  const char* name;
  std::vector<Key> in;
  bool console;
  std::vector<Command> want;  // one per key
  std::string passed;         // keys handed to the system
};
// gtest prints the case by its name, not its bytes (stable test names).
void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }

class CommandTable : public ::testing::TestWithParam<CommandCase> {};

TEST_P(CommandTable, SysopsOwnKeys) {
  const CommandCase& c = GetParam();
  // Kept across all keys of a case, because a command takes two keys: the prefix arms the state
  // and the next key decides.
  keys::Commands st;
  std::vector<Command> got;
  std::vector<Key> passed;
  for (const Key& k : c.in) {
    // Filled with a pair no case expects, so that a kNone returned without setting the key shows
    // up as "EE/EE" in the comparison.
    Key pass{0xEE, 0xEE};
    const Command cmd = keys::Feed(st, k, c.console, &pass);
    got.push_back(cmd);
    // Only kNone hands a key on; with any other result the key was consumed and must not reach the
    // system.
    if (cmd == Command::kNone) passed.push_back(pass);
  }
  // One command is recorded per key, so a mismatch here means the row's want list has the wrong
  // length. It has to stop the test, since the loop below indexes both lists.
  ASSERT_EQ(got.size(), c.want.size());
  for (std::size_t i = 0; i < got.size(); ++i)
    EXPECT_EQ(static_cast<int>(got[i]), static_cast<int>(c.want[i])) << i;
  EXPECT_EQ(Show(passed), c.passed);
  // Each row has to end with the prefix resolved, whether by a command, a cancel or the prefix
  // typed twice.
  EXPECT_FALSE(st.armed) << "a command left half done";
}

// Ctrl-], the prefix that opens the command menu, with the same pair the key table expects for the
// byte 0x1D.
const Key kPre{0x1D, 0x1B};
// Takes the scan code from ByteKey, so these rows use the same pairs as real typing. The result is
// not checked, so c must be printable ASCII; Esc is therefore written out as a Key in its row.
Key Ch(char c) {
  Key k;
  keys::ByteKey(static_cast<uint8_t>(c), &k);
  return k;
}

// The prefix gives kMenu and arms the decoder. Pressed again it gives kNone and passes one Ctrl-]
// on, and the decoder is no longer armed, so the 'd' after it is plain text and not a detach. An
// unknown key such as 'x' gives kCancel and is dropped, and the 'y' after it passes as usual.
INSTANTIATE_TEST_SUITE_P(
    Table, CommandTable,
    ::testing::Values(
        CommandCase{"plain_keys_pass",
                    {Ch('a'), Key{0, 0x3B}},
                    true,
                    {Command::kNone, Command::kNone},
                    Show({{'a', 0x1E}, {0, 0x3B}})},
        CommandCase{"detach", {kPre, Ch('d')}, true, {Command::kMenu, Command::kDetach}, ""},
        CommandCase{"detach_capital", {kPre, Ch('D')}, true, {Command::kMenu, Command::kDetach}, ""},
        CommandCase{"locks",
                    {kPre, Ch('s'), kPre, Ch('n'), kPre, Ch('c')},
                    false,
                    {Command::kMenu, Command::kScrollLock, Command::kMenu, Command::kNumLock, Command::kMenu,
                     Command::kCapsLock},
                    ""},
        CommandCase{"take_keyboard_and_redraw",
                    {kPre, Ch('k'), kPre, Ch('r')},
                    true,
                    {Command::kMenu, Command::kTakeKeyboard, Command::kMenu, Command::kRedraw},
                    ""},
        CommandCase{"ctrl_bracket_twice_types_it",
                    {kPre, kPre, Ch('d')},
                    true,
                    {Command::kMenu, Command::kNone, Command::kNone},
                    Show({{0x1D, 0x1B}, {'d', 0x20}})},
        CommandCase{"other_key_cancels_and_is_dropped",
                    {kPre, Ch('x'), Ch('y')},
                    true,
                    {Command::kMenu, Command::kCancel, Command::kNone},
                    Show({{'y', 0x15}})},
        CommandCase{"esc_cancels", {kPre, Key{0x1B, 0x01}}, true, {Command::kMenu, Command::kCancel}, ""},
        CommandCase{
            "function_key_cancels", {kPre, Key{0, 0x3C}}, true, {Command::kMenu, Command::kCancel}, ""},
        CommandCase{"console_only_on_the_doors_terminal",
                    {kPre, Ch('d'), kPre, Ch('k')},
                    false,
                    {Command::kMenu, Command::kCancel, Command::kMenu, Command::kCancel},
                    ""}),
    [](const ::testing::TestParamInfo<CommandCase>& i) { return std::string(i.param.name); });

TEST(CommandTable, MenuNamesEveryCommandAndFitsTheLine) {
  const std::string console = keys::MenuText(true), door = keys::MenuText(false);
  // The text may take 79 characters at most, which leaves one column of an 80-column line free.
  EXPECT_LE(console.size() + 1, 80u) << console;
  // Goes through the command table itself, so a command added there is checked here without a
  // change to this test.
  for (const keys::CommandRow& r : keys::CommandTable()) {
    const std::string item = std::string(1, r.key) + " " + r.label;
    EXPECT_NE(console.find(item), std::string::npos) << item;
    // Compares two truths and so catches both mistakes: a general command missing from the door's
    // menu, and a console-only one that appears in it.
    EXPECT_EQ(door.find(item) != std::string::npos, !r.console_only) << item;
  }
}

TEST(ApplyLocks, CapsLockTurnsLettersOnly) {
  const uint8_t caps = host::kbflag::kCapsLock;
  // Only ch may change; the scan code names the physical key and stays as it is. Caps Lock swaps
  // the case both ways, so 'Z' typed with Shift becomes 'z'. Control codes, CP437 letters and keys
  // with ch 0 pass unchanged.
  const struct {
    Key in;
    uint8_t flags;
    Key want;
  } cases[] = {
      {{'a', 0x1E}, caps, {'A', 0x1E}},
      {{'Z', 0x2C}, caps, {'z', 0x2C}},  // Shift with Caps Lock
      {{'1', 0x02}, caps, {'1', 0x02}},
      {{0x01, 0x1E}, caps, {0x01, 0x1E}},
      {{0x84, 0}, caps, {0x84, 0}},
      {{0, 0x1E}, caps, {0, 0x1E}},  // Alt-A
      {{'a', 0x1E}, host::kbflag::kScrollLock | host::kbflag::kNumLock, {'a', 0x1E}},
      {{'a', 0x1E}, 0, {'a', 0x1E}},
  };
  for (const auto& c : cases) {
    const Key k = keys::ApplyLocks(c.in, c.flags);
    EXPECT_EQ(Show({k}), Show({c.want})) << Show({c.in}) << " flags " << int(c.flags);
  }
  // "ON" is padded with a space to the width of "off", so the line keeps its length and a redraw
  // covers the old text completely.
  EXPECT_EQ(keys::LocksText(host::kbflag::kScrollLock), "Scroll:ON  Num:off Caps:off");
  // 0x70 has all three lock bits set, which is why each name reads ON, the last with its padding.
  EXPECT_EQ(keys::LocksText(0x70), "Scroll:ON  Num:ON  Caps:ON ");
}

}  // namespace
