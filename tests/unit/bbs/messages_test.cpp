// The node's mailbox MESSNODE.<node>: the record by its offsets, length bytes
// from other programs, taking the newest record out of files of every shape,
// the retry on a real lock only, the sender's append, and the animation's
// frames.
#include "bbs/messages.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

#include "bbs/ezycom.h"
#include "core/caller.h"
#include "core/session.h"
#include "support/readers_fixture.h"
#include "support/session_fixture.h"

namespace {

using readers_test::ReadersTest;

// Layout used below: sender length at 0, sender at 1 to 35, node at 36 and 37, text length at 38,
// text at 39 to 119.
constexpr std::size_t kRec = bbs::kOnlineMessageSize;

// A record byte by byte: length bytes as given, text bytes after them, the
// rest of each field filled with `fill` (which no decoder may show).
std::string Record(uint8_t name_len, const std::string& name, uint16_t node, uint8_t text_len,
                   const std::string& text, char fill = '\0') {
  // The string starts at full record size, and each replace() swaps equally many bytes, so the
  // size stays kRec as long as name has at most 35 bytes and text at most 81.
  std::string r(kRec, fill);
  r[0] = static_cast<char>(name_len);
  r.replace(1, name.size(), name);
  // Low byte first: node 0x0102 is stored as 02 01.
  r[36] = static_cast<char>(node & 0xFF);
  r[37] = static_cast<char>(node >> 8);
  r[38] = static_cast<char>(text_len);
  r.replace(39, text.size(), text);
  return r;
}
// The well-formed variant: length bytes match the strings and unused bytes are zero.
std::string Record(const std::string& name, uint16_t node, const std::string& text) {
  return Record(static_cast<uint8_t>(name.size()), name, node, static_cast<uint8_t>(text.size()), text);
}

// The copy has no bound of its own, so `r` must hold exactly kRec bytes; the table test asserts
// that before calling.
bbs::OnlineMessage Decode(const std::string& r) {
  uint8_t rec[kRec];
  std::copy(r.begin(), r.end(), rec);
  return bbs::DecodeOnlineMessage(rec);
}

// Comparing whole records also checks that unused bytes are written as zero. Of 40 and 90
// characters, 35 and 81 arrive, with length bytes to match.
TEST(OnlineMessageRecord, EncodesAtItsOffsets) {
  bbs::OnlineMessage m;
  m.Sender = "john doe";
  m.SenderNode = 0x0102;
  m.Text = "hello";
  auto b = bbs::EncodeOnlineMessage(m);
  EXPECT_EQ(std::string(b.begin(), b.end()), Record("john doe", 0x0102, "hello"));
  m.Sender = std::string(40, 'n');
  m.Text = std::string(90, 't');
  b = bbs::EncodeOnlineMessage(m);
  EXPECT_EQ(std::string(b.begin(), b.end()), Record(std::string(35, 'n'), 0x0102, std::string(81, 't')));
}

struct DecodeCase {
  const char* name;
  std::string rec;
  std::string sender, text;
  uint16_t node;
};
// googletest finds this by argument lookup and prints the case name instead of raw record bytes,
// which include control characters.
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

class DecodeTable : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTable, LengthBytesStayInTheirFields) {
  const DecodeCase& c = GetParam();
  ASSERT_EQ(c.rec.size(), kRec);
  bbs::OnlineMessage m = Decode(c.rec);
  EXPECT_EQ(m.Sender.str(), c.sender);
  EXPECT_EQ(m.SenderNode, c.node);
  EXPECT_EQ(m.Text.str(), c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Records, DecodeTable,
    ::testing::Values(
        DecodeCase{"Plain", Record("john doe", 2, "hi"), "john doe", "hi", 2},
        // Bytes after a string's last character are not looked at.
        DecodeCase{"TailIgnored", Record(3, "abcdef", 7, 2, "xyz", 'Q'), "abc", "xy", 7},
        // 255 would run into the node and past the record's end.
        DecodeCase{"LengthBytes255", Record(255, std::string(35, 's'), 9, 255, std::string(81, 't')),
                   std::string(35, 's'), std::string(81, 't'), 9},
        DecodeCase{"SenderLength36", Record(36, std::string(35, 's'), 1, 0, ""), std::string(35, 's'), "", 1},
        // Control bytes from another program's record go no further; CP437
        // from 80h up stays.
        DecodeCase{"NulAndEsc", Record(std::string("a\0b", 3), 3, std::string("\x1b[2J\0x", 6)), "ab", "[2Jx",
                   3},
        DecodeCase{"TitleBellAndCp437",
                   Record("\x1b]0;pwned\x07\x8E\x99", 5, "\x1b[2J\x1b[1;31mred\x7F\x07\r\n\xB0\xDB\xFF"),
                   "]0;pwned\x8E\x99", "[2J[1;31mred\xB0\xDB\xFF", 5},
        DecodeCase{"HighNode", Record("n", 0xFFFF, "t"), "n", "t", 0xFFFF}),
    [](const ::testing::TestParamInfo<DecodeCase>& i) { return std::string(i.param.name); });

// Node 2 and OnlinePath together select the mailbox, MESSNODE.2 in the test directory.
class MailboxTest : public ReadersTest {
 protected:
  void SetUp() override {
    ReadersTest::SetUp();
    core::Session.Node = 2;
    core::Caller.TimeLeft = 60;  // the watchdogs run during a wait
    bbs::Ezy.OnlinePath = Dir();
  }
  std::string Box() const { return Read("MESSNODE.2"); }
  // Kept apart from Box() because an empty mailbox and a deleted one are different outcomes.
  bool HasBox() const { return testing_support::Exists(Path("MESSNODE.2")); }
};

struct TakeCase {
  const char* name;
  std::string file;   // the mailbox's bytes before the take
  bool taken;         // a record came out
  std::string text;   // its text
  std::string after;  // the mailbox after the take ("-" = deleted)
};
void PrintTo(const TakeCase& c, std::ostream* os) { *os << c.name; }

// WithParamInterface adds only the parameter; TestWithParam would bring in a second googletest
// base class beside the fixture's.
class TakeTable : public MailboxTest, public ::testing::WithParamInterface<TakeCase> {};

TEST_P(TakeTable, NewestRecordComesOut) {
  const TakeCase& c = GetParam();
  Write("MESSNODE.2", c.file);
  bbs::OnlineMessage m;
  EXPECT_EQ(bbs::TakeNewestMessage(&m), c.taken);
  if (c.taken) {
    EXPECT_EQ(m.Text.str(), c.text);
  }
  if (c.after == "-") {
    EXPECT_FALSE(HasBox());
  } else {
    EXPECT_EQ(Box(), c.after);
  }
  EXPECT_EQ(sim_->now_ms(), 0u) << "no wait on a file nobody holds";
}

// Sender and text differ in each, so a wrong record or a wrong cut cannot go unnoticed.
const std::string kA = Record("a", 1, "first"), kB = Record("b", 1, "second"), kC = Record("c", 1, "third");

INSTANTIATE_TEST_SUITE_P(
    Files, TakeTable,
    ::testing::Values(TakeCase{"ThreeRecords", kA + kB + kC, true, "third", kA + kB},
                      TakeCase{"OneRecord", kA, true, "first", ""}, TakeCase{"Empty", "", false, "", "-"},
                      // No whole record: nothing to show, and the file goes.
                      TakeCase{"Short", std::string(50, 'x'), false, "", "-"},
                      // A torn tail is not a record; the whole records before it are.
                      TakeCase{"TornTail", kA + kB + std::string(10, 'x'), true, "second", kA},
                      TakeCase{"LengthBytes255", Record(255, "zz", 4, 255, "yy"), true, "yy", ""},
                      TakeCase{"NulAndEsc", Record("e", 1, std::string("\0\x1b[31m", 6)), true, "[31m", ""}),
    [](const ::testing::TestParamInfo<TakeCase>& i) { return std::string(i.param.name); });

// Looking for mail must not leave an empty mailbox behind.
TEST_F(MailboxTest, NoMailboxIsNoneAndCreatesNothing) {
  bbs::OnlineMessage m;
  EXPECT_FALSE(bbs::TakeNewestMessage(&m));
  EXPECT_FALSE(HasBox());
}

// The cut is made in the file that was found, under its own spelling.
TEST_F(MailboxTest, NameFoundWithoutRegardToCase) {
  Write("messnode.2", kA + kB);
  bbs::OnlineMessage m;
  ASSERT_TRUE(bbs::TakeNewestMessage(&m));
  EXPECT_EQ(m.Text.str(), "second");
  EXPECT_EQ(Read("messnode.2"), kA);
}

TEST_F(MailboxTest, DirectoryIsTheRunTimeErrorAtOnce) {
  ASSERT_EQ(::mkdir(Path("MESSNODE.2").c_str(), 0755), 0);
  bbs::OnlineMessage m;
  EXPECT_EQ(ErrorOf([&] { bbs::TakeNewestMessage(&m); }), 5);
  EXPECT_EQ(sim_->now_ms(), 0u);
  // Both kinds of waiting are counted, so neither a sleep nor an idle call can hide a retry.
  EXPECT_EQ(sim_->sleep_calls + sim_->idle_calls, 0u);
}

TEST_F(MailboxTest, UnreadableIsTheRunTimeErrorAtOnce) {
  Write("MESSNODE.2", kA);
  ASSERT_EQ(::chmod(Path("MESSNODE.2").c_str(), 0), 0);
  // Another user needs search permission on the directory; without it the failure could come from
  // the path instead of the file.
  ASSERT_EQ(::chmod(dir_->path().c_str(), 0755), 0);
  // Root reads anything: the take runs as nobody in a child then.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // A failed expectation in the child would not reach the parent's results, so the outcome travels
  // in the exit status. Leaving by _exit() skips destructors and exit handlers, so the child does
  // not clean up what the parent still uses.
  if (pid == 0) {
    // The group goes first, because after setuid() the process may no longer change it. Status 99
    // tells a failed switch from a failed check.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(99);
    bbs::OnlineMessage m;
    int err = ErrorOf([&] { bbs::TakeNewestMessage(&m); });
    ::_exit(err == 5 && sim_->now_ms() == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // A child killed by a signal has no exit status to read.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "error 5 at once, without a retry";
  // Readable again for the check, whoever runs the test.
  ASSERT_EQ(::chmod(Path("MESSNODE.2").c_str(), 0644), 0);
  EXPECT_EQ(testing_support::ReadFile(Path("MESSNODE.2")), kA);
}

// A lock is the one failure worth waiting for. After the wait the take works as usual: the newest
// record comes out and the older one stays.
TEST_F(MailboxTest, HeldByAnotherProgramIsRetriedEvery500ms) {
  Write("MESSNODE.2", kA + kB);
  host::Files other({}, dir_->path());
  host::Res held = other.Open("MESSNODE.2", host::Access::ReadWrite, host::Share::Exclusive);
  ASSERT_TRUE(held.ok());
  // Let go after 1.2 s of virtual time: the tries at 0, 500 and 1000 ms are
  // refused, the one at 1500 ms gets it.
  sim_->At(1200, [&](host::SimHost&) { other.Close(static_cast<int>(held.value)); });
  bbs::OnlineMessage m;
  ASSERT_TRUE(bbs::TakeNewestMessage(&m));
  EXPECT_EQ(m.Text.str(), "second");
  EXPECT_EQ(sim_->now_ms(), 1500u);
  EXPECT_EQ(Box(), kA);
}

// An open handle outlives the removal of its name, so a write through it can succeed and still be
// lost. StillNamed() compares the handle with the file now under the name: 1 if they are the same,
// otherwise 0.
TEST_F(MailboxTest, HeldFileIsStillTheNamedOneUntilDeletedOrReplaced) {
  // What a sender that got the lock checks before it writes.
  Write("MESSNODE.2", kA);
  host::Files f({}, dir_->path());
  auto still = [&f](host::Res h) { return f.StillNamed(static_cast<int>(h.value), "MESSNODE.2").value; };
  // Opened in lower case, yet it must count as the file named in upper case. DenyNone lets both
  // handles be open together.
  host::Res same = f.Open("messnode.2", host::Access::Read, host::Share::DenyNone);
  host::Res deleted = f.Open("MESSNODE.2", host::Access::Read, host::Share::DenyNone);
  ASSERT_TRUE(same.ok() && deleted.ok());
  EXPECT_EQ(still(same), 1);
  ASSERT_EQ(::unlink(Path("MESSNODE.2").c_str()), 0);
  EXPECT_EQ(still(deleted), 0);
  Write("MESSNODE.2", kB);
  EXPECT_EQ(still(deleted), 0) << "a new file under the old name is another file";
  f.Close(static_cast<int>(same.value));
  f.Close(static_cast<int>(deleted.value));
}

// The wait functions below capture nothing, so their state lives here. Tests that look at `waits`
// set it to 0 first.
int waits = 0;
host::Files* receiver_files = nullptr;
// -1 means nothing is held; a further wait is then only counted.
int receiver_handle = -1;
// Returns at once without letting time pass, so a test can tell from the count whether a wait was
// asked for.
void NoWait(uint32_t) { ++waits; }
// The receiver, holding an empty mailbox, deletes it and lets go while the
// sender waits.
void ReceiverDeletesMeanwhile(uint32_t ms) {
  EXPECT_EQ(ms, 500u);
  ++waits;
  if (receiver_handle >= 0) {
    // Deleted before it is closed: in the other order the sender could get the lock on a file that
    // is about to vanish.
    receiver_files->Delete("MESSNODE.2");
    receiver_files->Close(receiver_handle);
    receiver_handle = -1;
  }
}

TEST_F(MailboxTest, SenderAppendsOneRecordOnABoundary) {
  host::Files files({}, dir_->path());
  bbs::OnlineMessage m;
  m.Sender = "john doe";
  m.SenderNode = 4;
  m.Text = "hi";
  waits = 0;
  // There is no mailbox yet, so the append also has to create it.
  ASSERT_TRUE(bbs::AppendOnlineMessage(files, "MESSNODE.2", m, NoWait).ok());
  EXPECT_EQ(Box(), Record("john doe", 4, "hi"));
  // 124 bytes hold one whole record, so the new one is written at 120, over the torn bytes, and
  // the file ends at 240. Appending at the plain end would shift this record and all later ones
  // off their boundaries.
  Write("MESSNODE.2", kA + "torn");
  ASSERT_TRUE(bbs::AppendOnlineMessage(files, "MESSNODE.2", m, NoWait).ok());
  EXPECT_EQ(Box(), kA + Record("john doe", 4, "hi"));
  EXPECT_EQ(waits, 0);
  // The mailbox may be created, its directory not: error 3 comes back as a result.
  EXPECT_EQ(bbs::AppendOnlineMessage(files, "NOWHERE/MESSNODE.2", m, NoWait).err, 3);
}

// The first open is refused and the sender waits once. Meanwhile the receiver removes the file, so
// the next try has to make a new one, and the record must be found under the name afterwards.
TEST_F(MailboxTest, SenderWaitsForTheReceiverAndNeverWritesIntoADeletedFile) {
  Write("MESSNODE.2", "");
  host::Files receiver({}, dir_->path());
  host::Res held = receiver.Open("MESSNODE.2", host::Access::ReadWrite, host::Share::Exclusive);
  ASSERT_TRUE(held.ok());
  receiver_files = &receiver;
  receiver_handle = static_cast<int>(held.value);
  host::Files files({}, dir_->path());
  bbs::OnlineMessage m;
  m.Text = "kept";
  waits = 0;
  ASSERT_TRUE(bbs::AppendOnlineMessage(files, "MESSNODE.2", m, ReceiverDeletesMeanwhile).ok());
  EXPECT_EQ(waits, 1);
  // Sender and node were never set, so they are encoded as an empty string and 0.
  EXPECT_EQ(Box(), Record("", 0, "kept"));
}

// The sender follows the same rule as the receiver: error 5 is returned at once, since waiting
// would not turn a directory into a file.
TEST_F(MailboxTest, PermissionErrorIsNeverWaitedFor) {
  ASSERT_EQ(::mkdir(Path("MESSNODE.2").c_str(), 0755), 0);
  host::Files files({}, dir_->path());
  bbs::OnlineMessage m;
  waits = 0;
  EXPECT_EQ(bbs::AppendOnlineMessage(files, "MESSNODE.2", m, NoWait).err, 5);
  EXPECT_EQ(waits, 0);
}

struct FrameCase {
  const char* name;
  std::string data;
  std::vector<std::string> frames;  // the first frames, in order
};
void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.name; }

class FrameTable : public ::testing::TestWithParam<FrameCase> {};

// `pos` is the only state between calls. It may equal the data size after the last frame, and the
// next call then begins at 0 again. Lists longer than the data's own frames test that restart.
TEST_P(FrameTable, FramesInOrderThenFromTheStart) {
  const FrameCase& c = GetParam();
  std::size_t pos = 0;
  for (std::size_t i = 0; i < c.frames.size(); ++i) {
    EXPECT_EQ(bbs::NextAnimationFrame(c.data, &pos), c.frames[i]) << "frame " << i;
    EXPECT_LE(pos, c.data.size());
  }
}

// Longer than the 255 characters a frame can hold.
const std::string k300(300, 'w');

// A frame ends at CR, and an LF right after it is skipped too: after "one" the position is 5. In
// "ab\rcd\r" it is 3, so the c is kept. A NUL ends the frame and sends the next call to the start,
// so "ef" never appears. From 300 characters 255 are shown and the other 45 are dropped, not given
// as a frame of their own. Empty data gives an empty frame each time.
INSTANTIATE_TEST_SUITE_P(
    Files, FrameTable,
    ::testing::Values(
        FrameCase{"CrLfLines", "one\r\ntwo\r\nthree\r\n", {"one", "two", "three", "one", "two"}},
        FrameCase{"LastLineWithoutEnd", "one\r\ntwo\r\nthree", {"one", "two", "three", "one"}},
        FrameCase{"NoCrAtAll", "\x1b[31mabc", {"\x1b[31mabc", "\x1b[31mabc"}},
        FrameCase{"OnlyCrs", "\r\r\r", {"", "", "", ""}},
        // A bare CR keeps the byte after it: the next frame starts there.
        FrameCase{"BareCr", "ab\rcd\r", {"ab", "cd", "ab"}},
        FrameCase{"NulRestarts", std::string("ab\r\ncd\0ef\r\n", 11), {"ab", "cd", "ab"}},
        FrameCase{"LongFrameCut", k300 + "\r\nz\r\n", {std::string(255, 'w'), "z", std::string(255, 'w')}},
        FrameCase{"Empty", "", {"", ""}}, FrameCase{"CrAtTheEnd", "x\r", {"x", "x"}}),
    [](const ::testing::TestParamInfo<FrameCase>& i) { return std::string(i.param.name); });

}  // namespace
