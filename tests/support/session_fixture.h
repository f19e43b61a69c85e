// A whole session on the simulated host, in a temporary system directory.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/caller.h"
#include "host/sim/host.h"

namespace testing_support {

// A fresh directory under $TMPDIR, removed with its contents at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  // Removes the directory and makes a new, empty one.
  void Renew();
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

void WriteFile(const std::string& path, const std::string& bytes);
std::string ReadFile(const std::string& path);
bool Exists(const std::string& path);

// The run-time error code fn raised, or -1 when it returned normally.
int RunTimeErrorOf(const std::function<void()>& fn);

// CONFIG.EZY and CONSTANT.EZY images with the fields the system reads.
std::string ConfigImage(const std::string& online_path = "", uint8_t msg_check_seconds = 0);
std::string ConstantImage(const std::string& sysop, const std::string& alias, const std::string& location);

// An EXITINFO record for a remote caller.
core::CallerRecord RemoteCaller();
std::string Encode(const core::CallerRecord& r);

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Writes the sample sysop's Ezycom files into the system directory.
  void InstallEzycom();
  void InstallExitInfo(const core::CallerRecord& r, int node = 1);
  // Configures a line with carrier (a remote caller on a CP437 terminal:
  // DUOLIN_CHARSET=cp437).
  void ConnectCaller();
  // A tune for the page in the program's directory. The empty tune is a
  // silent page for the whole countdown: a test whose page only leads to the
  // session's end has the side that gives the reason press Esc after Enter.
  void InstallTune(const std::string& text = "", const std::string& name = "TUNE.KQP");

  int Run(const std::vector<std::string>& args = {});

  std::string File(const std::string& name) const { return ReadFile(dir_ / name); }
  bool Has(const std::string& name) const { return Exists(dir_ / name); }
  // Row text (80 bytes) and attributes of the local screen.
  std::string Row(int row) const;
  std::string Attrs(int row) const;
  // Row text without its trailing blanks.
  std::string RowTrim(int row) const;

  // Takes a copy of a screen row at a moment of the session.
  void SnapshotRowAt(uint64_t ms, int row, std::string* out);

  TempDir dir_;
  std::unique_ptr<host::SimHost> sim_;
};

}  // namespace testing_support
