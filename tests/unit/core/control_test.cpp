// The control file: splitting a line into key and value, walking the
// [DUOLIN] section with either comment rule, and the start-up keys.
#include "core/control.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/readers_fixture.h"

namespace {

using core::ControlLine;
using core::Session;
using readers_test::ReadersTest;

// The table fixes the order of the steps: the length is tested first, then leading blanks go, then
// up to 20 characters form the key and the rest the value.
TEST(SplitControlLine, KeyAndValue) {
  struct Case {
    std::string line;
    bool ok;
    std::string key, value;
  };
  const std::string x150(150, 'x');
  // A key of 25 letters without a blank is split after 20, and the remaining five start the value.
  // Three blanks are long enough to count as a line, so the call succeeds with an empty key;
  // callers have to expect that.
  const std::vector<Case> cases = {
      {"", false, "", ""},
      {"ab", false, "", ""},
      {"  a", true, "A", ""},  // three characters count, then the blanks go
      {"abc", true, "ABC", ""},
      {"NOPAGE", true, "NOPAGE", ""},
      {"   nopage", true, "NOPAGE", ""},
      {"Path.Ans   C:\\Screens\\Mine  ", true, "PATH.ANS", "C:\\Screens\\Mine"},
      {"PATH.ANS two words here", true, "PATH.ANS", "two words here"},
      {"[duolin]", true, "[DUOLIN]", ""},
      {"   ", true, "", ""},
      {"\tNOPAGE", true, "\tNOPAGE", ""},  // only blanks separate
      {"ABCDEFGHIJKLMNOPQRSTUVWXY tail", true, "ABCDEFGHIJKLMNOPQRST", "UVWXY tail"},
      {"K " + x150, true, "K", std::string(99, 'x')},  // 100 from the blank after the key, then trimmed
      {"KEY" + std::string(50, ' ') + "v", true, "KEY", "v"},
      {"k\xE4y value", true, "K\xE4Y", "value"},  // only a to z change case
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // Starts with leftover text, so a line that is refused must still clear both members. A caller
    // that reuses one ControlLine would otherwise see the previous key.
    ControlLine cl{"old", "old"};
    EXPECT_EQ(core::SplitControlLine(c.line, &cl), c.ok);
    EXPECT_EQ(cl.key, c.key);
    EXPECT_EQ(cl.value, c.value);
    EXPECT_LE(cl.key.size(), 20u);
    EXPECT_LE(cl.value.size(), 100u);
  }
}

class ControlFile : public ReadersTest {
 protected:
  // The lines the walk hands over, as "KEY=value".
  std::vector<std::string> Walk(const std::string& file, bool whole_line_comments, bool announce = false) {
    Write("orvane.ctl", file);
    std::vector<std::string> got;
    // The name is passed in lower case while most files spell the header in capitals, so each walk
    // also checks that the section name is compared without regard to case.
    core::ForEachSectionLine("duolin", whole_line_comments, announce,
                             [&](const ControlLine& cl) { got.push_back(cl.key + "=" + cl.value); });
    return got;
  }
};

using Got = std::vector<std::string>;

TEST_F(ControlFile, OnlyLinesInsideTheSectionAreApplied) {
  struct Case {
    const char* what;
    std::string file;
    Got general;  // ';' cuts the line
    Got chat;     // only a leading ';' makes a comment
  };
  // The header is handed over like any other line in the section, but [END] is not. In the general
  // rule the cut at ';' comes before the length test: "ab;cdef" shrinks to two characters and is
  // dropped, while the chat rule keeps it as a key. In the chat rule a blank before ';' already
  // makes the line an ordinary one, so " ;x y" yields the key ";X". 250 blanks and NOPAGE are 256
  // characters, and the cut to 255 loses the E.
  const std::vector<Case> cases = {
      {"before, inside, after",
       "NOPAGE\r\n[DUOLIN]\r\nNOEZY\r\n[END]\r\nPATH.ANS x\r\n",
       {"[DUOLIN]=", "NOEZY="},
       {"[DUOLIN]=", "NOEZY="}},
      {"lower-case header", "[duolin]\r\nnopage\r\n", {"[DUOLIN]=", "NOPAGE="}, {"[DUOLIN]=", "NOPAGE="}},
      {"leading blanks on the header",
       "   [Duolin]  ; mine\r\nNOPAGE\r\n",
       {"[DUOLIN]=", "NOPAGE="},
       {"[DUOLIN]=; mine", "NOPAGE="}},
      {"another section first",
       "[OTHER]\r\nNOPAGE\r\n[END]\r\n[DUOLIN]\r\nNOEZY\r\n",
       {"[DUOLIN]=", "NOEZY="},
       {"[DUOLIN]=", "NOEZY="}},
      // The section runs to [END]; a later header of another name does not end it.
      {"a section ends only at [END]",
       "[DUOLIN]\r\nA1 1\r\n[OTHER]\r\nB1 2\r\n[END]\r\nC1 3\r\n",
       {"[DUOLIN]=", "A1=1", "[OTHER]=", "B1=2"},
       {"[DUOLIN]=", "A1=1", "[OTHER]=", "B1=2"}},
      {"two sections",
       "[DUOLIN]\r\nK1 a\r\n[END]\r\nK2 b\r\n[DUOLIN]\r\nK3 c\r\n[end]\r\n",
       {"[DUOLIN]=", "K1=a", "[DUOLIN]=", "K3=c"},
       {"[DUOLIN]=", "K1=a", "[DUOLIN]=", "K3=c"}},
      {"LF and CR line ends",
       "[DUOLIN]\nK1 a\rK2 b\r\nK3 c",
       {"[DUOLIN]=", "K1=a", "K2=b", "K3=c"},
       {"[DUOLIN]=", "K1=a", "K2=b", "K3=c"}},
      {"^Z ends the file",
       "[DUOLIN]\r\nK1 a\r\nKEY2\x1a b\r\nK3 c\r\n",
       {"[DUOLIN]=", "K1=a", "KEY2="},
       {"[DUOLIN]=", "K1=a", "KEY2="}},
      {"comments",
       "[DUOLIN]\r\n; note\r\nPATH.ANS C:\\A;B\r\nNOPAGE ; why\r\n ;x y\r\n",
       {"[DUOLIN]=", "PATH.ANS=C:\\A", "NOPAGE="},
       {"[DUOLIN]=", "PATH.ANS=C:\\A;B", "NOPAGE=; why", ";X=y"}},
      {"short lines",
       "[DUOLIN]\r\nab\r\nab;cdef\r\n\r\nabc\r\n",
       {"[DUOLIN]=", "ABC="},
       {"[DUOLIN]=", "AB;CDEF=", "ABC="}},
      {"odd keys",
       "[DUOLIN]\r\nnoPage extra words\r\nCHATTIME.POSX   12  \r\n" + std::string(22, 'Q') + " v\r\n",
       {"[DUOLIN]=", "NOPAGE=extra words", "CHATTIME.POSX=12", std::string(20, 'Q') + "=QQ v"},
       {"[DUOLIN]=", "NOPAGE=extra words", "CHATTIME.POSX=12", std::string(20, 'Q') + "=QQ v"}},
      // A line is cut to 255 characters before anything else.
      {"255 cut",
       "[DUOLIN]\r\n" + std::string(250, ' ') + "NOPAGE\r\n",
       {"[DUOLIN]=", "NOPAG="},
       {"[DUOLIN]=", "NOPAG="}},
      {"no section", "NOPAGE\r\nNOEZY\r\n", {}, {}},
      {"empty file", "", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The same file is walked under both rules, so a difference between the two lists comes from
    // the comment handling alone.
    EXPECT_EQ(Walk(c.file, false), c.general);
    EXPECT_EQ(Walk(c.file, true), c.chat);
  }
}

TEST_F(ControlFile, FoundIsShownOncePerSectionStart) {
  struct Case {
    std::string file;
    std::string console;
  };
  // The word appears when a section begins, so two sections print it twice, and a header behind
  // ';' prints nothing.
  for (const Case& c :
       {Case{"[DUOLIN]\r\nNOPAGE\r\n", "FOUND"}, Case{"[DUOLIN]\r\n[END]\r\n[duolin]\r\n", "FOUNDFOUND"},
        Case{"NOPAGE\r\n", ""}, Case{";[DUOLIN]\r\n", ""}}) {
    SCOPED_TRACE(c.file);
    Fresh();
    Walk(c.file, false, true);
    EXPECT_EQ(sim_->console, c.console);
    // Followed directly by the next console output, on the same line.
    core::ConsoleWrite("next");
    EXPECT_EQ(sim_->console, c.console + "next\n");
    // The second walk turns the announcement off, and the console must stay empty even where a
    // section is found.
    Fresh();
    Walk(c.file, true, false);
    EXPECT_EQ(sim_->console, "");
  }
}

TEST_F(ControlFile, MissingFileIsNothingAndAnUnreadableOneAnError) {
  int calls = 0;
  // Announcing is switched on, so an empty console shows that a missing file is passed over
  // without a message.
  core::ForEachSectionLine("DUOLIN", false, true, [&](const ControlLine&) { ++calls; });
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(sim_->console, "");
  std::filesystem::create_directory(Path("orvane.ctl"));
  // A directory under the file's name exists but cannot be read as a file. This gives DOS error 5,
  // access denied, instead of being treated like a missing file.
  EXPECT_EQ(ErrorOf([] { core::ReadControlFile("DUOLIN"); }), 5);
}

TEST_F(ControlFile, FileNameIsFoundWithoutRegardToCase) {
  Write("ORVANE.CTL", "[DUOLIN]\r\nNOPAGE\r\n");
  core::ReadControlFile("DUOLIN");
  // NOPAGE sets ForcedChat, so the flag serves as proof that the file was found and its section
  // applied.
  EXPECT_TRUE(Session.ForcedChat);
}

TEST_F(ControlFile, FileInALongSystemPathIsRead) {
  std::string deep = std::string(70, 'd');
  std::filesystem::create_directories(Path(deep));
  Session.SystemPath = Path(deep) + "/";
  // 10 is the length of orvane.ctl. The check makes sure the path really is beyond 79 characters,
  // as the test would prove nothing with a shorter one.
  ASSERT_GT(Session.SystemPath.size() + 10, 79u);
  Write(deep + "/orvane.ctl", "[DUOLIN]\r\nNOPAGE\r\n");
  core::ReadControlFile("DUOLIN");
  EXPECT_TRUE(Session.ForcedChat);
}

TEST_F(ControlFile, StartUpKeys) {
  struct Case {
    const char* what;
    std::string file;
    bool use_ezycom, forced;
    std::string ans, page;
  };
  const std::string a57(57, 'A'), a56(56, 'A');
  const std::vector<Case> cases = {
      {"nothing", "[DUOLIN]\r\n", true, false, "HOME\\", "HOME\\"},
      {"NOEZY and NOPAGE", "[DUOLIN]\r\nnoezy\r\nNoPage\r\n", false, true, "HOME\\", "HOME\\"},
      {"keys outside the section", "NOPAGE\r\n[DUOLIN]\r\n[END]\r\nNOEZY\r\n", true, false, "HOME\\",
       "HOME\\"},
      {"comment and backslash", "[DUOLIN]\r\nPATH.ANS C:\\SCREENS ; my screens\r\n", true, false,
       "C:\\SCREENS\\", "HOME\\"},
      {"already ends in a backslash", "[DUOLIN]\r\nPATH.PAGE C:\\TUNES\\\r\n", true, false, "HOME\\",
       "C:\\TUNES\\"},
      {"Linux path", "[DUOLIN]\r\nPATH.PAGE /srv/Tunes\r\n", true, false, "HOME\\", "/srv/Tunes/"},
      // A relative directory is the door's home's, whatever the current one is.
      {"empty value", "[DUOLIN]\r\nPATH.ANS\r\nPATH.PAGE   \r\n", true, false, "/door/home/", "/door/home/"},
      {"relative", "[DUOLIN]\r\nPATH.ANS screens\r\nPATH.PAGE ./tunes/\r\n", true, false,
       "/door/home/screens\\", "/door/home/tunes/"},
      {"dot", "[DUOLIN]\r\nPATH.ANS ./\r\nPATH.PAGE .\\\r\n", true, false, "/door/home/", "/door/home/"},
      {"DOS root and drive", "[DUOLIN]\r\nPATH.ANS \\EZY\\ANS\r\nPATH.PAGE d:TUNES\r\n", true, false,
       "\\EZY\\ANS\\", "d:TUNES\\"},
      {"60 characters lose the backslash", "[DUOLIN]\r\nPATH.ANS C:\\" + a57 + "\r\n", true, false,
       "C:\\" + a57, "HOME\\"},
      {"59 characters keep it", "[DUOLIN]\r\nPATH.ANS C:\\" + a56 + "\r\n", true, false, "C:\\" + a56 + "\\",
       "HOME\\"},
      {"later section wins", "[DUOLIN]\r\nPATH.ANS C:\\ONE\r\n[END]\r\n[DUOLIN]\r\nPATH.ANS C:\\TWO\r\n",
       true, false, "C:\\TWO\\", "HOME\\"},
      {"chat keys change nothing here", "[DUOLIN]\r\nMAXCFG 3\r\nNOCHATTIME\r\n", true, false, "HOME\\",
       "HOME\\"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fresh();
    Session.UseEzycom = true;
    // The starting paths differ from HomeDir, so an untouched path can be told from one that an
    // empty value has set to the home directory.
    Session.AnsPath = "HOME\\";
    Session.PagePath = "HOME\\";
    Session.AnimPath = "ANIM\\";
    Session.HomeDir = "/door/home/";
    Write("orvane.ctl", c.file);
    core::ReadControlFile("DUOLIN");
    EXPECT_EQ(Session.UseEzycom, c.use_ezycom);
    EXPECT_EQ(Session.ForcedChat, c.forced);
    EXPECT_EQ(Session.AnsPath, c.ans);
    EXPECT_EQ(Session.PagePath, c.page);
    // None of the files in the table holds PATH.ANIM, so a change here would mean another key had
    // written to the wrong path.
    EXPECT_EQ(Session.AnimPath, "ANIM\\");
    std::string found;
    // Derives the expected console text from the file itself, one word for each header. The search
    // is case-sensitive, so a new case has to write its header in capitals.
    for (std::size_t at = c.file.find("[DUOLIN]"); at != std::string::npos;
         at = c.file.find("[DUOLIN]", at + 1))
      found += "FOUND";
    EXPECT_EQ(sim_->console, found);
  }
}

TEST_F(ControlFile, AnimationDirectoryKey) {
  struct Case {
    // ANIM gets a backslash because the value itself has no slash, although the home directory in
    // front of it does. A separator already present, of either kind, is not doubled.
    std::string value, anim;
  } cases[] = {{"ANIM", "/door/home/ANIM\\"},
               {"ANIM/", "/door/home/ANIM/"},
               {"/srv/anim", "/srv/anim/"},
               {"C:\\ANIM\\", "C:\\ANIM\\"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    Fresh();
    Session.HomeDir = "/door/home/";
    Session.AnsPath = Session.PagePath = Session.AnimPath = "/door/home/";
    Write("orvane.ctl", "[DUOLIN]\r\nPATH.ANIM " + c.value + "\r\n[END]\r\n");
    core::ReadControlFile("DUOLIN");
    EXPECT_EQ(Session.AnimPath, c.anim);
    EXPECT_EQ(Session.AnsPath, "/door/home/") << "the screens stay where they were";
    EXPECT_EQ(Session.PagePath, "/door/home/");
  }
}

}  // namespace
