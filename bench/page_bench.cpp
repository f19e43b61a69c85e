// Page harness: the real door paging on the sample system with a caller on
// a socket pair, its CPU (the scheduler's nanoseconds) and wake-ups (its
// voluntary switches) per second over a stretch of the page, printed for:
//  - a quiet page (Scroll Lock on: the lights take turns, no tune) and a
//    page playing a tune,
//  - each with no console and with a console attached (a protocol client of
//    this harness's own that takes every message, tones included).
// The goal: under 0.1 % of one core and at most 25 wake-ups a second (the
// wait follows the 18.2 Hz tick and never spins).
// A last row is the floor: a process that only wakes every 55 ms, for what
// a wake-up alone costs on this machine.
// Before the page, each place where an idle door waits with no console: a
// forced chat, and the reason prompt (the line editor at the key wait),
// against the goal of at most 0.1 wake-ups a second.
//   page_bench [--seconds N] [--door PATH]
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/codec/console_proto.h"

namespace {

namespace fs = std::filesystem;
namespace console = host::console;

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The sample system with one tune of our own: tones and pauses for well
// over the page's half minute.
std::string MakeSystem() {
  char tmpl[] = "/tmp/duolin-page-bench-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  fs::copy(std::string(DUOLIN_SOURCE_DIR) + "/data/sample", dir, fs::copy_options::recursive);
  fs::copy_file(dir + "/exitinfo.example", dir + "/exitinfo.1");
  for (const auto& e : fs::directory_iterator(dir)) {
    std::string ext = e.path().extension().string();
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext == ".kqp") fs::remove(e.path());
  }
  std::string tune = "; bench\r\n";
  for (int i = 0; i < 200; ++i) tune += "TONE 880 10\r\nWAIT 100\r\nTONE 660 10\r\nWAIT 100\r\n";
  WriteFile(dir + "/BENCH.KQP", tune);
  fs::create_directory(dir + "/consoles");
  chmod((dir + "/consoles").c_str(), 0700);
  return dir;
}

pid_t Spawn(const std::string& door, int line_fd, const std::string& ezy, bool forced_chat = false) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int devnull = open("/dev/null", O_RDWR);
    dup2(line_fd, 100);
    dup2(devnull, 0);
    dup2(devnull, 1);
    dup2(devnull, 2);
    dup2(100, 3);
    for (int fd = 4; fd < 1024; ++fd) close(fd);
    setsid();
    setenv("EZY", ezy.c_str(), 1);
    setenv("DUOLIN_HOME", ezy.c_str(), 1);
    setenv("DUOLIN_CONSOLE_DIR", (ezy + "/consoles").c_str(), 1);
    setenv("DUOLIN_SPEAKER", "auto", 1);
    if (chdir(ezy.c_str()) != 0) _exit(126);
    if (forced_chat) {
      execl(door.c_str(), door.c_str(), "--line=fd:3", "--charset=cp437", "/F", static_cast<char*>(nullptr));
    } else {
      execl(door.c_str(), door.c_str(), "--line=fd:3", "--charset=cp437", static_cast<char*>(nullptr));
    }
    _exit(127);
  }
  return pid;
}

struct ProcStat {
  double cpu_seconds = 0;
  long switches = 0;
};

ProcStat ReadProc(pid_t pid) {
  ProcStat s;
  std::ifstream sched("/proc/" + std::to_string(pid) + "/schedstat");
  unsigned long long run_ns = 0;
  if (sched >> run_ns) s.cpu_seconds = static_cast<double>(run_ns) / 1e9;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) s.switches += std::stol(line.substr(24));
  }
  return s;
}

int Dial(const std::string& path) {
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  std::snprintf(sa.sun_path, sizeof sa.sun_path, "%s", path.c_str());
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

void SendBytes(int fd, const std::vector<uint8_t>& b) {
  ssize_t r = send(fd, b.data(), b.size(), MSG_NOSIGNAL);
  (void)r;
}

// Reads fd until told to stop; counts the tones.
struct Reader {
  std::atomic<bool> stop{false};
  std::atomic<long> tones{0};
  std::thread th;
  void Start(int fd, bool decode) {
    th = std::thread([this, fd, decode] {
      console::Reader in;
      in.max_payload = console::kMaxToClient;
      char buf[65536];
      while (!stop) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        const ssize_t r = read(fd, buf, sizeof buf);
        if (r <= 0) return;
        if (!decode) continue;
        in.buf.insert(in.buf.end(), buf, buf + r);
        console::Message m;
        while (console::Next(in, &m) == console::ReadResult::kMessage) {
          uint16_t hz;
          if (console::DecodeTone(m, &hz) && hz != 0) ++tones;
        }
      }
    });
  }
  void Stop() {
    stop = true;
    if (th.joinable()) th.join();
  }
};

struct Figures {
  double cpu_percent = 0, wakeups = 0;
  long tones = 0;
};

bool Run(const std::string& door, bool quiet, bool with_console, int seconds, Figures* out) {
  const std::string dir = MakeSystem();
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return false;
  const pid_t pid = Spawn(door, sv[1], dir);
  close(sv[1]);
  Reader caller;
  caller.Start(sv[0], false);
  const std::string sock = dir + "/consoles/node1.sock";
  for (int i = 0; i < 500 && access(sock.c_str(), F_OK) != 0; ++i) usleep(20000);
  int con = Dial(sock);
  bool ok = con >= 0;
  Reader console_reader;
  if (ok) {
    std::vector<uint8_t> b;
    console::EncodeHello({console::kVersion, console::kModeType}, &b);
    if (quiet) console::EncodeLocks(host::kbflag::kScrollLock, &b);
    SendBytes(con, b);
    console_reader.Start(con, true);
    usleep(300000);
    if (!with_console) {
      console_reader.Stop();
      close(con);
      con = -1;
    }
  }
  // The reason: the page starts.
  const char reason[] = "bench\r";
  ssize_t w = write(sv[0], reason, sizeof reason - 1);
  (void)w;
  usleep(2000000);  // past the prompt, into the loop
  const ProcStat a = ReadProc(pid);
  const auto t0 = std::chrono::steady_clock::now();
  usleep(static_cast<useconds_t>(seconds) * 1000000);
  const ProcStat b = ReadProc(pid);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  int status = 0;
  ok = ok && waitpid(pid, &status, WNOHANG) == 0;  // still paging
  out->cpu_percent = 100.0 * (b.cpu_seconds - a.cpu_seconds) / wall;
  out->wakeups = static_cast<double>(b.switches - a.switches) / wall;
  out->tones = console_reader.tones;
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  console_reader.Stop();
  caller.Stop();
  if (con >= 0) close(con);
  close(sv[0]);
  fs::remove_all(dir);
  return ok;
}

enum class Place { kChat, kReason };

// An idle door with no console at one of its waiting places: CPU and
// wake-ups over `seconds`, measured once it has waited there for a second.
bool RunPlace(const std::string& door, Place place, int seconds, Figures* out) {
  const std::string dir = MakeSystem();
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return false;
  const pid_t pid = Spawn(door, sv[1], dir, place == Place::kChat);
  close(sv[1]);
  Reader caller;
  caller.Start(sv[0], false);
  usleep(2000000);  // at the reason prompt, or in the chat
  const ProcStat a = ReadProc(pid);
  const auto t0 = std::chrono::steady_clock::now();
  usleep(static_cast<useconds_t>(seconds) * 1000000);
  const ProcStat b = ReadProc(pid);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const bool ok = waitpid(pid, nullptr, WNOHANG) == 0;  // still waiting there
  out->cpu_percent = 100.0 * (b.cpu_seconds - a.cpu_seconds) / wall;
  out->wakeups = static_cast<double>(b.switches - a.switches) / wall;
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  caller.Stop();
  close(sv[0]);
  fs::remove_all(dir);
  return ok;
}

// The floor: a process that does nothing but wake at the tick's rate, so
// the door's figures can be told apart from what any wake-up costs here.
Figures Floor(int seconds) {
  const pid_t pid = fork();
  if (pid == 0) {
    for (;;) poll(nullptr, 0, 55);
  }
  usleep(500000);
  const ProcStat a = ReadProc(pid);
  const auto t0 = std::chrono::steady_clock::now();
  usleep(static_cast<useconds_t>(seconds) * 1000000);
  const ProcStat b = ReadProc(pid);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  Figures f;
  f.cpu_percent = 100.0 * (b.cpu_seconds - a.cpu_seconds) / wall;
  f.wakeups = static_cast<double>(b.switches - a.switches) / wall;
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 8;
  std::string door = std::string(DUOLIN_BINARY_DIR) + "/duolin";
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) seconds = std::atoi(argv[++i]);
    if (std::strcmp(argv[i], "--door") == 0 && i + 1 < argc) door = argv[++i];
  }
  if (seconds < 1 || seconds > 25) seconds = 8;  // the page lasts about 29 s
  signal(SIGPIPE, SIG_IGN);
  int failures = 0;
  std::printf("idle door waiting, no console, %d s measured per place (goal: <= 0.1 wake-ups/s)\n", seconds);
  std::printf("%-34s %10s %12s\n", "place", "cpu %", "wake-ups/s");
  const struct {
    Place place;
    const char* name;
  } places[] = {{Place::kChat, "a forced chat"}, {Place::kReason, "the reason prompt (the key wait)"}};
  for (const auto& p : places) {
    Figures f;
    const bool ok = RunPlace(door, p.place, seconds, &f);
    if (!ok) ++failures;
    std::printf("%-34s %10.4f %12.2f%s\n", p.name, f.cpu_percent, f.wakeups,
                ok ? "" : "  (the door was not there)");
  }
  std::printf("door paging, %d s measured per case (goal: < 0.1 %% of a core, <= 25 wake-ups/s)\n", seconds);
  std::printf("%-12s %-10s %10s %12s %8s\n", "page", "console", "cpu %", "wake-ups/s", "tones");
  for (bool quiet : {true, false}) {
    for (bool with_console : {false, true}) {
      Figures f;
      const bool ok = Run(door, quiet, with_console, seconds, &f);
      if (!ok) ++failures;
      std::printf("%-12s %-10s %10.4f %12.1f %8ld%s\n", quiet ? "quiet" : "tune",
                  with_console ? "attached" : "none", f.cpu_percent, f.wakeups, f.tones,
                  ok ? "" : "  (the page did not run)");
    }
  }
  const Figures floor = Floor(seconds);
  std::printf("%-12s %-10s %10.4f %12.1f %8s\n", "floor", "-", floor.cpu_percent, floor.wakeups,
              "(a process that only wakes every 55 ms)");
  return failures == 0 ? 0 : 1;
}
