// ANSI screens from files: sent byte for byte to the caller and drawn
// locally, up to 64000 bytes; hostile and broken files never escape the
// local window or change what is sent.
#include "term/ansifile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/chat_screen_fixture.h"
#include "term/ansi.h"

namespace {

using chat_screen_test::ChatScreenTest;

class AnsiFile : public ChatScreenTest {
 protected:
  bool Show(const std::string& name) { return term::ShowAnsiFile(Dir() + name); }
  // Marks rows 24 and 25 (the status bar) so that any change shows.
  void MarkStatusBar() {
    for (int row = 24; row <= 25; ++row)
      for (int col = 1; col <= 80; ++col) sim_->screen().Put(col, row, host::Cell{'#', 0x70});
  }
  void ExpectStatusBarUntouched() const {
    for (int row = 24; row <= 25; ++row)
      for (int col = 1; col <= 80; ++col)
        ASSERT_EQ(sim_->screen().At(col, row), (host::Cell{'#', 0x70})) << col;
  }
};

TEST_F(AnsiFile, SizeLimit) {
  struct Case {
    std::size_t size;
    bool shown;
  };
  for (const Case& c : {Case{0, true}, Case{1, true}, Case{63999, true}, Case{64000, true},
                        Case{64001, false}, Case{200000, false}}) {
    SCOPED_TRACE(c.size);
    std::string bytes(c.size, 'a');
    for (std::size_t i = 0; i < c.size; i += 97) bytes[i] = '\n';
    Write("S.ANS", bytes);
    sim_->screen().ClrScr();
    Sent();
    EXPECT_EQ(Show("S.ANS"), c.shown);
    EXPECT_EQ(Sent(), c.shown ? bytes : "");
    if (!c.shown) {
      EXPECT_EQ(sim_->screen().At(1, 1).ch, ' ');
    }
  }
}

TEST_F(AnsiFile, FilesThatDoNotOpenShowNothing) {
  std::filesystem::create_directory(Dir() + "ADIR.ANS");
  Write("HELD.ANS", "held");
  host::Files other({}, dir_->path());
  host::Res held = other.Open("HELD.ANS", host::Access::ReadWrite, host::Share::Exclusive);
  ASSERT_TRUE(held.ok());
  for (const char* name : {"MISSING.ANS", "NODIR/X.ANS", "ADIR.ANS", "HELD.ANS"}) {
    SCOPED_TRACE(name);
    Sent();
    EXPECT_FALSE(Show(name));
    EXPECT_EQ(Sent(), "");
    EXPECT_EQ(RowTrim(1), "");
  }
  other.Close(static_cast<int>(held.value));
  EXPECT_TRUE(Show("HELD.ANS"));
}

TEST_F(AnsiFile, SentUnchangedAndDrawnAsGlyphs) {
  const std::string bytes = std::string("\x01\x1a\x7f\xfe", 4) + "\x1b[1;31mX";
  Write("G.ANS", bytes);
  Sent();
  EXPECT_TRUE(Show("G.ANS"));
  EXPECT_EQ(Sent(), bytes);  // nothing filtered, not even Ctrl-A
  EXPECT_EQ(sim_->screen().At(1, 1).ch, 0x01);
  EXPECT_EQ(sim_->screen().At(2, 1).ch, 0x1a);  // no ^Z end for a screen file
  EXPECT_EQ(sim_->screen().At(5, 1), (host::Cell{'X', 0x0C}));
}

TEST_F(AnsiFile, LocalSessionDrawsOnlyLocally) {
  core::Flags.LocalMode = true;
  Write("L.ANS", "local");
  Sent();
  EXPECT_TRUE(Show("L.ANS"));
  EXPECT_EQ(Sent(), "");
  EXPECT_EQ(RowTrim(1), "local");
  // And a remote session without a local screen sends only.
  core::Flags.LocalMode = false;
  core::Flags.LocalScreen = false;
  sim_->screen().ClrScr();
  EXPECT_TRUE(Show("L.ANS"));
  EXPECT_EQ(Sent(), "local");
  EXPECT_EQ(RowTrim(1), "");
}

// Broken, hostile and binary files: each is sent as it is, the cursor stays
// in the window above the status bar, and a plain text afterwards lands
// where the cursor was left.
TEST_F(AnsiFile, HostileFiles) {
  std::string all_bytes;
  for (int i = 0; i < 256; ++i) all_bytes.push_back(static_cast<char>(i));
  std::string junk;
  uint32_t x = 12345;
  for (int i = 0; i < 60000; ++i) {
    x = x * 1103515245 + 12345;
    junk.push_back(static_cast<char>(x >> 24));
  }
  const std::vector<std::string> files = {
      "\x1b",
      "text\x1b[",
      "\x1b[31;4",
      "\x1b[99999999999;99999999999H",
      "\x1b[" + std::string(5000, '9') + "A",
      "\x1b[" + std::string(5000, ';') + "m",
      "\x1b[255;255H\x1b[0;0H\x1b[-5;-5H\x1b[$FF;$FFH",
      "\x1b[200B\x1b[200C\x1b[200A\x1b[200D",
      "\x1b[s\x1b[30;90H\x1b[u\x1b[s\x1b[u",
      "\x1b[2J\x1b[K\x1b[J\x1b[1J",
      "\x1b[1;5;7;8;30;47;100;255m",
      "\x1b\x1b\x1b[[[[mmm",
      "no ctrl-z at the end of this file, and no line end either",
      std::string(3000, '\n'),
      std::string(2000 * 80, 'w').substr(0, 64000),
      all_bytes + all_bytes,
      junk,
  };
  for (std::size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(i);
    Start(host::DateTime{1997, 3, 5, 21, 4, 9, 0, 3});
    MarkStatusBar();
    Write("H.ANS", files[i]);
    EXPECT_TRUE(Show("H.ANS"));
    EXPECT_EQ(Sent(), files[i]);
    host::Screen& s = sim_->screen();
    EXPECT_EQ(s.WinTop(), 1);
    EXPECT_EQ(s.WinBottom(), 23);
    EXPECT_GE(s.CursorRow(), 1);
    EXPECT_LE(s.CursorRow(), 23);
    EXPECT_GE(s.CursorCol(), 1);
    EXPECT_LE(s.CursorCol(), 80);
    ExpectStatusBarUntouched();
    // The next screen starts as plain text at the cursor.
    const int col = s.CursorCol(), row = s.CursorRow();
    Write("OK.ANS", "K");
    EXPECT_TRUE(Show("OK.ANS"));
    // (The window's last cell scrolls at once, so the K moves up a row.)
    if (!(col == 80 && row == 23)) {
      EXPECT_EQ(s.At(col, row).ch, 'K');
    }
  }
}

}  // namespace
