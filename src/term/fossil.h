// The caller's line through the FOSSIL functions of the host, and OpenPort,
// which settles whether the session is remote or local.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "host/codec/callerkeys.h"
#include "host/codec/cursor_report.h"

namespace term {

struct FossilState {
  uint16_t DriverPort = 0;
  bool DriverReady = false;
  uint8_t CarrierMask = 0x80;
  // The caller's bytes pass a filter (DEL as Backspace, cursor and editing
  // key sequences dropped) before anything reads them.
  host::callerkeys::KeyFilter Keys;
  uint8_t Ready[host::callerkeys::kMaxHeld + 1] = {};
  std::size_t ReadyPos = 0, ReadyLen = 0;
  // Before that, the answer to the door's cursor-position question is taken
  // out, whenever it comes; Passed holds the bytes that got past it and
  // wait for the key filter.
  host::cursor_report::Filter Report;
  std::string Passed;
  std::size_t PassedPos = 0;

  void Reset() { *this = FossilState{}; }
};
extern FossilState Fossil;

void FossilInit(uint8_t port);
void OpenPort();
void ClosePort();
bool CarrierDetect();
bool InputEmpty();
uint8_t ReadChar();
// When a held ESC settles (a lone Esc key, or the start of what looked like
// the terminal's answer, is let through then); 0 when nothing is held. The
// idle wait wakes for it.
uint64_t InputSettleAt();
// Takes what the line has through the answer's filter into Passed until at
// most `keep` bytes wait there or the answer has come (the question to the
// caller's terminal waits for its answer so, keeping the caller's keys).
void TakeLineBytes(std::size_t keep);
bool OutputEmpty();
uint16_t WriteBlock(const uint8_t* buf, uint16_t count);
void HangUp();
void PurgeInput();
void FlushInput();
void DrainOutput();

}  // namespace term
