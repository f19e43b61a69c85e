/*
 * Splits the text of a drop file into a fixed number of lines, recognises such a file by its path
 * and reads a bounded number from a single line. The functions share no state; a line from the
 * first can be handed to the number reader.
 */
#include "host/codec/door32.h"

namespace host::door32 {

std::array<std::string, kLines> Lines(std::string_view text) {
  std::array<std::string, kLines> out;
  std::size_t pos = 0;
  for (std::string& line : out) {
    while (pos < text.size()) {
      const char c = text[pos];
      if (c == '\x1a') return out;
      ++pos;
      if (c == '\n') break;
      if (c == '\r') {
        if (pos < text.size() && text[pos] == '\n') ++pos;
        break;
      }
      // Bytes past the limit are skipped, not left for the next line, so the later fields keep
      // their places.
      if (line.size() < 255) line.push_back(c);
    }
  }
  return out;
}

bool IsDoor32Name(std::string_view path) {
  const std::size_t cut = path.find_last_of("\\/:");
  const std::string_view base = cut == std::string_view::npos ? path : path.substr(cut + 1);
  constexpr std::string_view kName = "DOOR32.SYS";
  if (base.size() != kName.size()) return false;
  for (std::size_t i = 0; i < base.size(); ++i) {
    char c = base[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != kName[i]) return false;
  }
  return true;
}

bool Number(std::string_view line, long max, long* value) {
  std::size_t i = 0, end = line.size();
  while (i < end && (line[i] == ' ' || line[i] == '\t')) ++i;
  while (end > i && (line[end - 1] == ' ' || line[end - 1] == '\t')) --end;
  if (i == end) return false;
  long v = 0;
  for (; i < end; ++i) {
    if (line[i] < '0' || line[i] > '9') return false;
    v = v * 10 + (line[i] - '0');
    // Tested at each digit, so a long line stops early: with max 255, "99999" fails at 999.
    if (v > max) return false;
  }
  *value = v;
  return true;
}

}  // namespace host::door32
