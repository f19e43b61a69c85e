// The mailbox across processes at full size: four streams of duolin-send
// processes, 500 numbered messages each, to one node while the door's own
// taker (messnode_taker) empties the mailbox as fast as it can. Prints the
// time, the rate, and whether every message came out exactly once and the
// mailbox was deleted at the end.
//   mailbox_bench [SENDERS [COUNT]]
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

std::string Bin(const std::string& name) { return std::string(DUOLIN_BINARY_DIR) + "/" + name; }

// Runs one program to its end and returns its exit code: 127 if it could not be executed, 128 if a
// signal ended it, -1 if the fork or the wait failed. No shell is involved, so arguments pass
// through as they are.
int Run(const std::vector<std::string>& argv) {
  pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> a;
    for (const std::string& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    execv(a[0], a.data());
    _exit(127);
  }
  int status = 0;
  // The test of pid must come first: waitpid on -1 would wait for any child.
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

}  // namespace

int main(int argc, char** argv) {
  const int senders = argc > 1 ? std::atoi(argv[1]) : 4;
  const int count = argc > 2 ? std::atoi(argv[2]) : 500;
  char tmpl[] = "/tmp/duolin-mailbox-XXXXXX";
  if (!mkdtemp(tmpl)) return 2;
  const std::string dir = tmpl;
  const std::string out = dir + "/taken.txt";
  const auto start = std::chrono::steady_clock::now();
  // The taker starts before the senders, so taking and sending overlap. Its output goes to a file
  // that is read only after it has exited.
  pid_t taker = fork();
  if (taker == 0) {
    FILE* f = std::freopen(out.c_str(), "w", stdout);
    if (!f) _exit(2);
    const std::string t = Bin("tests/messnode_taker");
    // The last argument is the total over all streams, 4 x 500 = 2000 by default.
    execl(t.c_str(), t.c_str(), dir.c_str(), "2", std::to_string(senders * count).c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  std::vector<pid_t> streams;
  for (int s = 1; s <= senders; ++s) {
    // Each stream sends one message at a time, so at most one duolin-send per stream runs at once.
    // The first failure ends the stream, and its unsent messages then count as lost too.
    pid_t p = fork();
    if (p == 0) {
      for (int i = 1; i <= count; ++i) {
        const std::string tag = "s" + std::to_string(s);
        if (Run({Bin("duolin-send"), "--dir", dir, "--from", tag, "2", tag + "-" + std::to_string(i)}) != 0)
          _exit(1);
      }
      _exit(0);
    }
    streams.push_back(p);
  }
  int failed = 0;
  for (pid_t p : streams) {
    int st = 0;
    waitpid(p, &st, 0);
    failed += !(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  }
  const auto sent = std::chrono::steady_clock::now();
  int st = 0;
  waitpid(taker, &st, 0);
  const auto done = std::chrono::steady_clock::now();
  std::map<std::string, int> seen;
  if (FILE* f = std::fopen(out.c_str(), "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
      std::string l(line);
      if (!l.empty() && l.back() == '\n') l.pop_back();
      ++seen[l];
    }
    std::fclose(f);
  }
  int lost = 0, twice = 0;
  for (int s = 1; s <= senders; ++s)
    for (int i = 1; i <= count; ++i) {
      // Looks up each expected text, s1-1 to s4-500 by default. One that came out three times adds
      // 1 to twice, not 2; unexpected lines show only in the distinct count.
      auto it = seen.find("s" + std::to_string(s) + "-" + std::to_string(i));
      if (it == seen.end())
        ++lost;
      else if (it->second != 1)
        ++twice;
    }
  struct stat sb;
  // Any failure of stat counts as deleted, so this must run before the directory is removed.
  const bool deleted = ::stat((dir + "/MESSNODE.2").c_str(), &sb) != 0;
  const double secs = std::chrono::duration<double>(sent - start).count();
  const double all = std::chrono::duration<double>(done - start).count();
  std::printf("mailbox: %d senders x %d messages\n", senders, count);
  std::printf("  all sent after %.2f s (%.0f messages/s), all taken after %.2f s\n", secs,
              senders * count / secs, all);
  std::printf(
      "  taken %zu distinct, lost %d, twice %d, failed senders %d, taker exit %d, mailbox deleted: %s\n",
      seen.size(), lost, twice, failed, WIFEXITED(st) ? WEXITSTATUS(st) : -1, deleted ? "yes" : "no");
  Run({"/bin/rm", "-rf", dir});
  return lost || twice || failed || !deleted ? 1 : 0;
}
