// DOOR32.SYS as a caller source: its lines into the caller record with the
// cuts DORINFO has, its node unless /N gave one, and nothing written back.
#include "host/codec/door32.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bbs/ezycom.h"
#include "core/caller.h"
#include "support/readers_fixture.h"

namespace {

using core::Caller;

// Puts the line end after every entry, the last one too, and gives an empty string for an empty
// list. A file whose last line is left open therefore has to be written out by hand in the table.
std::string Lines(const std::vector<std::string>& l, const char* eol = "\r\n") {
  std::string s;
  for (const auto& x : l) s += x + eol;
  return s;
}

std::vector<std::string> Std(std::string type, std::string baud, std::string real, std::string handle,
                             std::string sec, std::string minutes, std::string node) {
  return {type, "7", baud, "Harbour BBS", "42", real, handle, sec, minutes, "1", node};
}

// One file and the values the globals must hold after it is read. The field widths matter, because
// rows with numbers too large expect what is left after the cut to 16 or 8 bits.
struct D32Case {
  const char* what;
  std::string file;
  // Line types 1 and 2 both give 1 here; type 0 and a file with no first line give 0.
  uint8_t com;
  uint16_t baud;
  std::string name, handle;
  uint16_t security, time;
  uint8_t node;
};

class Door32File : public readers_test::ReadersTest {
 protected:
  // Must run before SetLocalDefaults, because the location and sysop name that the tests expect
  // afterwards come from this image.
  void InstallSysop() {
    std::string img = testing_support::ConstantImage("Mara Quill", "Sysop", "Harbour Town");
    std::copy(img.begin(), img.end(), bbs::Ezy.BbsConstants.begin());
  }
};

TEST_F(Door32File, LineTable) {
  const std::string n40(40, 'N');
  // The wrapped values follow from the widths: 115200 - 65536 = 49664, 70000 - 65536 = 4464, 65600
  // - 65536 = 64 and 258 - 256 = 2. In the ^Z row the text before the mark still counts as the
  // name, while each later line reads as missing: an empty handle and zeros.
  const std::vector<D32Case> cases = {
      {"telnet", Lines(Std("2", "38400", "Ada Lovelace", "Countess", "100", "60", "3")), 1, 38400,
       "Ada Lovelace", "Countess", 100, 60, 3},
      {"LF only", Lines(Std("2", "0", "Ada Lovelace", "ada", "10", "5", "2"), "\n"), 1, 0, "Ada Lovelace",
       "ada", 10, 5, 2},
      {"local", Lines(Std("0", "0", "Mara Quill", "Sysop", "255", "999", "1")), 0, 0, "Mara Quill", "Sysop",
       255, 999, 1},
      {"local with the BBS's speed has none",
       Lines(Std("0", "38400", "Mara Quill", "Sysop", "255", "999", "1")), 0, 0, "Mara Quill", "Sysop", 255,
       999, 1},
      {"serial", Lines(Std("1", "19200", "A B", "C", "1", "2", "4")), 1, 19200, "A B", "C", 1, 2, 4},
      {"speed beyond 16 bits keeps its low bits", Lines(Std("2", "115200", "A", "B", "70000", "65600", "1")),
       1, 49664, "A", "B", 4464, 64, 1},
      {"garbage numbers are 0", Lines(Std("2", "fast", "A", "B", "ten", "1.5", "x")), 1, 0, "A", "B", 0, 0,
       0},
      {"node keeps its low 8 bits", Lines(Std("2", "1", "A", "B", "1", "1", "258")), 1, 1, "A", "B", 1, 1, 2},
      {"40-character names are cut to 35", Lines(Std("2", "1", n40, n40, "1", "1", "1")), 1, 1,
       std::string(35, 'N'), std::string(35, 'N'), 1, 1, 1},
      {"trailing blanks trimmed", Lines(Std("2", "1", "Ada   ", "ada ", "1", "1", "1")), 1, 1, "Ada", "ada",
       1, 1, 1},
      {"^Z ends the file", Lines({"2", "7", "2400", "BBS", "1", "Ada\x1a", "x", "9", "9", "1", "5"}), 1, 2400,
       "Ada", "", 0, 0, 0},
      {"only three lines", Lines({"2", "7", "300"}), 1, 300, "", "", 0, 0, 0},
      {"empty file", "", 0, 0, "", "", 0, 0, 0},
      {"no line end at the end", "2\r\n7\r\n1200\r\nB\r\n1\r\nAda\r\nada\r\n5\r\n6\r\n1\r\n9", 1, 1200, "Ada",
       "ada", 5, 6, 9},
  };
  for (const D32Case& c : cases) {
    SCOPED_TRACE(c.what);
    // ReadDorinfo writes into globals, so each row repeats the whole setup. Otherwise "empty file"
    // could find the values of the row before it.
    Fresh();
    InstallSysop();
    bbs::SetLocalDefaults();
    // Written in small letters and asked for in capitals, so each row also needs both spellings to
    // lead to the same file.
    Write("door32.sys", c.file);
    core::Session.DorinfoPath = Path("DOOR32.SYS");
    // True even for the empty and the three-line file: missing lines are no failure.
    EXPECT_TRUE(core::ReadDorinfo());
    EXPECT_EQ(Caller.ComPort, c.com);
    EXPECT_EQ(Caller.Baud, c.baud);
    EXPECT_EQ(Caller.UserName, c.name);
    EXPECT_EQ(Caller.Handle, c.handle);
    EXPECT_EQ(Caller.Security, c.security);
    EXPECT_EQ(Caller.TimeLeft, c.time);
    EXPECT_EQ(core::Session.Node, c.node);
    // What the file does not carry keeps the local defaults.
    EXPECT_EQ(Caller.Location, "Harbour Town");
    EXPECT_EQ(Caller.SysopName, "Mara Quill");
    EXPECT_TRUE(Caller.Password.empty());
  }
}

TEST_F(Door32File, NodeOptionWinsOverTheFile) {
  InstallSysop();
  bbs::SetLocalDefaults();
  Write("DOOR32.SYS", Lines(Std("2", "1", "A", "B", "1", "1", "9")));
  core::Session.DorinfoPath = Path("DOOR32.SYS");
  // The file says 9 and the option 4, so the result shows which one won. Both fields are set
  // before the read, which is where the choice is made.
  core::Session.Node = 4;
  core::Session.NodeGiven = true;
  core::ReadDorinfo();
  EXPECT_EQ(core::Session.Node, 4);
}

TEST_F(Door32File, OtherNamesAreReadAsDorinfo) {
  InstallSysop();
  bbs::SetLocalDefaults();
  // A DORINFO file whose fourth line happens to look like DOOR32's.
  Write("DOOR32.TXT", Lines({"BBS", "S", "Q", "COM2", "x", "2400", "Ada", "L", "Loc", "1", "5", "6"}));
  core::Session.DorinfoPath = Path("DOOR32.TXT");
  // False here, but true for every DOOR32.SYS row in LineTable. The port 2 comes from "COM2", and
  // the name is lines seven and eight joined by a blank.
  EXPECT_FALSE(core::ReadDorinfo());
  EXPECT_EQ(Caller.ComPort, 2);
  EXPECT_EQ(Caller.UserName, "Ada L");
}

TEST(Door32Codec, NamesAndNumbers) {
  struct NameCase {
    const char* path;
    bool is;
  };
  // What counts is the part after the last slash, backslash or drive colon, in either letter case,
  // and it must match to its end: "DOOR32.SYS.bak" is refused.
  for (const NameCase& c : std::vector<NameCase>{{"DOOR32.SYS", true},
                                                 {"door32.sys", true},
                                                 {"/srv/bbs/node1/Door32.Sys", true},
                                                 {"C:\\BBS\\DOOR32.SYS", true},
                                                 {"C:DOOR32.SYS", true},
                                                 {"DOOR32.SYS.bak", false},
                                                 {"XDOOR32.SYS", false},
                                                 {"DORINFO1.DEF", false},
                                                 {"", false}}) {
    EXPECT_EQ(host::door32::IsDoor32Name(c.path), c.is) << c.path;
  }
  struct NumCase {
    const char* line;
    long max;
    bool ok;
    long value;
  };
  // The limit is inclusive: with a maximum of 2, "2" passes and "3" does not. Outer blanks are
  // allowed; a sign, a trailing letter or twenty digits make the whole line refused, not cut
  // short.
  for (const NumCase& c : std::vector<NumCase>{{"2", 2, true, 2},
                                               {" 12 ", 100, true, 12},
                                               {"3", 2, false, 0},
                                               {"", 2, false, 0},
                                               {"-1", 2, false, 0},
                                               {"1x", 9, false, 0},
                                               {"99999999999999999999", 2147483647, false, 0}}) {
    // Preset to a value that no row expects, so a Number that returned true without storing a
    // result would be caught.
    long v = -7;
    EXPECT_EQ(host::door32::Number(c.line, c.max, &v), c.ok) << c.line;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.line;
    }
  }
}

}  // namespace
