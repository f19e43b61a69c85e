#include "host/linux/memory.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>

namespace host {

std::string ReadKernelFile(const char* path) {
  std::string out;
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  ::close(fd);
  return out;
}

namespace {

uint64_t Limit(int resource) {
  struct rlimit rl;
  if (::getrlimit(resource, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return UINT64_MAX;
  return static_cast<uint64_t>(rl.rlim_cur);
}

// A cgroup v2 file of one number ("max" for none); UINT64_MAX when absent.
uint64_t CgroupNumber(const std::string& path) {
  std::string s = ReadKernelFile(path.c_str());
  if (s.empty() || s.compare(0, 3, "max") == 0) return UINT64_MAX;
  char* end = nullptr;
  unsigned long long v = std::strtoull(s.c_str(), &end, 10);
  return end == s.c_str() ? UINT64_MAX : static_cast<uint64_t>(v);
}

// Usage can exceed a limit that was lowered later; the room is then 0, where unsigned subtraction
// would wrap to a huge value.
uint64_t Room(uint64_t limit, uint64_t used) {
  if (limit == UINT64_MAX) return UINT64_MAX;
  return limit > used ? limit - used : 0;
}

}  // namespace

uint32_t FreeBytes(const MemoryFigures& m) {
  uint64_t room = std::min({m.available, Room(m.as_limit, m.as_used), Room(m.data_limit, m.data_used),
                            Room(m.cgroup_limit, m.cgroup_used)});
  return static_cast<uint32_t>(std::min<uint64_t>(room, INT32_MAX));
}

uint64_t ProcKbField(std::string_view text, std::string_view key) {
  for (std::size_t at = 0; at < text.size();) {
    std::size_t eol = text.find('\n', at);
    if (eol == std::string_view::npos) eol = text.size();
    std::string_view line = text.substr(at, eol - at);
    at = eol + 1;
    // The colon must follow the key directly, so a longer name starting with the key does not
    // match; the size test keeps that index inside the line.
    if (line.size() <= key.size() || line.substr(0, key.size()) != key || line[key.size()] != ':') continue;
    std::string rest(line.substr(key.size() + 1));
    char* end = nullptr;
    unsigned long long kb = std::strtoull(rest.c_str(), &end, 10);
    if (end == rest.c_str()) return UINT64_MAX;
    return static_cast<uint64_t>(kb) * 1024;
  }
  return UINT64_MAX;
}

MemoryFigures ReadMemoryFigures() {
  MemoryFigures m;
  m.available = ProcKbField(ReadKernelFile("/proc/meminfo"), "MemAvailable");
  const std::string status = ReadKernelFile("/proc/self/status");
  m.as_limit = Limit(RLIMIT_AS);
  m.data_limit = Limit(RLIMIT_DATA);
  const uint64_t vm = ProcKbField(status, "VmSize"), data = ProcKbField(status, "VmData");
  m.as_used = vm == UINT64_MAX ? 0 : vm;
  m.data_used = data == UINT64_MAX ? 0 : data;
  // cgroup v2: "0::/path" names the process's group.
  const std::string groups = ReadKernelFile("/proc/self/cgroup");
  const std::size_t at = groups.find("0::");
  if (at != std::string::npos) {
    std::string path = groups.substr(at + 3, groups.find('\n', at) - at - 3);
    const std::string dir = "/sys/fs/cgroup" + (path == "/" ? std::string() : path);
    m.cgroup_limit = CgroupNumber(dir + "/memory.max");
    const uint64_t used = CgroupNumber(dir + "/memory.current");
    m.cgroup_used = used == UINT64_MAX ? 0 : used;
  }
  return m;
}

}  // namespace host
