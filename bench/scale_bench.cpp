// Scale run: N doors (default 10, 50, 250, 1000; more than 250 are several
// systems of 250 nodes side by side), each in a forced chat with a caller on a socket pair, started in random
// order. While they sit idle in their chats: total CPU (percent of one core), wake-ups per second per door
// (voluntary switches), resident and proportional set size per door. Throughout, ONLINE.BBS is read every few
// milliseconds and every slot checked for damage while the doors start,
// chat (callers type) and end (callers hang up) in random order.
//   scale_bench [--counts 10,50,250,1000] [--idle-seconds N] [--seed N] [--door PATH]
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
constexpr std::size_t kSlot = 128;

std::string ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The sample system with the sample caller on nodes 1..n and an ONLINE.BBS
// of n empty slots.
std::string MakeSystem(int n) {
  char tmpl[] = "/tmp/duolin-scale-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  fs::copy(std::string(DUOLIN_SOURCE_DIR) + "/data/sample", dir, fs::copy_options::recursive);
  for (int k = 1; k <= n; ++k)
    fs::copy_file(dir + "/exitinfo.example", dir + "/exitinfo." + std::to_string(k));
  WriteAll(dir + "/ONLINE.BBS", std::string(static_cast<std::size_t>(n) * kSlot, '\0'));
  fs::create_directory(dir + "/consoles");
  fs::permissions(dir + "/consoles", fs::perms::owner_all);
  return dir;
}

// The door measured: this build's, or another's (--door).
std::string& TheDoor() {
  static std::string door = std::string(DUOLIN_BINARY_DIR) + "/duolin";
  return door;
}

pid_t Spawn(const std::string& ezy, int line_fd, int node) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int devnull = open("/dev/null", O_RDWR);
    dup2(line_fd, 100);
    dup2(devnull, 0);
    dup2(devnull, 1);
    dup2(devnull, 2);
    dup2(100, 3);
    for (int fd = 4; fd < 4096; ++fd) close(fd);
    setsid();
    setenv("EZY", ezy.c_str(), 1);
    setenv("DUOLIN_HOME", ezy.c_str(), 1);
    setenv("DUOLIN_CONSOLE_DIR", (ezy + "/consoles").c_str(), 1);
    if (chdir(ezy.c_str()) != 0) _exit(126);
    const std::string& door = TheDoor();
    const std::string n = "/N" + std::to_string(node);
    execl(door.c_str(), door.c_str(), "--line=fd:3", "--terminal=none", "--charset=cp437", "/F", n.c_str(),
          nullptr);
    _exit(127);
  }
  return pid;
}

struct Proc {
  double cpu_s = 0;
  long wakeups = 0, rss_kb = 0, pss_kb = 0;
};

Proc ReadProc(pid_t pid) {
  Proc p;
  const std::string base = "/proc/" + std::to_string(pid);
  std::ifstream sched(base + "/schedstat");
  unsigned long long run_ns = 0;
  if (sched >> run_ns) p.cpu_s = static_cast<double>(run_ns) / 1e9;
  std::ifstream status(base + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) p.wakeups = std::stol(line.substr(24));
    if (line.rfind("VmRSS:", 0) == 0) p.rss_kb = std::stol(line.substr(6));
  }
  std::ifstream smaps(base + "/smaps_rollup");
  for (std::string line; std::getline(smaps, line);)
    if (line.rfind("Pss:", 0) == 0) p.pss_kb = std::stol(line.substr(4));
  return p;
}

// A slot is either untouched (all zero) or a whole record of the sample
// caller: its strings within their fields and zero behind, activity 7 (in
// the chat) or 253, the reserved bytes zero.
bool SlotSound(const unsigned char* s, const std::string& name) {
  if (std::all_of(s, s + kSlot, [](unsigned char b) { return b == 0; })) return true;
  auto str_ok = [s](std::size_t off, std::size_t width) {
    const std::size_t len = s[off];
    if (len > width) return false;
    return std::all_of(s + off + 1 + len, s + off + 1 + width, [](unsigned char b) { return b == 0; });
  };
  if (!str_ok(0, 35) || !str_ok(36, 35) || !str_ok(78, 25)) return false;
  if (std::string(reinterpret_cast<const char*>(s + 1), s[0]) != name) return false;
  if (s[72] != 7 && s[72] != 253) return false;
  if (s[73] != 0) return false;
  return std::all_of(s + 108, s + kSlot, [](unsigned char b) { return b == 0; });
}

// Reads ONLINE.BBS over and over until told to stop, counting snapshots and
// damaged slots.
struct Watcher {
  std::atomic<bool> stop{false};
  std::atomic<long> snapshots{0}, damaged{0};
  void Run(const std::string& path, const std::string& name) {
    while (!stop) {
      const std::string img = ReadAll(path);
      for (std::size_t off = 0; off + kSlot <= img.size(); off += kSlot)
        if (!SlotSound(reinterpret_cast<const unsigned char*>(img.data()) + off, name)) ++damaged;
      ++snapshots;
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
  }
};

// Reads whatever the doors send their callers, so no line fills up.
struct Drainer {
  std::atomic<bool> stop{false};
  void Run(const std::vector<int>* fds) {
    std::vector<pollfd> p;
    char buf[65536];
    while (!stop) {
      p.clear();
      for (int fd : *fds)
        if (fd >= 0) p.push_back(pollfd{fd, POLLIN, 0});
      if (poll(p.data(), p.size(), 50) <= 0) continue;
      for (const pollfd& q : p)
        if (q.revents & (POLLIN | POLLHUP | POLLERR)) {
          if (read(q.fd, buf, sizeof buf) <= 0) {
          }
        }
    }
  }
};

std::string SampleCallerName(const std::string& dir) {
  const std::string rec = ReadAll(dir + "/exitinfo.1");
  // The record's user name: offset 9, a String[35].
  if (rec.size() < 45) return "";
  return rec.substr(10, std::min<std::size_t>(35, static_cast<unsigned char>(rec[9])));
}

bool InChat(const std::string& dir, int node) {
  return ReadAll(dir + "/KQLOG." + std::to_string(node)).find("[DUOLIN] SysOp forced chat") !=
         std::string::npos;
}

// A system holds at most this many nodes: more doors are several systems
// side by side, as a machine that serves several boards runs them.
constexpr int kNodesPerSystem = 250;

void RunScale(int n, int idle_seconds, std::mt19937& rng) {
  const int systems = (n + kNodesPerSystem - 1) / kNodesPerSystem;
  // Door i: node i % 250 + 1 of system i / 250.
  auto sys_of = [](int i) { return static_cast<std::size_t>(i / kNodesPerSystem); };
  auto node_of = [](int i) { return i % kNodesPerSystem + 1; };
  std::vector<std::string> dirs;
  for (int s = 0; s < systems; ++s)
    dirs.push_back(MakeSystem(std::min(kNodesPerSystem, n - s * kNodesPerSystem)));
  const std::string name = SampleCallerName(dirs[0]);
  std::vector<std::unique_ptr<Watcher>> watch;
  std::vector<std::thread> watchers;
  for (const std::string& dir : dirs) {
    watch.push_back(std::make_unique<Watcher>());
    Watcher* w = watch.back().get();
    watchers.emplace_back([w, dir, name] { w->Run(dir + "/ONLINE.BBS", name); });
  }

  std::vector<int> doors(static_cast<std::size_t>(n));
  for (int k = 0; k < n; ++k) doors[static_cast<std::size_t>(k)] = k;
  std::shuffle(doors.begin(), doors.end(), rng);
  std::vector<int> callers(static_cast<std::size_t>(n), -1);
  std::vector<pid_t> pids(static_cast<std::size_t>(n), -1);
  Drainer drain;
  std::vector<int> drain_fds;  // fixed before the drainer starts
  const auto t_start = Clock::now();
  for (int i : doors) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
      std::perror("socketpair");
      return;
    }
    pids[static_cast<std::size_t>(i)] = Spawn(dirs[sys_of(i)], sv[1], node_of(i));
    close(sv[1]);
    callers[static_cast<std::size_t>(i)] = sv[0];
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 2000));
  }
  drain_fds = callers;
  std::thread drainer([&] { drain.Run(&drain_fds); });
  int begun = 0;
  const auto deadline = Clock::now() + std::chrono::seconds(60 + n / 2);
  while (Clock::now() < deadline) {
    begun = 0;
    for (int i = 0; i < n; ++i) begun += InChat(dirs[sys_of(i)], node_of(i)) ? 1 : 0;
    if (begun == n) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  const double start_s = std::chrono::duration<double>(Clock::now() - t_start).count();
  // Let the starts settle before measuring the idle chats.
  std::this_thread::sleep_for(std::chrono::seconds(2));

  std::vector<Proc> a, b;
  for (int i = 0; i < n; ++i) a.push_back(ReadProc(pids[static_cast<std::size_t>(i)]));
  const auto t0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(idle_seconds));
  for (int i = 0; i < n; ++i) b.push_back(ReadProc(pids[static_cast<std::size_t>(i)]));
  const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  double cpu = 0, rss = 0, pss = 0, wake = 0, worst_wake = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    cpu += b[i].cpu_s - a[i].cpu_s;
    const double w = static_cast<double>(b[i].wakeups - a[i].wakeups) / secs;
    wake += w;
    worst_wake = std::max(worst_wake, w);
    rss += static_cast<double>(b[i].rss_kb);
    pss += static_cast<double>(b[i].pss_kb);
  }

  // Chat and end in random order: some callers type a line, then each
  // caller hangs up, in a random order of doors.
  std::shuffle(doors.begin(), doors.end(), rng);
  for (int i : doors)
    if (rng() % 2) {
      const char line[] = "hello from the scale run\r";
      if (write(callers[static_cast<std::size_t>(i)], line, sizeof line - 1) < 0) {
      }
    }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  drain.stop = true;
  drainer.join();
  std::shuffle(doors.begin(), doors.end(), rng);
  int clean = 0;
  for (int i : doors) {
    close(callers[static_cast<std::size_t>(i)]);
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 2000));
  }
  for (int i : doors) {
    int st = 0;
    const pid_t pid = pids[static_cast<std::size_t>(i)];
    for (int tries = 0; tries < 3000 && waitpid(pid, &st, WNOHANG) != pid; ++tries)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (kill(pid, 0) == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, &st, 0);
    } else if (WIFEXITED(st) && WEXITSTATUS(st) == 0) {
      ++clean;
    }
  }
  long snapshots = 0, damaged = 0;
  int written = 0;
  for (std::size_t s = 0; s < dirs.size(); ++s) {
    watch[s]->stop = true;
    watchers[s].join();
    snapshots += watch[s]->snapshots.load();
    damaged += watch[s]->damaged.load();
    // The last look: every slot written, none damaged.
    const std::string img = ReadAll(dirs[s] + "/ONLINE.BBS");
    for (std::size_t off = 0; off + kSlot <= img.size(); off += kSlot) {
      const auto* slot = reinterpret_cast<const unsigned char*>(img.data()) + off;
      if (!SlotSound(slot, name)) ++damaged;
      if (slot[72] == 7) ++written;
    }
  }

  std::printf("%5d  %7d  %7.1f  %9.3f  %10.2f  %10.2f  %8.0f  %8.0f  %9ld  %7ld  %6d  %6d\n", n, begun,
              start_s, 100.0 * cpu / secs, wake / n, worst_wake, rss / n, pss / n, snapshots, damaged,
              written, clean);
  std::fflush(stdout);
  for (const std::string& dir : dirs) fs::remove_all(dir);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> counts = {10, 50, 250, 1000};
  int idle_seconds = 10;
  unsigned seed = 1;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--counts") {
      counts.clear();
      std::stringstream ss(argv[i + 1]);
      for (std::string c; std::getline(ss, c, ',');) counts.push_back(std::atoi(c.c_str()));
    } else if (a == "--idle-seconds") {
      idle_seconds = std::max(1, std::atoi(argv[i + 1]));
    } else if (a == "--door") {
      TheDoor() = argv[i + 1];
    } else if (a == "--seed") {
      seed = static_cast<unsigned>(std::strtoul(argv[i + 1], nullptr, 10));
    }
  }
  signal(SIGPIPE, SIG_IGN);
  struct rlimit rl;
  if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
    rl.rlim_cur = rl.rlim_max;
    setrlimit(RLIMIT_NOFILE, &rl);
  }
  std::mt19937 rng(seed);
  std::printf("idle doors in forced chats, %d s measured; ONLINE.BBS read every 3 ms throughout\n",
              idle_seconds);
  std::printf(
      "doors  in chat  start s  cpu %%core  wake/s door  worst wake  RSS KiB  PSS KiB  snapshots  damaged  "
      "slot 7   exit 0\n");
  for (int n : counts)
    if (n > 0) RunScale(n, idle_seconds, rng);
  return 0;
}
