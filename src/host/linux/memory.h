// What the door could still allocate, as the status bar shows it: the
// smallest of what the system has available, what the process's address
// space and data limits leave, and what its memory cgroup leaves.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace host {

// Each figure in bytes; UINT64_MAX where there is no such bound.
struct MemoryFigures {
  uint64_t available = UINT64_MAX;                      // MemAvailable of /proc/meminfo
  uint64_t as_limit = UINT64_MAX, as_used = 0;          // RLIMIT_AS, VmSize
  uint64_t data_limit = UINT64_MAX, data_used = 0;      // RLIMIT_DATA, VmData
  uint64_t cgroup_limit = UINT64_MAX, cgroup_used = 0;  // memory.max, memory.current
};

// The smallest room left, cut to what a signed 32-bit field shows.
uint32_t FreeBytes(const MemoryFigures& m);

// "Key:   123 kB" of a /proc text (meminfo, status) in bytes; UINT64_MAX
// when the key is missing.
uint64_t ProcKbField(std::string_view text, std::string_view key);

// A small file of the kernel's (/proc, /sys) read whole; empty when it
// cannot be read. Plain read(2): the programs link no stream library.
std::string ReadKernelFile(const char* path);

// The figures of this process now.
MemoryFigures ReadMemoryFigures();

}  // namespace host
