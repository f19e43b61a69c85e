// Session harness: starts the real door with a caller on a socket pair and
// prints its idle CPU, wake-ups, echo latency next to a minimal blocking echo
// program on the same kind of line, and its resident memory.
//   session_bench [--idle-seconds N] [--keys N]
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/caller.h"

namespace {

using Clock = std::chrono::steady_clock;

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void PutStr(std::string& img, std::size_t off, const std::string& s) {
  img[off] = static_cast<char>(s.size());
  img.replace(off + 1, s.size(), s);
}

std::string MakeSystem() {
  char tmpl[] = "/tmp/duolin-bench-XXXXXX";
  std::string dir = mkdtemp(tmpl);
  WriteFile(dir + "/CONFIG.EZY", std::string(6144, '\0'));
  std::string constant(1609, '\0');
  PutStr(constant, 50, "Mara Quill");
  PutStr(constant, 86, "Sysop");
  PutStr(constant, 122, "Harbour Town");
  WriteFile(dir + "/CONSTANT.EZY", constant);
  core::CallerRecord r;
  r.Baud = 38400;
  r.ComPort = 1;
  r.UserName = "Bench Caller";
  r.Handle = "Bench";
  r.Security = 100;
  r.TimeLeft = 600;
  auto rec = r.Encode();
  WriteFile(dir + "/exitinfo.1", std::string(rec.begin(), rec.end()));
  return dir;
}

pid_t Spawn(const std::vector<std::string>& argv, int line_fd, const std::string& ezy) {
  pid_t pid = fork();
  if (pid == 0) {
    int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 0);
    dup2(devnull, 1);
    dup2(devnull, 2);
    dup2(line_fd, 3);
    setenv("EZY", ezy.c_str(), 1);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  return pid;
}

// Reads what arrives until the line has been quiet for quiet_ms.
void DrainQuiet(int fd, int quiet_ms) {
  char buf[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, quiet_ms) <= 0) return;
    if (read(fd, buf, sizeof buf) <= 0) return;
  }
}

struct ProcStat {
  double cpu_seconds = 0;
  long voluntary = 0, involuntary = 0, rss_kb = 0;
};

ProcStat ReadProc(pid_t pid) {
  ProcStat s;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string content((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::size_t close = content.rfind(')');
  std::istringstream rest(content.substr(close + 2));
  std::vector<std::string> f;
  for (std::string w; rest >> w;) f.push_back(w);
  // Fields after the name start at field 3; utime and stime are 14 and 15.
  if (f.size() > 13) s.cpu_seconds = (std::stod(f[11]) + std::stod(f[12])) / static_cast<double>(sysconf(_SC_CLK_TCK));
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) s.voluntary = std::stol(line.substr(24));
    if (line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) s.involuntary = std::stol(line.substr(27));
    if (line.rfind("VmRSS:", 0) == 0) s.rss_kb = std::stol(line.substr(6));
  }
  return s;
}

struct Latency {
  double p50_us = 0, p99_us = 0;
  int lost = 0;
};

// Sends one key at a time and waits for its echo.
Latency Echo(int fd, int keys, int max_gap_ms) {
  std::mt19937 rng(7);
  std::vector<double> us;
  Latency l;
  for (int i = 0; i < keys; ++i) {
    if (max_gap_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(rng() % max_gap_ms));
    char c = static_cast<char>('a' + i % 26);
    auto t0 = Clock::now();
    if (write(fd, &c, 1) != 1) break;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 2000) <= 0) {
      ++l.lost;
      continue;
    }
    char back;
    if (read(fd, &back, 1) != 1) break;
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    if (back != c) ++l.lost;
  }
  if (us.empty()) return l;
  std::sort(us.begin(), us.end());
  l.p50_us = us[us.size() / 2];
  l.p99_us = us[std::min(us.size() - 1, us.size() * 99 / 100)];
  return l;
}

}  // namespace

int main(int argc, char** argv) {
  int idle_seconds = 30, keys = 1000;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--idle-seconds")) idle_seconds = std::atoi(argv[i + 1]);
    if (!std::strcmp(argv[i], "--keys")) keys = std::atoi(argv[i + 1]);
  }
  signal(SIGPIPE, SIG_IGN);
  std::string dir = MakeSystem();
  std::string door = std::string(DUOLIN_BINARY_DIR) + "/duolin";
  std::string floor_prog = std::string(DUOLIN_BINARY_DIR) + "/bench/echo_floor";

  int sv[2];
  socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
  pid_t pid = Spawn({door, "--line=fd:3", "/N1"}, sv[1], dir);
  close(sv[1]);
  DrainQuiet(sv[0], 1500);

  ProcStat a = ReadProc(pid);
  std::this_thread::sleep_for(std::chrono::seconds(idle_seconds));
  ProcStat b = ReadProc(pid);
  double cpu_pct = 100.0 * (b.cpu_seconds - a.cpu_seconds) / idle_seconds;
  double wakeups = static_cast<double>((b.voluntary + b.involuntary) - (a.voluntary + a.involuntary)) / idle_seconds;

  Latency door_b2b = Echo(sv[0], keys, 0);
  Latency door_typed = Echo(sv[0], std::min(keys, 200), 100);
  ProcStat mem = ReadProc(pid);
  char quit = 0x11;
  if (write(sv[0], &quit, 1) != 1) std::perror("write");
  DrainQuiet(sv[0], 3000);
  close(sv[0]);
  int st = 0;
  waitpid(pid, &st, 0);

  socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
  pid_t fp = Spawn({floor_prog}, sv[1], dir);
  close(sv[1]);
  Latency floor_b2b = Echo(sv[0], keys, 0);
  Latency floor_typed = Echo(sv[0], std::min(keys, 200), 100);
  close(sv[0]);
  waitpid(fp, &st, 0);
  std::filesystem::remove_all(dir);

  std::printf("DUOLIN session harness (caller on a socket pair, door waiting for keys)\n");
  std::printf("  idle over %d s: CPU %.4f %% of one core, %.2f wake-ups/s (goal: < 0.01 %%, <= 2/s)\n",
              idle_seconds, cpu_pct, wakeups);
  std::printf("  resident memory of the door: %ld kB (goal: < 4096 kB)\n", mem.rss_kb);
  std::printf("  echo latency, %d keys back to back:  door p50 %.1f us p99 %.1f us | floor p50 %.1f us p99 %.1f us"
              " | p99 ratio %.2f\n",
              keys, door_b2b.p50_us, door_b2b.p99_us, floor_b2b.p50_us, floor_b2b.p99_us,
              floor_b2b.p99_us > 0 ? door_b2b.p99_us / floor_b2b.p99_us : 0.0);
  std::printf("  echo latency, %d keys at typing pace: door p50 %.1f us p99 %.1f us | floor p50 %.1f us p99 %.1f us"
              " | p99 ratio %.2f\n",
              std::min(keys, 200), door_typed.p50_us, door_typed.p99_us, floor_typed.p50_us, floor_typed.p99_us,
              floor_typed.p99_us > 0 ? door_typed.p99_us / floor_typed.p99_us : 0.0);
  std::printf("  lost or wrong echoes: door %d, floor %d\n", door_b2b.lost + door_typed.lost,
              floor_b2b.lost + floor_typed.lost);
  return 0;
}
