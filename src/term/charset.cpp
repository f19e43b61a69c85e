#include "term/charset.h"

#include <string_view>

#include "core/runtime.h"
#include "term/fossil.h"
#include "term/output.h"

namespace term {

namespace {

// The caller's keys kept while the answer is waited for; more stays in the
// line until the session reads it.
constexpr std::size_t kKeepTyped = 4096;

// Written straight to the line, outside the turn's output: in CP437 mode,
// before the session has anything to say. What the line does not take by
// the deadline is given up (the caller's terminal takes nothing then).
std::size_t WriteUntil(std::string_view bytes, uint64_t deadline_ms) {
  host::Host& h = rt::TheHost();
  std::size_t sent = 0;
  while (sent < bytes.size() && CarrierDetect()) {
    sent += WriteBlock(reinterpret_cast<const uint8_t*>(bytes.data()) + sent,
                       static_cast<uint16_t>(bytes.size() - sent));
    if (sent == bytes.size() || h.MonotonicMs() >= deadline_ms) break;
    h.IdleUntil(deadline_ms);
  }
  return sent;
}

}  // namespace

TerminalAnswer AskTerminalCharset(uint32_t timeout_ms) {
  TerminalAnswer a;
  if (!Fossil.DriverReady || !CarrierDetect()) return a;
  host::Host& h = rt::TheHost();
  FlushOutput();
  h.SetLineUtf8(false);
  const uint64_t deadline = h.MonotonicMs() + timeout_ms;
  constexpr std::string_view kQuestion = "\r\xC3\xA9\x1b[6n";
  host::cursor_report::Arm(Fossil.Report, h.MonotonicMs());
  if (WriteUntil(kQuestion, deadline) < kQuestion.size()) {
    host::cursor_report::Expire(Fossil.Report);  // no whole question, no answer
  } else {
    while (!Fossil.Report.answered && CarrierDetect()) {
      TakeLineBytes(kKeepTyped);
      if (Fossil.Report.answered || h.MonotonicMs() >= deadline) break;
      h.IdleUntil(deadline);
    }
  }
  a.answered = Fossil.Report.answered;
  a.row = Fossil.Report.row;
  a.col = Fossil.Report.col;
  // The question's cells blanked; what the line does not take at once goes
  // first with the session's output.
  constexpr std::string_view kBlank = "\r  \r";
  const std::size_t sent = WriteUntil(kBlank, h.MonotonicMs());
  Out.Collected.insert(0, kBlank.substr(sent));
  return a;
}

}  // namespace term
