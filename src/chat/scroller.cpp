// The status scroller: a 25-column box on row 12 between the two windows,
// through which a text moves from right to left, or in which it flashes.
#include "chat/scroller.h"

#include <string>

#include "core/text.h"
#include "term/input.h"
#include "term/output.h"

namespace chat {

namespace {

constexpr uint8_t kBoxColumn = 7;
constexpr uint8_t kBoxRow = 12;
constexpr std::size_t kBoxWidth = kScrollBoxWidth;
constexpr uint32_t kFlashMs = 200;

void ShowInBox(std::string_view text, uint8_t fg) {
  term::GotoXY(kBoxColumn, kBoxRow);
  term::SetColour(fg, 7);
  term::SendText(text);
}

}  // namespace

void StartScroller(ChatState& st, std::string_view text) {
  st.ScrollText = text;
  st.MessageFirstPass = false;
  st.ScrollPos = 0;
  st.HoldCount = 0;
  ScrollerStep(st);
}

void ScrollerStep(ChatState& st) {
  term::SaveCursor();
  term::GotoXY(kBoxColumn, kBoxRow);
  term::SetColour(4, 7);
  const std::string pad(kBoxWidth, ' ');
  const std::string p = pad + st.ScrollText.str() + pad;
  if (st.ScrollPos < p.size() - (kBoxWidth - 1)) {
    st.ScrollPos = static_cast<uint8_t>(st.ScrollPos + 1);
  } else if (st.ScrollText.view().find("SUXX") != std::string_view::npos) {
    st.ScrollPos = 1;
    st.MessageFirstPass = false;
  } else {
    st.ScrollPos = 0;
    st.MessageFirstPass = false;
  }
  // Position 0 (stopped) shows the start of the padding: an empty box.
  const std::size_t from = st.ScrollPos == 0 ? 0 : st.ScrollPos - 1u;
  term::SendText(std::string_view(p).substr(from, kBoxWidth));
  term::RestoreCursor();
}

void FlashText(ChatState& st, std::string_view text) {
  st.ScrollPos = 0;
  term::SaveCursor();
  const std::string t =
      text::PadRight(text::Center(text.empty() ? text : text.substr(1), kBoxWidth), kBoxWidth);
  // Plain timed waits: the whole chat stands still while the text flashes.
  ShowInBox(t, 15);
  term::WaitRunningNothing(kFlashMs);
  ShowInBox(t, 8);
  term::WaitRunningNothing(kFlashMs);
  ShowInBox(t, 4);
  term::RestoreCursor();
}

}  // namespace chat
