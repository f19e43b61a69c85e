// The chat clock: seconds since 1970 with the zone table, the chat minutes
// across midnight and 2038, the chat-minutes display, the HH:MM clock and
// the character counters, on the simulated clock.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "chat/chat.h"
#include "chat/clock.h"
#include "chat/screen.h"
#include "chat/state.h"
#include "core/log.h"
#include "support/chat_screen_fixture.h"

namespace {

using chat_screen_test::ChatScreenTest;

// Days since 1970-01-01 of a proleptic Gregorian date, worked out by a
// different route than the one under test.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

int64_t Reference(int y, unsigned mo, unsigned d, unsigned h, unsigned mi, unsigned s) {
  return DaysFromCivil(y, mo, d) * 86400 + h * 3600 + mi * 60 + s;
}

using ChatClock = ChatScreenTest;

TEST_F(ChatClock, UnixTimeWithoutZoneIsTheStandardCount) {
  struct Case {
    uint16_t y, mo, d, h, mi, s;
    int64_t want;
  };
  for (const Case& c : {
           Case{1970, 1, 1, 0, 0, 0, 0},
           Case{1970, 1, 2, 0, 0, 1, 86401},
           Case{1997, 3, 5, 21, 4, 9, 857595849},
           Case{2000, 2, 29, 12, 0, 0, 951825600},
           Case{2038, 1, 19, 3, 14, 7, 2147483647},
           Case{2038, 1, 19, 3, 14, 8, 2147483648},  // a signed 32-bit count ends here
           Case{2040, 12, 31, 23, 59, 59, 2240611199},
           Case{2099, 12, 31, 23, 59, 59, 4102444799},
       }) {
    SCOPED_TRACE(testing::Message() << c.y << "-" << c.mo << "-" << c.d);
    EXPECT_EQ(chat::UnixTime(c.y, c.mo, c.d, c.h, c.mi, c.s), c.want);
  }
  // Every month's first and last day from 1970 to 2099 at a time of day.
  const unsigned last[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  for (uint16_t y = 1970; y <= 2099; ++y) {
    for (uint16_t m = 1; m <= 12; ++m) {
      const uint16_t end = static_cast<uint16_t>(m == 2 && y % 4 == 0 ? 29 : last[m - 1]);
      for (uint16_t d : {uint16_t{1}, end}) {
        ASSERT_EQ(chat::UnixTime(y, m, d, 13, 37, 42), Reference(y, m, d, 13, 37, 42))
            << y << "-" << m << "-" << d;
      }
    }
  }
}

TEST_F(ChatClock, ZoneTable) {
  struct Case {
    const char* tz;  // nullptr: unset
    int hours;
  };
  for (const Case& c :
       {Case{nullptr, 0},         Case{"", 0},          Case{"EST05", -5}, Case{"EST05EDT", -6},
        Case{"CST06", -6},        Case{"CST06CDT", -7}, Case{"MST07", -7}, Case{"MST07MDT", -8},
        Case{"PST08", -8},        Case{"PST08PDT", -9}, Case{"YST09", -9}, Case{"AST10", -10},
        Case{"BST11", -11},       Case{"CET-1", 1},     Case{"CET-01", 1}, Case{"EST-10", 10},
        Case{"WST-8", 8},         Case{"WST-08", 8},    Case{"est05", -5}, Case{"Cet-1", 1},
        Case{"EST5", 0},          Case{"EST05 ", 0},    Case{" EST05", 0}, Case{"EST05EDT1", 0},
        Case{"Europe/Berlin", 0}, Case{"UTC", 0}}) {
    SCOPED_TRACE(c.tz ? c.tz : "(unset)");
    sim_->env.erase("TZ");
    if (c.tz) sim_->env["TZ"] = c.tz;
    EXPECT_EQ(chat::ZoneHours(), c.hours);
    // Local midnight of 1970-01-01 lies -hours from UTC midnight.
    EXPECT_EQ(chat::UnixTime(1970, 1, 1, 0, 0, 0), -c.hours * 3600);
    // Late dates take the zone without overflowing.
    EXPECT_EQ(chat::UnixTime(2099, 12, 31, 23, 59, 59), 4102444799 - c.hours * 3600);
  }
}

// A chat that starts at `start` and is looked at `later_s` seconds on.
struct MinutesCase {
  host::DateTime start;
  uint64_t later_s;
  int64_t minutes;
  const char* shown;
};

TEST_F(ChatClock, ChatMinutesAcrossMidnightMonthsAnd2038) {
  for (const char* tz : {"", "EST05EDT", "BST11"}) {
    for (const MinutesCase& c : {
             MinutesCase{{1997, 3, 5, 23, 59, 0}, 119, 1, "0001"},
             MinutesCase{{1997, 3, 5, 23, 59, 0}, 120, 2, "0002"},  // 23:59 to 00:01
             MinutesCase{{1997, 3, 5, 21, 4, 9}, 59, 0, "0000"},
             MinutesCase{{1996, 2, 28, 23, 30, 0}, 86400 + 3600, 1500, "1500"},  // over 29 February
             MinutesCase{{1999, 12, 31, 23, 58, 0}, 180, 3, "0003"},
             MinutesCase{{2038, 1, 19, 3, 13, 0}, 180, 3, "0003"},  // across 2^31 seconds
             MinutesCase{{2037, 12, 31, 23, 0, 0}, 40 * 86400, 57600, "5760"},
             MinutesCase{{2099, 12, 31, 23, 59, 30}, 60, 1, "0001"},
         }) {
      SCOPED_TRACE(testing::Message() << "TZ=" << tz << " " << c.start.year << "-" << int(c.start.month)
                                      << "-" << int(c.start.day) << " +" << c.later_s << "s");
      Start(c.start);
      sim_->limit_ms = 100ull * 24 * 3600 * 1000;
      sim_->env["TZ"] = tz;
      chat::ChatState st;
      core::GetNow();
      const core::DateTimeRec& n = core::Now;
      st.ChatStart = chat::UnixTime(n.Year, n.Month, n.Day, n.Hour, n.Minute, n.Second);
      sim_->Sleep(static_cast<uint32_t>(c.later_s * 1000));
      EXPECT_EQ(chat::ChatMinutes(st), c.minutes);
      chat::ShowChatClock(st);
      EXPECT_EQ(Cells(37, 23, 4), c.shown);
    }
  }
}

TEST_F(ChatClock, ChatMinutesDisplay) {
  chat::ChatState st;
  st.ChatStart = chat::UnixTime(1997, 3, 5, 21, 4, 9);
  st.ClockColour = 0x1E;
  sim_->screen().GotoXY(10, 5);
  sim_->screen().SetTextAttr(0x42);
  Sent();
  chat::ShowChatClock(st);
  EXPECT_EQ(Cells(37, 23, 4), "0000");
  for (int col = 37; col <= 40; ++col) EXPECT_EQ(AttrAt(col, 23), 0x1E);
  // The caller's terminal gets the same: the move, the colour, the digits
  // and a reset, then the cursor and colour back.
  EXPECT_EQ(Sent(), "\x1b[23;37H\x1b[1;33;44m0000\x1b[0m\x1b[5;10H\x1b[0;32;41m");
  EXPECT_EQ(CursorX(), 10);
  EXPECT_EQ(CursorY(), 5);
  EXPECT_EQ(sim_->screen().TextAttr(), 0x42);
  // NOCHATTIME: nothing at all.
  st.ClockOn = false;
  sim_->Sleep(5 * 60 * 1000);
  chat::ShowChatClock(st);
  EXPECT_EQ(Cells(37, 23, 4), "0000");
  EXPECT_EQ(Sent(), "\x1b[5;10H\x1b[0;32;41m");
}

TEST_F(ChatClock, WallClockFollowsTheVirtualClock) {
  chat::ChatState st;
  st.ClockOn = false;
  st.WallClockX = 70;
  st.WallClockY = 1;
  st.WallClockDigits = 0x2F;
  st.WallClockColon = 0x2A;
  chat::ShowChatClock(st);
  EXPECT_EQ(Cells(70, 1, 5), "21:04");
  EXPECT_EQ(AttrAt(70, 1), 0x2F);
  EXPECT_EQ(AttrAt(72, 1), 0x2A);
  EXPECT_EQ(AttrAt(74, 1), 0x2F);
  struct Step {
    uint64_t at_ms;
    const char* shown;
  };
  // 21:04:09 at 0 ms; midnight is 2 h 55 min 51 s on.
  for (const Step& s :
       {Step{50 * 1000, "21:04"}, Step{51 * 1000, "21:05"}, Step{(3 * 3600 - 250) * 1000, "23:59"},
        Step{(3 * 3600 - 248) * 1000, "00:00"}, Step{(13 * 3600 - 250) * 1000, "09:59"}}) {
    SCOPED_TRACE(s.shown);
    sim_->Sleep(static_cast<uint32_t>(s.at_ms - sim_->now_ms()));
    chat::ShowChatClock(st);
    EXPECT_EQ(Cells(70, 1, 5), s.shown);
  }
  // X = 0: no wall clock.
  st.WallClockX = 0;
  Sent();
  chat::ShowChatClock(st);
  EXPECT_EQ(Sent().find(':'), std::string::npos);
}

// Positions from the configuration that lie off the chat screen (a control
// value that is not a number gives 0; row 24 is the status bar) are drawn
// at the nearest place on it, the same on both screens.
TEST_F(ChatClock, PositionsOffTheScreenAreKeptOnIt) {
  struct Case {
    uint8_t x, y;
    int col, row;
  };
  for (const Case& c : {Case{0, 0, 1, 1}, Case{0, 23, 1, 23}, Case{37, 24, 37, 23}, Case{200, 5, 80, 5}}) {
    SCOPED_TRACE(testing::Message() << int(c.x) << "," << int(c.y));
    Start(host::DateTime{1997, 3, 5, 21, 4, 9, 0, 3});
    chat::ChatState st;
    st.ChatStart = chat::UnixTime(1997, 3, 5, 21, 4, 9);
    st.ClockX = c.x;
    st.ClockY = c.y;
    sim_->screen().GotoXY(30, 8);
    Sent();
    chat::ShowChatClock(st);
    EXPECT_EQ(sim_->screen().At(c.col, c.row).ch, '0');
    EXPECT_EQ(Row(8), std::string(80, ' '));
    const std::string move = "\x1b[" + std::to_string(c.row) + ";" + std::to_string(c.col) + "H";
    EXPECT_EQ(Sent().substr(0, move.size()), move);
  }
}

TEST_F(ChatClock, CharacterCounters) {
  chat::ChatState st;
  st.CounterColour = 13;
  chat::Chat.SysopWindow.CounterX = 35;
  chat::Chat.SysopWindow.CounterY = 23;
  chat::Chat.CallerWindow.CounterX = 45;
  chat::Chat.CallerWindow.CounterY = 23;
  sim_->screen().GotoXY(3, 4);
  Sent();
  chat::ShowCharCounters(st);
  EXPECT_EQ(Cells(35, 23, 11), "0         0");
  EXPECT_EQ(AttrAt(35, 23), 13);
  EXPECT_EQ(AttrAt(45, 23), 13);
  EXPECT_EQ(Sent(), "\x1b[1;35;40m\x1b[23;35H0\x1b[23;45H0\x1b[4;3H\x1b[0;37;40m");
  chat::Chat.SysopWindow.CharCount = 1234;
  chat::Chat.CallerWindow.CharCount = 99999;
  chat::ShowCharCounters(st);
  EXPECT_EQ(Cells(35, 23, 15), "1234      99999");
  EXPECT_EQ(CursorX(), 3);
  EXPECT_EQ(CursorY(), 4);
}

}  // namespace
