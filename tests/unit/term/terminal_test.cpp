// The output channel, the watchdog helpers and the event banner on the
// simulated host.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "core/caller.h"
#include "support/chat_unit_fixture.h"
#include "sysop/statusbar.h"
#include "term/ansi.h"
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
  // The 1 that starts a bright foreground resets nothing, so the blink from background 9 is still
  // set: 0x80 + 15. The 0 that starts a dark foreground does reset it.
  EXPECT_EQ(sim_->screen().TextAttr(), 0x8F);  // blink stays
  term::SetColour(7, 0);
  EXPECT_EQ(sim_->screen().TextAttr(), 0x07);
  EXPECT_EQ(Sent(), "\x1b[0;37;44;5m\x1b[1;37;40m\x1b[0;37;40m");
  term::SetAttr(0x8E);
  // 0x8E splits into blink, background 0 and foreground 14.
  EXPECT_EQ(Sent(), "\x1b[1;33;40;5m");
}

TEST_F(OutputTest, GotoOutsideTheWindowStillGoesToTheCaller) {
  sim_->screen().GotoXY(3, 4);
  term::GotoXY(0, 5);
  // Column 0 lies outside the window, so the local cursor stays where it was while the caller gets
  // the sequence as asked.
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
  // The second save overwrote the first, so this goes to 9,7 and not to 2,2. The colour is sent
  // again after the position.
  term::RestoreCursor();
  EXPECT_EQ(CursorX(), 9);
  EXPECT_EQ(CursorY(), 7);
  EXPECT_EQ(Sent(), "\x1b[7;9H\x1b[0;37;40m");
}

TEST_F(OutputTest, SendBlockRetriesPartialWritesWithoutLosingBytes) {
  // These limits make for partial writes, one of them taking nothing at all; the 20 characters
  // must still arrive complete and in order.
  sim_->accept_limits = {3, 0, 5, 1};
  std::string text = "0123456789abcdefghij";
  term::SendText(text);
  EXPECT_EQ(Sent(), text);
  EXPECT_GT(sim_->idle_calls, 0u);  // it yielded between partial writes
}

TEST_F(OutputTest, SendBlockStopsWhenTheCarrierGoes) {
  sim_->accept_limits = {4};
  // The carrier drops a millisecond later, when 4 of the 10 bytes have gone; the send has to give
  // up then and not wait for the line.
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

// A redraw gathered into one block against the same pieces sent one by one
// through GotoXY, SetAttr and SendText: the caller's bytes, the line's
// writes, the local screen, cursor and colour are the same, whether the
// line is there or not, the session is local, the caller's screen is off,
// blocks go out at once, the first look at the clock ends the session, or
// the turn passes its collecting limit in the middle.
class RedrawTest : public RemoteLineTest {
 protected:
  struct Piece {
    enum Kind { kGoto, kAttr, kText } kind;
    uint8_t col = 0, row = 0, attr = 0;
    std::string text;
  };
  struct Seen {
    std::string tx;
    std::vector<std::size_t> writes;
    std::vector<host::Cell> cells;
    int x = 0, y = 0;
    uint8_t attr = 0;
  };
  static Piece Goto(uint8_t col, uint8_t row) { return {Piece::kGoto, col, row, 0, ""}; }
  static Piece Attr(uint8_t a) { return {Piece::kAttr, 0, 0, a, ""}; }
  static Piece Text(std::string t) { return {Piece::kText, 0, 0, 0, std::move(t)}; }

  // The pieces from a fresh start, set up by `prepare`, one by one or gathered.
  Seen Run(const std::vector<Piece>& pieces, const std::function<void()>& prepare, bool gathered) {
    TearDown();
    SetUp();
    seen_ = 0;
    prepare();
    if (gathered) {
      term::Redraw out;
      for (const Piece& p : pieces) {
        if (p.kind == Piece::kGoto) out.Goto(p.col, p.row);
        if (p.kind == Piece::kAttr) out.Attr(p.attr);
        if (p.kind == Piece::kText) out.Text(p.text);
      }
      out.Send();
    } else {
      for (const Piece& p : pieces) {
        if (p.kind == Piece::kGoto) term::GotoXY(p.col, p.row);
        if (p.kind == Piece::kAttr) term::SetAttr(p.attr);
        if (p.kind == Piece::kText) term::SendText(p.text);
      }
    }
    Seen s;
    s.x = CursorX();
    s.y = CursorY();
    s.attr = sim_->screen().TextAttr();
    s.cells = sim_->screen().Cells();
    s.tx = Sent();
    for (const auto& w : sim_->tx_writes) s.writes.push_back(w.second);
    return s;
  }
};

// A redraw's colour is set on the local screen as the interpreter would set
// it from the sequence, whatever attribute the screen had.
TEST_F(RedrawTest, ColourSetAsTheInterpreterReadsItsSequence) {
  core::Flags.LocalMode = true;
  host::Screen& screen = sim_->screen();
  for (int a = 0; a < 256; ++a) {
    const auto attr = static_cast<uint8_t>(a);
    EXPECT_EQ(term::ColourSequence(attr), term::AnsiColour(attr & 15, attr >> 4));
    for (uint8_t before : {0x00, 0x07, 0x70, 0x8F, 0xFF}) {
      screen.SetTextAttr(before);
      const std::string_view seq = term::ColourSequence(attr);
      term::RenderLocal(screen, reinterpret_cast<const uint8_t*>(seq.data()), seq.size());
      const uint8_t interpreted = screen.TextAttr();
      screen.SetTextAttr(before);
      term::Redraw out;
      out.Attr(attr);
      out.Send();
      EXPECT_EQ(screen.TextAttr(), interpreted) << "attribute " << a << " after " << int{before};
    }
  }
}

TEST_F(RedrawTest, SameBytesAndScreenAsThePiecesOneByOne) {
  // Rows of a window: moves, colours, text with Ctrl-A, and a lone ESC in
  // the text that must not start a sequence with the next piece.
  const std::vector<Piece> rows = {
      Goto(2, 14),  Attr(0x0E),  Text("Hello"), Attr(0x07),       Text(" wor\x01ld "),
      Text("\x1b"), Text("[2J"), Goto(2, 15),   Attr(0x83),       Text(std::string(70, ' ')),
      Goto(0, 16),  Text("x"),   Goto(2, 14),   Text("\x01\x01"), Attr(0x1F)};
  std::vector<Piece> big = rows;
  big.insert(big.begin(), Text(std::string(200, 'b')));  // crosses the collecting limit
  struct Case {
    const char* what;
    const std::vector<Piece>* pieces;
    std::function<void(host::SimHost&)> prepare;
  } cases[] = {
      {"a plain redraw", &rows, [](host::SimHost&) {}},
      {"no carrier", &rows, [](host::SimHost& h) { h.carrier = false; }},
      {"a local session", &rows, [](host::SimHost&) { core::Flags.LocalMode = true; }},
      {"the caller's screen off", &rows, [](host::SimHost&) { core::Flags.RemoteScreen = false; }},
      {"every block at once", &rows, [](host::SimHost&) { term::Out.CollectTurns = false; }},
      {"the first look ends the session", &rows,
       [](host::SimHost& h) {
         term::Watch.InactivitySeconds = 0;
         term::Watch.EkgShown = true;
         h.Sleep(1000);  // the next Tick counts the last second
       }},
      {"the limit passed in the middle", &big,
       [](host::SimHost& h) {
         h.accept_limits = {4000, 300};
         term::SendText(std::string(64 * 1024 - 150, 'a'));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Seen one = Run(
        *c.pieces, [&] { c.prepare(*sim_); }, false);
    const Seen gathered = Run(
        *c.pieces, [&] { c.prepare(*sim_); }, true);
    EXPECT_EQ(gathered.tx, one.tx);
    EXPECT_EQ(gathered.writes, one.writes);
    EXPECT_TRUE(gathered.cells == one.cells);
    EXPECT_EQ(gathered.x, one.x);
    EXPECT_EQ(gathered.y, one.y);
    EXPECT_EQ(gathered.attr, one.attr);
  }
  // The plain redraw reached the caller and the screen at all.
  const Seen plain = Run(
      rows, [] {}, true);
  EXPECT_NE(plain.tx.find("\x1b[14;2H\x1b[1;33;40mHello\x1b[0;37;40m world \x1b[2J"), std::string::npos);
  EXPECT_EQ(RowTrim(14), " Hello world [2J");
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
  // Offset 34 is column 35: the eight characters of the text and the two sides of the frame fill
  // columns 35 to 44.
  EXPECT_EQ(sim_->screen().RowText(11).substr(34, 10), "\xDA\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xBF");
  EXPECT_EQ(sim_->screen().RowText(12).substr(34, 10), "\xB3TiME OUT\xB3");
  EXPECT_EQ(sim_->screen().RowText(13).substr(34, 10), "\xC0\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xD9");
  EXPECT_EQ(AttrAt(35, 12), 4);   // the frame in red
  EXPECT_EQ(AttrAt(36, 12), 12);  // the text in light red
  // The text starts at column 36, so its blank is at column 40 and the cursor stands just behind
  // it.
  EXPECT_EQ(CursorX(), 41);
  EXPECT_EQ(CursorY(), 12);
  EXPECT_EQ(Sent(), "");  // the caller sees nothing of it
}

using WatchTest = RemoteLineTest;

TEST_F(WatchTest, CallerKeyFirstAndCtrlRNeverReturned) {
  sim_->keys.push_back(host::Key{'L', 0});
  sim_->rx.push_back('\x12');
  sim_->rx.push_back('R');
  // The L was queued first, yet the caller's side is read before it. LastKeyLocal is set anew with
  // every key returned.
  EXPECT_EQ(term::GetKey(), 'R');
  EXPECT_FALSE(core::Flags.LastKeyLocal);
  EXPECT_EQ(term::GetKey(), 'L');
  EXPECT_TRUE(core::Flags.LastKeyLocal);
}

// A key of the caller's that comes in while an idle pass hands the turn's
// output to a line that takes it slowly ends the pass: the sleep to the next
// minute that would have followed is not begun (the host's wait does not
// wait for input already read in). On a line that takes all at once the
// door sleeps to the key as before.
TEST_F(WatchTest, KeyThatCameWhileTheOutputWentEndsTheSleep) {
  for (const bool slow_line : {false, true}) {
    SCOPED_TRACE(slow_line ? "the line takes 1000 bytes a write" : "the line takes all at once");
    TearDown();
    SetUp();
    seen_ = 0;
    term::SendText(std::string(4000, 'e'));  // the turn's output, not handed over yet
    if (slow_line) sim_->accept_limits = {1000};
    const uint64_t start = sim_->now_ms();
    sim_->CallerTypes(start + 1, "b");
    term::SleepUntilDue();
    EXPECT_EQ(Sent(), std::string(4000, 'e'));
    EXPECT_TRUE(term::Watchdogs());
    EXPECT_EQ(term::GetKey(), 'b');
    // 21:04:09 and nothing due before the minute: a sleep would end at 21:05:00.
    EXPECT_LT(sim_->now_ms() - start, 5000u);
  }
}

TEST_F(WatchTest, ExtendedKeysTheHotkeysDoNotTakeArriveAsScanCodes) {
  sim_->keys.push_back(host::Key{0, 0x48});  // cursor up
  EXPECT_EQ(term::GetKey(), 72);
  sim_->keys.push_back(host::Key{0, 0x3C});  // F2: taken by the hotkeys
  sim_->keys.push_back(host::Key{'z', 0});
  // F2 is used up inside GetKey(), which goes on to the next key; what is left of it is the
  // changed status page.
  EXPECT_EQ(term::GetKey(), 'z');
  EXPECT_EQ(sysop::Status.StatusPage, 1);
}

TEST_F(WatchTest, TicksElapsedAfterMoreThanTwoTicks) {
  uint32_t mark = sim_->BiosTicks();
  EXPECT_FALSE(term::TicksElapsed(mark));
  // A BIOS tick lasts about 55 ms, so 120 ms hold two ticks and the 200 ms reached below hold
  // three.
  sim_->Sleep(120);  // two ticks: not yet
  EXPECT_FALSE(term::TicksElapsed(mark));
  sim_->Sleep(80);  // three
  EXPECT_TRUE(term::TicksElapsed(mark));
  // A true result moves the mark forward, so the count starts again from there.
  EXPECT_FALSE(term::TicksElapsed(mark));
}

TEST_F(WatchTest, ASleepAKeyEndsIsCountedWholeByALateTick) {
  const host::DateTime from = sim_->Now();
  const int16_t before = term::Watch.InactivitySeconds;
  sim_->CallerTypes(sim_->now_ms() + 10500, "b");
  const int slept = term::SleepUntilDue();
  EXPECT_GE(slept, 10);
  // The key's own work takes the door past another second before the next
  // Tick: that second counts too.
  sim_->Sleep(1000);
  const host::DateTime at = sim_->Now();
  const int passed = at.minute * 60 + at.second - (from.minute * 60 + from.second);
  ASSERT_EQ(passed, slept + 1);
  term::Tick();
  EXPECT_EQ(term::Watch.InactivitySeconds, before - passed);
  EXPECT_FALSE(term::Tick());  // and none twice
  EXPECT_EQ(term::Watch.InactivitySeconds, before - passed);
}

TEST_F(WatchTest, TickCountsEachObservedSecondOnce) {
  int16_t before = term::Watch.InactivitySeconds;
  EXPECT_FALSE(term::Tick());  // same second as set up
  sim_->Sleep(1000);
  EXPECT_FALSE(term::Tick());
  EXPECT_FALSE(term::Tick());
  // Two polls in the same second take off one second, not two.
  EXPECT_EQ(term::Watch.InactivitySeconds, before - 1);
  sim_->Sleep(5000);  // several seconds unpolled count as one
  term::Tick();
  EXPECT_EQ(term::Watch.InactivitySeconds, before - 2);
}

}  // namespace
