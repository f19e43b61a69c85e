// Online messages across real processes: duolin-send processes appending to
// one mailbox while the door's own taker empties it (every message once, the
// mailbox deleted at the end); a real door that shows what senders leave
// during its chat and after it; and two doors on two nodes, a message from
// one node reaching the other caller's scroller.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"
#include "support/session_fixture.h"

namespace {

using e2e::Bin;
using e2e::CollectUntil;
using e2e::Send;
using e2e::Source;
using e2e::WaitExit;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

// Runs argv and waits for it; its exit code (128 + signal).
int RunProgram(const std::vector<std::string>& argv) {
  pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> a;
    for (const std::string& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    execv(a[0], a.data());
    _exit(127);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A child that sends count numbered messages "<tag>-<i>" to node, one
// duolin-send process after the other; exits 0 when every one succeeded.
pid_t SenderStream(const std::string& dir, int node, const std::string& tag, int count) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  for (int i = 1; i <= count; ++i) {
    if (RunProgram({Bin("duolin-send"), "--dir", dir, "--from", tag, "--from-node", "7", std::to_string(node),
                    tag + "-" + std::to_string(i)}) != 0)
      _exit(1);
  }
  _exit(0);
}

int Reap(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::vector<std::string> SplitLines(const std::string& s) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < s.size()) {
    std::size_t nl = s.find('\n', at);
    if (nl == std::string::npos) nl = s.size();
    out.push_back(s.substr(at, nl - at));
    at = nl + 1;
  }
  return out;
}

// Each expected text once, and nothing else.
void ExpectEachOnce(const std::vector<std::string>& got, const std::vector<std::string>& tags, int count) {
  std::map<std::string, int> seen;
  for (const std::string& g : got) ++seen[g];
  int missing = 0, twice = 0;
  for (const std::string& tag : tags) {
    for (int i = 1; i <= count; ++i) {
      auto it = seen.find(tag + "-" + std::to_string(i));
      if (it == seen.end()) {
        ++missing;
        ADD_FAILURE() << "lost: " << tag << "-" << i;
        continue;
      }
      if (it->second != 1) {
        ++twice;
        ADD_FAILURE() << tag << "-" << i << " came " << it->second << " times";
      }
      seen.erase(it);
    }
  }
  for (const auto& [text, n] : seen) ADD_FAILURE() << "not sent: \"" << text << "\" x" << n;
  EXPECT_EQ(missing + twice, 0);
}

const std::vector<std::string> kTags = {"s1", "s2", "s3", "s4"};

// Reads the descriptors for ms milliseconds.
void Pump(const std::vector<Source>& srcs, int ms) {
  e2e::Collect(srcs, 0, ms, [] { return false; });
}

TEST(MailboxAcrossProcesses, FourSendersAndTheTakerEachMessageExactlyOnce) {
  TempDir dir;
  constexpr int kCount = 40;  // bench/ runs 500 a sender
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  pid_t taker = fork();
  ASSERT_GE(taker, 0);
  if (taker == 0) {
    dup2(out[1], 1);
    close(out[0]);
    const std::string taker_bin = Bin("tests/messnode_taker");
    execl(taker_bin.c_str(), taker_bin.c_str(), dir.path().c_str(), "2",
          std::to_string(kCount * kTags.size()).c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  std::vector<pid_t> senders;
  for (const std::string& tag : kTags) senders.push_back(SenderStream(dir.path(), 2, tag, kCount));
  std::string taken;
  bool ended = false;
  e2e::Collect({{out[0], &taken, &ended}}, 0, 240000, [&] { return ended; });
  close(out[0]);
  for (pid_t s : senders) EXPECT_EQ(Reap(s), 0);
  EXPECT_EQ(Reap(taker), 0);
  ASSERT_TRUE(ended);
  ExpectEachOnce(SplitLines(taken), kTags, kCount);
  EXPECT_FALSE(std::filesystem::exists(dir / "MESSNODE.2")) << "the empty mailbox is deleted";
}

// --- through the real door ------------------------------------------------

std::string Record(const std::string& s, std::size_t off) { return s.substr(off, 120); }

// The texts of the records left in a mailbox.
std::vector<std::string> Left(const std::string& file) {
  std::vector<std::string> out;
  for (std::size_t at = 0; at + 120 <= file.size(); at += 120) {
    const std::string r = Record(file, at);
    out.push_back(r.substr(39, static_cast<unsigned char>(r[38])));
  }
  return out;
}

// The scroller's passes in the caller's bytes (see the session tests): the
// texts that went through the box, and whether each went all the way.
std::vector<std::pair<std::string, bool>> Passes(const std::string& tx) {
  const std::string step = "\x1b[12;7H\x1b[0;31;47m";
  std::vector<std::pair<std::string, bool>> out;
  std::string cur;
  bool open = false;
  auto finish = [&] {
    if (open && !cur.empty()) {
      std::string text = cur;
      while (!text.empty() && text.back() == ' ') text.pop_back();
      out.emplace_back(text, cur.size() == text.size() + 24);
    }
    cur.clear();
  };
  for (std::size_t at = tx.find(step); at != std::string::npos; at = tx.find(step, at + 1)) {
    if (at + step.size() + 25 > tx.size()) break;
    const std::string frame = tx.substr(at + step.size(), 25);
    if (frame == std::string(25, ' ')) {
      finish();
      open = true;
    } else {
      cur.push_back(frame[24]);
    }
  }
  finish();
  return out;
}

// The sample system on node 1, its door run from a copy of the program in
// bin/ with the sample animations beside it (the animations are looked for
// in the program's own directory), checks every second, clocks 20 times as
// fast.
class DoorMessages : public ::testing::Test {
 protected:
  void SetUp() override {
    signal(SIGPIPE, SIG_IGN);
    e2e::SampleSystem(dir_, {1, 2});
    WriteFile(dir_ / "CONFIG.EZY", testing_support::ConfigImage("", 0));
    namespace fs = std::filesystem;
    fs::create_directories(dir_ / "bin");
    fs::copy_file(e2e::Door(), dir_ / "bin/duolin");
    fs::permissions(dir_ / "bin/duolin", fs::perms::owner_all);
    for (const auto& e : fs::directory_iterator(dir_ / "ANIM"))
      fs::copy_file(e.path(), dir_ / ("bin/" + e.path().filename().string()));
  }

  // interval: the door looks at the mailbox at its interval, as where the
  // kernel cannot tell it of a change.
  pid_t StartDoor(int node, int* caller, const char* rate, bool interval = false) {
    int sv[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    pid_t pid = fork();
    if (pid == 0) {
      e2e::LineAsFd3(sv[1]);
      setenv("EZY", dir_.path().c_str(), 1);
      setenv("DUOLIN_HOME", dir_.path().c_str(), 1);
      setenv("DUOLIN_CONSOLE_DIR", (dir_.path() + "/consoles").c_str(), 1);
      setenv("DUOLIN_CHARSET", "cp437", 1);  // the bytes this test expects
      setenv("DUOLIN_CLOCK_RATE", rate, 1);
      if (interval) setenv("DUOLIN_MAILBOX_INTERVAL", "1", 1);
      if (chdir(dir_.path().c_str()) != 0) _exit(126);
      const std::string door = dir_ / "bin/duolin";
      const std::string n = "/N" + std::to_string(node);
      execl(door.c_str(), door.c_str(), "--line=fd:3", "--terminal=none", "/F", n.c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    close(sv[1]);
    *caller = sv[0];
    return pid;
  }

  TempDir dir_;
};

TEST_F(DoorMessages, EverySentMessageIsShownOnceOrStaysInTheMailbox) {
  int caller = -1;
  pid_t door = StartDoor(1, &caller, "20");
  std::string rx;
  ASSERT_TRUE(CollectUntil({{caller, &rx}}, rx, "D U O L I N", 300));
  constexpr int kCount = 8;
  std::vector<pid_t> senders;
  for (const std::string& tag : kTags) senders.push_back(SenderStream(dir_.path(), 1, tag, kCount));
  // The caller stays active (Ctrl-A is ignored in the chat) while the
  // senders send and the scroller shows what came.
  for (int i = 0; i < 40; ++i) {
    Pump({{caller, &rx}}, 100);
    Send(caller, "\x01");
  }
  for (pid_t s : senders) EXPECT_EQ(Reap(s), 0);
  Pump({{caller, &rx}}, 1000);
  // The chat ends; outside it the door looks every second: each message
  // shown there is answered with Enter once its animation runs.
  Send(caller, "\x11");
  std::size_t answered = 0;
  bool ended = false;
  for (int tries = 0; tries < 400 && !ended; ++tries) {
    e2e::Collect({{caller, &rx, &ended}}, 0, 25, [&] { return ended; });
    std::size_t shown = 0;
    for (std::size_t at = rx.find("Online Message from "); at != std::string::npos;
         at = rx.find("Online Message from ", at + 1))
      ++shown;
    if (shown > answered) {
      Send(caller, "\r");
      answered = shown;
    }
  }
  EXPECT_EQ(WaitExit(door, {{caller, &rx}}), 0);
  close(caller);
  if (std::getenv("MSG_DEBUG")) WriteFile("/tmp/msg-rx.bin", rx);

  std::vector<std::string> seen;
  const auto passes = Passes(rx);
  for (std::size_t i = 0; i < passes.size(); ++i) {
    const auto& [text, complete] = passes[i];
    // Only the end of the chat may cut the last one short; that one goes
    // back into the mailbox and is shown after the chat or stays there.
    EXPECT_TRUE(complete || i + 1 == passes.size())
        << text << " went only part of the way through the scroller";
    if (!complete) continue;
    const std::size_t colon = text.find("]:");
    ASSERT_NE(colon, std::string::npos) << text;
    EXPECT_EQ(text.substr(0, colon + 2).substr(2), "[NODE:7]:");
    seen.push_back(text.substr(colon + 2));
  }
  const std::size_t in_chat = seen.size();
  for (std::size_t at = rx.find("lurking on node #7\r\n\""); at != std::string::npos;
       at = rx.find("lurking on node #7\r\n\"", at + 1)) {
    const std::size_t from = at + 21, to = rx.find("\"\r\n", from);
    ASSERT_NE(to, std::string::npos);
    seen.push_back(rx.substr(from, to - from));
  }
  EXPECT_GT(in_chat, 0u) << "no message reached the scroller";
  EXPECT_GT(seen.size(), in_chat) << "no message was shown after the chat";
  EXPECT_EQ(answered, seen.size() - in_chat);
  for (const std::string& t : Left(ReadFile(dir_ / "MESSNODE.1"))) seen.push_back(t);
  ExpectEachOnce(seen, kTags, kCount);
}

TEST_F(DoorMessages, MessageFromOneNodeReachesTheOtherCallersScroller) {
  int caller1 = -1, caller2 = -1;
  pid_t door1 = StartDoor(1, &caller1, "4");
  pid_t door2 = StartDoor(2, &caller2, "4");
  std::string rx1, rx2;
  ASSERT_TRUE(CollectUntil({{caller1, &rx1}, {caller2, &rx2}}, rx1, "D U O L I N", 300));
  ASSERT_TRUE(CollectUntil({{caller1, &rx1}, {caller2, &rx2}}, rx2, "D U O L I N", 300));
  // Node 1's BBS leaves the message for node 2, as its caller asked.
  setenv("EZY", dir_.path().c_str(), 1);
  setenv("DUOLIN_HOME", dir_.path().c_str(), 1);
  ASSERT_EQ(
      RunProgram({Bin("duolin-send"), "--from", "Ada Lovelace", "--from-node", "1", "2", "hello node two"}),
      0);
  unsetenv("EZY");
  unsetenv("DUOLIN_HOME");
  e2e::Screen screen2;
  std::size_t fed = 0;
  const std::string want = "[NODE:1]:hello node two";
  bool shown = false;
  for (int tries = 0; tries < 400 && !shown; ++tries) {
    Pump({{caller1, &rx1}, {caller2, &rx2}}, 25);
    screen2.FeedCp437(rx2.substr(fed));
    fed = rx2.size();
    shown = e2e::Has(screen2.Row(12).substr(6, 25), want);
  }
  EXPECT_TRUE(shown) << screen2.Text();
  EXPECT_FALSE(e2e::Has(rx1, "[NODE:1]")) << "node 1's caller sees nothing";
  EXPECT_FALSE(std::filesystem::exists(dir_ / "MESSNODE.1"));
  // Node 2's caller leaves while the message is still scrolling (at once:
  // on this clock it has crossed the box a second later): it was not seen
  // through, so it comes again after the chat, in full, until Enter.
  Send(caller2, "\x11");
  Send(caller1, "\x11");
  EXPECT_EQ(WaitExit(door1, {{caller1, &rx1}}), 0);
  const std::string again = "Online Message from ADA LOVELACE lurking on node #1\r\n\"hello node two\"\r\n";
  EXPECT_TRUE(CollectUntil({{caller2, &rx2}}, rx2, again, 100));
  Send(caller2, "\r");
  EXPECT_EQ(WaitExit(door2, {{caller2, &rx2}}), 0);
  EXPECT_EQ(ReadFile(dir_ / "MESSNODE.2"), "") << "taken again, nothing left";
  close(caller1);
  close(caller2);
}

// A message duolin-send leaves while the door sleeps in a chat reaches the
// caller's scroller within the interval at which the door would look (its
// six-second beat): on a local directory the kernel's notice wakes the
// door at once; where the door takes no notice, the next beat's look finds
// it.
struct SleepingCase {
  const char* name;
  bool interval;
  int64_t within_ms;  // from the send to the scroller's first step
};
void PrintTo(const SleepingCase& c, std::ostream* os) { *os << c.name; }

class SleepingDoorMessages : public DoorMessages, public ::testing::WithParamInterface<SleepingCase> {};

TEST_P(SleepingDoorMessages, MessageReachesTheCallerWithinTheCheckInterval) {
  const SleepingCase& c = GetParam();
  int caller = -1;
  pid_t door = StartDoor(1, &caller, "1", c.interval);
  std::string rx;
  ASSERT_TRUE(CollectUntil({{caller, &rx}}, rx, "D U O L I N", 300));
  // Past the first beat, which looks whatever the host says: from here on
  // nothing is due, and the door sleeps.
  Pump({{caller, &rx}}, 7000);
  const std::size_t before = rx.size();
  const auto sent = std::chrono::steady_clock::now();
  ASSERT_EQ(RunProgram({Bin("duolin-send"), "--dir", dir_.path(), "--from", "sleepy", "--from-node", "7", "1",
                        "wake up"}),
            0);
  // The scroller's first step: the box blank but for the text's first letter.
  const std::string first_step = "\x1b[12;7H\x1b[0;31;47m" + std::string(24, ' ') + "s";
  bool came = false;
  e2e::Collect({{caller, &rx}}, 0, 9000, [&] { return rx.find(first_step, before) != std::string::npos; });
  came = rx.find(first_step, before) != std::string::npos;
  const auto took =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent).count();
  EXPECT_TRUE(came) << "the message never reached the scroller";
  EXPECT_LT(took, c.within_ms) << "ms from the send to the caller";
  // The chat ends with the message still on its first way: it comes again
  // after the chat, until Enter.
  Send(caller, "\x11");
  EXPECT_TRUE(CollectUntil({{caller, &rx}}, rx, "\"wake up\"\r\n", 100));
  Send(caller, "\r");
  EXPECT_EQ(WaitExit(door, {{caller, &rx}}), 0);
  close(caller);
}

// The bounds leave 1.5 s for the scroller's first step and a loaded test
// machine: the notice's under the next beat, the interval's over six
// seconds.
INSTANTIATE_TEST_SUITE_P(Mailbox, SleepingDoorMessages,
                         ::testing::Values(SleepingCase{"NoticedByTheKernel", false, 1500},
                                           SleepingCase{"LookedAtTheInterval", true, 7500}),
                         [](const ::testing::TestParamInfo<SleepingCase>& i) {
                           return std::string(i.param.name);
                         });

}  // namespace
