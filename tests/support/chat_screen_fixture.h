// Shared set-up of the chat screen, configuration, clock and scroller tests:
// a remote caller on the simulated host started at a chosen date and time,
// a fresh system directory that is also the chat files' directory, and the
// chat screen's local window (rows 1 to 23 above the status bar).
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "app/run.h"
#include "core/caller.h"
#include "core/runtime.h"
#include "core/session.h"
#include "host/sim/host.h"
#include "support/session_fixture.h"
#include "term/fossil.h"
#include "term/input.h"
#include "term/output.h"

namespace chat_screen_test {

class ChatScreenTest : public ::testing::Test {
 protected:
  void SetUp() override { Start(host::DateTime{1997, 3, 5, 21, 4, 9, 0, 3}); }
  void TearDown() override {
    rt::SetHost(nullptr);
    sim_.reset();
  }

  // A new directory and host whose clock starts at `start`.
  void Start(host::DateTime start) {
    rt::SetHost(nullptr);
    sim_.reset();
    dir_ = std::make_unique<testing_support::TempDir>();
    sim_ = std::make_unique<host::SimHost>(dir_->path(), start);
    rt::SetHost(sim_.get());
    app::ResetAll();
    core::Session.SystemPath = Dir();
    core::Session.AnsPath = Dir();
    core::Caller.TimeLeft = 60;
    core::Caller.ComPort = 1;
    core::Caller.Handle = "Countess";
    core::Caller.SysopAlias = "Sysop";
    term::Watch.InactivitySeconds = 300;
    // The first Tick would count a minute and redraw the status bar in the
    // middle of a test's output; it has happened already.
    term::Watch.TickSecond = start.second;
    term::Watch.TickMinute = start.minute;
    sim_->line_present = true;
    sim_->carrier = true;
    term::FossilInit(1);
    core::Flags.LocalMode = false;
    sim_->screen().Window(1, 1, 80, 23);
    seen_ = 0;
  }

  std::string Dir() const { return dir_->path() + "/"; }
  void Write(const std::string& name, const std::string& bytes) const {
    testing_support::WriteFile(dir_->path() + "/" + name, bytes);
  }
  // Lines joined with CR LF, each ended by one.
  static std::string Lines(std::initializer_list<std::string> lines) {
    std::string s;
    for (const std::string& l : lines) s += l + "\r\n";
    return s;
  }

  // What the caller received since the last call.
  std::string Sent() {
    term::FlushOutput();  // what the line gets once the door waits or takes the next key
    std::string s = sim_->tx.substr(seen_);
    seen_ = sim_->tx.size();
    return s;
  }
  std::string Row(int row) const { return sim_->screen().RowText(row); }
  std::string RowTrim(int row) const { return text::TrimRight(Row(row)); }
  // Characters [col, col + n) of a row.
  std::string Cells(int col, int row, int n) const { return Row(row).substr(col - 1, n); }
  uint8_t AttrAt(int col, int row) const { return sim_->screen().At(col, row).attr; }
  int CursorX() const { return sim_->screen().WhereX(); }
  int CursorY() const { return sim_->screen().WhereY(); }

  static int ErrorOf(const std::function<void()>& fn) { return testing_support::RunTimeErrorOf(fn); }

  std::unique_ptr<testing_support::TempDir> dir_;
  std::unique_ptr<host::SimHost> sim_;
  std::size_t seen_ = 0;
};

}  // namespace chat_screen_test
