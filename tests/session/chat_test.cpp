// Whole forced chats on the simulated host: both sides typing, the chat-wide
// keys, the configuration switch, the scroller and the clocks on the virtual
// clock, and the files a chat leaves (chat log, node log, ONLINE.BBS slot).
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/run.h"
#include "chat/loop.h"
#include "core/caller.h"
#include "core/log.h"
#include "core/runtime.h"
#include "core/session.h"
#include "core/text.h"
#include "host/codec/callerkeys.h"
#include "support/session_fixture.h"
#include "term/input.h"

namespace {

using testing_support::RemoteCaller;
using testing_support::SessionTest;
using testing_support::WriteFile;

std::string Words(int n, const std::string& word) {
  std::string s;
  for (int i = 0; i < n; ++i) s += word;
  return s;
}

std::string Lines(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += l + "\r\n";
  return s;
}

// Colours of both layouts: capitals, small letters, digits, the rest.
constexpr uint8_t kUpper = 0x0E, kLower = 0x0A, kDigit = 0x0B, kOther = 0x03;
constexpr uint8_t kUpper1 = 0x1A;

// duolin0.cfg: the default windows, no wall clock, no labels.
const std::string kConfig0 = Lines({"test layout", "1",  "3", "79", "10", "1", "14", "79", "21", "14",
                                    "10",          "11", "3", "-",  "0",  "0", "0",  "0",  "-",  "0"});
// duolin1.cfg: other windows and colours.
const std::string kConfig1 = Lines({"second layout",
                                    "1",
                                    "2",
                                    "79",
                                    "6",
                                    "1",
                                    "15",
                                    "79",
                                    "20",
                                    "26",
                                    "18",
                                    "25",
                                    "21",
                                    "-",
                                    "0",
                                    "0",
                                    "0",
                                    "0",
                                    "-",
                                    "0"});

const std::string kChatLogHeader =
    "_ __ __ __ DATE: 5.3.1997\r\n"
    "> 21:04:09 Starting Session [NODE:001] with [Ada Lovelace]\r\n";

class ChatSessionTest : public SessionTest {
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
    WriteFile(dir_ / "duolin1.cfg", kConfig1);
    WriteFile(dir_ / "DUOLIN.STA", "A:hello there\r\nB:second SUXX\r\nC:%flash me\r\n");
    WriteFile(dir_ / "DUOLIN.MAC", "brb\r\nbe right back\r\n");
  }

  int RunChat() { return Run({"/F"}); }

  // Caller bytes between two moments of the session.
  void MarkAt(uint64_t ms) {
    sim_->At(ms, [this, ms](host::SimHost& h) { marks_[ms] = h.tx.size(); });
  }
  std::string SentBetween(uint64_t from, uint64_t to) const {
    return sim_->tx.substr(marks_.at(from), marks_.at(to) - marks_.at(from));
  }

  // Screen rows first..last (trimmed) at a moment.
  void RowsAt(uint64_t ms, int first, int last, std::vector<std::string>* out) {
    sim_->At(ms, [first, last, out](host::SimHost& h) {
      out->clear();
      for (int r = first; r <= last; ++r) out->push_back(text::TrimRight(h.screen().RowText(r)));
    });
  }
  void FileAt(uint64_t ms, const std::string& name, std::string* out) {
    sim_->At(ms, [this, name, out](host::SimHost&) { *out = File(name); });
  }
  // The scroller box (row 12, columns 7 to 31) and its attributes.
  static std::string Box(host::SimHost& h) { return h.screen().RowText(12).substr(6, 25); }

  std::map<uint64_t, std::size_t> marks_;
};

// An ONLINE.BBS slot as the chat writes it for RemoteCaller().
std::string Slot(uint8_t activity, uint16_t packed_time) {
  std::string s(128, '\0');
  auto put = [&s](std::size_t off, const std::string& t) {
    s[off] = static_cast<char>(t.size());
    s.replace(off + 1, t.size(), t);
  };
  put(0, "Ada Lovelace");
  put(36, "Countess");
  s[72] = static_cast<char>(activity);
  s[74] = '\x00';  // 38400 = 0x9600
  s[75] = '\x96';
  put(78, "London");
  const uint16_t date = (1997 - 1980) * 512 + 3 * 32 + 5;
  s[104] = static_cast<char>(packed_time & 0xFF);
  s[105] = static_cast<char>(packed_time >> 8);
  s[106] = static_cast<char>(date & 0xFF);
  s[107] = static_cast<char>(date >> 8);
  return s;
}
uint16_t PackedTime(int h, int m, int s) { return static_cast<uint16_t>(h * 2048 + m * 32 + s / 2); }

TEST_F(ChatSessionTest, BothSidesTypeIntoTheirWindowsAndTheChatIsLogged) {
  const std::string row79 = Words(15, "aaaa ") + "bbbb";
  MarkAt(1400);
  sim_->LocalTypes(1500, "Hello caller");
  MarkAt(1550);
  sim_->CallerTypes(1600, "hi sysop");
  MarkAt(1650);
  sim_->LocalTypes(1700, " and more\r");
  MarkAt(1750);
  sim_->CallerTypes(1800, "\r\n");  // CR LF is one new line
  sim_->CallerTypes(2500, row79 + "c");
  std::vector<std::string> wrapped;
  RowsAt(2550, 14, 16, &wrapped);
  sim_->CallerTypes(2600, "\b\b\b\b\b\b");
  sim_->CallerTypes(2700, "\r");
  sim_->LocalTypes(3500, "brb\r");
  sim_->CallerTypes(3600, "\x06hello");
  std::vector<std::string> sysop, caller, between;
  RowsAt(4000, 3, 10, &sysop);
  RowsAt(4000, 14, 21, &caller);
  RowsAt(4000, 11, 13, &between);
  std::string slot_during;
  FileAt(1000, "ONLINE.BBS", &slot_during);
  sim_->CallerTypes(4500, "\x11");
  EXPECT_EQ(RunChat(), 0);

  EXPECT_EQ(SentBetween(1400, 1550), "\x1b[1;33;40mH\x1b[1;32;40mello\x1b[0;36;40m \x1b[1;32;40mcaller");
  EXPECT_EQ(SentBetween(1550, 1650), "\x1b[14;1H\x1b[1;32;40mhi\x1b[0;36;40m \x1b[1;32;40msysop");
  EXPECT_EQ(SentBetween(1650, 1750),
            "\x1b[3;13H\x1b[0;36;40m \x1b[1;32;40mand\x1b[0;36;40m \x1b[1;32;40mmore\x1b[4;1H");

  EXPECT_EQ(wrapped, (std::vector<std::string>{"hi sysop", Words(14, "aaaa ") + "aaaa", "bbbbc"}));
  EXPECT_EQ(sysop,
            (std::vector<std::string>{"Hello caller and more", "be right back", "", "", "", "", "", ""}));
  EXPECT_EQ(caller,
            (std::vector<std::string>{"hi sysop", Words(14, "aaaa ") + "aaaa", "HeLLo", "", "", "", "", ""}));
  EXPECT_EQ(between[0], "");
  EXPECT_EQ(between[1], "");
  EXPECT_EQ(between[2], "");

  EXPECT_EQ(File("DUOLIN1.LOG"), kChatLogHeader + Lines({
                                                      "> 21:04:10 SYSOP: Hello caller and more",
                                                      "> 21:04:10 USER : hi sysop",
                                                      // Left by the wrap, then ended with Enter
                                                      // after the Backspaces came back to it.
                                                      "> 21:04:11 USER : " + Words(15, "aaaa "),
                                                      "> 21:04:11 USER : " + Words(15, "aaaa "),
                                                      "> 21:04:12 SYSOP: be right back",
                                                      "> 21:04:13 SysOp.chars: 37 & User.chars: 93",
                                                  }));
  const std::string node_log = File("KQLOG.1");
  EXPECT_NE(node_log.find("> 21:04:09 [DUOLIN] SysOp forced chat\r\n"), std::string::npos);
  EXPECT_NE(node_log.find("> 21:04:14 Closing Session\r\n"), std::string::npos);

  const std::string untouched(128, '\xAA');
  EXPECT_EQ(slot_during, Slot(7, PackedTime(21, 4, 9)) + untouched + untouched);
  EXPECT_EQ(File("ONLINE.BBS"), Slot(253, PackedTime(21, 4, 13)) + untouched + untouched);
}

TEST_F(ChatSessionTest, AttributesOfTheTypedText) {
  sim_->LocalTypes(1500, "Ab1!");
  std::string attrs;
  sim_->At(2000, [&attrs](host::SimHost& h) {
    for (int c = 1; c <= 4; ++c) attrs.push_back(static_cast<char>(h.screen().At(c, 3).attr));
  });
  sim_->LocalTypes(2500, "\x1b");
  EXPECT_EQ(RunChat(), 0);
  EXPECT_EQ(attrs, std::string({static_cast<char>(kUpper), static_cast<char>(kLower),
                                static_cast<char>(kDigit), static_cast<char>(kOther)}));
}

// (A bare LF is no such key: it is the caller's Enter, as the Enter test shows.)
TEST_F(ChatSessionTest, KeysTheCallerMayNotUseDoNothingAndCtrlQEndsTheChat) {
  MarkAt(1400);
  sim_->CallerTypes(1500, "\x1b\x15\x19\x01");
  MarkAt(1600);
  std::vector<std::string> caller;
  RowsAt(1700, 14, 21, &caller);
  sim_->CallerTypes(2000, "\x11");
  EXPECT_EQ(RunChat(), 0);
  EXPECT_EQ(SentBetween(1400, 1600), "");
  EXPECT_EQ(caller, std::vector<std::string>(8, ""));
  EXPECT_EQ(File("DUOLIN1.LOG"), kChatLogHeader + "> 21:04:11 SysOp.chars: 0 & User.chars: 0\r\n");
  // Restored activity after the chat.
  EXPECT_EQ(File("ONLINE.BBS").substr(72, 1), "\xFD");
}

TEST_F(ChatSessionTest, EscFromTheSysopEndsTheChat) {
  sim_->LocalTypes(1500, "ok");
  sim_->LocalTypes(2000, "\x1b");
  EXPECT_EQ(RunChat(), 0);
  EXPECT_EQ(File("DUOLIN1.LOG"), kChatLogHeader + "> 21:04:11 SysOp.chars: 2 & User.chars: 0\r\n");
  EXPECT_NE(File("KQLOG.1").find("> 21:04:12 Closing Session\r\n"), std::string::npos);
}

TEST_F(ChatSessionTest, CtrlUTogglesTheExitHintAndCtrlGRingsUnlessScrollLock) {
  MarkAt(1400);
  sim_->LocalTypes(1500, "\x15");
  MarkAt(1600);
  std::vector<std::string> off, on;
  RowsAt(1700, 1, 1, &off);
  sim_->LocalTypes(1800, "\x15");
  RowsAt(1900, 1, 1, &on);
  MarkAt(2400);
  sim_->CallerTypes(2500, "\x07");
  MarkAt(2600);
  sim_->At(2700, [](host::SimHost& h) { h.key_flags = host::kbflag::kScrollLock; });
  sim_->CallerTypes(2800, "\x07");
  sim_->LocalTypes(2900, "\x07");
  MarkAt(3000);
  uint64_t bells_at_2600 = 0;
  sim_->At(2650, [&bells_at_2600](host::SimHost& h) { bells_at_2600 = h.screen().Bells(); });
  uint64_t bells_at_3000 = 0;
  sim_->At(3000, [&bells_at_3000](host::SimHost& h) { bells_at_3000 = h.screen().Bells(); });
  sim_->LocalTypes(3500, "\x11");
  EXPECT_EQ(RunChat(), 0);
  EXPECT_EQ(SentBetween(1400, 1600), "\x1b[1;1H" + std::string(11, ' ') + "\x1b[3;1H\x1b[0;37;40m");
  EXPECT_EQ(off[0], "");
  EXPECT_EQ(on[0], "cTRL-Q EXIt");
  EXPECT_EQ(SentBetween(2400, 2600), "\x07");
  EXPECT_EQ(SentBetween(2600, 3000), "");
  EXPECT_EQ(bells_at_3000, bells_at_2600);
  EXPECT_GE(bells_at_2600, 1u);
}

TEST_F(ChatSessionTest, CtrlYSwitchesTheConfigurationAndAnEmptyAnswerGoesBackToZero) {
  sim_->LocalKey(1000, 0, 0x40);  // F6: the status page with CHAT_CFG
  sim_->LocalTypes(1500, "abc");
  sim_->LocalTypes(2000,
                   "\x19"
                   "1\r");
  std::vector<std::string> after_switch;
  RowsAt(2500, 1, 23, &after_switch);
  std::string bar_after_switch;
  SnapshotRowAt(2500, 25, &bar_after_switch);
  sim_->LocalTypes(3000, "X");
  uint8_t x_attr = 0;
  sim_->At(3200, [&x_attr](host::SimHost& h) { x_attr = h.screen().At(1, 2).attr; });
  std::vector<std::string> config1;
  RowsAt(3200, 2, 2, &config1);
  sim_->LocalTypes(3500, "\x19\r");
  sim_->LocalTypes(4000, "y");
  std::vector<std::string> config0;
  RowsAt(4200, 2, 3, &config0);
  // A number above MAXCFG keeps the layout; typing goes on where it was.
  sim_->LocalTypes(4500,
                   "\x19"
                   "7\r");
  // It stays in ConfigNumber, and the status bar shows it when it is drawn next.
  sim_->LocalKey(4800, 0, 0x40);
  std::string bar_rejected;
  SnapshotRowAt(4900, 25, &bar_rejected);
  sim_->LocalTypes(5000, "z");
  std::vector<std::string> rejected;
  RowsAt(5200, 3, 3, &rejected);
  uint8_t z_attr = 0;
  sim_->At(5200, [&z_attr](host::SimHost& h) { z_attr = h.screen().At(2, 3).attr; });
  sim_->LocalTypes(5500, "\x1b");
  EXPECT_EQ(RunChat(), 0);

  for (int r = 2; r <= 21; ++r) EXPECT_EQ(after_switch[r - 1], "") << "row " << r;
  EXPECT_NE(bar_after_switch.find("CHAT_CFG [1/1]"), std::string::npos) << bar_after_switch;
  EXPECT_EQ(config1[0], "X");
  EXPECT_EQ(x_attr, kUpper1);
  EXPECT_EQ(config0, (std::vector<std::string>{"", "y"}));
  EXPECT_NE(bar_rejected.find("CHAT_CFG [7/1]"), std::string::npos) << bar_rejected;
  EXPECT_EQ(rejected[0], "yz");
  EXPECT_EQ(z_attr, kLower);
  // The counts survive each switch; the field's digits are not counted.
  EXPECT_EQ(File("DUOLIN1.LOG"), kChatLogHeader + "> 21:04:14 SysOp.chars: 6 & User.chars: 0\r\n");
}

TEST_F(ChatSessionTest, StatusTextRunsThroughTheScrollerBoxStepByStep) {
  sim_->CallerTypes(1500, "\ta");
  std::vector<std::pair<uint64_t, std::string>> seen;
  for (uint64_t t = 1500; t < 9000; t += 5) {
    sim_->At(t, [&seen, t](host::SimHost& h) {
      std::string b = Box(h);
      if (seen.empty() || seen.back().second != b) seen.emplace_back(t, b);
    });
  }
  std::string box_attrs;
  sim_->At(3000, [&box_attrs](host::SimHost& h) {
    for (int c = 7; c <= 31; ++c) box_attrs.push_back(static_cast<char>(h.screen().At(c, 12).attr));
  });
  sim_->LocalTypes(9500, "\x11");
  EXPECT_EQ(RunChat(), 0);

  const std::string pad(25, ' ');
  const std::string p = pad + "hello there" + pad;
  std::vector<std::string> expect;
  for (std::size_t pos = 1; pos <= p.size() - 24; ++pos) {
    std::string b = p.substr(pos - 1, 25);
    if (expect.empty() || expect.back() != b) expect.push_back(b);
  }
  std::vector<std::string> got;
  for (const auto& s : seen) got.push_back(s.second);
  // The first sample is the blank box before the text starts.
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.front(), pad);
  got.erase(got.begin());
  expect.erase(expect.begin());
  EXPECT_EQ(got, expect);
  // One step at most every third timer tick (about 165 ms), and no slower
  // than the next tick after that.
  for (std::size_t i = 2; i < seen.size(); ++i) {
    const uint64_t gap = seen[i].first - seen[i - 1].first;
    EXPECT_GE(gap, 160u) << i;
    EXPECT_LE(gap, 225u) << i;
  }
  EXPECT_EQ(box_attrs, std::string(25, '\x74'));
}

TEST_F(ChatSessionTest, HoldDelayPausesTheTextOnceAtTheLeftEdge) {
  sim_->LocalTypes(1000, "\x14\x14");  // 0 -> 5 -> 10 steps
  sim_->LocalTypes(1500, "\ta");
  std::vector<std::pair<uint64_t, std::string>> seen;
  for (uint64_t t = 1500; t < 12000; t += 5) {
    sim_->At(t, [&seen, t](host::SimHost& h) {
      std::string b = Box(h);
      if (seen.empty() || seen.back().second != b) seen.emplace_back(t, b);
    });
  }
  sim_->LocalTypes(12500, "\x11");
  EXPECT_EQ(RunChat(), 0);
  const std::string at_edge = "hello there" + std::string(14, ' ');
  std::size_t i = 0;
  while (i < seen.size() && seen[i].second != at_edge) ++i;
  ASSERT_LT(i + 1, seen.size());
  // Ten due steps of holding, then the step itself: eleven of about 165 ms.
  const uint64_t held = seen[i + 1].first - seen[i].first;
  EXPECT_GE(held, 11u * 160);
  EXPECT_LE(held, 11u * 225);
  // No other pause.
  for (std::size_t k = 2; k < seen.size(); ++k) {
    if (k == i + 1) continue;
    EXPECT_LE(seen[k].first - seen[k - 1].first, 225u) << k;
  }
}

TEST_F(ChatSessionTest, CtrlSFreezesTheBoxAndANewTextStartsBlank) {
  sim_->CallerTypes(1500, "\tb");
  std::string frozen, later, restarted;
  sim_->LocalTypes(3000, "\x13");
  sim_->At(3100, [&frozen](host::SimHost& h) { frozen = Box(h); });
  sim_->At(5000, [&later](host::SimHost& h) { later = Box(h); });
  sim_->LocalTypes(5500, "\ta");
  sim_->At(5510, [&restarted](host::SimHost& h) { restarted = Box(h); });
  sim_->LocalTypes(6000, "\x11");
  EXPECT_EQ(RunChat(), 0);
  EXPECT_NE(frozen, std::string(25, ' '));
  EXPECT_EQ(later, frozen);
  EXPECT_EQ(restarted, std::string(25, ' '));
}

TEST_F(ChatSessionTest, PercentTextFlashesInPlace) {
  sim_->CallerTypes(1500, "\tc");
  std::vector<uint8_t> attrs;
  std::string shown;
  for (uint64_t t : {1600, 1800, 2000}) {
    sim_->At(t, [&attrs, &shown](host::SimHost& h) {
      attrs.push_back(h.screen().At(16, 12).attr);
      shown = Box(h);
    });
  }
  sim_->CallerTypes(2500, "\x11");
  EXPECT_EQ(RunChat(), 0);
  EXPECT_EQ(shown, std::string(8, ' ') + "flash me" + std::string(9, ' '));
  EXPECT_EQ(attrs, (std::vector<uint8_t>{0x7F, 0x78, 0x74}));
}

TEST_F(ChatSessionTest, CtrlTCyclesTheHoldDelayShownOnTheHelpPage) {
  // Help line 4 in the sysop window (row 6) names the delay.
  std::vector<std::string> names;
  auto help_at = [this, &names](uint64_t ms, const std::string& keys) {
    sim_->LocalTypes(ms, keys + "\t?");
    sim_->At(ms + 100, [&names](host::SimHost& h) {
      std::string row = h.screen().RowText(6);
      std::size_t a = row.find('['), b = row.find(']');
      names.push_back(a == std::string::npos ? row : row.substr(a + 1, b - a - 1));
    });
  };
  help_at(1000, "");
  help_at(1500, "\x14\x14\x14\x14\x14");
  help_at(2000, "\t+");
  help_at(2500, "\x14");
  help_at(3000, "\t+");
  help_at(3500, "\x14");
  help_at(4000, "\t-");
  sim_->LocalTypes(4500, "\x11");
  EXPECT_EQ(RunChat(), 0);
  EXPECT_EQ(names,
            (std::vector<std::string>{"NoNe", "5 secs", "5 secs", "6 secs", "6 secs", "NoNe", "NoNe"}));
}

TEST_F(ChatSessionTest, ChatMinutesAndCountersOnTheVirtualClock) {
  sim_->LocalTypes(1500, "abc");
  sim_->CallerTypes(1600, "de");
  std::map<uint64_t, std::string> at;
  for (uint64_t t : {500, 5900, 6100, 110000, 112000}) {
    sim_->At(t, [&at, t](host::SimHost& h) { at[t] = h.screen().RowText(23); });
  }
  sim_->LocalTypes(113000, "\x11");
  EXPECT_EQ(RunChat(), 0);
  EXPECT_EQ(at[500].substr(34, 11), "0 0000    0");
  EXPECT_EQ(at[5900].substr(34, 11), "0 0000    0");
  EXPECT_EQ(at[6100].substr(34, 11), "3 0000    2");
  EXPECT_EQ(at[110000].substr(36, 4), "0000");
  EXPECT_EQ(at[112000].substr(36, 4), "0001");
  // The two minute changes of the chat were counted once each.
  core::CallerRecord back;
  std::string rec = File("exitinfo.1");
  ASSERT_EQ(rec.size(), 1028u);
  back.Decode(reinterpret_cast<const uint8_t*>(rec.data()));
  EXPECT_EQ(back.TimeOn, 3u);
  EXPECT_EQ(back.TimeLeft, 57);
}

TEST_F(ChatSessionTest, TheChatDropsThePagedMark) {
  core::CallerRecord paged = RemoteCaller();
  paged.Paged = 1;
  InstallExitInfo(paged);
  sim_->CallerTypes(1500, "\x11");
  EXPECT_EQ(RunChat(), 0);
  core::CallerRecord back;
  std::string rec = File("exitinfo.1");
  ASSERT_EQ(rec.size(), 1028u);
  back.Decode(reinterpret_cast<const uint8_t*>(rec.data()));
  EXPECT_EQ(back.Paged, 0);
}

// The page flow opens the chat log, runs the chat and closes the log itself;
// the chat only writes to it.
TEST_F(ChatSessionTest, AChatFromThePageFlowLeavesTheChatLogToIt) {
  rt::SetHost(sim_.get());
  app::ResetAll();
  core::Session.SystemPath = dir_.path() + "/";
  core::Session.AnsPath = dir_.path() + "/";
  core::Caller.TimeLeft = 60;
  term::Watch.InactivitySeconds = 300;
  core::OpenNodeLog();
  core::Session.ChatLogMode = 2;
  core::OpenChatLog();
  sim_->LocalTypes(1500, "hi\r\x11");
  chat::RunChat();
  EXPECT_EQ(core::Session.ChatLogMode, 0);
  EXPECT_GE(core::Logs.chat_log, 0);
  EXPECT_EQ(core::Session.ActivityCode, 253);
  EXPECT_TRUE(term::Watch.MsgCheckEnabled);
  core::CloseChatLog();
  core::CloseNodeLog();
  EXPECT_EQ(File("DUOLIN1.LOG"),
            "_ __ __ __ DATE: 5.3.1997\r\n> 21:04:09 Starting Session [NODE:001] with []\r\n"
            "> 21:04:10 SYSOP: hi\r\n> 21:04:10 SysOp.chars: 2 & User.chars: 0\r\n");
  EXPECT_NE(File("KQLOG.1").find("> 21:04:09 [DUOLIN] SysOp answered request\r\n"), std::string::npos);
  EXPECT_EQ(File("KQLOG.1").find("forced"), std::string::npos);
  rt::SetHost(nullptr);
}

// The chat's exit is skipped, but the program end still gives the node's
// slot back: a lost caller is not left shown "in chat".
TEST_F(ChatSessionTest, CarrierLossDuringTheChatSkipsTheChatsExit) {
  sim_->CallerTypes(1500, "bye\r");
  sim_->DropCarrier(2500);
  EXPECT_EQ(RunChat(), 0);
  EXPECT_EQ(File("DUOLIN1.LOG"), kChatLogHeader + "> 21:04:10 USER : bye\r\n");
  const std::string node_log = File("KQLOG.1");
  EXPECT_NE(node_log.find("> 21:04:11 [SYS] user dropped carrier\r\n> 21:04:11 Closing Session\r\n"),
            std::string::npos);
  EXPECT_EQ(File("ONLINE.BBS").substr(72, 1), "\xFD");
}

TEST_F(ChatSessionTest, HostileCallerBytesLeaveTheWindowsIntact) {
  std::string junk = "\x1b[2J\x1b[31m\x1b[999;999H\x1b[s\x1b[200A\x1b[u";
  junk += std::string(2000, '\0') + std::string(300, '\xFF');
  uint32_t seed = 7;
  for (int i = 0; i < 6000; ++i) {
    seed = seed * 1103515245u + 12345u;
    char b = static_cast<char>((seed >> 16) & 0xFF);
    if (b != '\x11') junk.push_back(b);
  }
  std::vector<std::string> before, after;
  RowsAt(1000, 1, 13, &before);
  sim_->CallerTypes(1500, junk);
  sim_->LocalTypes(1600, "sysop");
  RowsAt(60000, 1, 13, &after);
  std::vector<std::string> caller;
  RowsAt(60000, 14, 21, &caller);
  std::string bar;
  SnapshotRowAt(60000, 24, &bar);
  sim_->LocalTypes(61000, "\x11");
  EXPECT_EQ(RunChat(), 0);
  // Above the caller window only the sysop's own word and the scroller box
  // (the junk holds TAB commands) may have changed.
  ASSERT_EQ(before.size(), after.size());
  for (std::size_t r = 0; r < before.size(); ++r) {
    if (r == 2 || r == 11) continue;
    EXPECT_EQ(after[r], before[r]) << "row " << r + 1;
  }
  EXPECT_EQ(after[2], "sysop");
  EXPECT_EQ(bar.substr(0, 13), "[Ada Lovelace");
  EXPECT_NE(File("DUOLIN1.LOG").find("SysOp.chars: 5 & User.chars: "), std::string::npos);
}

// The caller's terminal sends DEL for Backspace and escape sequences for its
// cursor keys: the chat takes DEL as Backspace and drops the sequences whole,
// on the virtual clock; an ESC whose next byte comes after the wait is a lone
// Esc (which the chat ignores from the caller), so what follows is typed.
TEST_F(ChatSessionTest, CallerDelIsBackspaceAndCursorKeysAreDropped) {
  sim_->CallerTypes(1500,
                    "abc\x7f"
                    "d");
  sim_->CallerTypes(1600, "\x1b");  // cursor left, one byte at a time within the wait
  sim_->CallerTypes(1650, "[");
  sim_->CallerTypes(1700, "D");
  sim_->CallerTypes(1750, "\x1b[1;5C\x1bOA\x1b[3~x");
  sim_->CallerTypes(2000, "\x1b");  // a lone Esc, then "[A" too late to be a key
  sim_->CallerTypes(2000 + host::callerkeys::kEscWaitMs + 50, "[A\r");
  std::vector<std::string> caller;
  RowsAt(2800, 14, 15, &caller);
  sim_->CallerTypes(3000, "\x11");
  EXPECT_EQ(RunChat(), 0);
  EXPECT_EQ(caller, (std::vector<std::string>{"abdx[A", ""}));
  EXPECT_EQ(sim_->tx.find('\x7f'), std::string::npos);
  EXPECT_EQ(File("DUOLIN1.LOG"), kChatLogHeader + Lines({"> 21:04:11 USER : abdx[A",
                                                         "> 21:04:12 SysOp.chars: 0 & User.chars: 7"}));
}

// Enter is one Enter whatever the caller's terminal sends for it: CR, CR
// LF, CR NUL, a bare LF (raw clients), and a CR LF split between two reads;
// two bare LFs are two.
TEST_F(ChatSessionTest, EveryFormOfTheCallersEnterEndsOneLine) {
  struct Case {
    const char* name;
    std::vector<std::string> pieces;  // 100 ms apart
    std::vector<std::string> logged;
  };
  const Case cases[] = {
      {"cr", {"one\r", "two\r"}, {"one", "two"}},
      {"bare_lf", {"one\n", "two\n"}, {"one", "two"}},
      {"cr_lf", {"one\r\n", "two\r\n"}, {"one", "two"}},
      {std::string("cr_nul").c_str(), {std::string("one\r\0", 5), std::string("two\r\0", 5)}, {"one", "two"}},
      {"cr_lf_split", {"one\r", "\ntwo\r", "\n"}, {"one", "two"}},
      {"two_bare_lfs", {"one\n\n", "two\r"}, {"one", "", "two"}},
      {"lf_cr", {"one\n\r", "two\r"}, {"one", "", "two"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    uint64_t at = 1500;
    for (const std::string& p : c.pieces) {
      sim_->CallerTypes(at, p);
      at += 100;
    }
    sim_->CallerTypes(at + 500, "\x11");
    EXPECT_EQ(RunChat(), 0);
    const std::string log = File("DUOLIN1.LOG");
    std::vector<std::string> lines;
    for (std::size_t p = log.find("USER :"); p != std::string::npos; p = log.find("USER :", p + 1)) {
      const std::size_t end = log.find("\r\n", p);
      std::string row = log.substr(p + 6, end - p - 6);
      if (!row.empty() && row[0] == ' ') row.erase(0, 1);
      lines.push_back(row);
    }
    EXPECT_EQ(lines, c.logged) << log;
  }
}

// Every row a wrap leaves is logged when it is left, the bottom row's wrap
// (which scrolls) included, so a paste without Enter is in the log; the row
// ended with Enter is logged as before.
TEST_F(ChatSessionTest, RowsLeftByAWrapAreLoggedInOrder) {
  std::string paste;
  for (int i = 0; paste.size() < 79 * 9; ++i) paste += "word" + std::to_string(i) + " ";
  sim_->CallerTypes(1500, paste);
  sim_->CallerTypes(2500, "end\r");
  sim_->CallerTypes(3000, "\x11");
  EXPECT_EQ(RunChat(), 0);
  const std::string log = File("DUOLIN1.LOG");
  std::string joined;
  int rows = 0;
  for (std::size_t at = log.find("USER : "); at != std::string::npos; at = log.find("USER : ", at)) {
    at += 7;
    const std::size_t end = log.find("\r\n", at);
    const std::string row = log.substr(at, end - at);
    EXPECT_LE(row.size(), 79u);
    joined += row;
    ++rows;
  }
  EXPECT_EQ(joined, paste + "end");
  EXPECT_GE(rows, 10);  // nine full rows, then the one ended with Enter
}

// The sysop's Alt+224 (E0h with scan code 0) is the character E0h, not an
// extended key: the caller gets E0h, never a NUL; the grey cursor block's
// E0h keys are extended keys and type nothing, while a key whose character
// is the letter of a cursor key's scan code types it.
TEST_F(ChatSessionTest, LocalE0WithoutScanCodeIsTheCharacter) {
  sim_->LocalKey(1500, 0xE0, 0);
  sim_->LocalKey(1600, 0xE0, 0x4B);  // grey cursor left: nothing
  sim_->LocalKey(1650, 'K', 0x25);   // the letter K
  sim_->LocalTypes(1700, "\r");
  std::vector<std::string> sysop;
  RowsAt(1900, 3, 3, &sysop);
  sim_->LocalTypes(2000, "\x11");
  EXPECT_EQ(RunChat(), 0);
  EXPECT_EQ(sysop, std::vector<std::string>{"\xE0K"});
  EXPECT_EQ(sim_->tx.find('\0'), std::string::npos);
  EXPECT_NE(sim_->tx.find('\xE0'), std::string::npos);
  EXPECT_NE(File("DUOLIN1.LOG").find("SYSOP: \xE0K\r\n"), std::string::npos);
}

}  // namespace

namespace {

// A BBS that hands over DOOR32.SYS: the caller, alias and node come from it,
// the chat runs on its line, and no drop file is written back.
TEST_F(ChatSessionTest, Door32CallerChatsAndNothingIsWrittenBack) {
  const std::string door32 =
      "2\r\n5\r\n38400\r\nHarbour BBS\r\n17\r\nAda Lovelace\r\nCountess\r\n100\r\n60\r\n1\r\n2\r\n";
  WriteFile(dir_ / "DOOR32.SYS", door32);
  const std::string exitinfo = File("exitinfo.1");
  std::string bar1, bar2;
  SnapshotRowAt(1500, 24, &bar1);
  SnapshotRowAt(1500, 25, &bar2);
  sim_->CallerTypes(1600, "hi\r");
  sim_->LocalTypes(2500, "\x1b");
  EXPECT_EQ(Run({"/D" + (dir_ / "DOOR32.SYS"), "/F"}), 0);
  EXPECT_EQ(bar1.substr(0, 43), "[Ada Lovelace(Countess)] of [Harbour Town] ");
  EXPECT_EQ(bar2.substr(0, 43), "N0DE [002]  BAUD [38400]  TimeLeft [00059] ");
  EXPECT_NE(bar2.find("Sec [00100]"), std::string::npos) << bar2;
  EXPECT_NE(File("DUOLIN2.LOG").find("Starting Session [NODE:002] with [Ada Lovelace]"), std::string::npos);
  EXPECT_NE(File("DUOLIN2.LOG").find("USER : hi\r\n"), std::string::npos);
  EXPECT_TRUE(Has("KQLOG.2"));
  EXPECT_EQ(File("DOOR32.SYS"), door32);
  EXPECT_EQ(File("exitinfo.1"), exitinfo);
  EXPECT_FALSE(Has("exitinfo.2"));
}

}  // namespace

namespace {

// The sysop's label in a session of a BBS without Ezycom's files: SYSOP in
// orvane.ctl, else the drop file's sysop, else its BBS name, else "SysOp";
// never empty. The status bar makes no age of the missing birth date.
TEST_F(SessionTest, TheSysopsLabelWithoutEzycomIsNeverEmpty) {
  const std::string dorinfo_tail =
      "COM1\r\n38400 BAUD,N,8,1\r\n38400\r\nAda\r\nLovelace\r\nLondon\r\n1\r\n100\r\n60\r\n";
  struct Case {
    const char* name;
    std::string drop_name, drop, control_sysop;
    std::string label;
  };
  const Case cases[] = {
      {"dorinfo_sysop", "DORINFO1.DEF", "HARBOUR BBS\r\nMARA\r\nQUILL\r\n" + dorinfo_tail, "", "MARA QUILL"},
      {"dorinfo_key_first", "DORINFO1.DEF", "HARBOUR BBS\r\nMARA\r\nQUILL\r\n" + dorinfo_tail, "Mara Quill",
       "Mara Quill"},
      {"dorinfo_bbs_name", "DORINFO1.DEF", "HARBOUR BBS\r\n\r\n \r\n" + dorinfo_tail, "", "HARBOUR BBS"},
      {"door32_bbs_name", "DOOR32.SYS",
       "2\r\n5\r\n38400\r\nHarbour BBS\r\n17\r\nAda Lovelace\r\nCountess\r\n100\r\n60\r\n1\r\n1\r\n", "",
       "Harbour BBS"},
      {"door32_key", "DOOR32.SYS",
       "2\r\n5\r\n38400\r\nHarbour BBS\r\n17\r\nAda Lovelace\r\nCountess\r\n100\r\n60\r\n1\r\n1\r\n",
       "Mara Quill", "Mara Quill"},
      {"door32_nothing", "DOOR32.SYS",
       "2\r\n5\r\n38400\r\n\r\n17\r\nAda Lovelace\r\nCountess\r\n100\r\n60\r\n1\r\n1\r\n", "", "SysOp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    ConnectCaller();
    for (const char* f : {"duolin0.cfg", "Duolin0.ans"}) {
      std::filesystem::copy_file(std::string(DUOLIN_SOURCE_DIR) + "/data/sample/" + f, dir_ / f,
                                 std::filesystem::copy_options::overwrite_existing);
    }
    WriteFile(dir_ / c.drop_name, c.drop);
    WriteFile(
        dir_ / "orvane.ctl",
        "[DUOLIN]\r\n" + (c.control_sysop.empty() ? "" : "SYSOP " + c.control_sysop + "\r\n") + "[END]\r\n");
    std::string label_row, bar1;
    SnapshotRowAt(1500, 2, &label_row);
    SnapshotRowAt(1500, 24, &bar1);
    sim_->LocalTypes(2000, "\x1b");
    std::vector<std::string> args = {"/F"};
    if (c.drop_name == "DOOR32.SYS") args.push_back("/D" + (dir_ / c.drop_name));
    EXPECT_EQ(Run(args), 0);
    // The sample's sysop label: "@X03M-5@X3F ~s @X03M-F" on row 2.
    EXPECT_NE(label_row.find("\xCD\xB5 " + c.label + " \xC6\xCD"), std::string::npos) << label_row;
    EXPECT_NE(sim_->tx.find("\x1b[1;37;46m " + c.label + " "), std::string::npos);  // the caller sees it
    EXPECT_NE(bar1.find("AGE [?]"), std::string::npos) << bar1;
  }
}

}  // namespace

namespace {

// A chat nobody types in sleeps until something is due, and the seconds it
// slept through still count: the status bar and the chat clock change as
// their minute starts, the warning counts down second by second, and the
// chat ends at the inactivity limit to the second, the same with or without
// the host's notice of the mailbox. With it the idle door wakes about once a
// minute; without it, at each six-second beat that looks for a message.
struct IdleCase {
  const char* name;
  bool notices;
  int fewest_waits, most_waits;  // over an idle minute
  uint64_t looks;                // at the mailbox over that minute
};
void PrintTo(const IdleCase& c, std::ostream* os) { *os << c.name; }

class IdleChat : public ChatSessionTest, public ::testing::WithParamInterface<IdleCase> {};

TEST_P(IdleChat, SleepsUntilDueAndStillCountsEverySecond) {
  const IdleCase& c = GetParam();
  sim_->mailbox_notices = c.notices;
  // 21:05:00 is at 51 s of the session, 21:06:00 at 111 s.
  std::string bar_before, bar_at, clock_before, clock_at;
  SnapshotRowAt(50990, 25, &bar_before);
  SnapshotRowAt(51020, 25, &bar_at);
  SnapshotRowAt(110990, 23, &clock_before);
  SnapshotRowAt(111020, 23, &clock_at);
  int waits = 0;
  uint64_t looks_before = 0, looks_after = 0;
  sim_->At(120000, [&](host::SimHost& h) { looks_before = h.mailbox_looks; });
  sim_->At(180000, [&](host::SimHost& h) { looks_after = h.mailbox_looks; });
  sim_->on_wait = [&] {
    if (sim_->now_ms() >= 120000 && sim_->now_ms() < 180000) ++waits;
  };
  EXPECT_EQ(RunChat(), 0);
  EXPECT_EQ(
      File("KQLOG.1"),
      "_ __ __ __ DATE: 5.3.1997\r\n> 21:04:09 Starting Session [NODE:001]\r\n> 21:04:09 system.os: DOS\r\n"
      "> 21:04:09 [DUOLIN] SysOp forced chat\r\n> 21:09:09 [SYS] user didn't move\r\n"
      "> 21:09:09 Closing Session\r\n");
  EXPECT_NE(bar_before, bar_at) << "the bar was not redrawn at the minute";
  EXPECT_EQ(clock_before.substr(36, 4), "0000");
  EXPECT_EQ(clock_at.substr(36, 4), "0001");
  // The warning's countdown, every second from 29 to 0, in order.
  std::size_t at = 0;
  for (int left = 29; left >= 0; --left) {
    SCOPED_TRACE(left);
    at = sim_->tx.find("\x1b[22;71H\x1b[0;30;47m" + text::IntToStrZero(left, 2), at);
    ASSERT_NE(at, std::string::npos);
  }
  // Every started minute charged: 21:04 to 21:09.
  core::CallerRecord back;
  const std::string rec = File("exitinfo.1");
  ASSERT_EQ(rec.size(), 1028u);
  back.Decode(reinterpret_cast<const uint8_t*>(rec.data()));
  EXPECT_EQ(back.TimeOn, 6u);
  EXPECT_GE(waits, c.fewest_waits);
  EXPECT_LE(waits, c.most_waits);
  EXPECT_EQ(looks_after - looks_before, c.looks);
}

INSTANTIATE_TEST_SUITE_P(Mailbox, IdleChat,
                         ::testing::Values(IdleCase{"NoticedByTheHost", true, 1, 2, 0},
                                           IdleCase{"LookedAtEachBeat", false, 10, 11, 10}),
                         [](const ::testing::TestParamInfo<IdleCase>& i) {
                           return std::string(i.param.name);
                         });

}  // namespace
