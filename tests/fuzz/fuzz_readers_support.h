// Shared by the reader fuzz targets: one simulated host over a temporary
// system directory made once per process, and a fresh run state per input.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "app/run.h"
#include "core/runtime.h"
#include "core/session.h"
#include "host/sim/host.h"
#include "support/session_fixture.h"

namespace fuzz_readers {

inline void Check(bool ok) {
  if (!ok) std::abort();
}

struct Env {
  testing_support::TempDir dir;
  host::SimHost sim{dir.path(), host::DateTime{1997, 3, 5, 21, 4, 9, 0, 3}};
  std::string Path(const std::string& name) const { return dir.path() + "/" + name; }
  void Write(const std::string& name, const uint8_t* data, std::size_t n) const {
    std::ofstream f(Path(name), std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(n));
  }
  void Write(const std::string& name, const std::string& s) const {
    Write(name, reinterpret_cast<const uint8_t*>(s.data()), s.size());
  }
  // A clean run: every subsystem reset, the system directory set.
  void Begin() {
    rt::SetHost(&sim);
    app::ResetAll();
    sim.console.clear();
    sim.env.clear();
    core::Session.SystemPath = dir.path() + "/";
  }
};

inline Env& TheEnv() {
  static Env* env = new Env;  // lives for the process; the directory stays
  return *env;
}

inline bool HasLowerCase(const std::string& s) {
  for (char c : s)
    if (c >= 'a' && c <= 'z') return true;
  return false;
}

}  // namespace fuzz_readers
