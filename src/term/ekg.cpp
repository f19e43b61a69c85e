// The inactivity warning: a heart monitor over the TXT\KQEKG.ANS picture
// while the last 30 seconds of the inactivity countdown run.
#include <array>
#include <string>
#include <vector>

#include "core/runtime.h"
#include "core/session.h"
#include "core/text.h"
#include "term/ansifile.h"
#include "term/input.h"
#include "term/output.h"

namespace term {

// Row offset for one step of a heartbeat, negative being up: steps 1 to 5 climb to -5, 6 to 13
// fall from -4 to 3, 14 and 15 return through 2 and 1. Other steps are flat, and so is the whole
// line below 5 seconds.
int8_t EkgOffset(int8_t step) {
  if (Watch.InactivitySeconds < 5) return 0;
  if (step >= 1 && step <= 5) return static_cast<int8_t>(-step);
  if (step >= 6 && step <= 13) return static_cast<int8_t>(step - 10);
  if (step == 14 || step == 15) return static_cast<int8_t>(16 - step);
  return 0;
}

namespace {

// sin(c * 4.5 degrees) for a whole turn of c, worked out when the door is
// compiled: the one sine of the door needs no maths library at run time.
constexpr int kWaveSteps = 80;

constexpr double SineOfSteps(int c) {
  constexpr double kPi = 3.14159265358979323846;
  int deg_x2 = (c % kWaveSteps) * 9;  // twice the angle in degrees, 0..711
  if (deg_x2 > 360) deg_x2 -= 720;    // -360..360: the angle within -180..180
  const double x = deg_x2 * kPi / 360.0;
  double term = x, sum = x;
  for (int k = 1; k < 20; ++k) {
    term *= -x * x / ((2 * k) * (2 * k + 1));
    sum += term;
  }
  return sum;
}

constexpr std::array<double, kWaveSteps> kSine = [] {
  std::array<double, kWaveSteps> t{};
  for (int c = 0; c < kWaveSteps; ++c) t[static_cast<std::size_t>(c)] = SineOfSteps(c);
  return t;
}();

void Block(int row, int col) {
  SendText("\x1b[" + text::IntToStr(row) + ";" + text::IntToStr(col) + "H\xDB");
}

}  // namespace

int EkgWave(uint8_t amplitude, int c) {
  const double a = amplitude * kSine[static_cast<std::size_t>(((c % kWaveSteps) + kWaveSteps) % kWaveSteps)];
  return static_cast<int>(a < 0 ? a - 0.5 : a + 0.5);
}

bool InactivityWarning() {
  host::Screen& scr = rt::TheHost().screen();
  uint8_t saved_row = static_cast<uint8_t>(scr.WhereY());
  uint8_t saved_col = static_cast<uint8_t>(scr.WhereX());
  uint8_t saved_attr = scr.TextAttr();
  // The first 80 x 25 cells, as the text screen's first 4000 bytes.
  std::vector<host::Cell> saved(scr.Cells().begin(), scr.Cells().begin() + 80 * 25);
  Watch.EkgShown = true;
  ClearScreen();
  ShowAnsiFile(core::Session.SystemPath + "TXT\\KQEKG.ANS");
  uint8_t amplitude = 8, head = 1, phase = 0;
  uint8_t own_second = rt::TheHost().Now().second;
  do {
    for (int i = 1; i <= 8; ++i) {
      if (!(i < head && head < i + 79)) continue;
      int c = head - i;
      if (Watch.InactivitySeconds > 5) {
        uint8_t f = i == 1 ? 14 : i == 2 ? 12 : i <= 7 ? 4 : 0;
        if (Watch.InactivitySeconds <= 10) f = 0;
        SetColour(f, 0);
        Block(12 + EkgWave(amplitude, c), c);
      }
      uint8_t f = i == 1 ? 15 : i == 2 ? 7 : i <= 7 ? 8 : 0;
      SetColour(f, 0);
      Block(12 + EkgOffset(static_cast<int8_t>(phase - i)), c);
    }
    uint8_t now_second = rt::TheHost().Now().second;
    if (now_second != own_second) {
      own_second = now_second;
      GotoXY(71, 22);
      SendText("\x1b[0;30;47m" + text::IntToStrZero(Watch.InactivitySeconds, 2));
    }
    phase = static_cast<uint8_t>(phase + 1);
    if (phase > 56 - Watch.InactivitySeconds) phase = 1;
    head = static_cast<uint8_t>(head + 1);
    WaitRunningNothing(25);
    if (head > 87) {
      if (amplitude > 0) --amplitude;
      head = 1;
    }
  } while (!Watchdogs());
  GetKey();
  Watch.EkgShown = false;
  ClearScreen();
  std::vector<host::Cell> cells = scr.Cells();
  std::copy(saved.begin(), saved.end(), cells.begin());
  scr.SetCells(cells);
  ResendScreen();
  SetColour(saved_attr & 15, saved_attr >> 4);
  GotoXY(saved_col, saved_row);
  return true;
}

}  // namespace term
