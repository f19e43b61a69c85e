// The local presenter on a real pseudo-terminal: a child process runs a host
// whose standard input/output are the pty; the test, on the master side,
// sees the cells drawn as UTF-8 with colour, types keys (Ctrl-C among them,
// which must arrive as a key, not a signal) and sees the terminal given back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "host/linux/host.h"

namespace {

// Child: draw, then wait for the keys the parent types. The exit code tells.
[[noreturn]] void Child() {
  setenv("TERM", "xterm-256color", 1);
  unsetenv("DUOLIN_LINE");
  std::string err;
  auto h = host::MakeRealHost({"/N1"}, &err);
  if (!h) _exit(10);
  h->screen().Put(1, 1, host::Cell{0xFE, 0x1F});  // a block, bright white on blue
  h->screen().Put(2, 1, host::Cell{0xB3, 0x07});
  h->ConsoleEcho("secret", true);  // the presenter's terminal: not written there
  int code = 11;
  for (int i = 0; i < 2000; ++i) {  // bounded: the parent may have failed already
    h->Sleep(10);
    host::Key k1, k2;
    if (!h->KeyPeek(&k1)) continue;
    k1 = h->KeyRead();
    while (!h->KeyPeek(&k2)) h->Sleep(10);
    k2 = h->KeyRead();
    code = (k1.ch == 0 && k1.scan == 0x48 && k2.ch == 3 && k2.scan == 0x2E) ? 0 : 12;
    break;
  }
  h.reset();  // gives the terminal back
  _exit(code);
}

// Reads the master side until `want` shows up or the child is gone.
bool ReadUntil(int master, std::string* seen, const std::string& want) {
  for (int i = 0; i < 100 && seen->find(want) == std::string::npos; ++i) {
    struct pollfd p = {master, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buf[4096];
    const ssize_t r = read(master, buf, sizeof buf);
    if (r <= 0) return false;
    seen->append(buf, static_cast<std::size_t>(r));
  }
  return seen->find(want) != std::string::npos;
}

TEST(RealPresenter, DrawsCellsTakesKeysAndGivesTheTerminalBack) {
  struct winsize ws = {};
  ws.ws_row = 30;
  ws.ws_col = 100;
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
  ASSERT_GE(pid, 0);
  if (pid == 0) Child();
  std::string seen;
  const bool drawn = ReadUntil(master, &seen, "\xe2\x96\xa0");  // U+25A0, the glyph of 0xFE
  EXPECT_TRUE(drawn);
  // The second row may come in a later read than the first.
  EXPECT_TRUE(ReadUntil(master, &seen, "\xe2\x94\x82")) << "0xB3 as U+2502";
  EXPECT_NE(seen.find("\x1b[?1049h"), std::string::npos) << "full-screen entered";
  EXPECT_NE(seen.find("44m"), std::string::npos) << "a blue background";
  const std::string keys = "\x1b[A\x03";
  ASSERT_EQ(write(master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  ReadUntil(master, &seen, "\x1b[?1049l");
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "the child died of signal "
                                 << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10: no host, 11: no keys, 12: wrong keys";
  EXPECT_NE(seen.find("\x1b[?1049l"), std::string::npos) << "full-screen left at the end";
  EXPECT_EQ(seen.find("secret"), std::string::npos) << "console echo drawn over the presenter";
  close(master);
}

// Child: draws, then is ended by `sig` as a kill would end it.
[[noreturn]] void KilledChild(int sig) {
  setenv("TERM", "xterm-256color", 1);
  unsetenv("DUOLIN_LINE");
  std::string err;
  auto h = host::MakeRealHost({"/N1"}, &err);
  if (!h) _exit(10);
  h->screen().Put(1, 1, host::Cell{0xFE, 0x1F});
  h->Sleep(50);
  raise(sig);
  _exit(11);
}

TEST(RealPresenter, AFatalSignalGivesTheTerminalBack) {
  for (int sig : {SIGINT, SIGQUIT, SIGSEGV}) {
    SCOPED_TRACE(sig);
    struct winsize ws = {};
    ws.ws_row = 30;
    ws.ws_col = 100;
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (sig == SIGSEGV) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);  // the sanitizer's report of the crash is expected
      }
      KilledChild(sig);
    }
    std::string seen;
    EXPECT_TRUE(ReadUntil(master, &seen, "\x1b[?1049h"));
    EXPECT_TRUE(ReadUntil(master, &seen, "\x1b[?1049l")) << "full-screen left";
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) != 0 &&
                                        WEXITSTATUS(status) != 10 && WEXITSTATUS(status) != 11))
        << "ended by the signal";
    close(master);
  }
}

// Child: waits for the sysop's own keys on the door's terminal: Scroll
// Lock toggled with Ctrl-] s (no key for the system), then Ctrl-] typed
// twice, which is one Ctrl-] key.
[[noreturn]] void LockChild() {
  setenv("TERM", "xterm-256color", 1);
  unsetenv("DUOLIN_LINE");
  std::string err;
  auto h = host::MakeRealHost({"/N1"}, &err);
  if (!h) _exit(10);
  int code = 11;
  for (int i = 0; i < 400; ++i) {
    h->Sleep(10);
    host::Key k;
    if (!h->KeyPeek(&k)) continue;
    k = h->KeyRead();
    code = (k.ch == 0x1D && k.scan == 0x1B && (h->KeyFlags() & host::kbflag::kScrollLock)) ? 0 : 12;
    break;
  }
  h.reset();
  _exit(code);
}

TEST(RealPresenter, OwnLineShowsTheLocksAndCtrlBracketTogglesThem) {
  struct winsize ws = {};
  ws.ws_row = 26;  // one row below the screen for the presenter's line
  ws.ws_col = 80;
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
  ASSERT_GE(pid, 0);
  if (pid == 0) LockChild();
  std::string seen;
  EXPECT_TRUE(ReadUntil(master, &seen, "Scroll:off"));
  const std::string keys = "\x1ds\x1d\x1d";
  ASSERT_EQ(write(master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  // Curses redraws only the changed letters of the line.
  std::string after;
  EXPECT_TRUE(ReadUntil(master, &after, "ON")) << "the line did not follow the flag";
  seen += after;
  ReadUntil(master, &seen, "\x1b[?1049l");
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10: no host, 11: no key, 12: wrong key or no Scroll Lock";
  close(master);
}

TEST(RealPresenter, SmallTerminalShowsANoticeInsteadOfACutScreen) {
  struct winsize ws = {};
  ws.ws_row = 20;
  ws.ws_col = 70;
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
  ASSERT_GE(pid, 0);
  if (pid == 0) Child();
  std::string seen;
  EXPECT_TRUE(ReadUntil(master, &seen, "Terminal too small: 70 x 20"));
  EXPECT_EQ(seen.find("\xe2\x96\xa0"), std::string::npos) << "cells drawn on a terminal too small";
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  close(master);
}

}  // namespace
