#include "term/output.h"

#include <array>

#include "core/log.h"
#include "core/runtime.h"
#include "core/text.h"
#include "term/ansi.h"
#include "term/fossil.h"
#include "term/input.h"

namespace term {

SavedCursor Saved;
OutputState Out;

namespace {

// A turn that produces more than this (a paste echoed without a pause)
// hands it over at once.
constexpr std::size_t kCollectMax = 64 * 1024;

std::string WithoutCtrlA(std::string_view text) {
  if (text.find('\x01') == std::string_view::npos) return std::string(text);
  std::string copy;
  copy.reserve(text.size());
  for (char c : text)
    if (c != '\x01') copy.push_back(c);
  return copy;
}

}  // namespace

void RenderLocalText(std::string_view bytes) {
  RenderLocal(rt::TheHost().screen(), reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

void SendText(std::string_view text) {
  if (text.empty()) return;
  // Own copy: nested output (Tick inside SendBlock) must not disturb it.
  std::string copy = WithoutCtrlA(text);
  if (!core::Flags.LocalMode) SendBlock(reinterpret_cast<const uint8_t*>(copy.data()), copy.size());
  RenderLocalText(copy);
}

void SendTextWait(std::string_view text) {
  if (text.empty()) return;
  std::string copy = WithoutCtrlA(text);
  if (!core::Flags.LocalMode) {
    SendBlock(reinterpret_cast<const uint8_t*>(copy.data()), copy.size());
    DrainOutput();
  }
  RenderLocalText(copy);
}

void SendRemote(std::string_view text) {
  SendBlock(reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size()));
}

void SendBlock(const uint8_t* buf, uint32_t length) {
  if (length == 0 || !CarrierDetect() || Tick()) return;
  Out.Collected.append(reinterpret_cast<const char*>(buf), length);
  if (Out.Collected.size() >= kCollectMax || !Out.CollectTurns) FlushOutput();
}

void Redraw::Remote(std::string_view bytes) {
  if (bytes.empty()) return;
  if (mode_ == Mode::kUnchecked) {
    if (!Out.CollectTurns) {
      mode_ = Mode::kOneByOne;
    } else if (!CarrierDetect() || Tick()) {
      // SendBlock drops this piece and looks again at the next one.
      mode_ = Mode::kOneByOne;
      return;
    } else {
      mode_ = Mode::kGathering;
    }
  }
  if (mode_ == Mode::kOneByOne) {
    SendBlock(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
    return;
  }
  block_.append(bytes);
  if (Out.Collected.size() + block_.size() >= kCollectMax) {
    // Where SendBlock would hand the turn over; the line's wait may have
    // moved the clock, so the next piece looks again.
    Send();
    FlushOutput();
    mode_ = Mode::kUnchecked;
  }
}

void Redraw::Goto(uint8_t col, uint8_t row) {
  if (core::Flags.LocalScreen) rt::TheHost().screen().GotoXY(col, row);
  if (!core::Flags.LocalMode && core::Flags.RemoteScreen) Remote(CursorSequence(col, row));
}

void Redraw::Attr(uint8_t attr) {
  if (!core::Flags.LocalMode) Remote(ColourSequence(attr));
  // What the interpreter makes of that sequence: a bright colour's begins
  // without a reset, so the blink already set stays.
  host::Screen& screen = rt::TheHost().screen();
  const uint8_t kept = (attr & 0x08) ? static_cast<uint8_t>(screen.TextAttr() & 0x80) : 0;
  screen.SetTextAttr(static_cast<uint8_t>(attr | kept));
}

void Redraw::Text(std::string_view text) {
  if (text.empty()) return;
  // Gathered plain text is only appended: no nested output and no wait
  // can touch it before it is drawn, so it needs no copy of its own.
  if (mode_ == Mode::kGathering && text.find('\x01') == std::string_view::npos &&
      Out.Collected.size() + block_.size() + text.size() < kCollectMax) {
    if (!core::Flags.LocalMode) block_.append(text);
    RenderLocalText(text);
    return;
  }
  const std::string copy = WithoutCtrlA(text);
  if (!core::Flags.LocalMode) Remote(copy);
  RenderLocalText(copy);
}

void Redraw::Send() {
  if (!block_.empty()) {
    Out.Collected.append(block_);
    block_.clear();
  }
}

void FlushOutput() {
  // The turn's chat-log lines go with its echoes: right behind the first
  // write of them, so the caller's bytes do not wait for the disk.
  if (Out.Collected.empty()) {
    core::FlushChatLog();
    return;
  }
  // Own copy: output made while this waits collects anew.
  std::string copy;
  copy.swap(Out.Collected);
  const auto* buf = reinterpret_cast<const uint8_t*>(copy.data());
  const std::size_t length = copy.size();
  std::size_t sent = 0;
  bool logged = false;
  // Carrier and Tick were looked at as each piece was collected: the first
  // write goes as those pieces would have gone. Before each further one
  // they are looked at again.
  for (;;) {
    const std::size_t rest = length - sent;
    const uint16_t chunk = rest > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(rest);
    const uint16_t taken = WriteBlock(buf + sent, chunk);
    sent += taken;
    LineTook(taken, chunk);
    if (!logged) {
      logged = true;
      core::FlushChatLog();
    }
    if (sent == length) return;
    if (taken < chunk && (!CarrierDetect() || !WaitRunningWatchdogsAndKeys())) return;
    if (!CarrierDetect()) return;
    if (Tick()) return;
    // What a Tick had to say goes before the rest.
    if (!Out.Collected.empty()) FlushOutput();
  }
}

std::string TakeCollected() {
  std::string s;
  s.swap(Out.Collected);
  return s;
}

std::string_view ColourSequence(uint8_t attr) {
  // Each attribute's sequence made once.
  static const std::array<std::string, 256> kSequences = [] {
    std::array<std::string, 256> t;
    for (int a = 0; a < 256; ++a)
      t[static_cast<std::size_t>(a)] = AnsiColour(a & 15, static_cast<uint8_t>(a >> 4));
    return t;
  }();
  return kSequences[attr];
}

std::string AnsiColour(uint8_t fg, uint8_t bg) {
  static const char* const kFg[16] = {"0;30", "0;34", "0;32", "0;36", "0;31", "0;35", "0;33", "0;37",
                                      "1;30", "1;34", "1;32", "1;36", "1;31", "1;35", "1;33", "1;37"};
  static const char* const kBg[16] = {";40",   ";44",   ";42",   ";46",   ";41",   ";45",   ";43",   ";47",
                                      ";40;5", ";44;5", ";42;5", ";46;5", ";41;5", ";45;5", ";43;5", ";47;5"};
  std::string s = "\x1b[";
  if (fg < 16) s += kFg[fg];
  if (bg < 16) s += kBg[bg];
  s += "m";
  return s;
}

void SetColour(uint8_t fg, uint8_t bg) { SendText(AnsiColour(fg, bg)); }

void SetAttr(uint8_t attr) { SendText(ColourSequence(attr)); }

std::string CursorSequence(uint8_t col, uint8_t row) {
  return "\x1b[" + text::IntToStr(row) + ";" + text::IntToStr(col) + "H";
}

void GotoXY(uint8_t col, uint8_t row) {
  if (core::Flags.LocalScreen) rt::TheHost().screen().GotoXY(col, row);
  if (!core::Flags.LocalMode && core::Flags.RemoteScreen) SendRemote(CursorSequence(col, row));
}

void ClearScreen() {
  if (core::Flags.LocalScreen) rt::TheHost().screen().ClrScr();
  if (!core::Flags.LocalMode && core::Flags.RemoteScreen) SendRemote("\x1b[2J");
}

void SaveCursor() {
  host::Screen& s = rt::TheHost().screen();
  Saved = SavedCursor{static_cast<uint8_t>(s.WhereX()), static_cast<uint8_t>(s.WhereY()), s.TextAttr()};
}

void RestoreCursor() {
  GotoXY(Saved.col, Saved.row);
  SetColour(Saved.attr & 15, Saved.attr >> 4);
}

}  // namespace term
