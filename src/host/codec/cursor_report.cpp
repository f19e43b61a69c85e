#include "host/codec/cursor_report.h"

#include <algorithm>
#include <cstring>

namespace host::cursor_report {

namespace {

constexpr uint8_t kEsc = 0x1B;

enum class Step { kMore, kDone, kNotAnswer };

// What byte b makes of the held part (which starts with ESC).
Step Classify(Filter& f, uint8_t b) {
  if (f.len == 1) return b == '[' ? Step::kMore : Step::kNotAnswer;
  if (b >= '0' && b <= '9') {
    if (f.len + 1 >= kMaxHeld) return Step::kNotAnswer;  // room for the R
    uint32_t& v = f.number[f.second ? 1 : 0];
    // v stays at most kMaxNumber, so v * 10 + 9 cannot overflow.
    if (v < kMaxNumber) v = std::min<uint32_t>(v * 10 + static_cast<uint32_t>(b - '0'), kMaxNumber);
    f.digits = true;
    return Step::kMore;
  }
  if (b == ';' && !f.second && f.digits) {
    f.second = true;
    f.digits = false;
    return Step::kMore;
  }
  if (b == 'R' && f.second && f.digits) return Step::kDone;
  return Step::kNotAnswer;
}

std::size_t Release(Filter& f, uint8_t* out) {
  const std::size_t n = f.len;
  std::memcpy(out, f.held, n);
  f.len = 0;
  return n;
}

}  // namespace

void Arm(Filter& f, uint64_t now_ms) {
  f.armed = true;
  f.until_ms = now_ms + kLateMs;
  f.answered = false;
  f.row = f.col = 0;
}

void Expire(Filter& f) {
  f.until_ms = 0;
  if (f.len == 0) f.armed = false;
}

std::size_t Feed(Filter& f, uint8_t b, uint64_t now_ms, uint8_t* out) {
  if (!f.armed) {
    out[0] = b;
    return 1;
  }
  std::size_t n = 0;
  if (f.len > 0) {
    switch (Classify(f, b)) {
      case Step::kMore:
        f.held[f.len++] = b;
        f.since_ms = now_ms;
        return 0;
      case Step::kDone:
        f.len = 0;
        f.answered = true;
        f.row = f.number[0];
        f.col = f.number[1];
        f.armed = false;  // one question, one answer
        return 0;
      case Step::kNotAnswer:
        n = Release(f, out);  // then b on its own, below
        break;
    }
  }
  if (b == kEsc && now_ms <= f.until_ms && f.until_ms != 0) {
    f.held[0] = b;
    f.len = 1;
    f.since_ms = now_ms;
    f.number[0] = f.number[1] = 0;
    f.second = f.digits = false;
    return n;
  }
  if (now_ms > f.until_ms) f.armed = false;
  out[n++] = b;
  return n;
}

std::size_t Settle(Filter& f, uint64_t now_ms, uint8_t* out) {
  std::size_t n = 0;
  if (f.len > 0 && now_ms >= SettleAt(f)) n = Release(f, out);
  if (f.armed && f.len == 0 && now_ms > f.until_ms) f.armed = false;
  return n;
}

uint64_t SettleAt(const Filter& f) { return f.len == 0 ? 0 : f.since_ms + kGapMs; }

}  // namespace host::cursor_report
