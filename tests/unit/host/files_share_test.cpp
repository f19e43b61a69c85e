// host::Files sharing modes: the DOS sharing matrix within one process and
// between processes (nodes), and appends from several writers.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <sstream>

#include "host/files.h"
#include "support/files_test_util.h"

namespace {

using files_test::TempDir;
using host::Access;
using host::Files;
using host::Res;
using host::Share;
namespace doserr = host::doserr;

// Short names for the accesses, so that a row of the matrices below reads as pairs such as {R,
// Share::DenyWrite}.
constexpr Access R = Access::Read;
constexpr Access W = Access::Write;
constexpr Access RW = Access::ReadWrite;

// Prints "RW" for whatever is neither R nor W, so a new access value would need its own arm here.
const char* Name(Access a) { return a == R ? "R" : a == W ? "W" : "RW"; }
// The switch has no default; a value outside the five cases falls out of it and prints as "?".
const char* Name(Share s) {
  switch (s) {
    case Share::Compat:
      return "Compat";
    case Share::DenyNone:
      return "DenyNone";
    case Share::DenyRead:
      return "DenyRead";
    case Share::DenyWrite:
      return "DenyWrite";
    case Share::Exclusive:
      return "Exclusive";
  }
  return "?";
}

// gtest constructs a new fixture object for each test, so t and the ONLINE.BBS written in SetUp
// are not carried over from one test to the next.
class FilesShare : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(t.ok());
    // A known fill of 512 bytes lets RefusedCreateLeavesTheFileAlone tell an untouched file from a
    // truncated one by its content.
    t.Write("ONLINE.BBS", std::string(512, 'o'));
  }
  TempDir t;
  // Called again inside the forked writers, so that each process opens files through a Files of
  // its own and not through one inherited from the parent.
  Files Make() { return Files({{'C', t.path()}}, t.path()); }
};

// One side of a sharing question: what an opener wants to do, and what it denies to others. Both
// halves of both sides decide the outcome.
struct Open {
  Access a;
  Share s;
};
// Makes the failure text, for example "R/DenyWrite" for {R, Share::DenyWrite}.
std::string Str(const Open& o) { return std::string(Name(o.a)) + "/" + Name(o.s); }

// The DOS rule: a second open is refused when its access is denied by the
// first or the first's access is denied by it.
TEST_F(FilesShare, MatrixWithinOneProcess) {
  // ok says whether second succeeds while held is still open. The check runs both ways: with
  // W/DenyWrite held, R/DenyNone gets in, because reading is not denied and the newcomer denies
  // nothing. R/DenyWrite is refused, because the newcomer would deny the writing that the holder
  // already does.
  struct Case {
    Open held, second;
    bool ok;
  } cases[] = {
      {{R, Share::DenyNone}, {R, Share::DenyNone}, true},
      {{R, Share::DenyNone}, {W, Share::DenyNone}, true},
      {{W, Share::DenyNone}, {R, Share::DenyNone}, true},
      {{W, Share::DenyNone}, {W, Share::DenyNone}, true},
      {{RW, Share::DenyNone}, {RW, Share::DenyNone}, true},
      // Exclusive held: everything is refused, and it is refused itself
      // while anything is open.
      {{R, Share::Exclusive}, {R, Share::DenyNone}, false},
      {{R, Share::Exclusive}, {W, Share::DenyNone}, false},
      {{RW, Share::Exclusive}, {R, Share::DenyWrite}, false},
      {{W, Share::Exclusive}, {R, Share::Exclusive}, false},
      {{R, Share::DenyNone}, {R, Share::Exclusive}, false},
      {{W, Share::DenyNone}, {RW, Share::Exclusive}, false},
      {{R, Share::DenyWrite}, {W, Share::Exclusive}, false},
      // Deny write.
      {{R, Share::DenyWrite}, {R, Share::DenyWrite}, true},
      {{R, Share::DenyWrite}, {R, Share::DenyNone}, true},
      {{R, Share::DenyWrite}, {W, Share::DenyNone}, false},
      {{R, Share::DenyWrite}, {RW, Share::DenyNone}, false},
      {{W, Share::DenyNone}, {R, Share::DenyWrite}, false},
      {{RW, Share::DenyNone}, {R, Share::DenyWrite}, false},
      {{W, Share::DenyWrite}, {R, Share::DenyNone}, true},
      {{W, Share::DenyWrite}, {R, Share::DenyWrite}, false},
      // Deny read.
      {{W, Share::DenyRead}, {W, Share::DenyRead}, true},
      {{W, Share::DenyRead}, {W, Share::DenyNone}, true},
      {{W, Share::DenyRead}, {R, Share::DenyNone}, false},
      {{R, Share::DenyNone}, {W, Share::DenyRead}, false},
      // Compat: a reader denies writing, a writer is exclusive.
      {{R, Share::Compat}, {R, Share::Compat}, true},
      {{R, Share::Compat}, {R, Share::DenyNone}, true},
      {{R, Share::Compat}, {W, Share::DenyNone}, false},
      {{W, Share::Compat}, {R, Share::DenyNone}, false},
      {{R, Share::DenyNone}, {RW, Share::Compat}, false},
      {{R, Share::DenyNone}, {R, Share::Compat}, true},
  };
  // One Files serves all rows, so each row has to close what it opened; a handle left over would
  // turn up as a conflict in a later row.
  Files fs = Make();
  for (const auto& c : cases) {
    std::string what = Str(c.held) + " held, then " + Str(c.second);
    // The two opens spell the name in different case on purpose: sharing has to follow the file
    // and not the spelling.
    Res first = fs.Open("C:\\online.bbs", c.held.a, c.held.s);
    ASSERT_TRUE(first.ok()) << what;
    Res second = fs.Open("C:\\ONLINE.BBS", c.second.a, c.second.s);
    if (c.ok) {
      EXPECT_TRUE(second.ok()) << what;
      EXPECT_FALSE(second.lock_conflict) << what;
    } else {
      // A sharing refusal shows in two places, the DOS error and the lock_conflict flag. The flag
      // is what lets a caller tell "busy, try again" from other denials with the same error, as
      // the racer further down does.
      EXPECT_EQ(second.err, doserr::kAccessDenied) << what;
      EXPECT_TRUE(second.lock_conflict) << what;
    }
    // Tests the result and not c.ok, so that an open which unexpectedly succeeded is closed too
    // and does not disturb the rows after it.
    if (second.ok()) {
      EXPECT_TRUE(fs.Close(static_cast<int>(second.value)).ok());
    }
    EXPECT_TRUE(fs.Close(static_cast<int>(first.value)).ok());
    // Closing the first open frees the file for the second.
    Res again = fs.Open("C:\\ONLINE.BBS", c.second.a, c.second.s);
    // Asked of every row, also the refused ones: with nothing else open, each access and share
    // pair must be granted.
    EXPECT_TRUE(again.ok()) << what << " after close";
    if (again.ok()) fs.Close(static_cast<int>(again.value));
  }
}

// A release must take away one holder's claim only, not the claim of every open of the same kind
// on that file.
TEST_F(FilesShare, EveryHolderCounts) {
  Files fs = Make();
  // Two readers and a write-only writer, all deny none: a deny-write open
  // conflicts with the writer alone, and only once every writer is gone is
  // it allowed.
  Res r1 = fs.Open("C:\\ONLINE.BBS", R, Share::DenyNone);
  Res w1 = fs.Open("C:\\ONLINE.BBS", W, Share::DenyNone);
  Res w2 = fs.Open("C:\\ONLINE.BBS", W, Share::DenyNone);
  ASSERT_TRUE(r1.ok() && w1.ok() && w2.ok()) << r1.err << " " << w1.err << " " << w2.err;
  // Expected to be refused, so there is no handle to keep and close; the same goes for the next
  // probe.
  EXPECT_TRUE(fs.Open("C:\\ONLINE.BBS", R, Share::DenyWrite).lock_conflict);
  fs.Close(static_cast<int>(w1.value));
  // w2 still writes. Bookkeeping that forgot all writers at the first close would let this open
  // through.
  EXPECT_TRUE(fs.Open("C:\\ONLINE.BBS", R, Share::DenyWrite).lock_conflict);
  fs.Close(static_cast<int>(w2.value));
  // r1 is still open here, but a deny-none reader does not clash with a reader that denies
  // writing.
  Res dw = fs.Open("C:\\ONLINE.BBS", R, Share::DenyWrite);
  EXPECT_TRUE(dw.ok());
  fs.Close(static_cast<int>(dw.value));
  fs.Close(static_cast<int>(r1.value));
}

TEST_F(FilesShare, RefusedCreateLeavesTheFileAlone) {
  Files fs = Make();
  // Even the most permissive holder is enough to refuse Create, because Create asks for the file
  // exclusively.
  Res held = fs.Open("C:\\ONLINE.BBS", R, Share::DenyNone);
  ASSERT_TRUE(held.ok());
  Res c = fs.Create("C:\\online.bbs");
  EXPECT_EQ(c.err, doserr::kAccessDenied);
  EXPECT_TRUE(c.lock_conflict);
  // This fixes the order inside Create: the sharing check has to come before the truncation, or a
  // refused caller would already have emptied the file.
  EXPECT_EQ(t.Read("ONLINE.BBS"), std::string(512, 'o')) << "a refused rewrite must not truncate";
  fs.Close(static_cast<int>(held.value));

  // A rewrite is exclusive while it is open; an appender is a deny-none writer.
  Res cr = fs.Create("C:\\CAPTURE.TXT");
  ASSERT_TRUE(cr.ok());
  Res ap = fs.OpenAppend("C:\\CAPTURE.TXT");
  EXPECT_TRUE(ap.lock_conflict);
  fs.Close(static_cast<int>(cr.value));
  ap = fs.OpenAppend("C:\\CAPTURE.TXT");
  ASSERT_TRUE(ap.ok());
  // Refused because the appender counts as a writer; the plain read after it denies nothing and is
  // let in.
  EXPECT_TRUE(fs.Open("C:\\CAPTURE.TXT", R, Share::DenyWrite).lock_conflict);
  Res rd = fs.Open("C:\\CAPTURE.TXT", R, Share::DenyNone);
  EXPECT_TRUE(rd.ok());
  fs.Close(static_cast<int>(rd.value));
  fs.Close(static_cast<int>(ap.value));
}

// A child process (another node) takes the file; the parent sees the DOS
// answer, and the lock goes with the child.
class Child {
 public:
  // The child opens the file, reports on a pipe and waits until told to go.
  Child(const std::string& root, Access a, Share s) {
    // up carries the child's one-byte answer to the parent, down carries the parent's word to go.
    // Each side closes the ends it does not use; otherwise a read would not see end of file when
    // the other process is gone.
    int up[2], down[2];
    if (::pipe(up) != 0 || ::pipe(down) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(up[0]);
      ::close(down[1]);
      // Built after the fork, so that the open and its locks belong to the child process.
      Files fs({{'C', root}}, root);
      Res r = fs.Open("C:\\ONLINE.BBS", a, s);
      char c = r.ok() ? 'Y' : 'N';
      if (::write(up[1], &c, 1) != 1) ::_exit(2);
      // Holds the file open while it blocks here. The _exit that follows runs no destructors, so
      // the locks go because the process ends and not because fs closed the file; it also keeps
      // the child from running on into the parent's test.
      [[maybe_unused]] ssize_t n = ::read(down[0], &c, 1);  // until told, or the parent is gone
      ::_exit(0);
    }
    ::close(up[1]);
    ::close(down[0]);
    up_ = up[0];
    down_ = down[1];
    char c = 0;
    // Blocks until the child has answered, so once the constructor returns the child's open is
    // settled and no sleep is needed. A child that died without answering gives end of file, which
    // leaves opened_ false.
    opened_ = ::read(up_, &c, 1) == 1 && c == 'Y';
  }
  // Covers tests that leave early through a failed ASSERT; after an explicit End it does nothing.
  ~Child() { End(false); }
  bool opened() const { return opened_; }
  // Ends the child: politely, or by SIGKILL (a crashed node).
  void End(bool kill) {
    // pid_ is -1 before the fork and again after a finished End, which makes a second call
    // harmless.
    if (pid_ <= 0) return;
    if (kill)
      ::kill(pid_, SIGKILL);
    else if (::write(down_, "x", 1) != 1)
      ::kill(pid_, SIGKILL);
    // Waiting for the child does more than reap it: the caller opens the file right after End, and
    // must not do so while the child may still hold it.
    int st;
    ::waitpid(pid_, &st, 0);
    ::close(up_);
    ::close(down_);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int up_ = -1, down_ = -1;
  bool opened_ = false;
};

TEST_F(FilesShare, BetweenProcesses) {
  // ok is the parent's expected result while the child holds the file. kill chooses how the child
  // ends, and the outcome afterwards must be the same either way.
  struct Case {
    Open child, parent;
    bool ok;
    bool kill;
  } cases[] = {
      {{R, Share::Exclusive}, {R, Share::DenyNone}, false, false},
      {{RW, Share::Exclusive}, {W, Share::DenyNone}, false, true},
      {{W, Share::DenyNone}, {R, Share::DenyWrite}, false, true},
      {{R, Share::DenyWrite}, {W, Share::DenyNone}, false, false},
      {{W, Share::DenyNone}, {W, Share::DenyNone}, true, false},
      {{R, Share::DenyWrite}, {R, Share::DenyWrite}, true, false},
  };
  Files fs = Make();
  for (const auto& c : cases) {
    std::string what = "child " + Str(c.child) + ", parent " + Str(c.parent);
    Child child(t.path(), c.child.a, c.child.s);
    ASSERT_TRUE(child.opened()) << what;
    Res r = fs.Open("C:\\ONLINE.BBS", c.parent.a, c.parent.s);
    EXPECT_EQ(r.ok(), c.ok) << what;
    // A refusal across processes must carry the same flag as one within a process, and a granted
    // open must not carry it.
    EXPECT_EQ(r.lock_conflict, !c.ok) << what;
    if (r.ok()) fs.Close(static_cast<int>(r.value));
    child.End(c.kill);
    // The child's locks died with it.
    r = fs.Open("C:\\ONLINE.BBS", c.parent.a, c.parent.s);
    EXPECT_TRUE(r.ok()) << what << " after the child ended";
    if (r.ok()) fs.Close(static_cast<int>(r.value));
  }
  // And the other way round: the parent's exclusive open keeps the child out.
  Res ex = fs.Open("C:\\ONLINE.BBS", R, Share::Exclusive);
  ASSERT_TRUE(ex.ok());
  // Forked while ex is open; the child answers 'N', then waits until the destructor ends it.
  Child refused(t.path(), W, Share::DenyNone);
  EXPECT_FALSE(refused.opened());
  fs.Close(static_cast<int>(ex.value));
}

// Two nodes racing for an exclusive open: never both hold it. Each holder
// logs "+" on entry and "-" on leaving; the log must alternate strictly.
TEST_F(FilesShare, ExclusiveOpensRaceButNeverOverlap) {
  // Each racer must win this many times, so a full log has 2 * 300 = 600 pairs of lines.
  constexpr int kRounds = 300;
  // Runs in a forked child and leaves only through _exit. The status tells what went wrong: 2 the
  // log did not open, 3 too many attempts, 4 a refusal that was no lock conflict.
  auto racer = [&](char tag) {
    Files fs = Make();
    Res log = fs.OpenAppend("C:\\RACE.LOG");
    if (!log.ok()) ::_exit(2);
    int got = 0;
    for (long attempt = 0; got < kRounds; ++attempt) {
      // A bound on the busy loop, so that a racer which never gets the file fails the test and
      // does not hang it.
      if (attempt > 10000000) ::_exit(3);
      Res r = fs.Open("C:\\ONLINE.BBS", RW, Share::Exclusive);
      if (!r.ok()) {
        if (!r.lock_conflict) ::_exit(4);
        continue;
      }
      // Entry and exit are two separate writes, which leaves a gap where a second holder's "+"
      // could land. Both are logged before the Close, since the other racer may enter as soon as
      // the file is free.
      std::string in = std::string("+") + tag + "\n", out = std::string("-") + tag + "\n";
      fs.Write(static_cast<int>(log.value), in.data(), in.size());
      fs.Write(static_cast<int>(log.value), out.data(), out.size());
      fs.Close(static_cast<int>(r.value));
      ++got;
    }
    ::_exit(0);
  };
  pid_t p1 = ::fork();
  // racer never returns, so the first child does not reach the second fork.
  if (p1 == 0) racer('a');
  pid_t p2 = ::fork();
  if (p2 == 0) racer('b');
  int s1 = -1, s2 = -1;
  ::waitpid(p1, &s1, 0);
  ::waitpid(p2, &s2, 0);
  ASSERT_TRUE(WIFEXITED(s1) && WEXITSTATUS(s1) == 0) << s1;
  ASSERT_TRUE(WIFEXITED(s2) && WEXITSTATUS(s2) == 0) << s2;
  std::istringstream log(t.Read("RACE.LOG"));
  std::string enter, leave;
  int n = 0;
  while (std::getline(log, enter)) {
    ASSERT_TRUE(std::getline(log, leave));
    ASSERT_EQ(enter[0], '+') << "line " << 2 * n;
    // Lines are taken in pairs: "+a" must be followed by "-a". Had both held the file, "+a" could
    // be followed by "+b" and the comparison would fail.
    ASSERT_EQ(leave, "-" + enter.substr(1)) << "another node entered at line " << 2 * n + 1;
    ++n;
  }
  EXPECT_EQ(n, 2 * kRounds);
}

// ---------------------------------------------------------------- appends

std::vector<std::string> Lines(const std::string& s) {
  // Splits at CR LF: "A0\r\nB1\r\n" gives {"A0", "B1"} with no empty element at the end, while
  // "A0\r\nB" gives {"A0", "B"}, so a torn tail still shows up in a comparison.
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t j = s.find("\r\n", i);
    if (j == std::string::npos) {
      out.push_back(s.substr(i));  // an unterminated tail: a torn line
      break;
    }
    out.push_back(s.substr(i, j - i));
    i = j + 2;
  }
  return out;
}

TEST_F(FilesShare, TwoAppendHandlesInterleaveWholeLines) {
  Files fs = Make();
  Res a = fs.OpenAppend("C:\\ERROR.KQ");
  Res b = fs.OpenAppend("C:\\error.kq");
  ASSERT_TRUE(a.ok() && b.ok());
  std::vector<std::string> want;
  for (int i = 0; i < 20; ++i) {
    Res h = (i % 2) ? b : a;
    // The dashes make each line longer than the one before: i = 2 gives "A2" and 14 dashes. A
    // handle writing at a stale position would damage its neighbour's text visibly.
    std::string line = std::string(i % 2 ? "B" : "A") + std::to_string(i) + std::string(i * 7, '-');
    // Kept before the CR LF is added, because Lines strips it again.
    want.push_back(line);
    line += "\r\n";
    ASSERT_TRUE(fs.Write(static_cast<int>(h.value), line.data(), line.size()).ok());
  }
  fs.Close(static_cast<int>(a.value));
  fs.Close(static_cast<int>(b.value));
  EXPECT_EQ(Lines(t.Read("ERROR.KQ")), want);
  // The second handle asked for the name in lower case; it must have joined the existing file and
  // not made another.
  EXPECT_FALSE(t.Exists("error.kq"));
}

TEST_F(FilesShare, AppendsFromTwoProcessesNeverOverwriteEachOther) {
  // Content that was there before the writers start has to survive as the first line.
  t.Write("KQLOG.1", "> header\r\n");
  constexpr int kLines = 400;
  auto writer = [&](char tag) {
    Files fs = Make();
    Res h = fs.OpenAppend("C:\\kqlog.1");
    if (!h.ok()) ::_exit(2);
    for (int i = 0; i < kLines; ++i) {
      // The content can be rebuilt from tag and i alone: for 'x' and i = 3 it is "x3", 43 more x's
      // and CR LF. Changing this means changing the comparison at the end as well.
      std::string line = std::string(1, tag) + std::to_string(i) + std::string(40 + i % 50, tag) + "\r\n";
      if (!fs.Write(static_cast<int>(h.value), line.data(), line.size()).ok()) ::_exit(3);
    }
    fs.Close(static_cast<int>(h.value));
    ::_exit(0);
  };
  pid_t p1 = ::fork();
  if (p1 == 0) writer('x');
  pid_t p2 = ::fork();
  if (p2 == 0) writer('y');
  int s1 = -1, s2 = -1;
  ::waitpid(p1, &s1, 0);
  ::waitpid(p2, &s2, 0);
  ASSERT_TRUE(WIFEXITED(s1) && WEXITSTATUS(s1) == 0);
  ASSERT_TRUE(WIFEXITED(s2) && WEXITSTATUS(s2) == 0);

  std::vector<std::string> lines = Lines(t.Read("KQLOG.1"));
  // One header and 400 lines from each writer, 801 in all; a lost or overwritten line changes the
  // count or the text.
  ASSERT_EQ(lines.size(), 1u + 2 * kLines);
  EXPECT_EQ(lines[0], "> header");
  // The next line number expected of each writer, 'x' at 0 and 'y' at 1. How the two interleave is
  // left open; only each writer's own order is fixed.
  int next[2] = {0, 0};
  for (std::size_t k = 1; k < lines.size(); ++k) {
    const std::string& l = lines[k];
    ASSERT_FALSE(l.empty());
    int who = l[0] == 'x' ? 0 : 1;
    ASSERT_TRUE(l[0] == 'x' || l[0] == 'y') << l;
    // Each writer's lines arrive whole and in its own order.
    int i = next[who]++;
    EXPECT_EQ(l, std::string(1, l[0]) + std::to_string(i) + std::string(40 + i % 50, l[0]));
  }
  EXPECT_EQ(next[0], kLines);
  EXPECT_EQ(next[1], kLines);
}

}  // namespace
