// Throughput of the local ANSI interpreter on a large mixed ANSI screen,
// next to libvterm on the same bytes (its parser alone, and its full
// screen emulation), in one run.
#include <vterm.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>

#include "host/screen.h"
#include "term/ansi.h"

namespace {

// A mixed screen file as sysops draw them: colour changes, cursor
// positioning, box-drawing runs, plain text, clears.
std::string MixedAnsi(std::size_t size) {
  // The fixed seed gives every run of one build the same bytes, so its figures can be compared
  // from run to run.
  std::mt19937 rng(42);
  std::string s;
  const char* words[] = {"Welcome", "to", "the", "Harbour", "BBS", "chat", "door", "sysop", "caller", "node"};
  while (s.size() < size) {
    switch (rng() % 6) {
      case 0:
        s += "\x1b[" + std::to_string(rng() % 2) + ";" + std::to_string(30 + rng() % 8) + ";" +
             std::to_string(40 + rng() % 8) + "m";
        break;
      case 1:
        // Rows 1 to 23 and columns 1 to 80 stay inside the window main sets on our screen.
        s += "\x1b[" + std::to_string(1 + rng() % 23) + ";" + std::to_string(1 + rng() % 80) + "H";
        break;
      case 2:
        for (int i = 0, n = 5 + static_cast<int>(rng() % 40); i < n; ++i)
          s.push_back(static_cast<char>(0xC4));
        break;
      case 3:
        for (int i = 0; i < 8; ++i) {
          s += words[rng() % 10];
          s += ' ';
        }
        break;
      case 4:
        s += "\r\n";
        break;
      default:
        s += rng() % 50 == 0 ? "\x1b[2J" : "\x1b[K";
        break;
    }
  }
  // The last piece can overshoot, and the cut may fall inside an escape sequence. Each libvterm
  // handle keeps its parser state, so such a sequence runs on into the first bytes of the next
  // round.
  s.resize(size);
  return s;
}

// Repeats run until at least one second has passed, so short passes are averaged and the clock's
// grain hardly counts. One round always happens, so elapsed is not zero at the division. 5000
// rounds of 64000 bytes in 1.0 s give 320 MB/s, with 1e6 bytes to the megabyte.
template <typename F>
double MegabytesPerSecond(std::size_t bytes, F&& run) {
  using Clock = std::chrono::steady_clock;
  int rounds = 0;
  auto start = Clock::now();
  double elapsed = 0;
  do {
    run();
    ++rounds;
    elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  } while (elapsed < 1.0);
  return static_cast<double>(bytes) * rounds / elapsed / 1e6;
}

int NoText(const char*, size_t, void*) { return 1; }
int NoControl(unsigned char, void*) { return 1; }
int NoEscape(const char*, size_t, void*) { return 1; }
int NoCsi(const char*, const long[], int, const char*, char, void*) { return 1; }

}  // namespace

int main() {
  const std::string data = MixedAnsi(64000);
  const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());

  host::Screen screen(25);
  screen.Window(1, 1, 80, 23);
  double ours = MegabytesPerSecond(data.size(), [&] { term::RenderLocal(screen, bytes, data.size()); });

  VTerm* parser_only = vterm_new(25, 80);
  VTermParserCallbacks cb{};
  cb.text = NoText;
  cb.control = NoControl;
  cb.escape = NoEscape;
  cb.csi = NoCsi;
  // libvterm keeps the pointer, not a copy, so cb must live until vterm_free. No state or screen
  // layer is obtained on this handle, so its bytes end at the callbacks.
  vterm_parser_set_callbacks(parser_only, &cb, nullptr);
  double vt_parser =
      MegabytesPerSecond(data.size(), [&] { vterm_input_write(parser_only, data.data(), data.size()); });
  vterm_free(parser_only);

  VTerm* full = vterm_new(25, 80);
  // In UTF-8 mode the 0xC4 bytes would be read as the start of multi-byte characters, not as one
  // cell each.
  vterm_set_utf8(full, 0);
  VTermScreen* vs = vterm_obtain_screen(full);
  vterm_screen_reset(vs, 1);
  double vt_screen =
      MegabytesPerSecond(data.size(), [&] { vterm_input_write(full, data.data(), data.size()); });
  vterm_free(full);

  std::printf("ANSI interpretation of a 64000-byte mixed screen file\n");
  std::printf("  DUOLIN interpreter onto its cell screen: %8.1f MB/s\n", ours);
  std::printf("  libvterm parser alone (no-op callbacks):  %8.1f MB/s  (ratio %.2f)\n", vt_parser,
              ours / vt_parser);
  std::printf("  libvterm parser + state + screen:         %8.1f MB/s  (ratio %.2f)\n", vt_screen,
              ours / vt_screen);
  return 0;
}
