// The local screen drawn with ncursesw. The only file that includes curses.
#include "host/linux/presenter.h"

#define NCURSES_WIDECHAR 1
#include <curses.h>
#include <langinfo.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <term.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>

#include "host/codec/cp437.h"

namespace host {

namespace {

// What a crash handler needs to give the terminal back, prepared while all
// is well: the modes the terminal had and the bytes that leave full-screen.
struct termios g_saved_tty;
bool g_tty_saved = false;
char g_leave_seq[256];
std::size_t g_leave_len = 0;
volatile sig_atomic_t g_full_screen = 0;

RealPresenter* g_current = nullptr;
SCREEN* g_screen = nullptr;

constexpr int kCrashSignals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE};
struct sigaction g_old_crash[4];
bool g_crash_installed = false;

void OnCrash(int sig) {
  RestoreTerminalFromSignal();
  for (int i = 0; i < 4; ++i) {
    if (kCrashSignals[i] == sig) sigaction(sig, &g_old_crash[i], nullptr);
  }
  raise(sig);
}

void InstallCrashHandlers() {
  if (g_crash_installed) return;
  g_crash_installed = true;
  for (int i = 0; i < 4; ++i) {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = OnCrash;
    sigemptyset(&sa.sa_mask);
    sigaction(kCrashSignals[i], &sa, &g_old_crash[i]);
  }
}

void AtExitRestore() {
  if (g_current) g_current->Restore();
}

void AddLeave(const char* cap) {
  const char* s = tigetstr(const_cast<char*>(cap));
  if (s == nullptr || s == reinterpret_cast<const char*>(-1)) return;
  const std::size_t n = std::strlen(s);
  if (g_leave_len + n >= sizeof g_leave_seq) return;
  std::memcpy(g_leave_seq + g_leave_len, s, n);
  g_leave_len += n;
}

// PC colour numbers (blue 1, red 4) to curses' (red 1, blue 4).
constexpr short kPcToCurses[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                  COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

// Colour pair of a PC colour pair on an 8-colour terminal: grey on black
// and black on black trade places, so that grey on black is pair 0.
short Pair8(int fg, int bg) {
  int idx = bg * 8 + (fg & 7);
  if (idx == 7) {
    idx = 0;
  } else if (idx == 0) {
    idx = 7;
  }
  return static_cast<short>(idx);
}

bool Utf8Locale() {
  const char* cs = nl_langinfo(CODESET);
  return cs != nullptr && (std::strcmp(cs, "UTF-8") == 0 || std::strcmp(cs, "utf8") == 0);
}

}  // namespace

void RestoreTerminalFromSignal() {
  if (!g_full_screen) return;
  g_full_screen = 0;
  if (g_leave_len > 0) {
    ssize_t r = write(STDOUT_FILENO, g_leave_seq, g_leave_len);
    (void)r;
  }
  if (g_tty_saved) tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_tty);
}

std::unique_ptr<RealPresenter> RealPresenter::Start(std::string* error) {
  if (g_current != nullptr) {
    *error = "the terminal is already in use";
    return nullptr;
  }
  // Only the character type: numbers and messages stay as the C locale has them.
  std::setlocale(LC_CTYPE, "");
  if (!Utf8Locale()) std::setlocale(LC_CTYPE, "C.UTF-8");
  const bool utf8 = Utf8Locale();

  g_tty_saved = tcgetattr(STDIN_FILENO, &g_saved_tty) == 0;
  SCREEN* sc = newterm(nullptr, stdout, stdin);
  if (sc == nullptr) {
    const char* term = std::getenv("TERM");
    *error = std::string("no terminal description for TERM=") + (term ? term : "(unset)");
    return nullptr;
  }
  g_screen = sc;
  set_term(sc);
  raw();  // no ISIG, no IXON: Ctrl-C, Ctrl-S, Ctrl-Z are keys
  noecho();
  nonl();
  intrflush(stdscr, FALSE);
  keypad(stdscr, FALSE);  // the sequences are decoded here, not by curses
  meta(stdscr, TRUE);
  scrollok(stdscr, FALSE);
  leaveok(stdscr, FALSE);

  std::unique_ptr<RealPresenter> p(new RealPresenter());
  if (has_colors()) {
    start_color();
    if (COLORS >= 16 && COLOR_PAIRS > 128) {
      p->colors16_ = true;
      for (int bg = 0; bg < 8; ++bg) {
        for (int fg = 0; fg < 16; ++fg) {
          init_pair(static_cast<short>(1 + bg * 16 + fg), static_cast<short>(kPcToCurses[fg & 7] + (fg & 8)),
                    kPcToCurses[bg]);
        }
      }
    } else if (COLOR_PAIRS >= 64) {
      // 64 pairs are just enough with pair 0 as grey on black, the PC's own default.
      p->colors8_ = true;
      assume_default_colors(COLOR_WHITE, COLOR_BLACK);
      for (int bg = 0; bg < 8; ++bg) {
        for (int fg = 0; fg < 8; ++fg) {
          const short pair = Pair8(fg, bg);
          if (pair != 0) init_pair(pair, kPcToCurses[fg], kPcToCurses[bg]);
        }
      }
    }
  }
  const char32_t* uni = Cp437ToUnicode();
  for (int i = 0; i < 256; ++i) {
    char32_t c = uni[i];
    if (c < 0x20) c = ' ';
    if (!utf8 && c >= 0x80) c = '?';  // a terminal without UTF-8 cannot show the glyph
    p->glyph_[i] = c;
  }

  g_leave_len = 0;
  AddLeave("sgr0");
  AddLeave("cnorm");
  AddLeave("rmcup");
  InstallCrashHandlers();
  static bool at_exit = false;
  if (!at_exit) {
    at_exit = true;
    std::atexit(AtExitRestore);
  }
  p->active_ = true;
  g_full_screen = 1;
  g_current = p.get();
  clear();
  return p;
}

RealPresenter::~RealPresenter() {
  Restore();
  if (g_screen != nullptr) {
    delscreen(g_screen);
    g_screen = nullptr;
  }
  if (g_current == this) g_current = nullptr;
}

void RealPresenter::Restore() {
  if (!active_) return;
  active_ = false;
  g_full_screen = 0;
  endwin();
  if (g_tty_saved) tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_tty);
  in_fd_ = -1;
}

void RealPresenter::StepAside() {
  if (!active_ || aside_) return;
  aside_ = true;
  g_full_screen = 0;
  endwin();  // the normal screen and the terminal's own modes
  if (g_tty_saved) tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_tty);
}

void RealPresenter::TakeBack() {
  if (!aside_) return;
  aside_ = false;
  g_full_screen = 1;
  reset_prog_mode();
  clearok(curscr, TRUE);
  refresh();
  cursor_shown_ = -1;
  full_ = true;
  line_dirty_ = true;
}

bool RealPresenter::IsTerminal(int fd) const {
  struct stat a, b;
  if (!isatty(fd) || fstat(fd, &a) != 0 || fstat(STDOUT_FILENO, &b) != 0) return false;
  return a.st_rdev == b.st_rdev;
}

void RealPresenter::ReadKeys(uint64_t now_ms, std::vector<Key>* out) {
  if (in_fd_ < 0) return;
  uint8_t buf[256];
  const ssize_t r = read(in_fd_, buf, sizeof buf);
  if (r > 0) {
    keys::Feed(decoder_, buf, static_cast<std::size_t>(r), now_ms, out);
  } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
    in_fd_ = -1;  // the terminal went away: no more keys, and poll() must not spin on it
  }
}

void RealPresenter::Resize() {
  if (!active_) return;
  struct winsize ws;
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0)
    resizeterm(ws.ws_row, ws.ws_col);
  clear();
  full_ = true;
}

void RealPresenter::DrawCell(int row, int col, Cell c) {
  const int fg = c.attr & 15;
  const int bg = (c.attr >> 4) & 7;
  attr_t at = A_NORMAL;
  short pair = 0;
  if (colors16_) {
    pair = static_cast<short>(1 + bg * 16 + fg);
  } else if (colors8_) {
    pair = Pair8(fg, bg);
    if (fg & 8) at |= A_BOLD;
  } else {
    if (fg & 8) at |= A_BOLD;
    if (bg != 0) at |= A_REVERSE;
  }
  if (c.attr & 0x80) at |= A_BLINK;
  wchar_t wc[2] = {static_cast<wchar_t>(glyph_[c.ch]), 0};
  cchar_t cc;
  setcchar(&cc, wc, at, pair, nullptr);
  mvadd_wch(row, col, &cc);  // the bottom-right cell reports ERR yet is drawn
}

int RealPresenter::LineWidth() const { return COLS > 0 ? COLS : Screen::kCols; }

void RealPresenter::SetLine(const std::string& text, bool urgent) {
  if (text == line_ && urgent == line_urgent_) return;
  // An urgent line drawn over the screen's last row hid those cells.
  if (line_urgent_ && !urgent && line_row_ >= 0) full_ = true;
  line_ = text;
  line_urgent_ = urgent;
  line_dirty_ = true;
}

// The presenter's line in its own colours, so it never looks like the door's.
constexpr uint8_t kLineAttr = 0x1F;

// The line spans the whole terminal, wider than the screen when it is.
void RealPresenter::DrawLine(int row) {
  for (int c = 0; c < COLS; ++c) {
    const uint8_t ch = c < static_cast<int>(line_.size()) ? static_cast<uint8_t>(line_[c]) : ' ';
    DrawCell(row, c, Cell{ch, kLineAttr});
  }
}

void RealPresenter::DrawTooSmall(int rows) {
  erase();
  curs_set(0);
  cursor_shown_ = 0;
  const std::string l1 = "Terminal too small: " + std::to_string(COLS) + " x " + std::to_string(LINES);
  const std::string l2 = "The screen needs 80 x " + std::to_string(rows) + ".";
  const int top = LINES > 3 ? LINES / 2 - 1 : 0;
  mvaddnstr(top, 0, l1.c_str(), COLS);
  if (top + 1 < LINES) mvaddnstr(top + 1, 0, l2.c_str(), COLS);
  if (LINES > 3 && !line_.empty()) {
    std::string plain;
    for (char c : line_) plain += Cp437ToUtf8(static_cast<uint8_t>(c));
    mvaddnstr(LINES - 1, 0, plain.c_str(), COLS);
  }
  refresh();
}

void RealPresenter::Draw(const Screen& screen) {
  if (!active_ || aside_) return;
  const int rows = screen.Rows();
  if (LINES < rows || COLS < Screen::kCols) {
    // Cut-off cells would show a screen that is not the door's: say so instead.
    if (!too_small_ || full_ || line_dirty_) DrawTooSmall(rows);
    too_small_ = true;
    full_ = false;
    line_dirty_ = false;
    return;
  }
  if (too_small_) {
    too_small_ = false;
    erase();
    full_ = true;
  }
  if (!full_ && !line_dirty_ && screen.Version() == last_version_ && screen.Bells() == last_bells_) return;
  const std::vector<Cell>& cells = screen.Cells();
  if (last_drawn_.size() != cells.size()) full_ = true;
  if (full_) {
    last_drawn_.assign(cells.size(), Cell{});
    line_dirty_ = true;
  }
  const int line_row = LINES > rows ? rows : (line_urgent_ ? rows - 1 : -1);
  for (int r = 0; r < rows; ++r) {
    if (r == line_row) continue;  // the line covers this row for now
    for (int c = 0; c < Screen::kCols; ++c) {
      const std::size_t i = static_cast<std::size_t>(r) * Screen::kCols + c;
      if (full_ || cells[i] != last_drawn_[i]) {
        DrawCell(r, c, cells[i]);
        last_drawn_[i] = cells[i];
      }
    }
  }
  if (line_dirty_ && line_row >= 0) DrawLine(line_row);
  line_row_ = line_row;
  line_dirty_ = false;
  const int cr = screen.CursorRow() - 1, cc = screen.CursorCol() - 1;
  const int show = screen.CursorVisible() && cr < rows && cc < Screen::kCols ? 1 : 0;
  if (show != cursor_shown_) {
    curs_set(show);
    cursor_shown_ = show;
  }
  if (show) move(cr, cc);
  if (screen.Bells() > last_bells_) beep();
  last_bells_ = screen.Bells();
  last_version_ = screen.Version();
  full_ = false;
  refresh();
}

}  // namespace host
