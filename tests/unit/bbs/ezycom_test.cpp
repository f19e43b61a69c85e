// The Ezycom reader: system directory and node from the environment and
// the command line, which configuration file is read, the console messages,
// whole-record reads with the lock-conflict retry, and the image fields.
#include "bbs/ezycom.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "support/readers_fixture.h"

namespace {

using bbs::Ezy;
using readers_test::ReadersTest;
using testing_support::ConfigImage;
using testing_support::ConstantImage;

// The blank after \xFE also ends the hex escape: without it the C of CONFIG would be read as
// another hex digit. A bad directory gives kM1 and kM2 before the missing file's line; kM5 and kM6
// close every such report.
const std::string kM1 = "\xFE System Path Invalid.\n";
const std::string kM2 = "\xFE Please Change EZY Environment Variable.\n";
const std::string kM3 = "\xFE CONFIG.EZY not found\n";
const std::string kM4 = "\xFE CONSTANT.EZY not found\n";
const std::string kM5 = "\xFE Use CONFIG.EXE to Create it\n";
const std::string kM6 = "\xFE Won't use EZYCOM\n";

class Ezycom : public ReadersTest {
 protected:
  // The base class makes the host, so its SetUp has to run before env can be filled.
  void SetUp() override {
    ReadersTest::SetUp();
    sim_->env["EZY"] = dir_->path();
  }
  // sub is put straight in front of the file names, so a directory must end in "/".
  void Install(const std::string& sub = "") {
    Write(sub + "CONFIG.EZY", ConfigImage("C:\\EZY\\NODES\\", 10));
    Write(sub + "CONSTANT.EZY", ConstantImage("Mara Quill", "Sysop", "Harbour Town"));
  }
  void Load(const std::vector<std::string>& args = {}) { bbs::LoadEzycom(args); }
  static bool Zero(const uint8_t* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
      if (p[i]) return false;
    return true;
  }
  // Failures that are not a lock conflict end the read at once: no wait.
  void ExpectNoRetry() {
    EXPECT_EQ(ErrorOf([this] { Load(); }), 5);
    EXPECT_EQ(sim_->sleep_calls, 0u);
    EXPECT_EQ(sim_->now_ms(), 0u);
    EXPECT_FALSE(Ezy.EzycomLoaded);
  }
  // After a failed load both images must be blank, even when CONFIG.EZY had already been read and
  // only CONSTANT.EZY failed.
  bool ImagesZero() const {
    return Zero(Ezy.BbsConfig.data(), Ezy.BbsConfig.size()) &&
           Zero(Ezy.BbsConstants.data(), Ezy.BbsConstants.size());
  }
};

// No configuration file is installed here: EzyPath is worked out even when the load then finds
// nothing. The "x" in "sub/./x/../Mixed" does not exist, yet the path still resolves.
TEST_F(Ezycom, SystemDirectoryFromEzy) {
  std::filesystem::create_directories(Path("sub/Mixed"));
  struct Case {
    std::string ezy;
    std::string expect;
  };
  const std::vector<Case> cases = {
      {"", Dir()},  // the current directory
      {dir_->path(), Dir()},
      {Dir(), Dir()},
      {"sub/Mixed", Dir() + "sub/Mixed/"},  // Linux names keep their case
      {dir_->path() + "/sub/./x/../Mixed", Dir() + "sub/Mixed/"},
      {"c:\\ezy", "C:\\EZY\\"},
      {"c:", "C:\\"},
      {"d:\\bbs\\ezy\\", "D:\\BBS\\EZY\\"},
      {"sub\\mixed", Dir() + "SUB/MIXED/"},  // a DOS name is upper-cased
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ezy);
    sim_->env["EZY"] = c.ezy;
    Load();
    EXPECT_EQ(Ezy.EzyPath, c.expect);
  }
}

// The number is cut to a byte, then brought into 1 to 250: 300 becomes 44, 256 becomes 0 and so 1,
// and -1 becomes 255 and so 250. A leading "$" means hexadecimal, so "$10" is 16. Text that is no
// number gives 1, as does "7 " with its trailing blank. An /N option replaces TASK even when its
// own number is bad: "/Nabc" gives 1, not the 3 from TASK.
TEST_F(Ezycom, NodeFromTaskAndTheCommandLine) {
  struct Case {
    std::string task;
    std::vector<std::string> args;
    int node;
  };
  const std::vector<Case> cases = {
      {"", {}, 1},
      {"0", {}, 1},
      {"abc", {}, 1},
      {"3", {}, 3},
      {"250", {}, 250},
      {"251", {}, 250},
      {"300", {}, 44},
      {"256", {}, 1},
      {"-1", {}, 250},
      {"$10", {}, 16},
      {" 7", {}, 7},
      {"7 ", {}, 1},
      {"3", {"/N5"}, 5},
      {"3", {"-n6"}, 6},
      {"3", {"/N5", "/L", "-N9"}, 9},  // the last one wins
      {"3", {"/Nabc"}, 1},
      {"3", {"/N300"}, 44},
      {"3", {"/N"}, 1},
      {"3", {"/X5", "N5", "-", "/"}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("TASK=" + c.task + " args " + std::to_string(c.args.size()));
    sim_->env["TASK"] = c.task;
    Load(c.args);
    EXPECT_EQ(Ezy.EzyNode, c.node);
  }
}

TEST_F(Ezycom, WhichConfigurationFileIsRead) {
  // EZY points at ezy/; the current directory is the test directory.
  std::filesystem::create_directories(Path("ezy"));
  sim_->env["EZY"] = Path("ezy");
  const std::string ezy = Dir() + "ezy/";
  struct Case {
    const char* what;
    std::vector<std::string> files;  // each holds a CONFIG image with its own number at 1615
    std::string task;
    std::string name;
  };
  const std::vector<Case> cases = {
      {"node file first", {"ezy/CONFIG.3", "ezy/CONFIG.EZY", "CONFIG.EZY"}, "3", ezy + "CONFIG.3"},
      {"then the current directory", {"CONFIG.EZY", "ezy/CONFIG.EZY"}, "3", "CONFIG.EZY"},
      {"another node's file does not count", {"ezy/CONFIG.EZY", "ezy/CONFIG.4"}, "3", ezy + "CONFIG.EZY"},
      {"then the system directory", {"ezy/config.ezy"}, "3", ezy + "CONFIG.EZY"},
      {"nothing anywhere", {}, "", ezy + "CONFIG.EZY"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The rows share one directory, so a file left by an earlier row could win the search. Both
    // spellings are removed because they are two files on a case-sensitive disk.
    for (const char* f : {"ezy/CONFIG.3", "ezy/CONFIG.4", "ezy/CONFIG.EZY", "ezy/config.ezy", "CONFIG.EZY"})
      std::filesystem::remove(Path(f));
    Write("ezy/CONSTANT.EZY", ConstantImage("S", "A", "L"));
    // Every file carries its place in the list: in the first row CONFIG.3 holds 1, ezy/CONFIG.EZY
    // 2 and CONFIG.EZY 3. Reading 1 back therefore proves which file was opened, not just which
    // name was reported.
    for (std::size_t i = 0; i < c.files.size(); ++i)
      Write(c.files[i], ConfigImage("", static_cast<uint8_t>(i + 1)));
    sim_->env["TASK"] = c.task;
    sim_->console.clear();
    Load();
    EXPECT_EQ(bbs::ConfigFileName("CONFIG"), c.name);
    EXPECT_EQ(Ezy.EzycomLoaded, !c.files.empty());
    // The first file of the list is the one read.
    EXPECT_EQ(bbs::MsgCheckSeconds(), c.files.empty() ? 0 : 1);
  }
}

TEST_F(Ezycom, MissingFilesAreReportedAndEzycomIsNotUsed) {
  struct Case {
    const char* what;
    std::string ezy;
    bool config, constant;
    std::string console;
  };
  std::filesystem::create_directories(Path("empty"));
  const std::vector<Case> cases = {
      {"no such directory", "nowhere", false, false, kM1 + kM2 + kM3 + kM5 + kM6},
      {"EZY names a file", "afile", false, false, kM1 + kM2 + kM3 + kM5 + kM6},
      {"unmapped drive", "q:\\ezy", false, false, kM1 + kM2 + kM3 + kM5 + kM6},
      {"no CONFIG.EZY", "empty", false, false, kM3 + kM5 + kM6},
      {"no CONSTANT.EZY", "", true, false, kM4 + kM5 + kM6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fresh();
    Write("afile", "x");
    std::filesystem::create_directories(Path("empty"));
    sim_->env["EZY"] = c.ezy.empty() ? dir_->path() : Path(c.ezy);
    // The drive name must reach the reader as it stands; Path would have put it below the test
    // directory.
    if (c.ezy == "q:\\ezy") sim_->env["EZY"] = c.ezy;
    if (c.config) Write("CONFIG.EZY", ConfigImage());
    if (c.constant) Write("CONSTANT.EZY", ConstantImage("a", "b", "c"));
    Load();
    // The whole console is compared, so the order of the lines counts and an extra line fails.
    EXPECT_EQ(sim_->console, c.console);
    EXPECT_FALSE(Ezy.EzycomLoaded);
    EXPECT_TRUE(ImagesZero());
    EXPECT_TRUE(Ezy.OnlinePath.empty());
    // The messages are console lines on the local screen as well.
    EXPECT_EQ(text::TrimRight(sim_->screen().RowText(1)).substr(0, 1), "\xFE");
  }
}

TEST_F(Ezycom, FieldsOfTheImages) {
  std::string cfg = ConfigImage("C:\\EZY\\NODES\\", 10);
  // Each day gets its own value, two bytes apart: day 2 starts at 802, stored at 2897, and ends at
  // 2202, stored at 2939. A reader that is off by one day would return a neighbour's number.
  for (int d = 0; d < 7; ++d) {
    text::PutU16(reinterpret_cast<uint8_t*>(&cfg[2893 + 2 * d]), static_cast<uint16_t>(800 + d));
    text::PutU16(reinterpret_cast<uint8_t*>(&cfg[2935 + 2 * d]), static_cast<uint16_t>(2200 + d));
  }
  cfg[1631] = 0;
  cfg[1632] = 1;
  std::string cst = ConstantImage("Mara Quill", "Sysop", "Harbour Town");
  // The two bytes differ, so reading them in the wrong order would give 0x0201.
  text::PutU16(reinterpret_cast<uint8_t*>(&cst[165]), 0x0102);
  Write("CONFIG.EZY", cfg);
  Write("CONSTANT.EZY", cst);
  Load();
  ASSERT_TRUE(Ezy.EzycomLoaded);
  EXPECT_EQ(sim_->console, "");
  EXPECT_EQ(std::string(Ezy.BbsConfig.begin(), Ezy.BbsConfig.end()), cfg);
  EXPECT_EQ(std::string(Ezy.BbsConstants.begin(), Ezy.BbsConstants.end()), cst);
  EXPECT_EQ(Ezy.OnlinePath, "C:\\EZY\\NODES\\");
  EXPECT_EQ(bbs::MsgCheckSeconds(), 10);
  EXPECT_EQ(bbs::BbsSysopName(), "Mara Quill");
  EXPECT_EQ(bbs::BbsSysopAlias(), "Sysop");
  EXPECT_EQ(bbs::BbsLocation(), "Harbour Town");
  EXPECT_EQ(bbs::PageHoursOn(), 0x0102);
  for (int d = 0; d < 7; ++d) {
    EXPECT_EQ(bbs::PageStart(d), 800 + d);
    EXPECT_EQ(bbs::PageEnd(d), 2200 + d);
  }
  // A day outside 0 to 6 gives 0 instead of the bytes beside the table.
  EXPECT_EQ(bbs::PageStart(7), 0);
  EXPECT_EQ(bbs::PageEnd(-1), 0);
}

TEST_F(Ezycom, OverlongLengthBytesAreClampedToTheirFields) {
  // The images are filled with letters so that a string read past its field comes out too long.
  // The lengths 36 and 26 are one over their limits of 35 and 25, and 255 is the largest a byte
  // can hold.
  std::string cfg(6144, 'p');
  cfg[1550] = '\xFF';
  std::string cst(1609, 'n');
  cst[50] = '\xFF';
  cst[86] = '\x24';   // 36
  cst[122] = '\x1A';  // 26
  Write("CONFIG.EZY", cfg);
  Write("CONSTANT.EZY", cst);
  Load();
  ASSERT_TRUE(Ezy.EzycomLoaded);
  EXPECT_EQ(Ezy.OnlinePath, std::string(60, 'p'));
  EXPECT_EQ(bbs::BbsSysopName(), std::string(35, 'n'));
  EXPECT_EQ(bbs::BbsSysopAlias(), std::string(35, 'n'));
  EXPECT_EQ(bbs::BbsLocation(), std::string(25, 'n'));
}

TEST_F(Ezycom, RecordsOfTheWrongSize) {
  struct Case {
    std::size_t config, constant;
    int code;  // -1: read fine
  };
  // One byte short is an error, while extra bytes are accepted and only the first record is used.
  // With 6144 and 1608 the first file reads fully and the second fails, and both images must still
  // end up zero.
  for (Case c : {Case{6143, 1609, 100}, Case{0, 1609, 100}, Case{6144, 1608, 100}, Case{6144, 0, 100},
                 Case{6144 + 100, 1609 + 7, -1}, Case{2 * 6144, 1609, -1}}) {
    SCOPED_TRACE(std::to_string(c.config) + "/" + std::to_string(c.constant));
    Fresh();
    sim_->env["EZY"] = dir_->path();
    std::string cfg(c.config, '\0'), cst(c.constant, '\0');
    // The pattern repeats every 251 bytes, which does not divide 6144, so a second record would
    // begin with 120 instead of 0 and could not pass for the first. The other file uses 241, so
    // the two cannot be mixed up unnoticed.
    for (std::size_t i = 0; i < cfg.size(); ++i) cfg[i] = static_cast<char>(i % 251);
    for (std::size_t i = 0; i < cst.size(); ++i) cst[i] = static_cast<char>(i % 241);
    Write("CONFIG.EZY", cfg);
    Write("CONSTANT.EZY", cst);
    EXPECT_EQ(ErrorOf([this] { Load(); }), c.code);
    EXPECT_EQ(Ezy.EzycomLoaded, c.code == -1);
    if (c.code == -1) {
      EXPECT_EQ(std::string(Ezy.BbsConfig.begin(), Ezy.BbsConfig.end()), cfg.substr(0, 6144));
      EXPECT_EQ(std::string(Ezy.BbsConstants.begin(), Ezy.BbsConstants.end()), cst.substr(0, 1609));
    } else {
      EXPECT_TRUE(ImagesZero());
    }
    // Reading must leave the file's bytes as they were.
    EXPECT_EQ(Read("CONFIG.EZY"), cfg);
  }
}

TEST_F(Ezycom, AFileHeldByAnotherOpenIsRetriedUntilReleased) {
  for (const char* held : {"CONSTANT.EZY", "CONFIG.EZY"}) {
    SCOPED_TRACE(held);
    Fresh();
    sim_->env["EZY"] = dir_->path();
    Install();
    // Another node's exclusive open, released at 1.6 s.
    host::Files other({}, dir_->path());
    // This open belongs to a separate Files object, so the reader's own open meets a real sharing
    // conflict.
    host::Res r = other.Open(Path(held), host::Access::ReadWrite, host::Share::Exclusive);
    ASSERT_TRUE(r.ok());
    int h = static_cast<int>(r.value);
    uint64_t released = 0;
    // The release runs while Load is sleeping in simulated time. It holds other, h and released by
    // reference, so they have to live until Load returns.
    sim_->At(1600, [&](host::SimHost& s) {
      other.Close(h);
      released = s.now_ms();
    });
    Load();
    EXPECT_TRUE(Ezy.EzycomLoaded);
    EXPECT_EQ(released, 1600u);
    // Tries at 0, 0.5, 1 and 1.5 s failed; the one at 2 s got it.
    EXPECT_EQ(sim_->sleep_calls, 4u);
    // Four sleeps of 500 ms: the release at 1600 goes unnoticed until the next try at 2000.
    EXPECT_EQ(sim_->now_ms(), 2000u);
    EXPECT_EQ(bbs::BbsSysopName(), "Mara Quill");
  }
}

TEST_F(Ezycom, ADirectoryIsNotRetried) {
  Install();
  std::filesystem::remove(Path("CONSTANT.EZY"));
  // The name exists but cannot be read as a file, and waiting would not change that.
  std::filesystem::create_directory(Path("CONSTANT.EZY"));
  ExpectNoRetry();
}

TEST_F(Ezycom, APermissionErrorIsNotRetried) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads any file";
  Install();
  // Mode 0 blocks opening but not the later clean-up, since deleting a file depends on the rights
  // of its directory.
  ASSERT_EQ(::chmod(Path("CONSTANT.EZY").c_str(), 0), 0);
  ExpectNoRetry();
}

}  // namespace
