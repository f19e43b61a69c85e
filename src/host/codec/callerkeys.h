// The caller's keys as the system wants them, whatever terminal program the
// caller runs: DEL (what most of them send for Backspace) becomes Backspace,
// and the escape sequences of the cursor and editing keys (ESC [ A, ESC [ 3 ~,
// ESC O H, ...), which nothing on the caller's side can use, are dropped
// whole. Everything else passes unchanged, a lone ESC included: it is told
// from the start of a sequence by time, on the clock the caller passes in
// (tests drive it on a virtual clock). Enter is one CR whatever the
// terminal sends for it: CR, CR LF, CR NUL, or a bare LF (raw clients, nc).
// Pure: no system calls.
#pragma once

#include <cstddef>
#include <cstdint>

namespace host::callerkeys {

// A byte that follows ESC later than this starts nothing: the ESC was the
// caller's Esc key. Long enough for a slow serial line and a split packet.
constexpr uint64_t kEscWaitMs = 100;
// The longest sequence recognised (ESC [ 1 ; 5 ~ and the like); a longer
// run of parameters is no key and passes as it came.
constexpr std::size_t kMaxHeld = 8;

struct KeyFilter {
  uint8_t held[kMaxHeld] = {};  // the bytes of a sequence not yet complete
  std::size_t len = 0;
  uint64_t since_ms = 0;  // when the last held byte came
  bool after_cr = false;  // the last byte let through was a CR
  // The line reads CR LF and CR NUL as CR itself (telnet): what is left of
  // Enter here is a bare LF.
  bool line_folds_cr = false;
};

// Takes one byte the caller sent at now_ms; writes the bytes it lets through
// to out (room for kMaxHeld + 1) and returns their number.
std::size_t Feed(KeyFilter& f, uint8_t b, uint64_t now_ms, uint8_t* out);
// Once the wait is over, lets the held bytes through as they came (a lone
// ESC, or a sequence cut off); returns their number (room for kMaxHeld).
std::size_t Settle(KeyFilter& f, uint64_t now_ms, uint8_t* out);
// The moment Settle has something to do; 0 when nothing is held.
uint64_t SettleAt(const KeyFilter& f);
// Whether Feed looks at now_ms for byte b: only while a sequence is held
// or when b begins one (the clock need not be read for any other byte).
bool UsesClock(const KeyFilter& f, uint8_t b);

}  // namespace host::callerkeys
