// A caller whose line takes nothing more (a terminal that stopped reading):
// while the door's output waits, the watchdogs and the sysop's hotkeys go
// on, the caller's unread bytes are no activity, and a line that took
// nothing for the inactivity limit ends the session as a lost carrier.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/caller.h"
#include "support/session_fixture.h"

namespace {

using testing_support::Encode;
using testing_support::RemoteCaller;
using testing_support::SessionTest;
using testing_support::WriteFile;

const std::string kLogHeader =
    "_ __ __ __ DATE: 5.3.1997\r\n"
    "> 21:04:09 Starting Session [NODE:001]\r\n"
    "> 21:04:09 system.os: DOS\r\n"
    "> 21:04:09 [DUOLIN] SysOp forced chat\r\n";

// Stamped lines of the node log.
std::string Lines(std::initializer_list<std::string> lines) {
  std::string s;
  for (const std::string& l : lines) s += "> " + l + "\r\n";
  return s;
}

struct StallCase {
  std::string name;
  uint16_t time_left;                          // minutes granted
  std::function<void(host::SimHost&)> script;  // what happens after the stall
  std::string log;                             // node log after the chat's start
  uint32_t time_on;                            // minutes in the written-back record
  uint32_t carrier_drops;
  uint64_t ends_by_ms;  // the run is over by then
};

void PrintTo(const StallCase& c, std::ostream* os) { *os << c.name; }

class StalledLineTest : public SessionTest, public ::testing::WithParamInterface<StallCase> {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    WriteFile(dir_ / "CONFIG.EZY", testing_support::ConfigImage(dir_.path() + "/"));
    WriteFile(dir_ / "CONSTANT.EZY", testing_support::ConstantImage("Mara Quill", "Sysop", "Harbour Town"));
    WriteFile(dir_ / "ONLINE.BBS", std::string(128, '\0'));
    WriteFile(dir_ / "duolin0.cfg",
              "test layout\r\n1\r\n3\r\n79\r\n10\r\n1\r\n14\r\n79\r\n21\r\n14\r\n10\r\n11\r\n3\r\n-\r\n"
              "0\r\n0\r\n0\r\n0\r\n-\r\n0\r\n");
  }
};

// The line stops taking anything at 3 s, when the chat screen is out; the
// chat's output from 6 s on waits.
constexpr uint64_t kStall = 3000;

TEST_P(StalledLineTest, EndsOnTheClockWithTheRecordWrittenBack) {
  const StallCase& c = GetParam();
  core::CallerRecord caller = RemoteCaller();
  caller.TimeLeft = c.time_left;
  caller.raw = caller.Encode();
  InstallExitInfo(caller);
  ConnectCaller();
  sim_->At(kStall, [](host::SimHost& h) { h.tx_blocked = true; });
  c.script(*sim_);
  sim_->limit_ms = c.ends_by_ms;
  std::size_t sent_before_stall = 0;
  sim_->At(kStall, [&sent_before_stall](host::SimHost& h) { sent_before_stall = h.tx.size(); });

  EXPECT_EQ(Run({"/F"}), 0);
  EXPECT_EQ(File("KQLOG.1"), kLogHeader + c.log);
  EXPECT_EQ(sim_->tx.size(), sent_before_stall) << "the stalled line took nothing";
  EXPECT_TRUE(sim_->dtr_lowered);
  core::CallerRecord expect = caller;
  expect.TimeOn = c.time_on;
  expect.TimeLeft = static_cast<uint16_t>(c.time_left > c.time_on ? c.time_left - c.time_on : 0);
  expect.SecondsLeft -= 60 * c.time_on;
  expect.CarrierDrops = c.carrier_drops;
  EXPECT_EQ(File("exitinfo.1"), Encode(expect));
}

// The sysop's hang-up key (Alt-H) as the keyboard reports it.
void AltH(host::SimHost& h, uint64_t at) { h.LocalKey(at, 0, 0x23); }

INSTANTIATE_TEST_SUITE_P(
    Cases, StalledLineTest,
    ::testing::Values(
        // Nobody types: the countdown of the start runs out (its warning
        // screen's output waits for the line too).
        StallCase{"IdleCallerEndsByInactivity", 60, [](host::SimHost&) {},
                  Lines({"21:09:09 [SYS] user didn't move", "21:09:09 Closing Session"}), 6, 2, 400000},
        // The caller keeps sending and never reads: the bytes that wait
        // unread are no activity, and the countdown of the start runs out.
        StallCase{"UnreadCallerBytesAreNoActivity", 60,
                  [](host::SimHost& h) {
                    for (uint64_t t = 10000; t < 400000; t += 5000) h.CallerTypes(t, "x\x12");
                  },
                  Lines({"21:09:09 [SYS] user didn't move", "21:09:09 Closing Session"}), 6, 2, 420000},
        // The sysop's keys wait while the output does: activity, as between
        // keys; the line that took nothing for five minutes and a second
        // (from 6 s) is a lost carrier.
        StallCase{"DeadLineEndsAsALostCarrier", 60, [](host::SimHost& h) { h.LocalTypes(10000, "ab"); },
                  Lines({"21:09:16 [SYS] user dropped carrier", "21:09:16 Closing Session"}), 6, 3, 420000},
        // The sysop typing, then Alt-H behind the keys that cannot be read.
        StallCase{"SysopsAltHStillHangsUp", 60,
                  [](host::SimHost& h) {
                    h.LocalTypes(10000, "ab");
                    AltH(h, 20000);
                  },
                  Lines({"21:04:29 [SYS] sysop kicked User", "21:04:29 [SYS] user dropped carrier",
                         "21:04:29 Closing Session"}),
                  1, 3, 60000},
        // The granted minutes pass while the echo waits.
        StallCase{"TimeLimitPassesWhileOutputWaits", 2, [](host::SimHost& h) { h.LocalTypes(10000, "a"); },
                  Lines({"21:05:00 [SYS] time out", "21:05:00 Closing Session"}), 2, 2, 120000}),
    [](const ::testing::TestParamInfo<StallCase>& info) { return info.param.name; });

}  // namespace
