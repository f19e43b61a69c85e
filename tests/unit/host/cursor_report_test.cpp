/*
 * Drives the cursor report filter with made-up millisecond times and checks which bytes come back
 * out and which row and column are read. The caller owns the clock and the output buffer: Arm
 * starts the wait, Feed takes one byte, Settle lets time pass, and both return how many bytes they
 * put in the buffer. Bytes that may still become an answer are held, so the order of Settle and
 * Feed decides whether a pause breaks a sequence.
 */
#include "host/codec/cursor_report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace cr = host::cursor_report;

// Feeds pieces (ms, bytes) into a filter armed at 0, settling before each
// byte as the door's input does, and everything due at `end_ms` at the end;
// what passed.
struct Fed {
  std::string passed;
  cr::Filter f;
};
Fed Feed(const std::vector<std::pair<uint64_t, std::string>>& pieces, uint64_t end_ms = 60000) {
  Fed r;
  cr::Arm(r.f, 0);
  // One more than the filter may hold, which leaves room for a full hold and the byte that ends
  // it.
  uint8_t out[cr::kMaxHeld + 1];
  for (const auto& [ms, bytes] : pieces) {
    // Time has to move before the new bytes go in: a hold whose gap has run out is released here,
    // so they can't complete it.
    r.passed.append(reinterpret_cast<char*>(out), cr::Settle(r.f, ms, out));
    for (char c : bytes)
      r.passed.append(reinterpret_cast<char*>(out), cr::Feed(r.f, static_cast<uint8_t>(c), ms, out));
  }
  // With the default end time, a lone Esc comes out here, as no later byte would push it out.
  r.passed.append(reinterpret_cast<char*>(out), cr::Settle(r.f, end_ms, out));
  return r;
}

TEST(CursorReport, TheAnswerIsTakenOutAndEverythingElsePassesAsItCame) {
  struct Case {
    const char* what;
    std::vector<std::pair<uint64_t, std::string>> pieces;
    std::string passed;
    bool answered;
    uint32_t row, col;
  };
  // Twenty digits exceed even 64 bits, so a plain accumulation would wrap. Two such numbers with
  // ESC, [ and ; make 43 bytes held before the R, which kMaxHeld has to allow.
  const std::string huge = "99999999999999999999";
  // Row and column are compared in unanswered cases too, so a rejected sequence such as ESC[12R
  // must leave both at 0 and not a half-read 12.
  const std::vector<Case> cases = {
      {"the answer alone", {{10, "\x1b[24;2R"}}, "", true, 24, 2},
      {"between keys", {{10, "ab\x1b[7;3Rcd"}}, "abcd", true, 7, 3},
      {"a cursor key before it", {{10, "\x1b[A\x1b[5;2R"}}, "\x1b[A", true, 5, 2},
      {"split with pauses within the gap",
       {{10, "\x1b"}, {400, "[1"}, {800, "2;"}, {1200, "80R"}},
       "",
       true,
       12,
       80},
      {"late, within the limit", {{9000, "\x1b[3;2R"}}, "", true, 3, 2},
      {"huge numbers saturate",
       {{10, "\x1b[" + huge + ";" + huge + "R"}},
       "",
       true,
       cr::kMaxNumber,
       cr::kMaxNumber},
      {"zero", {{10, "\x1b[0;0R"}}, "", true, 0, 0},
      {"one answer only: the second passes", {{10, "\x1b[1;2R\x1b[3;4R"}}, "\x1b[3;4R", true, 1, 2},
      {"an Alt key", {{10, "\x1bx"}}, "\x1bx", false, 0, 0},
      {"a lone Esc, let through after the gap", {{10, "\x1b"}}, "\x1b", false, 0, 0},
      {"no digits before ;", {{10, "\x1b[;2R"}}, "\x1b[;2R", false, 0, 0},
      {"no second number", {{10, "\x1b[12R"}}, "\x1b[12R", false, 0, 0},
      {"empty second number", {{10, "\x1b[12;R"}}, "\x1b[12;R", false, 0, 0},
      {"three numbers", {{10, "\x1b[1;2;3R"}}, "\x1b[1;2;3R", false, 0, 0},
      {"another final", {{10, "\x1b[12;5~"}}, "\x1b[12;5~", false, 0, 0},
      {"the cut part passes, the next ESC starts anew", {{10, "\x1b[1\x1b[2;2R"}}, "\x1b[1", true, 2, 2},
      {"a pause longer than the gap", {{10, "\x1b[12"}, {10 + cr::kGapMs, ";2R"}}, "\x1b[12;2R", false, 0, 0},
      {"after the limit", {{cr::kLateMs + 1, "\x1b[3;2R"}}, "\x1b[3;2R", false, 0, 0},
      {"begun before the limit, ended after it",
       {{cr::kLateMs - 100, "\x1b[3"}, {cr::kLateMs + 200, ";2R"}},
       "",
       true,
       3,
       2},
      {"too long to be an answer",
       {{10, "\x1b[" + std::string(cr::kMaxHeld, '1') + ";2R"}},
       "\x1b[" + std::string(cr::kMaxHeld, '1') + ";2R",
       false,
       0,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Fed r = Feed(c.pieces);
    EXPECT_EQ(r.passed, c.passed);
    EXPECT_EQ(r.f.answered, c.answered);
    EXPECT_EQ(r.f.row, c.row);
    EXPECT_EQ(r.f.col, c.col);
    EXPECT_EQ(r.f.len, 0u) << "nothing held at the end";
  }
}

// Once answered or past the limit, the filter lets every byte through at
// once, an ESC included (no delay for the caller's Esc key any more).
TEST(CursorReport, DoneItHoldsNothing) {
  uint8_t out[cr::kMaxHeld + 1];
  cr::Filter f;
  EXPECT_EQ(cr::Feed(f, 0x1B, 5, out), 1u) << "never armed";
  cr::Arm(f, 0);
  for (char c : std::string("\x1b[2;2R")) cr::Feed(f, static_cast<uint8_t>(c), 5, out);
  ASSERT_TRUE(f.answered);
  EXPECT_FALSE(f.armed);
  EXPECT_EQ(cr::Feed(f, 0x1B, 6, out), 1u);

  cr::Arm(f, 0);
  EXPECT_FALSE(f.answered) << "a new question forgets the old answer";
  // Returns 0 because nothing was held, yet the call still disarms the filter.
  EXPECT_EQ(cr::Settle(f, cr::kLateMs + 1, out), 0u);
  EXPECT_FALSE(f.armed) << "the limit passes on its own";

  cr::Arm(f, 0);
  cr::Expire(f);
  EXPECT_FALSE(f.armed) << "a question that never went out whole";
  EXPECT_EQ(cr::Feed(f, 0x1B, 1, out), 1u);
}

TEST(CursorReport, SettlesOnlyWhenTheGapIsOver) {
  uint8_t out[cr::kMaxHeld + 1];
  cr::Filter f;
  cr::Arm(f, 0);
  EXPECT_EQ(cr::SettleAt(f), 0u);
  EXPECT_EQ(cr::Feed(f, 0x1B, 100, out), 0u);
  EXPECT_EQ(cr::Feed(f, '[', 150, out), 0u);
  // The gap counts from the last held byte, 150, and not from the ESC at 100.
  EXPECT_EQ(cr::SettleAt(f), 150 + cr::kGapMs);
  EXPECT_EQ(cr::Settle(f, 150 + cr::kGapMs - 1, out), 0u);
  // The deadline itself counts as over: one millisecond earlier gave nothing. The assert guards
  // the read of two bytes below.
  ASSERT_EQ(cr::Settle(f, 150 + cr::kGapMs, out), 2u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 2), "\x1b[");
  EXPECT_EQ(cr::SettleAt(f), 0u);
}

}  // namespace
