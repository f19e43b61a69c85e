/*
 * Plays a scripted session on a virtual clock. Scheduled events wait in a map ordered by time;
 * AdvanceTo runs those that fall due, and they fill the key queue or the caller's bytes, which the
 * session then takes through the Host calls. Wait, Sleep and RunShell move the clock. Wait tells
 * new input from old by a running total, so whatever takes input has to add to keys_taken_ or
 * rx_taken_. A busy loop, a wait nothing can end and a clock past limit_ms throw instead of
 * hanging.
 */
#include "host/sim/host.h"

#include <sys/stat.h>

#include <stdexcept>

#include "host/ticks.h"

namespace host {

namespace {

// Days since 1970-01-01 of a civil date, and back (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so a leap day falls at the end: 2024-02-29 belongs to year 2023
  // here.
  y -= m <= 2;
  // Division truncates toward zero; subtracting 399 first rounds negative years down to their era.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 is the days from 0000-03-01 to 1970-01-01, so 1970-01-01 gives 0.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int* y, unsigned* m, unsigned* d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Leap days are taken out before dividing, or an era's last day would spill into a year 400:
  // 146096 - 100 + 4 - 1 = 145999, and 145999 / 365 = 399.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t yy = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = static_cast<int>(yy + (*m <= 2));
}

}  // namespace

SimHost::SimHost(std::string root, DateTime start, int rows) : root_(root), files_({}, root), screen_(rows) {
  program_path = root + "/duolin";
  start_epoch_s_ = DaysFromCivil(start.year, start.month, start.day) * 86400 + start.hour * 3600 +
                   start.minute * 60 + start.second;
}

// Events with the same time run in the order they were added; one set for a time already past runs
// at the next advance.
void SimHost::At(uint64_t at_ms, std::function<void(SimHost&)> fn) { events_.emplace(at_ms, std::move(fn)); }

void SimHost::CallerTypes(uint64_t at_ms, const std::string& bytes) {
  At(at_ms, [bytes](SimHost& h) {
    for (char c : bytes) h.rx.push_back(static_cast<uint8_t>(c));
  });
}

void SimHost::LocalTypes(uint64_t at_ms, const std::string& chars) {
  At(at_ms, [chars](SimHost& h) {
    for (char c : chars) h.keys.push_back(Key{static_cast<uint8_t>(c), 0});
  });
}

void SimHost::LocalKey(uint64_t at_ms, uint8_t ch, uint8_t scan) {
  At(at_ms, [ch, scan](SimHost& h) { h.keys.push_back(Key{ch, scan}); });
}

void SimHost::DropCarrier(uint64_t at_ms) {
  At(at_ms, [](SimHost& h) { h.carrier = false; });
}

std::string SimHost::GetEnv(std::string_view name) {
  auto it = env.find(std::string(name));
  return it == env.end() ? std::string() : it->second;
}

DateTime SimHost::WallClock(uint64_t ms) const {
  int64_t s = start_epoch_s_ + static_cast<int64_t>(ms / 1000);
  int64_t days = s / 86400;
  int64_t rem = s % 86400;
  int y;
  unsigned m, d;
  CivilFromDays(days, &y, &m, &d);
  DateTime t;
  t.year = static_cast<uint16_t>(y);
  t.month = static_cast<uint8_t>(m);
  t.day = static_cast<uint8_t>(d);
  t.hour = static_cast<uint8_t>(rem / 3600);
  t.minute = static_cast<uint8_t>(rem / 60 % 60);
  t.second = static_cast<uint8_t>(rem % 60);
  t.hundredths = static_cast<uint8_t>(ms % 1000 / 10);
  // Day 0 gives 11 % 7 = 4, with Sunday as 0; adding 11 also keeps the sum positive for days
  // before 1970.
  t.weekday = static_cast<uint8_t>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  return t;
}

DateTime SimHost::Now() { return WallClock(now_ms_); }

uint32_t SimHost::BiosTicks() { return TicksAtNs(now_ms_ * 1000000); }

void SimHost::ConsoleEcho(std::string_view text, bool line_end) {
  console.append(text);
  if (line_end) console.push_back('\n');
}

bool SimHost::KeyPeek(Key* k) {
  if (keys.empty()) return false;
  *k = keys.front();
  return true;
}

Key SimHost::KeyRead() {
  if (keys.empty()) throw std::logic_error("KeyRead with no key waiting");
  Key k = keys.front();
  keys.pop_front();
  ++keys_taken_;
  // Taking input is progress, so the busy-loop count in Wait starts again.
  spin_ = 0;
  return k;
}

bool SimHost::KeyPeekAt(std::size_t i, Key* k) {
  if (i >= keys.size()) return false;
  *k = keys[i];
  return true;
}

void SimHost::KeyTakeAt(std::size_t i) {
  if (i >= keys.size()) throw std::logic_error("KeyTakeAt past the keys waiting");
  keys.erase(keys.begin() + static_cast<std::ptrdiff_t>(i));
  ++keys_taken_;
  spin_ = 0;
}

FossilInit SimHost::LineInit(int) {
  // Counted even when no line answers; from the first call on, rx counts as input for the waits.
  ++line_inits;
  if (!line_present) return {};
  return FossilInit{fossil::kSignature, 5, 0x1B};
}

void SimHost::LineDeinit() { ++line_deinits; }

uint16_t SimHost::LineStatus(bool ask_tx_empty) {
  uint16_t s = 0;
  if (carrier) s |= fossil::kDcd;
  if (!rx.empty()) s |= fossil::kRxReady;
  if (tx_empty) s |= fossil::kThre;
  if (tx_empty && ask_tx_empty) s |= fossil::kTxEmpty;
  return s;
}

uint8_t SimHost::LineRead() {
  if (rx.empty()) throw std::logic_error("LineRead with no byte waiting");
  uint8_t b = rx.front();
  rx.pop_front();
  ++rx_taken_;
  spin_ = 0;
  return b;
}

uint16_t SimHost::LineWrite(const uint8_t* data, uint16_t n) {
  if (!carrier || tx_blocked) return 0;
  uint16_t take = n;
  if (!accept_limits.empty()) {
    // With limits {10, 0}, a first write of 50 bytes takes 10 and later ones take all they are
    // given.
    uint16_t lim = accept_limits.front();
    if (accept_limits.size() > 1) accept_limits.pop_front();
    if (lim != 0 && lim < take) take = lim;
  }
  tx.append(reinterpret_cast<const char*>(data), take);
  if (take) {
    tx_writes.emplace_back(now_ms_, take);
    spin_ = 0;
  }
  return take;
}

void SimHost::LineLowerDtr() {
  dtr_lowered = true;
  carrier = false;
}

bool SimHost::InputPending() const { return !keys.empty() || (line_inits > 0 && !rx.empty()); }

void SimHost::AdvanceTo(uint64_t t) {
  if (t > limit_ms)
    throw std::runtime_error("virtual clock ran past the test's limit: the session never ended");
  // Events due up to t run in time order; each sees the clock at its time.
  while (!events_.empty() && events_.begin()->first <= t) {
    // Taken out of the map before it runs, so the event may schedule others; those due by t still
    // run in this loop.
    auto node = events_.extract(events_.begin());
    if (node.key() > now_ms_) now_ms_ = node.key();
    node.mapped()(*this);
  }
  if (t > now_ms_) now_ms_ = t;
}

// Reading input moves it from the queue to the taken count and leaves the total unchanged; only an
// arrival, or the line's first init with bytes in rx, raises it.
uint64_t SimHost::InputArrived() const {
  return keys_taken_ + keys.size() + (line_inits > 0 ? rx_taken_ + rx.size() : 0);
}

void SimHost::IdleUntil(uint64_t deadline_ms) { Wait(deadline_ms, true); }

void SimHost::IdleLong(uint64_t deadline_ms) { Wait(deadline_ms, false); }

void SimHost::Wait(uint64_t deadline_ms, bool second_wake) {
  ++idle_calls;
  if (on_wait) on_wait();
  // Input that came since the last wait ends this one at once; input the
  // system saw and left waiting is not waited for again (as on the real
  // host, where a source with input waiting is not polled).
  const uint64_t arrived = InputArrived();
  if (InputPending() && arrived != input_seen_) {
    input_seen_ = arrived;
    if (++spin_ > 100000) throw std::runtime_error("busy loop: Idle called repeatedly with input waiting");
    return;
  }
  input_seen_ = arrived;
  const uint64_t next_second = (now_ms_ / 1000 + 1) * 1000;
  uint64_t t = second_wake ? next_second : UINT64_MAX;
  // A deadline already past ends the wait without moving the clock. At 2300 with a deadline of
  // 2500 and an event at 2400, the wait ends at 2400.
  if (deadline_ms < t) t = deadline_ms > now_ms_ ? deadline_ms : now_ms_;
  if (!events_.empty() && events_.begin()->first < t) t = events_.begin()->first;
  if (t == UINT64_MAX) throw std::runtime_error("a wait with nothing to wake it");
  if (t > next_second) ++long_waits;
  AdvanceTo(t);
}

// Input arriving meanwhile does not cut this short, unlike Wait.
void SimHost::Sleep(uint32_t ms) {
  ++sleep_calls;
  if (on_wait) on_wait();
  AdvanceTo(now_ms_ + ms);
}

// The inode is part of the state, so a file replaced by another of equal size and time still
// differs.
std::string SimHost::MailboxState() const {
  struct stat s;
  if (::stat(files_.Resolve(mailbox_).c_str(), &s) != 0) return "-";
  return std::to_string(s.st_ino) + ":" + std::to_string(s.st_size) + ":" + std::to_string(s.st_mtim.tv_sec) +
         "." + std::to_string(s.st_mtim.tv_nsec);
}

void SimHost::WatchMailbox(std::string_view dos_name) {
  if (mailbox_ == dos_name) return;
  mailbox_ = std::string(dos_name);
  mailbox_seen_.clear();  // a look is owed: the file may have been there before
}

bool SimHost::MailboxNoticed() {
  // Without notices or a watched name the answer is yes, so the caller looks anyway. A cleared
  // mailbox_seen_ matches no state, as even an absent file gives "-".
  return !mailbox_notices || mailbox_.empty() || MailboxState() != mailbox_seen_;
}

void SimHost::MailboxLooked() {
  ++mailbox_looks;
  if (!mailbox_.empty()) mailbox_seen_ = MailboxState();
}

int SimHost::RunShell(const std::string& program, const std::string& cwd) {
  // Recorded before during_shell and the clock's advance, so later output does not show in it.
  shells.push_back(ShellRun{program, cwd, screen_.Cells(), tx, now_ms_});
  if (during_shell) during_shell(*this);
  AdvanceTo(now_ms_ + shell_ms);
  return shell_exit;
}

}  // namespace host
