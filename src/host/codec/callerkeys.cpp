#include "host/codec/callerkeys.h"

#include <cstring>
#include <string_view>

namespace host::callerkeys {

namespace {

constexpr uint8_t kEsc = 0x1B;
constexpr uint8_t kDel = 0x7F;
constexpr uint8_t kBackspace = 0x08;
constexpr uint8_t kCr = 0x0D;
constexpr uint8_t kLf = 0x0A;

// Final bytes of the key sequences: cursor keys, Home/End (H F, and the
// keypad's centre E and G), Shift-Tab (Z), F1-F4 with modifiers (P-S), the
// cursor keys with Shift or Ctrl as rxvt sends them (a-d); and after a
// number the editing and function keys (~, with rxvt's $ ^ @ for Shift,
// Ctrl and both).
constexpr std::string_view kCsiFinals = "ABCDEFGHPQRSZabcd";
constexpr std::string_view kNumberedFinals = "~$^@";
constexpr std::string_view kSs3Finals = "ABCDEFHPQRSabcd";

bool IsParam(uint8_t b) { return (b >= '0' && b <= '9') || b == ';'; }

enum class Step { kMore, kComplete, kNotKey };

// What byte b makes of the held bytes (which start with ESC).
Step Classify(const KeyFilter& f, uint8_t b) {
  if (f.len == 1) return (b == '[' || b == 'O') ? Step::kMore : Step::kNotKey;
  const bool csi = f.held[1] == '[';
  // The Linux console's F1-F5: ESC [ [ A..E.
  if (csi && f.len == 3 && f.held[2] == '[') return (b >= 'A' && b <= 'E') ? Step::kComplete : Step::kNotKey;
  if (csi && f.len == 2 && b == '[') return Step::kMore;
  if (IsParam(b)) return f.len + 1 < kMaxHeld ? Step::kMore : Step::kNotKey;
  const bool has_params = f.len > 2;
  if (csi && kNumberedFinals.find(static_cast<char>(b)) != std::string_view::npos)
    return has_params && f.held[2] != ';' ? Step::kComplete : Step::kNotKey;
  const std::string_view finals = csi ? kCsiFinals : kSs3Finals;
  return finals.find(static_cast<char>(b)) != std::string_view::npos ? Step::kComplete : Step::kNotKey;
}

std::size_t Release(KeyFilter& f, uint8_t* out) {
  const std::size_t n = f.len;
  std::memcpy(out, f.held, n);
  f.len = 0;
  return n;
}

}  // namespace

std::size_t Feed(KeyFilter& f, uint8_t b, uint64_t now_ms, uint8_t* out) {
  std::size_t n = 0;
  if (f.len > 0) {
    switch (Classify(f, b)) {
      case Step::kMore:
        f.held[f.len++] = b;
        f.since_ms = now_ms;
        return 0;
      case Step::kComplete:
        f.len = 0;  // a key the caller's side has no use for
        return 0;
      case Step::kNotKey:
        n = Release(f, out);  // then b on its own, below
        break;
    }
  }
  if (b == kEsc) {
    f.held[0] = b;
    f.len = 1;
    f.since_ms = now_ms;
    f.after_cr = false;
    return n;
  }
  // The LF or NUL of a CR LF or CR NUL is part of the Enter already let
  // through, however the reads split them.
  if (f.after_cr && (b == kLf || b == 0) && !f.line_folds_cr) {
    f.after_cr = false;
    return n;
  }
  f.after_cr = b == kCr;
  out[n++] = b == kDel ? kBackspace : (b == kLf ? kCr : b);
  return n;
}

std::size_t Settle(KeyFilter& f, uint64_t now_ms, uint8_t* out) {
  if (f.len == 0 || now_ms < SettleAt(f)) return 0;
  return Release(f, out);
}

uint64_t SettleAt(const KeyFilter& f) { return f.len == 0 ? 0 : f.since_ms + kEscWaitMs; }

bool UsesClock(const KeyFilter& f, uint8_t b) { return f.len > 0 || b == kEsc; }

}  // namespace host::callerkeys
