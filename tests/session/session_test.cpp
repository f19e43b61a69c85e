// Whole sessions on the simulated host: start-up, the ways a session ends,
// the files it leaves and what both sides saw.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "app/run.h"
#include "core/caller.h"
#include "support/session_fixture.h"

namespace {

using testing_support::Encode;
using testing_support::RemoteCaller;
using testing_support::SessionTest;
using testing_support::WriteFile;

// The simulated clock starts at 21:04:09, so each log line's time is that start plus the
// milliseconds at which a test schedules its event. The date here has no leading zeros (5.3.1997),
// while the status bar pads it (05.03.1997).
const std::string kHeader =
    "_ __ __ __ DATE: 5.3.1997\r\n"
    "> 21:04:09 Starting Session [NODE:001]\r\n"
    "> 21:04:09 system.os: DOS\r\n";
// Every session that is not a forced chat pages the sysop first.
const std::string kPaged = "> 21:04:09 [DUOLIN] Paged SysOp\r\n";
const std::string kBanner = "\xFE DUOLIN 0.02 - sysop chat door\n";
// Reset, clear, home, then a dark grey square and the version in normal colours. Tests look for it
// as the very last bytes sent, so anything transmitted after it fails them.
const std::string kClosingScreen = "\x1b[0m\x1b[2J\x1b[1;1H\x1b[1;30m\xFE \x1b[0mDUOLIN version 0.20\r\n";

// Fills s with blanks to n columns, a full 80-column screen row by default. s must not be longer
// than n, because the subtraction is unsigned and would wrap.
std::string Pad(const std::string& s, std::size_t n = 80) { return s + std::string(n - s.size(), ' '); }

// The size check comes first because the start position is an unsigned subtraction that would wrap
// for a string shorter than the tail.
bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The reason field of the page: GotoXY(10, 14), then the shaded field.
const std::string kReasonAt = "\x1b[14;10H";

TEST_F(SessionTest, LocalSessionWithoutArgumentsIsTheSysop) {
  InstallEzycom();
  std::string bar1, bar2;
  SnapshotRowAt(1500, 24, &bar1);
  SnapshotRowAt(1500, 25, &bar2);
  InstallTune();
  sim_->LocalTypes(2000, "\r\x1b");  // the reason, then Esc ends the page
  EXPECT_EQ(Run(), 0);

  EXPECT_EQ(File("KQLOG.1"), kHeader + kPaged + "> 21:04:12 Closing Session\r\n");
  EXPECT_EQ(sim_->console, "DUOLIN version 0.20\n\xFE Fossil not initalized\n" + kBanner);
  EXPECT_EQ(bar1, Pad("[Mara Quill(Sysop)] of [Harbour Town] AGE [205]", 60) + "[05.03.1997] [21:04]");
  EXPECT_EQ(bar2, Pad("N0DE [001]  BAUD [0]  TimeLeft [00099]  TimeON [00001]  Sec [60000]"));
  EXPECT_FALSE(Has("exitinfo.1"));
  EXPECT_EQ(sim_->line_inits, 0);
  EXPECT_TRUE(sim_->tx.empty());
  // CloseSession cleared the screen; the end banner stands at the top.
  EXPECT_EQ(RowTrim(1), "\xFE DUOLIN 0.02 - sysop chat door");
}

TEST_F(SessionTest, StatusBarColoursBlinkTheClockColon) {
  InstallEzycom();
  std::string attrs;
  sim_->At(1500, [&](host::SimHost&) { attrs = Attrs(24); });
  InstallTune();
  sim_->LocalTypes(2000, "\r");
  Run();
  std::string expect(80, '\x70');
  // Column 60 starts "[05.03.1997] [21:04]", and the colon is 16 characters further on, hence
  // index 76 counted from zero. 0x70 is black on light grey; 0xF0 is the same with the blink bit
  // 0x80 set.
  expect[76] = '\xF0';  // the ':' between hour and minute
  EXPECT_EQ(attrs, expect);
}

TEST_F(SessionTest, RemoteEzycomSessionEchoesAndWritesTheRecordBack) {
  InstallEzycom();
  core::CallerRecord caller = RemoteCaller();
  InstallExitInfo(caller);
  ConnectCaller();
  InstallTune();
  std::string row14;
  sim_->CallerTypes(1000, "hi");
  SnapshotRowAt(1400, 14, &row14);
  sim_->CallerTypes(1500, "\r\x1b");  // the reason, then the caller ends the page
  EXPECT_EQ(Run(), 0);

  EXPECT_EQ(sim_->console, "DUOLIN version 0.20\n\xFE Got Carrier [PORT:1]\n" + kBanner);
  // The caller typed the page's reason and saw the closing screen.
  EXPECT_EQ(sim_->tx.substr(0, kReasonAt.size()), kReasonAt);
  EXPECT_TRUE(EndsWith(sim_->tx, kClosingScreen));
  EXPECT_EQ(row14.substr(9, 19), "nothing importanthi");  // typed after the pre-filled text
  EXPECT_EQ(File("KQLOG.1"), kHeader + kPaged + "> 21:04:11 Closing Session\r\n");
  EXPECT_EQ(sim_->flow_control, 0x02);

  core::CallerRecord expect = caller;
  expect.Paged = 1;  // nobody answered
  expect.TimeLeft = 59;
  expect.TimeOn = 1;
  expect.SecondsLeft -= 60;
  EXPECT_EQ(File("exitinfo.1"), Encode(expect));
}

// Every started minute of a session is charged, the first one included,
// whatever the clock's minute is when the session starts.
TEST_F(SessionTest, TheFirstStartedMinuteIsChargedAtAnyMinute) {
  struct Case {
    uint8_t minute, second;
    int16_t minutes;  // started minutes of the session
    const char* closed;
  };
  const Case cases[] = {
      {0, 5, 1, "21:00:07"},
      {59, 59, 2, "22:00:01"},  // its minute and the next
      {4, 9, 1, "21:04:11"},
      {0, 0, 1, "21:00:02"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.minute) * 100 + c.second);
    TearDown();
    SetUp();
    sim_ = std::make_unique<host::SimHost>(dir_.path(),
                                           host::DateTime{1997, 3, 5, 21, c.minute, c.second, 0, 3});
    sim_->env["EZY"] = dir_.path();
    InstallEzycom();
    core::CallerRecord caller = RemoteCaller();
    InstallExitInfo(caller);
    ConnectCaller();
    InstallTune();
    sim_->CallerTypes(1000, "\r\x1b");  // the reason, then the caller ends the page
    EXPECT_EQ(Run(), 0);
    EXPECT_NE(File("KQLOG.1").find("> " + std::string(c.closed) + " Closing Session\r\n"), std::string::npos)
        << File("KQLOG.1");
    core::CallerRecord expect = caller;
    expect.Paged = 1;
    expect.TimeLeft = static_cast<int16_t>(caller.TimeLeft - c.minutes);
    expect.TimeOn = static_cast<int16_t>(caller.TimeOn + c.minutes);
    expect.SecondsLeft -= 60 * c.minutes;
    EXPECT_EQ(File("exitinfo.1"), Encode(expect));
  }
}

TEST_F(SessionTest, EzycomWithoutExitInfoStaysLocalEvenWithALine) {
  InstallEzycom();
  ConnectCaller();
  InstallTune();
  sim_->CallerTypes(1000, "\r");  // the line is never read
  sim_->LocalTypes(3000, "\r\x1b");
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(sim_->line_inits, 0);
  EXPECT_FALSE(Has("exitinfo.1"));
  EXPECT_EQ(File("KQLOG.1"), kHeader + kPaged + "> 21:04:13 Closing Session\r\n");
}

TEST_F(SessionTest, DorinfoModeReadsTheCallerAndNeverWritesExitInfo) {
  WriteFile(dir_ / "DORINFO1.DEF",
            "HARBOUR BBS\r\nMARA\r\nQUILL\r\nCOM1\r\n38400 "
            "BAUD,N,8,1\r\n38400\r\nAda\r\nLovelace\r\nLondon\r\n1\r\n"
            "100\r\n60\r\n");
  ConnectCaller();
  std::string bar1, bar2;
  SnapshotRowAt(1500, 24, &bar1);
  SnapshotRowAt(1500, 25, &bar2);
  InstallTune();
  sim_->CallerTypes(2000, "\r");
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(sim_->console,
            "\xFE CONFIG.EZY not found\n\xFE Use CONFIG.EXE to Create it\n\xFE Won't use EZYCOM\n"
            "DUOLIN version 0.20\n\xFE Got Carrier [PORT:1]\n" +
                kBanner);
  EXPECT_EQ(bar1, Pad("[Ada Lovelace(Ada Lovelace)] of [London] AGE [?]", 60) + "[05.03.1997] [21:04]");
  EXPECT_EQ(bar2, Pad("N0DE [001]  BAUD [38400]  TimeLeft [00059]  TimeON [00001]  Sec [00100]"));
  EXPECT_FALSE(Has("exitinfo.1"));
  EXPECT_EQ(sim_->tx.substr(0, kReasonAt.size()), kReasonAt);
  EXPECT_TRUE(EndsWith(sim_->tx, kClosingScreen));
}

TEST_F(SessionTest, MissingDorinfoNamedByOptionEndsBeforeTheSession) {
  InstallEzycom();
  WriteFile(dir_ / "dorinfo1.DEF", "x\r\n");
  EXPECT_EQ(Run({"/Dmissing.def"}), 66);
  EXPECT_EQ(sim_->console, "DUOLIN version 0.20\ndorinfo not found: missing.def\n" + kBanner);
  EXPECT_FALSE(Has("KQLOG.1"));
}

// /L wins over both a caller record and a live carrier. The console shows neither the fossil nor
// the carrier message, and exitinfo.1 stays byte for byte the same, without even the minute
// charged.
TEST_F(SessionTest, LocalOptionNeverOpensTheLine) {
  InstallEzycom();
  InstallExitInfo(RemoteCaller());
  ConnectCaller();
  InstallTune();
  sim_->LocalTypes(1000, "\r");
  EXPECT_EQ(Run({"/L"}), 0);
  EXPECT_EQ(sim_->console, "DUOLIN version 0.20\n" + kBanner);
  EXPECT_EQ(sim_->line_inits, 0);
  EXPECT_EQ(File("exitinfo.1"), Encode(RemoteCaller()));  // a local session writes nothing back
}

// The line exists but has no carrier, so the session ends before the page. The log therefore holds
// only the header, with neither a page nor a closing line.
TEST_F(SessionTest, NoCarrierWhenTheRecordSaysACallerIsOnLine) {
  InstallEzycom();
  InstallExitInfo(RemoteCaller());
  sim_->line_present = true;
  sim_->carrier = false;
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(sim_->console,
            "DUOLIN version 0.20\n\xFE No Carrier\n\xFE local mode...\n\xFE Carrier Lost\n" + kBanner);
  EXPECT_EQ(File("KQLOG.1"), kHeader);
  EXPECT_EQ(sim_->line_deinits, 1);  // the port is still released at the end
}

TEST_F(SessionTest, CarrierLossEndsTheSessionInOrder) {
  InstallEzycom();
  InstallExitInfo(RemoteCaller());
  ConnectCaller();
  InstallTune();
  std::string sent;
  // Taken 100 ms before the carrier drops. Comparing the final output with it proves that neither
  // the closing screen nor any message goes out on the dead line.
  sim_->At(4900, [&](host::SimHost& h) { sent = h.tx; });
  sim_->DropCarrier(5000);  // while the caller is asked for a reason
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(File("KQLOG.1"),
            kHeader + kPaged + "> 21:04:14 [SYS] user dropped carrier\r\n> 21:04:14 Closing Session\r\n");
  EXPECT_EQ(sim_->tx, sent);  // nothing more was sent
  EXPECT_EQ(File("DUOLIN1.LOG"),
            "_ __ __ __ DATE: 5.3.1997\r\n> 21:04:09 Starting Session [NODE:001] with [Ada Lovelace]\r\n");
  // The drop is counted and the first minute charged, but Paged keeps its old value, unlike in a
  // session whose page runs to its end unanswered. The log still says the sysop was paged, because
  // that line is written when the page starts.
  core::CallerRecord expect = RemoteCaller();
  expect.CarrierDrops += 1;
  expect.TimeLeft = 59;
  expect.TimeOn = 1;
  expect.SecondsLeft -= 60;
  EXPECT_EQ(File("exitinfo.1"), Encode(expect));
}

TEST_F(SessionTest, TimeLimitEndsTheSessionAndNeverWritesBackNegativeMinutes) {
  struct Case {
    uint16_t granted;
    uint16_t written_back;
  };
  for (Case c : {Case{1, 0}, Case{0, 0}}) {
    SCOPED_TRACE(c.granted);
    TearDown();
    SetUp();
    InstallEzycom();
    core::CallerRecord caller = RemoteCaller();
    caller.TimeLeft = c.granted;
    caller.raw = caller.Encode();
    InstallExitInfo(caller);
    ConnectCaller();
    InstallTune();
    EXPECT_EQ(Run(), 0);
    EXPECT_TRUE(EndsWith(sim_->tx, "Time out - call back tomorrow!")) << sim_->tx;
    EXPECT_EQ(File("KQLOG.1"),
              kHeader + kPaged + "> 21:04:09 [SYS] time out\r\n> 21:04:09 Closing Session\r\n");
    EXPECT_TRUE(sim_->dtr_lowered);
    core::CallerRecord back;
    std::string rec = File("exitinfo.1");
    ASSERT_EQ(rec.size(), 1028u);
    back.Decode(reinterpret_cast<const uint8_t*>(rec.data()));
    EXPECT_EQ(back.TimeLeft, c.written_back);
    EXPECT_EQ(back.TimeOn, 1u);
  }
}

TEST_F(SessionTest, InactivityEndsAfterFiveMinutesThroughTheWarningScreen) {
  InstallEzycom();
  InstallExitInfo(RemoteCaller());
  ConnectCaller();
  InstallTune();
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(File("KQLOG.1"),
            kHeader + kPaged + "> 21:09:09 [SYS] user didn't move\r\n> 21:09:09 Closing Session\r\n");
  const std::string& tx = sim_->tx;
  const std::string last = "iNACTIVITY TiME OUT - NEXT TiME MOVE!";
  ASSERT_GE(tx.size(), last.size());
  EXPECT_EQ(tx.substr(tx.size() - last.size()), last);
  // The warning screen counted the last seconds down at row 22, column 71.
  EXPECT_NE(tx.find("\x1b[22;71H\x1b[0;30;47m15"), std::string::npos);
  EXPECT_NE(tx.find("\x1b[22;71H\x1b[0;30;47m00"), std::string::npos);
  EXPECT_TRUE(sim_->dtr_lowered);
}

// The door that waits for a key sleeps until something is due, and the
// seconds it slept through still count: the bar is redrawn as the minute
// starts, every started minute is charged, the warning comes and counts
// down second by second, and the session ends at the limit to the second.
TEST_F(SessionTest, ASleepingDoorStillCountsEverySecond) {
  InstallEzycom();
  InstallExitInfo(RemoteCaller());
  ConnectCaller();
  InstallTune();
  // 21:05:00 is at 51 s of the session.
  std::string bar_before, bar_at, bar_later;
  SnapshotRowAt(50990, 25, &bar_before);
  SnapshotRowAt(51020, 25, &bar_at);
  SnapshotRowAt(110990, 25, &bar_later);
  int quiet_waits = 0;
  sim_->on_wait = [&] {
    if (sim_->now_ms() > 40000 && sim_->now_ms() < 269000) ++quiet_waits;
  };
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(File("KQLOG.1"),
            kHeader + kPaged + "> 21:09:09 [SYS] user didn't move\r\n> 21:09:09 Closing Session\r\n");
  EXPECT_NE(bar_before, bar_at) << "the bar was not redrawn at the minute";
  EXPECT_EQ(bar_at, bar_later);
  EXPECT_LT(quiet_waits, 12) << "the door woke every second while nothing was due";
  EXPECT_GT(sim_->long_waits, 0u);
  core::CallerRecord back;
  const std::string rec = File("exitinfo.1");
  ASSERT_EQ(rec.size(), 1028u);
  back.Decode(reinterpret_cast<const uint8_t*>(rec.data()));
  EXPECT_EQ(back.TimeOn, 6u) << "minutes 21:04 to 21:09";
  // Each second of the warning's countdown left in its own second.
  std::vector<uint64_t> at(sim_->tx.size());
  std::size_t off = 0;
  for (const auto& [ms, n] : sim_->tx_writes)
    for (std::size_t i = 0; i < n && off < at.size(); ++i) at[off++] = ms;
  std::size_t from = 0;
  for (int left = 29; left >= 0; --left) {
    SCOPED_TRACE(left);
    const std::string shown =
        std::string("\x1b[22;71H\x1b[0;30;47m") + (left < 10 ? "0" : "") + std::to_string(left);
    const std::size_t p = sim_->tx.find(shown, from);
    ASSERT_NE(p, std::string::npos);
    // The countdown stood at 299 after the session's first second.
    const uint64_t due = static_cast<uint64_t>(299 - left) * 1000;
    EXPECT_GE(at[p], due);
    EXPECT_LT(at[p], due + 1000);
    from = p + 1;
  }
}

TEST_F(SessionTest, AKeyClosesTheWarningAndRefillsTheCountdown) {
  InstallEzycom();
  std::string during;
  SnapshotRowAt(285000, 12, &during);
  InstallTune();
  sim_->LocalTypes(290000, "x");       // closes the warning (consumed)
  sim_->LocalTypes(300000, "\r\x1b");  // would have been too late without it
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(File("KQLOG.1"), kHeader + kPaged + "> 21:09:10 Closing Session\r\n");
  EXPECT_NE(during.find('\xDB'), std::string::npos);  // the monitor was drawn
}

TEST_F(SessionTest, StatusPagesFollowTheFunctionKeys) {
  struct Case {
    uint8_t scan;
    std::string line1, line2;
  };
  // Extended keys arrive as character 0 plus a scan code: 0x3C, 0x3D and 0x41 to 0x44 are F2, F3
  // and F7 to F10, while F11 and F12 are 0x85 and 0x86. The second line of F2 is left empty here
  // because it is checked separately below.
  const std::vector<Case> cases = {
      {0x3C, "Real [Mara Quill]  Handle [Sysop]  Loc [Harbour Town] ", ""},
      {0x3D, "DL [#0/0k]  U/DL-R [#0/0k]  CREDiTS [#0/0k]  ", "UL [#0/0k]  CALLS [0]"},
      {0x43, "[ALT-J] Jump to DOS  [ALT-S] Screen to file  [ALT-H] HangUp   [PG UP/DOWN] Time",
       "[ALT-C] Start Chat   [ALT-R] Reset Security  [ALT-L] LockOut  [CTRL-R] ReDraw"},
      {0x44, "[ALT-B] Change Baud  [ALT-O] Change SLice Value", ""},
      {0x42, "PWD []", ""},
      {0x41, "F 7", ""},
      {0x85, "F 11", ""},
      {0x86, "F 12", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scan);
    TearDown();
    SetUp();
    InstallEzycom();
    std::string l1, l2;
    sim_->LocalKey(1000, 0, c.scan);
    SnapshotRowAt(1500, 24, &l1);
    SnapshotRowAt(1500, 25, &l2);
    InstallTune();
    sim_->LocalTypes(2000, "\r");
    EXPECT_EQ(Run(), 0);
    // Both sides are trimmed because some expected lines end in a blank of their own.
    EXPECT_EQ(text::TrimRight(l1), text::TrimRight(c.line1));
    if (c.scan == 0x3C) {
      EXPECT_EQ(l2, Pad("Voice []  Data []  BiRTH [00.00.0000]  LAST [00.00.1980]", 79) + " ");
    } else {
      EXPECT_EQ(text::TrimRight(l2), c.line2);
    }
  }
}

TEST_F(SessionTest, FlagPagesDimTheBitsThatAreClear) {
  InstallEzycom();
  core::CallerRecord caller = RemoteCaller();
  // 0x81 sets bits 0 and 7. Each label takes eight characters and two blanks, so the label of bit
  // n starts at column 10 * n: bit 0 at 0, bit 1 at 10 and bit 7 at 70. A clear bit changes only
  // the colour, not the text.
  caller.Attribute1 = 0x81;  // DELLED and QUIETM
  caller.raw = caller.Encode();
  InstallExitInfo(caller);
  ConnectCaller();
  std::string l1, a1;
  sim_->LocalKey(1000, 0, 0x3E);
  sim_->At(1500, [&](host::SimHost&) {
    l1 = Row(24);
    a1 = Attrs(24);
  });
  InstallTune();
  sim_->CallerTypes(2000, "\r");
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(text::TrimRight(l1),
            "[DELLED]  [CLEARS]  [MORE_P]  [ANSION]  [DONKIL]  [IG_FP_]  [FULLED]  [QUIETM]");
  EXPECT_EQ(a1[0], '\x70');
  EXPECT_EQ(a1[10], '\x78');  // [CLEARS] in dark grey
  EXPECT_EQ(a1[70], '\x70');
}

TEST_F(SessionTest, TimeKeysMoveTheMinutesLeft) {
  InstallEzycom();
  InstallExitInfo(RemoteCaller());
  ConnectCaller();
  // The same caller shows 59 minutes when no key is pressed, so these four keys together add 11.
  // The last comes at 1300 ms, before the snapshot, and the new total is also what goes back into
  // exitinfo.1.
  sim_->LocalKey(1000, 0, 0x49);  // PgUp
  sim_->LocalKey(1100, 0, 0x49);
  sim_->LocalKey(1200, 0, 0x51);  // PgDn
  sim_->LocalKey(1300, 0, 0x84);  // Ctrl-PgUp
  std::string bar2;
  SnapshotRowAt(1500, 25, &bar2);
  InstallTune();
  sim_->CallerTypes(2000, "\r");
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(text::TrimRight(bar2), "N0DE [001]  BAUD [38400]  TimeLeft [00070]  TimeON [00001]  Sec [00100]");
  core::CallerRecord back;
  std::string rec = File("exitinfo.1");
  ASSERT_EQ(rec.size(), 1028u);
  back.Decode(reinterpret_cast<const uint8_t*>(rec.data()));
  EXPECT_EQ(back.TimeLeft, 70);
}

TEST_F(SessionTest, HostileCallerBytesStayInsideTheWindow) {
  InstallEzycom();
  InstallExitInfo(RemoteCaller());
  ConnectCaller();
  InstallTune();
  // Everything but Enter, Esc and Ctrl-R goes to the page's reason field.
  std::string junk;
  // Twenty rounds of 253 byte values, then 5000 NULs and cursor sequences without their Esc, far
  // more than the field can hold. Enter is kept back until 2000 ms because it would end the page.
  for (int round = 0; round < 20; ++round)
    for (int b = 0; b < 256; ++b)
      if (b != 0x0D && b != 0x12 && b != 0x1B) junk.push_back(static_cast<char>(b));
  junk += std::string(5000, '\0') + "[2J[99;99H[200B";
  std::string bar2, row14;
  sim_->CallerTypes(1000, junk);
  SnapshotRowAt(1900, 25, &bar2);
  SnapshotRowAt(1900, 14, &row14);
  sim_->CallerTypes(2000, "\r");
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(text::TrimRight(bar2), "N0DE [001]  BAUD [38400]  TimeLeft [00059]  TimeON [00001]  Sec [00100]");
  EXPECT_EQ(row14.substr(0, 9), std::string(9, ' '));  // the field stayed where it was drawn
  // Columns 71 to 80, right of the field, must still be blank, as must the nine columns left of
  // it.
  EXPECT_EQ(row14.substr(70), std::string(10, ' '));
}

TEST_F(SessionTest, CtrlRResendsTheScreenAndIsNeverReturned) {
  InstallEzycom();
  InstallExitInfo(RemoteCaller());
  ConnectCaller();
  InstallTune();
  std::string before;
  sim_->CallerTypes(1000, "A");
  sim_->At(1400, [&](host::SimHost& h) { before = h.tx; });
  sim_->CallerTypes(1500, "\x12");
  sim_->CallerTypes(2000, "\r");
  EXPECT_EQ(Run(), 0);
  const std::string& tx = sim_->tx;
  // The reason field with the A typed in it, then the resend: home, the top
  // rows with their colours.
  ASSERT_EQ(tx.substr(0, before.size()), before);
  EXPECT_NE(before.find('A'), std::string::npos);
  std::string resend = tx.substr(before.size());
  // The three lengths are those of the sequences compared: cursor home 6, attribute reset 4 and
  // the first colour 10.
  ASSERT_EQ(resend.substr(0, 6 + 4 + 10), "\x1b[1;1H\x1b[0m\x1b[0;37;40m");
  EXPECT_NE(resend.find("DUOLIN version 0.20"), std::string::npos);
  EXPECT_EQ(tx.find("\x12"), std::string::npos);
}

// The exit code 100 is the run-time's read error and has nothing to do with the file's 100 bytes;
// a 10-byte file is logged with the same code. The failure comes before the node log is created,
// and the short file is left as it was.
TEST_F(SessionTest, RunTimeErrorOnAShortExitInfo) {
  InstallEzycom();
  WriteFile(dir_ / "exitinfo.1", std::string(100, 'x'));
  EXPECT_EQ(Run(), 100);
  // The segment and offset are matched only by shape, four hex digits each, so the test does not
  // depend on an address.
  std::regex line("> 05\\.03\\.1997  21:04:09  [0-9A-F]{4}:[0-9A-F]{4} in " + dir_.path() +
                  "/duolin CODE:100@READ ERROR\r\n");
  EXPECT_TRUE(std::regex_match(File("error.kq"), line)) << File("error.kq");
  EXPECT_EQ(sim_->console, "DUOLIN version 0.20\n[SYS] look into ERROR.KQ for further details\n" + kBanner);
  EXPECT_FALSE(Has("KQLOG.1"));
  EXPECT_EQ(File("exitinfo.1"), std::string(100, 'x'));
  // A local run draws the notice on the sysop's screen only.
  EXPECT_TRUE(sim_->tx.empty());
  EXPECT_EQ(RowTrim(3), "[SYS] RunTimeError occured - Please dial again and inform the SysOp");
}

TEST_F(SessionTest, FailedWriteBackIsARunTimeErrorEvenWhileTheLineIsStuck) {
  for (bool stuck : {false, true}) {
    SCOPED_TRACE(stuck);
    TearDown();
    SetUp();
    InstallEzycom();
    InstallExitInfo(RemoteCaller());
    ConnectCaller();
    sim_->At(1000, [this](host::SimHost&) {
      std::filesystem::remove(dir_ / "exitinfo.1");
      std::filesystem::create_directory(dir_ / "exitinfo.1");
    });
    InstallTune();
    sim_->CallerTypes(2000, "\r\x1b");  // the reason, then the caller ends the page
    // The closing screen is out when the peer stalls; the notice then cannot leave.
    // (The page's one pass ends at 2.14 s, the notice follows a second later.)
    if (stuck) sim_->At(3100, [](host::SimHost& h) { h.tx_blocked = true; });
    EXPECT_EQ(Run(), 5);
    EXPECT_NE(File("error.kq").find(" CODE:5@ACCESS ERROR (SHARE)\r\n"), std::string::npos);
    EXPECT_EQ(File("KQLOG.1"), kHeader + kPaged);
    const std::string notice = "\r\n[SYS] RunTimeError occured - Please dial again and inform the SysOp\r\n";
    EXPECT_TRUE(EndsWith(sim_->tx, kClosingScreen + (stuck ? "" : notice))) << sim_->tx;
    // The notice waits for the line a bounded time and never runs the
    // watchdogs (the idle caller's countdown would end the run as a success).
    // The simulated host idles to whole seconds: up to one more.
    EXPECT_LT(sim_->now_ms(), 3100u + 5000u + 2000u);
  }
}

// A write the disk refuses (here a log that is the full device) is the
// run-time's write error 101 in error.kq and in the exit code, not a DOS code.
TEST_F(SessionTest, FailedWriteEndsAsWriteError101) {
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  struct Case {
    const char* file;
    std::vector<std::string> args;
  };
  for (const Case& c : {Case{"KQLOG.1", {}}, Case{"DUOLIN1.LOG", {"/F"}}}) {
    SCOPED_TRACE(c.file);
    TearDown();
    SetUp();
    WriteFile(dir_ / "CONFIG.EZY", testing_support::ConfigImage(dir_.path() + "/"));
    WriteFile(dir_ / "CONSTANT.EZY", testing_support::ConstantImage("Mara Quill", "Sysop", "Harbour Town"));
    WriteFile(dir_ / "ONLINE.BBS", std::string(128, '\0'));
    // The link must be in place before Run(), so that opening the log leads to the device, where
    // every write fails for lack of space.
    std::filesystem::create_symlink("/dev/full", dir_ / c.file);
    sim_->LocalTypes(1000, "\x11");
    EXPECT_EQ(Run(c.args), 101);
    const std::string kq = File("error.kq");
    // The expected ending is 22 characters long. A shorter file is compared whole, which avoids an
    // unsigned wrap and shows its content in the failure message.
    EXPECT_EQ(kq.size() > 22 ? kq.substr(kq.size() - 22) : kq, "CODE:101@WRITE ERROR\r\n") << kq;
  }
}

// A run that ends on a missing file leaves one line for standard error: the
// file, the Linux directory it was looked for in and the setting that moves
// it. Other ends leave none.
TEST_F(SessionTest, AnEndOnAMissingFileSaysWhereItLooked) {
  struct Case {
    const char* name;
    bool ezycom, online, cfg;
    std::vector<std::string> args;
    int code;
    std::vector<std::string> says;
  } cases[] = {
      {"no_dorinfo",
       false,
       false,
       false,
       {},
       66,
       {"duolin: dorinfo1.DEF: not found in ", "EZY=", "/D<file>"}},
      {"no_online_bbs",
       true,
       false,
       true,
       {"/F"},
       2,
       {"duolin: ONLINE.BBS: not found in ", "the online path in CONFIG.EZY"}},
      {"no_chat_layout", true, true, false, {"/F"}, 2, {"duolin: duolin0.cfg: not found in ", "PATH.ANS"}},
      {"orderly_end", true, true, true, {}, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    if (c.ezycom) {
      WriteFile(dir_ / "CONFIG.EZY", testing_support::ConfigImage(dir_.path() + "/"));
      WriteFile(dir_ / "CONSTANT.EZY", testing_support::ConstantImage("Mara Quill", "Sysop", "Harbour Town"));
    }
    if (c.online) WriteFile(dir_ / "ONLINE.BBS", std::string(128, '\0'));
    if (c.cfg) WriteFile(dir_ / "duolin0.cfg", "layout\r\n");
    sim_->LocalTypes(1000, "\x11");
    EXPECT_EQ(Run(c.args), c.code);
    const std::string& note = app::EndNote();
    if (c.says.empty()) {
      EXPECT_EQ(note, "");
      continue;
    }
    EXPECT_EQ(note.rfind(c.says[0] + dir_.path(), 0), 0u) << note;
    for (const std::string& part : c.says)
      EXPECT_NE(note.find(part), std::string::npos) << part << " in " << note;
    EXPECT_EQ(note.find('\n'), std::string::npos) << "one line";
  }
}

TEST_F(SessionTest, ErrorLogThatCannotBeOpenedStillShowsTheOriginalError) {
  InstallEzycom();
  WriteFile(dir_ / "exitinfo.1", std::string(10, 'x'));
  std::filesystem::create_directory(dir_ / "error.kq");
  int code = Run();
  EXPECT_EQ(code, 5);
  // The error's own line on the console, then the runtime's for the second.
  std::regex console("DUOLIN version 0\\.20\n> 05\\.03\\.1997  21:04:09  [0-9A-F]{4}:[0-9A-F]{4} in " +
                     dir_.path() +
                     "/duolin CODE:100@READ ERROR\nRuNTiMe eRRoR 005 aT [0-9A-F]{4}:[0-9A-F]{4}\\.\n");
  EXPECT_TRUE(std::regex_match(sim_->console, console)) << sim_->console;
}

// CONFIG.EZY is read before the version line is printed, so a file that ends too early leaves just
// the runtime's own message: no version, no banner and no error.kq.
TEST_F(SessionTest, ShortConfigIsReportedByTheRuntimeAlone) {
  WriteFile(dir_ / "CONFIG.EZY", std::string(6000, '\0'));
  WriteFile(dir_ / "CONSTANT.EZY", testing_support::ConstantImage("Mara Quill", "Sysop", "Harbour Town"));
  EXPECT_EQ(Run(), 100);
  std::regex console("RuNTiMe eRRoR 100 aT [0-9A-F]{4}:[0-9A-F]{4}\\.\n");
  EXPECT_TRUE(std::regex_match(sim_->console, console)) << sim_->console;
  EXPECT_FALSE(Has("error.kq"));
}

TEST_F(SessionTest, NodeLogThatCannotBeCreatedEndsWithARedLine) {
  InstallEzycom();
  std::filesystem::create_directory(dir_ / "KQLOG.1");
  EXPECT_EQ(Run(), 73);
  std::string expect_line = "\xFE couldn't create logfile: " + dir_.path() + "/KQLOG.1";
  EXPECT_EQ(sim_->console, "DUOLIN version 0.20\n" + expect_line + "\n" + kBanner);
}

TEST_F(SessionTest, NodeNumbersFromTheCommandLine) {
  struct Case {
    std::string arg;
    std::string log;
    std::string tag;
  };
  // The number is kept in a byte, so 300 becomes 300 - 256 = 44, and text that is no number gives
  // 0. A dash and a lower-case letter work as well, and the unknown arguments before it are
  // ignored. The file name takes the number unpadded, the tag pads it to three digits.
  for (const Case& c : {Case{"/N12", "KQLOG.12", "[NODE:012]"}, Case{"-n300", "KQLOG.44", "[NODE:044]"},
                        Case{"/Nabc", "KQLOG.0", "[NODE:000]"}}) {
    SCOPED_TRACE(c.arg);
    TearDown();
    SetUp();
    InstallEzycom();
    InstallTune();
    sim_->LocalTypes(1000, "\r");
    EXPECT_EQ(Run({"/x", "junk", c.arg}), 0);
    EXPECT_NE(File(c.log).find("Starting Session " + c.tag), std::string::npos);
  }
}

TEST_F(SessionTest, SessionsAppendToTheNodeLog) {
  InstallEzycom();
  InstallTune();
  sim_->LocalTypes(1000, "\r\x1b");
  EXPECT_EQ(Run(), 0);
  std::string first = File("KQLOG.1");
  sim_ = std::make_unique<host::SimHost>(dir_.path(), host::DateTime{1997, 3, 6, 9, 5, 3, 0, 4});
  sim_->env["EZY"] = dir_.path();
  sim_->LocalTypes(1000, "\r\x1b");
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(File("KQLOG.1"), first +
                                 "_ __ __ __ DATE: 6.3.1997\r\n> 09:05:03 Starting Session [NODE:001]\r\n"
                                 "> 09:05:03 system.os: DOS\r\n> 09:05:03 [DUOLIN] Paged SysOp\r\n"
                                 "> 09:05:05 Closing Session\r\n");
}

// The door's home: --home=DIR, else DUOLIN_HOME, else the program's
// directory. With /D the node log is made there, and the control file's
// relative PATH.ANS is taken from there, whatever the current directory is.
TEST_F(SessionTest, TheDoorsHomeComesFromTheOptionThenTheVariableThenTheProgram) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string env;   // DUOLIN_HOME, below the system directory; empty for none
    std::string home;  // where the log is made, below the system directory
  } cases[] = {
      {"the program's directory", {}, "", ""},
      {"the variable", {}, "from-env", "from-env"},
      {"the option wins", {"--home=DIR/from-option"}, "from-env", "from-option"},
      {"a relative option", {"--home=relative"}, "", "relative"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    for (const char* sub : {"from-env", "from-option", "relative"})
      std::filesystem::create_directory(dir_ / sub);
    const std::string home = c.home.empty() ? dir_.path() : dir_ / c.home;
    // The chat's layout only in a "screens" directory below the home.
    std::filesystem::create_directory(home + "/screens");
    WriteFile(home + "/screens/duolin0.cfg", "layout\r\n");
    WriteFile(home + "/orvane.ctl", "[DUOLIN]\r\nPATH.ANS screens\r\n[END]\r\n");
    WriteFile(dir_ / "dorinfo1.DEF",
              "BBS\r\nSYS\r\nOP\r\nCOM0\r\n0\r\n0\r\nADA\r\nL\r\nHT\r\n1\r\n10\r\n60\r\n");
    if (!c.env.empty()) sim_->env["DUOLIN_HOME"] = dir_ / c.env;
    std::vector<std::string> args{"/F", "/D" + (dir_ / "dorinfo1.DEF")};
    for (const std::string& a : c.args) {
      std::string arg = a;
      if (arg.find("DIR") != std::string::npos) arg.replace(arg.find("DIR"), 3, dir_.path());
      args.push_back(arg);
    }
    sim_->LocalTypes(1000, "\x11");
    EXPECT_EQ(Run(args), 0) << File("error.kq");
    EXPECT_TRUE(testing_support::Exists(home + "/KQLOG.1")) << home;
    EXPECT_TRUE(testing_support::Exists(home + "/DUOLIN1.LOG"))
        << "the chat ran, its layout found from the home";
    for (const char* other : {"", "/from-env", "/from-option", "/relative"}) {
      if (dir_.path() + other == home) continue;
      EXPECT_FALSE(testing_support::Exists(dir_.path() + other + "/KQLOG.1")) << other;
    }
  }
}

}  // namespace
