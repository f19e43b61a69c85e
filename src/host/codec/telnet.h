// Telnet on a socket line: the caller's bytes with the protocol taken out,
// and, where this side runs the negotiation itself, the answers to send
// back. A state machine over one struct: any split of the input gives the
// same data. Pure: no system calls.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace host::telnet {

constexpr uint8_t kIac = 255;
constexpr uint8_t kDont = 254;
constexpr uint8_t kDo = 253;
constexpr uint8_t kWont = 252;
constexpr uint8_t kWill = 251;
constexpr uint8_t kSb = 250;
constexpr uint8_t kSe = 240;

// Options this side knows by name.
constexpr uint8_t kOptBinary = 0;
constexpr uint8_t kOptEcho = 1;
constexpr uint8_t kOptSga = 3;

// Where one side of an option stands (the queue-less form of RFC 1143:
// a request is answered only when it changes the state, so two peers can
// never bounce an option back and forth).
enum class OptState : uint8_t { kNo, kYes, kWantYes, kWantNo };

struct TelnetState {
  uint8_t state = 0;      // position in a command (see common_telnet.cpp)
  uint8_t verb = 0;       // WILL/WONT/DO/DONT waiting for its option byte
  bool after_cr = false;  // the last data byte was CR: a NUL or LF after it is dropped
  // Answering: off for lines whose negotiation the BBS already did.
  bool answer = false;
  std::array<bool, 256> accept_local{};   // options this side agrees to perform (DO x -> WILL x)
  std::array<bool, 256> accept_remote{};  // options the peer may perform (WILL x -> DO x)
  std::array<OptState, 256> local{};      // this side's options
  std::array<OptState, 256> remote{};     // the peer's options
};

// A parser that strips commands and answers nothing.
TelnetState StripOnly();
// A parser that also answers: this side performs ECHO and SUPPRESS-GO-AHEAD
// and lets the peer suppress go-ahead and send binary; every other option
// is refused.
TelnetState Answering();

// Takes n received bytes; writes the data bytes to out (room for n bytes is
// enough: data is never longer than its input) and returns their number.
// Answers to negotiation are appended to *reply when the parser answers
// and reply is not null.
std::size_t Feed(TelnetState& st, const uint8_t* in, std::size_t n, uint8_t* out,
                 std::vector<uint8_t>* reply);

// Asks the peer for an option change from this side (opening offers of a
// listener): appends the request unless the option already stands there
// or is on its way. local: WILL/WONT of this side; otherwise DO/DONT.
void Request(TelnetState& st, bool local, uint8_t option, bool enable, std::vector<uint8_t>* reply);

}  // namespace host::telnet
