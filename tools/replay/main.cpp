// duolin-replay FILE [--rows N] [--attrs]
//
// Feeds an ANSI file, or a captured caller stream, through the local ANSI
// interpreter in one block, as the file display does, and prints the final
// screen: one line of text per row (CP437 shown as UTF-8, trailing blanks
// dropped). With --attrs each row's attributes follow as a line of hex pairs,
// then the cursor and the current attribute. The output doubles as a golden
// file for tests.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "core/text.h"
#include "host/codec/cp437.h"
#include "host/screen.h"
#include "host/version.h"
#include "term/ansi.h"

namespace {

constexpr const char* kUsage =
    "usage: duolin-replay FILE [--rows N] [--attrs]\n"
    "       duolin-replay --help | --version\n"
    "Feeds FILE (an ANSI screen or a captured caller stream) through the door's ANSI\n"
    "interpreter and prints the final screen, one line a row (CP437 shown as UTF-8).\n"
    "  --rows N   the screen's rows, 25 to 255 (default 25)\n"
    "  --attrs    each row's attributes as hex pairs, then the cursor and attribute\n";

int Usage(const std::string& what) {
  std::fprintf(stderr, "duolin-replay: %s\n%s", what.c_str(), kUsage);
  return 2;
}

std::string RowUtf8(const host::Screen& s, int row) {
  int last = host::Screen::kCols;
  while (last > 0 && (s.At(last, row).ch == ' ' || s.At(last, row).ch == 0)) --last;
  std::string out;
  for (int col = 1; col <= last; ++col) out += host::Cp437ToUtf8(s.At(col, row).ch);
  return out;
}

std::string RowAttrs(const host::Screen& s, int row) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (int col = 1; col <= host::Screen::kCols; ++col) {
    const uint8_t a = s.At(col, row).attr;
    out += kHex[a >> 4];
    out += kHex[a & 15];
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::string file;
  int rows = 25;
  bool attrs = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (a == "--version" || a == "-V") {
      std::fputs(host::VersionText("duolin-replay").c_str(), stdout);
      return 0;
    } else if (a == "--attrs") {
      attrs = true;
    } else if (a == "--rows") {
      if (i + 1 >= argc) return Usage("--rows needs a number");
      rows = text::StrToInt(argv[++i]);
      if (rows < 25 || rows > 255) return Usage("--rows takes 25 to 255");
    } else if (!a.empty() && a[0] == '-') {
      return Usage("unknown option " + std::string(a));
    } else if (file.empty()) {
      file = a;
    } else {
      return Usage("one FILE at a time");
    }
  }
  if (file.empty()) return Usage("no FILE");

  std::ifstream in(file, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "duolin-replay: cannot open %s\n", file.c_str());
    return 1;
  }
  std::vector<char> data;
  try {
    data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } catch (const std::exception&) {
    in.setstate(std::ios::badbit);  // a directory, a read error
  }
  if (in.bad()) {
    std::fprintf(stderr, "duolin-replay: cannot read %s\n", file.c_str());
    return 1;
  }

  host::Screen screen(rows);
  term::Ansi.Reset();
  term::RenderLocal(screen, std::string_view(data.data(), data.size()));

  std::string out;
  for (int row = 1; row <= screen.Rows(); ++row) out += RowUtf8(screen, row) + "\n";
  if (attrs) {
    for (int row = 1; row <= screen.Rows(); ++row) out += RowAttrs(screen, row) + "\n";
    char tail[64];
    std::snprintf(tail, sizeof tail, "cursor %d,%d attr %02X\n", screen.CursorCol(), screen.CursorRow(),
                  screen.TextAttr());
    out += tail;
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
