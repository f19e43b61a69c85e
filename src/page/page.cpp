#include "page/page.h"

#include "bbs/ezycom.h"
#include "chat/loop.h"
#include "core/caller.h"
#include "core/dosname.h"
#include "core/log.h"
#include "core/runtime.h"
#include "core/session.h"
#include "core/text.h"
#include "host/ticks.h"
#include "term/ansifile.h"
#include "term/input.h"
#include "term/lineinput.h"
#include "term/output.h"

namespace page {

namespace {

constexpr uint8_t kGiveUp = 30;
constexpr uint8_t kBarRow = 18;
constexpr uint8_t kBarOffset = 25;  // the cell of counter c is at column c + 25
constexpr uint8_t kCountdownCol = 40;
constexpr int16_t kUnitsPerTick = 60;
constexpr uint16_t kLowestTone = 18;  // at or below it the speaker stays silent
constexpr uint8_t kLocks = host::kbflag::kNumLock | host::kbflag::kCapsLock;
constexpr const char* kNotAround = "The SysG0D isn't around - pleeze try again later";

struct Shade {
  const char* colour;
  char ch;
};
constexpr Shade kAnimation[11] = {
    {"1;30m", '\xB0'}, {"1;30m", '\xB1'}, {"1;30m", '\xB2'}, {"1;30m", '\xDB'},
    {"1;47m", '\xB2'}, {"1;47m", '\xB1'}, {"1;47m", '\xB0'}, {"1;37m", '\xB0'},
    {"1;37m", '\xB1'}, {"1;37m", '\xB2'}, {"1;37m", '\xDB'},
};

// Sets the lock flags only when they change, so the lights are written
// once per change and not on every pass.
void SetFlags(uint8_t flags) {
  host::Host& h = rt::TheHost();
  if (h.KeyFlags() != flags) h.SetKeyFlags(flags);
}

void SetLocks(bool num, bool caps) {
  uint8_t f = static_cast<uint8_t>(rt::TheHost().KeyFlags() & ~kLocks);
  if (num) f |= host::kbflag::kNumLock;
  if (caps) f |= host::kbflag::kCapsLock;
  SetFlags(f);
}

void RestoreLocks(const PageState& st) {
  SetFlags(static_cast<uint8_t>((rt::TheHost().KeyFlags() & ~kLocks) | st.SavedLocks));
}

bool ScrollLockOn() { return (rt::TheHost().KeyFlags() & host::kbflag::kScrollLock) != 0; }

void SetScrollLock(bool on) {
  uint8_t f = rt::TheHost().KeyFlags();
  f = on ? static_cast<uint8_t>(f | host::kbflag::kScrollLock)
         : static_cast<uint8_t>(f & ~host::kbflag::kScrollLock);
  SetFlags(f);
}

// Tells the host how many seconds the page has left (never below 0).
void Notice(PageState& st) {
  int left = kGiveUp - st.Counter;
  if (left < 0) left = 0;
  if (left == st.LastNotice) return;
  st.LastNotice = left;
  rt::TheHost().PageNotice(true, left);
}

void EndNotice(PageState& st) {
  if (st.LastNotice < 0) return;
  st.LastNotice = -1;
  rt::TheHost().PageNotice(false, 0);
}

// Whatever ends the page (its own end, the session's end inside it, a
// run-time error): the tune file is closed, the speaker silent, the lights
// the sysop's and the host told that the page is over.
struct PageCleanup {
  PageState& st;
  ~PageCleanup() {
    st.Tune.Close();
    rt::TheHost().Sound(0);
    RestoreLocks(st);
    EndNotice(st);
  }
};

int16_t Word16(int32_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v)); }

}  // namespace

// --- the tune file ------------------------------------------------------

bool TuneFile::Fill() {
  if (at_end || handle < 0) return false;
  if (pos > 0) {
    buf.erase(0, pos);
    pos = 0;
  }
  char chunk[1024];
  host::Res r = rt::TheHost().files().Read(handle, chunk, sizeof chunk);
  if (!r.ok()) DUOLIN_RAISE(r.err);
  if (r.value == 0) {
    at_end = true;
    return false;
  }
  buf.append(chunk, static_cast<std::size_t>(r.value));
  return true;
}

bool TuneFile::Eof() {
  if (pos >= buf.size() && !Fill()) return true;
  return buf[pos] == '\x1a';
}

std::string TuneFile::ReadLine(std::size_t max_len) {
  std::string line;
  for (;;) {
    if (pos >= buf.size() && !Fill()) return line;
    char c = buf[pos];
    if (c == '\x1a') return line;
    ++pos;
    if (c == '\n') return line;
    if (c == '\r') {
      if ((pos < buf.size() || Fill()) && buf[pos] == '\n') ++pos;
      return line;
    }
    if (line.size() < max_len) line.push_back(c);
  }
}

void TuneFile::Rewind() {
  if (handle < 0) return;
  host::Res r = rt::TheHost().files().Seek(handle, 0);
  if (!r.ok()) DUOLIN_RAISE(r.err);
  buf.clear();
  pos = 0;
  at_end = false;
}

void TuneFile::Close() {
  if (handle >= 0) rt::TheHost().files().Close(handle);
  handle = -1;
  buf.clear();
  pos = 0;
  at_end = false;
}

void OpenTune(TuneFile& f, std::string_view dos_name) {
  f.Close();
  std::size_t cut = dos_name.find_last_of("\\/:");
  std::string_view file = cut == std::string_view::npos ? dos_name : dos_name.substr(cut + 1);
  // No tune matched: there is no file to open.
  if (file.empty()) DUOLIN_RAISE(host::doserr::kFileNotFound);
  host::Res r = rt::TheHost().files().Open(dos_name, host::Access::Read, host::Share::DenyNone);
  if (!r.ok()) DUOLIN_RAISE(r.err);
  f.handle = static_cast<int>(r.value);
}

// --- tunes --------------------------------------------------------------

TuneLine ParseTuneLine(std::string_view line) {
  TuneLine t;
  if (line.empty() || line[0] == ';') return t;
  std::string_view key = line.substr(0, 4);
  if (key != "TONE" && key != "WAIT") return t;
  std::string_view rest = line.size() > 5 ? line.substr(5) : std::string_view();
  if (key == "WAIT") {
    t.kind = TuneLine::kWait;
    t.units = Word16(text::StrToInt(rest));
    return t;
  }
  t.kind = TuneLine::kTone;
  std::size_t space = rest.find(' ');
  std::string_view freq = space == std::string_view::npos ? std::string_view() : rest.substr(0, space);
  std::string_view dur = space == std::string_view::npos ? rest : rest.substr(space + 1);
  t.hz = static_cast<uint16_t>(text::StrToInt(freq));
  // The duration is a 16-bit count multiplied in 16 bits: large ones wrap.
  t.units = Word16(Word16(text::StrToInt(dur)) * 10);
  return t;
}

std::string PickTuneFile() { return core::PickRandomFile(core::Session.PagePath.str() + "*.kqp"); }

bool PlayTuneLine(PageState& st) {
  TuneLine t = ParseTuneLine(st.Tune.ReadLine());
  if (t.kind == TuneLine::kWait) {
    PageWait(st, t.units);
  } else if (t.kind == TuneLine::kTone) {
    bool sound = t.hz > kLowestTone;
    if (sound) rt::TheHost().Sound(t.hz);
    PageWait(st, t.units);
    if (sound) rt::TheHost().Sound(0);
  }
  return t.kind != TuneLine::kNone;
}

namespace {

// One pass of a page that is not quiet: the tune's next line. A tune that
// runs out starts again, so every page lasts its countdown; one that never
// waits (no TONE or WAIT line) is a silent page of pauses instead of a spin.
void PlayTunePass(PageState& st) {
  if (st.TuneSilent) {
    PageWait(st, 200);
    return;
  }
  if (PlayTuneLine(st)) st.TuneWaited = true;
  if (!st.Tune.Eof()) return;
  if (!st.TuneWaited) {
    st.TuneSilent = true;
    return;
  }
  st.Tune.Rewind();
  st.TuneWaited = false;
}

}  // namespace

std::string AnimationCell(uint8_t step) {
  if (step > 10) return std::string();
  return std::string("\x1b[") + kAnimation[step].colour + kAnimation[step].ch;
}

void PageWait(PageState& st, int16_t n) {
  host::Host& h = rt::TheHost();
  int32_t left = n;
  for (;;) {
    uint32_t tick = h.BiosTicks();
    if (tick != st.LastTick) {
      st.LastTick = tick;
      term::GotoXY(static_cast<uint8_t>(st.Counter + kBarOffset), kBarRow);
      if (st.SubStep <= 10) term::SendText(AnimationCell(st.SubStep));
      if (st.SubStep <= 10) st.SubStep = static_cast<uint8_t>(st.SubStep + 1);
      left -= kUnitsPerTick;
    }
    if (term::SecondChanged(st.LastSecond)) {
      term::GotoXY(static_cast<uint8_t>(st.Counter + kBarOffset), kBarRow);
      term::SendText("\x1b[1;37m\xDB");
      if (st.Counter < 255) st.Counter = static_cast<uint8_t>(st.Counter + 1);
      st.SubStep = 0;
      term::GotoXY(kCountdownCol, kBarRow);
      if (st.Counter >= 15) {
        term::SetColour(0, 7);
      } else {
        term::SetColour(7, 0);
      }
      term::SendText(text::IntToStrZero(30 - static_cast<int>(st.Counter), 2));
      Notice(st);
    }
    if (left < 0) return;
    // Nothing changes before the next tick: sleep until it (keys wait).
    uint64_t now = h.MonotonicMs();
    uint64_t at = host::MsWhenTicksReach(static_cast<uint64_t>(h.BiosTicks()) + 1);
    term::WaitRunningNothing(static_cast<uint32_t>(at > now ? at - now : 1));
  }
}

int QuietByPageHours(uint8_t hour, uint8_t day) {
  // An end of 0 is the end of the day; kept here, the image stays as read.
  uint16_t end = bbs::PageEnd(day);
  if (end == 0) end = 2400;
  if (bbs::PageHoursOn() == 0) return -1;
  int t = hour * 100;  // only the hour counts
  return bbs::PageStart(day) <= t && t < end ? 0 : 1;
}

void PageSysop() {
  PageState st;
  core::Session.ChatLogMode = 2;
  st.SavedLocks = static_cast<uint8_t>(rt::TheHost().KeyFlags() & kLocks);
  PageCleanup cleanup{st};
  core::OpenChatLog();
  core::LogLine("[DUOLIN] Paged SysOp");
  st.Counter = 1;
  term::ShowAnsiFile(core::Session.AnsPath.str() + "KQPAGE.ANS");
  term::GotoXY(10, 14);
  term::LineInput("nothing important", 60, term::kFieldShade);
  OpenTune(st.Tune, PickTuneFile());
  term::SetColour(0, 0);
  core::Caller.Paged = 1;
  core::GetNow();
  int quiet = QuietByPageHours(static_cast<uint8_t>(core::Now.Hour), rt::TheHost().Now().weekday);
  if (quiet >= 0) SetScrollLock(quiet == 1);
  Notice(st);

  bool ended_by_key = false;
  do {
    if (ScrollLockOn()) {
      st.LightPhase = static_cast<uint8_t>(st.LightPhase + 1);
      SetLocks(st.LightPhase == 1, st.LightPhase == 2);
      if (st.LightPhase > 1) st.LightPhase = 0;
      PageWait(st, 200);
    } else {
      SetLocks(false, false);
      PlayTunePass(st);
    }
    if (term::Watchdogs()) {
      uint8_t key = term::GetKey();
      if (key == 13 && core::Flags.LastKeyLocal) {
        RestoreLocks(st);
        EndNotice(st);
        chat::RunChat();
        ended_by_key = true;
        break;
      }
      if (key == 27) {
        if (core::Flags.LastKeyLocal) core::Caller.Paged = 0;
        ended_by_key = true;
        break;
      }
    }
  } while (st.Counter <= 29);
  EndNotice(st);

  // Only a page that ran out of time says so: not one the sysop answered
  // or either side ended, even when a long tune line ran past the limit.
  if (!ended_by_key && st.Counter >= kGiveUp) {
    const uint8_t colours[3] = {8, 7, 15};
    const uint32_t waits[3] = {200, 200, 2500};
    for (int i = 0; i < 3; ++i) {
      term::SetColour(colours[i], 0);
      term::GotoXY(15, 23);
      term::SendText(kNotAround);
      term::WaitRunningNothing(waits[i]);
    }
  }

  st.Tune.Close();
  core::FlushChatLog();
  core::CloseChatLog();
  core::Session.ChatLogMode = 0;
  RestoreLocks(st);
}

}  // namespace page
