// DOOR32.SYS, the drop file most BBS packages on Linux hand a door: eleven
// text lines (comm type, comm handle, baud rate, BBS name, user record,
// real name, handle, security level, minutes left, emulation, node).
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace host::door32 {

constexpr int kLines = 11;
enum Line {
  kCommType,
  kCommHandle,
  kBaud,
  kBbsName,
  kUserRecord,
  kRealName,
  kHandle,
  kSecurity,
  kMinutes,
  kEmulation,
  kNode
};
enum CommType { kLocal = 0, kSerial = 1, kTelnet = 2 };

// The file's lines as a text file reads them: CR LF, LF or CR ends a line,
// ^Z ends the file, a line is cut to 255 bytes, lines missing at the end
// are empty.
std::array<std::string, kLines> Lines(std::string_view text);

// Whether the last component of a path (DOS or Linux separators) is
// DOOR32.SYS in any case.
bool IsDoor32Name(std::string_view path);

// A line that is a decimal number, blanks around it allowed, up to max.
bool Number(std::string_view line, long max, long* value);

}  // namespace host::door32
