// The hotkey table row by row: the values a key changes at their edges, the
// answer, and that every key, taken or not, redraws the status bar.
#include "sysop/hotkeys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/chat_unit_fixture.h"
#include "sysop/statusbar.h"

namespace {

using chat_unit::RemoteLineTest;

struct TimeCase {
  const char* name;
  uint8_t scan;
  uint16_t before, after;
};
// gtest prints the case by its name, not its bytes (stable test names).
void PrintTo(const TimeCase& c, std::ostream* os) { *os << c.name; }

class TimeKeys : public RemoteLineTest, public ::testing::WithParamInterface<TimeCase> {};

TEST_P(TimeKeys, MoveTheMinutesWithinSixteenBits) {
  const TimeCase& c = GetParam();
  core::Caller.TimeLeft = c.before;
  EXPECT_EQ(sysop::SysopHotkey(c.scan), 1);
  EXPECT_EQ(core::Caller.TimeLeft, c.after);
  EXPECT_EQ(Sent(), "");
}

INSTANTIATE_TEST_SUITE_P(Edges, TimeKeys,
                         ::testing::Values(TimeCase{"PgUpWrapsTo0", 0x49, 65535, 0},
                                           TimeCase{"PgDnFrom0Gives65535", 0x51, 0, 65535},
                                           TimeCase{"CtrlPgUpJustBelowTheLimitEndsAbove", 0x84, 59999, 60009},
                                           TimeCase{"CtrlPgUpFromTheLimitNothing", 0x84, 60000, 60000},
                                           TimeCase{"CtrlPgDnAt10Nothing", 0x76, 10, 10},
                                           TimeCase{"CtrlPgDnAt11", 0x76, 11, 1},
                                           TimeCase{"CtrlPgDnAt0Nothing", 0x76, 0, 0}),
                         [](const ::testing::TestParamInfo<TimeCase>& i) {
                           return std::string(i.param.name);
                         });

// Keys that are no hotkeys: cursor block, Alt-C, Alt-B, Alt-O (named on the
// help page but not hotkeys), Ctrl-R's scan code. Each answers 0 and still
// redraws the bar.
TEST_F(RemoteLineTest, KeysThatAreNotTakenStillRedrawTheBar) {
  for (uint8_t scan : {0x48, 0x50, 0x4B, 0x4D, 0x47, 0x4F, 0x52, 0x53, 0x2E, 0x30, 0x18, 0x00, 0xFF}) {
    SCOPED_TRACE(static_cast<int>(scan));
    sim_->screen().Put(1, 25, host::Cell{'#', 7});
    EXPECT_EQ(sysop::SysopHotkey(scan), 0);
    EXPECT_EQ(sysop::HotkeyName(scan), nullptr);
    EXPECT_EQ(sim_->screen().At(1, 25).ch, 'N') << "the bar was not redrawn";
  }
  EXPECT_EQ(Sent(), "");
}

TEST_F(RemoteLineTest, FunctionKeysPickTheStatusPages) {
  struct Case {
    uint8_t scan, page;
  };
  for (Case c : {Case{0x3B, 0}, Case{0x3F, 4}, Case{0x44, 9}, Case{0x85, 10}, Case{0x86, 11}}) {
    EXPECT_EQ(sysop::SysopHotkey(c.scan), 1);
    EXPECT_EQ(sysop::Status.StatusPage, c.page);
  }
}

TEST(HotkeyTable, EveryRowHasItsName) {
  for (uint8_t scan :
       {0x49, 0x51, 0x84, 0x76, 0x13, 0x23, 0x26, 0x24, 0x1F, 0x3B, 0x44, 0x85, 0x86, 0x5E, 0x63, 0x64, 0x6D})
    EXPECT_NE(sysop::HotkeyName(scan), nullptr) << static_cast<int>(scan);
  for (uint8_t scan : {0x3A, 0x45, 0x5D, 0x6E, 0x87}) EXPECT_EQ(sysop::HotkeyName(scan), nullptr);
}

}  // namespace
