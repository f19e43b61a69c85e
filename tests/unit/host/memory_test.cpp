// The status bar's MEMAVAIL figure: the smallest room any bound leaves, cut
// to a signed 32-bit field, and the /proc fields it is read from.
#include "host/linux/memory.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

using host::MemoryFigures;

// Stands for a figure that is unknown or a limit that isn't set; ProcKbField also returns it when
// it finds no value.
constexpr uint64_t kNone = UINT64_MAX;
constexpr uint64_t MB = 1024 * 1024;

// After the available memory come pairs of limit and use. Each pair leaves limit minus use, and
// the smallest room wins: 600 - 500 = 100 MB beats 900 MB available. Use beyond a limit gives 0
// instead of wrapping round, and 64 GB is cut to INT32_MAX.
TEST(MemAvail, SmallestRoomCutToTheField) {
  struct Case {
    const char* name;
    MemoryFigures m;
    uint32_t want;
  } cases[] = {
      {"system_only", {300 * MB, kNone, 0, kNone, 0, kNone, 0}, 300 * MB},
      {"address_space_limit", {900 * MB, 600 * MB, 500 * MB, kNone, 0, kNone, 0}, 100 * MB},
      {"data_limit", {900 * MB, kNone, 0, 200 * MB, 150 * MB, kNone, 0}, 50 * MB},
      {"cgroup", {900 * MB, kNone, 0, kNone, 0, 512 * MB, 500 * MB}, 12 * MB},
      {"limit_already_passed", {900 * MB, 100 * MB, 200 * MB, kNone, 0, kNone, 0}, 0},
      {"more_than_the_field_holds", {64ull * 1024 * MB, kNone, 0, kNone, 0, kNone, 0}, INT32_MAX},
      {"nothing_known", {}, INT32_MAX},
  };
  for (const Case& c : cases) EXPECT_EQ(host::FreeBytes(c.m), c.want) << c.name;
}

TEST(MemAvail, ProcFieldsInBytes) {
  const char* meminfo =
      "MemTotal:       16303428 kB\nMemFree:         1010908 kB\nMemAvailable:    9020604 kB\n";
  EXPECT_EQ(host::ProcKbField(meminfo, "MemAvailable"), 9020604ull * 1024);
  EXPECT_EQ(host::ProcKbField(meminfo, "MemTotal"), 16303428ull * 1024);
  EXPECT_EQ(host::ProcKbField(meminfo, "Mem"), kNone) << "a prefix of a key is no key";
  EXPECT_EQ(host::ProcKbField(meminfo, "SwapFree"), kNone);
  // A key that is there without a number reads the same as a missing key.
  EXPECT_EQ(host::ProcKbField("VmData:\tjunk\n", "VmData"), kNone);
}

TEST(MemAvail, ThisProcessHasAFigure) {
  const MemoryFigures m = host::ReadMemoryFigures();
  // Checked apart from FreeBytes, which turns unknown figures into INT32_MAX and would pass the
  // last check even if nothing had been read.
  EXPECT_NE(m.available, kNone) << "MemAvailable not read from /proc/meminfo";
  EXPECT_GT(m.as_used, 0u) << "VmSize not read from /proc/self/status";
  EXPECT_GT(host::FreeBytes(m), 0u);
}

}  // namespace
