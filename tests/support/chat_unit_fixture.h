// Shared set-up of the chat and line-editor unit tests: a remote caller on
// the simulated host (so every byte the caller receives can be checked), the
// chat screen's local window (rows 1 to 23) and an open chat log.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/run.h"
#include "core/caller.h"
#include "core/log.h"
#include "core/runtime.h"
#include "core/session.h"
#include "host/sim/host.h"
#include "support/session_fixture.h"
#include "term/fossil.h"
#include "term/input.h"
#include "term/output.h"

namespace chat_unit {

class RemoteLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim_ = std::make_unique<host::SimHost>(dir_.path(), host::DateTime{1997, 3, 5, 21, 4, 9, 0, 3});
    rt::SetHost(sim_.get());
    app::ResetAll();
    core::Session.SystemPath = dir_.path() + "/";
    core::Caller.TimeLeft = 60;
    core::Caller.ComPort = 1;
    term::Watch.InactivitySeconds = 300;
    // The first Tick counts its minute and redraws the status bar; that
    // happens here, not in the middle of a test's output.
    term::Watch.TickSecond = 9;
    term::Watch.TickMinute = 4;
    sim_->line_present = true;
    sim_->carrier = true;
    term::FossilInit(1);
    core::Flags.LocalMode = false;
    sim_->screen().Window(1, 1, 80, 23);
  }
  void TearDown() override {
    core::CloseChatLog();
    rt::SetHost(nullptr);
    sim_.reset();
  }

  // What the caller received since the last call.
  std::string Sent() {
    term::FlushOutput();  // what the line gets once the door waits or takes the next key
    std::string s = sim_->tx.substr(seen_);
    seen_ = sim_->tx.size();
    return s;
  }
  std::string RowTrim(int row) const { return text::TrimRight(sim_->screen().RowText(row)); }
  uint8_t AttrAt(int col, int row) const { return sim_->screen().At(col, row).attr; }
  int CursorX() const { return sim_->screen().WhereX(); }
  int CursorY() const { return sim_->screen().WhereY(); }
  std::string File(const std::string& name) const { return testing_support::ReadFile(dir_ / name); }

  testing_support::TempDir dir_;
  std::unique_ptr<host::SimHost> sim_;
  std::size_t seen_ = 0;
};

}  // namespace chat_unit
