// Who gets into duolin-web, against the real server over loopback: no
// token, a wrong token, the right one exchanged for a cookie, a stolen
// cookie on a foreign Origin, an upgrade without the cookie, a thousand
// wrong tokens from one address, a token file others may read, garbage and
// half frames on a WebSocket beside a working console, Alt-J without
// --allow-shell, and shell typing for a door that stops reading.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "e2e/web_support.h"
#include "host/codec/console_proto.h"

namespace {

using e2e::Has;
using Clock = std::chrono::steady_clock;
namespace console = host::console;

// A TCP connection to the server from a loopback address of the test's
// choice (127.0.0.0/8 is all this machine's).
int Dial(int port, const char* from = "127.0.0.1") {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in src{};
  src.sin_family = AF_INET;
  inet_pton(AF_INET, from, &src.sin_addr);
  if (bind(fd, reinterpret_cast<sockaddr*>(&src), sizeof src) != 0) {
    close(fd);
    return -1;
  }
  sockaddr_in dst{};
  dst.sin_family = AF_INET;
  dst.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &dst.sin_addr);
  if (connect(fd, reinterpret_cast<sockaddr*>(&dst), sizeof dst) != 0) {
    close(fd);
    return -1;
  }
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// Reads until `done` says the bytes are enough, the peer closes or the bound passes.
std::string ReadUntil(int fd, const std::function<bool(const std::string&)>& done, int timeout_ms = 10000,
                      bool* closed = nullptr) {
  std::string got;
  const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
  if (closed) *closed = false;
  while (!done(got) && Clock::now() < end) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 20) <= 0) continue;
    char b[16384];
    const ssize_t r = read(fd, b, sizeof b);
    if (r <= 0) {
      if (closed) *closed = true;
      break;
    }
    got.append(b, static_cast<std::size_t>(r));
  }
  return got;
}

// One request on a connection of its own; the whole response (the server
// closes after it).
std::string Get(int port, const std::string& target, const std::string& headers = "",
                const char* from = "127.0.0.1") {
  const int fd = Dial(port, from);
  if (fd < 0) return "";
  e2e::Send(fd, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" + headers +
                    "Connection: close\r\n\r\n");
  std::string r = ReadUntil(fd, [](const std::string&) { return false; });
  close(fd);
  return r;
}

int Status(const std::string& response) {
  if (response.rfind("HTTP/1.1 ", 0) != 0) return 0;
  return std::atoi(response.substr(9, 3).c_str());
}

std::string Header(const std::string& response, const std::string& name) {
  std::size_t at = 0;
  while ((at = response.find("\r\n", at)) != std::string::npos) {
    at += 2;
    if (response.compare(at, name.size() + 1, name + ":") == 0) {
      const std::size_t end = response.find("\r\n", at);
      std::string v = response.substr(at + name.size() + 1, end - at - name.size() - 1);
      v.erase(0, v.find_first_not_of(' '));
      return v;
    }
    if (response.compare(at, 2, "\r\n") == 0) break;
  }
  return "";
}

// A client's WebSocket frame (masked, as a client's must be).
std::string Frame(uint8_t opcode, const std::string& payload) {
  std::string f(1, static_cast<char>(0x80 | opcode));
  const uint8_t mask[4] = {0x12, 0x34, 0x56, 0x78};
  if (payload.size() < 126) {
    f += static_cast<char>(0x80 | payload.size());
  } else {
    f += static_cast<char>(0x80 | 126);
    f += static_cast<char>(payload.size() >> 8);
    f += static_cast<char>(payload.size() & 0xFF);
  }
  f.append(reinterpret_cast<const char*>(mask), 4);
  for (std::size_t i = 0; i < payload.size(); ++i) f += static_cast<char>(payload[i] ^ mask[i % 4]);
  return f;
}

// The server's frames in buf (unmasked): (opcode, payload) pairs; the
// bytes taken off buf.
std::vector<std::pair<int, std::string>> Frames(std::string* buf) {
  std::vector<std::pair<int, std::string>> out;
  for (;;) {
    if (buf->size() < 2) return out;
    const auto* b = reinterpret_cast<const uint8_t*>(buf->data());
    std::size_t len = b[1] & 0x7F, off = 2;
    if (len == 126) {
      if (buf->size() < 4) return out;
      len = static_cast<std::size_t>(b[2]) << 8 | b[3];
      off = 4;
    } else if (len == 127) {
      if (buf->size() < 10) return out;
      len = 0;
      for (int i = 0; i < 8; ++i) len = len << 8 | b[2 + i];
      off = 10;
    }
    if (buf->size() < off + len) return out;
    out.emplace_back(b[0] & 0x0F, buf->substr(off, len));
    buf->erase(0, off + len);
  }
}

class WebAccess : public e2e::WebDoorTest {
 protected:
  std::string Cookie() {
    const std::string token = web_.url.substr(web_.url.find("token=") + 6);
    const std::string r = Get(Port(), "/?token=" + token);
    const std::string set = Header(r, "Set-Cookie");
    return set.substr(0, set.find(';'));
  }

  // A WebSocket upgrade; the connection (at the frames) when it was
  // accepted, else -1 with the response in *response.
  int Upgrade(const std::string& path, const std::string& headers, std::string* response = nullptr) {
    const int fd = Dial(Port());
    if (fd < 0) return -1;
    e2e::Send(fd, "GET " + path + " HTTP/1.1\r\nHost: " + HostPort() +
                      "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n" +
                      headers + "\r\n");
    std::string r =
        ReadUntil(fd, [](const std::string& s) { return s.find("\r\n\r\n") != std::string::npos; });
    if (response) *response = r;
    if (Status(r) != 101) {
      close(fd);
      return -1;
    }
    pending_[fd] = r.substr(r.find("\r\n\r\n") + 4);
    return fd;
  }
  std::string Own() { return "Cookie: " + Cookie() + "\r\nOrigin: " + Origin() + "\r\n"; }

  // Reads fd's frames until one's payload has `needle` (keeping the caller
  // read); false when the connection closed or the bound passed.
  bool FrameWith(int fd, const std::string& needle, int timeout_ms = 20000) {
    std::string& buf = pending_[fd];
    std::string all;
    const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (Clock::now() < end) {
      for (auto& [op, payload] : Frames(&buf)) {
        all += payload;
        if (Has(all, needle)) return true;
      }
      PumpCaller(0);
      pollfd p = {fd, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      char b[16384];
      const ssize_t r = read(fd, b, sizeof b);
      if (r <= 0) return false;
      buf.append(b, static_cast<std::size_t>(r));
    }
    return false;
  }
  // Whether the server closed fd (a close frame or the end of the stream)
  // within the bound.
  bool Closed(int fd, int timeout_ms = 10000) {
    bool closed = false;
    std::string buf = pending_[fd];
    const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!closed && Clock::now() < end) {
      for (auto& [op, payload] : Frames(&buf))
        if (op == 8) return true;
      buf += ReadUntil(
          fd, [](const std::string& s) { return !s.empty(); }, 100, &closed);
    }
    return closed;
  }

  std::map<int, std::string> pending_;
};

TEST_F(WebAccess, OnlyTheTokensHolderGetsInAndTheTokenLeavesTheAddress) {
  StartWeb();
  const int port = Port();
  const std::string token = web_.url.substr(web_.url.find("token=") + 6);
  EXPECT_GE(token.size(), 32u) << "at least 128 bits";

  // No token, no cookie: nothing of the system, and not the token either.
  const std::string bare = Get(port, "/?again=1");
  EXPECT_EQ(Status(bare), 401) << bare;
  EXPECT_FALSE(Has(bare, token));
  for (const char* path : {"/assets/console.js", "/cp437.js", "/node/1?again=1", "/ws/list"})
    EXPECT_EQ(Status(Get(port, path)), 401) << path;
  // A page's first cookieless visit is asked again (a SameSite=Strict
  // cookie stays behind on a link from another site), then refused.
  const std::string first = Get(port, "/node/1");
  EXPECT_EQ(Status(first), 200);
  EXPECT_TRUE(Has(first, "url=/node/1?again=1")) << first;
  // What the request line holds comes back as text, never as markup.
  const std::string hostile = Get(port, "/?x=\"><b>'");
  EXPECT_EQ(Status(hostile), 200) << hostile;
  EXPECT_FALSE(Has(hostile, "\"><b>")) << hostile;
  EXPECT_TRUE(Has(hostile, "url=/?x=&quot;&gt;&lt;b&gt;&#39;&amp;again=1\"")) << hostile;

  // A wrong token: refused, and no cookie.
  const std::string wrong = Get(port, "/?token=" + std::string(token.size(), '0'));
  EXPECT_EQ(Status(wrong), 403) << wrong;
  EXPECT_EQ(Header(wrong, "Set-Cookie"), "");
  EXPECT_EQ(Status(Get(port, "/", "Cookie: duolin_web=" + std::string(64, 'a') + "\r\n")), 403)
      << "a forged cookie";

  // The right one: a cookie for it and the address without the token.
  const std::string right = Get(port, "/node/2?token=" + token);
  EXPECT_EQ(Status(right), 303) << right;
  EXPECT_EQ(Header(right, "Location"), "/node/2");
  const std::string set = Header(right, "Set-Cookie");
  EXPECT_TRUE(Has(set, "HttpOnly")) << set;
  EXPECT_TRUE(Has(set, "SameSite=Strict")) << set;
  EXPECT_FALSE(Has(set, "Secure")) << "plain HTTP on loopback: no Secure cookie";
  EXPECT_FALSE(Has(set, token)) << "the cookie is not the token";
  const std::string cookie = set.substr(0, set.find(';'));
  const std::string list = Get(port, "/", "Cookie: " + cookie + "\r\n");
  EXPECT_EQ(Status(list), 200);
  EXPECT_TRUE(Has(list, "DUOLIN nodes"));
  EXPECT_TRUE(Has(Header(list, "Content-Security-Policy"), "frame-ancestors 'none'"));
  EXPECT_EQ(Header(list, "Referrer-Policy"), "no-referrer");
  EXPECT_FALSE(Has(web_.ReadErr(), token)) << "the token is in no log line";
}

TEST_F(WebAccess, WebSocketsNeedTheCookieAndTheServersOwnOrigin) {
  StartWeb();
  std::string r;
  EXPECT_LT(Upgrade("/ws/list", "Origin: " + Origin() + "\r\n", &r), 0);
  EXPECT_EQ(Status(r), 401) << "an upgrade without the cookie: " << r;
  const std::string cookie = "Cookie: " + Cookie() + "\r\n";
  EXPECT_LT(Upgrade("/ws/list", cookie + "Origin: http://evil.example\r\n", &r), 0);
  EXPECT_EQ(Status(r), 403) << "a stolen cookie on a foreign origin: " << r;
  EXPECT_LT(Upgrade("/ws/list", cookie, &r), 0);
  EXPECT_EQ(Status(r), 403) << "no origin at all: " << r;
  EXPECT_LT(Upgrade("/ws/list", cookie + "Origin: https://" + HostPort() + "\r\n", &r), 0)
      << "another scheme is another origin";
  const int ok = Upgrade("/ws/list", cookie + "Origin: " + Origin() + "\r\n", &r);
  ASSERT_GE(ok, 0) << r;
  EXPECT_TRUE(FrameWith(ok, "\"t\":\"nodes\""));
  close(ok);
}

TEST_F(WebAccess, AThousandWrongTokensAreSlowedAndTheRightOneStillServedAtOnce) {
  StartWeb();
  const int port = Port();
  const std::string token = web_.url.substr(web_.url.find("token=") + 6);
  // A thousand wrong tokens from 127.0.0.2, up to 40 at a time.
  std::map<int, int> answers;  // status (0: closed without one) -> count
  std::map<int, std::string> open;
  int sent = 0;
  const auto end = Clock::now() + std::chrono::seconds(120);
  while ((sent < 1000 || !open.empty()) && Clock::now() < end) {
    while (sent < 1000 && open.size() < 40) {
      const int fd = Dial(port, "127.0.0.2");
      ASSERT_GE(fd, 0);
      char t[80];
      std::snprintf(t, sizeof t, "%064x", sent + 1);
      e2e::Send(fd, "GET /?token=" + std::string(t) + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
      open[fd] = "";
      ++sent;
    }
    std::vector<pollfd> fds;
    for (auto& [fd, buf] : open) fds.push_back({fd, POLLIN, 0});
    poll(fds.data(), fds.size(), 50);
    for (const pollfd& p : fds) {
      if (!p.revents) continue;
      char b[4096];
      const ssize_t r = read(p.fd, b, sizeof b);
      if (r > 0) {
        open[p.fd].append(b, static_cast<std::size_t>(r));
        continue;
      }
      answers[Status(open[p.fd])]++;
      close(p.fd);
      open.erase(p.fd);
    }
  }
  ASSERT_EQ(sent, 1000);
  ASSERT_TRUE(open.empty()) << "every attempt was answered or closed within the bound";
  EXPECT_EQ(answers[200] + answers[303], 0) << "no wrong token got in";
  EXPECT_LE(answers[403], 12) << "only the first few are answered at once";
  EXPECT_GT(answers[429] + answers[0], 980) << "the rest were held back or closed";
  // The right token, from the attacked address and from another, is let in at once.
  for (const char* from : {"127.0.0.2", "127.0.0.1"}) {
    const std::string r = Get(port, "/?token=" + token, "", from);
    EXPECT_EQ(Status(r), 303) << from << ": " << r;
  }
}

TEST_F(WebAccess, ATokenFileOthersMayReadStopsTheStart) {
  const std::string file = dir_ / "web-token";
  testing_support::WriteFile(file, "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff\n");
  for (mode_t mode : {0644, 0640, 0604}) {
    ASSERT_EQ(chmod(file.c_str(), mode), 0);
    e2e::WebServer w;
    EXPECT_FALSE(w.Start({"--listen=127.0.0.1:0", "--token-file=" + file}, dir_ / "consoles", nullptr))
        << "mode " << std::oct << mode;
    EXPECT_EQ(w.WaitEnd(nullptr), 1);
    EXPECT_TRUE(Has(w.err, "may be read by others")) << w.err;
  }
  testing_support::WriteFile(file, "short\n");
  ASSERT_EQ(chmod(file.c_str(), 0600), 0);
  e2e::WebServer w;
  EXPECT_FALSE(w.Start({"--listen=127.0.0.1:0", "--token-file=" + file}, dir_ / "consoles", nullptr));
  EXPECT_EQ(w.WaitEnd(nullptr), 1);
  EXPECT_TRUE(Has(w.err, "at least 32 hexadecimal digits")) << w.err;
  // A missing one is made, for this user alone.
  unlink(file.c_str());
  StartWeb();
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A command line the server cannot take: what is wrong and the usage on
// standard error, nothing on standard output (where the address goes).
TEST_F(WebAccess, ABadArgumentIsSaidOnStandardErrorWithTheUsage) {
  for (const char* bad : {"--bogus", "-x", "--frobnicate=2"}) {
    SCOPED_TRACE(bad);
    e2e::WebServer w;
    EXPECT_FALSE(w.Start({bad}, dir_ / "consoles", nullptr)) << "standard output: " << w.url;
    EXPECT_EQ(w.WaitEnd(nullptr), 2);
    EXPECT_TRUE(Has(w.err, std::string("duolin-web: unknown argument: ") + bad)) << w.err;
    EXPECT_TRUE(Has(w.err, "usage: duolin-web ")) << w.err;
  }
}

TEST_F(WebAccess, GarbageAndHalfFramesDropOnlyThatBrowser) {
  StartDoor();
  StartWeb();
  const std::string own = Own();
  const int console = Upgrade("/ws/node/1", own);
  ASSERT_GE(console, 0);
  ASSERT_TRUE(FrameWith(console, "\"t\":\"welcome\""));
  const int list = Upgrade("/ws/list", own);
  ASSERT_GE(list, 0);
  ASSERT_TRUE(FrameWith(list, "Ada Lovelace"));

  // A browser that stops in the middle of a frame stalls nobody.
  const int half = Upgrade("/ws/node/1", own);
  ASSERT_GE(half, 0);
  const std::string keys = Frame(2, std::string("\x01hello", 6));
  e2e::Send(half, keys.substr(0, 5));

  struct Bad {
    const char* name;
    std::string bytes;
  } bad[] = {
      {"a text message", Frame(1, "{\"t\":\"keys\"}")},
      {"an unknown message", Frame(2, std::string("\x09\x01", 2))},
      {"a lock toggle of no lock", Frame(2, std::string("\x03\x01", 2))},
      {"an unmasked frame", std::string("\x82\x02\x01\x41", 4)},
      {"reserved bits", std::string("\xf2\x82\x00\x00\x00\x00\x01\x41", 8)},
      {"a message over the limit", Frame(2, "\x01" + std::string(2000, 'a'))},
      {"bytes that are no frame", std::string("GET / HTTP/1.1\r\n\r\n")},
  };
  for (const Bad& b : bad) {
    std::string r;
    const int fd = Upgrade("/ws/node/1", own, &r);
    ASSERT_GE(fd, 0) << b.name << ": " << r << web_.ReadErr();
    e2e::Send(fd, b.bytes);
    EXPECT_TRUE(Closed(fd)) << b.name << ": that browser is dropped";
    close(fd);
  }
  // A half frame and then the end of the connection.
  const int cut = Upgrade("/ws/list", own);
  ASSERT_GE(cut, 0);
  e2e::Send(cut, keys.substr(0, 3));
  close(cut);

  // The door, the console and the list go on: the page reaches both. (Each
  // console that came took the keyboard; the first takes it back.)
  e2e::Send(console, Frame(2, "\x02"));
  CallerTypes("a word\r");
  EXPECT_TRUE(FrameWith(list, "\"paging\":true"));
  EXPECT_TRUE(FrameWith(console, "\"paging\":true"));
  e2e::Send(console, Frame(2, "\x01\r"));
  EXPECT_TRUE(Until([&] { return Answered(); })) << "the working console's Enter answers";
  e2e::Send(console, Frame(2, "\x01typed"));
  EXPECT_TRUE(Until([&] { return Has(term_.Text(), "typed"); })) << term_.Text();
  // The half frame's browser is still waited for, and is no worse for it.
  e2e::Send(half, keys.substr(5));
  close(half);
  close(console);
  close(list);
  CallerTypes("\x11");
  EXPECT_EQ(WaitDoor(), 0);
}

TEST_F(WebAccess, AltJIsRefusedWithoutAllowShell) {
  StartDoor();
  StartWeb();
  const int console = Upgrade("/ws/node/1", Own());
  ASSERT_GE(console, 0);
  ASSERT_TRUE(FrameWith(console, "\"t\":\"welcome\""));
  e2e::Send(console, Frame(2, "\x01\x1bj"));
  EXPECT_TRUE(FrameWith(console, "Alt-J (the shell) is off in the browser"));
  e2e::Send(console, Frame(2, "\x01\x1bJ"));
  EXPECT_TRUE(FrameWith(console, "without --allow-shell"));
  // The door never saw it: it starts no shell for this console.
  EXPECT_FALSE(FrameWith(console, "\"t\":\"shell\"", 1000));
  close(console);
  CallerTypes("\x11");
}

// A door of the test's own that welcomes the browser's console, starts a
// shell for it and then reads nothing: the typing for that shell is kept
// only to a bound, and what is typed once the door reads again reaches it.
TEST_F(WebAccess, ShellTypingForADoorThatStopsReadingIsBoundedAndTheConsoleGoesOn) {
  run_ = dir_ / "consoles";
  ASSERT_EQ(mkdir(run_.c_str(), 0700), 0);
  const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  const std::string path = run_ + "/" + console::SocketName(1);
  ASSERT_LT(path.size(), sizeof sa.sun_path);
  std::memcpy(sa.sun_path, path.data(), path.size());
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  ASSERT_EQ(listen(listener, 8), 0);
  StartWeb({"--allow-shell"});
  const int browser = Upgrade("/ws/node/1", Own());
  ASSERT_GE(browser, 0);

  // The console's connection (the list's, in notify mode, is held and left).
  console::Reader in;
  std::vector<int> held;
  int door = -1;
  while (door < 0) {
    pollfd p = {listener, POLLIN, 0};
    ASSERT_GT(poll(&p, 1, 10000), 0) << "duolin-web never came to the door";
    const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(fd, 0);
    console::Reader hello;
    console::Message m;
    while (console::Next(hello, &m) == console::ReadResult::kNeedMore) {
      char b[256];
      const ssize_t r = read(fd, b, sizeof b);
      ASSERT_GT(r, 0);
      hello.buf.insert(hello.buf.end(), b, b + r);
    }
    console::Hello h;
    ASSERT_TRUE(console::DecodeHello(m, &h));
    if (h.mode == console::kModeType) {
      door = fd;
      in.buf = hello.buf;  // what came after the hello
    } else {
      held.push_back(fd);
    }
  }
  std::vector<uint8_t> hi;
  console::Welcome w;
  w.node = 1;
  console::EncodeWelcome(w, &hi);
  console::EncodeShellStart(&hi);
  e2e::Send(door, std::string(hi.begin(), hi.end()));
  ASSERT_TRUE(FrameWith(browser, "\"t\":\"shell\",\"on\":true"));

  constexpr std::size_t kTyped = 4 << 20, kEach = 1000;
  const std::string one = Frame(2, "\x04" + std::string(kEach, 'x'));
  std::string flood;
  for (std::size_t i = 0; i < kTyped / kEach; ++i) flood += one;
  e2e::Send(browser, flood);
  // A ping answered: every message before it was taken.
  e2e::Send(browser, Frame(9, ""));
  bool ponged = false;
  for (const auto end = Clock::now() + std::chrono::seconds(20); !ponged && Clock::now() < end;) {
    std::string& buf = pending_[browser];
    for (auto& [op, payload] : Frames(&buf)) ponged = ponged || op == 10;
    buf += ReadUntil(
        browser, [](const std::string& s) { return !s.empty(); }, 100);
  }
  ASSERT_TRUE(ponged);

  // The door reads again: the shell's bytes it gets, until nothing more
  // comes for a second or `until` is there.
  std::string shell;
  auto read_door = [&](const std::string& until) {
    const auto end = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < end && (until.empty() || !Has(shell, until))) {
      console::Message m;
      console::ReadResult res;
      while ((res = console::Next(in, &m)) == console::ReadResult::kMessage) {
        std::vector<uint8_t> bytes;
        if (console::DecodeShellBytes(m, console::kShellInput, &bytes))
          shell.append(bytes.begin(), bytes.end());
      }
      if (res == console::ReadResult::kMalformed) return;
      pollfd p = {door, POLLIN, 0};
      if (poll(&p, 1, 1000) <= 0) {
        if (until.empty()) return;
        continue;
      }
      char b[65536];
      const ssize_t r = read(door, b, sizeof b);
      if (r <= 0) return;
      in.buf.insert(in.buf.end(), b, b + r);
    }
  };
  read_door("");
  EXPECT_GT(shell.size(), 0u);
  EXPECT_LT(shell.size(), kTyped / 4) << "typing the door did not take piled up";
  EXPECT_EQ(shell.find_first_not_of('x'), std::string::npos);

  shell.clear();
  e2e::Send(browser, Frame(2,
                           "\x04"
                           "after the stall\n"));
  read_door("after the stall\n");
  EXPECT_EQ(shell, "after the stall\n");
  close(browser);
  close(door);
  for (int fd : held) close(fd);
  close(listener);
}

}  // namespace

namespace {

// --on-page: the sysop's program gets the node, the caller's name and the
// address of that node's console as three words, without a shell, at the
// start of the page (once), and none of the server's descriptors.
TEST_F(WebAccess, APageStartsTheSysopsCommandWithTheNodesAddress) {
  StartDoor();
  const std::string out = dir_ / "paged.txt";
  const std::string script = dir_ / "on-page";
  testing_support::WriteFile(script, "#!/bin/sh\nfor a in \"$@\"; do echo \"[$a]\"; done >>'" + out +
                                         "'\nls /proc/$$/fd | wc -l >>'" + out + "'\necho end >>'" + out +
                                         "'\n");
  ASSERT_EQ(chmod(script.c_str(), 0700), 0);
  StartWeb({"--on-page=" + script});
  CallerTypes("a word\r");
  ASSERT_TRUE(Until([&] { return Has(testing_support::ReadFile(out), "end\n"); }))
      << testing_support::ReadFile(out) << web_.ReadErr();
  const std::string got = testing_support::ReadFile(out);
  EXPECT_TRUE(Has(got, "[1]\n[Ada Lovelace]\n[" + web_.base + "node/1]\n")) << got;
  EXPECT_FALSE(Has(got, "token")) << "the link carries no token";
  // Standard input, output and error, and the one ls opens to list them.
  EXPECT_TRUE(Has(got, "]\n4\n")) << got;
  e2e::Send(caller_, "\x11");
}

}  // namespace
