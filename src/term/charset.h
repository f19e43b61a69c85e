// The question to the caller's terminal that tells its character set: an
// e-acute in UTF-8 and a cursor-position request. A UTF-8 terminal shows one
// character and answers column 2, a CP437 (or any 8-bit) one shows two and
// answers column 3.
#pragma once

#include <cstdint>

namespace term {

struct TerminalAnswer {
  bool answered = false;
  uint32_t row = 0, col = 0;  // saturated (host::cursor_report::kMaxNumber)
};

// Asks, waits at most timeout_ms for the answer, and blanks what the
// question showed. The line is left in CP437; an answer that comes later
// is still taken out of the caller's bytes, and the caller's keys meanwhile
// are kept for the session.
TerminalAnswer AskTerminalCharset(uint32_t timeout_ms);

}  // namespace term
