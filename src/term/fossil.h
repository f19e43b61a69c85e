// The caller's line through the FOSSIL functions of the host, and OpenPort,
// which settles whether the session is remote or local.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/codec/callerkeys.h"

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
};
extern FossilState Fossil;

void FossilInit(uint8_t port);
void OpenPort();
void ClosePort();
bool CarrierDetect();
bool InputEmpty();
uint8_t ReadChar();
// When a held ESC settles (a lone Esc key is let through then); 0 when
// nothing is held. The idle wait wakes for it.
uint64_t InputSettleAt();
bool OutputEmpty();
uint16_t WriteBlock(const uint8_t* buf, uint16_t count);
void HangUp();
void PurgeInput();
void FlushInput();
void DrainOutput();

}  // namespace term
