#include "core/dosname.h"

#include <random>
#include <vector>

#include "core/runtime.h"
#include "core/session.h"

namespace core {

namespace {
bool IsSep(char c) { return c == '\\' || c == '/'; }

// Directories taken from Linux ("/srv/bbs") keep '/' as their separator;
// DOS names keep '\'.
char SepFor(std::string_view dir) {
  return dir.find('/') != std::string_view::npos && dir.find('\\') == std::string_view::npos ? '/' : '\\';
}
}  // namespace

void SeedRandom(uint32_t seed) { Session.Rng.seed(seed); }

uint32_t Random(uint32_t range) {
  if (range == 0) return 0;
  return std::uniform_int_distribution<uint32_t>(0, range - 1)(Session.Rng);
}

bool FileExists(std::string_view name, bool cut) {
  std::string n(cut ? name.substr(0, 79) : name);
  std::vector<host::DirEntry> found;
  return rt::TheHost().files().Find(n, &found).ok() && !found.empty();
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
  std::string dir = cut == std::string::npos ? std::string() : p.substr(0, cut + 1);
  std::vector<host::DirEntry> found;
  rt::TheHost().files().Find(p, &found);
  std::string name;
  if (!found.empty()) {
    // Running past the last match reports "no more files" and keeps the
    // last name; the next step starts again at the first. So the walk has
    // one place more than there are matches, the last name on two of them.
    const std::size_t places = found.size() + 1;
    std::size_t i = 0;
    while (Random(9) != 5) i = (i + 1) % places;
    name = found[i < found.size() ? i : found.size() - 1].name;
  }
  std::string r = dir + name;
  if (r.size() > 72) r.resize(72);
  return r;
}

}  // namespace core
