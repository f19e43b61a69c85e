// Fuzz target for the drop files: any bytes as EXITINFO, DORINFO and DOOR32.SYS go
// through the real readers; strings stay within their fields, a record
// survives its write-back, and only the expected ends happen.
#include <cstddef>
#include <cstdint>

#include "bbs/ezycom.h"
#include "core/caller.h"
#include "core/session.h"
#include "fuzz_readers_support.h"
#include "host/codec/door32.h"

namespace {

using fuzz_readers::Check;
using fuzz_readers::TheEnv;

void CheckSizes(const core::CallerRecord& c) {
  Check(c.UserName.size() <= 35 && c.Handle.size() <= 35 && c.Password.size() <= 15);
  Check(c.DataPhone.size() <= 14 && c.VoicePhone.size() <= 14 && c.Location.size() <= 25);
  Check(c.SysopName.size() <= 35 && c.SysopAlias.size() <= 86);
}

void ExitInfo(const uint8_t* data, std::size_t size) {
  auto& env = TheEnv();
  env.Begin();
  env.Write("exitinfo.1", data, size);
  bbs::SetLocalDefaults();
  auto defaults = core::Caller.Encode();
  try {
    core::ReadExitInfo();
  } catch (const rt::RunTimeError& e) {
    Check(size < core::kExitInfoSize && e.code == rt::code::kReadError);
    Check(core::Caller.Encode() == defaults);  // nothing half-read
    return;
  }
  Check(size >= core::kExitInfoSize);
  CheckSizes(core::Caller);
  // Encoding is stable: what is written back reads back the same.
  auto once = core::Caller.Encode();
  core::CallerRecord again;
  again.Decode(once.data());
  Check(again.Encode() == once);
  // Only string length bytes above their field may differ from the file.
  for (std::size_t i = 0; i < core::kExitInfoSize; ++i) {
    if (once[i] == data[i]) continue;
    bool length_byte = i == 9 || i == 45 || i == 81 || i == 107 || i == 122 || i == 137 || i == 457;
    Check(length_byte && data[i] > once[i]);
  }
  core::WriteBackExitInfo();
  std::string back = testing_support::ReadFile(env.Path("exitinfo.1"));
  Check(back == std::string(once.begin(), once.end()));
}

void Dorinfo(const uint8_t* data, std::size_t size) {
  auto& env = TheEnv();
  env.Begin();
  env.Write("dorinfo1.DEF", data, size);
  bbs::SetLocalDefaults();
  core::ReadDorinfo();
  CheckSizes(core::Caller);
  Check(core::Caller.ComPort <= 9);
  Check(core::Caller.UserName.empty() || core::Caller.UserName.view().back() != ' ');
  // Fields a DORINFO file does not give keep the local defaults.
  Check(core::Caller.Password.empty() && core::Caller.Paged == 0 && core::Caller.raw[325] == 1);
}

void Door32(const uint8_t* data, std::size_t size) {
  auto& env = TheEnv();
  env.Begin();
  env.Write("DOOR32.SYS", data, size);
  bbs::SetLocalDefaults();
  const std::string location = core::Caller.Location.str();
  core::Session.DorinfoPath = env.Path("DOOR32.SYS");
  Check(core::ReadDorinfo());
  CheckSizes(core::Caller);
  Check(core::Caller.ComPort <= 1);
  Check(core::Caller.UserName.empty() || core::Caller.UserName.view().back() != ' ');
  Check(core::Caller.Handle.empty() || core::Caller.Handle.view().back() != ' ');
  // What DOOR32.SYS does not carry keeps the local defaults.
  Check(core::Caller.Location == location && core::Caller.Password.empty() && core::Caller.raw[325] == 1);
  // The host's view of the same lines: numbers parse or are refused, never more.
  const auto lines = host::door32::Lines(std::string(reinterpret_cast<const char*>(data), size));
  long v = -1;
  if (host::door32::Number(lines[host::door32::kCommType], 2, &v)) Check(v >= 0 && v <= 2);
  for (const std::string& l : lines) Check(l.size() <= 255);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  ExitInfo(data, size);
  // A record-sized input is also tried as a record padded from the input.
  if (size > 0 && size < core::kExitInfoSize) {
    std::string padded;
    while (padded.size() < core::kExitInfoSize) padded.append(reinterpret_cast<const char*>(data), size);
    ExitInfo(reinterpret_cast<const uint8_t*>(padded.data()), padded.size());
  }
  Dorinfo(data, size);
  Door32(data, size);
  return 0;
}
