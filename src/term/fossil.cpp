#include "term/fossil.h"

#include <algorithm>
#include <string>

#include "core/caller.h"
#include "core/runtime.h"
#include "core/session.h"
#include "core/text.h"
#include "term/input.h"
#include "term/output.h"

namespace term {

FossilState Fossil;

void FossilInit(uint8_t port) {
  if (port == 0) return;
  Fossil.DriverPort = static_cast<uint16_t>(port - 1);
  rt::TheHost().LineSpeed(core::Caller.Baud);
  host::FossilInit a = rt::TheHost().LineInit(Fossil.DriverPort);
  Fossil.DriverReady = a.ax == host::fossil::kSignature;
  Fossil.Keys.line_folds_cr = rt::TheHost().LineFoldsCrLf();
  if (Fossil.DriverReady && (a.bh < 5 || a.bl < 0x1B)) {
    Fossil.DriverReady = false;
    rt::TheHost().LineDeinit();
  }
}

void OpenPort() {
  core::Flags.LocalMode = core::Flags.RemoteKeys = core::Flags.RemoteScreen = core::Flags.LocalKeys =
      core::Flags.LocalScreen = true;
  if (core::Session.LocalSwitch) {
    core::Caller.ComPort = 0;
  } else {
    FossilInit(core::Caller.ComPort);
    if (Fossil.DriverReady) {
      core::Flags.LocalMode = false;
      rt::TheHost().LineFlowControl(0x02);
      if (CarrierDetect()) {
        core::ConsoleWrite("\xFE Got Carrier [PORT:" + text::IntToStr(core::Caller.ComPort) + "]");
      } else {
        core::ConsoleWrite("\xFE No Carrier");
        core::ConsoleWrite("\xFE local mode...");
        core::Flags.LocalMode = true;
        core::Caller.ComPort = 0;
      }
    } else {
      core::ConsoleWrite("\xFE Fossil not initalized");
    }
    if (core::Caller.Baud > 0 && !CarrierDetect()) {
      core::ConsoleWrite("\xFE Carrier Lost");
      throw rt::ProcessEnd{0};
    }
  }
  if (core::Flags.LocalMode) {
    core::Flags.RemoteKeys = false;
    core::Flags.RemoteScreen = false;
  }
  FlushInput();
}

void ClosePort() {
  if (Fossil.DriverReady) {
    // Whatever is still collected gets what the line takes now, unwaited.
    const std::string rest = TakeCollected();
    std::size_t sent = 0;
    while (sent < rest.size() && CarrierDetect()) {
      const std::size_t n = std::min<std::size_t>(rest.size() - sent, 0xFFFF);
      const uint16_t taken =
          WriteBlock(reinterpret_cast<const uint8_t*>(rest.data()) + sent, static_cast<uint16_t>(n));
      if (taken == 0) break;
      sent += taken;
    }
    rt::TheHost().LineDeinit();
    Fossil.DriverReady = false;
  }
}

// Without an initialised driver there is no carrier (the host answers for
// the line only once it was opened).
bool CarrierDetect() {
  if (!Fossil.DriverReady) return false;
  return (rt::TheHost().LineStatus(false) & Fossil.CarrierMask) != 0;
}

namespace {

namespace cr = host::cursor_report;

// The caller's next byte past the answer's filter; false when none is there.
bool NextLineByte(uint8_t* b) {
  FossilState& f = Fossil;
  host::Host& h = rt::TheHost();
  for (;;) {
    if (f.PassedPos < f.Passed.size()) {
      *b = static_cast<uint8_t>(f.Passed[f.PassedPos++]);
      return true;
    }
    f.Passed.clear();
    f.PassedPos = 0;
    const bool waiting = (h.LineStatus(false) & host::fossil::kRxReady) != 0;
    if (!f.Report.armed) {  // no answer looked for: nothing held either
      if (!waiting) return false;
      *b = h.LineRead();
      return true;
    }
    uint8_t got[cr::kMaxHeld + 1];
    const std::size_t n = waiting ? cr::Feed(f.Report, h.LineRead(), h.MonotonicMs(), got)
                                  : cr::Settle(f.Report, h.MonotonicMs(), got);
    if (!waiting && n == 0) return false;
    f.Passed.assign(reinterpret_cast<const char*>(got), n);
  }
}

// Moves the caller's bytes through the key filter until one is ready or the
// line has no more; true when one is ready.
bool PumpCallerKeys() {
  FossilState& f = Fossil;
  while (f.ReadyPos == f.ReadyLen) {
    f.ReadyPos = f.ReadyLen = 0;
    host::Host& h = rt::TheHost();
    uint8_t b = 0;
    // The clock is read only where the filter looks at it: a paste's
    // bytes and an empty line's checks go without.
    if (NextLineByte(&b)) {
      const uint64_t now = host::callerkeys::UsesClock(f.Keys, b) ? h.MonotonicMs() : 0;
      f.ReadyLen = host::callerkeys::Feed(f.Keys, b, now, f.Ready);
    } else {
      if (host::callerkeys::SettleAt(f.Keys) == 0) return false;  // nothing held
      f.ReadyLen = host::callerkeys::Settle(f.Keys, h.MonotonicMs(), f.Ready);
      if (f.ReadyLen == 0) return false;
    }
  }
  return true;
}

}  // namespace

bool InputEmpty() {
  if (!Fossil.DriverReady) return true;
  return !PumpCallerKeys();
}

uint8_t ReadChar() {
  if (Fossil.DriverReady && PumpCallerKeys()) return Fossil.Ready[Fossil.ReadyPos++];
  return rt::TheHost().LineRead();
}

uint64_t InputSettleAt() {
  if (!Fossil.DriverReady) return 0;
  const uint64_t key = host::callerkeys::SettleAt(Fossil.Keys), answer = cr::SettleAt(Fossil.Report);
  if (key == 0 || answer == 0) return key + answer;
  return std::min(key, answer);
}

void TakeLineBytes(std::size_t keep) {
  if (!Fossil.DriverReady) return;
  FossilState& f = Fossil;
  host::Host& h = rt::TheHost();
  uint8_t got[cr::kMaxHeld + 1];
  while (f.Report.armed && f.Passed.size() - f.PassedPos < keep &&
         (h.LineStatus(false) & host::fossil::kRxReady) != 0) {
    const std::size_t n = cr::Feed(f.Report, h.LineRead(), h.MonotonicMs(), got);
    f.Passed.append(reinterpret_cast<const char*>(got), n);
  }
}

bool OutputEmpty() {
  if (!Fossil.DriverReady) return true;
  return (rt::TheHost().LineStatus(true) & host::fossil::kTxEmpty) != 0;
}

uint16_t WriteBlock(const uint8_t* buf, uint16_t count) {
  if (!Fossil.DriverReady) return 0;
  return rt::TheHost().LineWrite(buf, count);
}

// What the caller was to see before the line drops goes first.
void HangUp() {
  FlushOutput();
  if (Fossil.DriverReady) rt::TheHost().LineLowerDtr();
}

void PurgeInput() {
  if (!Fossil.DriverReady) return;
  rt::TheHost().LinePurgeInput();
  Fossil.Keys = {};
  Fossil.ReadyPos = Fossil.ReadyLen = 0;
  // A part of the terminal's answer stays held: its rest, still to come, is
  // no key either.
  Fossil.Passed.clear();
  Fossil.PassedPos = 0;
}

void FlushInput() {
  if (!core::Flags.LocalMode) PurgeInput();
  rt::TheHost().KeyFlush();
}

void DrainOutput() {
  FlushOutput();
  Tick();
  for (;;) {
    if (OutputEmpty()) return;
    if (!CarrierDetect()) return;
    if (Tick()) return;
    // The guards and hotkeys run meanwhile, as for a send that waits.
    if (!WaitRunningWatchdogsAndKeys()) return;
  }
}

}  // namespace term
