// Keys from a terminal as the PC BIOS reports them: the byte sequences of
// xterm, vt220 and the Linux console turned into (character, scan code)
// pairs. A lone Esc is told from the start of a sequence by time: it
// settles 50 ms after it came, on whatever clock the caller passes in, so
// tests drive it on a virtual clock. Pure: no system calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/host.h"

namespace host::keys {

constexpr uint64_t kEscSettleMs = 50;

struct KeyDecoder {
  uint8_t seq[16] = {};  // an escape sequence or a UTF-8 character not yet complete
  std::size_t len = 0;
  uint64_t since_ms = 0;  // when its first byte came
  bool skipping = false;  // inside an over-long sequence, dropped up to its final byte
};

// Takes n bytes the terminal sent at now_ms; appends the keys they complete.
void Feed(KeyDecoder& d, const uint8_t* in, std::size_t n, uint64_t now_ms, std::vector<Key>* out);
// Settles what waits once its time is up: a lone Esc becomes the Esc key,
// ESC + '[' or 'O' Alt-[ or Alt-O, a cut-off sequence is dropped.
void Settle(KeyDecoder& d, uint64_t now_ms, std::vector<Key>* out);
// The time at which Settle has something to do; 0 when nothing waits.
uint64_t SettleAt(const KeyDecoder& d);

// The key one plain byte stands for (no Esc, no UTF-8 lead byte): printable
// ASCII with its PC scan code, Ctrl-letters, Enter, Backspace, Tab. False
// for bytes that are no key by themselves.
bool ByteKey(uint8_t b, Key* k);

// The CP437 byte for a Unicode character typed on the terminal, where the
// code page has that glyph (0x80-0xFF only: the low glyphs are control
// keys); false otherwise.
bool UnicodeToCp437(char32_t c, uint8_t* b);

}  // namespace host::keys
