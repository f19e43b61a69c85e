// host::Files: DOS names on a Linux disk, errors, transfers, search and the
// current directory.
#include "host/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "support/files_test_util.h"

namespace {

using files_test::TempDir;
using host::Access;
using host::DirEntry;
using host::Files;
using host::Res;
using host::Share;
namespace doserr = host::doserr;

// Entries are split at ';', blanks around them are dropped, the letter is raised to upper case and
// the last entry for a drive wins. Faulty entries are passed over without an error: in the last
// row a two-letter drive, a missing drive, a missing '=', a digit as drive and an empty path leave
// an empty map.
TEST(FilesDriveMap, Parse) {
  struct Case {
    const char* value;
    std::map<char, std::string> want;
  } cases[] = {
      {"C=/srv/ezy;D=/x", {{'C', "/srv/ezy"}, {'D', "/x"}}},
      {"c=/srv/ezy", {{'C', "/srv/ezy"}}},
      {"", {}},
      {";;C=/a;", {{'C', "/a"}}},
      {" C=/a ; D=/b ", {{'C', "/a"}, {'D', "/b"}}},
      {"C=/with:colon;E=/e", {{'C', "/with:colon"}, {'E', "/e"}}},
      {"C=/first;C=/second", {{'C', "/second"}}},
      {"CC=/a;=/b;C/c;1=/d;E=", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(Files::ParseDriveMap(c.value), c.want) << c.value;
}

// Linux gives ENOENT for a missing file and for a missing directory on the way to it, and this
// table turns it into file not found. The open tests below want path not found in the second case,
// so the errno alone does not settle the answer.
TEST(FilesErrno, MapsToDosCodes) {
  struct Case {
    int e, dos;
  } cases[] = {
      {0, doserr::kOk},
      {ENOENT, doserr::kFileNotFound},
      {ENOTDIR, doserr::kPathNotFound},
      {EACCES, doserr::kAccessDenied},
      {EPERM, doserr::kAccessDenied},
      {EISDIR, doserr::kAccessDenied},
      {EROFS, doserr::kAccessDenied},
      {EMFILE, doserr::kTooManyOpen},
      {ENFILE, doserr::kTooManyOpen},
      {EBADF, doserr::kInvalidHandle},
      {ENOSPC, doserr::kWriteError},
      {EDQUOT, doserr::kWriteError},
      {ELOOP, doserr::kAccessDenied},
      {EXDEV, doserr::kAccessDenied},
  };
  for (const auto& c : cases) EXPECT_EQ(Files::ErrnoToDos(c.e), c.dos) << std::strerror(c.e);
}

// The tree has mixed case on disk, one directory with three spellings of the same name, and a
// drive D that lies inside drive C. MakeFiles starts with the root of C as the current directory.
class FilesTree : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(t.ok());
    t.MkDir("Ezy");
    t.MkDir("Ezy/Sub");
    t.Write("Ezy/Sub/File.Txt", "hello");
    t.MkDir("DUP");
    // Each file contains its own name. The three are separate files only on a file system that
    // tells case apart, which these tests need.
    for (const char* n : {"foo", "Foo", "FOO"}) t.Write(std::string("DUP/") + n, n);
    // D's root is a sibling of Ezy, so a ".." that climbed out of D would land next to a real
    // directory and be noticed.
    t.MkDir("other");
  }
  Files MakeFiles() { return Files({{'C', t.path()}, {'D', t / "other"}}, t.path()); }
  TempDir t;
};

TEST_F(FilesTree, ResolveFindsEveryComponentWithoutRegardToCase) {
  Files f = MakeFiles();
  const std::string r = t.path();
  // Two rows worth tracing: "C:\DUP\fOO" has no exact match, and among FOO, Foo and foo the
  // capital O sorts before the small one, so FOO is taken. "D:\..\EZY" stays in D, where no such
  // name exists, so EZY keeps its spelling instead of becoming the Ezy beside it.
  struct Case {
    std::string name, want;
  } cases[] = {
      {"C:\\EZY\\SUB\\FILE.TXT", r + "/Ezy/Sub/File.Txt"},
      {"c:/ezy/sub/file.txt", r + "/Ezy/Sub/File.Txt"},
      {"C:\\ezy/SUB\\file.TXT", r + "/Ezy/Sub/File.Txt"},
      // A missing last component keeps its spelling; so does all after a
      // missing directory.
      {"C:\\ezy\\sub\\NEW.TXT", r + "/Ezy/Sub/NEW.TXT"},
      {"C:\\NOPE\\sub\\X.TXT", r + "/NOPE/sub/X.TXT"},
      {"C:\\", r},
      {"C:", r},
      {"C:EZY\\SUB", r + "/Ezy/Sub"},
      {"D:\\", r + "/other"},
      {"C:\\EZY\\.\\SUB\\..\\SUB\\\\FILE.TXT", r + "/Ezy/Sub/File.Txt"},
      // ".." stops at the root of the drive.
      {"C:\\..\\..\\EZY", r + "/Ezy"},
      {"D:\\..\\EZY", r + "/other/EZY"},
      // The exact spelling wins; otherwise the first match in byte order.
      {"C:\\DUP\\foo", r + "/DUP/foo"},
      {"C:\\DUP\\Foo", r + "/DUP/Foo"},
      {"C:\\DUP\\fOO", r + "/DUP/FOO"},
      // Names without drive: as they stand, relative to the current directory.
      {r + "/Ezy/Sub/File.Txt", r + "/Ezy/Sub/File.Txt"},
      {r + "/ezy/SUB/file.txt", r + "/Ezy/Sub/File.Txt"},
      {"ezy\\sub\\file.txt", r + "/Ezy/Sub/File.Txt"},
      {"ezy/Sub/missing.dat", r + "/Ezy/Sub/missing.dat"},
  };
  for (const auto& c : cases) EXPECT_EQ(f.Resolve(c.name), c.want) << c.name;
  // The empty string is the only sign of failure here; Open turns such a drive into path not
  // found, as tested below.
  EXPECT_EQ(f.Resolve("X:\\FOO"), "") << "a drive that is not mapped has no Linux path";
}

TEST_F(FilesTree, PosixPathsAreNotUpperCased) {
  // With no drives mapped and nothing of that name on disk, only the backslashes change; the case
  // stays as given.
  Files f({}, t.path());
  EXPECT_EQ(f.Resolve(t / "lower/case.name"), t / "lower/case.name");
  EXPECT_EQ(f.Resolve("lower\\Mixed.Name"), t / "lower/Mixed.Name");
}

TEST_F(FilesTree, DotDotInRelativeNamesStopsAtTheDriveRoot) {
  Files f = MakeFiles();
  ASSERT_TRUE(f.ChangeDir("C:\\EZY\\SUB").ok());
  EXPECT_EQ(f.Resolve("FILE.TXT"), t / "Ezy/Sub/File.Txt");
  // From Ezy/Sub two ".." reach the root of C, the other two change nothing, and EZY is then found
  // as Ezy.
  EXPECT_EQ(f.Resolve("..\\..\\..\\..\\EZY"), t / "Ezy");
  // Without a drive map the Linux tree is one drive.
  Files g({}, t / "Ezy/Sub");
  // Here the root is that of the Linux tree, so two ".." climb from Ezy/Sub to the temporary
  // directory without being stopped.
  EXPECT_EQ(g.Resolve("..\\..\\DUP\\foo"), t / "DUP/foo");
}

TEST_F(FilesTree, OpenErrorsAreDosCodes) {
  Files f = MakeFiles();
  struct Case {
    const char* name;
    int want;
  } cases[] = {
      {"C:\\EZY\\SUB\\MISSING.TXT", doserr::kFileNotFound},
      {"C:\\EZY\\NODIR\\FILE.TXT", doserr::kPathNotFound},
      {"C:\\NOPE\\NOPE\\FILE.TXT", doserr::kPathNotFound},
      {"C:\\EZY\\SUB\\FILE.TXT\\X", doserr::kPathNotFound},  // a file used as a directory
      {"C:\\EZY\\SUB", doserr::kAccessDenied},               // a directory opened as a file
      {"C:\\", doserr::kAccessDenied},
      {"X:\\FILE.TXT", doserr::kPathNotFound},  // drive not mapped
  };
  for (const auto& c : cases) {
    // Reading matters as much as writing for the directory rows: Linux lets a directory be opened
    // read-only, so Files has to refuse it by a check of its own.
    for (Access a : {Access::Read, Access::Write, Access::ReadWrite}) {
      Res r = f.Open(c.name, a, Share::DenyNone);
      EXPECT_EQ(r.err, c.want) << c.name << " access " << static_cast<int>(a);
      // A directory gives the same code as a sharing refusal, and only this flag keeps the two
      // apart.
      EXPECT_FALSE(r.lock_conflict) << c.name;
    }
  }
  EXPECT_FALSE(t.Exists("Ezy/Sub/MISSING.TXT")) << "Open never creates";
}

TEST_F(FilesTree, CreateAppendDeleteErrors) {
  Files f = MakeFiles();
  // Create and OpenAppend make the file but not the directories above it.
  EXPECT_EQ(f.Create("C:\\NODIR\\NEW.TXT").err, doserr::kPathNotFound);
  EXPECT_EQ(f.OpenAppend("C:\\NODIR\\NEW.LOG").err, doserr::kPathNotFound);
  EXPECT_EQ(f.Create("C:\\EZY").err, doserr::kAccessDenied);
  EXPECT_EQ(f.OpenAppend("C:\\EZY\\SUB").err, doserr::kAccessDenied);
  EXPECT_EQ(f.Create("X:\\NEW.TXT").err, doserr::kPathNotFound);
  EXPECT_EQ(f.Delete("C:\\EZY\\SUB\\MISSING.TXT").err, doserr::kFileNotFound);
  EXPECT_EQ(f.Delete("C:\\NODIR\\MISSING.TXT").err, doserr::kPathNotFound);
  EXPECT_EQ(f.Delete("C:\\EZY\\SUB").err, doserr::kAccessDenied);
  // A refused delete must leave the directory standing.
  EXPECT_TRUE(t.Exists("Ezy/Sub"));
}

TEST_F(FilesTree, PermissionDeniedIsFiveAndNoLockConflict) {
  if (::geteuid() == 0) GTEST_SKIP() << "root is not denied by file modes";
  t.Write("Ezy/secret.dat", "x");
  ASSERT_EQ(::chmod((t / "Ezy/secret.dat").c_str(), 0), 0);
  Files f = MakeFiles();
  Res r = f.Open("C:\\EZY\\SECRET.DAT", Access::Read, Share::DenyNone);
  EXPECT_EQ(r.err, doserr::kAccessDenied);
  // A caller that tries again on a conflict, as the racers in the sharing tests do, would loop on
  // a file it can never open if this flag were set.
  EXPECT_FALSE(r.lock_conflict);
}

TEST_F(FilesTree, OpenNeverCreatesNorTruncates) {
  Files f = MakeFiles();
  for (Access a : {Access::Read, Access::Write, Access::ReadWrite}) {
    // This tree has no ONLINE.BBS, so even an open for writing must fail and leave neither
    // spelling behind.
    EXPECT_EQ(f.Open("C:\\ONLINE.BBS", a, Share::DenyNone).err, doserr::kFileNotFound);
    EXPECT_FALSE(t.Exists("ONLINE.BBS"));
    EXPECT_FALSE(t.Exists("online.bbs"));
    Res r = f.Open("C:\\ezy\\sub\\file.txt", a, Share::DenyNone);
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(f.Close(static_cast<int>(r.value)).ok());
    // Checked after each of the three accesses: opening for writing alone must not cut the file.
    EXPECT_EQ(t.Read("Ezy/Sub/File.Txt"), "hello");
  }
}

TEST_F(FilesTree, CreateRewritesTheFileFoundWithoutRegardToCase) {
  Files f = MakeFiles();
  Res r = f.Create("C:\\EZY\\SUB\\FILE.TXT");
  ASSERT_TRUE(r.ok());
  int h = static_cast<int>(r.value);
  // The old "hello" is gone as soon as Create returns. Were it only overwritten, the three bytes
  // below would leave "newlo".
  EXPECT_EQ(f.Size(h).value, 0);
  ASSERT_TRUE(f.Write(h, "new", 3).ok());
  EXPECT_TRUE(f.Close(h).ok());
  EXPECT_EQ(t.Read("Ezy/Sub/File.Txt"), "new");
  // The rewrite went to the file found, so no second one appeared under the spelling asked for.
  EXPECT_FALSE(t.Exists("Ezy/Sub/FILE.TXT"));
  EXPECT_FALSE(t.Exists("Ezy/SUB"));

  r = f.Create("C:\\EZY\\Brand.New");
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(f.Close(static_cast<int>(r.value)).ok());
  // With nothing to match, the new file gets its name exactly as given.
  EXPECT_TRUE(t.Exists("Ezy/Brand.New"));
}

TEST_F(FilesTree, ReadWriteSeekSizePWrite) {
  Files f = MakeFiles();
  Res r = f.Create("C:\\DATA.BIN");
  ASSERT_TRUE(r.ok());
  int h = static_cast<int>(r.value);
  EXPECT_EQ(f.Write(h, "0123456789", 10).value, 10);
  EXPECT_EQ(f.Size(h).value, 10);
  // Writes beyond the 10 bytes present: 4 bytes at 256 make the size 260, and the gap in between
  // reads as zeros.
  EXPECT_EQ(f.PWrite(h, 256, "slot", 4).value, 4);
  EXPECT_EQ(f.Size(h).value, 260);
  EXPECT_EQ(f.Seek(h, 2).value, 2);
  char buf[16] = {};
  Res rd = f.Read(h, buf, 3);
  EXPECT_EQ(rd.value, 3);
  EXPECT_EQ(std::string(buf, 3), "234");
  ASSERT_TRUE(f.Seek(h, 256).ok());
  // Asks for 16 bytes with 4 left. A short read is a success with a smaller count, and the next
  // one, at the end, gives 0.
  rd = f.Read(h, buf, sizeof buf);  // stops at the end of the file
  EXPECT_TRUE(rd.ok());
  EXPECT_EQ(std::string(buf, static_cast<std::size_t>(rd.value)), "slot");
  EXPECT_EQ(f.Read(h, buf, sizeof buf).value, 0);
  EXPECT_TRUE(f.Close(h).ok());
  std::string disk = t.Read("DATA.BIN");
  ASSERT_EQ(disk.size(), 260u);
  EXPECT_EQ(disk.substr(0, 10), "0123456789");
  // The gap runs from 10 to 255, which is 246 bytes.
  EXPECT_EQ(disk.substr(10, 246), std::string(246, '\0'));
}

TEST_F(FilesTree, HandleErrors) {
  Files f = MakeFiles();
  Res r = f.Open("C:\\EZY\\SUB\\FILE.TXT", Access::Read, Share::DenyNone);
  ASSERT_TRUE(r.ok());
  int h = static_cast<int>(r.value);
  // Writing through a handle opened for reading is access denied, as in DOS.
  EXPECT_EQ(f.Write(h, "x", 1).err, doserr::kAccessDenied);
  // Linux answers EBADF to a write on a read-only descriptor, and ErrnoToDos makes an invalid
  // handle of that. Files therefore has to tell a handle of the wrong mode from one that is
  // closed, which is checked next.
  EXPECT_EQ(f.PWrite(h, 0, "x", 1).err, doserr::kAccessDenied);
  EXPECT_TRUE(f.Close(h).ok());
  char c;
  // Nothing may be opened between the Close and these calls: handles are Linux descriptors, and a
  // new file could be given the same number.
  EXPECT_EQ(f.Read(h, &c, 1).err, doserr::kInvalidHandle);
  EXPECT_EQ(f.Write(h, &c, 1).err, doserr::kInvalidHandle);
  EXPECT_EQ(f.Close(h).err, doserr::kInvalidHandle);
  EXPECT_EQ(f.Size(-1).err, doserr::kInvalidHandle);
  EXPECT_EQ(f.Seek(-1, 0).err, doserr::kInvalidHandle);

  r = f.Open("C:\\EZY\\SUB\\FILE.TXT", Access::Write, Share::DenyNone);
  ASSERT_TRUE(r.ok());
  h = static_cast<int>(r.value);
  // The same rule the other way round: reading through a write-only handle is access denied, not
  // an invalid handle.
  EXPECT_EQ(f.Read(h, &c, 1).err, doserr::kAccessDenied);
  EXPECT_TRUE(f.Close(h).ok());
  EXPECT_EQ(t.Read("Ezy/Sub/File.Txt"), "hello");
}

TEST_F(FilesTree, DescriptorsAreCloseOnExec) {
  Files f = MakeFiles();
  Res rs[] = {f.Open("C:\\EZY\\SUB\\FILE.TXT", Access::Read, Share::DenyNone), f.Create("C:\\C.TXT"),
              f.OpenAppend("C:\\A.LOG")};
  for (const Res& r : rs) {
    ASSERT_TRUE(r.ok());
    // The handle is the Linux descriptor itself, so fcntl can be asked about it directly.
    int fd = static_cast<int>(r.value);
    // Without this flag a program started by exec would inherit the open file.
    EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
    // A handle left non-blocking could fail with EAGAIN on a pipe or device where a caller expects
    // it to wait.
    EXPECT_FALSE(::fcntl(fd, F_GETFL) & O_NONBLOCK);
    f.Close(fd);
  }
}

TEST_F(FilesTree, WriteFailuresAreErrorsNotShortCounts) {
  // Writes to this Linux device fail with ENOSPC, which gives a full disk without filling one.
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  Files f({}, "/");
  Res r = f.Open("/dev/full", Access::Write, Share::DenyNone);
  ASSERT_TRUE(r.ok());
  int h = static_cast<int>(r.value);
  Res w = f.Write(h, "line\r\n", 6);
  // ENOSPC has to come out as the DOS write error, from Write and PWrite alike, and not as a
  // success with fewer bytes.
  EXPECT_EQ(w.err, doserr::kWriteError);
  EXPECT_EQ(f.PWrite(h, 0, "x", 1).err, doserr::kWriteError);
  f.Close(h);
}

TEST_F(FilesTree, DeleteRemovesTheFileFoundWithoutRegardToCase) {
  Files f = MakeFiles();
  EXPECT_TRUE(f.Delete("c:\\ezy\\sub\\FILE.txt").ok());
  EXPECT_FALSE(t.Exists("Ezy/Sub/File.Txt"));
  // All three spellings exist, so the exact one is taken and its two neighbours must stay.
  EXPECT_TRUE(f.Delete("C:\\DUP\\Foo").ok());
  EXPECT_TRUE(t.Exists("DUP/foo"));
  EXPECT_TRUE(t.Exists("DUP/FOO"));
  EXPECT_FALSE(t.Exists("DUP/Foo"));
}

// ------------------------------------------------------------------ Find

class FilesFind : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(t.ok());
    t.MkDir("Tunes");
    // Each file is as long as its name, so sizes can be told without a table: readme.txt has 10
    // bytes.
    for (const char* n : {"b.kqp", "A.KQP", "c.Kqp", "readme", "readme.txt", "x.kqp.bak", "NOEXT", ".hidden"})
      t.Write(std::string("Tunes/") + n, std::string(std::strlen(n), 'z'));
    t.MkDir("Tunes/Sub.Dir");
    t.MkDir("empty");
  }
  // Keeps the order of the entries, so comparing the result checks the sorting as well as the
  // matches.
  std::vector<std::string> Names(const std::vector<DirEntry>& v) {
    std::vector<std::string> out;
    for (const auto& e : v) out.push_back(e.name);
    return out;
  }
  TempDir t;
};

TEST_F(FilesFind, PatternsAndOrder) {
  Files f({{'C', t.path()}}, t.path());
  using V = std::vector<std::string>;
  // The rows show how err is split: 2 when the directory exists but nothing matches, 3 when the
  // directory part is missing, is a file or lies on an unmapped drive. Names come in byte order,
  // so the dot of .hidden is first and capitals precede small letters: Sub.Dir stands before
  // b.kqp.
  struct Case {
    const char* pattern;
    int err;
    V names;
  } cases[] = {
      {"C:\\TUNES\\*.KQP", 0, V{"A.KQP", "b.kqp", "c.Kqp"}},
      {"c:/tunes/*.kqp", 0, V{"A.KQP", "b.kqp", "c.Kqp"}},
      {"C:\\TUNES\\*.*", 0,
       V{".hidden", "A.KQP", "NOEXT", "Sub.Dir", "b.kqp", "c.Kqp", "readme", "readme.txt", "x.kqp.bak"}},
      {"C:\\TUNES\\*", 0,
       V{".hidden", "A.KQP", "NOEXT", "Sub.Dir", "b.kqp", "c.Kqp", "readme", "readme.txt", "x.kqp.bak"}},
      {"C:\\TUNES\\?.KQP", 0, V{"A.KQP", "b.kqp", "c.Kqp"}},
      {"C:\\TUNES\\??.KQP", 2, V{}},
      {"C:\\TUNES\\README.", 0, V{"readme"}},
      {"C:\\TUNES\\README.*", 0, V{"readme", "readme.txt"}},
      {"C:\\TUNES\\*.BAK", 0, V{"x.kqp.bak"}},
      {"C:\\TUNES\\SUB.*", 0, V{"Sub.Dir"}},
      {"C:\\TUNES\\B.KQP", 0, V{"b.kqp"}},  // a plain name, found without regard to case
      {"TUNES\\noext", 0, V{"NOEXT"}},
      {"C:\\TUNES", 0, V{"Tunes"}},  // a directory is an entry too
      {"C:\\TUNES\\*.ANS", 2, V{}},
      {"C:\\TUNES\\MISSING", 2, V{}},
      {"C:\\EMPTY\\*.*", 2, V{}},
      {"C:\\TUNES\\", 2, V{}},
      {"C:\\NODIR\\*.*", 3, V{}},
      {"C:\\TUNES\\README\\*.*", 3, V{}},
      {"X:\\*.*", 3, V{}},
  };
  for (const auto& c : cases) {
    // The list starts with a leftover entry, so Find must clear it, also when it fails or matches
    // nothing.
    std::vector<DirEntry> out{DirEntry{"stale", false, 0}};
    Res r = f.Find(c.pattern, &out);
    EXPECT_EQ(r.err, c.err) << c.pattern;
    EXPECT_EQ(Names(out), c.names) << c.pattern;
  }
}

TEST_F(FilesFind, EntriesTellDirectoriesAndSizes) {
  Files f({{'C', t.path()}}, t / "Tunes");
  std::vector<DirEntry> out;
  // The current directory is Tunes here, so patterns without a path search it; Sub.Dir is the only
  // name beginning with S in either case.
  ASSERT_TRUE(f.Find("S*.*", &out).ok());
  ASSERT_EQ(out.size(), 1u);
  EXPECT_TRUE(out[0].directory);
  ASSERT_TRUE(f.Find("readme.txt", &out).ok());
  ASSERT_EQ(out.size(), 1u);
  EXPECT_FALSE(out[0].directory);
  EXPECT_EQ(out[0].size, 10u);
  ASSERT_EQ(::symlink("readme.txt", (t / "Tunes/link.txt").c_str()), 0);
  // stat fails on a link without a target, yet the name is in the directory and has to be listed.
  ASSERT_EQ(::symlink("gone", (t / "Tunes/dangling.txt").c_str()), 0);
  ASSERT_TRUE(f.Find("*.TXT", &out).ok());
  ASSERT_EQ(Names(out), (std::vector<std::string>{"dangling.txt", "link.txt", "readme.txt"}));
  EXPECT_EQ(out[1].size, 10u);
}

// ------------------------------------------------- the current directory

TEST_F(FilesTree, ChangeDirMovesOnlyTheObjectsCurrentDirectory) {
  // Files keeps its current directory in the object, so two objects in one process can stand in
  // different places; getcwd before and after shows that the process itself does not move.
  char before[PATH_MAX];
  ASSERT_NE(::getcwd(before, sizeof before), nullptr);
  Files f = MakeFiles();
  EXPECT_EQ(f.CurrentDir(), t.path() + "/");
  ASSERT_TRUE(f.ChangeDir("C:\\ezy\\sub").ok());
  // The directory is reported as spelled on disk, not as asked for, and with a closing slash.
  EXPECT_EQ(f.CurrentDir(), t / "Ezy/Sub/");
  Res r = f.Open("file.txt", Access::Read, Share::DenyNone);
  ASSERT_TRUE(r.ok());
  f.Close(static_cast<int>(r.value));
  ASSERT_TRUE(f.ChangeDir("..").ok());
  EXPECT_EQ(f.CurrentDir(), t / "Ezy/");
  // A bare drive both switches the drive and goes to its root.
  ASSERT_TRUE(f.ChangeDir("D:").ok());
  EXPECT_EQ(f.CurrentDir(), t / "other/");
  ASSERT_TRUE(f.ChangeDir(t.path()).ok());
  EXPECT_EQ(f.CurrentDir(), t.path() + "/");

  // Each failure is 3, also for a file used as a directory and for an empty name, which does not
  // mean "stay here".
  struct Case {
    const char* dir;
    int err;
  } bad[] = {{"C:\\NODIR", 3}, {"C:\\EZY\\SUB\\FILE.TXT", 3}, {"X:\\", 3}, {"", 3}};
  for (const auto& c : bad) {
    EXPECT_EQ(f.ChangeDir(c.dir).err, c.err) << c.dir;
    EXPECT_EQ(f.CurrentDir(), t.path() + "/") << "a failed change keeps the directory";
  }
  char after[PATH_MAX];
  ASSERT_NE(::getcwd(after, sizeof after), nullptr);
  EXPECT_STREQ(before, after) << "the process's own directory never changes";
}

TEST_F(FilesTree, FullPath) {
  Files f = MakeFiles();
  ASSERT_TRUE(f.ChangeDir("C:\\EZY").ok());
  const std::string ezy = t / "Ezy";
  // FullPath works on the text alone: SUB is not turned into the Sub on disk, and the unmapped Z:
  // is accepted. Names with a drive stay in DOS form with the letter raised, others become Linux
  // paths, and a closing slash is kept. "C:EZY\" counts from the root of C although the current
  // directory is Ezy; otherwise it would give C:\EZY\EZY\.
  struct Case {
    std::string name, want;
  } cases[] = {
      {"C:\\EZY\\", "C:\\EZY\\"},
      {"c:\\ezy", "C:\\ezy"},
      {"C:/EZY/./NODE1/../SUB/", "C:\\EZY\\SUB\\"},
      {"C:\\..\\..\\X", "C:\\X"},
      {"C:", "C:\\"},
      {"C:EZY\\", "C:\\EZY\\"},
      {"Z:\\NOT\\MAPPED\\", "Z:\\NOT\\MAPPED\\"},
      {"SUB\\", ezy + "/SUB/"},
      {"SUB", ezy + "/SUB"},
      {".\\SUB\\..\\NODE2\\", ezy + "/NODE2/"},
      {"..\\..\\..\\", t.path() + "/"},  // stops at the drive root
      {"", ezy},
      {".", ezy},
      {"/srv/./bbs/../ezy/", "/srv/ezy/"},
      {"\\SRV\\EZY", "/SRV/EZY"},
      {"/", "/"},
  };
  for (const auto& c : cases) EXPECT_EQ(f.FullPath(c.name), c.want) << c.name;
}

}  // namespace

namespace {

// Sets a directory's modification time `ago` seconds back (0: now).
void DirTimeAgo(const std::string& dir, int ago) {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  now.tv_sec -= ago;
  // utimensat takes the access time first and the modification time second; both get the same
  // value. The inode's change time cannot be set this way and moves to the present.
  struct timespec times[2] = {now, now};
  utimensat(AT_FDCWD, dir.c_str(), times, 0);
}

// A name looked for again and again (a node's mailbox) is found as soon as
// it is there, in whatever case, however the listings of its directory are
// kept: a changed directory is listed afresh, and so is one whose change
// could share the clock tick of the last listing.
TEST(FilesListings, ANameMadeAfterALookIsFound) {
  TempDir t;
  ASSERT_TRUE(t.ok());
  t.MkDir("sys");
  Files f({}, t.path());
  std::vector<DirEntry> out;

  // A directory that changed long ago: listed once, then kept.
  DirTimeAgo(t / "sys", 10);
  EXPECT_EQ(f.Find("sys/MESSNODE.1", &out).err, doserr::kFileNotFound);
  // The second look may be answered from a kept listing, so a miss may be remembered, but only
  // until the directory changes.
  EXPECT_EQ(f.Find("sys/MESSNODE.1", &out).err, doserr::kFileNotFound);
  // Making the file sets the directory's time to now, 10 seconds past the one noted with the
  // listing, which therefore no longer counts.
  t.Write("sys/messnode.1", "m");  // the directory changes
  ASSERT_TRUE(f.Find("sys/MESSNODE.1", &out).ok());
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].name, "messnode.1");

  // A change that leaves the directory's time as it was, just after a
  // listing of a directory changed just now: still seen.
  DirTimeAgo(t / "sys", 0);
  // Taken before the listing, so that the time can be put back after the new file is made.
  struct stat before;
  ASSERT_EQ(stat((t / "sys").c_str(), &before), 0);
  EXPECT_EQ(f.Find("sys/MESSNODE.2", &out).err, doserr::kFileNotFound);
  t.Write("sys/MessNode.2", "m");
  struct timespec times[2] = {before.st_mtim, before.st_mtim};
  // The directory now shows the same modification time as when it was listed. Comparing times
  // alone would trust the old listing and miss MessNode.2, so a listing made so soon after a
  // change must not be relied on.
  ASSERT_EQ(utimensat(AT_FDCWD, (t / "sys").c_str(), times, 0), 0);
  ASSERT_TRUE(f.Find("sys/MESSNODE.2", &out).ok());
  EXPECT_EQ(out[0].name, "MessNode.2");

  // A name removed is gone at once.
  DirTimeAgo(t / "sys", 10);
  ASSERT_TRUE(f.Find("sys/MESSNODE.1", &out).ok());
  // Removing a name moves the directory's time just as making one does, so the listing the Find
  // above may have kept is out of date.
  ASSERT_EQ(unlink((t / "sys/messnode.1").c_str()), 0);
  EXPECT_EQ(f.Find("sys/MESSNODE.1", &out).err, doserr::kFileNotFound);
}

}  // namespace
