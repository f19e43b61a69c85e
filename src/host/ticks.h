// The BIOS timer's ticks: 1193182/65536 per second, counted from the
// monotonic clock. Every place that turns ticks into milliseconds or back
// uses these two, so the simulated and the real host agree with the door.
#pragma once

#include <cstdint>

namespace host {

constexpr uint64_t kTickClockHz = 1193182;  // the timer's input clock
constexpr uint64_t kTickDivisor = 65536;    // its counter's full period

// The tick count at a moment of the monotonic clock (whole ticks passed).
constexpr uint32_t TicksAtNs(uint64_t ns) {
  return static_cast<uint32_t>(static_cast<unsigned __int128>(ns) * kTickClockHz /
                               (kTickDivisor * 1000000000ull));
}

// The first whole millisecond at which the tick count has reached ticks:
// rounded up, so that a wake at it never comes a tick early.
constexpr uint64_t MsWhenTicksReach(uint64_t ticks) {
  return (ticks * kTickDivisor * 1000 + kTickClockHz - 1) / kTickClockHz;
}

}  // namespace host
