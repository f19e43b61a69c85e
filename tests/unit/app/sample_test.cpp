// The sample system in data/sample: every file it ships reads as the sample
// BBS describes itself, and its binary files are what mksample writes.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>

#include "bbs/ezycom.h"
#include "bbs/messages.h"
#include "core/caller.h"
#include "core/control.h"
#include "support/readers_fixture.h"
#include "term/ansi.h"

namespace {

namespace fs = std::filesystem;
using core::Caller;
using readers_test::ReadersTest;

const fs::path kSample = fs::path(DUOLIN_SOURCE_DIR) / "data" / "sample";

class SampleSystem : public ReadersTest {
 protected:
  void SetUp() override {
    ReadersTest::SetUp();
    ASSERT_TRUE(fs::is_directory(kSample)) << kSample;
    // A copy, so nothing a reader does can touch the repository.
    fs::copy(kSample, dir_->path(), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    sim_->env["EZY"] = dir_->path();
  }
};

TEST_F(SampleSystem, EzycomFilesDescribeTheSysop) {
  bbs::LoadEzycom({});
  ASSERT_TRUE(bbs::Ezy.EzycomLoaded);
  EXPECT_EQ(sim_->console, "");
  EXPECT_EQ(bbs::Ezy.EzyPath, Dir());
  EXPECT_EQ(bbs::BbsSysopName(), "Mara Quill");
  EXPECT_EQ(bbs::BbsSysopAlias(), "Sysop");
  EXPECT_EQ(bbs::BbsLocation(), "Harbour Town");
  EXPECT_EQ(bbs::Ezy.OnlinePath, "");
  EXPECT_EQ(bbs::MsgCheckSeconds(), 10);
  EXPECT_EQ(bbs::PageHoursOn(), 0);
  EXPECT_EQ(bbs::PageStart(0), 1000);
  EXPECT_EQ(bbs::PageStart(3), 800);
  EXPECT_EQ(bbs::PageEnd(6), 2200);
  bbs::SetLocalDefaults();
  EXPECT_EQ(Caller.UserName, "Mara Quill");
  EXPECT_EQ(Caller.Handle, "Sysop");
}

TEST_F(SampleSystem, ExitInfoExampleIsTheRemoteCallerButNotNodeOnes) {
  EXPECT_FALSE(fs::exists(Path("exitinfo.1")));
  ASSERT_EQ(fs::file_size(Path("exitinfo.example")), core::kExitInfoSize);
  fs::copy_file(Path("exitinfo.example"), Path("exitinfo.1"));
  core::ReadExitInfo();
  EXPECT_EQ(Caller.Baud, 38400);
  EXPECT_EQ(Caller.ComPort, 1);
  EXPECT_EQ(Caller.UserName, "Ada Lovelace");
  EXPECT_EQ(Caller.Location, "London");
  EXPECT_EQ(Caller.Security, 100);
  EXPECT_EQ(Caller.TimeLeft, 60);
  EXPECT_EQ(Caller.TimeOn, 0u);
  EXPECT_EQ(Caller.Paged, 0);
  EXPECT_EQ(Caller.SysopAlias, "Sysop");
}

TEST_F(SampleSystem, DorinfoIsTheSameCaller) {
  core::ReadDorinfo();
  EXPECT_EQ(Caller.ComPort, 1);
  EXPECT_EQ(Caller.Baud, 38400);
  EXPECT_EQ(Caller.UserName, "Ada Lovelace");
  EXPECT_EQ(Caller.Location, "London");
  EXPECT_EQ(Caller.Security, 100);
  EXPECT_EQ(Caller.TimeLeft, 60);
}

TEST_F(SampleSystem, ControlFileKeys) {
  core::Session.UseEzycom = true;
  core::Session.HomeDir = Dir();
  core::Session.AnsPath = core::Session.PagePath = core::Session.AnimPath = Dir();
  core::ReadControlFile("DUOLIN");
  EXPECT_EQ(sim_->console, "FOUND");
  EXPECT_TRUE(core::Session.UseEzycom);
  EXPECT_FALSE(core::Session.ForcedChat);
  // The screens and tunes in the door's home, the animations apart from them.
  EXPECT_EQ(core::Session.AnsPath, Dir());
  EXPECT_EQ(core::Session.PagePath, Dir());
  EXPECT_EQ(core::Session.AnimPath, Dir() + "ANIM/");
  EXPECT_TRUE(fs::exists(Path("ANIM/WAVE.ANS")));
  // The chat reader sees whole lines: every chat key's value must be a
  // plain number (a comment on the same line would make it 0).
  std::map<std::string, std::string> chat;
  core::ForEachSectionLine("DUOLIN", true, false,
                           [&](const core::ControlLine& cl) { chat[cl.key] = cl.value; });
  EXPECT_EQ(chat, (std::map<std::string, std::string>{{"[DUOLIN]", ""},
                                                      {"PATH.ANIM", "ANIM/"},
                                                      {"MAXCFG", "1"},
                                                      {"CHATTIME.POSX", "37"},
                                                      {"CHATTIME.POSY", "23"},
                                                      {"CHATTIME.COLY", "15"},
                                                      {"CHARCOUNTER.COL", "13"}}));
}

TEST_F(SampleSystem, EveryChatConfigurationMaxcfgAllowsIsThere) {
  for (int n = 0; n <= 1; ++n) {
    SCOPED_TRACE(n);
    rt::TextReader in(testing_support::ReadFile(Path("duolin" + std::to_string(n) + ".cfg")));
    std::vector<std::string> lines;
    std::string line;
    while (in.ReadLine(&line)) lines.push_back(line);
    ASSERT_GE(lines.size(), 27u);
    // Numbers where numbers are read (lines 2-13, 15-18, 20-23, 26-27).
    for (int i : {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 15, 16, 17, 18, 20, 21, 22, 23, 26, 27}) {
      const std::string& l = lines[static_cast<std::size_t>(i - 1)];
      EXPECT_TRUE(l == "0" || text::StrToInt(l) > 0) << "line " << i << ": " << l;
    }
    EXPECT_LE(lines[23].size(), 40u);
    EXPECT_LE(lines[24].size(), 40u);
    EXPECT_TRUE(fs::exists(Path("Duolin" + std::to_string(n) + ".ans")));
  }
}

// A wrap writes one blank just past a window's right column: on every
// window row of every sample layout that cell holds no artwork (a frame
// there would be erased by each wrapped row).
TEST_F(SampleSystem, NoArtworkWhereTheWrapWritesItsBlank) {
  for (int n = 0; n <= 1; ++n) {
    SCOPED_TRACE(n);
    rt::TextReader in(testing_support::ReadFile(Path("duolin" + std::to_string(n) + ".cfg")));
    std::vector<int> v;
    std::string line;
    while (in.ReadLine(&line) && v.size() < 9) v.push_back(text::StrToInt(text::Trim(line)));
    ASSERT_EQ(v.size(), 9u);
    host::Screen screen(25);
    screen.Window(1, 1, 80, 23);
    term::RenderLocal(screen, testing_support::ReadFile(Path("Duolin" + std::to_string(n) + ".ans")));
    for (int w : {1, 5}) {
      const int left = v[static_cast<std::size_t>(w)], top = v[static_cast<std::size_t>(w + 1)];
      const int right = v[static_cast<std::size_t>(w + 2)], bottom = v[static_cast<std::size_t>(w + 3)];
      EXPECT_LT(left, right);
      if (right >= 80) continue;
      for (int row = top; row <= bottom; ++row) {
        const uint8_t ch = screen.At(right + 1, row).ch;
        EXPECT_TRUE(ch == ' ' || ch == 0) << "window " << (w == 1 ? "sysop" : "caller") << " row " << row
                                          << " column " << right + 1 << " holds " << int(ch);
      }
    }
  }
}

TEST_F(SampleSystem, OnlineFileAndWarningPicture) {
  EXPECT_EQ(testing_support::ReadFile(Path("ONLINE.BBS")), std::string(4 * 128, '\0'));
  std::string ekg = testing_support::ReadFile(Path("TXT/KQEKG.ANS"));
  ASSERT_FALSE(ekg.empty());
  EXPECT_LT(ekg.size(), 4096u);
  // Drawn in the window above the status bar, as the session shows it.
  host::Screen screen(25);
  screen.Window(1, 1, 80, 23);
  std::vector<host::Cell> before = screen.Cells();
  term::RenderLocal(screen, ekg);
  // The frame's corners, and the countdown field at column 71 of row 22 in
  // the countdown's own colours (black on light grey).
  EXPECT_EQ(screen.At(1, 2).ch, 0xC9);
  EXPECT_EQ(screen.At(80, 2).ch, 0xBB);
  EXPECT_EQ(screen.At(1, 22).ch, 0xC8);
  EXPECT_EQ(screen.At(80, 22).ch, 0xBC);
  EXPECT_EQ(screen.At(71, 22).ch, '3');
  EXPECT_EQ(screen.At(72, 22).ch, '0');
  EXPECT_EQ(screen.At(71, 22).attr, 0x70);
  EXPECT_EQ(screen.At(72, 22).attr, 0x70);
  // Nothing scrolled the title away, and the status bar rows stay untouched.
  EXPECT_NE(screen.RowText(1).find("DUOLIN"), std::string::npos);
  for (int col = 1; col <= 80; ++col) {
    EXPECT_EQ(screen.At(col, 24), before[static_cast<std::size_t>(23 * 80 + col - 1)]);
    EXPECT_EQ(screen.At(col, 25), before[static_cast<std::size_t>(24 * 80 + col - 1)]);
  }
}

TEST_F(SampleSystem, PagingScreenFramesTheReasonAndTheBar) {
  std::string ans = testing_support::ReadFile(Path("KQPAGE.ANS"));
  ASSERT_FALSE(ans.empty());
  EXPECT_LT(ans.size(), 4096u);
  host::Screen screen(25);
  screen.Window(1, 1, 80, 23);
  std::vector<host::Cell> before = screen.Cells();
  term::RenderLocal(screen, ans);
  // The reason field (row 14, columns 10 to 69) is left blank inside its
  // frame; the bar's cells (row 18, columns 26 to 54) lie inside theirs.
  EXPECT_EQ(screen.At(9, 14).ch, 0xB3);
  EXPECT_EQ(screen.At(70, 14).ch, 0xB3);
  for (int col = 10; col <= 69; ++col) EXPECT_EQ(screen.At(col, 14).ch, ' ') << col;
  EXPECT_EQ(screen.At(25, 18).ch, 0xB3);
  EXPECT_EQ(screen.At(55, 18).ch, 0xB3);
  EXPECT_EQ(screen.At(25, 17).ch, 0xDA);
  EXPECT_EQ(screen.At(55, 19).ch, 0xD9);
  // The cursor is left at the field, and row 23 (the page's message) and
  // the status bar rows stay untouched.
  EXPECT_EQ(screen.WhereX(), 10);
  EXPECT_EQ(screen.WhereY(), 14);
  EXPECT_NE(screen.RowText(4).find("P A G I N G"), std::string::npos);
  for (int row : {23, 24, 25}) {
    for (int col = 1; col <= 80; ++col) {
      EXPECT_EQ(screen.At(col, row), before[static_cast<std::size_t>((row - 1) * 80 + col - 1)]) << row;
    }
  }
}

TEST_F(SampleSystem, BinaryFilesAreWhatMksampleWrites) {
  // duolin-mksample is built beside the tests directory.
  fs::path tool = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "duolin-mksample";
  if (!fs::exists(tool)) GTEST_SKIP() << "duolin-mksample not built at " << tool;
  fs::path out = Path("fresh");
  fs::create_directory(out);
  std::string cmd = tool.string() + " " + out.string();
  int status = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << cmd;
  for (const char* name : {"CONFIG.EZY", "CONSTANT.EZY", "exitinfo.example", "ONLINE.BBS"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(testing_support::ReadFile((out / name).string()),
              testing_support::ReadFile((kSample / name).string()));
  }
}

TEST_F(SampleSystem, AnimationsAreOneLineFramesThatStayLeftOfTheNumber) {
  // Each frame drawn from column 1 of one row stays on that row and leaves
  // columns 77 onward (the sysop's number) alone; the frames come round again.
  for (const char* name : {"WAVE.ANS", "BEACON.ANS", "GULL.ANS"}) {
    SCOPED_TRACE(name);
    const std::string data = testing_support::ReadFile(Path(std::string("ANIM/") + name));
    ASSERT_FALSE(data.empty());
    EXPECT_NE(data.find("\x1b["), std::string::npos) << "in colour";
    EXPECT_EQ(data.size() >= 2 && data.substr(data.size() - 2) == "\r\n", std::string(name) != "GULL.ANS")
        << "only GULL.ANS ends without a line end";
    std::size_t pos = 0;
    int frames = 0;
    do {
      const std::string frame = bbs::NextAnimationFrame(data, &pos);
      EXPECT_EQ(frame.find('\n'), std::string::npos);
      host::Screen screen(25);
      screen.GotoXY(1, 5);
      term::RenderLocal(screen, frame);
      EXPECT_EQ(screen.WhereY(), 5) << "frame " << frames;
      EXPECT_LE(screen.WhereX(), 77) << "frame " << frames;
      ++frames;
    } while (pos != 0 && frames < 100);
    EXPECT_GE(frames, 10);
    EXPECT_LT(frames, 100);
  }
}

}  // namespace
