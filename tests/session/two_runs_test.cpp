// Runs one after another in one process: the state one run leaves behind
// (the sysop's status page, the chat's fonts, hold and exit hint, the output
// setting, the watchdogs' counts) is gone when the next starts. The same
// session run first and again after a run that changed all of it gives the
// same caller stream, writes, screen and files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <utility>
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

constexpr uint8_t kF2 = 0x3C;  // the status bar's second page

// The chat keys that change what outlives a key: typed first in the
// state a run starts from, then changed, then typed again.
void ChatKeys(host::SimHost& h, uint64_t at) {
  h.CallerTypes(at, "hello sysop\r");
  h.LocalTypes(at + 500, "abc def\r");
  h.LocalTypes(at + 1000, "\t?");   // the help page names the font and the hold
  h.LocalTypes(at + 1500, "\x15");  // Ctrl-U: the exit hint off
  h.LocalKey(at + 2000, 0, kF2);    // the status bar's page
  h.LocalTypes(at + 2500,
               "\x06\x04\x14"  // Ctrl-F, Ctrl-D, Ctrl-T: font, block cursor, hold
               "\x14");
  h.CallerTypes(at + 3000, "\x06");
  h.LocalTypes(at + 3500, "xyz\r\t?");
  h.CallerTypes(at + 4000, "later\r");
}

struct Script {
  const char* name;
  std::vector<std::string> args;
  std::function<void(host::SimHost&)> events;
};
void PrintTo(const Script& s, std::ostream* os) { *os << s.name; }

const std::vector<Script>& Scripts() {
  static const std::vector<Script> scripts = {
      {"ForcedChat",
       {"/F"},
       [](host::SimHost& h) {
         ChatKeys(h, 1000);
         h.LocalTypes(9000, "\x1b");
       }},
      {"PageAnsweredIntoAChat",
       {},
       [](host::SimHost& h) {
         h.CallerTypes(1000, "\r");  // no reason given
         h.LocalTypes(5000, "\r");   // the sysop answers
         ChatKeys(h, 7000);
         h.LocalTypes(15000, "\x1b");  // and ends the chat
       }},
  };
  return scripts;
}

class TwoRuns : public SessionTest, public ::testing::WithParamInterface<Script> {
 protected:
  struct Outcome {
    int code = -1;
    std::string tx;
    std::vector<std::pair<uint64_t, std::size_t>> writes;
    std::vector<host::Cell> cells;
    std::vector<std::vector<host::Cell>> screens;  // every quarter second
    std::vector<std::pair<bool, int>> page_notices;
    std::map<std::string, std::string> files;
  };

  // A fresh host and system directory for the script; collect false runs
  // it with every block written at once, a setting of its own run only.
  Outcome RunScript(const Script& script, bool collect = true) {
    SetUp();
    WriteFile(dir_ / "CONFIG.EZY", testing_support::ConfigImage(dir_.path() + "/"));
    WriteFile(dir_ / "CONSTANT.EZY", testing_support::ConstantImage("Mara Quill", "Sysop", "Harbour Town"));
    InstallExitInfo(RemoteCaller());
    ConnectCaller();
    WriteFile(dir_ / "ONLINE.BBS", std::string(3 * 128, '\0'));
    for (const char* f : {"duolin0.cfg", "Duolin0.ans"}) {
      std::filesystem::copy_file(std::string(DUOLIN_SOURCE_DIR) + "/data/sample/" + f, dir_ / f,
                                 std::filesystem::copy_options::overwrite_existing);
    }
    InstallTune("TONE 440 10\r\nWAIT 100\r\n");
    script.events(*sim_);
    Outcome o;
    for (uint64_t ms = 0; ms <= 16000; ms += 250)
      sim_->At(ms, [&o](host::SimHost& h) { o.screens.push_back(h.screen().Cells()); });
    if (collect) {
      o.code = Run(script.args);
    } else {
      rt::SetHost(sim_.get());
      app::ResetAll();
      term::Out.CollectTurns = false;
      o.code = app::RunSession(*sim_, script.args);
    }
    o.tx = sim_->tx;
    o.writes = sim_->tx_writes;
    o.cells = sim_->screen().Cells();
    o.page_notices = sim_->page_notices;
    for (const char* f : {"KQLOG.1", "DUOLIN1.LOG", "exitinfo.1", "ONLINE.BBS"})
      o.files[f] = Has(f) ? File(f) : "(none)";
    return o;
  }
};

TEST_P(TwoRuns, TheNextRunStartsFromTheSameState) {
  const Outcome first = RunScript(GetParam());
  ASSERT_EQ(first.code, 0);
  // The run did change what a reset must undo: both sides typed in the
  // first font, then in another.
  const std::string& log = first.files.at("DUOLIN1.LOG");
  for (const char* line : {"SYSOP: abc def", "USER : hello sysop", "SYSOP: XYZ", "USER : LaTeR"})
    ASSERT_NE(log.find(line), std::string::npos) << line << " in\n" << log;
  // Between them, every script, each block written at once.
  for (const Script& other : Scripts()) {
    const Outcome between = RunScript(other, false);
    EXPECT_EQ(between.code, 0) << other.name;
    if (std::string(other.name) == GetParam().name) {
      EXPECT_EQ(between.tx, first.tx);
      EXPECT_GT(between.writes.size(), first.writes.size()) << "the run between wrote every block at once";
    }
  }
  const Outcome again = RunScript(GetParam());
  EXPECT_EQ(again.code, first.code);
  EXPECT_TRUE(again.tx == first.tx)
      << "the caller's stream differs from byte "
      << std::mismatch(again.tx.begin(), again.tx.end(), first.tx.begin(), first.tx.end()).first -
             again.tx.begin();
  EXPECT_EQ(again.writes, first.writes);
  ASSERT_EQ(again.screens.size(), first.screens.size());
  for (std::size_t i = 0; i < first.screens.size(); ++i) {
    if (again.screens[i] == first.screens[i]) continue;
    ADD_FAILURE() << "the local screen differs first at " << i * 250 << " ms";
    break;
  }
  EXPECT_TRUE(again.cells == first.cells) << "the local screen differs at the end";
  EXPECT_EQ(again.page_notices, first.page_notices);
  for (const auto& [name, bytes] : first.files) EXPECT_EQ(again.files.at(name), bytes) << name;
}

INSTANTIATE_TEST_SUITE_P(Sessions, TwoRuns, ::testing::ValuesIn(Scripts()),
                         [](const ::testing::TestParamInfo<Script>& i) { return std::string(i.param.name); });

}  // namespace
