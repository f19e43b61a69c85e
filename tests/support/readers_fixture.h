// Shared set-up of the reader tests (caller record, control file, Ezycom):
// a fresh system directory on the simulated host, every subsystem reset.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "app/run.h"
#include "core/runtime.h"
#include "core/session.h"
#include "host/sim/host.h"
#include "support/session_fixture.h"

namespace readers_test {

class ReadersTest : public ::testing::Test {
 protected:
  void SetUp() override { Fresh(); }
  void TearDown() override {
    rt::SetHost(nullptr);
    sim_.reset();
  }

  // A new directory and host; used between the rows of a table as well.
  void Fresh() {
    sim_.reset();
    dir_ = std::make_unique<testing_support::TempDir>();
    sim_ = std::make_unique<host::SimHost>(dir_->path(), host::DateTime{1997, 3, 5, 21, 4, 9, 0, 3});
    rt::SetHost(sim_.get());
    app::ResetAll();
    core::Session.SystemPath = Dir();
  }

  std::string Dir() const { return dir_->path() + "/"; }
  std::string Path(const std::string& name) const { return Dir() + name; }
  void Write(const std::string& name, const std::string& bytes) const {
    testing_support::WriteFile(Path(name), bytes);
  }
  std::string Read(const std::string& name) const { return testing_support::ReadFile(Path(name)); }

  // The run-time error code fn raised, or -1 when it returned normally.
  static int ErrorOf(const std::function<void()>& fn) { return testing_support::RunTimeErrorOf(fn); }

  std::unique_ptr<testing_support::TempDir> dir_;
  std::unique_ptr<host::SimHost> sim_;
};

}  // namespace readers_test
