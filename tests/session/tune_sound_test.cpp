// A tune file played by a whole page on the virtual clock, the speaker's
// tone list rendered as the wav: backend renders it, and the sound measured
// back: each tone's pitch by its zero crossings, each tone's and pause's
// length in whole ticks of the 18.2 Hz clock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/codec/wav.h"
#include "support/session_fixture.h"

namespace {

namespace wav = host::wav;
using testing_support::SessionTest;

constexpr double kTickMs = 65536.0 * 1000.0 / 1193182.0;

struct Piece {
  bool tone = false;
  double hz = 0;
  double ms = 0;
};

std::vector<Piece> Measure(const std::vector<int16_t>& s) {
  std::vector<Piece> out;
  std::size_t i = 0;
  while (i < s.size()) {
    const bool tone = s[i] != 0;
    std::size_t j = i;
    while (j < s.size() && (s[j] != 0) == tone) ++j;
    Piece p{tone, 0, (j - i) * 1000.0 / wav::kRate};
    std::vector<std::size_t> rises;
    for (std::size_t k = i + 1; tone && k < j; ++k)
      if (s[k - 1] < 0 && s[k] > 0) rises.push_back(k);
    if (rises.size() >= 2)
      p.hz = wav::kRate * (rises.size() - 1.0) / static_cast<double>(rises.back() - rises.front());
    out.push_back(p);
    i = j;
  }
  return out;
}

TEST_F(SessionTest, ATuneSoundsAtItsPitchesForWholeTicks) {
  // WAIT 0 and the short first tone bring the tune onto the tick; from then
  // on every line lasts (count div 60 + 1) ticks.
  InstallTune(
      "; measured\r\nWAIT 0\r\nTONE 440 5\r\nWAIT 60\r\nTONE 880 11\r\nWAIT 120\r\nTONE 1320 30\r\n"
      "TONE 10 11\r\nTONE 660 5\r\n");
  InstallEzycom();
  sim_->LocalTypes(2000, "\r");  // the reason
  Run();
  std::vector<wav::Tone> tones;
  for (auto [ms, hz] : sim_->sounds) tones.push_back({ms, hz});
  ASSERT_FALSE(tones.empty());
  EXPECT_EQ(tones.back().hz, 0u) << "silence at the end";
  const std::vector<Piece> got = Measure(wav::Render(tones, tones.back().at_ms));
  struct Want {
    double hz;  // 0: a pause
    int ticks;  // 0: not checked (the tone that finds the tick)
  };
  // TONE 10 is below the speaker's lowest tone: a pause of its length. The
  // tune then starts again: WAIT 0 (one tick) and the first tone, now a
  // whole tick long, round after round until the page gives up.
  const Want want[] = {{440, 0}, {0, 2},   {880, 2}, {0, 3},   {1320, 6},
                       {0, 2},   {660, 1}, {0, 1},   {440, 1}, {0, 2}};
  ASSERT_GT(got.size(), std::size(want));
  for (std::size_t i = 0; i < std::size(want); ++i) {
    SCOPED_TRACE("piece " + std::to_string(i));
    EXPECT_EQ(got[i].tone, want[i].hz != 0);
    if (want[i].hz != 0) {
      EXPECT_NEAR(got[i].hz, want[i].hz, want[i].hz * 0.01);
    }
    // Tick changes fall on whole milliseconds of the clock: within 1 ms.
    if (want[i].ticks != 0) {
      EXPECT_NEAR(got[i].ms, want[i].ticks * kTickMs, 1.0);
    }
  }
}

}  // namespace
