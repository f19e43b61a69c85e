// What the end-to-end tests share: the built binaries, a caller's or sysop's
// screen played by libvterm, reading the door's descriptors, sending to them
// and waiting for the door's exit.
#pragma once

#include <sys/types.h>
#include <vterm.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/caller.h"
#include "support/session_fixture.h"

namespace e2e {

// A program of the build (duolin, duolin-console); Door() is duolin.
std::string Bin(const std::string& name);
std::string Door();

// The caller's terminal is a CP437 terminal: bytes above 0x7F are glyphs.
// It is played by libvterm in UTF-8 with those bytes translated first.
std::string AsCp437Terminal(const std::string& bytes);

// A 25x80 libvterm screen in UTF-8 mode. Rows and columns are 1-based.
class Screen {
 public:
  Screen();
  ~Screen();
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;

  // UTF-8 as it is (the sysop's terminal).
  void Feed(const std::string& utf8);
  // A CP437 terminal's bytes (the caller's).
  void FeedCp437(const std::string& cp437) { Feed(AsCp437Terminal(cp437)); }

  // The code point shown at (row, col); 0 for an empty cell.
  uint32_t At(int row, int col) const;
  // The same with an empty cell shown as a blank.
  uint32_t Glyph(int row, int col) const;
  // All 80 columns, blanks for empty cells, `other` for non-ASCII.
  std::string Row(int row, char other = '?') const;
  // The row without its trailing blanks, '?' for non-ASCII.
  std::string RowAscii(int row) const;
  // The whole screen, each row ended by '\n' ('?' for non-ASCII).
  std::string Text() const;

 private:
  VTerm* vt_;
  VTermScreen* screen_;
};

bool Has(const std::string& hay, const std::string& needle);

// In a forked child: /dev/null as standard input, output and error, and
// `line` as descriptor 3 (the door's --line=fd:3).
void LineAsFd3(int line);

// A copy of the sample system with its sample caller's record on each node.
void SampleSystem(const testing_support::TempDir& dir, std::initializer_list<int> nodes = {1});

// The sysop's Ezycom files and `caller` on node 1, a control file that finds
// the page's tune and the chat's screen there, and ONLINE.BBS for a door
// started in that directory; the system's directory.
std::string EzycomSystem(const testing_support::TempDir& dir, const core::CallerRecord& caller);
// The caller both Ezycom systems are given (38400 on COM1).
core::CallerRecord AdaLovelace();

// A descriptor read into *sink. One at its end (0 or an error, as a pty
// whose other side closed) is marked in *ended when given, and read no more.
struct Source {
  int fd;
  std::string* sink;
  bool* ended = nullptr;
};

// Reads every descriptor into its sink until `done` holds or deadline_ms
// has passed (or, without `done`, until all were quiet for quiet_ms).
void Collect(const std::vector<Source>& srcs, int quiet_ms, int deadline_ms,
             const std::function<bool()>& done = nullptr);

// Collects until `done` holds (the door is slow to start under sanitizers
// and load), then until all were quiet for quiet_ms; false when it never did.
bool CollectUntil(const std::vector<Source>& srcs, const std::function<bool()>& done, int quiet_ms,
                  int timeout_ms = 20000);
// The same until `needle` has arrived in `sink`.
bool CollectUntil(const std::vector<Source>& srcs, const std::string& sink, const std::string& needle,
                  int quiet_ms, int timeout_ms = 20000);

void Send(int fd, const std::string& s);

// Whether the child has ended (without waiting); its exit code in *code,
// 128 + the signal when one ended it.
bool Reaped(pid_t pid, int* code);

// Checks up to `tries` times for the child's end, calling between() after
// each miss (a 10 ms sleep when none is given). Its exit code, or -1 when
// it did not end: it is then killed and reaped.
int WaitExit(pid_t pid, int tries, const std::function<void()>& between = nullptr);

// The door's end, the caller and sysop kept reading meanwhile (the door
// waits for its closing screen to leave the line).
int WaitExit(pid_t pid, const std::vector<Source>& sinks);

// In a forked child about to run a door on `dir`: EZY, the console
// directory and TERM set, no line from the test's environment, the caller's
// character set `charset` (DUOLIN_CHARSET; empty: none, the door's default),
// and `dir` the working directory.
void DoorEnv(const testing_support::TempDir& dir, const char* charset = "cp437");

// Runs a shell command; its standard output.
std::string Shell(const std::string& cmd);

// A tmux server of the test's own, killed at the end whatever happens:
// windows of a session "duolin", driven with send-keys and read with
// capture-pane.
class Tmux {
 public:
  Tmux();
  ~Tmux();
  Tmux(const Tmux&) = delete;
  Tmux& operator=(const Tmux&) = delete;
  static bool Installed();
  std::string Cmd(const std::string& args) const;
  void Start(const std::string& window, const std::string& command) const;
  void Keys(const std::string& window, const std::string& keys) const;
  std::string Pane(const std::string& window) const;
  // Line n (1-based) of the pane.
  std::string Line(const std::string& window, int n) const;

 private:
  std::string name_;
  mutable bool started_ = false;
  mutable std::string socket_;
};

}  // namespace e2e
