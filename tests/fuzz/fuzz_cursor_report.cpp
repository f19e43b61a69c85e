// Fuzz target for the filter that takes the terminal's cursor-position
// answer out of the caller's bytes. Invariants: what passes is the input
// with at most one run left out, and that run is an answer (ESC [ digits ;
// digits R) whose numbers are the saturated ones reported; nothing is held
// past the gap; the held part never outgrows its buffer; without the filter
// armed every byte passes at once.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "host/codec/cursor_report.h"

namespace {

namespace cr = host::cursor_report;

bool IsAnswer(const std::string& s, uint32_t* row, uint32_t* col) {
  if (s.size() < 6 || s[0] != '\x1b' || s[1] != '[' || s.back() != 'R') return false;
  uint64_t v[2] = {0, 0};
  std::size_t digits[2] = {0, 0};
  int k = 0;
  for (std::size_t i = 2; i + 1 < s.size(); ++i) {
    const char c = s[i];
    if (c >= '0' && c <= '9') {
      v[k] = std::min<uint64_t>(v[k] * 10 + static_cast<uint64_t>(c - '0'), cr::kMaxNumber);
      ++digits[k];
    } else if (c == ';' && k == 0) {
      k = 1;
    } else {
      return false;
    }
  }
  if (k != 1 || digits[0] == 0 || digits[1] == 0) return false;
  *row = static_cast<uint32_t>(v[0]);
  *col = static_cast<uint32_t>(v[1]);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  // The first byte says how many pause bytes follow (each pause in units of
  // 64 ms, so the gap and the late limit are both reached); then the stream.
  const std::size_t npauses = size > 0 ? data[0] % 16 : 0;
  if (size < 1 + npauses) return 0;
  const uint8_t* pauses = data + 1;
  const uint8_t* in = data + 1 + npauses;
  const std::size_t n = size - 1 - npauses;

  cr::Filter f;
  cr::Arm(f, 0);
  std::string out;
  uint8_t buf[cr::kMaxHeld + 1];
  uint64_t now = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (npauses) now += static_cast<uint64_t>(pauses[i % npauses]) * 64;
    const uint64_t at = cr::SettleAt(f);
    std::size_t got = cr::Settle(f, now, buf);
    if (got > cr::kMaxHeld || (got > 0 && (at == 0 || now < at))) std::abort();
    out.append(reinterpret_cast<char*>(buf), got);
    got = cr::Feed(f, in[i], now, buf);
    if (got > cr::kMaxHeld + 1 || f.len > cr::kMaxHeld) std::abort();
    out.append(reinterpret_cast<char*>(buf), got);
  }
  out.append(reinterpret_cast<char*>(buf), cr::Settle(f, now + cr::kGapMs, buf));
  if (f.len != 0 || cr::SettleAt(f) != 0) std::abort();

  const std::string input(reinterpret_cast<const char*>(in), n);
  if (!f.answered) {
    if (out != input) std::abort();
  } else {
    // The output is the input with one run cut out; find where they part.
    if (out.size() >= input.size()) std::abort();
    std::size_t p = 0;
    while (p < out.size() && out[p] == input[p]) ++p;
    const std::size_t cut = input.size() - out.size();
    // Any place where the two agree around a cut of that length will do:
    // the run is the answer at the first place where the rest matches too.
    bool found = false;
    for (std::size_t s = 0; s <= p && !found; ++s) {
      if (input.compare(0, s, out, 0, s) != 0) break;
      if (input.compare(s + cut, std::string::npos, out, s, std::string::npos) != 0) continue;
      uint32_t row = 0, col = 0;
      if (IsAnswer(input.substr(s, cut), &row, &col) && row == f.row && col == f.col) found = true;
    }
    if (!found) std::abort();
    if (f.row > cr::kMaxNumber || f.col > cr::kMaxNumber) std::abort();
  }
  return 0;
}
