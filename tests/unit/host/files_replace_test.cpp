// host::Files::ReplaceAtomically: the record written back whole or not at
// all, with the old file's mode, through symbolic links; a read-only file
// refused; the temporaries of killed runs cleared away.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <random>

#include "host/files.h"
#include "support/files_test_util.h"

namespace {

using files_test::TempDir;
using host::Files;
using host::Res;
namespace doserr = host::doserr;

class FilesReplace : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(t.ok());
    t.MkDir("Node1");
    t.Write("Node1/ExitInfo.Bbs", std::string(1028, 'o'));
    ASSERT_EQ(::chmod((t / "Node1/ExitInfo.Bbs").c_str(), 0640), 0);
  }
  Files Make() { return Files({{'C', t.path()}}, t.path()); }
  // The names in a directory, so that no temporary file is left behind.
  std::vector<std::string> Entries(const std::string& rel) {
    std::vector<std::string> out;
    if (DIR* d = ::opendir((t / rel).c_str())) {
      while (dirent* e = ::readdir(d))
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") out.push_back(e->d_name);
      ::closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  mode_t Mode(const std::string& rel) {
    struct stat st;
    return ::stat((t / rel).c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
  }
  TempDir t;
};

TEST_F(FilesReplace, ReplacesContentKeepsModeAndName) {
  Files f = Make();
  std::string rec(1028, 'n');
  rec[0] = '\0';
  Res r = f.ReplaceAtomically("C:\\NODE1\\EXITINFO.BBS", rec.data(), rec.size());
  ASSERT_TRUE(r.ok()) << r.err;
  EXPECT_EQ(t.Read("Node1/ExitInfo.Bbs"), rec);
  EXPECT_EQ(Mode("Node1/ExitInfo.Bbs"), 0640u);
  EXPECT_EQ(Entries("Node1"), std::vector<std::string>{"ExitInfo.Bbs"});

  // A file that is not there yet is made.
  ASSERT_TRUE(f.ReplaceAtomically("C:\\NODE1\\New.Rec", "abc", 3).ok());
  EXPECT_EQ(t.Read("Node1/New.Rec"), "abc");
  EXPECT_EQ(Entries("Node1"), (std::vector<std::string>{"ExitInfo.Bbs", "New.Rec"}));
}

TEST_F(FilesReplace, ThroughASymbolicLinkTheTargetIsReplaced) {
  t.MkDir("real");
  t.Write("real/exitinfo.bbs", "old");
  ASSERT_EQ(::chmod((t / "real/exitinfo.bbs").c_str(), 0604), 0);
  // A relative link to an absolute one to the file.
  ASSERT_EQ(::symlink((t / "real/exitinfo.bbs").c_str(), (t / "real/abs.lnk").c_str()), 0);
  ASSERT_EQ(::symlink("../real/abs.lnk", (t / "Node1/EXIT.LNK").c_str()), 0);
  Files f = Make();
  ASSERT_TRUE(f.ReplaceAtomically("C:\\NODE1\\exit.lnk", "new!", 4).ok());
  struct stat st;
  ASSERT_EQ(::lstat((t / "Node1/EXIT.LNK").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays a link";
  ASSERT_EQ(::lstat((t / "real/abs.lnk").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(t.Read("real/exitinfo.bbs"), "new!");
  EXPECT_EQ(Mode("real/exitinfo.bbs"), 0604u);
  EXPECT_EQ(Entries("real"), (std::vector<std::string>{"abs.lnk", "exitinfo.bbs"}));

  // A dangling link gets its target made.
  ASSERT_EQ(::symlink("made.bbs", (t / "real/dangling").c_str()), 0);
  ASSERT_TRUE(f.ReplaceAtomically("C:\\REAL\\DANGLING", "m", 1).ok());
  EXPECT_EQ(t.Read("real/made.bbs"), "m");
  ASSERT_EQ(::lstat((t / "real/dangling").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST_F(FilesReplace, FailuresLeaveTheOldFileAndNoTemporary) {
  Files f = Make();
  ASSERT_EQ(::symlink("../gone/exitinfo.bbs", (t / "Node1/Away.Bbs").c_str()), 0);
  ASSERT_EQ(::symlink("loop2", (t / "Node1/loop1").c_str()), 0);
  ASSERT_EQ(::symlink("loop1", (t / "Node1/loop2").c_str()), 0);
  t.MkDir("Node1/ADir");
  struct Case {
    const char* name;
    int err;
  } cases[] = {
      {"C:\\NODIR\\EXITINFO.BBS", doserr::kPathNotFound},
      {"C:\\NODE1\\AWAY.BBS", doserr::kPathNotFound},  // a link into a missing directory
      {"C:\\NODE1\\EXITINFO.BBS\\X", doserr::kPathNotFound},
      {"C:\\NODE1\\ADIR", doserr::kAccessDenied},
      {"C:\\NODE1\\LOOP1", doserr::kAccessDenied},
      {"X:\\EXITINFO.BBS", doserr::kPathNotFound},
  };
  for (const auto& c : cases) EXPECT_EQ(f.ReplaceAtomically(c.name, "x", 1).err, c.err) << c.name;
  EXPECT_EQ(t.Read("Node1/ExitInfo.Bbs"), std::string(1028, 'o'));
  EXPECT_EQ(Entries("Node1"),
            (std::vector<std::string>{"ADir", "Away.Bbs", "ExitInfo.Bbs", "loop1", "loop2"}));
  EXPECT_FALSE(t.Exists("gone"));
  EXPECT_FALSE(t.Exists("NODIR"));
}

TEST_F(FilesReplace, ReadOnlyDirectoryRefuses) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only directories";
  ASSERT_EQ(::chmod((t / "Node1").c_str(), 0555), 0);
  Files f = Make();
  EXPECT_EQ(f.ReplaceAtomically("C:\\NODE1\\EXITINFO.BBS", "x", 1).err, doserr::kAccessDenied);
  ::chmod((t / "Node1").c_str(), 0755);
  EXPECT_EQ(t.Read("Node1/ExitInfo.Bbs"), std::string(1028, 'o'));
  EXPECT_EQ(Entries("Node1"), std::vector<std::string>{"ExitInfo.Bbs"});
}

// A write that fails half-way (here the file-size limit, which holds for
// root too): an error, the old record intact, the temporary removed.
TEST_F(FilesReplace, FailureInTheMiddleOfTheWrite) {
  pid_t pid = ::fork();
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit rl = {100, 100};
    if (::setrlimit(RLIMIT_FSIZE, &rl) != 0) ::_exit(10);
    Files f = Make();
    std::string rec(1028, 'n');
    Res r = f.ReplaceAtomically("C:\\NODE1\\EXITINFO.BBS", rec.data(), rec.size());
    ::_exit(r.ok() ? 11 : r.err);
  }
  int st = 0;
  ASSERT_EQ(::waitpid(pid, &st, 0), pid);
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), doserr::kWriteError);
  EXPECT_EQ(t.Read("Node1/ExitInfo.Bbs"), std::string(1028, 'o'));
  EXPECT_EQ(Mode("Node1/ExitInfo.Bbs"), 0640u);
  EXPECT_EQ(Entries("Node1"), std::vector<std::string>{"ExitInfo.Bbs"});
}

// The read-only attribute (no write bit) refuses the replace as DOS does,
// for root too; the file keeps its content and mode.
TEST_F(FilesReplace, ReadOnlyFileIsRefusedAndStaysAsItIs) {
  for (mode_t mode : {0444, 0400, 0440}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(::chmod((t / "Node1/ExitInfo.Bbs").c_str(), mode), 0);
    Files f = Make();
    EXPECT_EQ(f.ReplaceAtomically("C:\\NODE1\\EXITINFO.BBS", "x", 1).err, doserr::kAccessDenied);
    EXPECT_EQ(t.Read("Node1/ExitInfo.Bbs"), std::string(1028, 'o'));
    EXPECT_EQ(Mode("Node1/ExitInfo.Bbs"), mode);
    EXPECT_EQ(Entries("Node1"), std::vector<std::string>{"ExitInfo.Bbs"});
  }
}

// A process id that is certainly gone: a child that has ended and been reaped.
pid_t GonePid() {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

TEST_F(FilesReplace, TemporariesOfEndedRunsAreRemovedFirst) {
  const std::string gone = std::to_string(GonePid());
  const std::string alive = std::to_string(::getppid());
  const std::vector<std::string> stale = {
      ".ExitInfo.Bbs.duolin-tmp." + gone + ".0000abcd",
      ".ExitInfo.Bbs.1a2b3c4d",  // the form earlier doors used
  };
  const std::vector<std::string> kept = {
      ".ExitInfo.Bbs.duolin-tmp." + alive + ".00000001",   // a run still writing
      ".ExitInfo.Bbs.2.duolin-tmp." + gone + ".00000002",  // another file's
      ".ExitInfo.Bbs.1a2b3c4",                             // not one of ours
      "ExitInfo.Bbs.duolin-tmp." + gone + ".00000003",     // not hidden: not ours
  };
  for (const std::string& n : stale) t.Write("Node1/" + n, "old");
  for (const std::string& n : kept) t.Write("Node1/" + n, "old");
  Files f = Make();
  ASSERT_TRUE(f.ReplaceAtomically("C:\\NODE1\\EXITINFO.BBS", "new", 3).ok());
  std::vector<std::string> want = kept;
  want.push_back("ExitInfo.Bbs");
  std::sort(want.begin(), want.end());
  EXPECT_EQ(Entries("Node1"), want);
  EXPECT_EQ(t.Read("Node1/ExitInfo.Bbs"), "new");
}

// Killed at random moments of its write-backs, a run leaves either record
// whole; temporaries do not pile up, and the next write-back leaves none.
TEST_F(FilesReplace, KillsDuringTheWriteBackLeaveAWholeRecordAndNoTemporaryAfterTheNext) {
  std::mt19937 rng(7);
  const std::string a(1028, 'a'), b(1028, 'b');
  for (int kill = 0; kill < 40; ++kill) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      Files f = Make();
      for (int i = 0;; ++i) f.ReplaceAtomically("C:\\NODE1\\EXITINFO.BBS", (i % 2 ? a : b).data(), a.size());
    }
    ::usleep(200 + rng() % 3000);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    const std::string rec = t.Read("Node1/ExitInfo.Bbs");
    ASSERT_TRUE(rec == a || rec == b || rec == std::string(1028, 'o'))
        << "a partial record after kill " << kill;
  }
  // Each run cleared what the one killed before it left: at most the last
  // kill's temporary is there.
  EXPECT_LE(Entries("Node1").size(), 2u);
  Files f = Make();
  ASSERT_TRUE(f.ReplaceAtomically("C:\\NODE1\\EXITINFO.BBS", a.data(), a.size()).ok());
  EXPECT_EQ(Entries("Node1"), std::vector<std::string>{"ExitInfo.Bbs"});
  EXPECT_EQ(t.Read("Node1/ExitInfo.Bbs"), a);
}

}  // namespace
