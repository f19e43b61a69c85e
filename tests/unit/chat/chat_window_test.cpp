// The chat window editor: placing, colouring and sending each key, word wrap
// at the window's edge, Backspace, Enter and scrolling, TAB commands,
// macros, the block cursor, and windows or cursors the buffer cannot hold.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "chat/chat.h"
#include "chat/state.h"
#include "chat/window.h"
#include "support/chat_unit_fixture.h"

namespace {

using chat::ChatWindow;

const std::string kLogHeader =
    "_ __ __ __ DATE: 5.3.1997\r\n"
    "> 21:04:09 Starting Session [NODE:001] with []\r\n";

std::string Words(int n, const std::string& word) {
  std::string s;
  for (int i = 0; i < n; ++i) s += word;
  return s;
}

class EditorTest : public chat_unit::RemoteLineTest {
 protected:
  void SetUp() override {
    RemoteLineTest::SetUp();
    core::OpenChatLog();
    st_ = std::make_unique<chat::ChatState>();
    st_->ScrollStep = 5;
    Place(chat::InitialSysopWindow());
  }

  // The window as chat setup leaves it, the cursor at its first position.
  void Place(ChatWindow w) {
    w_ = w;
    w_.ColourUpper = 0x0E;
    w_.ColourLower = 0x07;
    w_.ColourDigit = 0x0B;
    w_.ColourOther = 0x03;
    w_.LogPrefix = "SYSOP: ";
    w_.Height = static_cast<uint8_t>(w_.Bottom - w_.Top + 1);
    w_.LastColour = 255;
    w_.Column = 0;
    w_.Row = 0;
    sim_->screen().ClrScr();
    term::GotoXY(w_.Left, w_.Top);
    Sent();
  }

  void Type(const std::string& keys) { Type(w_, keys); }
  void Type(ChatWindow& w, const std::string& keys) {
    for (char c : keys) {
      st_->Key = static_cast<uint8_t>(c);
      chat::TypeKey(w, *st_);
    }
  }

  // Screen rows Top..Bottom of the window, trailing blanks dropped.
  std::vector<std::string> Rows() const {
    std::vector<std::string> r;
    for (int y = w_.Top; y <= w_.Bottom; ++y) r.push_back(RowTrim(y));
    return r;
  }
  std::vector<std::string> Lines(int n = 8) const {
    std::vector<std::string> r;
    for (int i = 0; i < n; ++i) r.push_back(w_.Lines[i].str());
    return r;
  }
  // The lines of the turn so far, as the next wait would write them.
  std::string Log() const {
    core::FlushChatLog();
    return File("DUOLIN1.LOG");
  }
  void SetMacro(int i, const std::string& key, const std::string& text) {
    st_->Macros[i].Key = key;
    st_->Macros[i].Text = text;
  }

  std::unique_ptr<chat::ChatState> st_;
  ChatWindow w_;
};

TEST(WindowWords, TrailingWordAndWrapTail) {
  struct Case {
    std::string text, trailing, tail;
  };
  const std::vector<Case> cases = {
      {"", "", ""},
      {"word", "word", ""},
      {"two words", "words", "words"},
      {"ends in space ", "", ""},
      {" lead", "lead", "lead"},
      {"a  b", "b", "b"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(chat::TrailingWord(c.text), c.trailing) << c.text;
    EXPECT_EQ(chat::WrapTail(c.text), c.tail) << c.text;
  }
}

TEST_F(EditorTest, EachKeyIsPlacedColouredSentAndCounted) {
  Type("Hi 42");
  EXPECT_EQ(Sent(), "\x1b[1;33;40mH\x1b[0;37;40mi\x1b[0;36;40m \x1b[1;36;40m42");
  EXPECT_EQ(RowTrim(3), "Hi 42");
  EXPECT_EQ(AttrAt(1, 3), 0x0E);
  EXPECT_EQ(AttrAt(2, 3), 0x07);
  EXPECT_EQ(AttrAt(4, 3), 0x0B);
  EXPECT_EQ(w_.Lines[0].str(), "Hi 42");
  EXPECT_EQ(w_.Column, 5);
  EXPECT_EQ(w_.Row, 0);
  EXPECT_EQ(w_.CharCount, 5);
  EXPECT_EQ(w_.LastColour, 0x0B);
}

TEST_F(EditorTest, DelAndControlBytesAreCharactersOfClassOther) {
  Type("\x7F\x02");
  EXPECT_EQ(w_.Lines[0].str(), "\x7F\x02");
  EXPECT_EQ(sim_->screen().At(1, 3).ch, 0x7F);
  EXPECT_EQ(AttrAt(1, 3), 0x03);
  EXPECT_EQ(w_.CharCount, 2);
}

// A full row and the character that follows it, on a middle row and on the
// bottom row of the default window.
TEST_F(EditorTest, WordWrapAtTheWindowEdge) {
  struct Case {
    const char* name;
    int lines_before;  // rows ended with Enter first ("l0", "l1", ...)
    std::string row;   // 79 characters: the row is full
    char next;
    std::vector<std::string> rows;  // screen rows 3..10 afterwards
    int x, y;                       // cursor afterwards
  };
  const std::string words = Words(15, "aaaa ") + "bbbb";
  const std::string solid(79, 'x');
  const std::string spaced = Words(15, "aaaa ") + "bbb ";
  const std::vector<Case> cases = {
      {"word moves down", 0, words, 'c', {Words(15, "aaaa "), "bbbbc", "", "", "", "", "", ""}, 6, 4},
      {"no space: next row", 0, solid, 'y', {solid, "y", "", "", "", "", "", ""}, 2, 4},
      {"ends in a space", 0, spaced, 'z', {spaced, "z", "", "", "", "", "", ""}, 2, 4},
      {"bottom row scrolls", 7, words, 'c', {"l5", "l6", Words(15, "aaaa "), "bbbbc", "", "", "", ""}, 6, 6},
      {"bottom row, no space", 7, solid, 'y', {"l5", "l6", solid, "y", "", "", "", ""}, 2, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Place(chat::InitialSysopWindow());
    for (int i = 0; i < c.lines_before; ++i) Type("l" + std::to_string(i) + "\r");
    Type(c.row);
    EXPECT_EQ(CursorX(), 80);
    Type(std::string(1, c.next));
    std::vector<std::string> trimmed;
    for (const std::string& r : c.rows) trimmed.push_back(text::TrimRight(r));
    EXPECT_EQ(Rows(), trimmed);
    EXPECT_EQ(CursorX(), c.x);
    EXPECT_EQ(CursorY(), c.y);
    EXPECT_EQ(w_.Column, c.x - 1);
    EXPECT_EQ(w_.Row, c.y - 3);
    // The buffer holds what the screen shows, trailing blanks included.
    EXPECT_EQ(w_.Lines[w_.Row].size() + 1, static_cast<std::size_t>(c.x));
    EXPECT_TRUE(w_.Lines[7].empty());
  }
}

TEST_F(EditorTest, WrapSendsTheMovedWordToTheCaller) {
  Type(Words(15, "aaaa ") + "bbbb");
  Sent();
  Type("c");
  // A blank just past Right, the word erased, the word again on the next
  // row in its colours, then the new character.
  EXPECT_EQ(Sent(), " \x1b[3;76H    \x1b[4;1H\x1b[0;37;40mbbbbc");
}

TEST_F(EditorTest, BackspaceAcrossAWrap) {
  Type(Words(15, "aaaa ") + "bbbb" + "c");
  ASSERT_EQ(w_.Row, 1);
  Sent();
  Type("\b\b\b\b\b");
  EXPECT_EQ(Sent(), Words(5, "\x08 \x08"));
  EXPECT_TRUE(w_.Lines[1].empty());
  EXPECT_EQ(RowTrim(4), "");
  EXPECT_EQ(CursorX(), 1);
  // At the start of an empty row: to the end of the row above, deleting nothing.
  Type("\b");
  EXPECT_EQ(Sent(), "\x1b[3;76H");
  EXPECT_EQ(w_.Lines[0].str(), Words(15, "aaaa "));
  EXPECT_EQ(w_.Row, 0);
  EXPECT_EQ(w_.Column, 75);
  // The next one deletes there.
  Type("\b\b");
  EXPECT_EQ(w_.Lines[0].str(), Words(14, "aaaa ") + "aaa");
  EXPECT_EQ(RowTrim(3), Words(14, "aaaa ") + "aaa");
  EXPECT_EQ(CursorX(), 74);
  // On row 0 with an empty line nothing happens.
  Place(chat::InitialSysopWindow());
  Type("\b");
  EXPECT_EQ(Sent(), "");
  EXPECT_EQ(CursorX(), 1);
  EXPECT_EQ(CursorY(), 3);
}

TEST_F(EditorTest, EnterLogsTheRowAndScrollsByTheStepAtTheBottom) {
  for (int i = 0; i < 7; ++i) Type("l" + std::to_string(i) + "\r");
  EXPECT_EQ(CursorY(), 10);
  Type("last\r");
  EXPECT_EQ(Rows(), (std::vector<std::string>{"l5", "l6", "last", "", "", "", "", ""}));
  EXPECT_EQ(Lines(), (std::vector<std::string>{"l5", "l6", "last", "", "", "", "", ""}));
  EXPECT_EQ(CursorX(), 1);
  EXPECT_EQ(CursorY(), 6);
  EXPECT_EQ(w_.Row, 3);
  std::string expect = kLogHeader;
  for (int i = 0; i < 7; ++i) expect += "> 21:04:09 SYSOP: l" + std::to_string(i) + "\r\n";
  expect += "> 21:04:09 SYSOP: last\r\n";
  EXPECT_EQ(Log(), expect);
  // The scroll forgets the colour sent: the next character sends its own.
  EXPECT_EQ(w_.LastColour, 0);
}

TEST_F(EditorTest, ScrollRedrawSendsEachRowPaddedToTheWindow) {
  Place([] {
    ChatWindow w = chat::InitialSysopWindow();
    w.Left = 11;
    w.Right = 20;
    w.Top = 3;
    w.Bottom = 4;
    return w;
  }());
  st_->ScrollStep = 1;
  Type("Ab\r");
  Sent();
  Type("c\r");
  // Each row is printed on its own: its first character sends its colour.
  EXPECT_EQ(Sent(),
            "c\x1b[3;11H\x1b[0;37;40mc\x1b[0;36;40m         \x1b[4;11H\x1b[0;36;40m          \x1b[4;11H");
  EXPECT_EQ(RowTrim(3), std::string(10, ' ') + "c");
  EXPECT_EQ(w_.Row, 1);
}

TEST_F(EditorTest, AStepAsLargeAsTheWindowEmptiesItInsteadOfLeavingIt) {
  // A three-row window with the step of an eight-row one: the cursor once
  // went above the window and the next key wrote far outside the buffer.
  ChatWindow small = chat::InitialSysopWindow();
  small.Bottom = 5;
  Place(small);
  st_->ScrollStep = 5;
  Type("a\rb\rc\r");
  EXPECT_EQ(w_.Row, 0);
  EXPECT_EQ(CursorY(), 3);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"", "", ""}));
  Type("d");
  EXPECT_EQ(w_.Lines[0].str(), "d");
  EXPECT_EQ(RowTrim(3), "d");
  // A wrap on the bottom row with the same step.
  Type("\r\r" + std::string(79, 'x') + "y");
  EXPECT_EQ(w_.Row, 0);
  EXPECT_EQ(w_.Lines[0].str(), "y");
}

TEST_F(EditorTest, TabCommands) {
  struct Case {
    std::string keys;
    uint8_t delay_before, delay_after;
  };
  const std::vector<Case> cases = {
      {"\t#", 10, 10}, {"\t\t", 10, 10}, {"\t+", 20, 25}, {"\t+", 25, 25}, {"\t+", 30, 30},
      {"\t-", 5, 0},   {"\t-", 4, 4},    {"\t-", 30, 25}, {"\t1", 10, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    Place(chat::InitialSysopWindow());
    chat::Chat.ScrollHoldDelay = c.delay_before;
    Type(c.keys);
    EXPECT_EQ(chat::Chat.ScrollHoldDelay, c.delay_after);
    EXPECT_FALSE(w_.TabPending);
    EXPECT_EQ(Sent(), "");
    EXPECT_EQ(w_.CharCount, 0);
    EXPECT_TRUE(w_.Lines[0].empty());
    // The next key is typed again.
    Type("k");
    EXPECT_EQ(w_.Lines[0].str(), "k");
  }
}

TEST_F(EditorTest, TabAndALetterStartsTheStatusText) {
  st_->StatusTexts[1] = "second line";
  Type("\tb");
  EXPECT_EQ(st_->ScrollText.str(), "second line");
  EXPECT_EQ(st_->ScrollPos, 1);
  EXPECT_TRUE(w_.Lines[0].empty());
  EXPECT_EQ(w_.CharCount, 0);
  EXPECT_EQ(CursorY(), 3);
  EXPECT_EQ(CursorX(), 1);
}

TEST_F(EditorTest, TabPendingBelongsToOneWindow) {
  ChatWindow other = chat::InitialCallerWindow();
  other.LastColour = 255;
  st_->StatusTexts[1] = "status b";
  Type("\t");
  EXPECT_TRUE(w_.TabPending);
  term::GotoXY(other.Left, other.Top);
  Type(other, "b");
  EXPECT_EQ(other.Lines[0].str(), "b");
  EXPECT_EQ(st_->ScrollPos, 0);
  term::GotoXY(w_.Left, w_.Top);
  Type("b");
  EXPECT_TRUE(w_.Lines[0].empty());
  EXPECT_EQ(st_->ScrollText.str(), "status b");
}

TEST_F(EditorTest, MacrosAtTheEndOfAWord) {
  SetMacro(0, "BRB", "be right back");
  SetMacro(3, "X", "first");
  SetMacro(7, "X", "second");
  SetMacro(9, "UM", "");
  struct Case {
    std::string keys, line, screen;
    int32_t count;
  };
  const std::vector<Case> cases = {
      {"brb ", "be right back ", "be right back", 17},
      {"BrB!", "be right back!", "be right back!", 17},
      {"ok x.", "ok first.", "ok first.", 10},
      {"xx ", "xx ", "xx", 3},
      // An empty text takes the word out of the buffer; the screen keeps it
      // until it is typed over.
      {"so um, yes", "so , yes", "so , yes", 10},
      {"um.", ".", ".m", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    Place(chat::InitialSysopWindow());
    w_.CharCount = 0;
    Type(c.keys);
    EXPECT_EQ(w_.Lines[0].str(), c.line);
    EXPECT_EQ(RowTrim(3), c.screen);
    EXPECT_EQ(w_.CharCount, c.count);
    EXPECT_EQ(w_.Column, c.line.size());
  }
}

TEST_F(EditorTest, MacroAtEnterIsExpandedBeforeTheLineIsLogged) {
  SetMacro(0, "BRB", "be right back");
  Type("ok brb\r");
  EXPECT_EQ(Log(), kLogHeader + "> 21:04:09 SYSOP: ok be right back\r\n");
  EXPECT_EQ(st_->Word.str(), "BRB");
  EXPECT_EQ(CursorY(), 4);
}

TEST_F(EditorTest, MacroExpansionWrapsLikeTypedText) {
  SetMacro(0, "BRB", "be right back");
  Type(Words(14, "aaaa ") + "brb ");
  EXPECT_EQ(w_.Lines[0].str(), Words(14, "aaaa ") + "be right ");
  EXPECT_EQ(w_.Lines[1].str(), "back ");
  EXPECT_EQ(RowTrim(4), "back");
  EXPECT_EQ(w_.Row, 1);
  EXPECT_EQ(w_.Column, 5);
}

TEST_F(EditorTest, BlockCursorFollowsTheText) {
  Type(
      "\x04"
      "ab");
  EXPECT_EQ(Sent(),
            "\x1b[0;37;40ma\xDB\x1b[1D"
            "b\xDB\x1b[1D");
  EXPECT_EQ(RowTrim(3), "ab\xDB");
  EXPECT_EQ(CursorX(), 3);
  EXPECT_EQ(w_.Lines[0].str(), "ab");
  Type("\r");
  EXPECT_EQ(Sent(), "\x1b[4;1H\xDB\x1b[1D");
  EXPECT_EQ(RowTrim(4), "\xDB");
  Type(
      "\x04"
      "c");
  EXPECT_EQ(RowTrim(4), "c");
  EXPECT_FALSE(w_.BlockCursor);
}

TEST_F(EditorTest, BlockCursorAtTheRightEdgeKeepsTheWrap) {
  // The block after the 79th character would stand in the screen's last
  // column and push the cursor onto the next row: the word then stayed and
  // on the bottom row typing went on below the window.
  for (int i = 0; i < 7; ++i) Type("\r");
  Type("\x04" + Words(15, "aaaa ") + "bbbb");
  EXPECT_EQ(CursorX(), 80);
  EXPECT_EQ(CursorY(), 10);
  Type("c");
  EXPECT_EQ(w_.Lines[3].str(), "bbbbc");
  EXPECT_EQ(RowTrim(6), "bbbbc\xDB");
  EXPECT_EQ(CursorY(), 6);
  EXPECT_EQ(CursorX(), 6);
}

TEST_F(EditorTest, CtrlWClearsAndCtrlFChangesOnlyLaterCharacters) {
  Type("one\rtwo");
  Type("\x17");
  EXPECT_EQ(Rows(), std::vector<std::string>(8, ""));
  EXPECT_EQ(Lines(22), std::vector<std::string>(22, ""));
  EXPECT_EQ(CursorX(), 1);
  EXPECT_EQ(CursorY(), 3);
  Type("he\x06he\x06he\x06he");
  EXPECT_EQ(w_.Lines[0].str(), "heHeh\xEEhe");
  EXPECT_EQ(w_.Font, 0);
  EXPECT_EQ(w_.CharCount, 14);
}

TEST_F(EditorTest, TypingResumesInTheWindowWhenSomethingMovedTheCursorAway) {
  // An event banner (a sysop hotkey) leaves the cursor on row 12, above the
  // caller window; its row once wrapped and indexed far past the buffer.
  Place(chat::InitialCallerWindow());
  Type("hello");
  struct Away {
    int x, y;
  };
  for (Away a : {Away{40, 12}, Away{3, 22}, Away{1, 1}, Away{1, 13}}) {
    sim_->screen().GotoXY(a.x, a.y);
    Sent();
    Type("!");
    EXPECT_EQ(Sent(), "\x1b[14;" + std::to_string(w_.Column) + "H\x1b[0;36;40m!") << a.x << "," << a.y;
    EXPECT_EQ(w_.Row, 0);
    w_.LastColour = 255;
  }
  EXPECT_EQ(w_.Lines[0].str(), "hello!!!!");
  EXPECT_EQ(RowTrim(14), "hello!!!!");
  EXPECT_EQ(RowTrim(12), "");
}

TEST_F(EditorTest, AWindowUpToTheLastColumnWrapsOneColumnEarlier) {
  // On the screen's last column a character moves the cursor to the next
  // row at once: the wrap never came, and on the chat screen's last row the
  // whole screen scrolled up.
  ChatWindow w = chat::InitialCallerWindow();
  w.Top = 16;
  w.Bottom = 23;
  w.Right = 80;
  Place(w);
  sim_->screen().Put(1, 1, host::Cell{'M', 7});
  for (int i = 0; i < 7; ++i) Type("\r");
  Type(Words(15, "aaaa ") + "bbbb");
  EXPECT_EQ(CursorX(), 80);
  Type("c");
  EXPECT_EQ(sim_->screen().At(1, 1).ch, 'M');
  EXPECT_EQ(RowTrim(18), Words(14, "aaaa ") + "aaaa");
  EXPECT_EQ(RowTrim(19), "bbbbc");
  EXPECT_EQ(w_.Row, 3);
  EXPECT_EQ(chat::RowWidth(w_), 79);
}

TEST_F(EditorTest, BackspaceAtTheLeftEdgeErasesNothingOutsideTheWindow) {
  // The row holds text the cursor is not behind (Enter onto a row that
  // kept its text): the erase would land left of the window.
  ChatWindow w = chat::InitialSysopWindow();
  w.Left = 5;
  Place(w);
  w_.Lines[0] = "abc";
  sim_->screen().Put(4, 3, host::Cell{'|', 7});
  Type("\b");
  EXPECT_EQ(w_.Lines[0].str(), "ab");
  EXPECT_EQ(Sent(), "");
  EXPECT_EQ(sim_->screen().At(4, 3).ch, '|');
  EXPECT_EQ(CursorX(), 5);
}

TEST_F(EditorTest, MacroWordLongerThanTheCursorColumnMovesNoFurtherThanTheWindowEdge) {
  SetMacro(0, "BRB", "be right back");
  w_.Lines[0] = "brb";  // text the cursor is not behind
  Type(" ");
  EXPECT_EQ(Sent().substr(0, 6), "\x1b[3;1H");
  EXPECT_EQ(w_.Lines[0].str(), "be right back ");
  EXPECT_EQ(RowTrim(3), "be right back");
}

// Geometries from a configuration file that the buffer cannot hold as
// given: nothing may be written outside the buffer (ASan watches).
TEST_F(EditorTest, HostileGeometryStaysInsideTheBuffer) {
  struct Geo {
    uint8_t left, top, right, bottom;
  };
  const std::vector<Geo> geos = {
      {1, 1, 80, 23},  {1, 20, 79, 60}, {1, 10, 79, 3},   {70, 3, 10, 10},
      {1, 3, 200, 10}, {0, 0, 0, 0},    {80, 23, 80, 23}, {250, 250, 255, 255},
  };
  std::string keys;
  for (int i = 0; i < 400; ++i) keys += (i % 7 == 0) ? "word \b\b" : (i % 11 == 0 ? "\r" : "xyz.");
  for (Geo g : geos) {
    SCOPED_TRACE(std::to_string(g.left) + "," + std::to_string(g.top) + "," + std::to_string(g.right) + "," +
                 std::to_string(g.bottom));
    ChatWindow w = chat::InitialSysopWindow();
    w.Left = g.left;
    w.Top = g.top;
    w.Right = g.right;
    w.Bottom = g.bottom;
    Place(w);
    for (char c : keys) {
      Type(std::string(1, c));
      ASSERT_LT(w_.Row, chat::BufferRows(w_));
      ASSERT_LE(w_.Column, chat::kLineMax);
    }
    st_->ScrollStep = 255;
    Type("\r\r\r");
    ASSERT_LT(w_.Row, chat::kBufferRows);
  }
}

}  // namespace
