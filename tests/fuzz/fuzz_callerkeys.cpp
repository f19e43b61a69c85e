// Fuzz target for the caller's key filter. Invariants: the output never holds
// a DEL and never more bytes than came in; it is the input with DEL as
// Backspace, a bare LF as CR (Enter), the LF or NUL of a CR LF or CR NUL and
// some runs that start with ESC left out; any split of the input whose
// pauses stay within the wait gives the same output; once the wait is over
// nothing stays held; without an ESC the output is exactly that input with
// its Enters made one CR each.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "host/codec/callerkeys.h"

namespace {

namespace ck = host::callerkeys;

// Feeds in[0..n); before byte i waits pauses[i % npauses] ms (settling what
// is due), then settles everything.
std::vector<uint8_t> Run(const uint8_t* in, std::size_t n, const uint8_t* pauses, std::size_t npauses) {
  ck::KeyFilter f;
  std::vector<uint8_t> out;
  uint8_t buf[ck::kMaxHeld + 1];
  uint64_t now = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (npauses) now += pauses[i % npauses];
    std::size_t got = ck::Settle(f, now, buf);
    if (got > ck::kMaxHeld) std::abort();
    out.insert(out.end(), buf, buf + got);
    got = ck::Feed(f, in[i], now, buf);
    if (got > ck::kMaxHeld + 1) std::abort();
    out.insert(out.end(), buf, buf + got);
    if (f.len > ck::kMaxHeld) std::abort();
  }
  const uint64_t at = ck::SettleAt(f);
  if (at != 0) {
    if (ck::Settle(f, at - 1, buf) != 0) std::abort();  // never before its moment
    std::size_t got = ck::Settle(f, at, buf);
    out.insert(out.end(), buf, buf + got);
  }
  if (ck::SettleAt(f) != 0 || f.len != 0) std::abort();
  return out;
}

// What a byte becomes when it is let through.
uint8_t Through(uint8_t b) { return b == 0x7F ? 0x08 : (b == 0x0A ? 0x0D : b); }

// The output for an input without ESC: every byte through, but the LF or
// NUL right after a CR, which is part of that Enter.
std::vector<uint8_t> WithoutEsc(const uint8_t* in, std::size_t n) {
  std::vector<uint8_t> out;
  bool after_cr = false;
  for (std::size_t i = 0; i < n; ++i) {
    if (after_cr && (in[i] == 0x0A || in[i] == 0)) {
      after_cr = false;
      continue;
    }
    after_cr = in[i] == 0x0D;
    out.push_back(Through(in[i]));
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  // The first byte says how many pause bytes follow; the rest is the stream.
  const std::size_t npauses = size > 0 ? data[0] % 8 : 0;
  if (size < 1 + npauses) return 0;
  const uint8_t* pauses = data + 1;
  const uint8_t* in = data + 1 + npauses;
  const std::size_t n = size - 1 - npauses;

  const std::vector<uint8_t> whole = Run(in, n, nullptr, 0);
  if (whole.size() > n) std::abort();
  // Pauses within the wait change nothing.
  std::vector<uint8_t> short_pauses(npauses);
  for (std::size_t i = 0; i < npauses; ++i)
    short_pauses[i] = static_cast<uint8_t>(pauses[i] % ck::kEscWaitMs);
  if (Run(in, n, short_pauses.data(), npauses) != whole) std::abort();

  // Any pauses: the output is still the input with bytes left out (only
  // sequences, which start with ESC) and DEL as Backspace.
  const std::vector<uint8_t> timed = Run(in, n, pauses, npauses);
  for (const std::vector<uint8_t>* o : {&whole, &timed}) {
    std::size_t j = 0;
    for (std::size_t i = 0; i < n && j < o->size(); ++i) {
      if ((*o)[j] == Through(in[i])) ++j;
    }
    if (j != o->size()) std::abort();
    for (uint8_t b : *o) {
      if (b == 0x7F) std::abort();
    }
  }
  // Without an ESC nothing is held or left out but the second byte of an Enter.
  bool has_esc = false;
  for (std::size_t i = 0; i < n; ++i) has_esc = has_esc || in[i] == 0x1B;
  if (!has_esc && timed != WithoutEsc(in, n)) std::abort();
  return 0;
}
