// host::Files in a directory other users may write to: a final symbolic
// link planted by another user is never followed, for any open, create,
// append or replace, and the link is named; links of the door's own user
// or of root are followed as before. The planting user is a second uid
// (nobody) in a forked child, so this needs root; it is skipped without.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "host/files.h"
#include "support/files_test_util.h"

namespace {

using files_test::TempDir;
using host::Access;
using host::Files;
using host::Res;
using host::Share;
namespace doserr = host::doserr;

constexpr uid_t kOther = 65534;  // nobody

// Runs fn in a child that has become kOther; true when it returned true.
bool AsOtherUser(const std::function<bool()>& fn) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::setresgid(kOther, kOther, kOther) != 0 || ::setresuid(kOther, kOther, kOther) != 0) ::_exit(3);
    ::_exit(fn() ? 0 : 1);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool PlantLink(const std::string& target, const std::string& link) {
  return AsOtherUser([&] { return ::symlink(target.c_str(), link.c_str()) == 0; });
}

// A BBS directory every node's user may write to (not sticky: the kernel's
// own protection does not apply there), and a file of root's beside it that
// a planted link aims at.
class FilesLinks : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0)
      GTEST_SKIP() << "planting a link as a second user needs root (setresuid in a child)";
    ASSERT_TRUE(t.ok());
    ASSERT_EQ(::chmod(t.path().c_str(), 0755), 0);
    t.MkDir("bbs");
    ASSERT_EQ(::chmod((t / "bbs").c_str(), 0777), 0);
    t.Write("victim", "root's own file\n");
    ASSERT_EQ(::chmod((t / "victim").c_str(), 0644), 0);
  }
  Files Make() { return Files({{'C', t / "bbs"}}, t / "bbs"); }
  std::string Victim() { return t.Read("victim"); }
  TempDir t;
};

struct Op {
  const char* what;
  std::function<Res(Files&, const std::string&)> run;
};

const Op kOps[] = {
    {"open for reading",
     [](Files& f, const std::string& n) { return f.Open(n, Access::Read, Share::DenyNone); }},
    {"open for writing",
     [](Files& f, const std::string& n) { return f.Open(n, Access::Write, Share::DenyNone); }},
    {"open read/write",
     [](Files& f, const std::string& n) { return f.Open(n, Access::ReadWrite, Share::Exclusive); }},
    {"create (rewrite)", [](Files& f, const std::string& n) { return f.Create(n); }},
    {"append", [](Files& f, const std::string& n) { return f.OpenAppend(n); }},
    {"open or create",
     [](Files& f, const std::string& n) { return f.OpenCreate(n, Access::ReadWrite, Share::Exclusive); }},
    {"replace", [](Files& f, const std::string& n) { return f.ReplaceAtomically(n, "x", 1); }},
};

// Every way the door opens a file refuses another user's link with error
// 5 (no lock conflict, so no retry loop waits on it), names the link, and
// leaves the target as it was: not read, not truncated, not appended to,
// not replaced.
TEST_F(FilesLinks, AnotherUsersLinkIsRefusedByEveryOpen) {
  const char* names[] = {"exitinfo.1", "MESSNODE.1", "KQLOG.1", "DUOLIN1.LOG", "FENROW.CAP", "ONLINE.BBS"};
  for (const char* name : names)
    ASSERT_TRUE(PlantLink(t / "victim", t / (std::string("bbs/") + name))) << name;
  for (const Op& op : kOps) {
    for (const char* name : names) {
      SCOPED_TRACE(std::string(op.what) + " " + name);
      Files f = Make();
      Res r = op.run(f, std::string("C:\\") + name);
      if (r.ok()) f.Close(static_cast<int>(r.value));
      EXPECT_EQ(r.err, doserr::kAccessDenied);
      EXPECT_FALSE(r.lock_conflict);
      ASSERT_EQ(f.RefusedLinks().size(), 1u);
      EXPECT_EQ(f.RefusedLinks()[0],
                (t / "bbs") + "/" + name + ": a symbolic link of uid 65534, not followed");
      EXPECT_EQ(Victim(), "root's own file\n");
      struct stat st;
      ASSERT_EQ(::lstat((t / (std::string("bbs/") + name)).c_str(), &st), 0);
      EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link itself is left alone";
    }
  }
}

// The rule holds for each link of a chain: root's link that leads to
// another user's link is refused there; a dangling link of another user
// does not make the file it names; the same link found without regard to
// case is refused as well.
TEST_F(FilesLinks, ChainsDanglingLinksAndOtherSpellings) {
  ASSERT_TRUE(PlantLink(t / "victim", t / "bbs/planted"));
  ASSERT_EQ(::symlink("planted", (t / "bbs/Own.Lnk").c_str()), 0);
  ASSERT_TRUE(PlantLink(t / "made-by-door", t / "bbs/dangling"));
  for (const Op& op : kOps) {
    SCOPED_TRACE(op.what);
    Files f = Make();
    EXPECT_EQ(op.run(f, "C:\\OWN.LNK").err, doserr::kAccessDenied);
    EXPECT_EQ(op.run(f, "C:\\DANGLING").err, doserr::kAccessDenied);
    EXPECT_FALSE(t.Exists("made-by-door"));
    EXPECT_EQ(Victim(), "root's own file\n");
    ASSERT_EQ(f.RefusedLinks().size(), 2u);
    EXPECT_EQ(f.RefusedLinks()[0], (t / "bbs/planted") + ": a symbolic link of uid 65534, not followed");
  }
}

// Links of root and of the door's own user are followed as before: an
// append reaches the target, a replace replaces the target and keeps the
// link. A door that runs as the second user follows that user's links.
TEST_F(FilesLinks, OwnAndRootsLinksAreFollowed) {
  t.Write("bbs/real.log", "a\n");
  ASSERT_EQ(::symlink("real.log", (t / "bbs/KQLOG.1").c_str()), 0);
  ASSERT_EQ(::symlink("real.rec", (t / "bbs/exitinfo.1").c_str()), 0);
  Files f = Make();
  Res r = f.OpenAppend("C:\\KQLOG.1");
  ASSERT_TRUE(r.ok()) << r.err;
  ASSERT_TRUE(f.Write(static_cast<int>(r.value), "b\n", 2).ok());
  f.Close(static_cast<int>(r.value));
  EXPECT_EQ(t.Read("bbs/real.log"), "a\nb\n");
  ASSERT_TRUE(f.ReplaceAtomically("C:\\exitinfo.1", "rec", 3).ok());
  EXPECT_EQ(t.Read("bbs/real.rec"), "rec");
  EXPECT_TRUE(f.RefusedLinks().empty());

  ASSERT_TRUE(PlantLink("mine", t / "bbs/nobody.lnk"));
  const std::string bbs = t / "bbs";
  EXPECT_TRUE(AsOtherUser([&] {
    Files own({}, bbs);
    Res a = own.OpenAppend("nobody.lnk");
    if (!a.ok()) return false;
    const bool wrote = own.Write(static_cast<int>(a.value), "n", 1).ok();
    own.Close(static_cast<int>(a.value));
    // Root's link is trusted by every user; nobody else's is.
    return wrote && own.RefusedLinks().empty() && own.Open("KQLOG.1", Access::Read, Share::DenyNone).ok();
  }));
  EXPECT_EQ(t.Read("bbs/mine"), "n");
}

}  // namespace
