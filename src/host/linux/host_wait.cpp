// The real host's clock and its waits. Waiting is one poll() on every
// input: the line, the local terminal, the consoles and a self-pipe that
// the signal handlers write to; the timeout is the next change of the wall
// clock's second or the end of a delay, so the process sleeps whenever the
// system has nothing to do.
#include <poll.h>
#include <time.h>

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "host/linux/real_host.h"
#include "host/linux/signal_pipe.h"
#include "host/linux/spawn.h"
#include "host/ticks.h"

namespace host {

namespace {

uint64_t ClockNs(clockid_t id) {
  struct timespec ts;
  clock_gettime(id, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

// A test aid: DUOLIN_CLOCK_RATE=N (2 to 1000) runs the door's clocks N
// times as fast from its start, so minutes of watchdogs pass in seconds.
struct ClockRate {
  uint64_t rate = 1;
  uint64_t mono0 = 0, real0 = 0;
  ClockRate() {
    const char* v = std::getenv("DUOLIN_CLOCK_RATE");
    const long n = v ? std::strtol(v, nullptr, 10) : 1;
    if (n >= 2 && n <= 1000) rate = static_cast<uint64_t>(n);
    mono0 = ClockNs(CLOCK_MONOTONIC);
    real0 = ClockNs(CLOCK_REALTIME);
  }
  // The door's time on one of the two clocks.
  uint64_t Ns(clockid_t id) const {
    if (rate == 1) return ClockNs(id);
    const uint64_t run = (ClockNs(CLOCK_MONOTONIC) - mono0) * rate;
    return (id == CLOCK_MONOTONIC ? mono0 : real0) + run;
  }
  // Real milliseconds to wait for `ms` of the door's time (never 0 for a
  // wait that is not due yet).
  int64_t Real(int64_t ms) const {
    return ms <= 0 ? 0 : (ms + static_cast<int64_t>(rate) - 1) / static_cast<int64_t>(rate);
  }
};

const ClockRate& Rate() {
  static const ClockRate r;
  return r;
}

}  // namespace

DateTime RealHost::Now() {
  struct timespec ts;
  const uint64_t real = Rate().Ns(CLOCK_REALTIME);
  ts.tv_sec = static_cast<time_t>(real / 1000000000ull);
  ts.tv_nsec = static_cast<long>(real % 1000000000ull);
  // Every block sent asks the time (for its Tick): the local time is
  // worked out once per second.
  if (ts.tv_sec != now_sec_) {
    localtime_r(&ts.tv_sec, &now_tm_);
    now_sec_ = ts.tv_sec;
  }
  const struct tm& tm = now_tm_;
  DateTime d;
  d.year = static_cast<uint16_t>(tm.tm_year + 1900);
  d.month = static_cast<uint8_t>(tm.tm_mon + 1);
  d.day = static_cast<uint8_t>(tm.tm_mday);
  d.hour = static_cast<uint8_t>(tm.tm_hour);
  d.minute = static_cast<uint8_t>(tm.tm_min);
  d.second = static_cast<uint8_t>(tm.tm_sec > 59 ? 59 : tm.tm_sec);  // a leap second reads as :59
  d.hundredths = static_cast<uint8_t>(ts.tv_nsec / 10000000);
  d.weekday = static_cast<uint8_t>(tm.tm_wday);
  return d;
}

uint32_t RealHost::BiosTicks() { return TicksAtNs(Rate().Ns(CLOCK_MONOTONIC)); }
uint64_t RealHost::MonotonicMs() { return Rate().Ns(CLOCK_MONOTONIC) / 1000000; }
uint32_t RealHost::RandomSeed() {
  const uint64_t t = ClockNs(CLOCK_REALTIME);
  return static_cast<uint32_t>(t ^ (t >> 32) ^ (t >> 17));
}

// Input already waiting is not waited for again: in a local session the
// system leaves caller bytes unread, and they must not make this spin.
void RealHost::Idle() { IdleUntil(UINT64_MAX); }

void RealHost::IdleUntil(uint64_t deadline_ms) { Wait(deadline_ms, true); }

// A page (its tones and notices) keeps timers of its own: with it, the
// second still wakes. The consoles' limits (a greeting, a stalled queue)
// end the wait at their moment.
void RealHost::IdleLong(uint64_t deadline_ms) {
  Wait(std::min(deadline_ms, console_.NextDeadlineMs()), paging_);
}

void RealHost::Wait(uint64_t deadline_ms, bool second_wake) {
  Tend();
  Draw();
  Settle();
  const uint64_t ns = Rate().Ns(CLOCK_REALTIME) % 1000000000ull;
  // Round up: waking a moment before the second changes would show no change.
  int timeout = std::max(
      static_cast<int>(Rate().Real(static_cast<int64_t>((1000000000ull - ns + 999999) / 1000000))), 1);
  const uint64_t now = MonotonicMs();
  // A long wait is still bounded, so a clock set back cannot stop it.
  if (!second_wake) timeout = static_cast<int>(Rate().Real(60000));
  if (deadline_ms != UINT64_MAX)
    timeout = static_cast<int>(std::min<int64_t>(
        timeout, deadline_ms > now ? Rate().Real(static_cast<int64_t>(deadline_ms - now)) : 0));
  // The system waits for "output empty", which no poll() event reports:
  // look again soon, less often the longer the peer takes nothing. A wait
  // that nobody asked it for does not look (on TCP the queue also holds
  // bytes the peer has not acknowledged yet).
  const std::size_t queued = drain_asked_ ? line_.OutQueued() : 0;
  drain_asked_ = false;
  if (queued > 0) {
    drain_ms_ = (last_queued_ == 0 || queued < last_queued_) ? kDrainFirstMs : std::min(drain_ms_ * 2, 1000);
    timeout = std::min(timeout, drain_ms_);
  }
  last_queued_ = queued;
  WaitOnce(timeout, true);
  Draw();
}

// However short (a loaded machine may pass the deadline before the first
// wait), a sleep looks once: what arrived is taken in, the queue asked again.
void RealHost::Sleep(uint32_t ms) {
  const uint64_t deadline = MonotonicMs() + ms;
  for (bool looked = false;; looked = true) {
    Tend();
    Draw();
    Settle();
    const uint64_t now = MonotonicMs();
    if (looked && now >= deadline) break;
    const uint64_t left = now >= deadline ? 0 : deadline - now;
    // Rounded down: on a fast test clock a whole real millisecond too
    // many would stretch every delay; the last part is looked at again.
    WaitOnce(static_cast<int>(std::min<uint64_t>(left / Rate().rate, INT_MAX)), false);
  }
}

// Chores of every wait: a long tone kept sounding, page commands reaped.
void RealHost::Tend() {
  if (speaker_) speaker_->Refresh(MonotonicMs());
  if (!page_children_.empty()) ReapEnded(&page_children_);
}

// One poll() on everything that may bring input, for at most timeout_ms
// (less when a lone Esc is due to settle); whatever came is taken in.
// idle: a source whose input already waits is not watched.
void RealHost::WaitOnce(int timeout_ms, bool idle) {
  if (presenter_) {
    const uint64_t at = presenter_->SettleAt();
    if (at != 0) {
      const uint64_t now = MonotonicMs();
      timeout_ms = at <= now ? 0 : static_cast<int>(std::min<uint64_t>(at - now, timeout_ms));
    }
  }
  std::vector<pollfd>& fds = fds_;
  fds.clear();
  int i_wake = -1, i_in = -1, i_out = -1, i_term = -1, i_mail = -1;
  auto add = [&](int fd, short ev, int* idx) {
    if (fd < 0) return;
    *idx = static_cast<int>(fds.size());
    fds.push_back(pollfd{fd, ev, 0});
  };
  add(signal_pipe::ReadFd(), POLLIN, &i_wake);
  add(idle && line_.RxWaiting() ? -1 : line_.PollInFd(), POLLIN, &i_in);
  add(line_.PollOutFd(), POLLOUT, &i_out);
  add(TerminalFd(idle), POLLIN, &i_term);
  add(mailbox_.Fd(), POLLIN, &i_mail);
  const std::size_t i_console = fds.size();
  // Even idle: what a console sends is taken in as it comes (no wake
  // repeats for it), so a hotkey behind waiting keys reaches the system.
  console_.AddPollFds(&fds, keys_.size() < kConsoleKeyHold);
  const int r = poll(fds.data(), static_cast<nfds_t>(fds.size()), timeout_ms);
  keys_looked_ms_ = MonotonicMs();
  if (r <= 0) {  // time up, or a signal (its handler woke the pipe too)
    line_.Waited(0, r == 0 && i_in >= 0);
    return;
  }
  if (i_wake >= 0 && fds[i_wake].revents) {
    signal_pipe::Drain();
    if (presenter_ && TakeResize()) presenter_->Resize();
  }
  if (i_out >= 0 && fds[i_out].revents) line_.OnWritable();
  line_.Waited(i_in >= 0 ? fds[i_in].revents : 0, i_in >= 0);
  if (i_term >= 0 && fds[i_term].revents) ReadTerminal();
  if (i_mail >= 0 && fds[i_mail].revents) mailbox_.Take();
  if (fds.size() > i_console) {
    ConsoleServer::Events ev;
    console_.HandlePoll(fds.data() + i_console, fds.size() - i_console, MonotonicMs(), &ev);
    TakeConsole(ev);
  }
}

}  // namespace host
