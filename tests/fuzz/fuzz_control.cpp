// Fuzz target for the control file: any bytes as orvane.ctl through the
// start-up reader and both walks of the section; keys and values keep their
// limits and only the four start-up settings change.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/control.h"
#include "fuzz_readers_support.h"

namespace {

using fuzz_readers::Check;
using fuzz_readers::HasLowerCase;
using fuzz_readers::TheEnv;

void CheckLine(const core::ControlLine& cl) {
  Check(cl.key.size() <= 20 && !HasLowerCase(cl.key) && cl.key.find(' ') == std::string::npos);
  Check(cl.value.size() <= 100);
  Check(cl.value.empty() || (cl.value.front() != ' ' && cl.value.back() != ' '));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  auto& env = TheEnv();
  env.Begin();
  env.Write("orvane.ctl", data, size);
  core::Session.UseEzycom = true;
  core::Session.AnsPath = "HOME\\";
  core::Session.PagePath = "HOME\\";
  core::Session.AnimPath = "ANIM\\";
  core::Session.Node = 7;
  core::ReadControlFile("DUOLIN");
  Check(core::Session.AnsPath.size() <= 60 && core::Session.PagePath.size() <= 60 &&
        core::Session.AnimPath.size() <= 60);
  Check(core::Session.Node == 7);
  // "FOUND" without a line end, once per section start.
  const std::string& con = env.sim.console;
  Check(con.size() % 5 == 0);
  for (std::size_t i = 0; i < con.size(); i += 5) Check(con.compare(i, 5, "FOUND") == 0);

  for (bool whole_line : {false, true}) {
    env.sim.console.clear();
    std::size_t n = 0;
    core::ForEachSectionLine("duolin", whole_line, false, [&](const core::ControlLine& cl) {
      CheckLine(cl);
      // The first line handed over is always a section start.
      Check(n++ > 0 || cl.key == "[DUOLIN]");
    });
    Check(env.sim.console.empty());
  }

  // The splitter on the raw input as one line.
  std::string line(reinterpret_cast<const char*>(data), size < 300 ? size : 300);
  core::ControlLine cl;
  bool ok = core::SplitControlLine(line, &cl);
  Check(ok == (line.size() > 2));
  CheckLine(cl);
  return 0;
}
