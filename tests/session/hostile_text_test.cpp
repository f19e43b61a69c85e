// Text from others, written as an attacker would: a caller's name and
// handle with a terminal-title sequence, a bell and a screen clear, an
// online message written by another program with the same, and a caller
// who floods megabytes of text and control bytes into the chat. No control
// byte of theirs reaches the logs or the caller's terminal, CP437 from 80h
// up stays as it is, and each log grows by at most its cap per session.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/caller.h"
#include "core/log.h"
#include "core/session.h"
#include "core/text.h"
#include "support/session_fixture.h"

namespace {

using testing_support::RemoteCaller;
using testing_support::SessionTest;
using testing_support::WriteFile;

std::string Lines(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += l + "\r\n";
  return s;
}

// The default windows, no wall clock, no labels.
const std::string kConfig0 = Lines({"test layout", "1",  "3", "79", "10", "1", "14", "79", "21", "14",
                                    "10",          "11", "3", "-",  "0",  "0", "0",  "0",  "-",  "0"});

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

// The bytes of a log that are control bytes other than its CR LF line ends.
std::string StrayControls(const std::string& log) {
  std::string out;
  for (std::size_t i = 0; i < log.size(); ++i) {
    const auto b = static_cast<unsigned char>(log[i]);
    if (log.compare(i, 2, "\r\n") == 0) {
      ++i;
    } else if (b < 0x20 || b == 0x7F) {
      out.push_back(log[i]);
    }
  }
  return out;
}

// The texts that went through the scroller box (row 12 from column 7),
// each read back from the caller's stream one step at a time.
std::vector<std::string> ScrollerTexts(const std::string& tx) {
  const std::string step = "\x1b[12;7H\x1b[0;31;47m";
  std::vector<std::string> out;
  std::string cur;
  for (std::size_t at = tx.find(step); at != std::string::npos; at = tx.find(step, at + 1)) {
    const std::string frame = tx.substr(at + step.size(), 25);
    if (frame == std::string(25, ' ')) {
      if (!text::TrimRight(cur).empty()) out.push_back(text::TrimRight(cur));
      cur.clear();
    } else {
      cur.push_back(frame[24]);
    }
  }
  if (!text::TrimRight(cur).empty()) out.push_back(text::TrimRight(cur));
  return out;
}

class HostileText : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    WriteFile(dir_ / "CONFIG.EZY", testing_support::ConfigImage(dir_.path() + "/", 10));
    WriteFile(dir_ / "CONSTANT.EZY", testing_support::ConstantImage("Mara Quill", "Sysop", "Harbour Town"));
    ConnectCaller();
    WriteFile(dir_ / "ONLINE.BBS", std::string(3 * 128, '\0'));
    WriteFile(dir_ / "duolin0.cfg", kConfig0);
  }
};

// The BBS's record names the caller "Ada<ESC>]0;owned<BEL><ESC>[2JLove
// lace", another program leaves a message whose sender and text carry the
// same; the node log, the chat log and the caller's stream get none of the
// control bytes, the rest of the texts as they were.
TEST_F(HostileText, NamesAndMessagesWithEscapesAndBellsArriveClean) {
  core::CallerRecord ada = RemoteCaller();
  ada.UserName = std::string("Ada\x1b]0;owned\x07\x1b[2JLove\x8Elace");
  ada.Handle = std::string("\x1b[5mCountess\x07");
  InstallExitInfo(ada);
  WriteFile(dir_ / "MESSNODE.1", Record("\x1b]0;evil\x07"
                                        "Eve",
                                        2, "\x1b[2J\x1b[31mhi\x07\x7F\x8E!"));
  sim_->CallerTypes(2000, "hello\r");
  sim_->CallerTypes(40000, "\x11");
  EXPECT_EQ(Run({"/F"}), 0);

  const std::string chat_log = File("DUOLIN1.LOG"), node_log = File("KQLOG.1");
  EXPECT_EQ(StrayControls(chat_log), "");
  EXPECT_EQ(StrayControls(node_log), "");
  EXPECT_NE(chat_log.find("Starting Session [NODE:001] with [Ada]0;owned[2JLove\x8Elace]\r\n"),
            std::string::npos)
      << chat_log;
  EXPECT_NE(chat_log.find("USER : hello\r\n"), std::string::npos);

  EXPECT_EQ(ScrollerTexts(sim_->tx), (std::vector<std::string>{"]0;evilEve[NODE:2]:[2J[31mhi\x8E!"}));
  EXPECT_EQ(sim_->tx.find("\x1b]"), std::string::npos) << "no terminal-title sequence reached the caller";
  EXPECT_EQ(sim_->tx.find('\x07'), std::string::npos) << "no bell reached the caller";
  EXPECT_EQ(sim_->tx.find("\x1b[5m"), std::string::npos);
}

// A caller pastes 5 MB of text with NUL and other control bytes into the
// chat. The chat log keeps text (CP437 from 80h up included) without the
// control bytes, grows by no more than the session's cap (1 MB unless
// orvane.ctl says otherwise), and ends with one line that says it was cut;
// the session itself goes on and ends as ever.
TEST_F(HostileText, AFloodIntoTheChatIsCutAtTheLogCap) {
  InstallExitInfo(RemoteCaller());
  const std::string chunk = std::string("flood \0\x02\x03\x0B\x0C\x0E\x10\x1C\x1F", 15) + "\xB0\xDB text ";
  std::string flood;
  while (flood.size() < 5 * 1024 * 1024) flood += chunk;
  sim_->CallerTypes(2000, flood);
  sim_->CallerTypes(2100, "\x11");
  EXPECT_EQ(Run({"/F"}), 0);

  const std::string log = File("DUOLIN1.LOG");
  EXPECT_LE(log.size(), 1024u * 1024u);
  EXPECT_GT(log.size(), 1000u * 1024u) << "the log is filled up to its cap, not cut early";
  EXPECT_EQ(StrayControls(log), "");
  EXPECT_NE(log.find("USER : flood \xB0\xDB text flood"), std::string::npos);
  const std::string cut =
      "[DUOLIN] log cut: this session passed 1024 KB (LOG.MAXKB in orvane.ctl); nothing more is written";
  const std::size_t at = log.find(cut);
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(log.substr(at + cut.size()), "\r\n") << "the cut line is the log's last";
  EXPECT_NE(File("KQLOG.1").find("Closing Session\r\n"), std::string::npos);
}

// LOG.MAXKB sets the cap (0: none); a value that is no number keeps the
// default. Each session has a cap of its own: the next one logs again.
TEST_F(HostileText, TheCapComesFromTheControlFileAndIsPerSession) {
  InstallExitInfo(RemoteCaller());
  const struct {
    const char* value;
    std::size_t most;  // the log's growth at most
    bool cut;
  } cases[] = {{"8", 8 * 1024, true}, {"0", 400 * 1024, false}, {"lots", 1024 * 1024, false}};
  std::string flood;
  while (flood.size() < 300 * 1024) flood += "abcdefgh ";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    SetUp();
    InstallExitInfo(RemoteCaller());
    WriteFile(dir_ / "orvane.ctl", std::string("[DUOLIN]\r\nLOG.MAXKB ") + c.value + "\r\n[END]\r\n");
    WriteFile(dir_ / "DUOLIN1.LOG", "an earlier session's line\r\n");
    sim_->CallerTypes(2000, flood);
    sim_->CallerTypes(2100, "\x11");
    EXPECT_EQ(Run({"/F"}), 0);
    const std::string log = File("DUOLIN1.LOG");
    const std::size_t grown = log.size() - 27;
    EXPECT_EQ(log.compare(0, 27, "an earlier session's line\r\n"), 0);
    EXPECT_LE(grown, c.most);
    EXPECT_EQ(log.find("[DUOLIN] log cut: ") != std::string::npos, c.cut);
    if (!c.cut) {
      EXPECT_GT(grown, 300u * 1024u) << "everything typed is logged";
      EXPECT_NE(log.find("User.chars: "), std::string::npos) << "the chat's last line";
    }
    TearDown();
  }
}

}  // namespace
