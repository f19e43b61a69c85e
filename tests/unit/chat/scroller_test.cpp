// The status scroller: what the box shows at every step, the restart of a
// text with SUXX, flash texts, and the pacing, hold and halt of a running
// text inside a chat on the simulated clock.
#include "chat/scroller.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chat/chat.h"
#include "chat/loop.h"
#include "chat/state.h"
#include "core/log.h"
#include "support/chat_screen_fixture.h"

namespace {

using chat_screen_test::ChatScreenTest;

class Scroller : public ChatScreenTest {
 protected:
  // The 25 columns of the box, 7 to 31 of row 12.
  std::string Box() const { return Cells(7, 12, 25); }
  void ExpectBoxColour(uint8_t attr) const {
    for (int col = 7; col <= 31; ++col) EXPECT_EQ(AttrAt(col, 12), attr) << col;
  }
  // The box as it should show position `pos` of the padded text.
  static std::string Window(const std::string& text, int pos) {
    const std::string p = std::string(25, ' ') + text + std::string(25, ' ');
    return p.substr(static_cast<std::size_t>(pos == 0 ? 0 : pos - 1), 25);
  }
  chat::ChatState st_;
};

TEST_F(Scroller, TenCharacterTextRunsThroughPositionsOneTo36) {
  const std::string text = "0123456789";
  sim_->screen().GotoXY(12, 4);
  sim_->screen().SetTextAttr(0x1F);
  chat::StartScroller(st_, text);
  EXPECT_EQ(st_.ScrollPos, 1);
  EXPECT_EQ(Box(), std::string(25, ' '));
  ExpectBoxColour(0x74);
  // Nothing next to the box, and the cursor and colour are given back.
  EXPECT_EQ(sim_->screen().At(6, 12).ch, ' ');
  EXPECT_EQ(AttrAt(6, 12), 7);
  EXPECT_EQ(AttrAt(32, 12), 7);
  EXPECT_EQ(CursorX(), 12);
  EXPECT_EQ(CursorY(), 4);
  EXPECT_EQ(sim_->screen().TextAttr(), 0x1F);
  for (int pos = 2; pos <= 36; ++pos) {
    chat::ScrollerStep(st_);
    ASSERT_EQ(st_.ScrollPos, pos);
    ASSERT_EQ(Box(), Window(text, pos)) << pos;
    if (pos == 2) {
      EXPECT_EQ(Box(), std::string(24, ' ') + "0");
    } else if (pos == 26) {
      EXPECT_EQ(Box(), text + std::string(15, ' '));  // at the left edge
    } else if (pos == 36) {
      EXPECT_EQ(Box(), std::string(25, ' '));
    }
  }
  chat::ScrollerStep(st_);
  EXPECT_EQ(st_.ScrollPos, 0);
  EXPECT_EQ(Box(), std::string(25, ' '));
  EXPECT_EQ(sim_->screen().TextAttr(), 0x1F);
}

TEST_F(Scroller, BytesSentToTheCaller) {
  Sent();
  sim_->screen().GotoXY(3, 5);
  chat::StartScroller(st_, "Hi");
  chat::ScrollerStep(st_);
  EXPECT_EQ(Sent(), "\x1b[12;7H\x1b[0;31;47m" + std::string(25, ' ') + "\x1b[5;3H\x1b[0;37;40m" +
                        "\x1b[12;7H\x1b[0;31;47m" + std::string(24, ' ') + "H\x1b[5;3H\x1b[0;37;40m");
}

TEST_F(Scroller, TextsLongAndShort) {
  struct Case {
    std::string text;
    std::string kept;
    int last;  // the last position before the scroller stops
  };
  for (const Case& c :
       {Case{"", "", 26}, Case{"x", "x", 27}, Case{std::string(80, 'L'), std::string(80, 'L'), 106},
        Case{std::string(79, 'a') + "bcdef", std::string(79, 'a') + "b", 106}}) {
    SCOPED_TRACE(c.text.size());
    chat::StartScroller(st_, c.text);
    EXPECT_EQ(st_.ScrollText.str(), c.kept);
    int steps = 1;
    while (st_.ScrollPos != 0 && steps < 1000) {
      ASSERT_EQ(Box(), Window(c.kept, st_.ScrollPos));
      if (st_.ScrollPos == c.last) {
        chat::ScrollerStep(st_);
        EXPECT_EQ(st_.ScrollPos, 0);
        break;
      }
      chat::ScrollerStep(st_);
      ++steps;
    }
    EXPECT_EQ(steps, c.last);
    EXPECT_EQ(Box(), std::string(25, ' '));
  }
}

TEST_F(Scroller, SuxxStartsOverUntilHalted) {
  const std::string text = "Lag SUXX";
  chat::StartScroller(st_, text);
  std::vector<int> seen;
  for (int i = 0; i < 2 * 34 + 3; ++i) {
    chat::ScrollerStep(st_);
    seen.push_back(st_.ScrollPos);
    ASSERT_EQ(Box(), Window(text, st_.ScrollPos));
  }
  // 2 .. 34, then 1 (an empty box) and on again.
  EXPECT_EQ(seen[32], 34);
  EXPECT_EQ(seen[33], 1);
  EXPECT_EQ(seen[34], 2);
  EXPECT_EQ(seen[66], 34);
  EXPECT_EQ(seen[67], 1);
  // The exact case only: "suxx" stops as any other text.
  chat::StartScroller(st_, "lag suxx");
  for (int i = 0; i < 34; ++i) chat::ScrollerStep(st_);
  EXPECT_EQ(st_.ScrollPos, 0);
}

TEST_F(Scroller, FlashTexts) {
  struct Case {
    std::string text;
    std::string shown;
  };
  for (const Case& c :
       {Case{"%Be right back!", "     Be right back!      "}, Case{"%", std::string(25, ' ')},
        Case{"%OK!", "           OK!           "},
        Case{"%" + std::string(30, 'W') + "xyz", std::string(25, 'W')}, Case{"", std::string(25, ' ')}}) {
    SCOPED_TRACE(c.text);
    chat::StartScroller(st_, "running");
    for (int i = 0; i < 20; ++i) chat::ScrollerStep(st_);
    sim_->screen().GotoXY(40, 6);
    Sent();
    const uint64_t t0 = sim_->now_ms();
    chat::FlashText(st_, c.text);
    EXPECT_EQ(st_.ScrollPos, 0);  // the running text stops
    EXPECT_EQ(sim_->now_ms() - t0, 400u);
    EXPECT_EQ(Box(), c.shown);
    ExpectBoxColour(0x74);
    EXPECT_EQ(CursorX(), 40);
    EXPECT_EQ(CursorY(), 6);
    const std::string box = "\x1b[12;7H";
    EXPECT_EQ(Sent(), box + "\x1b[1;37;47m" + c.shown + box + "\x1b[1;30;47m" + c.shown + box +
                          "\x1b[0;31;47m" + c.shown + "\x1b[6;40H\x1b[0;37;40m");
  }
}

// A chat on the simulated clock: the caller calls up status text A with
// TAB A, the loop steps it about six times a second, holds it once at the
// left edge, Ctrl-S freezes it and TAB B starts the next from an empty box.
class ScrollerInChat : public Scroller {
 protected:
  void SetUp() override {
    Scroller::SetUp();
    Write("duolin0.cfg", Lines({"layout", "1", "3", "79", "10", "1", "14", "79", "21"}));
    Write("DUOLIN.STA", Lines({"A:Hello there", "B:Second text"}));
    core::OpenNodeLog();
    core::Session.ChatLogMode = 1;
  }
  void TearDown() override {
    core::CloseNodeLog();
    Scroller::TearDown();
  }
  // Copies the box at each moment of the chat.
  void SnapshotBox(uint64_t at_ms, std::string* out) {
    sim_->At(at_ms, [out](host::SimHost& h) { *out = h.screen().RowText(12).substr(6, 25); });
  }
};

TEST_F(ScrollerInChat, PacedHeldHaltedAndReplaced) {
  chat::Chat.ScrollHoldDelay = 5;
  const std::string first = "Hello there", second = "Second text";
  sim_->CallerTypes(1000, "\tA");
  sim_->CallerTypes(6500, "\x13");  // Ctrl-S: halt, a few steps after the hold
  sim_->CallerTypes(9500, "\tb");
  sim_->CallerTypes(12000, "\x11");  // Ctrl-Q
  // The box every 10 ms.
  constexpr uint64_t kFrom = 1000, kTo = 12000, kEvery = 10;
  std::vector<std::string> box((kTo - kFrom) / kEvery);
  for (std::size_t i = 0; i < box.size(); ++i) SnapshotBox(kFrom + i * kEvery + 5, &box[i]);
  chat::RunChat();

  // Position of a box in a text's run (2 up to L + 25: never empty).
  auto pos_of = [&](const std::string& b, const std::string& t) {
    for (int pos = 2; pos <= static_cast<int>(t.size()) + 25; ++pos)
      if (Window(t, pos) == b) return pos;
    return -1;
  };
  // Moments (ms) at which the first text reached each position.
  std::vector<uint64_t> reached(first.size() + 27, 0);
  for (std::size_t i = 0; i < box.size() && kFrom + i * kEvery < 6500; ++i) {
    const int pos = pos_of(box[i], first);
    if (pos > 0 && reached[static_cast<std::size_t>(pos)] == 0)
      reached[static_cast<std::size_t>(pos)] = kFrom + i * kEvery;
  }
  // Every position from 2 on was shown, each for one step of 3 BIOS ticks
  // (164.8 ms), except 26, which is held for 5 more.
  for (int pos = 2; pos <= 29; ++pos) ASSERT_GT(reached[static_cast<std::size_t>(pos)], 0u) << pos;
  for (int pos = 3; pos <= 29; ++pos) {
    const uint64_t step = reached[static_cast<std::size_t>(pos)] - reached[static_cast<std::size_t>(pos - 1)];
    const uint64_t want = pos == 27 ? 6 * 165 : 165;
    EXPECT_NEAR(static_cast<double>(step), static_cast<double>(want), 60.0) << pos;
  }
  // Halted: the box stays as it was from Ctrl-S until the next text.
  const std::size_t halt = (6520 - kFrom) / kEvery, next = (9490 - kFrom) / kEvery;
  for (std::size_t i = halt; i < next; ++i) ASSERT_EQ(box[i], box[halt]) << kFrom + i * kEvery;
  // frozen where it stood when Ctrl-S came, in the middle of its run
  EXPECT_EQ(box[halt], box[(6490 - kFrom) / kEvery]);
  EXPECT_GE(pos_of(box[halt], first), 29);
  // TAB b: the second text enters from the right edge.
  std::size_t i = next;
  while (i < box.size() && pos_of(box[i], second) < 0) ++i;
  ASSERT_LT(i, box.size());
  EXPECT_EQ(box[i], std::string(24, ' ') + "S");
  EXPECT_LE((kFrom + i * kEvery) - 9500, 200u);
}

}  // namespace
