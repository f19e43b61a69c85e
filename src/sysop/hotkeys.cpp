#include "sysop/hotkeys.h"

#include <string>

#include "bbs/ezycom.h"
#include "core/caller.h"
#include "core/log.h"
#include "core/runtime.h"
#include "core/session.h"
#include "sysop/statusbar.h"
#include "term/fossil.h"
#include "term/input.h"
#include "term/output.h"
#include "term/localscreen.h"

namespace sysop {

namespace {

constexpr uint8_t kTaken = 1, kNotTaken = 0;

void Kick(std::string_view log, bool lock_out) {
  if (!core::Flags.LocalMode) {
    term::HangUp();
    term::Delay(500);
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
  std::string block = "******** Captering Screen with User: [" + core::Caller.UserName.str() + "]\r\n";
  for (int r = 0; r < 25 && r < static_cast<int>(rows.size()); ++r) block += rows[static_cast<std::size_t>(r)] + "\r\n";
  host::Res w = f.Write(h, block.data(), block.size());
  f.Close(h);
  DUOLIN_CHECK(w);
}

uint8_t Handle(uint8_t scan) {
  core::CallerRecord& c = core::Caller;
  switch (scan) {
    case 0x49:
      c.TimeLeft = static_cast<uint16_t>(c.TimeLeft + 1);
      return kTaken;
    case 0x51:
      c.TimeLeft = static_cast<uint16_t>(c.TimeLeft - 1);
      return kTaken;
    case 0x84:
      if (c.TimeLeft < 60000) c.TimeLeft = static_cast<uint16_t>(c.TimeLeft + 10);
      return kTaken;
    case 0x76:
      if (c.TimeLeft > 10) c.TimeLeft = static_cast<uint16_t>(c.TimeLeft - 10);
      return kTaken;
    case 0x23:
      Kick("[SYS] sysop kicked User", false);
      return kNotTaken;
    case 0x26:
      Kick("[SYS] sysop kicked user & locked him/her out", true);
      return kNotTaken;
    case 0x1F:
      CaptureScreen();
      return kTaken;
    case 0x85:
      Status.StatusPage = 10;
      return kTaken;
    case 0x86:
      Status.StatusPage = 11;
      return kTaken;
    default:
      break;
  }
  if (scan >= 0x3B && scan <= 0x44) {
    Status.StatusPage = static_cast<uint8_t>(scan - 0x3B);
    return kTaken;
  }
  if (scan >= 0x5E && scan <= 0x63) {
    term::SendText(StoredText(bbs::image::kStoredText40 + 41 * static_cast<std::size_t>(scan - 0x5E), 40));
    return kTaken;
  }
  if (scan >= 0x64 && scan <= 0x6D) {
    // The first four of these lie before offset 2916.
    term::SendText(StoredText(static_cast<std::size_t>(static_cast<int>(bbs::image::kStoredText60) + 61 * (static_cast<int>(scan) - 0x68)), 60));
    return kTaken;
  }
  return kNotTaken;
}

}  // namespace

uint8_t SysopHotkey(uint8_t scan) {
  uint8_t answer = Handle(scan);
  DrawStatusBar();
  return answer;
}

}  // namespace sysop
