// A caller pastes 64 KB into a forced chat of the real door (socket-pair
// line): the time until the last pasted line has been echoed and logged,
// and whether every line reached the chat log unchanged.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string Slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// The search resumes one character past each hit, so overlapping matches count too: "aa" is found
// twice in "aaa".
std::size_t Count(const std::string& hay, const std::string& needle) {
  std::size_t n = 0;
  for (std::size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++n;
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  // --door PATH: another build's door.
  std::string door = std::string(DUOLIN_BINARY_DIR) + "/duolin";
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "--door") door = argv[i + 1];
  signal(SIGPIPE, SIG_IGN);
  char tmpl[] = "/tmp/duolin-paste-XXXXXX";
  std::string dir = mkdtemp(tmpl);
  fs::copy(std::string(DUOLIN_SOURCE_DIR) + "/data/sample", dir, fs::copy_options::recursive);
  fs::copy_file(dir + "/exitinfo.example", dir + "/exitinfo.1");

  // Lines shorter than the window, so each is one chat-log line.
  std::vector<std::string> lines;
  std::string paste;
  // The size is tested before a line is added, so the paste ends just past 64 KB: 1333 lines,
  // numbered 0 to 1332, make 65540 bytes. The number makes each line unique, so a lost one can't
  // be hidden by its neighbour.
  for (int i = 0; paste.size() < 65536; ++i) {
    std::string line = "line " + std::to_string(i) + " of the paste: the quick brown fox jumps";
    lines.push_back(line);
    paste += line + "\r";
  }

  int sv[2];
  socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
  pid_t pid = fork();
  if (pid == 0) {
    int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 0);
    dup2(devnull, 1);
    dup2(devnull, 2);
    dup2(sv[1], 3);
    setenv("EZY", dir.c_str(), 1);
    setenv("DUOLIN_HOME", dir.c_str(), 1);
    if (chdir(dir.c_str()) != 0) _exit(126);
    execl(door.c_str(), door.c_str(), "--line=fd:3", "--terminal=none", "--charset=cp437", "/F",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  // With the parent's copy closed, the door's exit shows up here as end of file.
  close(sv[1]);
  int fd = sv[0];
  // A blocking write could stall on a full socket while the door stalls on its unread echo;
  // non-blocking, the send loop can read between writes.
  fcntl(fd, F_SETFL, O_NONBLOCK);
  char buf[65536];
  std::size_t received = 0;
  // `ms` is the longest silence allowed, not a total: each read starts the wait afresh.
  auto drain = [&](int ms) {
    pollfd p{fd, POLLIN, 0};
    while (poll(&p, 1, ms) > 0) {
      ssize_t r = read(fd, buf, sizeof buf);
      if (r <= 0) break;
      received += static_cast<std::size_t>(r);
    }
  };
  drain(1500);  // the chat screen

  const std::string log_path = dir + "/DUOLIN1.LOG";
  auto start = std::chrono::steady_clock::now();
  std::size_t sent = 0;
  while (sent < paste.size()) {
    ssize_t w = write(fd, paste.data() + sent, paste.size() - sent);
    if (w > 0) sent += static_cast<std::size_t>(w);
    drain(0);
    if (w < 0) {
      // Echo waiting to be read ends the wait as well as room to write, since the door may need
      // its output taken before it reads on.
      pollfd p[1] = {{fd, POLLIN | POLLOUT, 0}};
      poll(p, 1, 100);
    }
  }
  double seconds = 0;
  for (;;) {
    drain(5);
    // This counts log entries only; their text is compared after the clock has stopped.
    if (Count(Slurp(log_path), "USER : ") >= lines.size()) break;
    if (std::chrono::steady_clock::now() - start > std::chrono::seconds(120)) break;
  }
  seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  drain(300);

  std::string log = Slurp(log_path);
  std::size_t missing = 0;
  // The prefix and the line end pin both ends, so a line cut short or with text added counts as
  // missing. Order and repeats are not checked.
  for (const std::string& l : lines)
    if (log.find("USER : " + l + "\r\n") == std::string::npos) ++missing;

  const char quit = 0x11;
  if (write(fd, &quit, 1) != 1) std::perror("write");
  drain(3000);
  // Closing comes before the blocking wait, so a door still reading its line gets end of file.
  close(fd);
  int st = 0;
  waitpid(pid, &st, 0);
  fs::remove_all(dir);

  std::printf("64 KB paste from the caller into a forced chat (socket pair)\n");
  std::printf("  %zu bytes in %zu lines echoed and logged in %.3f s (%.0f KB/s); %zu bytes sent back\n",
              paste.size(), lines.size(), seconds, paste.size() / 1024.0 / seconds, received);
  std::printf("  lines missing or changed in the chat log: %zu\n", missing);
  return missing == 0 ? 0 : 1;
}
