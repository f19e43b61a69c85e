// The caller's key filter: DEL as Backspace, the cursor and editing key
// sequences of the common terminals dropped whole, Enter as one CR in every
// form a terminal sends it, everything else passed as it came; every case fed whole, split at every byte and
// byte by byte, and a lone ESC settled by the clock.
#include "host/codec/callerkeys.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "host/codec/telnet.h"

namespace {

namespace ck = host::callerkeys;

// Feeds the pieces with a pause of gap_ms before each, settling what waits
// whenever its moment has come; at the end lets everything settle.
std::string Filter(const std::vector<std::string>& pieces, uint64_t gap_ms = 10) {
  ck::KeyFilter f;
  std::string out;
  uint8_t buf[ck::kMaxHeld + 1];
  uint64_t now = 1000;
  for (const std::string& p : pieces) {
    now += gap_ms;
    if (ck::SettleAt(f) != 0 && ck::SettleAt(f) <= now) {
      std::size_t n = ck::Settle(f, now, buf);
      out.append(reinterpret_cast<const char*>(buf), n);
    }
    for (char c : p) {
      std::size_t n = ck::Feed(f, static_cast<uint8_t>(c), now, buf);
      EXPECT_LE(n, sizeof buf);
      out.append(reinterpret_cast<const char*>(buf), n);
    }
  }
  if (ck::SettleAt(f) != 0) {
    EXPECT_EQ(ck::Settle(f, ck::SettleAt(f) - 1, buf), 0u) << "settled before its moment";
    std::size_t n = ck::Settle(f, ck::SettleAt(f), buf);
    out.append(reinterpret_cast<const char*>(buf), n);
  }
  EXPECT_EQ(ck::SettleAt(f), 0u) << "something still held";
  return out;
}

struct FilterCase {
  const char* name;
  std::string in;
  std::string want;
};
void PrintTo(const FilterCase& c, std::ostream* os) { *os << c.name; }

class CallerKeys : public ::testing::TestWithParam<FilterCase> {};

TEST_P(CallerKeys, WholeSplitAtEveryByteAndByteByByte) {
  const FilterCase& c = GetParam();
  EXPECT_EQ(Filter({c.in}), c.want) << "whole";
  for (std::size_t cut = 1; cut < c.in.size(); ++cut) {
    EXPECT_EQ(Filter({c.in.substr(0, cut), c.in.substr(cut)}), c.want) << "split at " << cut;
  }
  std::vector<std::string> single;
  for (char ch : c.in) single.emplace_back(1, ch);
  EXPECT_EQ(Filter(single), c.want) << "byte by byte";
}

const std::string E = "\x1b";

// Each key sequence between "a" and "b": only "ab" is left.
#define DROPPED(name, seq) \
  FilterCase { name, "a" + E + seq + "b", "ab" }

INSTANTIATE_TEST_SUITE_P(
    Table, CallerKeys,
    ::testing::Values(
        // Cursor keys, normal and application mode (xterm, vt100, PuTTY, tio).
        DROPPED("up", "[A"), DROPPED("down", "[B"), DROPPED("right", "[C"), DROPPED("left", "[D"),
        DROPPED("app_up", "OA"), DROPPED("app_down", "OB"), DROPPED("app_right", "OC"),
        DROPPED("app_left", "OD"),
        // With modifiers: xterm's Ctrl/Shift/Alt, rxvt's Shift and Ctrl forms.
        DROPPED("ctrl_right", "[1;5C"), DROPPED("shift_up", "[1;2A"), DROPPED("alt_left", "[1;3D"),
        DROPPED("ctrl_shift_home", "[1;6H"), DROPPED("rxvt_shift_up", "[a"), DROPPED("rxvt_ctrl_left", "Od"),
        // Home and End in their four spellings, the keypad's centre key.
        DROPPED("home_xterm", "[H"), DROPPED("end_xterm", "[F"), DROPPED("home_app", "OH"),
        DROPPED("end_app", "OF"), DROPPED("home_vt220", "[1~"), DROPPED("end_vt220", "[4~"),
        DROPPED("home_rxvt", "[7~"), DROPPED("end_rxvt", "[8~"), DROPPED("keypad5_xterm", "[E"),
        DROPPED("keypad5_putty", "[G"), DROPPED("keypad5_app", "OE"),
        // Insert, Delete, Page Up, Page Down, with modifiers.
        DROPPED("insert", "[2~"), DROPPED("delete", "[3~"), DROPPED("pgup", "[5~"), DROPPED("pgdn", "[6~"),
        DROPPED("ctrl_delete", "[3;5~"), DROPPED("rxvt_shift_delete", "[3$"),
        DROPPED("rxvt_ctrl_pgup", "[5^"), DROPPED("rxvt_ctrl_shift_ins", "[2@"),
        // Function keys: xterm, vt220/PuTTY, the Linux console, with Shift.
        DROPPED("f1_xterm", "OP"), DROPPED("f4_xterm", "OS"), DROPPED("f5", "[15~"), DROPPED("f12", "[24~"),
        DROPPED("f1_vt220", "[11~"), DROPPED("f1_linux", "[[A"), DROPPED("f5_linux", "[[E"),
        DROPPED("shift_f1", "[1;2P"), DROPPED("shift_f5", "[15;2~"), DROPPED("shift_tab", "[Z"),
        // Several in a row, and one right after another ESC (Alt sends a prefix).
        FilterCase{"arrows_in_a_row", "x" + E + "[D" + E + "[D" + E + "OA" + "y", "xy"},
        FilterCase{"esc_then_arrow", "x" + E + E + "[A" + "y", "x" + E + "y"},
        // DEL is Backspace wherever it stands; BS stays BS.
        FilterCase{"del_is_backspace",
                   "abc\x7f"
                   "d",
                   "abc\x08"
                   "d"},
        FilterCase{"bs_stays", "ab\x08", "ab\x08"}, FilterCase{"del_after_esc", E + "\x7f", E + "\x08"},
        FilterCase{"del_inside_a_sequence", E + "[1\x7f", E + "[1\x08"},
        // Anything that is no such key passes exactly as it came.
        FilterCase{"plain", "hello, world\r", "hello, world\r"},
        FilterCase{"cp437_and_controls", "\x01\x80\xe0\xff\x12", "\x01\x80\xe0\xff\x12"},
        FilterCase{"lone_esc", "a" + E, "a" + E}, FilterCase{"alt_x", E + "x", E + "x"},
        FilterCase{"esc_bracket_other", E + "[X", E + "[X"}, FilterCase{"esc_o_other", E + "Oz", E + "Oz"},
        FilterCase{"tilde_without_number", E + "[~", E + "[~"},
        FilterCase{"tilde_after_semicolon", E + "[;5~", E + "[;5~"},
        FilterCase{"linux_bracket_other", E + "[[Z", E + "[[Z"},
        FilterCase{"cut_off", "a" + E + "[1;", "a" + E + "[1;"},
        FilterCase{"too_long", E + "[1234567~", E + "[1234567~"},
        FilterCase{"mouse_report_is_no_key", E + "[<0;1;1M", E + "[<0;1;1M"},
        FilterCase{"esc_esc", E + E, E + E}),
    [](const ::testing::TestParamInfo<FilterCase>& i) { return std::string(i.param.name); });

#undef DROPPED

// A byte that comes after the wait is no part of a sequence: ESC then "[A"
// typed slowly is the Esc key and two characters.
TEST(CallerKeysTiming, ALoneEscSettlesOnTheClock) {
  const uint64_t slow = ck::kEscWaitMs + 1;
  EXPECT_EQ(Filter({E, "[A"}, slow), E + "[A");
  EXPECT_EQ(Filter({E + "[", "A"}, slow), E + "[A");
  EXPECT_EQ(Filter({E, "[", "A"}, ck::kEscWaitMs - 1), "") << "each byte within the wait";

  ck::KeyFilter f;
  uint8_t buf[ck::kMaxHeld + 1];
  EXPECT_EQ(ck::SettleAt(f), 0u);
  EXPECT_EQ(ck::Feed(f, 0x1b, 5000, buf), 0u);
  EXPECT_EQ(ck::SettleAt(f), 5000 + ck::kEscWaitMs);
  EXPECT_EQ(ck::Feed(f, '[', 5050, buf), 0u);
  EXPECT_EQ(ck::SettleAt(f), 5050 + ck::kEscWaitMs) << "the wait runs from the last byte";
  EXPECT_EQ(ck::Settle(f, 5050 + ck::kEscWaitMs - 1, buf), 0u);
  ASSERT_EQ(ck::Settle(f, 5050 + ck::kEscWaitMs, buf), 2u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buf), 2), E + "[");
}

// Where UsesClock says a byte goes without the clock, Feed gives the same
// bytes and leaves the same filter whatever time it is told, for every byte
// after every kind of held state. An Esc, which it says needs the clock,
// shows the comparison sees the time.
TEST(CallerKeysTiming, TheClockIsReadOnlyWhereItCounts) {
  const std::vector<std::string> before = {"", E, E + "[", E + "[1;", "x", "\r", E + "O"};
  for (const std::string& held : before) {
    for (int b = 0; b < 256; ++b) {
      ck::KeyFilter base;
      uint8_t buf[ck::kMaxHeld + 1];
      for (char c : held) ck::Feed(base, static_cast<uint8_t>(c), 1000, buf);
      const auto byte = static_cast<uint8_t>(b);
      ck::KeyFilter early = base, late = base;
      uint8_t out_early[ck::kMaxHeld + 1], out_late[ck::kMaxHeld + 1];
      const std::size_t n_early = ck::Feed(early, byte, 1000, out_early);
      const std::size_t n_late = ck::Feed(late, byte, 90000, out_late);
      const bool same = n_early == n_late && std::memcmp(out_early, out_late, n_early) == 0 &&
                        ck::SettleAt(early) == ck::SettleAt(late) && early.len == late.len &&
                        early.after_cr == late.after_cr;
      if (!ck::UsesClock(base, byte)) {
        EXPECT_TRUE(same) << "held " << held.size() << " bytes, byte " << b;
      }
      if (held.empty() && byte == 0x1b) {
        EXPECT_FALSE(same);
      }
    }
  }
}

namespace host_enter {

namespace tn = host::telnet;

// The caller's bytes in pieces, through the line's own telnet reading when
// the line has it (which folds CR LF and CR NUL itself), then the key filter.
std::string Keys(const std::vector<std::string>& pieces, bool telnet) {
  ck::KeyFilter f;
  f.line_folds_cr = telnet;
  tn::TelnetState st = tn::StripOnly();
  std::string out;
  uint8_t data[64];
  uint8_t buf[ck::kMaxHeld + 1];
  for (const std::string& p : pieces) {
    std::size_t n = p.size();
    const uint8_t* in = reinterpret_cast<const uint8_t*>(p.data());
    if (telnet) {
      n = tn::Feed(st, in, n, data, nullptr);
      in = data;
    }
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t got = ck::Feed(f, in[i], 0, buf);
      out.append(reinterpret_cast<const char*>(buf), got);
    }
  }
  return out;
}

struct EnterCase {
  const char* name;
  std::string in;
  std::string want;
};
void PrintTo(const EnterCase& c, std::ostream* os) { *os << c.name; }

class CallersEnter : public ::testing::TestWithParam<EnterCase> {};

// The same keys on a raw line and on a telnet line, whole and split at every
// byte: the fold happens once, wherever the reads cut the bytes.
TEST_P(CallersEnter, IsOneCrOnEveryLineSplitAtEveryByte) {
  const EnterCase& c = GetParam();
  for (bool telnet : {false, true}) {
    SCOPED_TRACE(telnet ? "telnet line" : "raw line");
    EXPECT_EQ(Keys({c.in}, telnet), c.want) << "whole";
    for (std::size_t cut = 1; cut < c.in.size(); ++cut) {
      EXPECT_EQ(Keys({c.in.substr(0, cut), c.in.substr(cut)}, telnet), c.want) << "split at " << cut;
    }
  }
}

const std::string NUL(1, '\0');

INSTANTIATE_TEST_SUITE_P(
    Table, CallersEnter,
    ::testing::Values(EnterCase{"cr", "a\rb", "a\rb"}, EnterCase{"cr_lf", "a\r\nb", "a\rb"},
                      EnterCase{"cr_nul", "a\r" + NUL + "b", "a\rb"}, EnterCase{"bare_lf", "a\nb", "a\rb"},
                      EnterCase{"two_bare_lfs", "a\n\nb", "a\r\rb"},
                      EnterCase{"cr_lf_lf", "a\r\n\nb", "a\r\rb"},
                      EnterCase{"cr_nul_lf", "a\r" + NUL + "\nb", "a\r\rb"},
                      EnterCase{"cr_cr_lf", "a\r\r\nb", "a\r\rb"}, EnterCase{"lf_cr", "a\n\rb", "a\r\rb"},
                      EnterCase{"lf_then_cr_lf", "\n\r\n", "\r\r"},
                      EnterCase{"nul_alone_stays", "a" + NUL + "b", "a" + NUL + "b"},
                      EnterCase{"cr_nul_nul", "a\r" + NUL + NUL, "a\r" + NUL},
                      EnterCase{"lf_after_an_arrow", "a" + E + "[A\nb", "a\rb"},
                      EnterCase{"cr_then_lone_esc_then_lf", "\r" + E + "\n", "\r" + E + "\r"}),
    [](const ::testing::TestParamInfo<EnterCase>& i) { return std::string(i.param.name); });

}  // namespace host_enter

}  // namespace
