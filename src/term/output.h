// The output channel: everything the caller sees goes to the line (unless
// the session is local) and, through the local interpreter, to the local
// screen. The flags that say which sides are active are core::Flags.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/session.h"

namespace term {

struct SavedCursor {
  uint8_t col = 1, row = 1, attr = 7;

  void Reset() { *this = SavedCursor{}; }
};
extern SavedCursor Saved;

// What the caller is sent is collected for the turn (the handling of one
// key, one timed step, one screen) and handed to the line in one write
// when the turn ends (the next key is taken and none of the caller's was
// already waiting) or before any wait, whichever comes first: the same
// bytes in the same order, in far fewer writes.
struct OutputState {
  std::string Collected;
  // False: every block goes to the line at once (for the tests that show a
  // turn's collected output is the same bytes).
  bool CollectTurns = true;

  void Reset() { *this = OutputState{}; }
};
extern OutputState Out;

// Hands what was collected to the line: carrier and Tick looked at before
// each write, and while the line takes less the guards and hotkeys run
// (WaitRunningWatchdogsAndKeys). Output made meanwhile goes out before the rest.
void FlushOutput();
// What was collected and not yet handed over, taken out (for a last word
// written past the watchdogs).
std::string TakeCollected();

void SendText(std::string_view text);
void SendTextWait(std::string_view text);
void SendRemote(std::string_view text);
// Carrier and Tick looked at, then the block joins the turn's output.
void SendBlock(const uint8_t* buf, uint32_t length);
std::string AnsiColour(uint8_t fg, uint8_t bg);
// AnsiColour(attr & 15, attr >> 4), made once for each attribute.
std::string_view ColourSequence(uint8_t attr);
// The caller's cursor move to a column and row.
std::string CursorSequence(uint8_t col, uint8_t row);
void SetColour(uint8_t fg, uint8_t bg);
void SetAttr(uint8_t attr);
void GotoXY(uint8_t col, uint8_t row);
void ClearScreen();
void SaveCursor();
void RestoreCursor();

// Draws bytes on the local screen through the interpreter.
void RenderLocalText(std::string_view bytes);

// A redraw made of many small pieces (a window's rows, their colours and
// cursor moves), as GotoXY, SetAttr and SendText would send them one by
// one, with the same bytes for the caller and the same local screen. The
// caller's pieces join the turn's output as one block: carrier and Tick are
// looked at where the first piece would have looked (again after a full
// turn went to the line), and the local screen takes each piece as it
// comes, a colour or a move set on it at once instead of through the
// interpreter. Where that look fails, or every block goes to the line at
// once, the pieces go one by one as those calls send them.
class Redraw {
 public:
  Redraw() = default;
  Redraw(const Redraw&) = delete;
  Redraw& operator=(const Redraw&) = delete;
  ~Redraw() { Send(); }

  void Goto(uint8_t col, uint8_t row);
  void Attr(uint8_t attr);
  void Text(std::string_view text);
  // What was gathered joins the turn's output.
  void Send();

 private:
  // The caller's part of one piece, as SendBlock would take it.
  void Remote(std::string_view bytes);

  enum class Mode { kUnchecked, kGathering, kOneByOne };
  Mode mode_ = Mode::kUnchecked;
  std::string block_;
};

}  // namespace term
