// The platform the system runs on: DOS files, environment, clock, the BIOS
// keyboard, the local text screen, the FOSSIL line and the ways of waiting.
// One interface, a real implementation (linux/) and a simulated one for
// tests (sim/). Nothing outside src/host/ talks to the operating system.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/files.h"
#include "host/key.h"
#include "host/screen.h"

namespace host {

struct DateTime {
  uint16_t year = 1980;
  uint8_t month = 1, day = 1, hour = 0, minute = 0, second = 0, hundredths = 0;
  uint8_t weekday = 0;  // 0 = Sunday
};

// Answer of FOSSIL function 04h.
struct FossilInit {
  uint16_t ax = 0;
  uint8_t bh = 0;  // revision
  uint8_t bl = 0;  // highest function
};

// Bits of FOSSIL function 03h's answer: AH line status, AL modem status.
namespace fossil {
constexpr uint16_t kRxReady = 0x0100;  // AH bit 0
constexpr uint16_t kTxEmpty = 0x4000;  // AH bit 6
constexpr uint16_t kThre = 0x2000;     // AH bit 5, room in the send buffer
constexpr uint16_t kDcd = 0x0080;      // AL bit 7
constexpr uint16_t kSignature = 0x1954;
}  // namespace fossil

class Host {
 public:
  virtual ~Host() = default;

  // DOS files, environment and process.
  virtual Files& files() = 0;
  virtual std::string GetEnv(std::string_view name) = 0;
  // Full path of the running program file.
  virtual std::string ProgramPath() = 0;

  // Clock. Ticks count at 1193182/65536 Hz from a monotonic clock.
  virtual DateTime Now() = 0;
  virtual uint32_t BiosTicks() = 0;
  virtual uint64_t MonotonicMs() = 0;
  virtual uint32_t RandomSeed() = 0;

  // The local text screen (virtual cells; presenters show it).
  virtual Screen& screen() = 0;
  // A console line written by the system: it is already on the local
  // screen; the host copies it, plain, to standard error when that is a
  // place where a BBS keeps it (neither the line nor the presenter's
  // terminal).
  virtual void ConsoleEcho(std::string_view text, bool line_end) = 0;

  // BIOS keyboard (enhanced services): peek without taking, take.
  virtual bool KeyPeek(Key* k) = 0;
  virtual Key KeyRead() = 0;  // only after KeyPeek said one waits
  // The key at place i of the buffer (0 is the one KeyPeek sees), and taking
  // it out from there.
  virtual bool KeyPeekAt(std::size_t i, Key* k) = 0;
  virtual void KeyTakeAt(std::size_t i) = 0;
  virtual void KeyFlush() = 0;
  virtual uint8_t KeyFlags() = 0;
  // Sets the lock flags (kbflag bits) as the BIOS data area would be written:
  // the lights follow on every place that shows them.
  virtual void SetKeyFlags(uint8_t flags) = 0;

  // FOSSIL line for one port (0-based as the driver counts).
  virtual FossilInit LineInit(int driver_port) = 0;
  virtual void LineDeinit() = 0;
  // FOSSIL function 03h (host::fossil bits). "Output empty" (kTxEmpty) is
  // the one bit that asks the kernel's queue, and only a wait for the line
  // to drain needs it: without ask_tx_empty (the carrier and input checks
  // after every key) it is not asked and reads 0.
  virtual uint16_t LineStatus(bool ask_tx_empty) = 0;
  uint16_t LineStatus() { return LineStatus(true); }
  virtual uint8_t LineRead() = 0;  // only after kRxReady
  // Non-blocking block write: the number of bytes accepted (0..n).
  virtual uint16_t LineWrite(const uint8_t* data, uint16_t n) = 0;
  virtual void LineLowerDtr() = 0;
  virtual void LinePurgeInput() = 0;
  virtual void LineFlowControl(uint8_t mode) = 0;
  // Whether the line itself reads CR LF and CR NUL as CR (telnet on a
  // socket line), so that the caller's keys need not.
  virtual bool LineFoldsCrLf() { return false; }
  // The caller's speed from the drop file (0: none), told before LineInit;
  // a serial line runs at it.
  virtual void LineSpeed(uint32_t /*bps*/) {}

  // Waiting. Idle(): block until input may be waiting on the line or the
  // keyboard, or the clock's second changes, whichever is first (never a
  // busy loop); after a LineWrite that accepted less than offered it also
  // returns as soon as the line can take more output.
  // Sleep(ms): a plain timed wait; input that arrives is kept for later. It
  // looks at the line at least once, however short.
  virtual void Idle() = 0;
  // Idle(), returning at the latest at deadline_ms (MonotonicMs).
  virtual void IdleUntil(uint64_t deadline_ms) = 0;
  // IdleUntil() without the wake at every second: for a system that has
  // nothing to do before deadline_ms unless input, a console or the line
  // comes. A host with timers of its own may still return at the second.
  virtual void IdleLong(uint64_t deadline_ms) { IdleUntil(deadline_ms); }
  virtual void Sleep(uint32_t ms) = 0;

  // PC speaker: a tone (Hz) or silence (0).
  virtual void Sound(unsigned hz) = 0;

  // The caller's character set: UTF-8 when on (CP437 otherwise): CP437
  // bytes from 0x80 go out as UTF-8, the caller's UTF-8 comes back as CP437.
  virtual void SetLineUtf8(bool /*on*/) {}

  // Bytes of memory the program could still take (status bar "MEMAVAIL").
  virtual uint32_t FreeHeap() { return 0; }

  // The session knows its node and caller: the host may now offer the node
  // to sysop consoles (caller and activity in CP437, for their listing).
  virtual void SetNodeInfo(uint8_t /*node*/, std::string_view /*caller*/, std::string_view /*activity*/) {}
  // Lines the host has for the node log since it was last asked (a console
  // directory passed over, say); the system writes them as they come.
  virtual std::vector<std::string> TakeLogNotes() { return {}; }

  // Online messages. WatchMailbox: the system looks at this mailbox (a DOS
  // name) from now on; a host that can have the kernel tell it of the
  // file's changes watches its directory, and a notice ends a wait.
  // MailboxWatched: whether it does. MailboxNoticed: whether the mailbox may
  // have changed since the system last looked (MailboxLooked); always true
  // where nothing watches it, and the system then looks at its own interval.
  virtual void WatchMailbox(std::string_view /*dos_name*/) {}
  virtual bool MailboxWatched() { return false; }
  virtual bool MailboxNoticed() { return true; }
  virtual void MailboxLooked() {}

  // The page: while a node pages, the host tells the sysop wherever they are
  // (consoles, the sysop's page command); seconds_left counts down, and
  // paging false ends it (answered, given up or the session ended).
  virtual void PageNotice(bool /*paging*/, int /*seconds_left*/) {}

  // The sysop's command interpreter as a child process on the sysop's side
  // only: on the terminal the waiting local key came from (the door's own
  // terminal, handed over for the time; or a pseudo-terminal relayed to the
  // console that typed it). program: run with no arguments; cwd: its
  // working directory (a Linux path). The child inherits no descriptor of
  // the door. Returns when the child has ended: its exit status, or -1 when
  // it could not be started (or there is no sysop's terminal to run it on).
  // Nothing of the session runs meanwhile.
  virtual int RunShell(const std::string& program, const std::string& cwd) = 0;

  // Restore the local terminal (end of the session).
  virtual void RestoreTerminal() = 0;
};

}  // namespace host
