// Online messages on the simulated host: outside a chat (the two lines, the
// animation until Enter, one message per check interval, the count of
// seconds between looks) from inside the waiting loops that run Tick, and in
// a chat (the scroller text, each message scrolling through the box once).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ostream>
#include <string>
#include <vector>

#include "app/run.h"
#include "bbs/ezycom.h"
#include "core/caller.h"
#include "core/log.h"
#include "core/runtime.h"
#include "core/session.h"
#include "core/text.h"
#include "support/session_fixture.h"
#include "term/fossil.h"
#include "term/input.h"
#include "term/lineinput.h"
#include "term/output.h"

namespace {

using testing_support::ReadFile;
using testing_support::RemoteCaller;
using testing_support::SessionTest;
using testing_support::WriteFile;

std::string Record(const std::string& name, uint16_t node, const std::string& text) {
  std::string r(120, '\0');
  r[0] = static_cast<char>(name.size());
  r.replace(1, name.size(), name);
  r[36] = static_cast<char>(node & 0xFF);
  r[37] = static_cast<char>(node >> 8);
  r[38] = static_cast<char>(text.size());
  r.replace(39, text.size(), text);
  return r;
}

const std::string kA = Record("a", 1, "first"), kB = Record("b", 1, "second"), kC = Record("c", 1, "third");

// The waiting loops outside a chat, on node 2, with checks enabled as after
// a chat of this session.
class OutsideChat : public SessionTest {
 protected:
  void Start(bool remote, uint8_t check_seconds, bool enabled = true) {
    rt::SetHost(sim_.get());
    app::ResetAll();
    core::Session.Node = 2;
    core::Caller.TimeLeft = 60;
    bbs::Ezy.OnlinePath = dir_.path() + "/";
    ::mkdir((dir_ / "anim").c_str(), 0755);
    core::Session.AnimPath = dir_.path() + "/anim/";
    if (remote) {
      ConnectCaller();
      core::Caller.ComPort = 1;
      core::Caller.Baud = 38400;
      term::OpenPort();
    }
    term::ClearScreen();
    term::FlushOutput();
    sim_->tx.clear();
    term::Watch.MsgCheckSeconds = check_seconds;
    term::Watch.MsgCheckEnabled = enabled;
  }
  void TearDown() override {
    term::ClosePort();
    rt::SetHost(nullptr);
    SessionTest::TearDown();
  }
  // GetKey's waiting loop until the key q.
  void WaitForQ() {
    try {
      while (term::GetKey() != 'q') {
      }
    } catch (const rt::RunTimeError& e) {
      FAIL() << "run-time error " << e.code;
    } catch (const rt::ProcessEnd& e) {
      FAIL() << "the session ended with " << e.exit_code << "; log: " << File("KQLOG.2");
    }
  }
  std::string Box() const { return File("MESSNODE.2"); }
  void BoxAt(uint64_t ms, std::string* out) {
    sim_->At(ms, [this, out](host::SimHost&) { *out = Has("MESSNODE.2") ? File("MESSNODE.2") : "-"; });
  }
};

TEST_F(OutsideChat, MessageLinesThenTheAnimationFramesInOrderUntilEnter) {
  Start(true, 0);
  WriteFile(dir_ / "MESSNODE.2", Record("john doe", 2, "hello"));
  // Three CR LF frames, the last without its line end.
  WriteFile(dir_ / "anim/wave.ans", "\x1b[31mone\r\n\x1b[32mtwo\r\nthree");
  // Clearing the screen for the caller ran the Tick of the first second:
  // the check comes with the next one, at 1 s.
  std::string after;
  BoxAt(1800, &after);
  sim_->CallerTypes(1450, "\r");
  sim_->CallerTypes(3000, "q");
  WaitForQ();
  EXPECT_EQ(sim_->tx,
            "\x1b[1;36;40mOnline Message from JOHN DOE lurking on node #2\r\n"
            "\"hello\"\r\n"
            "\x1b[3;1H\x1b[31mone\x1b[3;1H\x1b[32mtwo\x1b[3;1Hthree\x1b[3;1H\x1b[31mone\x1b[3;1H\x1b[32mtwo"
            "\r\n");
  EXPECT_EQ(RowTrim(1), "Online Message from JOHN DOE lurking on node #2");
  EXPECT_EQ(Attrs(1)[0], '\x0B');
  EXPECT_EQ(RowTrim(2), "\"hello\"");
  // Each frame is drawn over the one before; the number is the sysop's only.
  const std::string row3 = Row(3);
  EXPECT_EQ(text::TrimRight(row3.substr(0, 76)), "twoee");
  const int number = text::StrToInt(text::Trim(row3.substr(76)));
  EXPECT_GE(number, 1);
  EXPECT_LE(number, 92);
  EXPECT_EQ(sim_->tx.find(row3.substr(76, 2)), std::string::npos);
  EXPECT_EQ(after, "") << "the record is out of the mailbox";
  EXPECT_FALSE(Has("MESSNODE.2")) << "the next check found it empty";
}

TEST_F(OutsideChat, ThreeMessagesNewestFirstOnePerIntervalThenTheFileGoes) {
  Start(false, 2);
  WriteFile(dir_ / "MESSNODE.2", kA + kB + kC);
  std::vector<std::string> box(5);
  BoxAt(1900, &box[0]);
  BoxAt(2400, &box[1]);
  BoxAt(5400, &box[2]);
  BoxAt(8400, &box[3]);
  BoxAt(11500, &box[4]);
  // No animation files: each message still waits for Enter.
  for (uint64_t t : {2500, 5500, 8500}) sim_->LocalTypes(t, "\r");
  sim_->LocalTypes(12000, "q");
  WaitForQ();
  EXPECT_EQ(box, (std::vector<std::string>{kA + kB + kC, kA + kB, kA, "", "-"}));
  std::vector<std::string> rows;
  for (int r = 1; r <= 9; ++r) rows.push_back(RowTrim(r));
  EXPECT_EQ(rows, (std::vector<std::string>{"Online Message from C lurking on node #1", "\"third\"", "",
                                            "Online Message from B lurking on node #1", "\"second\"", "",
                                            "Online Message from A lurking on node #1", "\"first\"", ""}));
}

struct AnimCase {
  const char* name;
  std::string file;
  bool played;  // frames reach the caller
};
void PrintTo(const AnimCase& c, std::ostream* os) { *os << c.name; }

std::string Junk() {
  std::string s;
  for (int i = 0; i < 2000; ++i) s.push_back(static_cast<char>((i * 37 + 11) & 0xFF));
  return s;
}

class AnimationFiles : public OutsideChat, public ::testing::WithParamInterface<AnimCase> {};

// Whatever the file holds, the message stands, the animation ends with the
// caller's Enter (or is skipped) and the waiting loop goes on.
TEST_P(AnimationFiles, NeverACrashOrAHang) {
  const AnimCase& c = GetParam();
  Start(true, 0);
  WriteFile(dir_ / "MESSNODE.2", kA);
  WriteFile(dir_ / "anim/a.ans", c.file);
  sim_->CallerTypes(1450, "\r");
  sim_->CallerTypes(3000, "q");
  WaitForQ();
  const std::string lines = "Online Message from A lurking on node #1\r\n\"first\"\r\n";
  const std::size_t at = sim_->tx.find(lines);
  ASSERT_NE(at, std::string::npos);
  const std::string after = sim_->tx.substr(at + lines.size());
  EXPECT_EQ(after.find("\x1b[3;1H") != std::string::npos, c.played) << "frames drawn";
  EXPECT_LT(sim_->now_ms(), 3100u);
  EXPECT_FALSE(Has("MESSNODE.2"));
}

INSTANTIATE_TEST_SUITE_P(
    Bad, AnimationFiles,
    ::testing::Values(AnimCase{"NoCrAtAll", "\x1b[31mno line end at all", true},
                      AnimCase{"OnlyCrs", "\r\r\r\r\r", true},
                      AnimCase{"Frames300", std::string(300, 'w') + "\r\n" + std::string(300, 'v'), true},
                      AnimCase{"BinaryJunk", Junk(), true},
                      AnimCase{
                          "HostileEscapes",
                          "\x1b[2J\x1b[999;999H\x1b[6n\x1b]0;title\x07\x1b[?1049h\x1b[99999999999m\x1b[\r\n"
                          "\x1b[1;1r\x1b[M\x1b"
                          "c\x1b[5i\r\n",
                          true},
                      AnimCase{"Empty", "", true},
                      // 64 KB and more are not played: the loop goes on at once.
                      AnimCase{"TooLarge", std::string(65536, 'x'), false}),
    [](const ::testing::TestParamInfo<AnimCase>& i) { return std::string(i.param.name); });

struct CountCase {
  const char* name;
  uint64_t written;  // when the message appears
  uint64_t before;   // still in the mailbox then
  uint64_t taken;    // out of it by then
};
void PrintTo(const CountCase& c, std::ostream* os) { *os << c.name; }

class CheckCount : public OutsideChat, public ::testing::WithParamInterface<CountCase> {};

// MsgCheckSeconds 10, no mailbox, the count at 0 and the checks on from
// the first Tick at 0 ms: Tick k (at k seconds) counts k + 1. The first look
// is at the 11th Tick, then one every Tick until the count wraps after 255;
// counting 1 to 10 again there is none.
TEST_P(CheckCount, LooksOnlyWhileTheCountIsAboveTheSetting) {
  const CountCase& c = GetParam();
  Start(false, 10);
  sim_->At(c.written, [this](host::SimHost&) { WriteFile(dir_ / "MESSNODE.2", kA); });
  std::string before, taken;
  BoxAt(c.before, &before);
  BoxAt(c.taken, &taken);
  sim_->LocalTypes(c.taken, "\r");
  sim_->LocalTypes(c.taken + 100, "q");
  WaitForQ();
  EXPECT_EQ(before, kA);
  EXPECT_EQ(taken, "");
}

INSTANTIATE_TEST_SUITE_P(Timing, CheckCount,
                         ::testing::Values(CountCase{"FirstLookAt11thTick", 0, 9900, 10100},
                                           CountCase{"EverySecondWhileAbove", 120500, 120900, 121100},
                                           CountCase{"NoneAfterTheWrap", 255500, 265900, 266100}),
                         [](const ::testing::TestParamInfo<CountCase>& i) {
                           return std::string(i.param.name);
                         });

// The animation file held by another program for good: a caller who drops
// meanwhile still ends the session at the carrier's loss, with the message
// left shown and nothing else sent.
TEST_F(OutsideChat, AnimationHeldForGoodStillEndsAtTheCarrierLoss) {
  Start(true, 0);
  core::Session.SystemPath = dir_.path() + "/";
  core::OpenNodeLog();
  WriteFile(dir_ / "MESSNODE.2", Record("john doe", 2, "hello"));
  WriteFile(dir_ / "anim/wave.ans", "one\r\n");
  host::Files other({}, dir_.path());
  host::Res held = other.Open("anim/wave.ans", host::Access::ReadWrite, host::Share::Exclusive);
  ASSERT_TRUE(held.ok());
  sim_->DropCarrier(4200);
  int exit_code = -1;
  try {
    while (term::GetKey() != 'q') {
    }
  } catch (const rt::ProcessEnd& e) {
    exit_code = e.exit_code;
  }
  other.Close(static_cast<int>(held.value));
  EXPECT_EQ(exit_code, 0);
  EXPECT_NE(File("KQLOG.2").find("> 21:04:13 [SYS] user dropped carrier\r\n"), std::string::npos)
      << File("KQLOG.2");
  EXPECT_GE(sim_->now_ms(), 4200u);
  EXPECT_LT(sim_->now_ms(), 5000u);
  EXPECT_EQ(sim_->tx,
            "\x1b[1;36;40mOnline Message from JOHN DOE lurking on node #2\r\n"
            "\"hello\"\r\n");
}

TEST_F(OutsideChat, NoCheckBeforeTheFirstChat) {
  Start(true, 0, false);
  WriteFile(dir_ / "MESSNODE.2", kA);
  sim_->CallerTypes(30000, "q");
  WaitForQ();
  EXPECT_EQ(Box(), kA);
  EXPECT_EQ(sim_->tx, "");
}

TEST_F(OutsideChat, MessageDuringTheLineEditorLeavesTheTypedText) {
  Start(true, 0);
  WriteFile(dir_ / "MESSNODE.2", kA);
  sim_->CallerTypes(10, "x");     // typed before the message
  sim_->CallerTypes(1500, "\r");  // answers the message
  sim_->CallerTypes(2500, "y\r");
  term::GotoXY(5, 1);
  std::string typed = term::LineInput("", 4, term::kFieldShade);
  EXPECT_EQ(typed, "xy");
  term::FlushOutput();  // "y" and Enter came together: the echo leaves at the next wait
  EXPECT_EQ(sim_->tx,
            "\x1b[1;5H\x1b[37;1m\xB0\xB0\xB0\xB0\x1b[1;5H"  // the field
            "x"                                             // echo before the message
            "\r\n\x1b[1;36;40mOnline Message from A lurking on node #1\r\n\"first\"\r\n\r\n"
            "y");
  EXPECT_EQ(RowTrim(1), "    x\xB0\xB0\xB0");
  EXPECT_EQ(RowTrim(2), "Online Message from A lurking on node #1");
}

// --- in a chat -------------------------------------------------------------

std::string Lines(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += l + "\r\n";
  return s;
}

const std::string kConfig0 = Lines({"test layout", "1",  "3", "79", "10", "1", "14", "79", "21", "14",
                                    "10",          "11", "3", "-",  "0",  "0", "0",  "0",  "-",  "0"});

// One way of a text through the scroller box, read back from the caller's
// bytes: the text and whether it went all the way to an empty box.
struct Pass {
  std::string text;
  bool complete;
  bool operator==(const Pass& o) const { return text == o.text && complete == o.complete; }
};
std::ostream& operator<<(std::ostream& os, const Pass& p) {
  return os << "{\"" << p.text << "\", " << (p.complete ? "complete" : "cut") << "}";
}

// A pass starts at an empty box; each step shows the text one character
// further; a pass that reached its end has shown 24 blanks after the text.
std::vector<Pass> Passes(const std::string& tx) {
  const std::string step = "\x1b[12;7H\x1b[0;31;47m";
  std::vector<Pass> out;
  std::string cur;
  bool open = false;
  auto finish = [&] {
    if (open && !cur.empty()) {
      const std::string text = text::TrimRight(cur);
      out.push_back(Pass{text, cur.size() == text.size() + 24});
    }
    cur.clear();
  };
  for (std::size_t at = tx.find(step); at != std::string::npos; at = tx.find(step, at + 1)) {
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

class InChat : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    WriteFile(dir_ / "CONFIG.EZY", testing_support::ConfigImage(dir_.path() + "/", 10));
    WriteFile(dir_ / "CONSTANT.EZY", testing_support::ConstantImage("Mara Quill", "Sysop", "Harbour Town"));
    InstallExitInfo(RemoteCaller());
    ConnectCaller();
    WriteFile(dir_ / "ONLINE.BBS", std::string(3 * 128, '\0'));
    WriteFile(dir_ / "duolin0.cfg", kConfig0);
    WriteFile(dir_ / "DUOLIN.STA", "A:status text\r\n");
  }
  void BoxAt(uint64_t ms, std::string* out) {
    sim_->At(ms, [this, out](host::SimHost&) { *out = Has("MESSNODE.1") ? File("MESSNODE.1") : "-"; });
  }
};

TEST_F(InChat, SenderAsStoredWithItsNodeThenTheText) {
  WriteFile(dir_ / "MESSNODE.1", Record("john doe", 2, "hello"));
  std::string during;
  BoxAt(3000, &during);
  sim_->CallerTypes(20000, "\x11");
  EXPECT_EQ(Run({"/F"}), 0);
  EXPECT_EQ(during, Record("john doe", 2, "hello")) << "no look before the sixth second";
  EXPECT_EQ(Passes(sim_->tx), (std::vector<Pass>{{"john doe[NODE:2]:hello", true}}));
  EXPECT_FALSE(Has("MESSNODE.1"));
}

// A message left while the chat sleeps: where the host notices the change
// it wakes the door, which takes it at once (the beats it slept through had
// nothing to look at); where nothing notices, the next beat's look takes it.
struct LeftCase {
  const char* name;
  bool notices;
  bool taken_at_once;
};
void PrintTo(const LeftCase& c, std::ostream* os) { *os << c.name; }

class InChatLeft : public InChat, public ::testing::WithParamInterface<LeftCase> {};

TEST_P(InChatLeft, MessageLeftDuringTheChatIsTakenByTheNextBeat) {
  const LeftCase& c = GetParam();
  sim_->mailbox_notices = c.notices;
  const std::string record = Record("late", 3, "hi");
  sim_->At(40000, [this, record](host::SimHost&) { WriteFile(dir_ / "MESSNODE.1", record); });
  std::string at_once, after_beat;
  BoxAt(40100, &at_once);
  BoxAt(42100, &after_beat);
  sim_->CallerTypes(90000, "\x11");
  EXPECT_EQ(Run({"/F"}), 0);
  EXPECT_EQ(at_once, c.taken_at_once ? "" : record);
  EXPECT_EQ(after_beat, "") << "taken by the beat of 42 s";
  EXPECT_EQ(Passes(sim_->tx), (std::vector<Pass>{{"late[NODE:3]:hi", true}}));
}

INSTANTIATE_TEST_SUITE_P(Mailbox, InChatLeft,
                         ::testing::Values(LeftCase{"NoticedByTheHost", true, true},
                                           LeftCase{"LookedAtEachBeat", false, false}),
                         [](const ::testing::TestParamInfo<LeftCase>& i) {
                           return std::string(i.param.name);
                         });

TEST_F(InChat, LongestSenderAndTextAreCutTo80) {
  WriteFile(dir_ / "MESSNODE.1", Record(std::string(35, 's'), 2, std::string(81, 't')));
  sim_->CallerTypes(40000, "\x11");
  EXPECT_EQ(Run({"/F"}), 0);
  EXPECT_EQ(Passes(sim_->tx),
            (std::vector<Pass>{{std::string(35, 's') + "[NODE:2]:" + std::string(36, 't'), true}}));
}

TEST_F(InChat, ThreeQueuedMessagesEachScrollToTheirEnd) {
  const std::string t1 = "first " + std::string(70, '1'), t2 = "second " + std::string(70, '2'),
                    t3 = "third " + std::string(70, '3');
  WriteFile(dir_ / "MESSNODE.1", Record("a", 1, t1) + Record("b", 1, t2) + Record("c", 1, t3));
  std::string after_first;
  BoxAt(7000, &after_first);
  sim_->CallerTypes(90000, "\x11");
  EXPECT_EQ(Run({"/F"}), 0);
  EXPECT_EQ(after_first, Record("a", 1, t1) + Record("b", 1, t2));
  EXPECT_EQ(Passes(sim_->tx), (std::vector<Pass>{{text::CutAt("c[NODE:1]:" + t3, 80), true},
                                                 {text::CutAt("b[NODE:1]:" + t2, 80), true},
                                                 {text::CutAt("a[NODE:1]:" + t1, 80), true}}));
  EXPECT_FALSE(Has("MESSNODE.1"));
}

TEST_F(InChat, StatusTextReplacesAMessageAtOnceAndTheNextMessageFollows) {
  const std::string t = std::string(70, 'm');
  WriteFile(dir_ / "MESSNODE.1", Record("a", 1, "older") + Record("b", 1, t));
  // The newest message starts at the sixth second; two seconds later a
  // status text replaces it, and the older message comes at the next check.
  sim_->CallerTypes(8000, "\ta");
  std::string at_10s;
  BoxAt(10000, &at_10s);
  sim_->CallerTypes(40000, "\x11");
  EXPECT_EQ(Run({"/F"}), 0);
  std::vector<Pass> p = Passes(sim_->tx);
  ASSERT_EQ(p.size(), 3u);
  EXPECT_FALSE(p[0].complete);
  EXPECT_EQ(p[0].text, std::string("b[NODE:1]:" + t).substr(0, p[0].text.size()));
  // The status text is no message: the next check replaces it at once.
  EXPECT_FALSE(p[1].complete);
  EXPECT_EQ(p[1].text, std::string("status text").substr(0, p[1].text.size()));
  EXPECT_EQ(p[2], (Pass{"a[NODE:1]:older", true}));
  EXPECT_EQ(at_10s, Record("a", 1, "older"));
}

TEST_F(InChat, HaltedScrollerLetsTheNextMessageIn) {
  WriteFile(dir_ / "MESSNODE.1", Record("a", 1, "older") + Record("b", 1, std::string(70, 'm')));
  sim_->CallerTypes(8000, "\x13");  // Ctrl-S: the sysop or caller halts the scroller
  std::string at_9s, at_13s;
  BoxAt(9000, &at_9s);
  BoxAt(13000, &at_13s);
  sim_->CallerTypes(40000, "\x11");
  EXPECT_EQ(Run({"/F"}), 0);
  EXPECT_EQ(at_9s, Record("a", 1, "older"));
  EXPECT_EQ(at_13s, "") << "taken at the next check after the halt";
  std::vector<Pass> p = Passes(sim_->tx);
  ASSERT_EQ(p.size(), 2u);
  EXPECT_FALSE(p[0].complete);
  EXPECT_EQ(p[1], (Pass{"a[NODE:1]:older", true}));
}

TEST_F(InChat, MessageCutShortByTheEndOfTheChatGoesBackToTheMailbox) {
  // Taken at the sixth second; the chat ends a second later, long before
  // the text has gone through the box: it was not seen, so it is returned
  // as the newest record, after one a sender left meanwhile.
  WriteFile(dir_ / "MESSNODE.1", Record("a", 1, "older") + Record("b", 2, "cut short"));
  std::string during;
  BoxAt(6500, &during);
  sim_->At(6600, [this](host::SimHost&) {
    WriteFile(dir_ / "MESSNODE.1", File("MESSNODE.1") + Record("c", 3, "sent meanwhile"));
  });
  sim_->CallerTypes(7000, "\x11");
  EXPECT_EQ(Run({"/F"}), 0);
  EXPECT_EQ(during, Record("a", 1, "older"));
  EXPECT_EQ(File("MESSNODE.1"),
            Record("a", 1, "older") + Record("c", 3, "sent meanwhile") + Record("b", 2, "cut short"));
}

// "b[NODE:2]:hi" is taken at the sixth second and steps through the box
// every three ticks: its last character enters at about 7.9 s, reaches the
// left column at about 11.9 s, the box is empty at about 12.1 s and the
// scroller stops a step later. Ended before the left column the message was
// cut short and goes back; from there on it was seen and is gone: never both.
struct EndCase {
  const char* name;
  uint64_t end_ms;
  bool seen;
};
void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class ChatEndDuringThePass : public InChat, public ::testing::WithParamInterface<EndCase> {};

TEST_P(ChatEndDuringThePass, TheMessageIsSeenOnceOrGoesBack) {
  const EndCase& c = GetParam();
  const std::string record = Record("b", 2, "hi");
  WriteFile(dir_ / "MESSNODE.1", record);
  sim_->CallerTypes(c.end_ms, "\x11");
  EXPECT_EQ(Run({"/F"}), 0);
  EXPECT_EQ(Passes(sim_->tx), (std::vector<Pass>{{"b[NODE:2]:hi", c.seen}}));
  EXPECT_EQ(Has("MESSNODE.1") ? File("MESSNODE.1") : "", c.seen ? "" : record);
}

INSTANTIATE_TEST_SUITE_P(Moments, ChatEndDuringThePass,
                         ::testing::Values(EndCase{"WithItsLastCharacterJustIn", 8000, false},
                                           EndCase{"OneStepBeforeTheLeftColumn", 11850, false},
                                           EndCase{"WithItsLastCharacterAtTheLeft", 12000, true},
                                           EndCase{"WithTheBoxEmptyAgain", 12150, true},
                                           EndCase{"AfterThePass", 12600, true}),
                         [](const ::testing::TestParamInfo<EndCase>& i) {
                           return std::string(i.param.name);
                         });

TEST_F(InChat, MailboxHeldForLongIsRetriedWhileTheWatchdogsRun) {
  WriteFile(dir_ / "MESSNODE.1", Record("a", 1, "waiting"));
  host::Files other({}, dir_.path());
  host::Res held = other.Open("MESSNODE.1", host::Access::ReadWrite, host::Share::Exclusive);
  ASSERT_TRUE(held.ok());
  sim_->DropCarrier(30000);
  EXPECT_EQ(Run({"/F"}), 0);
  other.Close(static_cast<int>(held.value));
  EXPECT_NE(File("KQLOG.1").find("> 21:04:39 [SYS] user dropped carrier\r\n"), std::string::npos)
      << File("KQLOG.1");
  EXPECT_GE(sim_->now_ms(), 30000u);
  EXPECT_LT(sim_->now_ms(), 33000u);
  EXPECT_EQ(File("MESSNODE.1"), Record("a", 1, "waiting")) << "nothing taken, nothing lost";
}

}  // namespace

namespace {

// A page with a tune of pauses on node 1, checks on as after a chat.
TEST_F(InChat, MessageDuringThePageIsShownAndThePageGoesOn) {
  WriteFile(dir_ / "CONFIG.EZY", testing_support::ConfigImage(dir_.path() + "/", 0));
  std::string tune;
  for (int i = 0; i < 400; ++i) tune += "WAIT 100\r\n";
  WriteFile(dir_ / "PAUSES.KQP", tune);
  WriteFile(dir_ / "MESSNODE.1", Record("a", 1, "first"));
  sim_->CallerTypes(1000, "\r");  // the reason
  sim_->At(1500, [](host::SimHost&) { term::Watch.MsgCheckEnabled = true; });
  std::size_t before_enter = 0;
  sim_->At(3900, [&](host::SimHost& h) { before_enter = h.tx.size(); });
  sim_->CallerTypes(4000, "\r");  // answers the message, not the page
  std::string box_later;
  BoxAt(6000, &box_later);
  sim_->LocalTypes(9000, "\x1b");
  EXPECT_EQ(Run(), 0);
  const std::string shown = "\x1b[1;36;40mOnline Message from A lurking on node #1\r\n\"first\"\r\n";
  const std::size_t at = sim_->tx.find(shown);
  ASSERT_NE(at, std::string::npos);
  EXPECT_LT(at, before_enter);
  EXPECT_EQ(sim_->tx.find(shown, at + 1), std::string::npos) << "shown once";
  EXPECT_EQ(box_later, "-") << "taken, then the empty mailbox deleted";
  // The page's countdown went on after the message until the sysop's Esc.
  std::vector<int> left;
  for (const auto& [paging, n] : sim_->page_notices)
    if (paging) left.push_back(n);
  ASSERT_GE(left.size(), 6u);
  EXPECT_LE(left.back(), 23);
  EXPECT_NE(File("KQLOG.1").find("[DUOLIN] Paged SysOp"), std::string::npos);
}

}  // namespace
