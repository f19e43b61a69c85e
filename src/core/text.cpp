#include "core/text.h"

#include <cstdint>

namespace text {

std::string Cut255(std::string s) {
  if (s.size() > kMaxText) s.resize(kMaxText);
  return s;
}

// Accepts leading spaces, a sign, then decimal digits or $ with hex digits: "-$10" gives -16.
// Other characters, even a trailing space, make the result 0, so callers cannot tell bad input
// from a real zero.
int32_t StrToInt(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    neg = s[i] == '-';
    ++i;
  }
  bool hex = false;
  if (i < s.size() && s[i] == '$') {
    hex = true;
    ++i;
  }
  if (i >= s.size()) return 0;
  int64_t v = 0;
  for (; i < s.size(); ++i) {
    int d;
    char c = s[i];
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (hex && c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (hex && c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      return 0;
    }
    v = v * (hex ? 16 : 10) + d;
    // Hexadecimal texts may give the full 32-bit pattern; decimal must fit.
    if (hex ? v > 0xFFFFFFFFLL : v > 0x80000000LL) return 0;
  }
  if (hex) {
    uint32_t u = static_cast<uint32_t>(v);
    int32_t r = static_cast<int32_t>(u);
    // Negating as unsigned avoids signed overflow for $80000000. Without a minus, $FFFFFFFF gives
    // -1.
    return neg ? static_cast<int32_t>(0u - u) : r;
  }
  if (neg) return static_cast<int32_t>(-v);
  // 2147483648 passed the loop's limit only for the sake of -2147483648; without the minus it does
  // not fit.
  if (v > 0x7FFFFFFFLL) return 0;
  return static_cast<int32_t>(v);
}

std::string IntToStr(int64_t v) { return std::to_string(v); }

std::string IntToStrZero(int64_t v, std::size_t width) {
  std::string s = IntToStr(v);
  if (s.size() < width) return std::string(width - s.size(), '0') + s;
  // Too many digits keep the leading ones: 1234 at width 2 gives "12".
  return s.substr(0, width);
}

std::string PadRight(std::string_view s, std::size_t width) {
  if (s.size() < width) return std::string(s) + std::string(width - s.size(), ' ');
  return std::string(s.substr(0, width));
}

std::string CutAt(std::string_view s, std::size_t n) { return std::string(s.substr(0, n)); }

std::string Center(std::string_view s, std::size_t width) {
  // Pads on the left only and rounds down: "abc" at width 10 gets 3 spaces and ends up 6 long. A
  // longer text is returned uncut.
  if (s.size() < width) return std::string((width - s.size()) / 2, ' ') + std::string(s);
  return std::string(s);
}

std::string Trim(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && s[b] == ' ') ++b;
  while (e > b && s[e - 1] == ' ') --e;
  return std::string(s.substr(b, e - b));
}

std::string TrimRight(std::string_view s) {
  std::size_t e = s.size();
  while (e > 0 && s[e - 1] == ' ') --e;
  return std::string(s.substr(0, e));
}

// Changes a to z only, so code page 437 letters above 0x7F stay as they are.
std::string UpperCase(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return r;
}

std::string ReplaceText(std::string_view s, std::string_view search, std::string_view repl) {
  if (search.empty()) return std::string(s);
  // Matching ignores case and replaces the first hit only. Upper-casing keeps the length, so a
  // position found in the copy is valid in s.
  std::string us = UpperCase(s), ue = UpperCase(search);
  std::size_t p = us.find(ue);
  if (p == std::string::npos) return std::string(s);
  return Cut255(std::string(s.substr(0, p)) + std::string(repl) + std::string(s.substr(p + search.size())));
}

std::string WithoutControls(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b != 0x7F) out.push_back(c);
  }
  return out;
}

}  // namespace text
