// The console protocol as tables: message numbers pinned, each message's
// exact bytes, round trips through the stream reader at every split,
// payloads that must be refused, and screen diffs (two frames in, bytes
// out, applied back, equal to the second frame).
#include "host/codec/console_proto.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

namespace console = host::console;
using host::Cell;
using host::Key;
using Bytes = std::vector<uint8_t>;

// Takes ints so that character literals and values such as 0xFF can stand in one list without
// narrowing errors; the cast keeps the low 8 bits.
Bytes B(std::initializer_list<int> v) {
  Bytes b;
  for (int x : v) b.push_back(static_cast<uint8_t>(x));
  return b;
}

// Byte lists are compared as text so that a failure prints readable bytes: 0x1E becomes "1E ". Two
// digits, a blank and the closing zero fill the four characters of buf exactly.
std::string Hex(const Bytes& b) {
  std::string s;
  char buf[4];
  for (uint8_t x : b) {
    std::snprintf(buf, sizeof buf, "%02X ", x);
    s += buf;
  }
  return s;
}

// Builds a message directly, past the encoders and the Reader, so a decoder can be given payloads
// that no encoder would produce. The payload is what follows the five header bytes.
console::Message Msg(uint8_t type, Bytes payload) { return console::Message{type, std::move(payload)}; }

// Takes exactly one message off the bytes; fails the test otherwise.
console::Message One(const Bytes& bytes, std::size_t max = console::kMaxToClient) {
  console::Reader r;
  // The Reader judges the announced length against this limit, so it has to be set before Next is
  // called.
  r.max_payload = max;
  r.buf = bytes;
  console::Message m;
  EXPECT_EQ(console::Next(r, &m), console::ReadResult::kMessage) << Hex(bytes);
  EXPECT_TRUE(r.buf.empty()) << "bytes left over";
  return m;
}

TEST(ConsoleProtocol, MessageNumbersKeepTheirMeaning) {
  // A number once given out is never given to another message.
  const std::vector<std::pair<int, int>> numbers = {
      {console::kHello, 1}, {console::kWelcome, 2}, {console::kNodeInfo, 3},     {console::kScreen, 4},
      {console::kKeys, 5},  {console::kLocks, 6},   {console::kTakeKeyboard, 7}, {console::kKeyboard, 8},
      {console::kBye, 9},   {console::kTone, 10},   {console::kPage, 11},        {console::kLockToggle, 30},
  };
  // Catches two names that share a number even if the table above were edited to agree with them.
  std::set<int> seen;
  for (auto [got, want] : numbers) {
    EXPECT_EQ(got, want);
    EXPECT_TRUE(seen.insert(got).second) << "number " << got << " used twice";
  }
  EXPECT_EQ(console::kVersion, 3);
  EXPECT_EQ(console::kMinVersion, 1);
  std::set<std::string> texts;
  // Walks the reasons as consecutive numbers. The set drops equal texts, so a new reason between
  // the two ends needs a text of its own and a higher count below.
  for (int r = console::kByeSessionEnded; r <= console::kByeFull; ++r) texts.insert(console::ByeText(r));
  EXPECT_EQ(texts.size(), 6u) << "every reason says something of its own";
}

// The wanted bytes cover the whole message, header included, so a change in the header layout
// fails every row.
struct WireCase {
  const char* name;
  std::function<void(Bytes*)> encode;
  Bytes want;
};
// gtest prints the case by its name, not its bytes (stable test names).
void PrintTo(const WireCase& c, std::ostream* os) { *os << c.name; }

class Wire : public ::testing::TestWithParam<WireCase> {};

TEST_P(Wire, ExactBytes) {
  Bytes got;
  GetParam().encode(&got);
  EXPECT_EQ(Hex(got), Hex(GetParam().want));
}

// Each row starts with the type in one byte and the payload length in four, low byte first.
// Numbers in the payload have the low byte first as well: 880 is 0x370 and goes out as 70 03, and
// -5 becomes FB FF. The lock encoders keep only the bits in 0x70, so 0xFF is sent as 0x70 and 0x9F
// as 0x10. The row names become test names, so they must be unique and use letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, Wire,
    ::testing::
        Values(WireCase{"hello",
                        [](Bytes* o) {
                          // Four magic bytes, the version in two bytes and the mode in one make
                          // the length of 7.
                          console::EncodeHello({1, console::kModeType}, o);
                        },
                        B({1, 7, 0, 0, 0, 'D', 'U', 'O', 'C', 1, 0, 3})},
               WireCase{"welcome",
                        [](Bytes* o) {
                          // The version takes two bytes, while node, rows and columns take one
                          // each: 5 in all.
                          console::EncodeWelcome({1, 12, 50, 80}, o);
                        },
                        B({2, 5, 0, 0, 0, 1, 0, 12, 50, 80})},
               WireCase{
                   "node_info",
                   [](Bytes* o) {
                     // Every byte of the two numbers differs, so a wrong order shows at once. Each
                     // text is led by its length in one byte, which gives 8 + 4 + 1 + 2 + 1 + 1 =
                     // 17.
                     console::EncodeNodeInfo({0x0102030405060708LL, 0x11223344u, "Ab", "c"}, o);
                   },
                   B({3, 17, 0, 0, 0, 8, 7, 6, 5, 4, 3, 2, 1, 0x44, 0x33, 0x22, 0x11, 2, 'A', 'b', 1, 'c'})},
               WireCase{"keys",
                        [](Bytes* o) {
                          // A key is its character and then its scan code. No count is sent; the
                          // reader gets it from the payload length, here 4 / 2 = 2 keys. The
                          // second key has no character, so its first byte is 0.
                          const Key k[2] = {{'a', 0x1E}, {0, 0x3B}};
                          console::EncodeKeys(k, 2, o);
                        },
                        B({5, 4, 0, 0, 0, 'a', 0x1E, 0, 0x3B})},
               WireCase{"locks_masked", [](Bytes* o) { console::EncodeLocks(0xFF, o); },
                        B({6, 1, 0, 0, 0, 0x70})},
               WireCase{"lock_toggle_masked", [](Bytes* o) { console::EncodeLockToggle(0x9F, o); },
                        B({30, 1, 0, 0, 0, 0x10})},
               WireCase{"take_keyboard", [](Bytes* o) { console::EncodeTakeKeyboard(o); },
                        B({7, 0, 0, 0, 0})},
               WireCase{"keyboard", [](Bytes* o) { console::EncodeKeyboard(true, o); },
                        B({8, 1, 0, 0, 0, 1})},
               WireCase{"bye", [](Bytes* o) { console::EncodeBye(console::kByeRefused, o); },
                        B({9, 1, 0, 0, 0, 2})},
               WireCase{"hello_notify", [](Bytes* o) { console::EncodeHello({2, console::kModeNotify}, o); },
                        B({1, 7, 0, 0, 0, 'D', 'U', 'O', 'C', 2, 0, 4})},
               WireCase{"tone", [](Bytes* o) { console::EncodeTone(880, o); },
                        B({10, 2, 0, 0, 0, 0x70, 0x03})},
               WireCase{"page_paging", [](Bytes* o) { console::EncodePage({true, 17}, o); },
                        B({11, 3, 0, 0, 0, 1, 17, 0})},
               WireCase{"page_past_the_end", [](Bytes* o) { console::EncodePage({true, -5}, o); },
                        B({11, 3, 0, 0, 0, 1, 0xFB, 0xFF})},
               WireCase{"page_over", [](Bytes* o) { console::EncodePage({false, 0}, o); },
                        B({11, 3, 0, 0, 0, 0, 0, 0})},
               WireCase{
                   "screen_one_cell",
                   [](Bytes* o) {
                     // Cell 81 is the second column of the second row, since cells count from 0
                     // and the cursor from 1. The payload is a head of 7 (flags, column, row,
                     // visible, bells, run count in two bytes), a run head of 4 (start, length)
                     // and one cell of 2: 13 bytes.
                     console::Frame a = console::BlankFrame(25), b = a;
                     b.cells[81] = Cell{'X', 0x1E};
                     b.cursor_col = 3;
                     b.cursor_row = 2;
                     console::RenderScreen(a, b, 0, false, o);
                   },
                   B({4, 13, 0, 0, 0, 0, 3, 2, 1, 0, 1, 0, 81, 0, 1, 0, 'X', 0x1E})}),
    [](const ::testing::TestParamInfo<WireCase>& i) { return std::string(i.param.name); });

TEST(ConsoleProtocol, EveryMessageRoundTripsAtEverySplit) {
  // The encoders append, so one buffer collects the eight messages back to back, as they would
  // arrive on a connection.
  Bytes stream;
  console::EncodeHello({console::kVersion, console::kModeWatch}, &stream);
  console::EncodeWelcome({console::kVersion, 7, 25, 80}, &stream);
  // The byte 0x84 checks that text above 7 bits comes through unchanged.
  console::EncodeNodeInfo({1700000000, 4242, "Ada \x84", "Forced chat"}, &stream);
  // A plain key, one with no character and Esc; the zero byte must not be taken for an end.
  const Key keys[3] = {{'x', 0x2D}, {0, 0x48}, {0x1B, 0x01}};
  console::EncodeKeys(keys, 3, &stream);
  console::EncodeLocks(host::kbflag::kScrollLock, &stream);
  console::EncodeTakeKeyboard(&stream);
  console::EncodeKeyboard(false, &stream);
  console::EncodeBye(console::kByeTooSlow, &stream);

  // The count is asserted before the messages are indexed. A failed ASSERT leaves only this
  // lambda, so the caller's loop still goes on to the next split.
  auto check = [&](const std::vector<console::Message>& ms) {
    ASSERT_EQ(ms.size(), 8u);
    console::Hello h;
    ASSERT_TRUE(console::DecodeHello(ms[0], &h));
    EXPECT_EQ(h.mode, console::kModeWatch);
    console::Welcome w;
    ASSERT_TRUE(console::DecodeWelcome(ms[1], &w));
    EXPECT_EQ(w.node, 7);
    EXPECT_EQ(w.rows, 25);
    console::NodeInfo n;
    ASSERT_TRUE(console::DecodeNodeInfo(ms[2], &n));
    EXPECT_EQ(n.since, 1700000000);
    EXPECT_EQ(n.pid, 4242u);
    EXPECT_EQ(n.caller, "Ada \x84");
    EXPECT_EQ(n.activity, "Forced chat");
    std::vector<Key> ks;
    ASSERT_TRUE(console::DecodeKeys(ms[3], &ks));
    ASSERT_EQ(ks.size(), 3u);
    EXPECT_EQ(ks[1].scan, 0x48);
    EXPECT_EQ(ks[2].ch, 0x1B);
    uint8_t flags = 0;
    ASSERT_TRUE(console::DecodeLocks(ms[4], &flags));
    EXPECT_EQ(flags, host::kbflag::kScrollLock);
    EXPECT_EQ(ms[5].type, console::kTakeKeyboard);
    EXPECT_TRUE(ms[5].payload.empty());
    // Starts as true because false was sent; a decoder that stored nothing would otherwise go
    // unnoticed.
    bool typing = true;
    ASSERT_TRUE(console::DecodeKeyboard(ms[6], &typing));
    EXPECT_FALSE(typing);
    uint8_t reason = 0;
    ASSERT_TRUE(console::DecodeBye(ms[7], &reason));
    EXPECT_EQ(reason, console::kByeTooSlow);
  };
  // Both ends are included: cut 0 hands the reader nothing at first, and a cut at the full size
  // hands it everything.
  for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
    console::Reader r;
    std::vector<console::Message> ms;
    console::Message m;
    // The first loop takes the messages that are complete. The rest of a message that was cut must
    // stay in r.buf, because the second half is simply appended to it.
    r.buf.assign(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(cut));
    while (console::Next(r, &m) == console::ReadResult::kMessage) ms.push_back(m);
    r.buf.insert(r.buf.end(), stream.begin() + static_cast<std::ptrdiff_t>(cut), stream.end());
    while (console::Next(r, &m) == console::ReadResult::kMessage) ms.push_back(m);
    SCOPED_TRACE("split at " + std::to_string(cut));
    check(ms);
    // Next has to remove the bytes of each message it returns, so nothing may remain after the
    // eighth.
    EXPECT_TRUE(r.buf.empty());
  }
}

TEST(ConsoleProtocol, ReaderRefusesALengthOverItsLimitBeforeThePayloadComes) {
  console::Reader r;
  r.max_payload = console::kMaxToDoor;
  r.buf = B({5, 0x01, 0x04, 0, 0});  // 1025 bytes announced
  console::Message m;
  // The buffer holds the header alone: the refusal must come from the announced length, without
  // waiting for payload. The same reader is then given new bytes and has to judge them afresh.
  EXPECT_EQ(console::Next(r, &m), console::ReadResult::kMalformed);
  // The largest length four bytes can hold. Adding the 5 header bytes to it in 32 bits would wrap
  // round to 4, so the limit has to be applied to the length itself.
  r.buf = B({5, 0xFF, 0xFF, 0xFF, 0xFF});
  EXPECT_EQ(console::Next(r, &m), console::ReadResult::kMalformed);
  r.buf = B({5, 0x00, 0x04, 0, 0});  // exactly the limit: waits for it
  EXPECT_EQ(console::Next(r, &m), console::ReadResult::kNeedMore);
  // Three of the five header bytes: the length is not complete, so it must not be judged yet.
  r.buf = B({5, 2, 0});
  EXPECT_EQ(console::Next(r, &m), console::ReadResult::kNeedMore) << "a cut header";
}

TEST(ConsoleProtocol, AnotherVersionsHelloDecodesWithItsVersionOnly) {
  console::Hello h;
  // Three extra bytes are accepted because version 4 is not one known here. The "hello_long" row
  // below refuses a single extra byte in a version 1 hello, so the exact length is a rule for
  // known versions only.
  ASSERT_TRUE(console::DecodeHello(Msg(console::kHello, B({'D', 'U', 'O', 'C', 4, 0, 3, 9, 9, 9})), &h));
  EXPECT_EQ(h.version, 4);
  ASSERT_TRUE(console::DecodeHello(Msg(console::kHello, B({'D', 'U', 'O', 'C', 0, 0, 3})), &h));
  EXPECT_EQ(h.version, 0);
  // No mode byte at all, and still accepted. The version bytes 0, 1 read low byte first give
  // 0x100.
  ASSERT_TRUE(console::DecodeHello(Msg(console::kHello, B({'D', 'U', 'O', 'C', 0, 1})), &h));
  EXPECT_EQ(h.version, 0x100);
}

struct BadCase {
  const char* name;
  console::Message m;
};
// gtest prints the case by its name, not its bytes (stable test names).
void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

class Refused : public ::testing::TestWithParam<BadCase> {};

// Every decoder is tried on every bad message: none may accept it.
TEST_P(Refused, ByEveryDecoder) {
  // A row has to fail in its own decoder through its payload and in the others through its type,
  // so each decoder must check the type too. A decoder added to the protocol is covered only once
  // it is called here.
  const console::Message& m = GetParam().m;
  console::Hello h;
  console::Welcome w;
  console::NodeInfo n;
  std::vector<Key> ks;
  uint8_t u = 0;
  bool b = false;
  EXPECT_FALSE(console::DecodeHello(m, &h));
  EXPECT_FALSE(console::DecodeWelcome(m, &w));
  EXPECT_FALSE(console::DecodeNodeInfo(m, &n));
  EXPECT_FALSE(console::DecodeKeys(m, &ks));
  // A refused message must not leave keys behind, not even the whole ones before an odd last byte.
  EXPECT_TRUE(ks.empty());
  EXPECT_FALSE(console::DecodeLocks(m, &u));
  EXPECT_FALSE(console::DecodeLockToggle(m, &u));
  EXPECT_FALSE(console::DecodeKeyboard(m, &b));
  EXPECT_FALSE(console::DecodeBye(m, &u));
  uint16_t hz = 0;
  console::Page pg;
  EXPECT_FALSE(console::DecodeTone(m, &hz));
  EXPECT_FALSE(console::DecodePage(m, &pg));
  console::Frame f = console::BlankFrame(25);
  // The copy shows whether ApplyScreen wrote before it had checked everything. In
  // "screen_more_runs_than_sent" the first run is valid and the second is missing, so the cells of
  // the first must not appear in the frame.
  const console::Frame before = f;
  EXPECT_FALSE(console::ApplyScreen(m, &f, &u));
  EXPECT_TRUE(f == before) << "a refused diff changed the frame";
}

// Joins the seven head bytes and the runs, kept apart so that a row shows which part is broken.
Bytes Screen(std::initializer_list<int> head, std::initializer_list<int> runs) {
  Bytes b = B(head);
  Bytes r = B(runs);
  b.insert(b.end(), r.begin(), r.end());
  return b;
}

// The screen rows are judged against the blank 25-row frame of the test, which has 25 * 80 = 2000
// cells. CF 07 is 1999, the last cell, so a run of two goes one too far; D0 07 is 2000, already
// outside. Mode 4 is refused in a version 1 hello, although the Wire table sends it with version
// 2. The node info rows break the 12 fixed bytes, a text length that goes past the end, and the
// rule that nothing follows the second text.
INSTANTIATE_TEST_SUITE_P(
    Table, Refused,
    ::testing::Values(
        BadCase{"hello_bad_magic", Msg(console::kHello, B({'D', 'U', 'O', 'X', 1, 0, 3}))},
        BadCase{"hello_short", Msg(console::kHello, B({'D', 'U', 'O', 'C', 1}))},
        BadCase{"hello_long", Msg(console::kHello, B({'D', 'U', 'O', 'C', 1, 0, 3, 0}))},
        BadCase{"hello_mode_0", Msg(console::kHello, B({'D', 'U', 'O', 'C', 1, 0, 0}))},
        BadCase{"hello_mode_4", Msg(console::kHello, B({'D', 'U', 'O', 'C', 1, 0, 4}))},
        BadCase{"welcome_short", Msg(console::kWelcome, B({1, 0, 1, 25}))},
        BadCase{"welcome_no_rows", Msg(console::kWelcome, B({1, 0, 1, 0, 80}))},
        BadCase{"welcome_81_cols", Msg(console::kWelcome, B({1, 0, 1, 25, 81}))},
        BadCase{"node_info_short", Msg(console::kNodeInfo, B({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}))},
        BadCase{"node_info_text_past_end",
                Msg(console::kNodeInfo, B({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5, 'a', 0}))},
        BadCase{"node_info_trailing",
                Msg(console::kNodeInfo, B({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9}))},
        BadCase{"keys_empty", Msg(console::kKeys, B({}))},
        BadCase{"keys_odd", Msg(console::kKeys, B({'a', 0x1E, 'b'}))},
        BadCase{"keys_too_many", Msg(console::kKeys, Bytes(2 * console::kMaxKeysPerMessage + 2, 'a'))},
        BadCase{"locks_other_bits", Msg(console::kLocks, B({0x71}))},
        BadCase{"locks_long", Msg(console::kLocks, B({0x10, 0}))},
        BadCase{"lock_toggle_nothing", Msg(console::kLockToggle, B({0}))},
        BadCase{"lock_toggle_other_bits", Msg(console::kLockToggle, B({0x11}))},
        BadCase{"lock_toggle_empty", Msg(console::kLockToggle, B({}))},
        BadCase{"keyboard_2", Msg(console::kKeyboard, B({2}))},
        BadCase{"bye_empty", Msg(console::kBye, B({}))},
        BadCase{"hello_v2_mode_5", Msg(console::kHello, B({'D', 'U', 'O', 'C', 2, 0, 5}))},
        BadCase{"tone_short", Msg(console::kTone, B({0x70}))},
        BadCase{"tone_long", Msg(console::kTone, B({0x70, 3, 0}))},
        BadCase{"page_paging_2", Msg(console::kPage, B({2, 0, 0}))},
        BadCase{"page_short", Msg(console::kPage, B({1, 5}))},
        BadCase{"screen_short_head", Msg(console::kScreen, B({0, 1, 1, 1, 0, 0}))},
        BadCase{"screen_flags", Msg(console::kScreen, Screen({2, 1, 1, 1, 0, 0, 0}, {}))},
        BadCase{"screen_col_0", Msg(console::kScreen, Screen({0, 0, 1, 1, 0, 0, 0}, {}))},
        BadCase{"screen_col_81", Msg(console::kScreen, Screen({0, 81, 1, 1, 0, 0, 0}, {}))},
        BadCase{"screen_row_past_frame", Msg(console::kScreen, Screen({0, 1, 26, 1, 0, 0, 0}, {}))},
        BadCase{"screen_visible_2", Msg(console::kScreen, Screen({0, 1, 1, 2, 0, 0, 0}, {}))},
        BadCase{"screen_run_past_end",
                Msg(console::kScreen, Screen({0, 1, 1, 1, 0, 1, 0}, {0xCF, 0x07, 2, 0, 'a', 7, 'b', 7}))},
        BadCase{"screen_run_start_past_end",
                Msg(console::kScreen, Screen({0, 1, 1, 1, 0, 1, 0}, {0xD0, 0x07, 1, 0, 'a', 7}))},
        BadCase{"screen_run_empty", Msg(console::kScreen, Screen({0, 1, 1, 1, 0, 1, 0}, {0, 0, 0, 0}))},
        BadCase{"screen_run_cells_cut",
                Msg(console::kScreen, Screen({0, 1, 1, 1, 0, 1, 0}, {0, 0, 3, 0, 'a', 7, 'b'}))},
        BadCase{"screen_more_runs_than_sent",
                Msg(console::kScreen, Screen({0, 1, 1, 1, 0, 2, 0}, {0, 0, 1, 0, 'a', 7}))},
        BadCase{"screen_trailing",
                Msg(console::kScreen, Screen({0, 1, 1, 1, 0, 1, 0}, {0, 0, 1, 0, 'a', 7, 0}))},
        BadCase{"screen_huge_count",
                Msg(console::kScreen, Screen({0, 1, 1, 1, 0, 1, 0}, {0, 0, 0xFF, 0xFF, 'a', 7}))},
        BadCase{"unknown_type", Msg(200, B({1}))}),
    [](const ::testing::TestParamInfo<BadCase>& i) { return std::string(i.param.name); });

// Renders last -> cur, applies the bytes to a copy of last; returns the
// runs in the message.
int RenderApply(const console::Frame& last, const console::Frame& cur, uint8_t bells, bool from_blank,
                std::size_t* size = nullptr) {
  // The result is 0 both when nothing was sent and when a message had only its head, so a caller
  // that gets 0 does not learn which it was.
  Bytes out;
  console::RenderScreen(last, cur, bells, from_blank, &out);
  if (size) *size = out.size();
  // An empty result is right only if the frames are equal and no bell is due.
  if (out.empty()) {
    EXPECT_TRUE(last == cur) << "nothing sent for a changed frame";
    EXPECT_EQ(bells, 0);
    return 0;
  }
  const console::Message m = One(out);
  console::Frame f = last;
  // A frame of another height cannot take the diff, so the copy starts blank at the new size, as a
  // client would have to.
  if (f.rows != cur.rows) f = console::BlankFrame(cur.rows);
  uint8_t got_bells = 0;
  EXPECT_TRUE(console::ApplyScreen(m, &f, &got_bells));
  EXPECT_TRUE(f == cur) << "applied diff differs from the frame it was made of";
  EXPECT_EQ(got_bells, bells);
  // The run count stands at bytes 5 and 6 of the payload, low byte first.
  return m.payload[5] | (m.payload[6] << 8);
}

struct DiffCase {
  const char* name;
  std::function<void(console::Frame*)> change;
  // Counts runs, not messages: a change of the cursor alone needs 0 runs but is still sent.
  int runs;  // runs the diff needs
};
// gtest prints the case by its name, not its bytes (stable test names).
void PrintTo(const DiffCase& c, std::ostream* os) { *os << c.name; }

class Diff : public ::testing::TestWithParam<DiffCase> {};

TEST_P(Diff, AppliedGivesTheNewFrame) {
  console::Frame last = console::BlankFrame(25);
  // Marks every seventh cell so that the old frame is not blank. A diff wrongly made against a
  // blank frame would then need more runs than the row allows.
  for (std::size_t i = 0; i < last.cells.size(); i += 7) last.cells[i] = Cell{'.', 0x17};
  console::Frame cur = last;
  GetParam().change(&cur);
  EXPECT_EQ(RenderApply(last, cur, 0, false), GetParam().runs);
}

// The run counts follow from the sizes: a run head costs 4 bytes and a cell 2. Sending two
// unchanged cells costs as much as a new head, so such a gap is joined; three would cost 6, so the
// run is split.
INSTANTIATE_TEST_SUITE_P(
    Table, Diff,
    ::testing::Values(DiffCase{"nothing", [](console::Frame*) {}, 0},
                      DiffCase{"first_cell",
                               [](console::Frame* f) {
                                 f->cells[0] = Cell{'A', 0x4F};
                               },
                               1},
                      DiffCase{"last_cell",
                               [](console::Frame* f) {
                                 // Cell 1999, where a run must end exactly at the end of the
                                 // frame.
                                 f->cells.back() = Cell{'Z', 0x8E};
                               },
                               1},
                      DiffCase{"attribute_only", [](console::Frame* f) { f->cells[100].attr = 0x70; }, 1},
                      DiffCase{"cursor_only",
                               [](console::Frame* f) {
                                 // The far corner, the highest column and row a 25-row frame
                                 // accepts.
                                 f->cursor_col = 80;
                                 f->cursor_row = 25;
                               },
                               0},
                      DiffCase{"cursor_hidden", [](console::Frame* f) { f->cursor_visible = false; }, 0},
                      DiffCase{"gap_of_two_joins",
                               [](console::Frame* f) {
                                 // Cells 11 and 12 are unchanged. One run of four cells takes 4 +
                                 // 8 = 12 bytes, the same as two runs of one cell.
                                 f->cells[10] = Cell{'a', 7};
                                 f->cells[13] = Cell{'b', 7};
                               },
                               1},
                      DiffCase{"gap_of_three_splits",
                               [](console::Frame* f) {
                                 // Cells 11 to 13 are unchanged. One run would take 4 + 10 = 14
                                 // bytes, two runs take 12.
                                 f->cells[10] = Cell{'a', 7};
                                 f->cells[14] = Cell{'b', 7};
                               },
                               2},
                      DiffCase{"row_wrap",
                               [](console::Frame* f) {
                                 // The last cell of the first row and the first of the second.
                                 // Runs go by cell number, so the row end does not split them.
                                 f->cells[79] = Cell{'a', 7};
                                 f->cells[80] = Cell{'b', 7};
                               },
                               1},
                      DiffCase{"whole_screen",
                               [](console::Frame* f) {
                                 // One run of 2000 cells makes a payload of 7 + 4 + 4000 = 4011
                                 // bytes, which must stay within the limit that One sets.
                                 for (auto& c : f->cells) c = Cell{0xB1, 0x1E};
                               },
                               1},
                      DiffCase{"cp437_and_blink",
                               [](console::Frame* f) {
                                 // 0 and 0xFF are ordinary characters and attributes here; neither
                                 // may be treated as an end or a mark.
                                 f->cells[500] = Cell{0x00, 0x00};
                                 f->cells[900] = Cell{0xFF, 0xFF};
                               },
                               2}),
    [](const ::testing::TestParamInfo<DiffCase>& i) { return std::string(i.param.name); });

TEST(ScreenDiff, OneChangedCellCostsEighteenBytes) {
  console::Frame a = console::BlankFrame(25), b = a;
  b.cells[1000] = Cell{'k', 7};
  std::size_t size = 0;
  RenderApply(a, b, 0, false, &size);
  EXPECT_EQ(size, 18u) << "header 5, screen head 7, run head 4, one cell 2";
}

TEST(ScreenDiff, BellsAloneAreSent) {
  // The frames are equal, so the bells are the only reason to send. RenderApply fails if nothing
  // is sent while bells are due, and it checks that all 3 arrive.
  EXPECT_EQ(RenderApply(console::BlankFrame(25), console::BlankFrame(25), 3, false), 0);
}

TEST(ScreenDiff, WholeScreenIsTheDiffAgainstBlank) {
  console::Frame cur = console::BlankFrame(50);
  cur.cells[0] = Cell{'D', 7};
  // Cell 3999 is the last of 50 * 80, out of reach of a 25-row frame.
  cur.cells[3999] = Cell{'x', 0x1F};
  cur.cursor_row = 49;
  // A client holding an older, different frame starts over from blank.
  console::Frame stale = console::BlankFrame(50);
  // No cell keeps its blank value, so each one the diff does not name must be cleared by the
  // client itself.
  for (auto& c : stale.cells) c = Cell{'#', 0x47};
  Bytes out;
  console::RenderScreen(console::BlankFrame(50), cur, 0, true, &out);
  const console::Message m = One(out);
  // The first payload byte holds the flags. With 1 the client clears its frame before it applies
  // the runs; without it the '#' cells would remain.
  EXPECT_EQ(m.payload[0], 1) << "from blank";
  uint8_t bells = 0;
  ASSERT_TRUE(console::ApplyScreen(m, &stale, &bells));
  EXPECT_TRUE(stale == cur);
  // Frames of another size are sent whole as well.
  EXPECT_EQ(RenderApply(console::BlankFrame(25), cur, 0, false), 2);
}

TEST(ScreenDiff, RandomFramesRoundTrip) {
  // The fixed seed gives the same frames in every run, so a failing round can be repeated by its
  // number.
  std::mt19937 rng(20240501);
  console::Frame last = console::BlankFrame(25);
  for (int round = 0; round < 300; ++round) {
    console::Frame cur = last;
    // Can be 0, so rounds that change no cell are among them.
    const int changes = static_cast<int>(rng() % 60);
    for (int i = 0; i < changes; ++i) {
      const std::size_t at = rng() % cur.cells.size();
      const std::size_t len = 1 + rng() % 12;
      // A stretch that starts near the end is cut off at the last cell.
      for (std::size_t k = at; k < at + len && k < cur.cells.size(); ++k)
        cur.cells[k] = Cell{static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng())};
    }
    // Cursor positions count from 1; ApplyScreen refuses a column of 0 or 81 and a row past the
    // frame.
    cur.cursor_col = static_cast<uint8_t>(1 + rng() % 80);
    cur.cursor_row = static_cast<uint8_t>(1 + rng() % 25);
    cur.cursor_visible = rng() % 2 == 0;
    SCOPED_TRACE("round " + std::to_string(round));
    // The number of runs is not predicted here; the comparisons inside RenderApply are the test.
    RenderApply(last, cur, static_cast<uint8_t>(rng() % 3), false);
    // Each diff builds on the frame before it, as in a running session.
    last = cur;
  }
}

TEST(ScreenDiff, FrameOfAScreenHasItsCellsAndCursor) {
  host::Screen s(25);
  // The window is 23 rows high, yet the frame must have 25: it shows the whole screen, not the
  // window.
  s.Window(1, 1, 80, 23);
  s.GotoXY(5, 3);
  s.Write(std::string("hi"));
  s.SetCursorVisible(false);
  const console::Frame f = console::FrameOf(s);
  EXPECT_EQ(f.rows, 25);
  // GotoXY counts from 1 and cells from 0: row 3, column 5 is (3 - 1) * 80 + (5 - 1) = 164. After
  // two characters the cursor stands in column 7.
  EXPECT_EQ(f.cells[2 * 80 + 4].ch, 'h');
  EXPECT_EQ(f.cursor_col, 7);
  EXPECT_EQ(f.cursor_row, 3);
  EXPECT_FALSE(f.cursor_visible);
}

struct DirCase {
  const char* setting;
  const char* xdg;
  unsigned uid;
  const char* want;
};

TEST(ConsoleDir, SettingThenRuntimeDirThenTmp) {
  // A setting is taken as it is, apart from a closing slash, and wins over the runtime directory.
  // The runtime directory gets "/duolin" added. With both empty the user number goes into the
  // name, since /tmp is shared between users.
  const DirCase cases[] = {
      {"/srv/duolin/run", "/run/user/1000", 1000, "/srv/duolin/run"},
      {"/srv/duolin/run/", "", 1000, "/srv/duolin/run"},
      {"", "/run/user/1000", 1000, "/run/user/1000/duolin"},
      {"", "/run/user/1000/", 1000, "/run/user/1000/duolin"},
      {"", "", 1000, "/tmp/duolin-1000"},
      {"", "", 0, "/tmp/duolin-0"},
  };
  for (const DirCase& c : cases)
    EXPECT_EQ(console::ConsoleDir(c.setting, c.xdg, c.uid), c.want) << c.setting << "|" << c.xdg;
}

TEST(ConsoleDir, SocketNamesOfNodes) {
  EXPECT_EQ(console::SocketName(0), "node0.sock");
  EXPECT_EQ(console::SocketName(255), "node255.sock");
  // The two ends of the range and a one-digit number; a node fits in one byte.
  const std::pair<const char*, int> good[] = {{"node0.sock", 0}, {"node1.sock", 1}, {"node255.sock", 255}};
  for (auto [name, node] : good) {
    int n = -1;
    EXPECT_TRUE(console::ParseSocketName(name, &n)) << name;
    EXPECT_EQ(n, node);
  }
  // Besides numbers past 255, other spellings of a valid node are refused: "node01.sock" would
  // otherwise be a second name for node 1.
  for (const char* bad : {"node256.sock", "node01.sock", "node.sock", "node1.socket", "Node1.sock",
                          "node-1.sock", "node1a.sock", "node1000.sock", "x", ""}) {
    int n = -1;
    EXPECT_FALSE(console::ParseSocketName(bad, &n)) << bad;
  }
}

// The shell's messages: their numbers, a round trip at every split, and
// payloads that must be refused.
TEST(ConsoleProtocol, ShellMessagesKeepTheirNumbersAndRoundTrip) {
  EXPECT_EQ(console::kShellStart, 20);
  EXPECT_EQ(console::kShellSize, 21);
  EXPECT_EQ(console::kShellInput, 22);
  EXPECT_EQ(console::kShellOutput, 23);
  EXPECT_EQ(console::kShellEnd, 24);
  Bytes stream;
  console::EncodeShellStart(&stream);
  console::EncodeShellSize(console::ShellSize{50, 132, "screen.xterm-256color"}, &stream);
  // Too much for one message, so the encoder has to divide it. With start, size and end that makes
  // the six messages expected below.
  Bytes big(3000);
  // Runs through every byte value again and again, so zero, Esc and bytes above 127 are all part
  // of the shell's output.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i);
  console::EncodeShellBytes(console::kShellOutput, big.data(), big.size(), &stream);  // three messages
  console::EncodeShellEnd(&stream);
  // The stream has more than 3000 places to cut; every seventh is tried.
  for (std::size_t split = 0; split <= stream.size(); split += 7) {
    console::Reader r;
    r.max_payload = console::kMaxToClient;
    std::vector<console::Message> ms;
    console::Message m;
    r.buf.assign(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(split));
    while (console::Next(r, &m) == console::ReadResult::kMessage) ms.push_back(m);
    r.buf.insert(r.buf.end(), stream.begin() + static_cast<std::ptrdiff_t>(split), stream.end());
    while (console::Next(r, &m) == console::ReadResult::kMessage) ms.push_back(m);
    ASSERT_EQ(ms.size(), 6u) << split;
    EXPECT_EQ(ms[0].type, console::kShellStart);
    console::ShellSize sz;
    ASSERT_TRUE(console::DecodeShellSize(ms[1], &sz));
    EXPECT_EQ(sz.rows, 50);
    EXPECT_EQ(sz.cols, 132);
    EXPECT_EQ(sz.term, "screen.xterm-256color");
    Bytes got;
    // DecodeShellBytes appends to got, so three calls in message order put the 3000 bytes together
    // again.
    for (int i = 2; i < 5; ++i) ASSERT_TRUE(console::DecodeShellBytes(ms[i], console::kShellOutput, &got));
    EXPECT_EQ(got, big);
    EXPECT_EQ(ms[5].type, console::kShellEnd);
  }
}

TEST(ConsoleProtocol, BrokenShellMessagesAreRefused) {
  struct Case {
    const char* name;
    console::Message m;
  };
  // The payload is rows and columns in two bytes each, low byte first, then the length of the
  // terminal name and the name. The length must match what follows exactly, and zero sizes,
  // control characters and blanks in the name are refused. The last row has a well-formed payload,
  // so its type alone must be what stops it.
  const std::vector<Case> sizes = {
      {"short", Msg(console::kShellSize, B({25, 0, 80, 0}))},
      {"no rows", Msg(console::kShellSize, B({0, 0, 80, 0, 0}))},
      {"no columns", Msg(console::kShellSize, B({25, 0, 0, 0, 0}))},
      {"name longer than said", Msg(console::kShellSize, B({25, 0, 80, 0, 3, 'v', 't'}))},
      {"name shorter than said", Msg(console::kShellSize, B({25, 0, 80, 0, 1, 'v', 't'}))},
      {"escape in the name", Msg(console::kShellSize, B({25, 0, 80, 0, 2, 0x1B, '['}))},
      {"blank in the name", Msg(console::kShellSize, B({25, 0, 80, 0, 3, 'a', ' ', 'b'}))},
      {"another type", Msg(console::kShellInput, B({25, 0, 80, 0, 0}))},
  };
  for (const Case& c : sizes) {
    console::ShellSize sz;
    EXPECT_FALSE(console::DecodeShellSize(c.m, &sz)) << c.name;
  }
  // One byte more than a message to the door may carry: 1025, as the reader test above shows the
  // limit to be 1024.
  const Bytes too_long(console::kMaxToDoor + 1, 'x');
  const std::vector<Case> bytes = {
      {"empty", Msg(console::kShellInput, {})},
      {"over the limit", Msg(console::kShellInput, too_long)},
      {"output as input", Msg(console::kShellOutput, B({'x'}))},
  };
  for (const Case& c : bytes) {
    Bytes got;
    EXPECT_FALSE(console::DecodeShellBytes(c.m, console::kShellInput, &got)) << c.name;
    // As decoded bytes are appended, a refused message must add nothing to what was collected
    // before it.
    EXPECT_TRUE(got.empty());
  }
  Bytes got;
  // The payload is fine, but the type asked for is not the type of the message; the two have to
  // agree.
  EXPECT_FALSE(console::DecodeShellBytes(Msg(console::kShellInput, B({'x'})), console::kKeys, &got));
}

}  // namespace
