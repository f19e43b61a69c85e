// The node's ONLINE.BBS slot: its layout, which bytes of the file an update
// may touch, the files it must not create, other openers of the file, and
// SharedOpen's wait on a real lock only.
#include "bbs/online.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "app/run.h"
#include "bbs/ezycom.h"
#include "core/caller.h"
#include "core/session.h"
#include "support/readers_fixture.h"
#include "support/session_fixture.h"
#include "term/input.h"

namespace {

using readers_test::ReadersTest;

constexpr std::size_t kSlot = bbs::kOnlineRecordSize;

// Bytes that no update writes, so any stray write shows.
std::string Pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 + 1);
  return s;
}

// The slot as the BBS expects it, built byte by byte from the layout.
std::string ExpectedSlot(const std::string& name, const std::string& handle, uint8_t activity, uint32_t baud,
                         const std::string& location, uint32_t packed) {
  std::string b(kSlot, '\0');
  auto put_str = [&b](std::size_t off, const std::string& s) {
    b[off] = static_cast<char>(s.size());
    b.replace(off + 1, s.size(), s);
  };
  put_str(0, name);
  put_str(36, handle);
  b[72] = static_cast<char>(activity);
  for (int i = 0; i < 4; ++i) b[74 + i] = static_cast<char>(baud >> (8 * i));
  put_str(78, location);
  for (int i = 0; i < 4; ++i) b[104 + i] = static_cast<char>(packed >> (8 * i));
  return b;
}

// 1997-03-05 21:04:09, the simulated clock's start, as a DOS date-time.
constexpr uint32_t kStartPacked = (((1997u - 1980) * 512 + 3 * 32 + 5) << 16) | (21u * 2048 + 4 * 32 + 9 / 2);

class OnlineTest : public ReadersTest {
 protected:
  void SetUp() override {
    ReadersTest::SetUp();
    Configure();
  }
  void Configure() {
    core::Session.UseEzycom = true;
    core::Session.Node = 3;
    core::Session.ActivityCode = 7;
    bbs::Ezy.OnlinePath = Dir();
    core::Caller.UserName = "Ada Lovelace";
    core::Caller.Handle = "Countess";
    core::Caller.Baud = 38400;
    core::Caller.Location = "London";
  }
  std::string Slot() const {
    return ExpectedSlot("Ada Lovelace", "Countess", 7, 38400, "London", kStartPacked);
  }
};

TEST_F(OnlineTest, RecordLayoutByOffsets) {
  bbs::OnlineRecord r;
  r.UserName = std::string(40, 'N');  // cut to 35
  r.Handle = "h";
  r.Activity = 253;
  r.Baud = 0x01020304;
  r.Location = std::string(30, 'L');  // cut to 25
  r.DateTime = 0xA1B2C3D4;
  auto b = bbs::EncodeOnlineRecord(r);
  EXPECT_EQ(std::string(b.begin(), b.end()),
            ExpectedSlot(std::string(35, 'N'), "h", 253, 0x01020304, std::string(25, 'L'), 0xA1B2C3D4));
}

TEST_F(OnlineTest, NodeThreeWritesBytes256To383Only) {
  const std::string before = Pattern(4 * kSlot);
  Write("ONLINE.BBS", before);
  bbs::UpdateOnlineRecord();
  const std::string after = Read("ONLINE.BBS");
  ASSERT_EQ(after.size(), before.size());
  EXPECT_EQ(after.substr(0, 256), before.substr(0, 256));
  EXPECT_EQ(after.substr(256, kSlot), Slot());
  EXPECT_EQ(after.substr(384), before.substr(384));
}

TEST_F(OnlineTest, ActivityCodeAndTimeOfEachUpdate) {
  Write("ONLINE.BBS", std::string(4 * kSlot, '\0'));
  bbs::UpdateOnlineRecord();
  EXPECT_EQ(static_cast<uint8_t>(Read("ONLINE.BBS")[256 + 72]), 7);
  sim_->Sleep(61 * 1000);  // a minute and two seconds later: 21:05:10
  core::Session.ActivityCode = 253;
  bbs::UpdateOnlineRecord();
  const std::string slot = Read("ONLINE.BBS").substr(256, kSlot);
  const uint32_t packed = (((1997u - 1980) * 512 + 3 * 32 + 5) << 16) | (21u * 2048 + 5 * 32 + 10 / 2);
  EXPECT_EQ(slot, ExpectedSlot("Ada Lovelace", "Countess", 253, 38400, "London", packed));
}

// Cases in which the file must stay exactly as it was.
TEST_F(OnlineTest, NothingWrittenWithoutEzycomOrForNodeZero) {
  struct Case {
    const char* name;
    bool ezycom;
    uint8_t node;
  };
  for (const Case& c : {Case{"DORINFO mode", false, 3}, Case{"node 0 has no slot", true, 0}}) {
    SCOPED_TRACE(c.name);
    Fresh();
    Configure();
    core::Session.UseEzycom = c.ezycom;
    core::Session.Node = c.node;
    const std::string before = Pattern(4 * kSlot);
    Write("ONLINE.BBS", before);
    EXPECT_EQ(ErrorOf([] { bbs::UpdateOnlineRecord(); }), -1);
    EXPECT_EQ(Read("ONLINE.BBS"), before);
  }
}

TEST_F(OnlineTest, MissingFileIsErrorTwoAndIsNotCreated) {
  EXPECT_EQ(ErrorOf([] { bbs::UpdateOnlineRecord(); }), 2);
  EXPECT_FALSE(testing_support::Exists(Path("ONLINE.BBS")));
  // A wrong OnlinePath: the directory is missing.
  bbs::Ezy.OnlinePath = Dir() + "NOWHERE/";
  EXPECT_EQ(ErrorOf([] { bbs::UpdateOnlineRecord(); }), 3);
}

TEST_F(OnlineTest, FoundWithoutRegardToCase) {
  Write("online.bbs", std::string(4 * kSlot, '\0'));
  bbs::UpdateOnlineRecord();
  EXPECT_EQ(Read("online.bbs").substr(256, kSlot), Slot());
  EXPECT_FALSE(testing_support::Exists(Path("ONLINE.BBS")));
}

// A file shorter than the slot grows to hold it; what it had stays and the
// gap reads as zeros. It is never truncated.
TEST_F(OnlineTest, ShortFileGrowsToTheSlot) {
  for (std::size_t len : {std::size_t{0}, std::size_t{100}, kSlot, 2 * kSlot + 5}) {
    SCOPED_TRACE(len);
    const std::string before = Pattern(len);
    Write("ONLINE.BBS", before);
    bbs::UpdateOnlineRecord();
    const std::string after = Read("ONLINE.BBS");
    ASSERT_EQ(after.size(), 3 * kSlot);
    const std::size_t kept = std::min<std::size_t>(len, 256);  // bytes before the slot
    EXPECT_EQ(after.substr(0, kept), before.substr(0, kept));
    EXPECT_EQ(after.substr(kept, 256 - kept), std::string(256 - kept, '\0'));
    EXPECT_EQ(after.substr(256), Slot());
  }
  // A longer file keeps its tail.
  const std::string before = Pattern(10 * kSlot);
  Write("ONLINE.BBS", before);
  bbs::UpdateOnlineRecord();
  EXPECT_EQ(Read("ONLINE.BBS").size(), before.size());
}

// Other opens of the file: readers that deny nothing do not stop the
// update; one that denies writing (or everything) makes it the run-time
// error 5 at once, without waiting, and the file stays as it was.
TEST_F(OnlineTest, OtherOpensOfTheFile) {
  struct Case {
    host::Share share;
    int error;
  };
  for (const Case& c : {Case{host::Share::DenyNone, -1}, Case{host::Share::DenyRead, -1},
                        Case{host::Share::DenyWrite, 5}, Case{host::Share::Exclusive, 5}}) {
    SCOPED_TRACE(static_cast<int>(c.share));
    const std::string before = Pattern(4 * kSlot);
    Write("ONLINE.BBS", before);
    // Another open file description: its lock conflicts as another node's would.
    host::Files other({}, dir_->path());
    host::Res held = other.Open("ONLINE.BBS", host::Access::Read, c.share);
    ASSERT_TRUE(held.ok());
    const uint64_t t0 = sim_->now_ms();
    EXPECT_EQ(ErrorOf([] { bbs::UpdateOnlineRecord(); }), c.error);
    EXPECT_EQ(sim_->now_ms(), t0);
    other.Close(static_cast<int>(held.value));
    if (c.error > 0) {
      EXPECT_EQ(Read("ONLINE.BBS"), before);
    } else {
      EXPECT_EQ(Read("ONLINE.BBS").substr(256, kSlot), Slot());
    }
  }
}

// The same against a lock held by another process.
TEST_F(OnlineTest, HeldExclusivelyByAnotherProcess) {
  const std::string before = Pattern(4 * kSlot);
  Write("ONLINE.BBS", before);
  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(release[1]);  // so that the parent's close is the end of the pipe
    host::Files f({}, dir_->path());
    host::Res r = f.Open("ONLINE.BBS", host::Access::ReadWrite, host::Share::Exclusive);
    char c = r.ok() ? 'y' : 'n';
    if (write(ready[1], &c, 1) != 1) _exit(2);
    if (read(release[0], &c, 1) < 0) _exit(3);
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  EXPECT_EQ(ErrorOf([] { bbs::UpdateOnlineRecord(); }), 5);
  EXPECT_EQ(Read("ONLINE.BBS"), before);
  close(release[1]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // Once the other process is gone the update goes through.
  bbs::UpdateOnlineRecord();
  EXPECT_EQ(Read("ONLINE.BBS").substr(256, kSlot), Slot());
  close(ready[0]);
  close(ready[1]);
  close(release[0]);
}

// Two nodes as two processes, each updating its own slot many times at
// the same moment: each slot ends as its node wrote it and every other
// byte is as it was.
TEST_F(OnlineTest, TwoNodesUpdateTheirOwnSlots) {
  const std::string before = Pattern(6 * kSlot);
  Write("ONLINE.BBS", before);
  const std::string dir = dir_->path();
  auto node_process = [&dir](uint8_t node, const char* name) {
    pid_t pid = fork();
    if (pid != 0) return pid;
    host::SimHost sim(dir, host::DateTime{1997, 3, 5, 21, 4, 9, 0, 3});
    rt::SetHost(&sim);
    app::ResetAll();
    core::Session.UseEzycom = true;
    core::Session.Node = node;
    core::Session.ActivityCode = 7;
    bbs::Ezy.OnlinePath = dir + "/";
    core::Caller.UserName = name;
    core::Caller.Baud = 2400;
    try {
      for (int i = 0; i < 200; ++i) bbs::UpdateOnlineRecord();
    } catch (const rt::RunTimeError& e) {
      _exit(10 + e.code);
    }
    _exit(0);
  };
  pid_t a = node_process(2, "Node Two");
  pid_t b = node_process(5, "Node Five");
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  for (pid_t p : {a, b}) {
    int status = 0;
    waitpid(p, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  const std::string after = Read("ONLINE.BBS");
  ASSERT_EQ(after.size(), before.size());
  EXPECT_EQ(after.substr(kSlot, kSlot), ExpectedSlot("Node Two", "", 7, 2400, "", kStartPacked));
  EXPECT_EQ(after.substr(4 * kSlot, kSlot), ExpectedSlot("Node Five", "", 7, 2400, "", kStartPacked));
  for (std::size_t slot : {0, 2, 3, 5}) {
    SCOPED_TRACE(slot);
    EXPECT_EQ(after.substr(slot * kSlot, kSlot), before.substr(slot * kSlot, kSlot));
  }
}

// SharedOpen waits in steps of 500 ms while another open holds the file,
// the watchdogs counting the seconds meanwhile, and opens it once the
// holder lets go.
TEST_F(OnlineTest, SharedOpenRetriesWhileLocked) {
  Write("ANIM.ANS", "frame");
  auto other = std::make_shared<host::Files>(std::map<char, std::string>{}, dir_->path());
  host::Res held = other->Open("ANIM.ANS", host::Access::ReadWrite, host::Share::Exclusive);
  ASSERT_TRUE(held.ok());
  sim_->At(1600, [other, held](host::SimHost&) { other->Close(static_cast<int>(held.value)); });
  core::Caller.TimeLeft = 60;  // the watchdogs' time limit is far
  const int16_t countdown = term::Watch.InactivitySeconds;
  const int h = bbs::SharedOpen(Dir() + "ANIM.ANS", host::Share::DenyWrite);
  EXPECT_EQ(sim_->now_ms(), 2000u);  // tries at 0, 500, 1000, 1500 and 2000
  EXPECT_EQ(term::Watch.InactivitySeconds, countdown - 2) << "the Ticks of the two seconds waited";
  char buf[8] = {};
  EXPECT_EQ(sim_->files().Read(h, buf, sizeof buf).value, 5);
  EXPECT_EQ(std::string(buf), "frame");
  sim_->files().Close(h);
  EXPECT_EQ(sim_->console, "");
}

// Anything but a lock conflict is reported at once: a line end, then the
// name after the colon, and the run-time error with the DOS code.
TEST_F(OnlineTest, SharedOpenReportsOtherFailuresAtOnce) {
  struct Case {
    const char* name;
    int error;
  };
  ASSERT_EQ(mkdir(Path("ADIR").c_str(), 0755), 0);
  for (const Case& c : {Case{"MISSING.ANS", 2}, Case{"NODIR/X.ANS", 3}, Case{"ADIR", 5}}) {
    SCOPED_TRACE(c.name);
    sim_->console.clear();
    const std::string name = Dir() + c.name;
    EXPECT_EQ(ErrorOf([&] { bbs::SharedOpen(name, host::Share::DenyNone); }), c.error);
    EXPECT_EQ(sim_->console, "\n\xFE could not access:" + name + "\n");
    EXPECT_EQ(sim_->now_ms(), 0u);
    EXPECT_EQ(sim_->sleep_calls, 0u);
  }
}

}  // namespace

namespace {

// A whole forced chat of node 3 in Ezycom mode: the slot is written when
// the chat starts (activity 7) and again when it ends (253), and nothing
// else in the file changes.
class OnlineSession : public testing_support::SessionTest {};

TEST_F(OnlineSession, ChatWritesItsSlotTwice) {
  InstallEzycom();
  core::CallerRecord r = testing_support::RemoteCaller();
  InstallExitInfo(r, 3);
  ConnectCaller();
  testing_support::WriteFile(dir_ / "duolin0.cfg", "layout\r\n");
  const std::string before = Pattern(4 * kSlot);
  testing_support::WriteFile(dir_ / "ONLINE.BBS", before);
  std::string during;
  sim_->At(2000, [this, &during](host::SimHost&) { during = File("ONLINE.BBS"); });
  sim_->CallerTypes(3000, "hi\x11");
  EXPECT_EQ(Run({"/N3", "/F"}), 0);
  EXPECT_NE(File("DUOLIN3.LOG").find("User.chars: 2"), std::string::npos);
  ASSERT_EQ(during.size(), before.size());
  EXPECT_EQ(static_cast<uint8_t>(during[256 + 72]), 7);
  EXPECT_EQ(during.substr(256 + 1, 12), "Ada Lovelace");
  const std::string after = File("ONLINE.BBS");
  ASSERT_EQ(after.size(), before.size());
  EXPECT_EQ(static_cast<uint8_t>(after[256 + 72]), 253);
  for (const std::string& f : {during, after}) {
    EXPECT_EQ(f.substr(0, 256), before.substr(0, 256));
    EXPECT_EQ(f.substr(384), before.substr(384));
  }
}

TEST_F(OnlineSession, DorinfoModeNeverTouchesTheFile) {
  testing_support::WriteFile(dir_ / "dorinfo1.DEF",
                             "BBS\r\nMara\r\nQuill\r\nCOM1\r\n38400 "
                             "BAUD,N,8,1\r\n0\r\nADA\r\nLOVELACE\r\nLondon\r\n1\r\n100\r\n60\r\n");
  ConnectCaller();
  testing_support::WriteFile(dir_ / "duolin0.cfg", "layout\r\n");
  const std::string before = Pattern(4 * kSlot);
  testing_support::WriteFile(dir_ / "ONLINE.BBS", before);
  sim_->CallerTypes(3000, "\x11");
  EXPECT_EQ(Run({"/D" + dir_.path() + "/dorinfo1.DEF", "/F"}), 0);
  EXPECT_NE(File("DUOLIN1.LOG").find("SysOp.chars: 0 & User.chars: 0"), std::string::npos);  // a chat ran
  EXPECT_EQ(File("ONLINE.BBS"), before);
}

}  // namespace
