// A screen of the door on a terminal: the virtual screen drawn full-screen
// with ncursesw (CP437 as Unicode, PC attributes as colours), only the cells
// that changed since the last draw, with the presenter's own line below it;
// and the keys typed there, decoded to BIOS (character, scan code) pairs.
// The door's own terminal and duolin-console (which draws a copy of the
// node's screen) are both this presenter. The terminal is raw with signals
// off (Ctrl-C is a key) and is put back at every end.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/codec/keys.h"
#include "host/host.h"
#include "host/screen.h"

namespace host {

class RealPresenter {
 public:
  // Takes the terminal on standard input/output; null and *error when it
  // cannot be driven (no terminal description for $TERM). One at a time.
  static std::unique_ptr<RealPresenter> Start(std::string* error);
  RealPresenter(const RealPresenter&) = delete;
  RealPresenter& operator=(const RealPresenter&) = delete;
  ~RealPresenter();

  // The descriptor keys come from; -1 once the terminal is gone.
  int InputFd() const { return in_fd_; }
  // Reads what the terminal has sent (call when InputFd is readable) and
  // appends the keys it completes.
  void ReadKeys(uint64_t now_ms, std::vector<Key>* out);
  // A lone Esc whose time is up becomes a key.
  void SettleKeys(uint64_t now_ms, std::vector<Key>* out) { keys::Settle(decoder_, now_ms, out); }
  uint64_t SettleAt() const { return keys::SettleAt(decoder_); }

  // Draws what changed since the last draw (everything after a resize). A
  // terminal smaller than 80 x the screen's rows shows a notice instead.
  void Draw(const Screen& screen);
  // The presenter's own line (CP437), on the row below the screen when the
  // terminal has one; urgent: over the screen's last row when it has not.
  void SetLine(const std::string& text, bool urgent);
  // The columns that line has: the terminal's width.
  int LineWidth() const;
  // Draws everything again at the next Draw.
  void Redraw() { full_ = true; }
  // The terminal's size changed.
  void Resize();
  // Leaves full-screen mode and gives the terminal back as it was; again
  // and again harmless.
  void Restore();

  // Lends the terminal to another program (a shell): its own modes and the
  // normal screen, nothing drawn, no keys read, until TakeBack redraws it.
  void StepAside();
  void TakeBack();
  bool Aside() const { return aside_; }

  // Whether fd is this terminal (standard error may be it).
  bool IsTerminal(int fd) const;
  // Full-screen still (not yet restored).
  bool Active() const { return active_; }

 private:
  RealPresenter() = default;
  void DrawCell(int row, int col, Cell c);
  void DrawLine(int row);
  void DrawTooSmall(int rows);

  int in_fd_ = 0;
  bool active_ = false;
  bool aside_ = false;
  bool colors16_ = false;  // 16 foreground colours; else bold stands for bright
  bool colors8_ = false;
  bool full_ = true;  // next draw redraws every cell
  std::vector<Cell> last_drawn_;
  uint64_t last_version_ = 0;
  uint64_t last_bells_ = 0;
  int cursor_shown_ = -1;
  std::string line_;
  bool line_urgent_ = false;
  bool line_dirty_ = true;
  int line_row_ = -1;       // where the line was drawn, -1 nowhere
  bool too_small_ = false;  // the notice is shown
  keys::KeyDecoder decoder_;
  char32_t glyph_[256] = {};
};

// Puts the terminal back from a signal handler (only async-signal-safe
// calls): the saved terminal modes and the sequences that leave full-screen.
void RestoreTerminalFromSignal();

}  // namespace host
