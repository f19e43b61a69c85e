// The output channel, the watchdog helpers and the event banner on the
// simulated host.
#include <gtest/gtest.h>

#include <cmath>

#include "core/caller.h"
#include "support/chat_unit_fixture.h"
#include "sysop/statusbar.h"
#include "term/input.h"
#include "term/output.h"

namespace {

using chat_unit::RemoteLineTest;

TEST(AnsiColour, Table) {
  struct Case {
    uint8_t fg, bg;
    const char* seq;
  } cases[] = {
      {7, 0, "\x1b[0;37;40m"}, {15, 1, "\x1b[1;37;44m"}, {14, 12, "\x1b[1;33;41;5m"},
      {16, 0, "\x1b[;40m"},    {16, 16, "\x1b[m"},       {0, 7, "\x1b[0;30;47m"},
  };
  for (const Case& c : cases) EXPECT_EQ(term::AnsiColour(c.fg, c.bg), c.seq);
}

using OutputTest = RemoteLineTest;

TEST_F(OutputTest, SendTextDropsCtrlAOnBothSides) {
  term::SendText(std::string("\x01\x01"));
  EXPECT_EQ(Sent(), "");
  sim_->screen().GotoXY(1, 1);
  term::SendText(
      std::string("A\x01"
                  "B"));
  EXPECT_EQ(Sent(), "AB");
  EXPECT_EQ(RowTrim(1), "AB");
}

TEST_F(OutputTest, ColourSequencesKeepOrClearBlinkOnBothSides) {
  term::SetColour(7, 9);
  term::SetColour(15, 0);
  EXPECT_EQ(sim_->screen().TextAttr(), 0x8F);  // blink stays
  term::SetColour(7, 0);
  EXPECT_EQ(sim_->screen().TextAttr(), 0x07);
  EXPECT_EQ(Sent(), "\x1b[0;37;44;5m\x1b[1;37;40m\x1b[0;37;40m");
  term::SetAttr(0x8E);
  EXPECT_EQ(Sent(), "\x1b[1;33;40;5m");
}

TEST_F(OutputTest, GotoOutsideTheWindowStillGoesToTheCaller) {
  sim_->screen().GotoXY(3, 4);
  term::GotoXY(0, 5);
  EXPECT_EQ(CursorX(), 3);
  EXPECT_EQ(CursorY(), 4);
  EXPECT_EQ(Sent(), "\x1b[5;0H");
}

TEST_F(OutputTest, SaveAndRestoreCursorIsOneSlot) {
  term::GotoXY(2, 2);
  term::SaveCursor();
  term::GotoXY(9, 7);
  term::SaveCursor();
  term::GotoXY(1, 1);
  Sent();
  term::RestoreCursor();
  EXPECT_EQ(CursorX(), 9);
  EXPECT_EQ(CursorY(), 7);
  EXPECT_EQ(Sent(), "\x1b[7;9H\x1b[0;37;40m");
}

TEST_F(OutputTest, SendBlockRetriesPartialWritesWithoutLosingBytes) {
  sim_->accept_limits = {3, 0, 5, 1};
  std::string text = "0123456789abcdefghij";
  term::SendText(text);
  EXPECT_EQ(Sent(), text);
  EXPECT_GT(sim_->idle_calls, 0u);  // it yielded between partial writes
}

TEST_F(OutputTest, SendBlockStopsWhenTheCarrierGoes) {
  sim_->accept_limits = {4};
  sim_->At(sim_->now_ms() + 1, [](host::SimHost& h) { h.carrier = false; });
  term::SendText("0123456789");
  EXPECT_EQ(Sent(), "0123");
  EXPECT_EQ(RowTrim(1).substr(0, 10), "0123456789");  // still drawn locally
}

TEST_F(OutputTest, LocalModeNeverTouchesTheLine) {
  core::Flags.LocalMode = true;
  term::SendText("x");
  term::GotoXY(1, 1);
  term::ClearScreen();
  EXPECT_EQ(Sent(), "");
}

TEST(EkgOffset, Table) {
  term::Watch.InactivitySeconds = 20;
  const int expect[] = {0, -1, -2, -3, -4, -5, -4, -3, -2, -1, 0, 1, 2, 3, 2, 1, 0};
  for (int step = 0; step <= 16; ++step)
    EXPECT_EQ(term::EkgOffset(static_cast<int8_t>(step)), expect[step]) << step;
  term::Watch.InactivitySeconds = 4;
  EXPECT_EQ(term::EkgOffset(3), 0);  // a flat line at the end
}

// The wave drawn from the door's own sine table is the library's sine,
// rounded half away from zero, at every amplitude and column it draws.
TEST(EkgWave, MatchesTheLibrarySine) {
  for (int amplitude = 0; amplitude <= 8; ++amplitude)
    for (int c = 0; c <= 87; ++c)
      EXPECT_EQ(term::EkgWave(static_cast<uint8_t>(amplitude), c),
                static_cast<int>(std::lround(amplitude * std::sin(c * 4.5 * M_PI / 180.0))))
          << "amplitude " << amplitude << ", column " << c;
  EXPECT_EQ(term::EkgWave(8, 20), 8);   // 90 degrees: the crest
  EXPECT_EQ(term::EkgWave(8, 60), -8);  // 270 degrees: the trough
  EXPECT_EQ(term::EkgWave(8, 40), 0);   // 180 degrees
}

using BannerTest = RemoteLineTest;

TEST_F(BannerTest, BoxInTheMiddleOfTheWindowAndTheCursorAfterTheBlank) {
  sim_->screen().Window(1, 1, 80, 25);
  term::EventBanner("TiME OUT");
  EXPECT_EQ(sim_->screen().RowText(11).substr(34, 10), "\xDA\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xBF");
  EXPECT_EQ(sim_->screen().RowText(12).substr(34, 10), "\xB3TiME OUT\xB3");
  EXPECT_EQ(sim_->screen().RowText(13).substr(34, 10), "\xC0\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xD9");
  EXPECT_EQ(AttrAt(35, 12), 4);   // the frame in red
  EXPECT_EQ(AttrAt(36, 12), 12);  // the text in light red
  EXPECT_EQ(CursorX(), 41);
  EXPECT_EQ(CursorY(), 12);
  EXPECT_EQ(Sent(), "");  // the caller sees nothing of it
}

using WatchTest = RemoteLineTest;

TEST_F(WatchTest, CallerKeyFirstAndCtrlRNeverReturned) {
  sim_->keys.push_back(host::Key{'L', 0});
  sim_->rx.push_back('\x12');
  sim_->rx.push_back('R');
  EXPECT_EQ(term::GetKey(), 'R');
  EXPECT_FALSE(core::Flags.LastKeyLocal);
  EXPECT_EQ(term::GetKey(), 'L');
  EXPECT_TRUE(core::Flags.LastKeyLocal);
}

TEST_F(WatchTest, ExtendedKeysTheHotkeysDoNotTakeArriveAsScanCodes) {
  sim_->keys.push_back(host::Key{0, 0x48});  // cursor up
  EXPECT_EQ(term::GetKey(), 72);
  sim_->keys.push_back(host::Key{0, 0x3C});  // F2: taken by the hotkeys
  sim_->keys.push_back(host::Key{'z', 0});
  EXPECT_EQ(term::GetKey(), 'z');
  EXPECT_EQ(sysop::Status.StatusPage, 1);
}

TEST_F(WatchTest, TicksElapsedAfterMoreThanTwoTicks) {
  uint32_t mark = sim_->BiosTicks();
  EXPECT_FALSE(term::TicksElapsed(mark));
  sim_->Sleep(120);  // two ticks: not yet
  EXPECT_FALSE(term::TicksElapsed(mark));
  sim_->Sleep(80);  // three
  EXPECT_TRUE(term::TicksElapsed(mark));
  EXPECT_FALSE(term::TicksElapsed(mark));
}

TEST_F(WatchTest, TickCountsEachObservedSecondOnce) {
  int16_t before = term::Watch.InactivitySeconds;
  EXPECT_FALSE(term::Tick());  // same second as set up
  sim_->Sleep(1000);
  EXPECT_FALSE(term::Tick());
  EXPECT_FALSE(term::Tick());
  EXPECT_EQ(term::Watch.InactivitySeconds, before - 1);
  sim_->Sleep(5000);  // several seconds unpolled count as one
  term::Tick();
  EXPECT_EQ(term::Watch.InactivitySeconds, before - 2);
}

}  // namespace
