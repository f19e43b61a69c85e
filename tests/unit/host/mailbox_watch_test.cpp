// The kernel's notice of a node's mailbox: which file systems it is trusted
// on, and what of the directory's changes count as the mailbox's.
#include "host/linux/mailbox_watch.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>

#include "support/files_test_util.h"

namespace {

// The local file systems and overlay expect true. The network ones and fuse expect false: a file
// there can change on another machine or behind the daemon, without passing through this kernel,
// so no notice would come.
TEST(MailboxWatch, TrustedOnlyWhereTheKernelSeesEveryWriter) {
  struct Case {
    const char* name;
    long type;
    bool trusted;
  };
  for (const Case& c :
       {Case{"ext4", 0xEF53, true}, Case{"tmpfs", 0x01021994, true}, Case{"xfs", 0x58465342, true},
        Case{"btrfs", 0x9123683E, true}, Case{"overlay", 0x794C7630, true}, Case{"nfs", 0x6969, false},
        Case{"smb", 0x517B, false}, Case{"cifs", 0xFF534D42, false}, Case{"smb2", 0xFE534D42, false},
        Case{"9p", 0x01021997, false}, Case{"fuse", 0x65735546, false}, Case{"ceph", 0x00C36400, false},
        Case{"openafs", 0x5346414F, false}, Case{"kafs", 0x6B414653, false},
        Case{"lustre", 0x0BD00BD0, false}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(host::NoticesSeeEveryWriter(c.type), c.trusted);
  }
}

// Each test gets its own directory and watch. Members are destroyed in reverse order, so watch_
// goes before the directory it watches.
class MailboxWatchTest : public ::testing::Test {
 public:
  std::string Path(const std::string& name) const { return dir_.path() + "/" + name; }
  void Write(const std::string& name, const std::string& bytes) const {
    // The temporary stream is flushed and closed when this statement ends, so the change is
    // complete on return. Opening truncates: a second call replaces the contents.
    std::ofstream(Path(name), std::ios::binary) << bytes;
  }
  // The notices the kernel has for the change just made (it queues them
  // before the call that made it returns), taken.
  void TakeNotices() {
    pollfd p{watch_.Fd(), POLLIN, 0};
    // A fatal failure here leaves only TakeNotices; the calling test goes on to its next line.
    ASSERT_EQ(poll(&p, 1, 5000), 1) << "no notice at all";
    watch_.Take();
  }
  files_test::TempDir dir_;
  host::MailboxWatch watch_;
};

TEST_F(MailboxWatchTest, OnlyTheMailboxsOwnNameInAnyCaseIsAChange) {
  ASSERT_TRUE(watch_.Start(Path("MESSNODE.1")));
  EXPECT_TRUE(watch_.Noticed()) << "a look is owed for what was there before";
  watch_.Looked();
  EXPECT_FALSE(watch_.Noticed());
  struct Step {
    const char* what;
    std::function<void(MailboxWatchTest&)> change;
    bool noticed;
  };
  // The steps share one directory and run in order: the second creates messnode.1 and the third
  // rewrites it. The first must still raise a notice, or TakeNotices fails, so its false shows the
  // name being filtered out.
  const Step steps[] = {
      {"another node's mailbox", [](MailboxWatchTest& t) { t.Write("MESSNODE.2", "x"); }, false},
      {"created in small letters", [](MailboxWatchTest& t) { t.Write("messnode.1", "x"); }, true},
      {"appended and closed", [](MailboxWatchTest& t) { t.Write("messnode.1", "xy"); }, true},
      {"moved in",
       [](MailboxWatchTest& t) {
         // Writing tmp raises notices too, but under a name that doesn't count; the rename onto
         // the mailbox's name makes the step true.
         t.Write("tmp", "z");
         ASSERT_EQ(rename(t.Path("tmp").c_str(), t.Path("MESSNODE.1").c_str()), 0);
       },
       true},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    s.change(*this);
    TakeNotices();
    EXPECT_EQ(watch_.Noticed(), s.noticed);
    // Clears the flag, so that a true from this step can't pass for the next one's.
    watch_.Looked();
  }
  EXPECT_TRUE(watch_.Watching());
}

TEST_F(MailboxWatchTest, WithoutTheDirectoryEveryLookIsOwed) {
  EXPECT_FALSE(watch_.Start(Path("nowhere/MESSNODE.1")));
  EXPECT_FALSE(watch_.Watching());
  // With no watch running, Looked doesn't clear the debt: Noticed stays true, and the mailbox is
  // still looked at.
  watch_.Looked();
  EXPECT_TRUE(watch_.Noticed());
  // A watched directory that goes ends the watch: the interval takes over.
  ASSERT_EQ(mkdir(Path("sub").c_str(), 0755), 0);
  // The same object starts again after the failed Start above.
  ASSERT_TRUE(watch_.Start(Path("sub/MESSNODE.1")));
  watch_.Looked();
  // The directory is still empty, as rmdir requires. Its removal raises a notice itself, which
  // wakes the poll in TakeNotices.
  ASSERT_EQ(rmdir(Path("sub").c_str()), 0);
  TakeNotices();
  EXPECT_FALSE(watch_.Watching());
  watch_.Looked();
  EXPECT_TRUE(watch_.Noticed());
}

}  // namespace
