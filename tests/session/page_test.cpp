// Whole pages on the simulated host: the reason, the tune on the speaker or
// the blinking lights, the bar and the countdown on both screens, the keys
// that answer or end a page, the page hours, and every way a page ends.
#include <dirent.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bbs/ezycom.h"
#include "core/caller.h"
#include "core/text.h"
#include "host/host.h"
#include "support/session_fixture.h"

namespace {

using testing_support::ConfigImage;
using testing_support::ConstantImage;
using testing_support::RemoteCaller;
using testing_support::SessionTest;
using testing_support::WriteFile;

namespace kb = host::kbflag;

const std::string kNotAround = "The SysG0D isn't around - pleeze try again later";
const std::string kChatLogHeader =
    "_ __ __ __ DATE: 5.3.1997\r\n> 21:04:09 Starting Session [NODE:001] with [Ada Lovelace]\r\n";

// The host's tick count (1193182/65536 Hz) and the first moment of a tick.
uint32_t TickOf(uint64_t ms) { return static_cast<uint32_t>(ms * 1193182 / 65536000); }
uint64_t TickStart(uint32_t t) { return (static_cast<uint64_t>(t) * 65536000 + 1193181) / 1193182; }

std::string Repeat(const std::string& s, int n) {
  std::string r;
  for (int i = 0; i < n; ++i) r += s;
  return r;
}

// What the caller receives when the cell of counter c is finished and the
// countdown shows 30 - (c + 1).
std::string FinishedCell(int c) {
  const int next = c + 1;
  return "\x1b[18;" + std::to_string(c + 25) + "H\x1b[1;37m\xDB\x1b[18;40H" +
         (next >= 15 ? "\x1b[0;30;47m" : "\x1b[0;37;40m") + text::IntToStrZero(30 - next, 2);
}

const std::string kMessage = "\x1b[1;30;40m\x1b[23;15H" + kNotAround + "\x1b[0;37;40m\x1b[23;15H" +
                             kNotAround + "\x1b[1;37;40m\x1b[23;15H" + kNotAround;

// Open descriptors of this process: a page leaves none behind.
int OpenFds() {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)e;
    ++n;
  }
  return n;
}

class PageTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    Install();
  }

  // A remote caller on node 1 of a system whose chat can run.
  void Install() {
    WriteFile(dir_ / "CONFIG.EZY", config_ = ConfigImage(dir_.path() + "/"));
    WriteFile(dir_ / "CONSTANT.EZY", constant_ = ConstantImage("Mara Quill", "Sysop", "Harbour Town"));
    InstallExitInfo(caller_ = RemoteCaller());
    ConnectCaller();
    WriteFile(dir_ / "ONLINE.BBS", std::string(3 * 128, '\0'));
    for (const char* f : {"duolin0.cfg", "Duolin0.ans"}) {
      std::filesystem::copy_file(std::string(DUOLIN_SOURCE_DIR) + "/data/sample/" + f, dir_ / f,
                                 std::filesystem::copy_options::overwrite_existing);
    }
  }

  // Page hours for every day of the week.
  void PageHours(uint16_t on, uint16_t start, uint16_t end) {
    for (int d = 0; d < 7; ++d) {
      text::PutU16(reinterpret_cast<uint8_t*>(config_.data()) + 2893 + 2 * d, start);
      text::PutU16(reinterpret_cast<uint8_t*>(config_.data()) + 2935 + 2 * d, end);
    }
    text::PutU16(reinterpret_cast<uint8_t*>(constant_.data()) + 165, on);
    WriteFile(dir_ / "CONFIG.EZY", config_);
    WriteFile(dir_ / "CONSTANT.EZY", constant_);
  }

  // A fresh session starting at another time of day.
  void StartAt(host::DateTime t) {
    sim_ = std::make_unique<host::SimHost>(dir_.path(), t);
    sim_->env["EZY"] = dir_.path();
    ConnectCaller();
  }

  core::CallerRecord Back() const {
    core::CallerRecord r;
    std::string rec = File("exitinfo.1");
    EXPECT_EQ(rec.size(), 1028u);
    if (rec.size() == 1028) r.Decode(reinterpret_cast<const uint8_t*>(rec.data()));
    return r;
  }

  // Seconds left as the host was told, and whether the last notice ended the page.
  std::vector<int> Notices() const {
    std::vector<int> v;
    for (const auto& [paging, left] : sim_->page_notices) v.push_back(paging ? left : -1);
    return v;
  }

  std::string config_, constant_;
  core::CallerRecord caller_;
};

std::vector<int> Countdown(int from, int to) {
  std::vector<int> v;
  for (int i = from; i >= to; --i) v.push_back(i);
  return v;
}

TEST_F(PageTest, UnansweredPageFillsTheBarCountsDownAndGivesUp) {
  InstallTune(Repeat("TONE 440 10\r\nWAIT 100\r\n", 300));
  sim_->CallerTypes(1000, "\r");
  std::string row18, attrs18, row23, attrs23;
  sim_->At(30500, [&](host::SimHost&) {
    row18 = Row(18);
    attrs18 = Attrs(18);
    row23 = Row(23);
    attrs23 = Attrs(23);
  });
  const int fds = OpenFds();
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(OpenFds(), fds);

  // Every cell turns solid white in its second, and the countdown follows:
  // 28 to 16 grey on black, 15 to 00 black on grey.
  const std::string& tx = sim_->tx;
  std::size_t at = 0;
  for (int c = 1; c <= 29; ++c) {
    at = tx.find(FinishedCell(c), at);
    ASSERT_NE(at, std::string::npos) << "cell " << c;
  }
  EXPECT_EQ(tx.find("\x1b[18;55H\x1b[1;37m\xDB"), std::string::npos);
  // The page's first pass: black on black after the reason, the first tick's
  // shade, and the first second's cell finished at once.
  EXPECT_NE(tx.find(std::string("\x1b[0;30;40m\x1b[18;26H\x1b[1;30m\xB0") + FinishedCell(1)),
            std::string::npos);
  // A whole second, byte for byte: at every tick the cursor goes to the
  // cell, and the first eleven ticks draw the eleven shades.
  const std::size_t from = tx.find(FinishedCell(9)) + FinishedCell(9).size();
  const std::size_t to = tx.find(FinishedCell(10));
  ASSERT_LT(from, to);
  std::string second = tx.substr(from, to - from);
  const std::string go = "\x1b[18;35H";
  const char* colours[11] = {"1;30m", "1;30m", "1;30m", "1;30m", "1;47m", "1;47m",
                             "1;47m", "1;37m", "1;37m", "1;37m", "1;37m"};
  const char shades[11] = {'\xB0', '\xB1', '\xB2', '\xDB', '\xB2', '\xB1',
                           '\xB0', '\xB0', '\xB1', '\xB2', '\xDB'};
  std::string expect;
  for (int k = 0; k < 11; ++k) expect += go + "\x1b[" + colours[k] + shades[k];
  ASSERT_GE(second.size(), expect.size());
  EXPECT_EQ(second.substr(0, expect.size()), expect);
  const std::string rest = second.substr(expect.size());
  EXPECT_EQ(rest.size() % go.size(), 0u);
  EXPECT_EQ(rest, Repeat(go, static_cast<int>(rest.size() / go.size())));
  EXPECT_GE(rest.size() / go.size(), 6u);  // 18 or 19 ticks in a second
  EXPECT_LE(rest.size() / go.size(), 8u);
  EXPECT_NE(tx.find(kMessage, at), std::string::npos);
  // Each cell shaded through the animation before it was finished.
  EXPECT_NE(tx.find("\x1b[18;30H\x1b[1;30m\xB0\x1b[18;30H\x1b[1;30m\xB1\x1b[18;30H\x1b[1;30m\xB2"),
            std::string::npos);

  EXPECT_EQ(row18.substr(25, 29), std::string(14, '\xDB') + "00" + std::string(13, '\xDB'));
  // The first cell was finished at once; the others went through the grey
  // shades, whose background the finishing colour keeps.
  EXPECT_EQ(attrs18.substr(25, 14), "\x0F" + std::string(13, '\x7F'));
  EXPECT_EQ(attrs18.substr(39, 2), "\x70\x70");
  EXPECT_EQ(row23.substr(14, kNotAround.size()), kNotAround);
  EXPECT_EQ(attrs23.substr(14, kNotAround.size()), std::string(kNotAround.size(), '\x0F'));

  // The host heard of the page from 29 seconds left down to 0, then its end.
  std::vector<int> notices = Countdown(29, 0);
  notices.push_back(-1);
  EXPECT_EQ(Notices(), notices);

  // The speaker: each tone for two ticks (the page's first check counts one
  // at once), two ticks of silence between them, silent at the end.
  const auto& s = sim_->sounds;
  ASSERT_GE(s.size(), 4u);
  EXPECT_EQ(s.front().first, 1000u);
  for (std::size_t i = 0; i + 2 < s.size(); i += 2) {
    SCOPED_TRACE(i);
    EXPECT_EQ(s[i].second, 440u);
    EXPECT_EQ(s[i + 1].second, 0u);
    EXPECT_EQ(s[i + 1].first, TickStart(TickOf(s[i].first) + (i == 0 ? 1 : 2)));
    if (i + 2 < s.size() - 1) {
      EXPECT_EQ(s[i + 2].first, TickStart(TickOf(s[i + 1].first) + 2));
    }
  }
  // The line playing at the 29th second was finished (two ticks at most),
  // then the message took 2.9 s; the speaker was silenced once more at the end.
  EXPECT_EQ(s[s.size() - 2].second, 0u);
  EXPECT_EQ(s.back().second, 0u);
  EXPECT_GE(s.back().first, 29000u + 2900);
  EXPECT_LT(s.back().first, 29000u + 120 + 2900);
  EXPECT_TRUE(sim_->key_flag_changes.empty());  // no lock was on, none was switched

  EXPECT_EQ(File("KQLOG.1").substr(File("KQLOG.1").find("> 21:04:09 [DUOLIN]")),
            "> 21:04:09 [DUOLIN] Paged SysOp\r\n> 21:04:41 Closing Session\r\n");
  EXPECT_EQ(File("DUOLIN1.LOG"), kChatLogHeader);
  EXPECT_EQ(Back().Paged, 1);
}

// The caller's Enter ends the reason in whatever form the terminal sends
// it: a raw client's bare LF too, and the LF or NUL after a CR is no key of
// its own.
TEST_F(PageTest, EveryFormOfTheCallersEnterEndsTheReason) {
  for (const std::string& enter : {std::string("\n"), std::string("\r\n"), std::string("\r\0", 2)}) {
    SCOPED_TRACE(testing::PrintToString(enter));
    TearDown();
    SetUp();
    InstallTune(Repeat("TONE 440 10\r\nWAIT 100\r\n", 300));
    sim_->CallerTypes(1000, "urgent" + enter);
    EXPECT_EQ(Run(), 0);
    std::vector<int> notices = Countdown(29, 0);
    notices.push_back(-1);
    EXPECT_EQ(Notices(), notices) << "the page ran its countdown";
    EXPECT_NE(sim_->tx.find(kNotAround), std::string::npos);
  }
}

// Keys during the page: only the sysop's Enter answers; Esc from either
// side ends the page, and only the sysop's clears the page mark.
TEST_F(PageTest, KeysDuringThePage) {
  struct Case {
    const char* name;
    bool local;
    std::string key;
    uint8_t paged;
    bool answered;
    bool gave_up;
  };
  const Case cases[] = {
      {"caller_enter_is_ignored", false, "\r", 1, false, true},
      {"caller_esc_ends_it", false, "\x1b", 1, false, false},
      {"local_esc_ends_it", true, "\x1b", 0, false, false},
      {"local_enter_answers", true, "\r", 0, true, false},
      {"other_keys_are_ignored", true, "x", 1, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    InstallTune(Repeat("TONE 880 10\r\nWAIT 100\r\n", 300));
    sim_->CallerTypes(1000, "\r");
    if (c.local) {
      sim_->LocalTypes(5000, c.key);
    } else {
      sim_->CallerTypes(5000, c.key);
    }
    if (c.answered) sim_->LocalTypes(7000, "\x1b");  // ends the chat
    EXPECT_EQ(Run(), 0);
    const std::string log = File("KQLOG.1");
    EXPECT_NE(log.find("> 21:04:09 [DUOLIN] Paged SysOp\r\n"), std::string::npos);
    EXPECT_EQ(log.find("[DUOLIN] SysOp answered request") != std::string::npos, c.answered);
    // The consoles' node list follows the node from the page into the chat.
    const std::vector<std::string> activities =
        c.answered ? std::vector<std::string>{"Paging the sysop", "In chat", "Chat ended"}
                   : std::vector<std::string>{"Paging the sysop"};
    EXPECT_EQ(sim_->activities, activities);
    EXPECT_EQ(sim_->tx.find(kNotAround) != std::string::npos, c.gave_up);
    EXPECT_EQ(Back().Paged, c.paged);
    EXPECT_EQ(sim_->sounds.back().second, 0u);
    EXPECT_EQ(sim_->page_notices.back(), std::make_pair(false, 0));
    const std::string chat_log = File("DUOLIN1.LOG");
    EXPECT_EQ(chat_log.substr(0, kChatLogHeader.size()), kChatLogHeader);
    EXPECT_EQ(chat_log.find("SysOp.chars") != std::string::npos, c.answered);
    if (!c.gave_up) {
      // The page stopped at the key: the tune played no further.
      for (const auto& [ms, hz] : sim_->sounds) {
        if (hz != 0) {
          EXPECT_LT(ms, 5300u) << hz;
        }
      }
    }
    if (c.answered) {
      // The page told the host it was over before the chat began; the chat's
      // activity code went to ONLINE.BBS.
      EXPECT_LT(sim_->page_notices.size(), 10u);
      EXPECT_EQ(File("ONLINE.BBS")[72], '\xFD');
    }
  }
}

TEST_F(PageTest, PageHoursDecideWhetherThePageIsQuiet) {
  struct Case {
    const char* name;
    uint16_t on, start, end;
    uint8_t hour, minute;
    uint8_t locks;  // as the sysop left them
    bool quiet;
  };
  const Case cases[] = {
      {"only_the_hour_counts", 1, 930, 1700, 9, 59, 0, true},
      {"from_the_start_hour_on", 1, 930, 1700, 10, 0, 0, false},
      {"end_is_excluded", 1, 800, 1700, 17, 0, 0, true},
      {"start_equal_to_end_is_always_quiet", 1, 1200, 1200, 12, 30, 0, true},
      {"end_0_runs_to_midnight", 1, 800, 0, 23, 59, 0, false},
      {"sounding_hours_switch_scroll_lock_off", 1, 0, 2400, 12, 0, kb::kScrollLock, false},
      {"hours_off_keep_the_sysops_scroll_lock", 0, 1200, 1200, 12, 0, kb::kScrollLock, true},
      {"hours_off_keep_it_off", 0, 1200, 1200, 12, 0, 0, false},
      {"start_above_2400_is_never_reached", 1, 2500, 9999, 12, 0, 0, true},
      {"end_above_2400_runs_to_midnight", 1, 800, 65535, 23, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    PageHours(c.on, c.start, c.end);
    StartAt(host::DateTime{1997, 3, 5, c.hour, c.minute, 0, 0, 3});
    sim_->key_flags = c.locks;
    InstallTune(Repeat("TONE 440 10\r\nWAIT 100\r\n", 300));
    sim_->CallerTypes(1000, "\r");
    sim_->LocalTypes(4000, "\x1b");
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(sim_->sounds.size() > 1, !c.quiet);
    EXPECT_EQ((sim_->key_flags & kb::kScrollLock) != 0, c.quiet);
    EXPECT_EQ(sim_->key_flags & (kb::kNumLock | kb::kCapsLock), 0);
    // The configuration image is as read: an end of 0 was never written into it.
    std::string image(bbs::Ezy.BbsConfig.begin(), bbs::Ezy.BbsConfig.end());
    EXPECT_EQ(image, config_);
  }
}

TEST_F(PageTest, QuietPageBlinksTheLightsInTurnAndGivesThemBack) {
  sim_->key_flags = kb::kScrollLock | kb::kCapsLock;  // the sysop's quiet switch, and Caps Lock
  InstallTune("TONE 440 100\r\n");
  sim_->CallerTypes(1000, "\r");
  EXPECT_EQ(Run(), 0);
  EXPECT_TRUE(sim_->sounds.empty() || (sim_->sounds.size() == 1 && sim_->sounds[0].second == 0));
  const auto& ch = sim_->key_flag_changes;
  ASSERT_GT(ch.size(), 100u);
  // Num Lock first, then Caps Lock, one step per wait of four ticks.
  for (std::size_t i = 0; i + 1 < ch.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(ch[i].second, kb::kScrollLock | (i % 2 == 0 ? kb::kNumLock : kb::kCapsLock));
    if (i > 0 && i + 2 < ch.size()) {
      EXPECT_EQ(TickOf(ch[i + 1].first) - TickOf(ch[i].first), 4u);
    }
  }
  EXPECT_EQ(ch.front().first, 1000u);
  EXPECT_EQ(ch.back().second, kb::kScrollLock | kb::kCapsLock);
  EXPECT_EQ(sim_->key_flags, kb::kScrollLock | kb::kCapsLock);
  EXPECT_NE(sim_->tx.find(kMessage), std::string::npos);
  EXPECT_NE(sim_->tx.find(FinishedCell(29)), std::string::npos);
}

// A tune that runs out before the countdown starts again from its first
// line; one with nothing to play is a silent page. Either way an unanswered
// page runs its whole countdown and says the sysop isn't around.
TEST_F(PageTest, ShortTunesStartAgainAndEveryPageLastsItsCountdown) {
  struct Case {
    const char* name;
    std::string tune;
    bool quiet;
    const char* closed;  // the second of "Closing Session"
  };
  // One round of the short tune: a tone of nine ticks and a pause of nine.
  const std::string shorty = "; short\r\nTONE 523 50\r\nWAIT 500\r\n";
  const Case cases[] = {
      // The line playing at the 29th second is finished first.
      {"short_tune", shorty, false, "42"},
      {"short_tune_with_an_end_of_file_mark", shorty + "\x1a;never read\r\nTONE 99 1\r\n", false, "42"},
      {"empty", "", false, "41"},
      {"empty_in_a_quiet_page", "", true, "41"},
      {"comments_only", "; nothing\r\n;to play\r\n", false, "41"},
      {"no_command_lines", "tone 440 10\r\n\r\nPLAY 440\r\n", false, "41"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    if (c.quiet) sim_->key_flags = kb::kScrollLock;
    InstallTune(c.tune);
    sim_->CallerTypes(1000, "\r");
    EXPECT_EQ(Run(), 0);
    // The countdown ran to its end, then the sysop isn't around.
    std::size_t at = 0;
    for (int cell = 1; cell <= 29; ++cell) {
      at = sim_->tx.find(FinishedCell(cell), at);
      ASSERT_NE(at, std::string::npos) << "cell " << cell;
    }
    EXPECT_NE(sim_->tx.find(kMessage, at), std::string::npos);
    std::vector<int> notices = Countdown(29, 0);
    notices.push_back(-1);
    EXPECT_EQ(Notices(), notices);
    EXPECT_EQ(Back().Paged, 1);
    EXPECT_EQ(File("KQLOG.1").substr(File("KQLOG.1").find("> 21:04:09 [DUOLIN]")),
              "> 21:04:09 [DUOLIN] Paged SysOp\r\n> 21:04:" + std::string(c.closed) + " Closing Session\r\n");
    // Every wait of the page was for a tick: no pass of it spun.
    EXPECT_LT(sim_->idle_calls + sim_->sleep_calls, 2 * 34 * 19u);

    const auto& s = sim_->sounds;
    if (c.tune.find("TONE 523") == std::string::npos) {
      // Silent: only the end of the page's own silencing of the speaker.
      for (const auto& [ms, hz] : s) EXPECT_EQ(hz, 0u) << ms;
      continue;
    }
    // The short tune, round after round: each tone nine ticks after the last
    // pause began (the page's first check counts one at once), each pause
    // nine ticks, the next round's tone at the pause's end.
    ASSERT_GE(s.size(), 2u);
    EXPECT_EQ(s[0], std::make_pair(uint64_t{1000}, 523u));
    EXPECT_EQ(s[1], std::make_pair(TickStart(TickOf(1000) + 8), 0u));
    std::size_t tones = 1;
    for (std::size_t i = 2; i + 1 < s.size(); i += 2) {
      SCOPED_TRACE(i);
      if (s[i].second == 0) break;  // the page's closing silence
      EXPECT_EQ(s[i], std::make_pair(TickStart(TickOf(s[i - 1].first) + 9), 523u));
      EXPECT_EQ(s[i + 1], std::make_pair(TickStart(TickOf(s[i].first) + 9), 0u));
      ++tones;
    }
    // Rounds of 18 ticks from 1 s to the limit at 29 s: the 29th began at 28.6 s.
    EXPECT_EQ(tones, 29u);
    EXPECT_EQ(s.back().second, 0u);
  }
}

// A line that plays past the thirtieth second keeps the bar growing and
// the countdown going negative; whatever ends the page afterwards, only a
// page that nobody answered or ended says the sysop isn't around.
TEST_F(PageTest, LinePlayingPastTheLimit) {
  struct Case {
    const char* name;
    std::string local_key;
    bool answered;
    bool gave_up;
    uint8_t paged;
  };
  const Case cases[] = {
      {"nobody_answers", "", false, true, 1},
      {"sysop_answers_during_the_line", "\r", true, false, 0},
      {"sysop_ends_it_during_the_line", "\x1b", false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    // Three lines of about 8.3 s, then one of about 18.3 s: the page ends near 44 s.
    InstallTune("WAIT 9000\r\nWAIT 9000\r\nWAIT 9000\r\nTONE 660 2000\r\n");
    sim_->CallerTypes(1000, "\r");
    if (!c.local_key.empty()) sim_->LocalTypes(36000, c.local_key);
    if (c.answered) sim_->LocalTypes(50000, "\x1b");
    EXPECT_EQ(Run(), 0);
    const std::string& tx = sim_->tx;
    EXPECT_NE(tx.find("\x1b[18;40H\x1b[0;30;47m-5"), std::string::npos);
    EXPECT_NE(tx.find("\x1b[18;40H\x1b[0;30;47m-1"), std::string::npos);  // -12 cut to two characters
    EXPECT_NE(tx.find("\x1b[18;60H\x1b[1;37m\xDB"), std::string::npos);
    EXPECT_EQ(tx.find(kNotAround) != std::string::npos, c.gave_up);
    EXPECT_EQ(File("KQLOG.1").find("answered") != std::string::npos, c.answered);
    EXPECT_EQ(Back().Paged, c.paged);
    // The long tone sounded once and fell silent when its line was done.
    ASSERT_GE(sim_->sounds.size(), 2u);
    EXPECT_EQ(sim_->sounds[0].second, 660u);
    EXPECT_GT(sim_->sounds[1].first, 43000u);
    EXPECT_EQ(sim_->sounds[1].second, 0u);
    // The host was never told of negative seconds.
    for (const auto& [paging, left] : sim_->page_notices) EXPECT_GE(left, 0);
  }
}

TEST_F(PageTest, PageOverMidnightKeepsCounting) {
  StartAt(host::DateTime{1997, 3, 5, 23, 59, 50, 0, 3});
  InstallTune(Repeat("WAIT 100\r\n", 400));
  sim_->CallerTypes(1000, "\r");
  EXPECT_EQ(Run(), 0);
  std::size_t at = 0;
  for (int c = 1; c <= 29; ++c) {
    at = sim_->tx.find(FinishedCell(c), at);
    ASSERT_NE(at, std::string::npos) << "cell " << c;
  }
  EXPECT_NE(sim_->tx.find(kMessage, at), std::string::npos);
  EXPECT_NE(File("KQLOG.1").find("> 00:00:2"), std::string::npos);  // closed after midnight
  std::vector<int> notices = Countdown(29, 0);
  notices.push_back(-1);
  EXPECT_EQ(Notices(), notices);
}

// Ctrl-R resends the screen and waits for a further key: the page stands
// still meanwhile, the watchdogs keep running.
TEST_F(PageTest, CtrlRHoldsThePageWhileTheWatchdogsRun) {
  for (bool drop : {false, true}) {
    SCOPED_TRACE(drop);
    TearDown();
    SetUp();
    InstallTune(Repeat("TONE 440 10\r\nWAIT 100\r\n", 300));
    sim_->CallerTypes(1000, "\r");
    sim_->CallerTypes(5000, "\x12");
    std::size_t at_5500 = 0, at_7900 = 0;
    sim_->At(5500, [&](host::SimHost& h) { at_5500 = h.tx.size(); });
    sim_->At(7900, [&](host::SimHost& h) { at_7900 = h.tx.size(); });
    if (drop) {
      sim_->DropCarrier(6000);
    } else {
      sim_->CallerTypes(8000, "x");
    }
    EXPECT_EQ(Run(), 0);
    // The resend went out, then nothing until the further key.
    EXPECT_NE(sim_->tx.find("\x1b[1;1H\x1b[0m\x1b[0;37;40m"), std::string::npos);
    EXPECT_EQ(sim_->tx.find('\x12'), std::string::npos);
    for (const auto& [ms, hz] : sim_->sounds) {
      if (hz != 0 && ms > 5100 && ms < 8000) ADD_FAILURE() << "tone " << hz << " at " << ms;
    }
    if (drop) {
      EXPECT_EQ(at_5500, sim_->tx.size());
      EXPECT_NE(File("KQLOG.1").find("> 21:04:15 [SYS] user dropped carrier\r\n"), std::string::npos);
      EXPECT_EQ(sim_->sounds.back().second, 0u);
    } else {
      EXPECT_EQ(at_5500, at_7900);
      EXPECT_GT(sim_->tx.size(), at_7900);
      EXPECT_NE(sim_->tx.find(kNotAround), std::string::npos);  // the page went on to its end
    }
  }
}

TEST_F(PageTest, PagingScreen) {
  struct Case {
    const char* name;
    std::function<void(const std::string& path)> make;
    bool shown;
  };
  const std::string sample =
      testing_support::ReadFile(std::string(DUOLIN_SOURCE_DIR) + "/data/sample/KQPAGE.ANS");
  const Case cases[] = {
      {"missing", [](const std::string&) {}, false},
      {"sample", [&](const std::string& p) { WriteFile(p, sample); }, true},
      {"too_large", [](const std::string& p) { WriteFile(p, std::string(70000, 'A')); }, false},
      {"a_directory", [](const std::string& p) { std::filesystem::create_directory(p); }, false},
      {"hostile",
       [](const std::string& p) {
         std::string junk = "\x1b[2J\x1b[99;99H\x1b[200B\x1b[s\x1b[u\x1b[?25l\x1b[1;2;3;4;5;6;7;8;9;10m";
         for (int b = 0; b < 256; ++b) junk.push_back(static_cast<char>(b));
         WriteFile(p, junk + "\x1b[");
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    c.make(dir_ / "KQPAGE.ANS");
    InstallTune("");
    std::string row14, bar;
    sim_->CallerTypes(1000, "typed");
    sim_->At(1500, [&](host::SimHost&) {
      row14 = Row(14);
      bar = RowTrim(25);
    });
    sim_->CallerTypes(2000, "\r");
    EXPECT_EQ(Run(), 0);
    const std::string field = "\x1b[14;10H\x1b[37;1mnothing important";
    std::size_t at = sim_->tx.find(field);
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(at == 0, !c.shown);
    // The reason field stands at row 14, column 10, whatever the screen did.
    EXPECT_EQ(row14.substr(9, 22), "nothing importanttyped");
    EXPECT_EQ(bar.substr(0, 10), "N0DE [001]");
  }
}

// A session that ends during the page closes the chat log and the tune,
// silences the speaker, gives the lights back and ends the page's notice.
TEST_F(PageTest, SessionEndsDuringThePage) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string log_line;
  };
  const Case cases[] = {
      {"carrier_lost", [this] { sim_->DropCarrier(10030); }, "[SYS] user dropped carrier"},
      {"time_limit",
       [this] {
         // Two minutes granted, the first counted at once: the next minute ends it.
         StartAt(host::DateTime{1997, 3, 5, 21, 4, 50, 0, 3});
         caller_.TimeLeft = 2;
         caller_.raw = caller_.Encode();
         InstallExitInfo(caller_);
       },
       "[SYS] time out"},
      {"inactivity_while_held_by_ctrl_r", [this] { sim_->CallerTypes(3000, "\x12"); },
       "[SYS] user didn't move"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    c.arrange();
    sim_->key_flags = kb::kNumLock;
    InstallTune(Repeat("TONE 440 10\r\nWAIT 100\r\n", 300));
    sim_->CallerTypes(1000, "\r");
    const int fds = OpenFds();
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(OpenFds(), fds);  // the tune file and both logs are closed
    EXPECT_NE(File("KQLOG.1").find(c.log_line), std::string::npos);
    const std::string chat_log = File("DUOLIN1.LOG");
    const std::string header_end = "Starting Session [NODE:001] with [Ada Lovelace]\r\n";
    ASSERT_GE(chat_log.size(), header_end.size());
    EXPECT_EQ(chat_log.substr(chat_log.size() - header_end.size()), header_end);
    ASSERT_FALSE(sim_->sounds.empty());
    EXPECT_EQ(sim_->sounds.back().second, 0u);
    EXPECT_EQ(sim_->key_flags, kb::kNumLock);
    EXPECT_EQ(sim_->page_notices.back(), std::make_pair(false, 0));
    EXPECT_EQ(sim_->tx.find(kNotAround), std::string::npos);
    EXPECT_EQ(Back().Paged, 1);
  }
}

TEST_F(PageTest, NoTuneIsARunTimeError) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    int code;
  };
  const Case cases[] = {
      {"no_tune_in_the_directory", [] {}, 2},
      {"only_a_directory_named_like_a_tune", [this] { std::filesystem::create_directory(dir_ / "DIR.KQP"); },
       5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    c.arrange();
    sim_->CallerTypes(1000, "\r");
    EXPECT_EQ(Run(), c.code);
    EXPECT_NE(File("error.kq").find(" CODE:" + std::to_string(c.code) + "@"), std::string::npos);
    EXPECT_TRUE(sim_->page_notices.empty());  // the page never began to count
    EXPECT_TRUE(sim_->sounds.empty() || sim_->sounds.back().second == 0);
  }
}

}  // namespace
