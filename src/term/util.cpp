/*
 * Serves other code with file-name handling, random choices and direct drawing on the local
 * screen. Searches and drawing go through the host object, and nothing here is sent to the line.
 * Random and PickRandomFile draw from one shared generator, so each draw shifts the results that
 * follow until SeedRandom restarts it.
 */
#include "term/util.h"

#include <random>

#include "core/runtime.h"
#include "core/session.h"

namespace term {

namespace {
std::mt19937 g_rng(1);

bool IsSep(char c) { return c == '\\' || c == '/'; }

// Directories taken from Linux ("/srv/bbs") keep '/' as their separator;
// DOS names keep '\'.
char SepFor(std::string_view dir) {
  // A name with both separators, or with neither, gets the backslash.
  return dir.find('/') != std::string_view::npos && dir.find('\\') == std::string_view::npos ? '/' : '\\';
}
}  // namespace

void SeedRandom(uint32_t seed) { g_rng.seed(seed); }

uint32_t Random(uint32_t range) {
  // Without this, range - 1 would wrap to 4294967295 and the draw would cover all 32-bit values.
  if (range == 0) return 0;
  return std::uniform_int_distribution<uint32_t>(0, range - 1)(g_rng);
}

bool FileExists(std::string_view name, bool cut) {
  std::string n(cut ? name.substr(0, 79) : name);
  std::vector<host::DirEntry> found;
  return rt::H().files().Find(n, &found).ok() && !found.empty();
}

std::string AddBackslash(std::string_view dir) {
  std::string d(dir);
  if (!d.empty() && !IsSep(d.back())) d.push_back(SepFor(d));
  if (d.size() > 72) d.resize(72);
  return d;
}

std::string RemoveBackslash(std::string_view dir) {
  std::string d(dir);
  if (!d.empty() && IsSep(d.back())) d.pop_back();
  if (d.size() > 72) d.resize(72);
  return d;
}

std::string PickRandomFile(std::string_view pattern) {
  std::string p(pattern.substr(0, 79));
  std::size_t cut = p.find_last_of("\\/:");
  // The separator or colon stays on the directory part, so the found name can be appended as it
  // is. With no match this part alone is returned.
  std::string dir = cut == std::string::npos ? std::string() : p.substr(0, cut + 1);
  std::vector<host::DirEntry> found;
  rt::H().files().Find(p, &found);
  std::string name;
  if (!found.empty()) {
    // Walks round the matches until a draw from 0 to 8 gives 5. Each draw stops with chance 1 in
    // 9, so earlier matches are somewhat likelier than later ones.
    std::size_t i = 0;
    while (Random(9) != 5) i = (i + 1) % found.size();
    name = found[i].name;
  }
  std::string r = dir + name;
  if (r.size() > 72) r.resize(72);
  return r;
}

void WriteLocal(std::string_view text, uint8_t colour, bool line_break) {
  host::Screen& s = rt::H().screen();
  // Colour 31 becomes 0x8F; over an old attribute of 0x17 the background 0x10 is kept and the
  // result is 0x9F.
  uint8_t c = colour > 15 ? static_cast<uint8_t>((colour & 15) | 0x80) : colour;
  s.SetTextAttr(static_cast<uint8_t>((s.TextAttr() & 0x70) | c));
  s.Write(std::string(text));
  if (line_break) s.Write(std::string("\r\n"));
}

void CursorVisible(bool on) { rt::H().screen().SetCursorVisible(on); }

std::vector<std::string> ScreenText() {
  std::vector<std::string> rows;
  for (int r = 1; r <= core::S.ScreenRows; ++r) rows.push_back(rt::H().screen().RowText(r));
  return rows;
}

}  // namespace term
