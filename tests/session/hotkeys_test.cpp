// The sysop's hotkeys in whole forced chats on the simulated host: what each
// row changes, what the caller receives, the status bar after the key, the
// log lines and banners, the files; the security editor and the shell with
// the screen they lend and give back.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "chat/chat.h"
#include "core/caller.h"
#include "core/text.h"
#include "support/session_fixture.h"

namespace {

using testing_support::Encode;
using testing_support::RemoteCaller;
using testing_support::SessionTest;
using testing_support::WriteFile;

// The layout file as one text, CR LF after each line. The adjacent literals join with nothing
// between them, so the first line reads "test layout" although the source splits it.
const std::string kConfig0 =
    "test "
    "layout\r\n1\r\n3\r\n79\r\n10\r\n1\r\n14\r\n79\r\n21\r\n14\r\n10\r\n11\r\n3\r\n-\r\n0\r\n0\r\n0\r\n0\r\n-"
    "\r\n0\r\n";

// Writes a length byte at `off` and the text right after it, overwriting in place so the image
// keeps its size. `off + 1 + s.size()` must lie inside the image, or `replace` makes it longer.
// `len` is passed apart from the text so that a test can store a length that doesn't match it.
void PutText(std::string& img, std::size_t off, const std::string& s, uint8_t len) {
  img[off] = static_cast<char>(len);
  img.replace(off + 1, s.size(), s);
}

// Tests queue keys, marks and snapshots by simulated time first and then call RunChat, which runs
// them all. Results are read after it returns, so each local that a callback fills must outlive
// the run.
class HotkeySession : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    // Held in memory only: RunChat writes it to disk, so a test can still patch the image after
    // SetUp. It holds the directory's path and is therefore built again on each SetUp.
    config_ = testing_support::ConfigImage(dir_.path() + "/");
    WriteFile(dir_ / "CONSTANT.EZY", testing_support::ConstantImage("Mara Quill", "Sysop", "Harbour Town"));
    InstallExitInfo(RemoteCaller());
    ConnectCaller();
    WriteFile(dir_ / "ONLINE.BBS", std::string(3 * 128, '\0'));
    WriteFile(dir_ / "duolin0.cfg", kConfig0);
  }
  int RunChat() {
    WriteFile(dir_ / "CONFIG.EZY", config_);
    return Run({"/F"});
  }
  // Notes how many bytes the caller had been sent at `ms`. The time is also the map key, so a case
  // that repeats in a loop overwrites the mark of the case before it.
  void MarkAt(uint64_t ms) {
    sim_->At(ms, [this, ms](host::SimHost& h) { marks_[ms] = h.tx.size(); });
  }
  // Both times need a MarkAt that has run. If the session ended before one of them, `at` throws
  // instead of returning a wrong slice.
  std::string SentBetween(uint64_t from, uint64_t to) const {
    return sim_->tx.substr(marks_.at(from), marks_.at(to) - marks_.at(from));
  }
  void CellsAt(uint64_t ms, std::vector<host::Cell>* out) {
    sim_->At(ms, [out](host::SimHost& h) { *out = h.screen().Cells(); });
  }
  // A wrong size is reported but doesn't stop the test, since gtest's ASSERT macros can't be used
  // in a function that returns a value. The caller then gets a record that was never decoded, and
  // its own checks run on that.
  core::CallerRecord WrittenBack() const {
    core::CallerRecord back;
    const std::string rec = File("exitinfo.1");
    EXPECT_EQ(rec.size(), 1028u);
    if (rec.size() == 1028u) back.Decode(reinterpret_cast<const uint8_t*>(rec.data()));
    return back;
  }
  // Cells of rows first..last (1-based) of a cell array.
  static std::vector<host::Cell> Rows(const std::vector<host::Cell>& c, int first, int last) {
    // A row is 80 cells and `last` is included: rows 1 to 22 are the cells 0 up to, but not
    // including, 1760.
    return std::vector<host::Cell>(c.begin() + (first - 1) * 80, c.begin() + last * 80);
  }

  std::string config_;
  std::map<uint64_t, std::size_t> marks_;
};

// --- rows that change a value or a page ---------------------------------

struct RowCase {
  const char* name;
  uint8_t scan;
  // An empty piece is found in every row, so "" means that the row isn't checked.
  std::string bar1_has, bar2_has;  // a piece of each bar row after the key
  uint16_t time_left;              // written back (granted 60, one minute used)
  std::string typed;               // what the key typed into the sysop's window
};
// gtest prints the case by its name, not its bytes (stable test names).
void PrintTo(const RowCase& c, std::ostream* os) { *os << c.name; }

class HotkeyRows : public HotkeySession, public ::testing::WithParamInterface<RowCase> {};

TEST_P(HotkeyRows, ChangeTheirValueAndRedrawTheBar) {
  const RowCase& c = GetParam();
  // One key per run: the marks at 900 and 1400 ms enclose the key at 1000 ms, the rows are read at
  // 1500 ms, and the caller's Ctrl-Q at 2000 ms ends the chat. The order matters, because the bars
  // must be read while the chat is still on the screen.
  std::string bar1, bar2, typed;
  MarkAt(900);
  sim_->LocalKey(1000, 0, c.scan);
  MarkAt(1400);
  SnapshotRowAt(1500, 24, &bar1);
  SnapshotRowAt(1500, 25, &bar2);
  SnapshotRowAt(1500, 3, &typed);
  sim_->CallerTypes(2000, "\x11");
  EXPECT_EQ(RunChat(), 0);
  EXPECT_NE(bar1.find(c.bar1_has), std::string::npos) << bar1;
  EXPECT_NE(bar2.find(c.bar2_has), std::string::npos) << bar2;
  EXPECT_EQ(WrittenBack().TimeLeft, c.time_left);
  EXPECT_EQ(text::TrimRight(typed), c.typed);
  if (c.typed.empty()) {
    // A key that is taken as a hotkey changes only the sysop's side: not one byte may go to the
    // caller.
    EXPECT_EQ(SentBetween(900, 1400), "");
  } else {
    const std::string sent = SentBetween(900, 1400);
    ASSERT_FALSE(sent.empty());
    // Only the last byte is compared, so cursor or colour codes sent ahead of the character don't
    // matter.
    EXPECT_EQ(sent.substr(sent.size() - 1), c.typed) << "the chat echoes the typed key to the caller";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, HotkeyRows,
    ::testing::Values(
        RowCase{"PgUp", 0x49, "[Ada Lovelace(Countess)]", "TimeLeft [00060]", 60, ""},
        RowCase{"PgDn", 0x51, "[Ada Lovelace(Countess)]", "TimeLeft [00058]", 58, ""},
        RowCase{"CtrlPgUp", 0x84, "[Ada Lovelace(Countess)]", "TimeLeft [00069]", 69, ""},
        RowCase{"CtrlPgDn", 0x76, "[Ada Lovelace(Countess)]", "TimeLeft [00049]", 49, ""},
        RowCase{"F2", 0x3C, "Real [Ada Lovelace]  Handle [Countess]", "Voice [", 59, ""},
        RowCase{"F10", 0x44, "[ALT-B] Change Baud", "", 59, ""}, RowCase{"F11", 0x85, "F 11", "", 59, ""},
        RowCase{"F12", 0x86, "F 12", "", 59, ""},
        // Not taken, and no text: the cursor and editing keys type nothing.
        RowCase{"CursorUpTypesNothing", 0x48, "[Ada Lovelace(Countess)]", "TimeLeft [00059]", 59, ""},
        RowCase{"CursorDownTypesNothing", 0x50, "[Ada Lovelace(Countess)]", "TimeLeft [00059]", 59, ""},
        RowCase{"CursorLeftTypesNothing", 0x4B, "[Ada Lovelace(Countess)]", "TimeLeft [00059]", 59, ""},
        RowCase{"CursorRightTypesNothing", 0x4D, "[Ada Lovelace(Countess)]", "TimeLeft [00059]", 59, ""},
        RowCase{"HomeTypesNothing", 0x47, "[Ada Lovelace(Countess)]", "TimeLeft [00059]", 59, ""},
        RowCase{"EndTypesNothing", 0x4F, "[Ada Lovelace(Countess)]", "TimeLeft [00059]", 59, ""},
        RowCase{"InsertTypesNothing", 0x52, "[Ada Lovelace(Countess)]", "TimeLeft [00059]", 59, ""},
        RowCase{"DeleteTypesNothing", 0x53, "[Ada Lovelace(Countess)]", "TimeLeft [00059]", 59, ""},
        RowCase{"CtrlLeftTypesNothing", 0x73, "[Ada Lovelace(Countess)]", "TimeLeft [00059]", 59, ""},
        RowCase{"CtrlRightTypesNothing", 0x74, "[Ada Lovelace(Countess)]", "TimeLeft [00059]", 59, ""},
        RowCase{"CtrlHomeTypesNothing", 0x77, "[Ada Lovelace(Countess)]", "TimeLeft [00059]", 59, ""},
        RowCase{"CtrlEndTypesNothing", 0x75, "[Ada Lovelace(Countess)]", "TimeLeft [00059]", 59, ""},
        RowCase{"CtrlUpTypesNothing", 0x8D, "[Ada Lovelace(Countess)]", "TimeLeft [00059]", 59, ""},
        RowCase{"CtrlDeleteTypesNothing", 0x93, "[Ada Lovelace(Countess)]", "TimeLeft [00059]", 59, ""},
        RowCase{"AltUpTypesNothing", 0x98, "[Ada Lovelace(Countess)]", "TimeLeft [00059]", 59, ""},
        RowCase{"AltPgUpTypesNothing", 0x99, "[Ada Lovelace(Countess)]", "TimeLeft [00059]", 59, ""},
        RowCase{"AltPgDnTypesNothing", 0xA1, "[Ada Lovelace(Countess)]", "TimeLeft [00059]", 59, ""},
        RowCase{"AltDeleteTypesNothing", 0xA3, "[Ada Lovelace(Countess)]", "TimeLeft [00059]", 59, ""},
        // Not taken: any other key's scan code reaches the chat as a character.
        RowCase{"ShiftF1IsTypedAsT", 0x54, "[Ada Lovelace(Countess)]", "TimeLeft [00059]", 59, "T"},
        RowCase{"AltCIsNoHotkey", 0x2E, "[Ada Lovelace(Countess)]", "Sec [00100]", 59, "."},
        RowCase{"AltBIsNoHotkey", 0x30, "[Ada Lovelace(Countess)]", "Sec [00100]", 59, "0"},
        RowCase{"AltOIsNoHotkey", 0x18, "[Ada Lovelace(Countess)]", "Sec [00100]", 59, "\x18"}),
    [](const ::testing::TestParamInfo<RowCase>& i) { return std::string(i.param.name); });

// --- stored texts -----------------------------------------------------------

struct TextCase {
  const char* name;
  uint8_t scan;
  // `offset` is that of the length byte and `width` counts the text bytes after it, so
  // neighbouring fields lie `width + 1` apart: 41 bytes for the 40-wide texts, 61 for the 60-wide
  // ones. Ctrl-F6 is thus at 3587 + 5 * 41 = 3792.
  std::size_t offset, width;
  std::string text;
  uint8_t length;    // the length byte as stored
  std::string sent;  // what the caller receives
};
// gtest prints the case by its name, not its bytes (stable test names).
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class StoredTexts : public HotkeySession, public ::testing::WithParamInterface<TextCase> {};

TEST_P(StoredTexts, GoToTheCallerAsTheyStand) {
  const TextCase& c = GetParam();
  std::string full = c.text;
  // "Hello" in a field of 40 becomes 44 bytes: the text, 35 Z's up to the field's end and 4 more
  // over the start of the next field. A length that is ignored, or not cut to the width, shows up
  // as Z's in what the caller receives.
  full.resize(c.width + 4, 'Z');  // bytes past the field that must never be sent
  PutText(config_, c.offset, full, c.length);
  MarkAt(900);
  sim_->LocalKey(1000, 0, c.scan);
  MarkAt(1400);
  sim_->CallerTypes(2000, "\x11");
  EXPECT_EQ(RunChat(), 0);
  EXPECT_EQ(SentBetween(900, 1400), c.sent);
}

// These fill their fields exactly. With the stored lengths 0xFF and 61, the expected text ends at
// the field's last byte; one byte more would be a Z.
const std::string k40(40, 'x');
const std::string k60(60, 'y');

INSTANTIATE_TEST_SUITE_P(
    Table, StoredTexts,
    ::testing::Values(TextCase{"CtrlF1", 0x5E, 3587, 40, "Hello", 5, "Hello"},
                      TextCase{"CtrlF6", 0x63, 3587 + 5 * 41, 40, "six", 3, "six"},
                      TextCase{"CtrlF7LiesBeforeTheAltFTexts", 0x64, 2916 - 4 * 61, 60, "seven", 5, "seven"},
                      TextCase{"CtrlF10", 0x67, 2916 - 61, 60, "ten", 3, "ten"},
                      TextCase{"AltF1", 0x68, 2916, 60, "alt one", 7, "alt one"},
                      TextCase{"AltF6", 0x6D, 2916 + 5 * 61, 60, "alt six", 7, "alt six"},
                      TextCase{"LengthAboveTheFieldIsCut40", 0x5F, 3587 + 41, 40, k40, 0xFF, k40},
                      TextCase{"LengthAboveTheFieldIsCut60", 0x69, 2916 + 61, 60, k60, 61, k60},
                      TextCase{"EmptySendsNothing", 0x60, 3587 + 82, 40, "", 0, ""},
                      TextCase{"AnsiCodesGoAsTheyStand", 0x6A, 2916 + 122, 60, "\x1b[1;31mRED\x1b[0m", 14,
                               "\x1b[1;31mRED\x1b[0m"},
                      TextCase{"ControlCharactersGoAsTheyStand", 0x61, 3587 + 123, 40, "a\rb\nc\x07", 6,
                               "a\rb\nc\x07"}),
    [](const ::testing::TestParamInfo<TextCase>& i) { return std::string(i.param.name); });

// --- Alt-R: the security editor -----------------------------------------------

TEST_F(HotkeySession, AltREditsTheSecurityLevelOnTheLocalScreenOnly) {
  struct Case {
    std::string keys;
    uint16_t security;
  };
  // Backspaces, then a new value; Esc keeps what was typed; six digits wrap.
  for (const Case& c : {Case{"\b\b\b250\r", 250}, Case{"\b7\x1b", 107}, Case{"999\r", 16060}}) {
    SCOPED_TRACE(c.keys);
    // gtest has already set up the fixture once; each case tears it down and starts again, so that
    // files and host state of the case before can't satisfy its checks.
    TearDown();
    SetUp();
    std::vector<host::Cell> before, after;
    std::string banner, field_row;
    CellsAt(900, &before);
    MarkAt(900);
    sim_->LocalKey(1000, 0, 0x13);
    // Runs 100 ms after Alt-R, with the editor open. The rows are read before the keys are queued,
    // so the field still shows the old value.
    sim_->At(1100, [&](host::SimHost& h) {
      banner = h.screen().RowText(10);  // the chat's window ends at row 23
      field_row = h.screen().RowText(11);
      if (c.security == 16060) {
        // Three cursor-left keys, one for each digit of 100, so that the new digits go in front.
        for (int i = 0; i < 3; ++i) h.keys.push_back(host::Key{0, 0x4B});  // to the first digit
      }
      for (char k : c.keys) h.keys.push_back(host::Key{static_cast<uint8_t>(k), 0});
    });
    CellsAt(1500, &after);
    MarkAt(1500);
    std::string bar2;
    SnapshotRowAt(1500, 25, &bar2);
    sim_->CallerTypes(2000, "\x11");
    EXPECT_EQ(RunChat(), 0);
    // The banner with its field: "SECURITY:" then the value and fill cells.
    EXPECT_EQ(text::Trim(field_row), "\xB3SECURITY: 100\xB0\xB0\xB0\xB3");
    EXPECT_EQ(text::Trim(banner), "\xDA" + std::string(16, '\xC4') + "\xBF");
    EXPECT_EQ(SentBetween(900, 1500), "") << "the caller saw the editor";
    // Rows 24 and 25 are left out, because the status bar is meant to change with the new level.
    EXPECT_EQ(Rows(after, 1, 23), Rows(before, 1, 23)) << "the screen was not put back";
    EXPECT_NE(bar2.find("Sec [" + text::IntToStrZero(c.security, 5) + "]"), std::string::npos) << bar2;
    EXPECT_EQ(WrittenBack().Security, c.security);
  }
}

// --- Alt-H and Alt-L: twice, typed, ended by the carrier check ----------------

TEST_F(HotkeySession, AltHAndAltLKickTwiceTypeTheirCharacterAndTheCarrierCheckEnds) {
  // `typed` is the scan code read as a character: 0x23 is "#" and 0x26 is "&". `security` is the
  // level written back: the lockout sets it to 0, while the plain kick leaves the caller's 100.
  struct Case {
    uint8_t scan;
    std::string log, banner, typed;
    uint16_t security;
  };
  const std::vector<Case> cases = {
      {0x23, "[SYS] sysop kicked User", "USER KiCKED", "#", 100},
      {0x26, "[SYS] sysop kicked user & locked him/her out", "USER KiCKED & LOCKED OUT", "&", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.banner);
    TearDown();
    SetUp();
    // No Ctrl-Q is queued here. The session has to end by itself, through the carrier check that
    // finds the line hung up.
    MarkAt(900);
    sim_->LocalKey(1000, 0, c.scan);
    std::string banner;
    // The clock stands at 21:04:09 at 0 ms. The key comes at 1000 ms, the first call logs at about
    // 1500 ms (21:04:10) and the second at about 2000 ms (21:04:11), so 1700 ms falls between
    // them.
    SnapshotRowAt(1700, 11, &banner);  // between the two calls
    EXPECT_EQ(RunChat(), 0);
    const std::string log = File("KQLOG.1");
    // Each call hangs up and waits half a second before its log line.
    EXPECT_NE(log.find("> 21:04:10 " + c.log + "\r\n> 21:04:11 " + c.log +
                       "\r\n> 21:04:11 [SYS] user dropped carrier\r\n> 21:04:11 Closing Session\r\n"),
              std::string::npos)
        << log;
    EXPECT_TRUE(sim_->dtr_lowered);
    // The key reached the chat as its scan code's character, the last
    // thing the chat did.
    EXPECT_EQ(chat::Chat.SysopWindow.Lines[0].str(), c.typed);
    core::CallerRecord back = WrittenBack();
    EXPECT_EQ(back.CarrierDrops, RemoteCaller().CarrierDrops + 1);
    EXPECT_EQ(back.Security, c.security);
    // Nothing reached the caller from the key on: the line was hung up first.
    EXPECT_EQ(sim_->tx.substr(marks_.at(900)), "");
    EXPECT_NE(banner.find("\xB3" + c.banner + "\xB3"), std::string::npos) << banner;
  }
}

TEST_F(HotkeySession, HangUpInALocalSessionOnlyLogsAndShowsTheBanner) {
  // Makes the session local: no line, no carrier and, further down, no exitinfo. SetUp had
  // prepared a remote caller, so all of that has to be undone before the run.
  sim_->carrier = false;
  sim_->line_present = false;
  std::string banner_row;
  sim_->LocalKey(1000, 0, 0x23);
  SnapshotRowAt(1100, 11, &banner_row);
  sim_->LocalTypes(3000, "\x1b");
  WriteFile(dir_ / "CONFIG.EZY", config_);
  std::filesystem::remove(dir_ / "exitinfo.1");
  EXPECT_EQ(Run({"/F"}), 0);
  const std::string log = File("KQLOG.1");
  // Both lines carry the same second. With the half-second waits of a remote hang-up the second
  // one would read 21:04:11.
  const std::string kick = "> 21:04:10 [SYS] sysop kicked User\r\n";
  EXPECT_NE(log.find(kick + kick), std::string::npos) << log;
  EXPECT_EQ(log.find("dropped carrier"), std::string::npos);
  EXPECT_FALSE(sim_->dtr_lowered);
  EXPECT_NE(banner_row.find("\xB3USER KiCKED\xB3"), std::string::npos);
}

// --- Alt-S: FENROW.CAP ------------------------------------------------------

TEST_F(HotkeySession, TwoCapturesAppendTwoBlocks) {
  WriteFile(dir_ / "FENROW.CAP", "earlier\r\n");
  sim_->LocalTypes(900, "capture me");
  sim_->LocalKey(1000, 0, 0x1F);
  sim_->LocalKey(1200, 0, 0x1F);
  std::vector<std::string> rows;
  // Read between the two captures. Both blocks are compared with these rows, so a capture must
  // leave nothing of its own on the screen.
  sim_->At(1100, [&](host::SimHost& h) {
    for (int r = 1; r <= 25; ++r) rows.push_back(h.screen().RowText(r));
  });
  sim_->CallerTypes(2000, "\x11");
  EXPECT_EQ(RunChat(), 0);
  std::string block = "******** Captering Screen with User: [Ada Lovelace]\r\n";
  for (const std::string& r : rows) {
    // Rows are written at their full 80 columns, trailing blanks included, and the two rows of the
    // status bar are captured as well.
    ASSERT_EQ(r.size(), 80u);
    block += r + "\r\n";
  }
  EXPECT_NE(rows[2].find("capture me"), std::string::npos);
  EXPECT_EQ(File("FENROW.CAP"), "earlier\r\n" + block + block);
}

TEST_F(HotkeySession, ACaptureThatCannotBeWrittenIsARunTimeErrorAndDamagesNothing) {
  struct Case {
    const char* name;
    std::function<void(const std::string& path)> make;
    int code;
  };
  // A directory or a read-only file is refused when opened, which gives error 5. /dev/full opens
  // normally and fails each write as a full disk does, which gives 101.
  const std::vector<Case> cases = {
      {"directory", [](const std::string& p) { std::filesystem::create_directory(p); }, 5},
      {"read-only",
       [](const std::string& p) {
         WriteFile(p, "kept\r\n");
         chmod(p.c_str(), 0444);
       },
       5},
      {"full disk", [](const std::string& p) { std::filesystem::create_symlink("/dev/full", p); }, 101},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.code == 5 && std::string(c.name) == "read-only" && geteuid() == 0) continue;  // root writes anyway
    TearDown();
    SetUp();
    c.make(dir_ / "FENROW.CAP");
    sim_->LocalKey(1000, 0, 0x1F);
    // If the capture raised no error, this would end the chat normally, and the case would fail on
    // its exit code instead of running on.
    sim_->CallerTypes(3000, "\x11");
    EXPECT_EQ(RunChat(), c.code);
    EXPECT_NE(File("error.kq").find("CODE:" + std::to_string(c.code)), std::string::npos) << File("error.kq");
    if (std::string(c.name) == "read-only") {
      EXPECT_EQ(File("FENROW.CAP"), "kept\r\n");
    }
  }
}

// --- Alt-J: the shell -------------------------------------------------------

TEST_F(HotkeySession, AltJRunsTheShellAndGivesTheScreenBack) {
  std::vector<host::Cell> before, after;
  // These 16 characters leave the cursor at column 17 of row 3, which is the position `\x1b[3;17H`
  // that must be sent again after the shell.
  sim_->LocalTypes(800, "before the shell");
  CellsAt(900, &before);
  MarkAt(900);
  sim_->env["COMSPEC"] = "/usr/local/bin/sysop-shell";
  sim_->LocalKey(1000, 0, 0x24);
  CellsAt(1500, &after);
  MarkAt(1500);
  sim_->CallerTypes(2000, "\x11");
  EXPECT_EQ(RunChat(), 0);
  ASSERT_EQ(sim_->shells.size(), 1u);
  // `run` holds the screen and the caller's bytes as they stood while the shell ran, which lets
  // the two sides be checked apart from what is restored later.
  const host::SimHost::ShellRun& run = sim_->shells[0];
  EXPECT_EQ(run.program, "/usr/local/bin/sysop-shell");
  EXPECT_EQ(run.cwd, dir_.path() + "/");
  // While it ran: the local window cleared in grey on black with the
  // notice of the memory it took; the caller had the magenta notice only.
  host::Screen shown;
  shown.SetCells(run.cells);
  EXPECT_EQ(text::TrimRight(shown.RowText(1)), "Allocated 0 bytes");
  for (int r = 2; r <= 23; ++r) EXPECT_EQ(text::TrimRight(shown.RowText(r)), "") << r;
  EXPECT_EQ(shown.At(1, 1).attr, 7);
  EXPECT_EQ(run.tx.substr(marks_.at(900)), "\x1b[23;1H\x1b[35mSysOp shelled 2 D0S");
  // After: the notice blanked on both sides, colour and cursor back.
  const std::string sent = SentBetween(900, 1500);
  // 19 blanks, the length of "SysOp shelled 2 D0S", written at the place where the notice began.
  const std::string tail = "\x1b[23;1H\x1b[35m" + std::string(19, ' ');
  // Bytes sent from the mark up to the shell come first in `sent`, so the blanking must start
  // right after them. The size check keeps `substr` in range.
  ASSERT_GE(sent.size(), run.tx.size() - marks_.at(900) + tail.size());
  EXPECT_EQ(sent.substr(run.tx.size() - marks_.at(900), tail.size()), tail);
  EXPECT_NE(sent.find("\x1b[3;17H", run.tx.size() - marks_.at(900)), std::string::npos) << sent;
  EXPECT_EQ(Rows(after, 1, 22), Rows(before, 1, 22));
  // Row 23 is compared from column 20 on. Its first 19 cells held the notice and are blanked, not
  // restored.
  EXPECT_EQ(std::vector<host::Cell>(after.begin() + 22 * 80 + 19, after.begin() + 23 * 80),
            std::vector<host::Cell>(before.begin() + 22 * 80 + 19, before.begin() + 23 * 80));
}

TEST_F(HotkeySession, TheNodeListSeesTheShellWhileItRunsAndTheChatAgainAfterIt) {
  std::string during;
  sim_->during_shell = [&](host::SimHost& h) { during = h.activities.empty() ? "" : h.activities.back(); };
  sim_->LocalKey(1000, 0, 0x24);
  sim_->CallerTypes(2000, "\x11");
  EXPECT_EQ(RunChat(), 0);
  EXPECT_EQ(during, "In a shell");
  EXPECT_EQ(sim_->activities, (std::vector<std::string>{"Forced chat", "Forced chat", "In a shell",
                                                        "Forced chat", "Chat ended"}));
}

TEST_F(HotkeySession, TheShellIsComspecElseShellElseBinSh) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string program;
  };
  const std::vector<Case> cases = {
      {{{"COMSPEC", "/opt/dos/command"}, {"SHELL", "/bin/bash"}}, "/opt/dos/command"},
      {{{"SHELL", "/bin/bash"}}, "/bin/bash"},
      {{}, "/bin/sh"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    TearDown();
    SetUp();
    for (const auto& [k, v] : c.env) sim_->env[k] = v;
    sim_->LocalKey(1000, 0, 0x24);
    sim_->CallerTypes(2000, "\x11");
    EXPECT_EQ(RunChat(), 0);
    ASSERT_EQ(sim_->shells.size(), 1u);
    EXPECT_EQ(sim_->shells[0].program, c.program);
  }
}

TEST_F(HotkeySession, AShellThatCannotStartStillGivesTheScreenBack) {
  // Makes the host report that the shell didn't start. The attempt is still recorded in `shells`,
  // so its size is 1 all the same.
  sim_->shell_exit = -1;
  std::vector<host::Cell> before, after;
  sim_->LocalTypes(800, "still here");
  CellsAt(900, &before);
  sim_->LocalKey(1000, 0, 0x24);
  CellsAt(1500, &after);
  sim_->CallerTypes(2000, "\x11");
  EXPECT_EQ(RunChat(), 0);
  EXPECT_EQ(sim_->shells.size(), 1u);
  EXPECT_EQ(Rows(after, 1, 22), Rows(before, 1, 22));
}

// Nothing of the session runs while the shell does: the minutes are not
// counted (one change at most on return), the caller's bytes wait and are
// read after it, and a caller who hung up is found at once on return.
TEST_F(HotkeySession, TimeInTheShellIsNotCountedAndTheCallerWaits) {
  sim_->shell_ms = 5 * 60 * 1000;
  // Sent at 30 s, in the middle of the shell's five minutes, which last from 1 s to 301 s. The
  // rows are read at 301.5 s, soon after the return.
  sim_->CallerTypes(30000, "typed meanwhile");
  std::string bar2;
  sim_->LocalKey(1000, 0, 0x24);
  SnapshotRowAt(1000 + 5 * 60 * 1000 + 500, 25, &bar2);
  std::string caller_row;
  SnapshotRowAt(1000 + 5 * 60 * 1000 + 500, 14, &caller_row);
  sim_->CallerTypes(1000 + 5 * 60 * 1000 + 1000, "\x11");
  EXPECT_EQ(RunChat(), 0);
  EXPECT_NE(bar2.find("TimeON [00002]"), std::string::npos) << bar2;
  EXPECT_EQ(text::TrimRight(caller_row), "typed meanwhile");
  // An ordinary chat writes back 59. The five minutes in the shell cost one more, not five.
  EXPECT_EQ(WrittenBack().TimeLeft, 58);
}

TEST_F(HotkeySession, ACallerWhoHungUpDuringTheShellIsFoundOnReturn) {
  sim_->shell_ms = 60000;
  // The carrier goes at 5 s, but the shell runs from 1 s to 61 s, so the loss is logged at
  // 21:04:09 plus 61 s, which is 21:05:10. Nothing else is queued to end the chat.
  sim_->DropCarrier(5000);
  sim_->LocalKey(1000, 0, 0x24);
  EXPECT_EQ(RunChat(), 0);
  const std::string log = File("KQLOG.1");
  EXPECT_NE(log.find("> 21:05:10 [SYS] user dropped carrier\r\n> 21:05:10 Closing Session\r\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(WrittenBack().CarrierDrops, RemoteCaller().CarrierDrops + 1);
}

TEST_F(HotkeySession, ASystemDirectoryGoneAfterTheShellIsARunTimeError) {
  // The system files get a directory of their own, so that it can be moved away while the test's
  // directory stays.
  const std::string sys = dir_ / "sys";
  std::filesystem::create_directory(sys);
  sim_->env["EZY"] = sys;
  config_ = testing_support::ConfigImage(sys + "/");
  WriteFile(sys + "/CONFIG.EZY", config_);
  WriteFile(sys + "/CONSTANT.EZY", testing_support::ConstantImage("Mara Quill", "Sysop", "Harbour Town"));
  WriteFile(sys + "/exitinfo.1", Encode(RemoteCaller()));
  WriteFile(sys + "/ONLINE.BBS", std::string(3 * 128, '\0'));
  // Renames the directory while the shell runs, so the path the session started with no longer
  // exists when it returns. Error 3 is DOS's "path not found".
  sim_->during_shell = [&](host::SimHost&) { std::filesystem::rename(sys, dir_ / "moved"); };
  sim_->LocalKey(1000, 0, 0x24);
  sim_->CallerTypes(2000, "\x11");
  // Calls Run directly, because RunChat would write CONFIG.EZY to the outer directory and not to
  // `sys`.
  EXPECT_EQ(Run({"/F"}), 3);
}

}  // namespace

namespace {

// Every end of a chat gives the node's ONLINE.BBS slot back as the chat's
// own end does (the activity from before the chat, the caller's name): the
// caller's Ctrl-Q, a lost carrier, the inactivity watchdog, the sysop's
// Alt-H and a run-time error alike; the other nodes' slots stay untouched.
TEST_F(HotkeySession, EveryEndGivesTheNodesSlotBack) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    int code;
    const char* logged;
  };
  const std::vector<Case> cases = {
      {"orderly", [this] { sim_->CallerTypes(2000, "\x11"); }, 0, "Closing Session"},
      {"carrier_lost", [this] { sim_->DropCarrier(2000); }, 0, "[SYS] user dropped carrier"},
      {"inactivity", [] {}, 0, "[SYS] user didn't move"},
      {"alt_h", [this] { sim_->LocalKey(1000, 0, 0x23); }, 0, "[SYS] sysop kicked User"},
      {"run_time_error",
       [this] {
         std::filesystem::create_directory(dir_ / "FENROW.CAP");  // the capture cannot be written: error 5
         sim_->LocalKey(1000, 0, 0x1F);
       },
       5, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    c.arrange();
    std::string during;
    sim_->At(500, [&](host::SimHost&) { during = File("ONLINE.BBS"); });
    EXPECT_EQ(RunChat(), c.code);
    EXPECT_NE(File("KQLOG.1").find(c.logged), std::string::npos) << File("KQLOG.1");
    ASSERT_EQ(during.size(), 3 * 128u);
    EXPECT_EQ(during[72], '\x07') << "in chat";
    const std::string slots = File("ONLINE.BBS");
    ASSERT_EQ(slots.size(), 3 * 128u);
    EXPECT_EQ(static_cast<uint8_t>(slots[72]), 253);
    EXPECT_EQ(slots.substr(0, 13), std::string("\x0C") + "Ada Lovelace");
    EXPECT_EQ(slots.substr(128), std::string(2 * 128, '\0'));
  }
}

// A slot left showing a chat by a door that died (nothing holds its mark)
// is written back as this session's when it starts; one whose door still
// holds the mark (here: the test, as a live door would) is left alone.
TEST_F(HotkeySession, ASlotLeftInAChatByADeadDoorIsRepairedAtTheStart) {
  for (bool door_alive : {false, true}) {
    SCOPED_TRACE(door_alive ? "its door is alive" : "its door died");
    TearDown();
    SetUp();
    std::string left(3 * 128, '\0');
    left[0] = 9;
    left.replace(1, 9, "Gone Away");
    left[72] = 7;
    left[128 + 72] = 7;  // node 2's chat: not this node's business
    WriteFile(dir_ / "ONLINE.BBS", left);
    host::Files files({}, dir_.path());
    const host::Res held = files.Open(dir_ / "ONLINE.BBS", host::Access::Read, host::Share::DenyNone);
    ASSERT_TRUE(held.ok());
    if (door_alive) {
      ASSERT_TRUE(files.HoldMark(static_cast<int>(held.value), 0).ok());
    }
    std::string at_start;
    // The start, before any key: the repaired slot is there.
    sim_->At(300, [&](host::SimHost&) { at_start = File("ONLINE.BBS"); });
    sim_->LocalKey(200, 0, 0x23);  // ended at once, before the chat writes the slot itself
    WriteFile(dir_ / "CONFIG.EZY", config_);
    EXPECT_EQ(Run({}), 0);
    files.Close(static_cast<int>(held.value));
    ASSERT_EQ(at_start.size(), left.size());
    if (door_alive) {
      EXPECT_EQ(at_start, left);
    } else {
      EXPECT_EQ(static_cast<uint8_t>(at_start[72]), 253);
      EXPECT_EQ(at_start.substr(0, 13), std::string("\x0C") + "Ada Lovelace");
      EXPECT_EQ(at_start.substr(128), left.substr(128));
    }
  }
}

}  // namespace
