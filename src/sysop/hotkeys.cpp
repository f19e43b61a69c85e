#include "sysop/hotkeys.h"

#include <string>

#include "bbs/ezycom.h"
#include "core/caller.h"
#include "core/dosname.h"
#include "core/log.h"
#include "core/runtime.h"
#include "core/session.h"
#include "core/text.h"
#include "sysop/editnumber.h"
#include "sysop/statusbar.h"
#include "term/fossil.h"
#include "term/input.h"
#include "term/localscreen.h"
#include "term/output.h"

namespace sysop {

namespace {

constexpr uint8_t kTaken = 1, kNotTaken = 0;

void Kick(std::string_view log, bool lock_out) {
  if (!core::Flags.LocalMode) {
    term::HangUp();
    term::WaitRunningNothing(term::kHangUpMs);
  }
  core::LogLine(log);
  if (lock_out) {
    core::Caller.Security = 0;
    term::EventBanner("USER KiCKED & LOCKED OUT");
  } else {
    term::EventBanner("USER KiCKED");
  }
  core::Session.ActivityCode = 253;
}

// A stored text of the configuration image: length byte, then up to width.
std::string StoredText(std::size_t offset, std::size_t width) {
  const uint8_t* p = bbs::Ezy.BbsConfig.data() + offset;
  std::size_t n = p[0] <= width ? p[0] : width;
  return std::string(reinterpret_cast<const char*>(p + 1), n);
}

void CaptureScreen() {
  std::vector<std::string> rows = term::ScreenText();
  host::Files& f = rt::TheHost().files();
  std::string name = core::Session.SystemPath + "FENROW.CAP";
  int h = static_cast<int>(DUOLIN_CHECK(f.OpenAppend(name)));
  // One write for the whole block: other nodes append to the file too.
  std::string block = "******** Captering Screen with User: [" +
                      text::WithoutControls(core::Caller.UserName.view()) + "]\r\n";
  for (int r = 0; r < 25 && r < static_cast<int>(rows.size()); ++r)
    block += rows[static_cast<std::size_t>(r)] + "\r\n";
  host::Res w = f.Write(h, block.data(), block.size());
  f.Close(h);
  DUOLIN_CHECK(w);
}

void EditSecurity() {
  host::Screen& scr = rt::TheHost().screen();
  const host::Screen::Saved saved = scr.Save();
  term::EventBanner("SECURITY:       ");
  core::Caller.Security = static_cast<uint16_t>(EditNumber(core::Caller.Security, 5));
  term::CursorVisible(true);
  scr.Restore(saved);
}

// The sysop's command interpreter: COMSPEC as the environment names it,
// else the login shell, else the system's own.
std::string CommandInterpreter() {
  for (const char* name : {"COMSPEC", "SHELL"}) {
    std::string v = rt::TheHost().GetEnv(name);
    if (!v.empty()) return v;
  }
  return "/bin/sh";
}

// The sysop's shell runs as a child beside the door: nothing is set aside
// for it, so the notice reports 0 bytes.
void DosShell() {
  host::Host& h = rt::TheHost();
  host::Screen& scr = h.screen();
  const host::Screen::Saved saved = scr.Save();
  const int x = scr.WhereX(), y = scr.WhereY();
  const uint8_t attr = scr.TextAttr();
  term::GotoXY(1, 23);
  term::SendText("\x1b[35mSysOp shelled 2 D0S");
  scr.SetTextAttr(7);
  scr.ClrScr();
  scr.Write(std::string("Allocated 0 bytes \r\n"));
  term::FlushOutput();  // the caller reads the notice while the shell runs
  const std::string before = core::ShowActivity("In a shell");
  h.RunShell(CommandInterpreter(), h.files().CurrentDir());
  core::ShowActivity(before);
  DUOLIN_CHECK(h.files().ChangeDir(core::RemoveBackslash(core::Session.SystemPath)));
  scr.Restore(saved);
  term::GotoXY(1, 23);
  term::SendText("\x1b[35m" + std::string(19, ' '));
  term::SetColour(attr & 15, attr >> 4);
  term::GotoXY(static_cast<uint8_t>(x), static_cast<uint8_t>(y));
}

uint8_t TimeUp(uint8_t) {
  core::Caller.TimeLeft = static_cast<uint16_t>(core::Caller.TimeLeft + 1);
  return kTaken;
}
uint8_t TimeDown(uint8_t) {
  core::Caller.TimeLeft = static_cast<uint16_t>(core::Caller.TimeLeft - 1);
  return kTaken;
}
uint8_t TimeUp10(uint8_t) {
  if (core::Caller.TimeLeft < 60000)
    core::Caller.TimeLeft = static_cast<uint16_t>(core::Caller.TimeLeft + 10);
  return kTaken;
}
uint8_t TimeDown10(uint8_t) {
  if (core::Caller.TimeLeft > 10) core::Caller.TimeLeft = static_cast<uint16_t>(core::Caller.TimeLeft - 10);
  return kTaken;
}
uint8_t Security(uint8_t) {
  EditSecurity();
  return kTaken;
}
// Hang-up and lock-out leave the key waiting: the key check hands it over
// again and GetKey returns it as a character; the carrier check ends the
// session.
uint8_t HangUpKey(uint8_t) {
  Kick("[SYS] sysop kicked User", false);
  return kNotTaken;
}
uint8_t LockOut(uint8_t) {
  Kick("[SYS] sysop kicked user & locked him/her out", true);
  return kNotTaken;
}
uint8_t Shell(uint8_t) {
  DosShell();
  return kTaken;
}
uint8_t Capture(uint8_t) {
  CaptureScreen();
  return kTaken;
}
uint8_t Page(uint8_t scan) {
  Status.StatusPage = scan == 0x85 ? 10 : scan == 0x86 ? 11 : static_cast<uint8_t>(scan - 0x3B);
  return kTaken;
}
uint8_t Text40(uint8_t scan) {
  term::SendText(StoredText(bbs::image::kStoredText40 + 41 * static_cast<std::size_t>(scan - 0x5E), 40));
  return kTaken;
}
// The first four of these (Ctrl-F7..F10) lie before the Alt-F texts' offset.
uint8_t Text60(uint8_t scan) {
  term::SendText(
      StoredText(bbs::image::kStoredText60 - 61 * 4 + 61 * static_cast<std::size_t>(scan - 0x64), 60));
  return kTaken;
}

struct Row {
  uint8_t first, last;  // scan codes
  const char* name;
  uint8_t (*handler)(uint8_t scan);
};

constexpr Row kHotkeys[] = {
    {0x49, 0x49, "PgUp: a minute more", TimeUp},
    {0x51, 0x51, "PgDn: a minute less", TimeDown},
    {0x84, 0x84, "Ctrl-PgUp: ten minutes more", TimeUp10},
    {0x76, 0x76, "Ctrl-PgDn: ten minutes less", TimeDown10},
    {0x13, 0x13, "Alt-R: security level", Security},
    {0x23, 0x23, "Alt-H: hang up", HangUpKey},
    {0x26, 0x26, "Alt-L: lock out", LockOut},
    {0x24, 0x24, "Alt-J: shell", Shell},
    {0x1F, 0x1F, "Alt-S: screen to FENROW.CAP", Capture},
    {0x3B, 0x44, "F1-F10: status page", Page},
    {0x85, 0x86, "F11, F12: status page", Page},
    {0x5E, 0x63, "Ctrl-F1..F6: stored text", Text40},
    {0x64, 0x6D, "Ctrl-F7..F10, Alt-F1..F6: stored text", Text60},
};

}  // namespace

const char* HotkeyName(uint8_t scan) {
  for (const Row& r : kHotkeys)
    if (scan >= r.first && scan <= r.last) return r.name;
  return nullptr;
}

uint8_t SysopHotkey(uint8_t scan) {
  uint8_t answer = kNotTaken;
  for (const Row& r : kHotkeys) {
    if (scan >= r.first && scan <= r.last) {
      answer = r.handler(scan);
      break;
    }
  }
  DrawStatusBar();
  return answer;
}

}  // namespace sysop
