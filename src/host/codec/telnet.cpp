// Telnet input: IAC commands and subnegotiations taken out of the caller's
// bytes, IAC IAC read as one 0xFF, CR NUL and CR LF read as CR.
#include "host/codec/telnet.h"

namespace host::telnet {

namespace {

enum : uint8_t {
  kStData,   // plain data
  kStIac,    // after IAC
  kStOpt,    // after IAC WILL/WONT/DO/DONT: the option byte comes
  kStSb,     // inside IAC SB ...: nothing is kept, however long it runs
  kStSbIac,  // IAC inside a subnegotiation
};

void Send(std::vector<uint8_t>* reply, uint8_t verb, uint8_t option) {
  reply->push_back(kIac);
  reply->push_back(verb);
  reply->push_back(option);
}

// One side of an option, as RFC 1143 has it without the queue: enable is the
// peer's WILL/DO, and the answer (DO/DONT or WILL/WONT) goes out only where
// the state changes or a request is refused.
void Negotiate(OptState& s, bool enable, bool acceptable, uint8_t yes, uint8_t no, uint8_t option,
               std::vector<uint8_t>* reply) {
  if (enable) {
    switch (s) {
      case OptState::kNo:
        if (acceptable) {
          s = OptState::kYes;
          if (reply) Send(reply, yes, option);
        } else if (reply) {
          Send(reply, no, option);
        }
        break;
      case OptState::kYes:
        break;
      case OptState::kWantYes:
        s = OptState::kYes;
        break;
      case OptState::kWantNo:
        // Our refusal crossed the peer's request: the option stays off.
        s = OptState::kNo;
        break;
    }
  } else {
    if (s == OptState::kYes && reply) Send(reply, no, option);
    s = OptState::kNo;
  }
}

void Command(TelnetState& st, uint8_t verb, uint8_t option, std::vector<uint8_t>* reply) {
  if (!st.answer) return;
  switch (verb) {
    case kWill:
    case kWont:
      Negotiate(st.remote[option], verb == kWill, st.accept_remote[option], kDo, kDont, option, reply);
      break;
    default:
      Negotiate(st.local[option], verb == kDo, st.accept_local[option], kWill, kWont, option, reply);
      break;
  }
}

}  // namespace

TelnetState StripOnly() { return TelnetState{}; }

TelnetState Answering() {
  TelnetState st;
  st.answer = true;
  st.accept_local[kOptEcho] = true;
  st.accept_local[kOptSga] = true;
  st.accept_local[kOptBinary] = true;
  st.accept_remote[kOptSga] = true;
  st.accept_remote[kOptBinary] = true;
  return st;
}

std::size_t Feed(TelnetState& st, const uint8_t* in, std::size_t n, uint8_t* out,
                 std::vector<uint8_t>* reply) {
  std::size_t o = 0;
  auto data = [&](uint8_t b) {
    if (st.after_cr && (b == 0 || b == '\n')) {
      st.after_cr = false;
      return;
    }
    st.after_cr = (b == '\r');
    out[o++] = b;
  };
  for (std::size_t i = 0; i < n; ++i) {
    const uint8_t b = in[i];
    switch (st.state) {
      case kStData:
        if (b == kIac) {
          st.state = kStIac;
        } else {
          data(b);
        }
        break;
      case kStIac:
        if (b == kIac) {
          data(kIac);
          st.state = kStData;
        } else if (b >= kWill) {  // WILL, WONT, DO, DONT
          st.verb = b;
          st.state = kStOpt;
        } else if (b == kSb) {
          st.state = kStSb;
        } else {
          st.state = kStData;  // NOP, GA, AYT, ... and a stray SE: nothing to do
        }
        break;
      case kStOpt:
        Command(st, st.verb, b, reply);
        st.state = kStData;
        break;
      case kStSb:
        if (b == kIac) st.state = kStSbIac;
        break;
      case kStSbIac:
        if (b == kIac) {
          st.state = kStSb;  // an escaped 0xFF inside the subnegotiation
        } else if (b == kSe) {
          st.state = kStData;
        } else {
          // A peer that forgot the SE: end the subnegotiation here and take
          // the byte as the command it names, so data is not swallowed for good.
          st.state = kStIac;
          --i;
        }
        break;
    }
  }
  return o;
}

void Request(TelnetState& st, bool local, uint8_t option, bool enable, std::vector<uint8_t>* reply) {
  OptState& s = local ? st.local[option] : st.remote[option];
  const uint8_t yes = local ? kWill : kDo;
  const uint8_t no = local ? kWont : kDont;
  if (enable && s == OptState::kNo) {
    s = OptState::kWantYes;
    if (reply) Send(reply, yes, option);
  } else if (!enable && s == OptState::kYes) {
    s = OptState::kWantNo;
    if (reply) Send(reply, no, option);
  }
}

}  // namespace host::telnet
