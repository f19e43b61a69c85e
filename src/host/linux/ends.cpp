// The handlers keep whatever was installed before them and hand the signal
// on to it (or to the default action), so the terminal-restoring crash
// path of the presenter runs as well, in either order of installation.
#include "host/linux/ends.h"

#include <signal.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace host {

namespace {

// Plain file-scope data, not a member of any state struct: the signal
// handlers below may touch nothing else.
constexpr int kMaxActions = 8;
std::atomic<EndAction> g_actions[kMaxActions];
constexpr int kSignals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGINT, SIGQUIT};
constexpr int kNumSignals = sizeof kSignals / sizeof kSignals[0];
struct sigaction g_old[kNumSignals];

void OnEndSignal(int sig) {
  RunEndActions();
  for (int i = 0; i < kNumSignals; ++i) {
    if (kSignals[i] == sig) sigaction(sig, &g_old[i], nullptr);
  }
  raise(sig);
}

}  // namespace

void AddEndAction(EndAction fn) {
  for (auto& a : g_actions) {
    EndAction cur = a.load();
    if (cur == fn) return;
    if (cur == nullptr && a.compare_exchange_strong(cur, fn)) return;
    if (a.load() == fn) return;
  }
}

void RunEndActions() {
  for (auto& a : g_actions) {
    const EndAction fn = a.load();
    if (fn != nullptr) fn();
  }
}

void InstallEndHandlers() {
  static bool done = false;
  if (done) return;
  done = true;
  for (int i = 0; i < kNumSignals; ++i) {
    struct sigaction old;
    if (sigaction(kSignals[i], nullptr, &old) != 0) continue;
    // A signal someone chose to ignore stays ignored; one with a handler of
    // its own (the presenter's) gets ours in front of it.
    if (old.sa_handler == SIG_IGN) continue;
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = OnEndSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(kSignals[i], &sa, &g_old[i]);
  }
  std::atexit(RunEndActions);
}

}  // namespace host
