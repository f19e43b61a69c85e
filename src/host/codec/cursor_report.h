// The terminal's answer to a cursor-position question (ESC [ 6 n), taken out
// of the caller's bytes: ESC [ row ; col R. Once asked, the answer is looked
// for until it has come or the late limit has passed, however it arrives
// (split, late, between the caller's keys); bytes that turn out to be no
// answer pass as they came. Numbers saturate. Pure: no system calls, on the
// clock the caller passes in.
#pragma once

#include <cstddef>
#include <cstdint>

namespace host::cursor_report {

// How long after the question an answer is still taken out of the stream
// (a slow link's answer comes late; typing after it is the caller's).
constexpr uint64_t kLateMs = 10000;
// A part of an answer that nothing continues for this long was typing (a
// lone Esc key), and passes on.
constexpr uint64_t kGapMs = 500;
// Row and column saturate here: no real screen is larger.
constexpr uint32_t kMaxNumber = 9999;
// The longest answer taken (ESC [ and both numbers); longer runs are not
// an answer and pass as they came.
constexpr std::size_t kMaxHeld = 64;

struct Filter {
  bool armed = false;           // an answer is looked for
  uint64_t until_ms = 0;        // no answer starts after this
  uint8_t held[kMaxHeld] = {};  // the part of an answer so far (from ESC)
  std::size_t len = 0;
  uint64_t since_ms = 0;  // when the last held byte came
  uint32_t number[2] = {0, 0};
  bool second = false;  // past the ';'
  bool digits = false;  // the current number has a digit
  // The answer that came since the question.
  bool answered = false;
  uint32_t row = 0, col = 0;
};

// The question has just been asked: the answer is looked for from now on.
void Arm(Filter& f, uint64_t now_ms);
// No new answer starts any more (the question never went out whole); a
// part already held completes or passes on as usual.
void Expire(Filter& f);
// Takes one byte the caller sent at now_ms; writes the bytes it lets through
// to out (room for kMaxHeld + 1) and returns their number.
std::size_t Feed(Filter& f, uint8_t b, uint64_t now_ms, uint8_t* out);
// Once the gap is over, lets a held part through as it came; returns the
// number of bytes written to out (room for kMaxHeld).
std::size_t Settle(Filter& f, uint64_t now_ms, uint8_t* out);
// The moment Settle has something to do; 0 when nothing is held.
uint64_t SettleAt(const Filter& f);

}  // namespace host::cursor_report
