// Redraw harness: the door's own work for a key in a chat window, in this
// process on the simulated host (no line to wait on or write to; the chat
// log is a real file), so what the door computes stands apart from what
// the kernel and the line cost:
//  - a letter that is echoed in place,
//  - a letter that wraps its word to the next row (inner row),
//  - a letter that wraps on the bottom row (the window scrolls and every
//    row is drawn again),
// each from the key to its output handed to the line (the turn's end), in
// microseconds (p50, p99), with the bytes the caller gets for it.
//   redraw_bench [--reps N]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/run.h"
#include "chat/chat.h"
#include "chat/state.h"
#include "chat/window.h"
#include "core/caller.h"
#include "core/log.h"
#include "core/runtime.h"
#include "core/session.h"
#include "host/sim/host.h"
#include "term/fossil.h"
#include "term/input.h"
#include "term/output.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// The words session_bench types: a colour change at each blank.
std::string WordsOf(int n) {
  static const char kText[] = "the quick brown fox jumps over the lazy dog while the sysop reads along ";
  std::string s;
  for (int i = 0; static_cast<int>(s.size()) < n; ++i) s += kText[i % (sizeof kText - 1)];
  if (n >= 6) s.replace(static_cast<std::size_t>(n - 6), 6, " wraps");
  return s;
}

struct Figures {
  std::vector<double> us;
  std::size_t bytes = 0;
  double P(double q) const {
    std::vector<double> v = us;
    std::sort(v.begin(), v.end());
    return v.empty() ? 0
                     : v[std::min(v.size() - 1, static_cast<std::size_t>(static_cast<double>(v.size()) * q))];
  }
};

class Bench {
 public:
  explicit Bench(const std::string& dir) {
    sim_ = std::make_unique<host::SimHost>(dir, host::DateTime{1997, 3, 5, 21, 4, 9, 0, 3});
    rt::SetHost(sim_.get());
    app::ResetAll();
    core::Session.SystemPath = dir + "/";
    core::Caller.TimeLeft = 60;
    core::Caller.ComPort = 1;
    term::Watch.InactivitySeconds = 300;
    term::Watch.TickSecond = 9;
    term::Watch.TickMinute = 4;
    sim_->line_present = true;
    sim_->carrier = true;
    term::FossilInit(1);
    core::Flags.LocalMode = false;
    sim_->screen().Window(1, 1, 80, 23);
    core::OpenChatLog();
    st_.ScrollStep = 1;
    w_ = chat::InitialCallerWindow();
    w_.ColourUpper = 0x0E;
    w_.ColourLower = 0x07;
    w_.ColourDigit = 0x0B;
    w_.ColourOther = 0x03;
    w_.LogPrefix = "USER: ";
    w_.Height = static_cast<uint8_t>(w_.Bottom - w_.Top + 1);
    w_.LastColour = 255;
    term::GotoXY(w_.Left, w_.Top);
  }
  ~Bench() {
    core::CloseChatLog();
    rt::SetHost(nullptr);
  }

  void Type(const std::string& keys) {
    for (char c : keys) {
      st_.Key = static_cast<uint8_t>(c);
      chat::TypeKey(w_, st_);
    }
  }
  // The window cleared and `setup` typed, its output gone; then the key
  // timed to the end of its turn.
  void Once(const std::string& setup, char key, Figures* f) {
    Type("\x17");
    Type(setup);
    term::FlushOutput();
    sim_->tx.clear();
    const auto t0 = Clock::now();
    Type(std::string(1, key));
    term::FlushOutput();
    const auto t1 = Clock::now();
    f->us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    f->bytes = sim_->tx.size();
    sim_->tx.clear();
  }
  int Width() const { return chat::RowWidth(w_); }
  int Rows() const { return chat::BufferRows(w_); }

 private:
  std::unique_ptr<host::SimHost> sim_;
  chat::ChatState st_;
  chat::ChatWindow w_;
};

}  // namespace

int main(int argc, char** argv) {
  int reps = 20000;
  for (int i = 1; i + 1 < argc; i += 2)
    if (std::strcmp(argv[i], "--reps") == 0) reps = std::max(1, std::atoi(argv[i + 1]));
  char tmpl[] = "/tmp/duolin-redraw-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  Figures plain, inner, bottom;
  {
    Bench b(dir);
    const int width = b.Width(), rows = b.Rows();
    std::string to_bottom;
    for (int r = 0; r + 1 < rows; ++r) to_bottom += WordsOf(width - 3) + "\r";
    for (int i = 0; i < reps; ++i) {
      b.Once("some", 'x', &plain);
      b.Once(WordsOf(width), 's', &inner);
      b.Once(to_bottom + WordsOf(width), 's', &bottom);
    }
    std::printf(
        "the door's own work per key in a chat window (%d columns, %d rows), simulated host, %d each\n",
        width, rows, reps);
  }
  std::printf("  %-40s %9s %9s %8s\n", "key", "p50 us", "p99 us", "bytes");
  auto row = [](const char* what, const Figures& f) {
    std::printf("  %-40s %9.2f %9.2f %8zu\n", what, f.P(0.5), f.P(0.99), f.bytes);
  };
  row("a letter echoed in place", plain);
  row("a letter that wraps its word (inner row)", inner);
  row("a letter that wraps on the bottom row", bottom);
  fs::remove_all(dir);
  return 0;
}
