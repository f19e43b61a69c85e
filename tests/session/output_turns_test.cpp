// The caller's stream is made of turns: what the door sends for one key, one
// timed step or one screen is handed to the line in one write. Whole
// sessions run twice on the simulated host, once with every block written
// at once (as before turns were collected) and once collected: the bytes,
// the screen and the end are the same although the writes fall elsewhere.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "app/run.h"
#include "core/runtime.h"
#include "host/sim/host.h"
#include "support/session_fixture.h"
#include "term/output.h"

namespace {

using testing_support::RemoteCaller;
using testing_support::SessionTest;
using testing_support::WriteFile;

std::string Lines(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += l + "\r\n";
  return s;
}

// Caller window: columns 1 to 78, rows 14 to 21 (8 rows).
const std::string kConfig0 = Lines({"test layout", "1",  "3", "79", "10", "1", "14", "79", "21", "14",
                                    "10",          "11", "3", "-",  "0",  "0", "0",  "0",  "-",  "0"});

std::string Words(std::size_t n) {
  static const std::string kText = "the quick brown fox jumps over the lazy dog while the sysop reads along ";
  std::string s;
  while (s.size() < n) s += kText;
  return s.substr(0, n);
}

struct Script {
  const char* name;
  std::function<void(host::SimHost&)> events;  // keys and moments of a forced chat
};
void PrintTo(const Script& s, std::ostream* os) { *os << s.name; }

const std::vector<Script>& Scripts() {
  static const std::vector<Script> scripts = {
      {"CallerTypesWordsThatWrapAndScroll",
       [](host::SimHost& h) {
         // Key by key: each word that passes the edge wraps, six rows scroll.
         const std::string text = Words(78 * 9);
         for (std::size_t i = 0; i < text.size(); ++i) h.CallerTypes(1000 + 20 * i, text.substr(i, 1));
         h.CallerTypes(30000, "\b\b\b\r");
         h.CallerTypes(31000, "\x11");
       }},
      {"APasteIsEchoedWithoutAPause",
       [](host::SimHost& h) {
         std::string paste;
         for (int i = 0; i < 40; ++i) paste += "line " + std::to_string(i) + " of a paste\r";
         h.CallerTypes(1000, paste);
         h.CallerTypes(5000, "\x11");
       }},
      {"BothSidesResendAndTheScroller",
       [](host::SimHost& h) {
         h.LocalTypes(1000, "Hello caller");
         h.CallerTypes(1500, "hi sysop");
         h.CallerTypes(2000, "\x12");  // Ctrl-R: the screen resent in pieces
         h.CallerTypes(2500, "\ta");   // the scroller's timed steps
         h.LocalTypes(3000, "\tc");    // a flashed text with its pauses
         h.LocalTypes(9000, Words(200));
         h.CallerTypes(12000, "\x11");
       }},
      {"TheWarningScreenCutsIntoTheChat",
       [](host::SimHost& h) {
         h.CallerTypes(1000, "before");
         h.CallerTypes(290000, "x");  // the countdown below 31: the warning screen, then back
         h.CallerTypes(292000, "after");
         h.CallerTypes(293000, "\x11");
       }},
      {"TheSysopSwitchesTheLayout",
       [](host::SimHost& h) {
         h.LocalTypes(1000, "abc");
         h.LocalTypes(1500,
                      "\x19"
                      "1\r");
         h.LocalTypes(2500, "X\x19\r");
         h.LocalTypes(3500, "\x1b");
       }},
  };
  return scripts;
}

// A forced chat with a remote caller.
class ChatOnLine : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    WriteFile(dir_ / "CONFIG.EZY", testing_support::ConfigImage(dir_.path() + "/"));
    WriteFile(dir_ / "CONSTANT.EZY", testing_support::ConstantImage("Mara Quill", "Sysop", "Harbour Town"));
    InstallExitInfo(RemoteCaller());
    ConnectCaller();
    WriteFile(dir_ / "ONLINE.BBS", std::string(3 * 128, '\xAA'));
    WriteFile(dir_ / "orvane.ctl", "[DUOLIN]\r\nMAXCFG 1\r\n[END]\r\n");
    WriteFile(dir_ / "duolin0.cfg", kConfig0);
    WriteFile(dir_ / "duolin1.cfg", kConfig0);
    WriteFile(dir_ / "DUOLIN.STA", "A:hello there\r\nC:%flash me\r\n");
  }
};

class OutputTurns : public ChatOnLine, public ::testing::WithParamInterface<Script> {
 protected:
  struct Outcome {
    int code = -1;
    std::string tx;
    std::vector<std::pair<uint64_t, std::size_t>> writes;
    std::vector<host::Cell> cells;
  };
  Outcome RunOnce(bool collect) {
    SetUp();  // a fresh host and directory
    GetParam().events(*sim_);
    // The setting goes in after the reset that starts the run.
    rt::SetHost(sim_.get());
    app::ResetAll();
    term::Out.CollectTurns = collect;
    Outcome o;
    o.code = app::RunSession(*sim_, {"/F"});
    o.tx = sim_->tx;
    o.writes = sim_->tx_writes;
    o.cells = sim_->screen().Cells();
    return o;
  }
};

TEST_P(OutputTurns, TheSameBytesInFewerWrites) {
  const Outcome each = RunOnce(false);
  const Outcome turns = RunOnce(true);
  EXPECT_EQ(turns.code, each.code);
  ASSERT_EQ(turns.tx.size(), each.tx.size());
  EXPECT_TRUE(turns.tx == each.tx) << "the first difference at byte "
                                   << std::mismatch(turns.tx.begin(), turns.tx.end(), each.tx.begin()).first -
                                          turns.tx.begin();
  EXPECT_TRUE(turns.cells == each.cells) << "the local screen differs at the end";
  // The stream is split elsewhere: what is compared is the bytes.
  std::size_t sum = 0;
  for (const auto& w : turns.writes) sum += w.second;
  EXPECT_EQ(sum, turns.tx.size());
  EXPECT_LT(turns.writes.size(), each.writes.size()) << "collecting saved no writes";
}

INSTANTIATE_TEST_SUITE_P(Sessions, OutputTurns, ::testing::ValuesIn(Scripts()),
                         [](const ::testing::TestParamInfo<Script>& i) { return std::string(i.param.name); });

// Each key the caller types at typing pace is answered in one write: the
// plain echo, the wrap of a word on an inner row and the redraw of the whole
// window when a word wraps on its bottom row.
TEST_F(ChatOnLine, EveryKeyIsAnsweredInOneWrite) {
  const std::string text = Words(78 * 9);
  // Keys off the whole seconds, where the chat's own timed steps come as
  // turns of their own.
  constexpr uint64_t kStart = 1003, kPace = 50;
  for (std::size_t i = 0; i < text.size(); ++i) sim_->CallerTypes(kStart + kPace * i, text.substr(i, 1));
  sim_->CallerTypes(kStart + kPace * text.size() + 1000, "\x11");
  ASSERT_EQ(Run({"/F"}), 0);
  std::vector<int> writes(text.size(), 0);
  std::vector<std::size_t> bytes(text.size(), 0);
  for (const auto& [ms, n] : sim_->tx_writes) {
    if (ms < kStart || (ms - kStart) % kPace != 0 || (ms - kStart) / kPace >= text.size()) continue;
    ++writes[(ms - kStart) / kPace];
    bytes[(ms - kStart) / kPace] += n;
  }
  std::size_t inner = 0, bottom = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    EXPECT_EQ(writes[i], 1) << "key " << i << " ('" << text[i] << "')";
    if (bytes[i] > 20 && bytes[i] < 200) ++inner;
    if (bytes[i] > 500) ++bottom;
  }
  EXPECT_GE(inner, 5u) << "words wrapped on inner rows";
  EXPECT_GE(bottom, 1u) << "a word wrapped on the bottom row and the window was redrawn";
}

// Keys that came in together are one turn: a paste read at once leaves in
// one write (two when a second's own step falls inside it), its chat-log
// lines reach the log by the time the door waits again, and a key typed
// alone afterwards still leaves at once, in its own write.
TEST_F(ChatOnLine, APasteReadAtOnceLeavesTogether) {
  std::string paste;
  std::vector<std::string> lines;
  for (int i = 0; i < 60; ++i) {
    lines.push_back("line " + std::to_string(i) + " of a paste");
    paste += lines.back() + "\r";
  }
  constexpr uint64_t kPaste = 1003, kAlone = 3003;
  sim_->CallerTypes(kPaste, paste);
  sim_->CallerTypes(kAlone, "z");
  bool logged_at_wait = false;
  sim_->on_wait = [&] {
    if (sim_->now_ms() != kPaste || logged_at_wait) return;
    const std::string log = File("DUOLIN1.LOG");
    logged_at_wait = log.find(lines.back()) != std::string::npos;
  };
  sim_->CallerTypes(5000, "\x11");
  ASSERT_EQ(Run({"/F"}), 0);
  std::size_t paste_writes = 0, paste_bytes = 0, alone_writes = 0;
  for (const auto& [ms, n] : sim_->tx_writes) {
    if (ms == kPaste) ++paste_writes, paste_bytes += n;
    if (ms == kAlone) ++alone_writes;
  }
  EXPECT_GE(paste_writes, 1u);
  EXPECT_LE(paste_writes, 2u);
  EXPECT_GT(paste_bytes, paste.size()) << "every pasted key was echoed at once";
  EXPECT_EQ(alone_writes, 1u);
  EXPECT_TRUE(logged_at_wait) << "the paste's lines waited past the turn";
  const std::string log = File("DUOLIN1.LOG");
  std::size_t at = 0;
  for (const std::string& l : lines) {
    at = log.find(l + "\r\n", at);
    ASSERT_NE(at, std::string::npos) << l;
  }
}

}  // namespace
