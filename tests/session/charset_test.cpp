// The caller's character set on the virtual clock: where the choice comes
// from (option, environment, orvane.ctl, then asking), and the question to
// the terminal: what each answer makes of the line and of the node log, what
// it costs, and that no byte of an answer (whole, split, late, oversized)
// ever reaches the chat as the caller's typing.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/session_fixture.h"

namespace {

using testing_support::RemoteCaller;
using testing_support::SessionTest;
using testing_support::WriteFile;

constexpr char kQuestion[] = "\r\xC3\xA9\x1b[6n";
constexpr char kBlank[] = "\r  \r";
constexpr char kUtf8Line[] = "[DUOLIN] caller charset: utf8 (a UTF-8 terminal answered)";
constexpr char kCp437Line[] = "[DUOLIN] caller charset: cp437 (a CP437 terminal answered)";
constexpr char kNoAnswerLine[] = "[DUOLIN] caller charset: cp437 (no answer from the terminal)";

std::string Lines(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += l + "\r\n";
  return s;
}

// The chat's files: one layout, the default windows.
const std::string kLayout = Lines({"test layout", "1",  "3", "79", "10", "1", "14", "79", "21", "14",
                                   "10",          "11", "3", "-",  "0",  "0", "0",  "0",  "-",  "0"});

// A piece of what the caller's terminal sends, ms after the question.
struct Piece {
  uint64_t at_ms;
  std::string bytes;
};

class CharsetTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    WriteFile(dir_ / "CONFIG.EZY", testing_support::ConfigImage(dir_.path() + "/"));
    WriteFile(dir_ / "CONSTANT.EZY", testing_support::ConstantImage("Mara Quill", "Sysop", "Harbour Town"));
    InstallExitInfo(RemoteCaller());
    ConnectCaller();
    sim_->env.erase("DUOLIN_CHARSET");  // the choice is what these tests are about
    WriteFile(dir_ / "ONLINE.BBS", std::string(3 * 128, '\xAA'));
    WriteControlFile("");
    WriteFile(dir_ / "duolin0.cfg", kLayout);
    WriteFile(dir_ / "duolin1.cfg", kLayout);
    WriteFile(dir_ / "DUOLIN.STA", "A:hello there\r\n");
    WriteFile(dir_ / "DUOLIN.MAC", "brb\r\nbe right back\r\n");
  }
  // orvane.ctl, with a CHARSET line when charset is not empty.
  void WriteControlFile(const std::string& charset) {
    WriteFile(dir_ / "orvane.ctl", "[DUOLIN]\r\nMAXCFG 1\r\n" +
                                       (charset.empty() ? "" : "CHARSET " + charset + "\r\n") + "[END]\r\n");
  }

  // A forced chat in which the caller's terminal sends `pieces`, then the
  // caller types "typed" and Enter at 3 s and ends the chat at 4 s.
  int RunWith(const std::vector<Piece>& pieces, std::vector<std::string> args = {}) {
    for (const Piece& p : pieces) sim_->CallerTypes(p.at_ms, p.bytes);
    sim_->CallerTypes(3000, "typed\r");
    sim_->CallerTypes(4000, "\x11");
    args.push_back("/F");
    return Run(args);
  }

  std::string Console() const { return sim_->console; }
  bool Asked() const { return sim_->tx.find(kQuestion) != std::string::npos; }
  // When the line took the byte at position pos of everything sent.
  uint64_t SentAt(std::size_t pos) const {
    std::size_t seen = 0;
    for (const auto& [ms, n] : sim_->tx_writes) {
      seen += n;
      if (pos < seen) return ms;
    }
    ADD_FAILURE() << "byte " << pos << " was never sent";
    return 0;
  }
  // From the question to the blanking of its cells: what the probe cost.
  uint64_t ProbeMs() const {
    const std::size_t q = sim_->tx.find(kQuestion);
    if (q == std::string::npos) {
      ADD_FAILURE() << "no question";
      return 0;
    }
    const std::size_t b = q + sizeof kQuestion - 1;
    EXPECT_EQ(sim_->tx.substr(b, sizeof kBlank - 1), kBlank) << "the question's cells are blanked at once";
    return SentAt(b) - SentAt(q);
  }
  std::string CharsetLogLine() const {
    const std::string log = File("KQLOG.1");
    const std::size_t at = log.find("[DUOLIN] caller charset: ");
    if (at == std::string::npos) return "";
    return log.substr(at, log.find('\r', at) - at);
  }
  // The caller's one line of the chat log: only what the caller typed.
  void ExpectOnlyTheTypedLine() const {
    const std::string chat = File("DUOLIN1.LOG");
    const std::size_t at = chat.find("USER : ");
    ASSERT_NE(at, std::string::npos) << chat;
    EXPECT_EQ(chat.substr(at, chat.find('\r', at) - at), "USER : typed") << chat;
    EXPECT_EQ(chat.find("USER : ", at + 1), std::string::npos) << chat;
  }
};

TEST_F(CharsetTest, TheQuestionGoesOutFirstAndEachAnswerChoosesAndIsLogged) {
  struct Case {
    const char* what;
    std::string answer;
    bool utf8;
    std::string logged;
  };
  const std::vector<Case> cases = {
      {"a UTF-8 terminal: one cell", "\x1b[24;2R", true, kUtf8Line},
      {"a CP437 terminal: two cells", "\x1b[24;3R", false, kCp437Line},
      {"a terminal that moved three", "\x1b[7;4R", false,
       "[DUOLIN] caller charset: cp437 (the terminal answered column 4, neither UTF-8 nor CP437)"},
      {"a huge row saturates", "\x1b[99999999999999999999;2R", true, kUtf8Line},
      {"a huge column saturates", "\x1b[1;99999999999999999999R", false,
       "[DUOLIN] caller charset: cp437 (the terminal answered column 9999, neither UTF-8 nor CP437)"},
      {"leading zeros", "\x1b[0000000000000000024;0002R", true, kUtf8Line},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    EXPECT_EQ(RunWith({{40, c.answer}}), 0) << Console();
    ASSERT_EQ(sim_->tx.rfind(kQuestion, 0), 0u) << "the question is the first thing the caller gets";
    EXPECT_EQ(SentAt(0), 0u);
    EXPECT_EQ(ProbeMs(), 40u) << "the answer ends the wait";
    EXPECT_EQ(sim_->line_utf8, c.utf8);
    EXPECT_EQ(CharsetLogLine(), c.logged);
    ExpectOnlyTheTypedLine();
  }
}

TEST_F(CharsetTest, ATerminalThatNeverAnswersCostsTheWholeWaitAndNoMore) {
  EXPECT_EQ(RunWith({}), 0);
  EXPECT_EQ(ProbeMs(), 700u);
  EXPECT_FALSE(sim_->line_utf8);
  EXPECT_EQ(CharsetLogLine(), kNoAnswerLine);
  ExpectOnlyTheTypedLine();
}

// Split anywhere, with pauses longer than a key sequence's (the key filter
// would have let the start through as an Esc key by then).
TEST_F(CharsetTest, AnAnswerSplitAtEveryByteIsStillOneAnswer) {
  const std::string answer = "\x1b[24;2R";
  for (std::size_t cut = 1; cut < answer.size(); ++cut) {
    SCOPED_TRACE("cut after byte " + std::to_string(cut));
    SetUp();
    EXPECT_EQ(RunWith({{100, answer.substr(0, cut)}, {400, answer.substr(cut)}}), 0);
    EXPECT_EQ(ProbeMs(), 400u);
    EXPECT_TRUE(sim_->line_utf8);
    EXPECT_EQ(CharsetLogLine(), kUtf8Line);
    ExpectOnlyTheTypedLine();
  }
  SCOPED_TRACE("a byte at a time");
  SetUp();
  std::vector<Piece> bytes;
  for (std::size_t i = 0; i < answer.size(); ++i) bytes.push_back({50 + 80 * i, answer.substr(i, 1)});
  EXPECT_EQ(RunWith(bytes), 0);
  EXPECT_EQ(ProbeMs(), 50u + 80 * (answer.size() - 1));
  EXPECT_EQ(CharsetLogLine(), kUtf8Line);
  ExpectOnlyTheTypedLine();
}

// After the 0.7 s the door goes on in CP437 and says there was no answer;
// the answer, whenever it comes and however it is cut, is still not typing.
TEST_F(CharsetTest, ALateAnswerIsSwallowedNotTyped) {
  struct Case {
    const char* what;
    std::vector<Piece> pieces;
  };
  const std::vector<Case> cases = {
      {"whole, soon after", {{900, "\x1b[24;2R"}}},
      {"whole, in the chat", {{2500, "\x1b[100;200R"}}},
      {"begun in time, ended late", {{650, "\x1b[2"}, {950, "4;2R"}}},
      {"cut late, pause within the gap", {{1200, "\x1b[1"}, {1600, "00;3R"}}},
      {"huge numbers, late", {{1500, "\x1b[99999999999999999999;99999999999999999999R"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    EXPECT_EQ(RunWith(c.pieces), 0);
    EXPECT_EQ(ProbeMs(), 700u);
    EXPECT_FALSE(sim_->line_utf8) << "a late answer changes nothing";
    EXPECT_EQ(CharsetLogLine(), kNoAnswerLine);
    ExpectOnlyTheTypedLine();
  }
}

// The caller's own keys around the answer are kept, in their order.
TEST_F(CharsetTest, KeysTypedAroundTheAnswerReachTheChat) {
  EXPECT_EQ(RunWith({{2000, "ty"}, {2100, "\x1b[100;2R"}}, {}), 0);
  // "ty" + "typed": the late answer between them is gone.
  const std::string chat = File("DUOLIN1.LOG");
  EXPECT_NE(chat.find("USER : tytyped\r"), std::string::npos) << chat;
  EXPECT_EQ(CharsetLogLine(), kNoAnswerLine);
}

// Bytes that only begin like an answer are the caller's, as they came (an
// Alt key is ESC and a letter; a lone Esc is let through once nothing follows).
TEST_F(CharsetTest, WhatIsNoAnswerPassesAsTyped) {
  EXPECT_EQ(RunWith({{1000, "\x1b[12;x"}, {2000, "ab"}}), 0);
  const std::string chat = File("DUOLIN1.LOG");
  EXPECT_NE(chat.find("USER : [12;xabtyped\r"), std::string::npos) << chat;
}

// Option, then DUOLIN_CHARSET, then orvane.ctl's CHARSET, then asking. A
// UTF-8 terminal answers whenever it is asked.
TEST_F(CharsetTest, TheChoiceComesFromTheOptionTheEnvironmentTheControlFileOrTheQuestion) {
  struct Case {
    const char* option;  // "" for none
    const char* env;
    const char* ctl;
    bool asks;
    bool utf8;
  };
  const std::vector<Case> cases = {
      {"", "", "", true, true},
      {"", "", "cp437", false, false},
      {"", "", "utf8", false, true},
      {"", "", "auto", true, true},
      {"", "cp437", "utf8", false, false},
      {"", "auto", "cp437", true, true},
      {"", "UTF-8", "", false, true},
      {"--charset=cp437", "auto", "auto", false, false},
      {"--charset=auto", "cp437", "cp437", true, true},
      {"--charset=utf8", "cp437", "cp437", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("option \"") + c.option + "\" env \"" + c.env + "\" ctl \"" + c.ctl + "\"");
    SetUp();
    if (*c.env) sim_->env["DUOLIN_CHARSET"] = c.env;
    WriteControlFile(c.ctl);
    std::vector<std::string> args;
    if (*c.option) args.push_back(c.option);
    EXPECT_EQ(RunWith({{40, "\x1b[24;2R"}}, args), 0);
    EXPECT_EQ(Asked(), c.asks);
    EXPECT_EQ(sim_->line_utf8, c.utf8);
    EXPECT_EQ(CharsetLogLine(), c.asks ? kUtf8Line : "");
    if (!c.asks) {
      EXPECT_EQ(sim_->tx.find("\x1b[6n"), std::string::npos);
    }
    ExpectOnlyTheTypedLine();
  }
}

TEST_F(CharsetTest, ALocalSessionAsksNothing) {
  sim_->line_present = false;
  sim_->carrier = false;
  sim_->LocalTypes(1000, "\x1b");
  EXPECT_EQ(Run({"/L", "/F"}), 0);
  EXPECT_EQ(sim_->tx, "");
  EXPECT_EQ(CharsetLogLine(), "");
}

}  // namespace
