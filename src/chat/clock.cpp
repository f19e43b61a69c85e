// Seconds since 1970 from the local date and time, with the zone taken from
// TZ by a fixed table; the chat clock only uses differences of them.
#include "chat/clock.h"

#include <string>
#include <string_view>

#include "core/runtime.h"
#include "core/text.h"

namespace chat {

namespace {

struct Zone {
  std::string_view name;
  int8_t hours;
};

constexpr Zone kZones[] = {
    {"EST05", -5}, {"EST05EDT", -6}, {"CST06", -6}, {"CST06CDT", -7}, {"MST07", -7},  {"MST07MDT", -8},
    {"PST08", -8}, {"PST08PDT", -9}, {"YST09", -9}, {"AST10", -10},   {"BST11", -11}, {"CET-1", 1},
    {"CET-01", 1}, {"EST-10", 10},   {"WST-8", 8},  {"WST-08", 8},
};

constexpr int64_t kMinute = 60;
constexpr int64_t kHour = 3600;
constexpr int64_t kDay = 86400;
constexpr int64_t kCommonYear = 31536000;
constexpr int64_t kLeapYear = 31622400;

// Every fourth year is a leap year; exact from 1901 to 2099.
bool Leap(unsigned year) { return year % 4 == 0; }

}  // namespace

int8_t ZoneHours() {
  const std::string tz = text::UpperCase(rt::TheHost().GetEnv("TZ"));
  for (const Zone& z : kZones)
    if (z.name == tz) return z.hours;
  return 0;
}

int64_t UnixTime(uint16_t year, uint16_t month, uint16_t day, uint16_t hour, uint16_t minute,
                 uint16_t second) {
  // 64 bits throughout: a 32-bit count runs out in January 2038.
  static constexpr int64_t kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int64_t t = second + minute * kMinute + hour * kHour;
  t -= ZoneHours() * kHour;
  if (day > 1) t += (day - 1) * kDay;
  // A month past December (never given by the clock) counts as December.
  for (unsigned m = 1; m < month && m <= 12; ++m) {
    const int64_t days = m == 2 ? (Leap(year) ? 29 : 28) : kMonthDays[m - 1];
    t += days * kDay;
  }
  for (unsigned y = year; y > 1970;) {
    --y;
    t += Leap(y) ? kLeapYear : kCommonYear;
  }
  return t;
}

}  // namespace chat
