// Keys from a terminal as the PC BIOS reports them: the byte sequences of
// xterm, vt220 and the Linux console turned into (character, scan code)
// pairs. A lone Esc is told from the start of a sequence by time: it
// settles 50 ms after it came, on whatever clock the caller passes in, so
// tests drive it on a virtual clock. Pure: no system calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/key.h"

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

// Caps Lock as the BIOS applies it: letters change case (Shift with Caps
// Lock gives small letters); the scan code stays. Other flags change no key.
Key ApplyLocks(Key k, uint8_t flags);

// The sysop's own keys on a presenter (the door's terminal or a console):
// Ctrl-] and then one key of the table below. Terminals deliver no Scroll
// Lock, so it is toggled here; Ctrl-] twice types Ctrl-] itself.
enum class Command : uint8_t {
  kNone,  // the key is the system's (see Commands::Feed)
  kMenu,  // Ctrl-] came: the next key is a command
  kCancel,
  kDetach,
  kScrollLock,
  kNumLock,
  kCapsLock,
  kTakeKeyboard,
  kRedraw,
};
constexpr Key kCommandKey{0x1D, 0x1B};  // Ctrl-]

struct CommandRow {
  char key;
  Command command;
  const char* label;
  bool console_only;  // means nothing on the door's own terminal
};
// The table, in the order the menu shows it.
const std::vector<CommandRow>& CommandTable();

struct Commands {
  bool armed = false;  // Ctrl-] came, the command key not yet
};
// Takes one decoded key. kNone: *pass is the key for the system. Otherwise
// the key was the sysop's own (kMenu after Ctrl-]; the command after the
// next key; kCancel for a key the table does not have, and for Esc).
// console: whether console-only commands count (else they cancel).
Command Feed(Commands& c, Key k, bool console, Key* pass);

// The three lock flags as the console line shows them.
std::string LocksText(uint8_t flags);
// The menu line shown while a command key is awaited.
std::string MenuText(bool console);

}  // namespace host::keys
