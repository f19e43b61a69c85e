// Fuzz target for ANSI file display: any bytes as a screen file, shown to a
// remote caller. Files up to 64000 bytes go to the caller byte for byte,
// larger ones not at all; the local copy keeps the cursor in the window
// above the status bar and never touches the status bar's rows.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/caller.h"
#include "fuzz_readers_support.h"
#include "term/ansi.h"
#include "term/ansifile.h"
#include "term/fossil.h"
#include "term/input.h"
#include "term/output.h"

namespace {

using fuzz_readers::Check;
using fuzz_readers::TheEnv;

const host::Cell kBar{'#', 0x70};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  auto& env = TheEnv();
  env.Begin();
  host::SimHost& sim = env.sim;
  // A remote caller, and a Tick that has nothing to redraw.
  core::Caller.ComPort = 1;
  const host::DateTime now = sim.Now();
  term::Watch.TickSecond = now.second;
  term::Watch.TickMinute = now.minute;
  sim.line_present = true;
  sim.carrier = true;
  sim.tx.clear();
  term::FossilInit(1);
  core::Flags.LocalMode = false;
  host::Screen& scr = sim.screen();
  scr.Window(1, 1, 80, 25);
  scr.SetTextAttr(7);
  scr.ClrScr();
  for (int row = 24; row <= 25; ++row)
    for (int col = 1; col <= 80; ++col) scr.Put(col, row, kBar);
  scr.Window(1, 1, 80, 23);
  term::Ansi.Reset();

  env.Write("F.ANS", data, size);
  const bool shown = term::ShowAnsiFile(env.Path("F.ANS"));
  term::FlushOutput();  // as the door's next wait hands it over
  Check(shown == (size <= 64000));
  Check(sim.tx == (shown ? std::string(reinterpret_cast<const char*>(data), size) : std::string()));
  Check(scr.WinTop() == 1 && scr.WinBottom() == 23 && scr.WinLeft() == 1 && scr.WinRight() == 80);
  Check(scr.CursorRow() >= 1 && scr.CursorRow() <= 23 && scr.CursorCol() >= 1 && scr.CursorCol() <= 80);
  for (int row = 24; row <= 25; ++row)
    for (int col = 1; col <= 80; ++col) Check(scr.At(col, row) == kBar);
  return 0;
}
