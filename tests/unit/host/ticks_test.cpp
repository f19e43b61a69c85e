// The timer's ticks and milliseconds: the one conversion the door's waits
// and both hosts use, so a wake computed from it lands on its tick.
#include "host/ticks.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "host/sim/host.h"

namespace {

TEST(Ticks, CountAtKnownMoments) {
  struct Case {
    uint64_t ns;
    uint32_t ticks;
  };
  for (const Case& c : {Case{0, 0}, Case{54'000'000, 0}, Case{55'000'000, 1}, Case{1'000'000'000, 18},
                        Case{3600'000'000'000, 65543}, Case{86400'000'000'000, 1573042}}) {
    SCOPED_TRACE(c.ns);
    EXPECT_EQ(host::TicksAtNs(c.ns), c.ticks);
  }
}

// Each tick's millisecond is the first one at which the count has reached
// it: a wake at it is never a tick early, nor a millisecond late (the tick
// of 596588 is one where rounding down and adding one comes a ms late).
TEST(Ticks, MillisecondIsTheFirstThatReachesTheTick) {
  struct Case {
    uint64_t ticks, ms;
  };
  for (const Case& c :
       {Case{0, 0}, Case{1, 55}, Case{2, 110}, Case{18, 989}, Case{19, 1044}, Case{596588, 32767836}}) {
    SCOPED_TRACE(c.ticks);
    EXPECT_EQ(host::MsWhenTicksReach(c.ticks), c.ms);
  }
  for (uint64_t t : {uint64_t{1}, uint64_t{3}, uint64_t{596588}, uint64_t{596591}, uint64_t{1193179}}) {
    for (uint64_t d = 0; d < 40000; d += 7) {
      const uint64_t tick = t + d;
      const uint64_t ms = host::MsWhenTicksReach(tick);
      ASSERT_GE(host::TicksAtNs(ms * 1000000), tick) << tick;
      ASSERT_LT(host::TicksAtNs((ms - 1) * 1000000), tick) << tick;
    }
  }
}

// The simulated host counts its ticks by the same function: the tick a wait
// was computed for has come when the virtual clock reaches its millisecond.
TEST(Ticks, SimulatedHostReachesTheTickAtItsMillisecond) {
  host::SimHost sim("/nonexistent", host::DateTime{1997, 3, 5, 21, 4, 9, 0, 3});
  uint32_t mark = 0;
  for (int step = 0; step < 400; ++step) {
    const uint64_t at = host::MsWhenTicksReach(static_cast<uint64_t>(mark) + 3);
    sim.Sleep(static_cast<uint32_t>(at - 1 - sim.now_ms()));
    ASSERT_LT(sim.BiosTicks(), mark + 3) << step;
    sim.Sleep(1);
    ASSERT_EQ(sim.BiosTicks(), mark + 3) << step;
    mark = sim.BiosTicks();
  }
}

}  // namespace
