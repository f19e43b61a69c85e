// duolin-web's test children; see web_support.h.
#include "e2e/web_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "core/caller.h"
#include "e2e/e2e_support.h"

namespace e2e {

namespace {

using Clock = std::chrono::steady_clock;

// A deadline already passed gives 0, and so does less than a full millisecond left, so callers can
// test for 0 alone.
int MsLeft(Clock::time_point end) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

// Each character adds 6 bits to acc, and a byte leaves from the top once 8 are there. "TWE=": T
// and W give 12 bits, so 'M' goes out and 4 bits stay; E makes 10, so 'a' goes out and the last 2
// bits are dropped. Padding and line breaks are skipped as characters outside the alphabet.
std::string Base64Decode(const std::string& s) {
  auto v = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  int bits = 0, acc = 0;
  for (char c : s) {
    const int x = v(c);
    if (x < 0) continue;
    acc = (acc << 6) | x;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  return out;
}

// The lead byte tells the sequence's length and each later byte carries 6 bits: U+00E9 becomes C3
// A9.
void Utf8Append(std::string* out, uint32_t cp) {
  if (cp < 0x80) {
    *out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    *out += static_cast<char>(0xC0 | (cp >> 6));
    *out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *out += static_cast<char>(0xE0 | (cp >> 12));
    *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *out += static_cast<char>(0xF0 | (cp >> 18));
    *out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// One JSON string starting at s[*i] == '"'; *i then past it.
std::string TakeString(const std::string& s, std::size_t* i) {
  std::string out;
  for (++*i; *i < s.size() && s[*i] != '"'; ++*i) {
    // A backslash that is the very last character has nothing to escape and is kept as it stands.
    if (s[*i] != '\\' || *i + 1 >= s.size()) {
      out += s[*i];
      continue;
    }
    const char e = s[++*i];
    if (e == 'n')
      out += '\n';
    else if (e == 't')
      out += '\t';
    else if (e == 'r')
      out += '\r';
    else if (e == 'b')
      out += '\b';
    else if (e == 'f')
      out += '\f';
    else if (e == 'u' && *i + 4 < s.size()) {
      // Here *i stands on the 'u'. After the digits are taken it stands on the last of them, and
      // the loop's own step moves past it.
      uint32_t cp = static_cast<uint32_t>(std::strtoul(s.substr(*i + 1, 4).c_str(), nullptr, 16));
      *i += 4;
      if (cp >= 0xD800 && cp < 0xDC00 && *i + 6 < s.size() && s[*i + 1] == '\\' && s[*i + 2] == 'u') {
        const uint32_t lo = static_cast<uint32_t>(std::strtoul(s.substr(*i + 3, 4).c_str(), nullptr, 16));
        cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
        *i += 6;
      }
      Utf8Append(&out, cp);
    } else {
      // The escaped quote, backslash and slash stand for themselves.
      out += e;
    }
  }
  // Steps over the closing quote. Without one, *i ends past the size, which still stops the loop
  // in JsonStrings.
  ++*i;
  return out;
}

}  // namespace

std::string JsonText(const std::string& s) {
  std::string out = "\"";
  // Unsigned, so that UTF-8 bytes from 0x80 up don't turn negative and fall into the control
  // character branch; they pass unchanged.
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char b[8];
      std::snprintf(b, sizeof b, "\\u%04x", c);
      out += b;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string JsonStringValue(const std::string& json) {
  std::size_t i = json.find('"');
  if (i == std::string::npos) return "";
  return TakeString(json, &i);
}

// A flat scan for quoted strings: whatever stands between them is skipped, so nested arrays come
// out as one list and an object's keys would be listed too.
std::vector<std::string> JsonStrings(const std::string& json) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < json.size();) {
    if (json[i] == '"') {
      out.push_back(TakeString(json, &i));
    } else {
      ++i;
    }
  }
  return out;
}

bool WebServer::Start(const std::vector<std::string>& args, const std::string& console_dir,
                      const std::function<void()>& pump) {
  int out[2], err[2];
  // Close-on-exec keeps the pipe ends out of the program started; dup2 clears the flag on its
  // copies, so only descriptors 1 and 2 reach it.
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return false;
  pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    const int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    setenv("DUOLIN_CONSOLE_DIR", console_dir.c_str(), 1);
    std::vector<std::string> all = {Bin("duolin-web")};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // argv points into the strings of all, which must not change from here until execv.
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // _exit, because the forked copy of the test must not run the parent's exit handlers or flush
    // its buffers.
    _exit(127);
  }
  // With the parent's write ends closed, a read sees end of file once the child has gone.
  close(out[1]);
  close(err[1]);
  err_fd = err[0];
  // Every loop that drains standard error relies on this: read returns -1 when nothing is waiting,
  // instead of blocking.
  fcntl(err_fd, F_SETFL, O_NONBLOCK);
  std::string line;
  const auto end = Clock::now() + std::chrono::seconds(20);
  // The address may arrive in pieces, so reading goes on until a newline, end of file or 20
  // seconds. The short poll lets pump run in between.
  while (line.find('\n') == std::string::npos && Clock::now() < end) {
    pollfd p = {out[0], POLLIN, 0};
    if (poll(&p, 1, 20) > 0) {
      char b[512];
      const ssize_t r = read(out[0], b, sizeof b);
      if (r <= 0) break;
      line.append(b, static_cast<std::size_t>(r));
    }
    if (pump) pump();
  }
  close(out[0]);
  if (line.find('\n') == std::string::npos) {
    char b[4096];
    ssize_t r;
    while ((r = read(err_fd, b, sizeof b)) > 0) this->err.append(b, static_cast<std::size_t>(r));
    return false;
  }
  url = line.substr(0, line.find('\n'));
  base = url.substr(0, url.find('?'));
  return true;
}

int WebServer::WaitEnd(const std::function<void()>& pump, int timeout_ms) {
  const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (Clock::now() < end) {
    int code = 0;
    if (Reaped(pid, &code)) {
      // The process is reaped and its number may be used again, so the destructor must not signal
      // it.
      pid = -1;
      char b[4096];
      ssize_t r;
      while ((r = read(err_fd, b, sizeof b)) > 0) err.append(b, static_cast<std::size_t>(r));
      return code;
    }
    if (pump) pump();
    pollfd p = {err_fd, POLLIN, 0};
    poll(&p, 1, 10);
  }
  return -1;
}

const std::string& WebServer::ReadErr() {
  char b[4096];
  ssize_t r;
  while (err_fd >= 0 && (r = read(err_fd, b, sizeof b)) > 0) err.append(b, static_cast<std::size_t>(r));
  return err;
}

WebServer::~WebServer() {
  // The test matters beyond tidiness: kill with -1 would signal every process the user may signal.
  if (pid > 0) {
    kill(pid, SIGTERM);
    if (WaitExit(pid, 500) < 0) kill(pid, SIGKILL);
  }
  if (err_fd >= 0) close(err_fd);
}

bool BrowserInstalled(std::string* why) {
  if (Shell("command -v node").empty()) {
    *why = "node is not installed (scripts/setup.sh installs it for the tests)";
    return false;
  }
  if (Shell("command -v chromium || command -v chromium-browser").empty()) {
    *why = "chromium is not installed (scripts/setup.sh installs it for the tests)";
    return false;
  }
  if (access(DUOLIN_SOURCE_DIR "/tests/web/node_modules/playwright-core/package.json", R_OK) != 0) {
    *why = "tests/web has no playwright-core: run scripts/setup.sh (npm ci)";
    return false;
  }
  return true;
}

bool Browser::Start() {
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return false;
  pid_ = fork();
  if (pid_ < 0) return false;
  if (pid_ == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    // A session of its own: the browser's processes end with the group.
    setsid();
    // driver.mjs is a relative name, so the directory must be right before node starts. 126 tells
    // this failure from 127, a node that could not be run.
    if (chdir(DUOLIN_SOURCE_DIR "/tests/web") != 0) _exit(126);
    execlp("node", "node", "driver.mjs", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  in_ = in[1];
  out_ = out[0];
  return true;
}

bool Browser::Call(const std::string& json, std::string* value, const std::function<void()>& pump,
                   int timeout_ms) {
  const std::string line = json + "\n";
  if (write(in_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    *value = "the driver is gone";
    return false;
  }
  const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    // The buffer is looked at before the clock, so an answer already read counts even when the
    // time is up.
    const std::size_t nl = buf_.find('\n');
    if (nl != std::string::npos) {
      const std::string answer = buf_.substr(0, nl);
      // Bytes after the newline stay in buf_ for the next call.
      buf_.erase(0, nl + 1);
      // Success is "OK " and the value in base64, which keeps it on one line; any other line is
      // handed back whole as the error.
      if (answer.rfind("OK ", 0) == 0) {
        *value = Base64Decode(answer.substr(3));
        return true;
      }
      *value = answer;
      return false;
    }
    if (MsLeft(end) == 0) {
      *value = "no answer to " + json;
      return false;
    }
    pollfd p = {out_, POLLIN, 0};
    if (poll(&p, 1, 10) > 0) {
      char b[65536];
      const ssize_t r = read(out_, b, sizeof b);
      if (r <= 0) {
        *value = "the driver ended";
        return false;
      }
      buf_.append(b, static_cast<std::size_t>(r));
    }
    if (pump) pump();
  }
}

bool Browser::Do(const std::string& json, const std::function<void()>& pump, int timeout_ms) {
  std::string v;
  if (Call(json, &v, pump, timeout_ms)) return true;
  // Written only on failure, so a later success leaves the earlier error in place.
  last_error = v;
  return false;
}

Browser::~Browser() {
  if (in_ >= 0) close(in_);  // the driver closes the browser and ends
  if (pid_ > 0) {
    // Gives the driver up to a second to end on its closed input before the group is killed.
    // setsid in the child made pid_ the group's number too.
    WaitExit(pid_, 1000);
    kill(-pid_, SIGKILL);  // whatever of the browser is left in its group
  }
  if (out_ >= 0) close(out_);
}

void WebDoorTest::StartDoor(const std::vector<std::pair<std::string, std::string>>& env) {
  // Writing to a door or driver that has ended then fails with an error instead of killing the
  // test process.
  signal(SIGPIPE, SIG_IGN);
  core::CallerRecord r = AdaLovelace();
  EzycomSystem(dir_, r);
  // Short tones and pauses: a key is seen within a tenth of a second.
  std::string tune = "; tones\r\n";
  for (int i = 0; i < 200; ++i) tune += "TONE 880 3\r\nWAIT 60\r\nTONE 660 3\r\nWAIT 60\r\n";
  unlink((dir_ / "PAUSES.KQP").c_str());
  testing_support::WriteFile(dir_ / "TONES.KQP", tune);
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  door_ = fork();
  ASSERT_GE(door_, 0);
  if (door_ == 0) {
    LineAsFd3(sv[1]);
    DoorEnv(dir_);
    // Set after DoorEnv with overwriting on, so a test's value wins over one of the same name.
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    execl(Door().c_str(), "duolin", "--line=fd:3", static_cast<char*>(nullptr));
    _exit(127);
  }
  // Otherwise this process would hold the door's end open and PumpCaller would never see the
  // hang-up.
  close(sv[1]);
  caller_ = sv[0];
  run_ = dir_ / "consoles";
  // A failed ASSERT returns from this function only; the calling test goes on unless it checks for
  // a fatal failure.
  ASSERT_TRUE(Until([&] { return access((run_ + "/node1.sock").c_str(), F_OK) == 0; }))
      << "no console socket";
}

void WebDoorTest::StartWeb(const std::vector<std::string>& args) {
  if (run_.empty()) run_ = dir_ / "consoles";
  // Port 0 lets the system pick a free port; the real one is learned from the address the server
  // prints.
  std::vector<std::string> all = {"--listen=127.0.0.1:0", "--token-file=" + (dir_ / "web-token")};
  all.insert(all.end(), args.begin(), args.end());
  ASSERT_TRUE(web_.Start(all, run_, Pump())) << web_.err;
}

void WebDoorTest::TearDown() {
  if (caller_ >= 0) close(caller_);
  if (door_ > 0) {
    kill(door_, SIGKILL);
    waitpid(door_, nullptr, 0);
  }
}

std::function<void()> WebDoorTest::Pump() {
  // Captures this, so the function must not outlive the fixture.
  return [this] { PumpCaller(0); };
}

void WebDoorTest::PumpCaller(int wait_ms) {
  if (caller_ < 0) {
    // With the line gone there is nothing to poll, and the sleep keeps waiting loops such as Until
    // from spinning.
    if (wait_ms > 0) usleep(static_cast<useconds_t>(wait_ms) * 1000);
    return;
  }
  pollfd p = {caller_, POLLIN, 0};
  while (poll(&p, 1, wait_ms) > 0) {
    char buf[8192];
    const ssize_t r = read(caller_, buf, sizeof buf);
    if (r <= 0) {
      close(caller_);  // the door hung up: nothing more will come
      caller_ = -1;
      return;
    }
    term_.FeedCp437(std::string(buf, static_cast<std::size_t>(r)));
    // Only the first poll waits; after that the loop takes what is already there and returns.
    wait_ms = 0;
  }
}

bool WebDoorTest::Until(const std::function<bool()>& cond, int timeout_ms) {
  const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (Clock::now() < end) {
    PumpCaller(20);
    if (cond()) return true;
  }
  // One last look after the deadline, which also means a timeout of 0 still tests the condition
  // once.
  return cond();
}

int WebDoorTest::WaitDoor() {
  const auto end = Clock::now() + std::chrono::seconds(20);
  while (Clock::now() < end) {
    int code = 0;
    if (Reaped(door_, &code)) {
      door_ = -1;
      return code;
    }
    // The caller's side is read while waiting, so a door with output left is not stuck on a full
    // socket and can end.
    PumpCaller(10);
  }
  return -1;
}

bool WebDoorTest::Answered() {
  // The log is read afresh on each call, so this can serve as a condition for Until.
  return Has(testing_support::ReadFile(dir_ / "KQLOG.1"), "[DUOLIN] SysOp answered request");
}

std::string WebDoorTest::HostPort() const {
  const std::string o = Origin();
  return o.substr(o.find("://") + 3);
}

int WebDoorTest::Port() const {
  const std::string h = HostPort();
  return std::atoi(h.substr(h.rfind(':') + 1).c_str());
}

}  // namespace e2e
