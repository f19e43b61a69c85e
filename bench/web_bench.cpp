// duolin-web against duolin-console, on the real door in a forced chat
// (socket-pair line), in one run:
//   - a key typed in the browser (Debian's chromium, headless, through
//     tests/web/driver.mjs) until the caller has its echo, p50 and p99 over
//     --keys keys; beside it the same through duolin-console in a pty, and
//     the driver's own round trip (a command that does nothing), which the
//     browser's figures include;
//   - duolin-web's CPU and wake-ups while two browsers watch the idle chat
//     for --idle seconds, beside the door's own; its resident memory.
//
//   web_bench [--keys=N] [--idle=SECONDS]
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Fractions of a millisecond are kept, since a duration cast to whole milliseconds would round the
// short round trips away.
double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Takes its own copy, because sorting must not disturb the order of the samples in main. The index
// is p times the count, cut down to a whole number: four samples at 0.5 give index 2, the third
// smallest. The clamp holds p = 1 inside the vector, and an empty set gives 0.
double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t i = std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())));
  return v[i];
}

struct ProcStat {
  double cpu_seconds = 0;
  long switches = 0, rss_kb = 0;
};

// Both figures count from the start of the process, so a rate needs two readings and their
// difference; rss_kb is a level and stands by itself. A file that cannot be read leaves its fields
// at 0.
ProcStat ReadProc(pid_t pid) {
  ProcStat s;
  // The scheduler's own count is exact to the nanosecond.
  std::ifstream sched("/proc/" + std::to_string(pid) + "/schedstat");
  unsigned long long run_ns = 0;
  if (sched >> run_ns) s.cpu_seconds = static_cast<double>(run_ns) / 1e9;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    // A wake-up is a sleep given up: the voluntary switches.
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) s.switches += std::stol(line.substr(24));
    // Six is the length of the label; stol skips the blanks after it and stops at the unit.
    if (line.rfind("VmRSS:", 0) == 0) s.rss_kb = std::stol(line.substr(6));
  }
  return s;
}

// The caller's side of the line: everything read, and whether a key's
// byte has come since a mark.
struct Caller {
  int fd = -1;
  std::string since;
  // wait_ms is for the first bytes only. Once some have come the wait drops to 0, so the call
  // takes what is already there and returns at the first pause, well before wait_ms on a busy
  // line.
  void Drain(int wait_ms) {
    pollfd p{fd, POLLIN, 0};
    while (poll(&p, 1, wait_ms) > 0) {
      char buf[65536];
      const ssize_t r = read(fd, buf, sizeof buf);
      if (r <= 0) return;
      since.append(buf, static_cast<std::size_t>(r));
      wait_ms = 0;
    }
  }
  // Waits until c has come after the mark; false after timeout_ms.
  bool WaitFor(char c, int timeout_ms, const std::function<void()>& also) {
    const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
    // The whole of since is searched, so the mark is simply the moment the caller cleared it. The
    // poll wakes as soon as bytes arrive; its 1 ms limit is there so that also gets its turn while
    // the line is silent.
    while (since.find(c) == std::string::npos) {
      if (Clock::now() > end) return false;
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 1) > 0) Drain(0);
      if (also) also();
    }
    return true;
  }
};

// The browser driver: one JSON command a line, "OK ..." or "ERR ..." back.
struct Driver {
  pid_t pid = -1;
  int in = -1, out = -1;
  std::string buf;
  bool Start() {
    int a[2], b[2];
    // Close-on-exec keeps these ends out of programs started later, such as the console. A copy
    // held there would stop node from seeing the end of its input when the destructor closes it.
    if (pipe2(a, O_CLOEXEC) != 0 || pipe2(b, O_CLOEXEC) != 0) return false;
    pid = fork();
    if (pid == 0) {
      dup2(a[0], 0);
      dup2(b[1], 1);
      // A session of its own makes node the leader of a process group, which lets the destructor
      // signal node and the children that stay in its group with one kill.
      setsid();
      if (chdir(DUOLIN_SOURCE_DIR "/tests/web") != 0) _exit(126);
      execlp("node", "node", "driver.mjs", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(a[0]);
    close(b[1]);
    in = a[1];
    out = b[0];
    // True means that the fork worked. If node cannot be run, the child exits, its pipe closes and
    // the first Answer comes back empty, which Call reports as a failure.
    return pid > 0;
  }
  void Send(const std::string& cmd) {
    const std::string l = cmd + "\n";
    if (write(in, l.data(), l.size()) != static_cast<ssize_t>(l.size())) std::perror("driver");
  }
  // The next answer line, or "" after timeout_ms.
  std::string Answer(int timeout_ms = 60000) {
    const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (buf.find('\n') == std::string::npos && Clock::now() < end) {
      pollfd p{out, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      char b[65536];
      const ssize_t r = read(out, b, sizeof b);
      if (r <= 0) break;
      buf.append(b, static_cast<std::size_t>(r));
    }
    const std::size_t nl = buf.find('\n');
    if (nl == std::string::npos) return "";
    const std::string a = buf.substr(0, nl);
    buf.erase(0, nl + 1);
    return a;
  }
  bool Call(const std::string& cmd) {
    Send(cmd);
    const std::string a = Answer();
    if (a.rfind("OK", 0) != 0) std::fprintf(stderr, "web_bench: %s: %s\n", cmd.c_str(), a.c_str());
    return a.rfind("OK", 0) == 0;
  }
  ~Driver() {
    if (in >= 0) close(in);
    if (pid > 0) {
      // Closing the input comes first and gives node up to 3 s (300 times 10 ms) to end by itself;
      // the kill then goes to the whole group.
      for (int i = 0; i < 300 && waitpid(pid, nullptr, WNOHANG) == 0; ++i) usleep(10000);
      kill(-pid, SIGKILL);
      waitpid(pid, nullptr, WNOHANG);
    }
  }
};

// Letters that no escape sequence of the door ends with.
const char kKeys[] = "bcdegijknopqrtvwxyz";

}  // namespace

int main(int argc, char** argv) {
  int keys = 1000, idle = 60;
  // A value that is not a number becomes 0. With no keys the timing loops do not run and the
  // percentiles print as 0; with idle at 0 the watching part is left out.
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--keys=", 7) == 0) keys = std::atoi(argv[i] + 7);
    if (std::strncmp(argv[i], "--idle=", 7) == 0) idle = std::atoi(argv[i] + 7);
  }
  // A write to a driver that has died must come back as an error, not end the benchmark with its
  // children still running.
  signal(SIGPIPE, SIG_IGN);
  char tmpl[] = "/tmp/duolin-webbench-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  fs::copy(std::string(DUOLIN_SOURCE_DIR) + "/data/sample", dir, fs::copy_options::recursive);
  // The door is started without /N and so runs as node 1, which is why the drop file gets that
  // ending.
  fs::copy_file(dir + "/exitinfo.example", dir + "/exitinfo.1");
  const std::string consoles = dir + "/consoles";
  fs::create_directory(consoles);
  chmod(consoles.c_str(), 0700);
  // Set before the forks, so that door, web server and console inherit the same socket directory.
  setenv("DUOLIN_CONSOLE_DIR", consoles.c_str(), 1);

  int sv[2];
  socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv);
  const pid_t door = fork();
  if (door == 0) {
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    // The copy made by dup2 loses the close-on-exec flag, so descriptor 3 lives through the exec
    // and fits --line=fd:3.
    dup2(sv[1], 3);
    setenv("EZY", dir.c_str(), 1);
    setenv("DUOLIN_HOME", dir.c_str(), 1);  // the sample is the door's home
    if (chdir(dir.c_str()) != 0) _exit(126);
    const std::string bin = std::string(DUOLIN_BINARY_DIR) + "/duolin";
    execl(bin.c_str(), bin.c_str(), "--line=fd:3", "--terminal=none", "--charset=cp437", "/F",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  // The parent's copy must go, or the caller's side would see no end of file when the door exits.
  close(sv[1]);
  Caller caller{sv[0], ""};
  // The socket file tells that the door is ready for consoles. Reading goes on during the wait, so
  // the door's output cannot fill the line and stall it.
  for (int i = 0; i < 200 && !fs::exists(consoles + "/node1.sock"); ++i) caller.Drain(10);
  caller.Drain(500);  // the chat screen

  // duolin-web and the address it printed.
  int wout[2];
  if (pipe2(wout, O_CLOEXEC) != 0) return 1;
  const pid_t web = fork();
  if (web == 0) {
    dup2(wout[1], 1);
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 2);
    const std::string bin = std::string(DUOLIN_BINARY_DIR) + "/duolin-web";
    const std::string tok = "--token-file=" + dir + "/web-token";
    execl(bin.c_str(), bin.c_str(), "--listen=127.0.0.1:0", tok.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // With this end closed, a duolin-web that exits early shows up as end of file and breaks the
  // loop below at once.
  close(wout[1]);
  std::string url;
  for (int i = 0; i < 500 && url.find('\n') == std::string::npos; ++i) {
    pollfd p{wout[0], POLLIN, 0};
    if (poll(&p, 1, 20) > 0) {
      char b[512];
      const ssize_t r = read(wout[0], b, sizeof b);
      if (r <= 0) break;
      url.append(b, static_cast<std::size_t>(r));
    }
  }
  url = url.substr(0, url.find('\n'));
  const std::string base = url.substr(0, url.find('?'));
  // Drops the slash that ends base: a line "a/?t" gives base "a/" and origin "a". For an empty
  // line the size wraps round, substr still gives an empty string, and the test of url below stops
  // the run.
  const std::string origin = base.substr(0, base.size() - 1);

  Driver drv;
  int code = 0;
  // The chain stops at the first failure and keeps the order: launch, the printed address with its
  // query, the node page, then the wait for its text. A failure sets code but does not return, so
  // the children are still ended and the directory removed.
  if (url.empty() || !drv.Start() || !drv.Call(R"({"op":"launch","origin":")" + origin + "\"}") ||
      !drv.Call(R"({"op":"goto","url":")" + url + "\"}") ||
      !drv.Call(R"({"op":"goto","url":")" + base + "node/1\"}") ||
      !drv.Call(R"({"op":"wait","selector":"#line","text":"typing"})")) {
    std::fprintf(stderr,
                 "web_bench: the browser did not open the node (node, chromium, tests/web npm ci?)\n");
    code = 1;
  }

  std::vector<double> browser_ms, console_ms, floor_ms;
  if (code == 0) {
    for (int i = 0; i < 200; ++i) {
      const auto t0 = Clock::now();
      drv.Call(R"({"op":"eval","js":"1"})");
      floor_ms.push_back(Ms(Clock::now() - t0));
    }
    for (int i = 0; i < keys; ++i) {
      // With 50 as the step, Enter goes out at i = 49, 99 and so on, which is 20 times in 1000
      // keys.
      if (i % 50 == 49) {  // a new line now and then, untimed
        drv.Call(R"({"op":"press","key":"Enter"})");
        caller.Drain(20);
      }
      const char k = kKeys[i % (sizeof kKeys - 1)];
      // Drain and clear together set the mark. A letter left over from earlier output would
      // otherwise pass for the echo and give a time near zero.
      caller.Drain(0);
      caller.since.clear();
      const auto t0 = Clock::now();
      // Send and not Call: the clock must stop at the echo on the caller's line, whether or not
      // the driver has answered yet. The answer is fetched after the timing, to keep commands and
      // answers in step.
      drv.Send(std::string(R"({"op":"press","key":")") + k + "\"}");
      if (!caller.WaitFor(k, 5000, nullptr)) {
        std::fprintf(stderr, "web_bench: no echo for a browser key\n");
        code = 1;
        break;
      }
      browser_ms.push_back(Ms(Clock::now() - t0));
      drv.Answer();
    }
  }

  // The same keys through duolin-console in a pty of its own.
  int master = -1;
  struct winsize ws = {30, 100, 0, 0};
  const pid_t con = forkpty(&master, nullptr, nullptr, &ws);
  if (con == 0) {
    setenv("TERM", "xterm", 1);
    const std::string bin = std::string(DUOLIN_BINARY_DIR) + "/duolin-console";
    execl(bin.c_str(), bin.c_str(), "--no-sound", "1", static_cast<char*>(nullptr));
    _exit(127);
  }
  // Throws the console's screen output away. A pty holds a limited amount, and a console blocked
  // on a full one would stop passing keys on.
  auto drain_console = [&] {
    pollfd p{master, POLLIN, 0};
    while (poll(&p, 1, 0) > 0) {
      char b[65536];
      if (read(master, b, sizeof b) <= 0) break;
    }
  };
  // About a second for the console to start and attach, with both ends kept empty.
  for (int i = 0; i < 100; ++i) {
    drain_console();
    caller.Drain(10);
  }
  if (code == 0) {
    for (int i = 0; i < keys; ++i) {
      if (i % 50 == 49) {
        if (write(master, "\r", 1) != 1) break;
        caller.Drain(20);
        drain_console();
      }
      const char k = kKeys[i % (sizeof kKeys - 1)];
      caller.Drain(0);
      caller.since.clear();
      const auto t0 = Clock::now();
      // drain_console runs in each round of the wait, as the console may have to draw before or
      // while the key reaches the caller.
      if (write(master, &k, 1) != 1 || !caller.WaitFor(k, 5000, drain_console)) {
        std::fprintf(stderr, "web_bench: no echo for a console key\n");
        code = 1;
        break;
      }
      console_ms.push_back(Ms(Clock::now() - t0));
    }
  }
  kill(con, SIGTERM);
  // Reading goes on here too, so that a last screen update cannot hold up the exit.
  for (int i = 0; i < 100 && waitpid(con, nullptr, WNOHANG) == 0; ++i) {
    drain_console();
    usleep(10000);
  }
  close(master);

  std::printf("duolin-web beside duolin-console, the real door in a forced chat (socket pair)\n");
  std::printf("  a key until the caller's echo, %d keys each:\n", keys);
  std::printf("    browser (chromium -> duolin-web):  p50 %6.2f ms  p99 %6.2f ms\n",
              Percentile(browser_ms, 0.5), Percentile(browser_ms, 0.99));
  std::printf("    duolin-console (pty):              p50 %6.2f ms  p99 %6.2f ms\n",
              Percentile(console_ms, 0.5), Percentile(console_ms, 0.99));
  std::printf("    the driver's own round trip (in the browser's figures): p50 %.2f ms  p99 %.2f ms\n",
              Percentile(floor_ms, 0.5), Percentile(floor_ms, 0.99));
  // Both sets must have samples, since the console's median is the divisor. With medians of 12 ms
  // for the browser, 4 for the driver and 2 for the console, the line shows 6.00x and 4.00x.
  if (!console_ms.empty() && !browser_ms.empty()) {
    std::printf(
        "    browser / console at p50: %.2fx; less the driver's round trip: %.2fx\n",
        Percentile(browser_ms, 0.5) / Percentile(console_ms, 0.5),
        std::max(0.0, Percentile(browser_ms, 0.5) - Percentile(floor_ms, 0.5)) / Percentile(console_ms, 0.5));
  }

  // Two browsers watch the idle chat.
  if (code == 0 && idle > 0) {
    // No close has been sent since the first launch; this one adds the second watcher by the same
    // steps.
    drv.Call(R"({"op":"launch","origin":")" + origin + "\"}");
    drv.Call(R"({"op":"goto","url":")" + url + "\"}");
    drv.Call(R"({"op":"goto","url":")" + base + "node/1\"}");
    drv.Call(R"({"op":"wait","selector":"#line","text":"Node 1"})");
    // Lets the output of the new page view settle before the first reading, so that it does not
    // count as idle work.
    caller.Drain(1000);
    const ProcStat w0 = ReadProc(web), d0 = ReadProc(door);
    const auto t0 = Clock::now();
    while (Clock::now() - t0 < std::chrono::seconds(idle)) caller.Drain(200);
    // The measured time is the divisor, because the last Drain can run past the limit. 0.06 CPU
    // seconds over 60 s come out as 0.1 % of a core, 120 switches as 2.00 a second.
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    const ProcStat w1 = ReadProc(web), d1 = ReadProc(door);
    std::printf("  idle %d s in the chat, two browsers watching:\n", idle);
    std::printf("    duolin-web: %.4f %% of a core, %.2f wake-ups/s, resident %ld KB\n",
                100.0 * (w1.cpu_seconds - w0.cpu_seconds) / s,
                static_cast<double>(w1.switches - w0.switches) / s, w1.rss_kb);
    std::printf("    the door:   %.4f %% of a core, %.2f wake-ups/s, resident %ld KB\n",
                100.0 * (d1.cpu_seconds - d0.cpu_seconds) / s,
                static_cast<double>(d1.switches - d0.switches) / s, d1.rss_kb);
  }

  drv.Call(R"({"op":"close"})");
  const char quit = 0x11;
  if (write(caller.fd, &quit, 1) != 1) std::perror("write");
  // The door gets about 3 s to end by itself, with its last output read so that it cannot block on
  // the line.
  for (int i = 0; i < 300 && waitpid(door, nullptr, WNOHANG) == 0; ++i) caller.Drain(10);
  kill(door, SIGKILL);
  waitpid(door, nullptr, 0);
  kill(web, SIGTERM);
  waitpid(web, nullptr, 0);
  // Comes after the door and duolin-web have ended, since the door's home and the token file lie
  // in this directory.
  fs::remove_all(dir);
  return code;
}
