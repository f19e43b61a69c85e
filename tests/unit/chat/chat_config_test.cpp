// The chat's files: the chat keys of the control file, duolin<n>.cfg line
// by line, DUOLIN.STA and DUOLIN.MAC; then chat setup with the geometry
// kept on the screen, the name labels and their codes, the help page, and
// the sample system's layouts.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bbs/ezycom.h"
#include "chat/chat.h"
#include "chat/clock.h"
#include "chat/config.h"
#include "chat/screen.h"
#include "chat/state.h"
#include "chat/window.h"
#include "core/control.h"
#include "core/log.h"
#include "support/chat_screen_fixture.h"

namespace {

using chat::Chat;
using chat_screen_test::ChatScreenTest;

// duolin0.cfg with the given lines 2 to 27 after a title line.
std::string Config(const std::vector<std::string>& from_line2) {
  std::string s = "title\r\n";
  for (const std::string& l : from_line2) s += l + "\r\n";
  return s;
}

// Shared by the tests below that need a chat state and an open node log. ChatStart equals the time
// the simulated clock starts at, 21:04:09, so the chat-minutes display reads 0000 until a test
// lets a whole minute pass.
class ChatConfig : public ChatScreenTest {
 protected:
  void SetUp() override {
    // The base fixture is set up before the node log opens and torn down after it closes, so the
    // log has its surroundings for as long as it is open.
    ChatScreenTest::SetUp();
    core::OpenNodeLog();
    st_.ChatStart = chat::UnixTime(1997, 3, 5, 21, 4, 9);
  }
  void TearDown() override {
    core::CloseNodeLog();
    ChatScreenTest::TearDown();
  }
  chat::ChatState st_;
};

// --- control file -------------------------------------------------------

TEST_F(ChatConfig, ChatKeysOfTheControlFile) {
  // One control file and the settings expected after it. The flag, x, y and the two colours land
  // in ChatState, while max lands in core::Session.
  struct Case {
    const char* name;
    std::string file;
    bool clock_on;
    uint8_t x, y, colour, counter, max;
  };
  const std::string head = "[DUOLIN]\r\n";
  // The first row gives the defaults that a missing key keeps. Values are stored in a byte: 300
  // becomes 300 - 256 = 44 and -1 becomes 255. A value with anything after the number, such as "3
  // ; three" or "12;", is no number and gives 0, not the default.
  for (const Case& c : {
           Case{"no file", "", true, 37, 23, 15, 13, 0},
           Case{"all keys",
                head + "MAXCFG 3\r\nNOCHATTIME\r\nCHATTIME.POSX 5\r\nCHATTIME.POSY 2\r\n"
                       "CHATTIME.COLY 31\r\nCHARCOUNTER.COL $1E\r\n[END]\r\n",
                false, 5, 2, 31, 0x1E, 3},
           Case{"keys in any case", "[duolin]\r\nmaxcfg 2\r\nChatTime.PosX 9\r\n", true, 9, 23, 15, 13, 2},
           Case{"outside the section",
                "MAXCFG 4\r\n[OTHER]\r\nCHATTIME.POSX 1\r\n[DUOLIN]\r\n[END]\r\nNOCHATTIME\r\n", true, 37, 23,
                15, 13, 0},
           Case{"a ; is part of the value", head + "MAXCFG 3 ; three\r\nCHATTIME.POSX 12;\r\n", true, 0, 23,
                15, 13, 0},
           Case{"whole-line comment", head + ";NOCHATTIME\r\n; MAXCFG 9\r\n", true, 37, 23, 15, 13, 0},
           Case{"low 8 bits, non-numbers 0", head + "MAXCFG 300\r\nCHATTIME.POSY x\r\nCHATTIME.COLY -1\r\n",
                true, 37, 0, 255, 13, 44},
           Case{"later lines win", head + "MAXCFG 1\r\n[END]\r\n[DUOLIN]\r\nMAXCFG 2\r\n", true, 37, 23, 15,
                13, 2},
       }) {
    SCOPED_TRACE(c.name);
    // An empty file text means no file at all here, so nothing is written for it, and a file from
    // an earlier row has to go first.
    std::filesystem::remove(Dir() + "orvane.ctl");
    if (!c.file.empty()) Write("orvane.ctl", c.file);
    chat::ChatState st;
    // A fresh ChatState does not reset this, because it lives in the session. Without the line the
    // fourth row, which expects 0, would see the 2 left by the third.
    core::Session.MaxConfig = 0;
    chat::ReadChatSection(st, "DUOLIN");
    EXPECT_EQ(st.ClockOn, c.clock_on);
    EXPECT_EQ(st.ClockX, c.x);
    EXPECT_EQ(st.ClockY, c.y);
    EXPECT_EQ(st.ClockColour, c.colour);
    EXPECT_EQ(st.CounterColour, c.counter);
    EXPECT_EQ(core::Session.MaxConfig, c.max);
  }
}

// --- duolin<n>.cfg --------------------------------------------------------

TEST_F(ChatConfig, EveryLineInItsPlace) {
  Write("duolin0.cfg",
        Config({"2",   "4",  "70", "9",     "3",      "15",      "78", "20", "31",
                "$1B", "14", "7",  "clock", "60",     "1",       "47", "46", "labels",
                "5",   "2",  "6",  "13",    "  ~s  ", "~u here", "1",  "2",  "line 28 is not read",
                "99"}));
  chat::ReadChatConfig(st_, 0);
  const chat::ChatWindow& s = Chat.SysopWindow;
  const chat::ChatWindow& c = Chat.CallerWindow;
  // Each window's four lines come in the order Left, Top, Right, Bottom, the sysop's before the
  // caller's. The values all differ within a window, so two swapped lines would show.
  EXPECT_EQ(std::vector<int>({s.Left, s.Top, s.Right, s.Bottom}), std::vector<int>({2, 4, 70, 9}));
  EXPECT_EQ(std::vector<int>({c.Left, c.Top, c.Right, c.Bottom}), std::vector<int>({3, 15, 78, 20}));
  EXPECT_EQ(std::vector<int>({s.ColourUpper, s.ColourLower, s.ColourDigit, s.ColourOther}),
            std::vector<int>({31, 0x1B, 14, 7}));
  // Colours are the sysop window's until chat setup copies them.
  EXPECT_EQ(c.ColourUpper, 0);
  EXPECT_EQ(std::vector<int>({st_.WallClockX, st_.WallClockY, st_.WallClockDigits, st_.WallClockColon}),
            std::vector<int>({60, 1, 47, 46}));
  EXPECT_EQ(std::vector<int>({s.LabelX, s.LabelY, c.LabelX, c.LabelY, s.LabelAlign, c.LabelAlign}),
            std::vector<int>({5, 2, 6, 13, 1, 2}));
  EXPECT_EQ(s.LabelText, "~s");  // trimmed
  EXPECT_EQ(c.LabelText, "~u here");
}

// Odd files: each row writes duolin0.cfg and reads it over the defaults.
TEST_F(ChatConfig, MissingExtraLongAndNonNumericLines) {
  // The four numbers and the label are what the sysop window holds after the read, whether they
  // came from the file or from the defaults 1, 3, 79, 10 and an empty label.
  struct Case {
    const char* name;
    std::string file;
    int left, top, right, bottom;  // the sysop window afterwards
    std::string label;
  };
  const std::string long_label(60, 'L');
  // A line that is absent keeps its default, while a line that is present but empty or not a
  // number stores 0. So 300 blanks and a 5, cut to blanks, give Left 0 but leave Top at 3. The ^Z
  // literal is split in two because \x1a8 would be read as one escape, and the junk row passes a
  // length because a plain literal would end at its zero byte.
  for (const Case& c : {
           Case{"one line changes nothing", "just a title\r\n", 1, 3, 79, 10, ""},
           Case{"empty file", "", 1, 3, 79, 10, ""},
           Case{"two lines", "t\r\n7\r\n", 7, 3, 79, 10, ""},
           Case{"no line end at the end", "t\r\n7\r\n8", 7, 8, 79, 10, ""},
           Case{"LF line ends", "t\n7\n8\n60\n9\n", 7, 8, 60, 9, ""},
           Case{"^Z ends the file",
                "t\r\n7\r\n\x1a"
                "8\r\n",
                7, 3, 79, 10, ""},
           Case{"empty lines count", "t\r\n\r\n\r\n60\r\n", 0, 0, 60, 10, ""},
           Case{"not numbers store 0", "t\r\nleft\r\n3 \r\n7x\r\n+\r\n", 0, 3, 0, 0, ""},
           Case{"blanks trimmed", "t\r\n   12   \r\n", 12, 3, 79, 10, ""},
           Case{"low 8 bits", "t\r\n300\r\n-1\r\n$FF\r\n$101\r\n", 44, 255, 255, 1, ""},
           Case{"hexadecimal", "t\r\n$a\r\n$0B\r\n", 10, 11, 79, 10, ""},
           Case{"a line of 300 blanks and a number is cut before the number",
                "t\r\n" + std::string(300, ' ') + "5\r\n", 0, 3, 79, 10, ""},
           Case{"label cut to 40",
                Config({"1", "3", "79", "10", "1", "14", "79", "21", "15", "7",  "14",      "11",
                        "",  "0", "0",  "0",  "0", "",   "3",  "2",  "3",  "13", long_label}),
                1, 3, 79, 10, std::string(40, 'L')},
           Case{"lines after 27 change nothing",
                Config({"1", "3", "79", "10", "1", "14", "79", "21", "15", "7", "14", "11", "",  "0", "0",
                        "0", "0", "",   "0",  "0", "0",  "0",  "",   "",   "0", "0",  "5",  "5", "5", "5"}),
                1, 3, 79, 10, ""},
           Case{"binary junk", std::string("t\r\n\x00\xff\x1b[2J\r\n\x80\x81", 14), 0, 0, 79, 10, ""},
       }) {
    SCOPED_TRACE(c.name);
    // The read changes just the fields whose lines exist, so values from the previous row would
    // pass for defaults if the globals were not put back.
    Chat = chat::ChatGlobals{};
    // Written even when the text is empty: here that row means an existing file of no bytes. A
    // missing one is an error, tested next.
    Write("duolin0.cfg", c.file);
    chat::ReadChatConfig(st_, 0);
    const chat::ChatWindow& s = Chat.SysopWindow;
    EXPECT_EQ(std::vector<int>({s.Left, s.Top, s.Right, s.Bottom}),
              std::vector<int>({c.left, c.top, c.right, c.bottom}));
    EXPECT_EQ(s.LabelText.str(), c.label);
    // The caller window keeps its defaults in every row.
    EXPECT_EQ(Chat.CallerWindow.Top, 14);
  }
}

// Three failures with three codes: no such file gives 2, no such directory gives 3, and a name
// that exists but cannot be read as a file gives 5.
TEST_F(ChatConfig, MissingConfigurationIsARunTimeError) {
  EXPECT_EQ(ErrorOf([&] { chat::ReadChatConfig(st_, 0); }), 2);
  // With layout 1 on the disk, asking for layout 12 must still fail: the number has to match in
  // full, and no other layout stands in for it.
  Write("duolin1.cfg", "t\r\n5\r\n");
  EXPECT_EQ(ErrorOf([&] { chat::ReadChatConfig(st_, 12); }), 2);
  // Layout 1 exists in the test's own directory but not under this path, so the error shows that
  // AnsPath decides where the file is looked for.
  core::Session.AnsPath = Dir() + "NOWHERE/";
  EXPECT_EQ(ErrorOf([&] { chat::ReadChatConfig(st_, 1); }), 3);
  // Found whatever the case of its name on the disk.
  core::Session.AnsPath = Dir();
  // The file that was missing above now exists under an upper-case name, and the same call for
  // layout 12 finds it.
  Write("DUOLIN12.CFG", "t\r\n9\r\n");
  chat::ReadChatConfig(st_, 12);
  EXPECT_EQ(Chat.SysopWindow.Left, 9);
  // A directory of that name cannot be read.
  std::filesystem::create_directory(Dir() + "duolin7.cfg");
  EXPECT_EQ(ErrorOf([&] { chat::ReadChatConfig(st_, 7); }), 5);
}

TEST_F(ChatConfig, ShorterConfigurationKeepsTheSettingsBefore) {
  Write("duolin0.cfg",
        Config({"1",  "3",  "79", "10", "1", "14", "79", "21", "15", "7",    "14",   "11", "",
                "70", "23", "11", "3",  "",  "4",  "2",  "4",  "13", "[~s]", "[~u]", "0",  "0"}));
  Write("duolin1.cfg", Config({"2", "4", "78", "11"}));
  chat::ReadChatConfig(st_, 0);
  chat::ReadChatConfig(st_, 1);
  EXPECT_EQ(Chat.SysopWindow.Left, 2);
  EXPECT_EQ(Chat.SysopWindow.LabelX, 4);
  EXPECT_EQ(Chat.SysopWindow.LabelText, "[~s]");
  EXPECT_EQ(Chat.CallerWindow.LabelText, "[~u]");
  EXPECT_EQ(st_.WallClockX, 70);
  EXPECT_EQ(Chat.SysopWindow.ColourUpper, 15);
}

// --- DUOLIN.STA and DUOLIN.MAC ----------------------------------------------

TEST_F(ChatConfig, StatusTexts) {
  // The texts are wanted by position: want[0] is entry A, want[1] entry B, and the entries past
  // the end of the list must be empty.
  struct Case {
    const char* name;
    std::string file;
    std::vector<std::string> want;  // entries A, B, ...; the rest empty
  };
  const std::string x50(50, 'x');
  // Thirty lines whose texts run a to z and then a to d. Only the first 26 have an entry to go to.
  std::string thirty;
  for (int i = 0; i < 30; ++i) thirty += "X:" + std::string(1, static_cast<char>('a' + i % 26)) + "\r\n";
  std::vector<std::string> first26;
  for (int i = 0; i < 26; ++i) first26.push_back(std::string(1, static_cast<char>('a' + i)));
  for (const Case& c : {
           Case{"no file", "", {}},
           Case{"letter, colon, text", "A:Hello there\r\nB:%Flash\r\n", {"Hello there", "%Flash"}},
           Case{"short lines are empty", "A\r\nAB\r\n\r\nABC\r\n", {"", "", "", "C"}},
           Case{"40 characters read, then 2 dropped", x50 + "\r\n", {std::string(38, 'x')}},
           Case{"the dropped characters choose nothing", "Z:first\r\nA:second\r\n", {"first", "second"}},
           Case{"blanks are kept", "A:  spaced  \r\n", {"  spaced  "}},
           Case{"26 entries at most", thirty, first26},
           Case{"LF and no last line end", "A:one\nB:two", {"one", "two"}},
           Case{"binary", std::string("\x00\x01\x02\x1b[5m\r\n", 9), {std::string("\x02\x1b[5m", 5)}},
       }) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(Dir() + "DUOLIN.STA");
    if (!c.file.empty()) Write("DUOLIN.STA", c.file);
    // Whatever the table held before is gone.
    for (auto& s : st_.StatusTexts) s = "old";
    chat::ReadStatusTexts(st_);
    // The whole table is compared, so an entry the file did not reach must have lost its "old" as
    // well.
    for (std::size_t i = 0; i < 26; ++i)
      EXPECT_EQ(st_.StatusTexts[i].str(), i < c.want.size() ? c.want[i] : "") << char('A' + i);
  }
}

// The file is read in pairs of lines, a key and then its text, and pair i becomes entry i.
TEST_F(ChatConfig, Macros) {
  struct Case {
    const char* name;
    std::string file;
    std::vector<std::pair<std::string, std::string>> want;
  };
  // 130 pairs with the number in both lines, so that a shifted entry, or a key with another pair's
  // text, is noticed at the indices checked at the end.
  std::string many;
  for (int i = 0; i < 130; ++i) many += "k" + std::to_string(i) + "\r\nt" + std::to_string(i) + "\r\n";
  // Three lines make one pair and a key whose text is empty. Blanks at either end belong to the
  // key, so "lol " is stored as "LOL " with its blank. Only the letters a to z are raised: byte 84
  // stays as it is while the z after it becomes Z.
  for (const Case& c : {
           Case{"no file", "", {}},
           Case{"keys upper-cased, texts as written",
                "brb\r\nbe Right back\r\nThx\r\nthanks!\r\n",
                {{"BRB", "be Right back"}, {"THX", "thanks!"}}},
           Case{"nothing trimmed", "lol \r\n laughing \r\n", {{"LOL ", " laughing "}}},
           Case{"ends after a key line", "a\r\nb\r\nc\r\n", {{"A", "b"}, {"C", ""}}},
           Case{"40 characters each",
                std::string(45, 'k') + "\r\n" + std::string(45, 't') + "\r\n",
                {{std::string(40, 'K'), std::string(40, 't')}}},
           Case{"empty lines are entries too", "\r\n\r\nx\r\ny\r\n", {{"", ""}, {"X", "y"}}},
           Case{"umlauts and graphics stay", "\x84z\r\n\xdb\r\n", {{"\x84Z", "\xdb"}}},
       }) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(Dir() + "DUOLIN.MAC");
    if (!c.file.empty()) Write("DUOLIN.MAC", c.file);
    // Old entries are planted so that the read is seen to empty what the file does not fill, also
    // when there is no file.
    for (auto& m : st_.Macros) {
      m.Key = "OLD";
      m.Text = "old";
    }
    chat::ReadMacros(st_);
    // The loop stops at the first wrong entry, since one slip in the pairing would otherwise
    // report nearly the whole table.
    for (std::size_t i = 0; i < chat::kMacros; ++i) {
      const std::string key = i < c.want.size() ? c.want[i].first : "";
      const std::string txt = i < c.want.size() ? c.want[i].second : "";
      ASSERT_EQ(st_.Macros[i].Key.str(), key) << i;
      ASSERT_EQ(st_.Macros[i].Text.str(), txt) << i;
    }
  }
  Write("DUOLIN.MAC", many);
  chat::ReadMacros(st_);
  EXPECT_EQ(st_.Macros[0].Key, "K0");
  EXPECT_EQ(st_.Macros[127].Key, "K127");
  EXPECT_EQ(st_.Macros[127].Text, "t127");
}

// --- chat setup and the geometry ---------------------------------------------

struct GeometryCase {
  const char* name;
  // Text and not numbers, so that a row can hold values which do not parse. An empty list leaves
  // the file with its title alone, and the windows keep their defaults.
  std::vector<std::string> lines;  // lines 2 to 9
  // The sysop window and then the caller window as they should stand after setup. The typing test
  // further down reuses this struct and does not read these numbers or the step.
  int s_left, s_top, s_right, s_bottom;
  int c_left, c_top, c_right, c_bottom;
  int step;
};

TEST_F(ChatConfig, GeometryKeptOnTheScreenAboveTheStatusBar) {
  // Columns are kept in 1 to 80 and rows in 1 to 23, a Right or Bottom before its Left or Top is
  // moved up to it, and a window of 23 rows loses its last. The steps in these rows equal the
  // caller window's height less 3, at least 1 and at most the smaller height: 8 and 8 rows give 5,
  // a caller window of 11 rows beside a sysop window of 6 gives 8 cut to 6, and a three-row caller
  // window gives 0 raised to 1.
  for (const GeometryCase& c : {
           GeometryCase{"defaults", {}, 1, 3, 79, 10, 1, 14, 79, 21, 5},
           GeometryCase{"sound values stay",
                        {"2", "4", "78", "9", "5", "13", "60", "23"},
                        2,
                        4,
                        78,
                        9,
                        5,
                        13,
                        60,
                        23,
                        6},
           GeometryCase{"Bottom above Top: one row",
                        {"1", "9", "79", "4", "1", "20", "79", "10"},
                        1,
                        9,
                        79,
                        9,
                        1,
                        20,
                        79,
                        20,
                        1},
           GeometryCase{"not numbers: row and column 1",
                        {"x", "x", "x", "x", "", "", "", ""},
                        1,
                        1,
                        1,
                        1,
                        1,
                        1,
                        1,
                        1,
                        1},
           GeometryCase{"Right past 80, rows below the status bar",
                        {"1", "3", "95", "10", "70", "24", "255", "40"},
                        1,
                        3,
                        80,
                        10,
                        70,
                        23,
                        80,
                        23,
                        1},
           GeometryCase{"Right left of Left", {"50", "3", "10", "10"}, 50, 3, 50, 10, 1, 14, 79, 21, 5},
           GeometryCase{"at most 22 rows",
                        {"1", "1", "80", "23", "1", "2", "80", "23"},
                        1,
                        1,
                        80,
                        22,
                        1,
                        2,
                        80,
                        23,
                        19},
           GeometryCase{"step not above the smaller window",
                        {"1", "3", "79", "4", "1", "6", "79", "21"},
                        1,
                        3,
                        79,
                        4,
                        1,
                        6,
                        79,
                        21,
                        2},
           GeometryCase{"a three-row caller window steps one",
                        {"1", "3", "79", "10", "1", "14", "79", "16"},
                        1,
                        3,
                        79,
                        10,
                        1,
                        14,
                        79,
                        16,
                        1},
       }) {
    SCOPED_TRACE(c.name);
    Chat = chat::ChatGlobals{};
    Write("duolin0.cfg", Config(c.lines));
    // Setup reads the layout file itself, then clamps the windows and works out heights and step
    // from the clamped edges.
    chat::ChatSetup(st_);
    const chat::ChatWindow& s = Chat.SysopWindow;
    const chat::ChatWindow& w = Chat.CallerWindow;
    EXPECT_EQ(std::vector<int>({s.Left, s.Top, s.Right, s.Bottom}),
              std::vector<int>({c.s_left, c.s_top, c.s_right, c.s_bottom}));
    EXPECT_EQ(std::vector<int>({w.Left, w.Top, w.Right, w.Bottom}),
              std::vector<int>({c.c_left, c.c_top, c.c_right, c.c_bottom}));
    EXPECT_EQ(s.Height, c.s_bottom - c.s_top + 1);
    EXPECT_EQ(w.Height, c.c_bottom - c.c_top + 1);
    EXPECT_EQ(st_.ScrollStep, c.step);
    // The rule the table's numbers follow, checked against both windows because the two share one
    // step.
    EXPECT_LE(st_.ScrollStep, s.Height);
    EXPECT_LE(st_.ScrollStep, w.Height);
    // The cursor waits at the sysop window's first position.
    EXPECT_EQ(CursorX(), c.s_left);
    EXPECT_EQ(CursorY(), c.s_top);
    // The local window still ends above the status bar.
    EXPECT_EQ(sim_->screen().WinBottom(), 23);
  }
}

// A window filled to its last row and then given Enter: with the step kept
// to the window, the cursor stays in it whatever the file said.
TEST_F(ChatConfig, TypingInClampedWindowsStaysInside) {
  // The zeros only fill the struct. By the clamping rules above, the inverted row becomes a sysop
  // window of a single cell at column 10, row 9, and a caller window that is row 23 alone.
  for (const GeometryCase& c : {
           GeometryCase{"two-row sysop window",
                        {"1", "3", "79", "4", "1", "14", "79", "21"},
                        0,
                        0,
                        0,
                        0,
                        0,
                        0,
                        0,
                        0,
                        0},
           GeometryCase{"inverted", {"10", "9", "5", "2", "1", "30", "90", "1"}, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       }) {
    SCOPED_TRACE(c.name);
    Chat = chat::ChatGlobals{};
    Write("duolin0.cfg", Config(c.lines));
    chat::ChatSetup(st_);
    core::OpenChatLog();
    for (chat::ChatWindow* w : {&Chat.SysopWindow, &Chat.CallerWindow}) {
      // Setup leaves the cursor in the sysop window, so typing in the caller window has to begin
      // by moving it there.
      term::GotoXY(w->Left, w->Top);
      // Thirty Enters are more than the 22 rows a window can have, so each window is driven past
      // its last row, whatever its size.
      for (int i = 0; i < 30; ++i) {
        for (char ch : std::string("ab ")) {
          st_.Key = static_cast<uint8_t>(ch);
          chat::TypeKey(*w, st_);
        }
        st_.Key = 13;
        chat::TypeKey(*w, st_);
        // Checked after each Enter, not just at the end, because a cursor that strays could come
        // back into the window with a later scroll.
        ASSERT_GE(CursorY(), w->Top);
        ASSERT_LE(CursorY(), w->Bottom);
        // Row counts from 0, so the last row of the window is Height - 1.
        ASSERT_LT(w->Row, w->Height);
      }
    }
    core::CloseChatLog();
  }
}

TEST_F(ChatConfig, SetupResetsTheWindowsAndKeepsCounts) {
  Write("duolin0.cfg", Config({"1", "3", "79", "10", "1", "14", "79", "21", "15", "7", "14", "11"}));
  // The fields set from here to ActiveSide get values that setup would not leave by itself. Those
  // describing the typing in progress must be reset, and CharCount and Font must survive a change
  // of layout.
  Chat.SysopWindow.Lines[2] = "old";
  Chat.CallerWindow.TabPending = true;
  Chat.CallerWindow.BlockCursor = true;
  Chat.CallerWindow.Column = 7;
  Chat.SysopWindow.CharCount = 12;
  Chat.SysopWindow.Font = 2;
  st_.ScrollPos = 9;
  st_.HoldCount = 3;
  st_.SecondsCount = 4;
  st_.ActiveSide = chat::Side::Caller;
  // Moves the clock from 21:04:09 to a little past 21:04:10, so the minute, second and tick marks
  // checked below must be taken at setup and cannot be left over from the start.
  sim_->Sleep(1234);
  chat::ChatSetup(st_);
  EXPECT_EQ(Chat.SysopWindow.Lines[2], "");
  EXPECT_FALSE(Chat.CallerWindow.TabPending);
  EXPECT_FALSE(Chat.CallerWindow.BlockCursor);
  EXPECT_EQ(Chat.CallerWindow.Column, 0);
  EXPECT_EQ(Chat.SysopWindow.CharCount, 12);
  EXPECT_EQ(Chat.SysopWindow.Font, 2);
  EXPECT_EQ(Chat.CallerWindow.ColourUpper, 15);
  EXPECT_EQ(Chat.CallerWindow.ColourOther, 11);
  EXPECT_EQ(Chat.SysopWindow.LogPrefix, "SYSOP: ");
  EXPECT_EQ(Chat.CallerWindow.LogPrefix, "USER : ");
  EXPECT_EQ(Chat.SysopWindow.LastColour, 255);
  EXPECT_EQ(st_.ActiveSide, chat::Side::Sysop);
  EXPECT_EQ(st_.ScrollPos, 0);
  EXPECT_EQ(st_.HoldCount, 0);
  EXPECT_EQ(st_.SecondsCount, 0);
  EXPECT_EQ(st_.TickMark, sim_->BiosTicks());
  EXPECT_EQ(st_.LastMinute, 4);
  EXPECT_EQ(st_.LastSecond, 10);
  // Counters without labels: 12 and 0 at (35, 23) and (45, 23), with the
  // chat minutes at 37.
  EXPECT_EQ(Cells(35, 23, 11), "120000    0");
  // 13 is the counter colour a ChatState starts with. With no labels on the screen, nothing
  // changes it.
  EXPECT_EQ(AttrAt(35, 23), 13);
}

// --- labels ------------------------------------------------------------------

TEST_F(ChatConfig, LabelCodes) {
  core::Session.UseEzycom = true;  // ~s is the record's sysop alias
  core::Caller.SysopAlias = "Sysop";
  core::Caller.Handle = "Countess";
  // Attribute 1F as a terminal sequence: the low digit F is bright white, 1;37, and the high digit
  // 1 is blue, which the terminal numbers 4, hence 44.
  const std::string white_on_blue = "\x1b[1;37;44m";
  struct Case {
    std::string text, expanded, plain;
  };
  // ExpandLabel turns codes into terminal sequences, and PlainLabel drops them, which leaves the
  // text that takes up columns. Only the first ~s and the first ~u are replaced. @X takes the next
  // two characters whatever they are, and a bad or missing digit counts as 0: "@X4" is 40, black
  // on red, and "@X@X1F" uses up the second "@X" as digits and leaves "1F" as text. In "@X8E" the
  // high bit turns into the blink code 5.
  for (const Case& c : {
           Case{"~s", "Sysop", "Sysop"},
           Case{"[~S] and ~s", "[Sysop] and ~s", "[Sysop] and ~s"},
           Case{"~u", "Countess", "Countess"},
           Case{"~U~u", "Countess~u", "Countess~u"},
           Case{"@X1Fhi", white_on_blue + "hi", "hi"},
           Case{"@X1fhi", white_on_blue + "hi", "hi"},
           Case{"a@X1Fb@X1Fc", "a" + white_on_blue + "b" + white_on_blue + "c", "abc"},
           Case{"@x1F lower x is text", "@x1F lower x is text", "@x1F lower x is text"},
           Case{"@XZZ", "\x1b[0;30;40m", ""},
           Case{"@X4", "\x1b[0;30;41m", ""},  // cut off at the end: the missing digit is 0
           Case{"~u@X", "Countess\x1b[0;30;40m", "Countess"},
           Case{"@", "@", "@"},
           Case{"@X@X1F", "\x1b[0;30;40m1F", "1F"},
           Case{"@X8E", "\x1b[1;33;40;5m", ""},
           Case{"", "", ""},
       }) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(chat::ExpandLabel(c.text), c.expanded);
    EXPECT_EQ(chat::PlainLabel(c.text), c.plain);
  }
  // A caller's alias is taken as it stands, codes and all.
  core::Caller.Handle = "@X4F~s";
  // ~s is replaced before ~u, so the alias's ~s stays.
  EXPECT_EQ(chat::ExpandLabel("~u"), "\x1b[1;37;41m~s");
}

// Adds the two things that decide where a label goes: the label lines of the layout, and the sysop
// alias in the BBS data whose length the alignment uses.
class ChatLabels : public ChatConfig {
 protected:
  // A configuration with default windows and the given label lines 20-27.
  void WriteLabels(int sx, int sy, int cx, int cy, const std::string& st, const std::string& ct, int sa,
                   int ca) {
    // The windows are written out at their default edges, so the differences between these tests
    // come from the eight label lines alone. The wall clock's lines are 0, which keeps it off the
    // screen.
    Write("duolin0.cfg", Config({"1",
                                 "3",
                                 "79",
                                 "10",
                                 "1",
                                 "14",
                                 "79",
                                 "21",
                                 "15",
                                 "7",
                                 "14",
                                 "11",
                                 "",
                                 "0",
                                 "0",
                                 "0",
                                 "0",
                                 "",
                                 std::to_string(sx),
                                 std::to_string(sy),
                                 std::to_string(cx),
                                 std::to_string(cy),
                                 st,
                                 ct,
                                 std::to_string(sa),
                                 std::to_string(ca)}));
  }
  // Stores the alias as a length byte at index 86 with the characters after it: "Sysop" puts 5 at
  // 86 and its letters at 87 to 91. The table is zeroed first, so a shorter alias leaves nothing
  // of a longer one behind. The length is not checked against the table.
  void InstallSysopAlias(const std::string& alias) {
    bbs::Ezy.BbsConstants = {};
    bbs::Ezy.BbsConstants[86] = static_cast<uint8_t>(alias.size());
    for (std::size_t i = 0; i < alias.size(); ++i)
      bbs::Ezy.BbsConstants[87 + i] = static_cast<uint8_t>(alias[i]);
  }
};

// The sysop's column switches off both labels: the caller's is 5 and still nothing is drawn. The
// counters then go to columns 35 and 45 of row 23 and keep the colour they had, with the chat
// minutes between them at 37 to 40.
TEST_F(ChatLabels, NoLabelsWhenTheSysopLabelColumnIsZero) {
  WriteLabels(0, 2, 5, 13, "~s", "~u", 0, 0);
  st_.CounterColour = 0x2B;
  chat::ChatSetup(st_);
  EXPECT_EQ(Row(2).find("Sysop"), std::string::npos);
  EXPECT_EQ(Row(13).find("Countess"), std::string::npos);
  EXPECT_EQ(Cells(35, 23, 11), "0 0000    0");
  EXPECT_EQ(AttrAt(35, 23), 0x2B);
  EXPECT_EQ(AttrAt(45, 23), 0x2B);
}

TEST_F(ChatLabels, AlignedLabelsPlaceTheirCounters) {
  InstallSysopAlias("Sysop");
  // Columns for the caller's side. The alignment counts the name alone, 8 characters, without the
  // brackets around it, but the counter of alignment 0 follows the whole label: 10 + 10 + 1 = 21.
  // For the other two the counter stands five columns left of the label: 28 gives 23, and 20 gives
  // 15.
  struct Case {
    const char* name;
    int align;
    int label_col;    // where the label begins
    int counter_col;  // the counter of that side
  };
  // Names: sysop alias "Sysop" (5), caller "Countess" (8); LabelX 10.
  for (const Case& c : {
           Case{"at LabelX; counter after one blank column", 0, 10, 10 + 10 + 1},
           Case{"right-aligned in 26 columns", 1, 10 + 26 - 8, 10 + 26 - 8 - 5},
           Case{"centred in 28 columns", 2, 10 + (28 - 8) / 2, 10 + (28 - 8) / 2 - 5},
       }) {
    SCOPED_TRACE(c.name);
    Start(host::DateTime{1997, 3, 5, 21, 4, 9, 0, 3});
    core::OpenNodeLog();
    InstallSysopAlias("Sysop");
    // Both labels get the same alignment. The colour codes in the sysop's text take up no columns,
    // so it fills seven cells and not its written length.
    WriteLabels(10, 2, 10, 13, "<@X1F~s@X07>", "[~u]", c.align, c.align);
    chat::ChatSetup(st_);
    EXPECT_EQ(Cells(c.label_col, 13, 10), "[Countess]");
    EXPECT_EQ(Chat.CallerWindow.CounterY, 13);
    EXPECT_EQ(Chat.CallerWindow.CounterX, c.counter_col);
    EXPECT_EQ(sim_->screen().At(c.counter_col, 13).ch, '0');
    // The sysop's label is aligned by the BBS's sysop alias (5 characters).
    const int sysop_col = c.align == 0 ? 10 : c.align == 1 ? 10 + 26 - 5 : 10 + (28 - 5) / 2;
    EXPECT_EQ(Cells(sysop_col, 2, 7), "<Sysop>");
    // The "<" is drawn before any code in the text, the alias under @X1F, and the ">" after @X07,
    // so the three cells show where each colour starts and ends.
    EXPECT_EQ(AttrAt(sysop_col, 2), 7);
    EXPECT_EQ(AttrAt(sysop_col + 1, 2), 0x1F);
    EXPECT_EQ(AttrAt(sysop_col + 6, 2), 7);
    core::CloseNodeLog();
  }
}

// The closing @X0E colours no character of the label, yet it sets the colour of both counters. A
// label line can therefore choose the counter colour by ending in a code.
TEST_F(ChatLabels, CounterColourIsWhereTheCallerLabelEnded) {
  WriteLabels(4, 2, 4, 13, "~s", "@X5F~u@X0E", 0, 0);
  chat::ChatSetup(st_);
  EXPECT_EQ(Cells(4, 13, 8), "Countess");
  EXPECT_EQ(AttrAt(4, 13), 0x5F);
  EXPECT_EQ(st_.CounterColour, 0x0E);
  EXPECT_EQ(Chat.CallerWindow.CounterX, 4 + 8 + 1);
  EXPECT_EQ(AttrAt(13, 13), 0x0E);
  EXPECT_EQ(AttrAt(4 + 5 + 1, 2), 0x0E);  // the sysop's counter too
}

// A name too long for its field would put the label left of column 1
// (or, in a byte, near column 250): it starts at column 1 instead, and its
// counter too.
TEST_F(ChatLabels, LongNamesStartAtColumnOne) {
  // Right-aligned at 3, the label would start at 3 + 26 - 35 = -6, which a byte holds as 250, and
  // the counter would lie five columns further left.
  core::Caller.Handle = std::string(35, 'H');
  WriteLabels(3, 2, 3, 13, "~s", "~u", 0, 1);
  // Throws away what was sent so far, so that the move to row 13, column 1 looked for below must
  // come from setup.
  Sent();
  chat::ChatSetup(st_);
  // The counter, five columns left of the label, is at column 1 too.
  EXPECT_EQ(Cells(1, 13, 36), "0" + std::string(34, 'H') + " ");
  EXPECT_EQ(Chat.CallerWindow.CounterX, 1);
  EXPECT_NE(Sent().find("\x1b[13;1H"), std::string::npos);
}

// --- help page -----------------------------------------------------------------

TEST_F(ChatConfig, HelpPage) {
  // The sysop window has eight rows, one more than the seven help lines need, and the caller
  // window has three, so that the page is also seen cut short.
  Write("duolin0.cfg", Config({"1", "3", "79", "10", "1", "14", "79", "16", "15", "7", "14", "11"}));
  chat::ChatSetup(st_);
  core::OpenChatLog();
  const std::string dot = "\xF9";
  // The names in brackets are those of the first font and of no hold delay, the values both have
  // at this point.
  const std::vector<std::string> lines = {
      "hElp pAge:",
      " ctrl-f " + dot + " chAngE fOnts [NoRMaL]",
      " ctrl-r " + dot + " Screen rEdrAw",
      " ctrl-t " + dot + " toggle scroll hold delay [NoNe] or use tab " + dot + " +  &  tab " + dot + " -",
      " ctrl-w " + dot + " clEAr wIndOw                         ctrl-d " + dot + " toggle cursor",
      " ctrl-s " + dot + " hAlt scRoLleR",
      " TAB And thEn A kEy foR Da sURprise"};
  chat::ChatWindow& s = Chat.SysopWindow;
  chat::ShowHelpPage(s);
  // Each line must be on the screen and in the window's own Lines as well.
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(s.Lines[static_cast<std::size_t>(i)].str(), lines[static_cast<std::size_t>(i)]);
    EXPECT_EQ(RowTrim(3 + i), lines[static_cast<std::size_t>(i)]);
  }
  // Class colours: capitals 15, small letters 7, other 11.
  EXPECT_EQ(AttrAt(1, 3), 7);    // h
  EXPECT_EQ(AttrAt(2, 3), 15);   // E
  EXPECT_EQ(AttrAt(10, 3), 11);  // :
  // The eighth row stays empty and the cursor waits at its start.
  EXPECT_EQ(RowTrim(10), "");
  EXPECT_EQ(CursorX(), 1);
  EXPECT_EQ(CursorY(), 10);
  // Names follow the window's font and the hold delay.
  s.Font = 2;
  // A delay of 15 is shown as 3 seconds. It belongs to the chat as a whole, while the font belongs
  // to one window.
  Chat.ScrollHoldDelay = 15;
  chat::ShowHelpPage(s);
  EXPECT_EQ(RowTrim(4), " ctrl-f " + dot + " chAngE fOnts [ELiTE]");
  EXPECT_NE(RowTrim(6).find("[3 secs]"), std::string::npos);
  // A three-row window shows two lines and leaves the cursor on its third.
  chat::ChatWindow& c = Chat.CallerWindow;
  // The sysop window's font was changed above and the caller window's was not, so this page names
  // the normal font again. One row is kept free for the cursor, which leaves two of the three rows
  // for help.
  chat::ShowHelpPage(c);
  EXPECT_EQ(RowTrim(14), lines[0]);
  EXPECT_EQ(RowTrim(15), " ctrl-f " + dot + " chAngE fOnts [NoRMaL]");
  EXPECT_EQ(RowTrim(16), "");
  EXPECT_EQ(CursorY(), 16);
  // Typing goes on there.
  c.Row = 2;
  c.Column = 0;
  st_.Key = 'x';
  chat::TypeKey(c, st_);
  EXPECT_EQ(Cells(1, 16, 1), "x");
  core::CloseChatLog();
}

TEST_F(ChatConfig, HelpPageInANarrowOneRowWindow) {
  // Six columns by one row: the single row is the one kept free for the cursor, so no help line is
  // written, not even a cut one.
  Write("duolin0.cfg", Config({"70", "3", "75", "3"}));
  chat::ChatSetup(st_);
  chat::ShowHelpPage(Chat.SysopWindow);
  EXPECT_EQ(RowTrim(3), "");  // no row for help: Bottom - Top is 0
  EXPECT_EQ(CursorX(), 70);
  EXPECT_EQ(CursorY(), 3);
}

// --- the sample system ------------------------------------------------------------

class SampleLayouts : public ChatConfig {
 protected:
  // Puts the sample system into the test's directory and loads it the way a session would, so the
  // layouts are tested with the BBS data and control file that go with them.
  void SetUp() override {
    ChatConfig::SetUp();
    const auto sample = std::filesystem::path(DUOLIN_SOURCE_DIR) / "data" / "sample";
    // Stops here if the sample is not where the build says it is. The test body is then skipped,
    // and the reason is plain.
    ASSERT_TRUE(std::filesystem::is_directory(sample));
    // The tests work on a copy, so what they write does not reach the source tree. Files the
    // fixture already made under the same names are replaced.
    std::filesystem::copy(
        sample, dir_->path(),
        std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
    // The order matters: the variable must point at the copy before the BBS data is loaded, and
    // the sysop alias is taken from that data last. AnsPath is set after the control file is read,
    // so the test's directory is the one that stands.
    sim_->env["EZY"] = dir_->path();
    bbs::LoadEzycom({});
    core::ReadControlFile("DUOLIN");
    core::Session.AnsPath = Dir();
    core::Caller.SysopAlias = bbs::BbsSysopAlias();
  }
};

// Runs setup for each layout the sample's control file announces and checks the screen it gives,
// so a sample file edited into an overlap or an unreadable colour fails here.
TEST_F(SampleLayouts, EveryAnnouncedLayoutExistsAndFitsTheScreen) {
  chat::ReadChatSection(st_, "DUOLIN");
  ASSERT_EQ(core::Session.MaxConfig, 1);
  // MAXCFG names the highest layout number, not how many there are: 1 means that layouts 0 and 1
  // are both checked.
  for (int n = 0; n <= core::Session.MaxConfig; ++n) {
    SCOPED_TRACE(n);
    // Setup takes the number of the file to read from the session, so it has to be set before the
    // call.
    core::Session.ConfigNumber = static_cast<uint8_t>(n);
    // The longest names the records hold still fit on their rows.
    core::Caller.Handle = std::string(35, 'W');
    chat::ChatSetup(st_);
    const chat::ChatWindow& s = Chat.SysopWindow;
    const chat::ChatWindow& c = Chat.CallerWindow;
    // Read as written: clamping changed nothing.
    chat::ChatWindow copy = s;
    chat::ClampWindow(copy);
    EXPECT_EQ(std::vector<int>({copy.Left, copy.Top, copy.Right, copy.Bottom}),
              std::vector<int>({s.Left, s.Top, s.Right, s.Bottom}));
    // Windows apart from each other, from the scroller box on row 12 and
    // from the chat-minutes display on row 23.
    EXPECT_LT(s.Bottom, 12);
    EXPECT_GT(c.Top, 12);
    EXPECT_LT(c.Bottom, st_.ClockY);
    // Eight rows are what the seven help lines and the free row for the cursor need. A caller
    // window of eight rows also gives the step of 5 asked for below.
    EXPECT_GE(s.Height, 8);
    EXPECT_GE(c.Height, 8);
    EXPECT_GE(st_.ScrollStep, 5);
    // The exit hint where Ctrl-U writes it.
    EXPECT_EQ(Cells(1, 1, 11), "cTRL-Q EXIt");
    // Both labels with their names, the counters on their rows, every
    // colour readable (foreground differs from background).
    EXPECT_NE(Row(s.LabelY).find("Sysop"), std::string::npos);
    EXPECT_NE(Row(c.LabelY).find(std::string(35, 'W')), std::string::npos);
    EXPECT_EQ(Chat.SysopWindow.CounterY, s.LabelY);
    EXPECT_EQ(Chat.CallerWindow.CounterY, c.LabelY);
    // The low four bits are the foreground and the next three the background. The shift binds
    // tighter than the &, so the top bit, blinking, is left out: 1F compares 15 with 1.
    EXPECT_NE(st_.CounterColour & 15, st_.CounterColour >> 4 & 7);
    for (uint8_t a : {s.ColourUpper, s.ColourLower, s.ColourDigit, s.ColourOther, st_.ClockColour})
      EXPECT_NE(a & 15, a >> 4 & 7) << int(a);
    // The wall clock shows 21:04 where the layout puts it.
    ASSERT_GT(st_.WallClockX, 0);
    EXPECT_EQ(Cells(st_.WallClockX, st_.WallClockY, 5), "21:04");
    // The status bar is drawn and the local window ends above it.
    EXPECT_NE(RowTrim(24), "");
    EXPECT_EQ(sim_->screen().WinBottom(), 23);
    // The box is there on the art, and every status text fits in it or
    // runs through it.
    EXPECT_EQ(AttrAt(7, 12) >> 4, 7);
    // Nothing is masked after this shift, so the cell must have background 7 and must not blink
    // either.
    EXPECT_EQ(AttrAt(31, 12) >> 4, 7);
  }
  // Neither table is read by a direct call in this test: they were filled on the way through the
  // chat section and setup. All 26 texts must be there, one for each letter.
  int texts = 0;
  for (const auto& t : st_.StatusTexts) texts += !t.empty();
  EXPECT_EQ(texts, 26);
  EXPECT_EQ(st_.Macros[0].Key, "BRB");
  EXPECT_EQ(st_.Macros[0].Text, "be right back");
}

}  // namespace
