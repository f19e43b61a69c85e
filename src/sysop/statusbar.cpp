#include "sysop/statusbar.h"

#include <string>

#include "bbs/ezycom.h"
#include "core/caller.h"
#include "core/log.h"
#include "core/runtime.h"
#include "core/session.h"
#include "core/text.h"
#include "term/localscreen.h"

namespace sysop {

StatusState Status;

using core::Caller;
using core::Now;
using text::CutAt;
using text::IntToStr;
using text::IntToStrZero;
using text::PadRight;

namespace {

constexpr uint8_t kBlack = 0, kDarkGrey = 8, kBlinkBlack = 16;

void Text(const std::string& s, uint8_t colour = kBlack) { term::WriteLocal(s, colour, false); }
void EndRow() { rt::TheHost().screen().ClrEol(); }

void Flags(uint8_t bits, const char* const labels[8]) {
  for (int i = 0; i < 8; ++i) {
    if (i) Text("  ");
    Text(labels[i], (bits >> i) & 1 ? kBlack : kDarkGrey);
  }
}

std::string DosDate(uint32_t packed) {
  uint16_t date = static_cast<uint16_t>(packed >> 16);
  return IntToStrZero(date & 31, 2) + "." + IntToStrZero((date >> 5) & 15, 2) + "." +
         IntToStrZero((date >> 9) + 1980, 4);
}

const char* const kAttr1[8] = {"[DELLED]", "[CLEARS]", "[MORE_P]", "[ANSION]",
                               "[DONKIL]", "[IG_FP_]", "[FULLED]", "[QUIETM]"};
const char* const kAttr2[8] = {"[IG_RAT]", "[HICHAR]", "[DATEFO]", "[IF_PH_]",
                               "[EXUSER]", "[AVT_ON]", "[IG_MEN]", "[IG_MES]"};
const char* const kAttr3[8] = {"[NOPAGE]", "[LOPAGE]", "[HOLDMA]", "[COMBOX]",
                               "[FEMALE]", "[GUEST_]", "[  3.6 ]", "[  3.7 ]"};
const char* const kFileList[8] = {"[F_NAME]", "[F_SIZE]", "[F_D_OS]", "[F_D_AR]",
                                  "[F_DLNO]", "[F_BYTE]", "[F_POSI]", "[F_UPPA]"};

// Each page draws the two bottom rows: the cursor starts at the first, and
// Bottom(rows) moves to the second.
void Bottom(int rows) { rt::TheHost().screen().GotoXY(1, rows); }

// F1: the caller, the date and time; the node, the line's speed, the time and the security.
void CallerPage(int rows) {
  int32_t left = static_cast<int32_t>(Caller.TimeLeft) - static_cast<int32_t>(Caller.TimeOn);
  // A DORINFO or DOOR32.SYS file gives no birth date: no age from nothing.
  const bool no_birth = Caller.BirthYear == 0 && Caller.BirthMonth == 0 && Caller.BirthDay == 0;
  const std::string age = !core::Session.UseEzycom && no_birth ? "?" : IntToStr(CallerAge());
  Text("[" + CutAt(Caller.UserName, 20) + "(" + CutAt(Caller.Handle, 20) + ")] " + "of [" +
       CutAt(Caller.Location, 20) + "] " + "AGE [" + age + "]");
  EndRow();
  rt::TheHost().screen().GotoXY(61, rows - 1);
  Text("[" + IntToStrZero(Now.Day, 2) + "." + IntToStrZero(Now.Month, 2) + "." + IntToStrZero(Now.Year, 4) +
       "] [" + IntToStrZero(Now.Hour, 2));
  Text(":", kBlinkBlack);
  Text(IntToStrZero(Now.Minute, 2) + "]");
  Bottom(rows);
  Text("N0DE [" + IntToStrZero(core::Session.Node, 3) + "]  BAUD [" + IntToStr(Caller.Baud) + "]  " +
       "TimeLeft [" + IntToStrZero(left, 5) + "]  " + "TimeON [" + IntToStrZero(Caller.TimeOn, 5) + "]  " +
       "Sec [" + IntToStrZero(Caller.Security, 5) + "]");
  if (Caller.Paged != 0) Text(" [PAGED]", kDarkGrey + 16);
  EndRow();
}

// F2: names, location, phones, birthday, last call.
void PersonalPage(int rows) {
  Text(CutAt("Real [" + Caller.UserName.str() + "]  Handle [" + Caller.Handle.str() + "]  " + "Loc [" +
                 Caller.Location.str() + "] ",
             79));
  EndRow();
  Bottom(rows);
  Text(PadRight("Voice [" + Caller.VoicePhone.str() + "]  " + "Data [" + Caller.DataPhone.str() + "]  " +
                    "BiRTH " + "[" + IntToStrZero(Caller.BirthDay, 2) + "." +
                    IntToStrZero(Caller.BirthMonth, 2) + "." + IntToStrZero(Caller.BirthYear, 4) + "]  " +
                    "LAST " + "[" + DosDate(Caller.LastCall) + "]",
                79));
  EndRow();
}

// F3: downloads, ratio, credits; uploads, calls.
void TransferPage(int rows) {
  Text("DL [#" + IntToStr(Caller.Downloads) + "/" + IntToStr(Caller.DownloadK) + "k]  " + "U/DL-R [#" +
       IntToStr(Caller.RatioCount) + "/" + IntToStr(Caller.RatioK) + "k]  " + "CREDiTS [#" +
       IntToStr(Caller.CreditCount) + "/" + IntToStr(Caller.CreditK) + "k]  ");
  EndRow();
  Bottom(rows);
  Text(PadRight("UL [#" + IntToStr(Caller.Uploads) + "/" + IntToStr(Caller.UploadK) + "k]  " + "CALLS [" +
                    IntToStr(Caller.Calls) + "]",
                79));
  EndRow();
}

// F4 and F5: the caller's flag bytes, one label per bit.
void FlagsPage(int rows, uint8_t top, const char* const top_labels[8], uint8_t bottom,
               const char* const bottom_labels[8]) {
  Flags(top, top_labels);
  EndRow();
  Bottom(rows);
  Flags(bottom, bottom_labels);
  EndRow();
}
void AttributesPage(int rows) { FlagsPage(rows, Caller.Attribute1, kAttr1, Caller.Attribute2, kAttr2); }
void MoreFlagsPage(int rows) { FlagsPage(rows, Caller.Attribute3, kAttr3, Caller.FileListFlags, kFileList); }

// F6: the file list settings and the free memory; the system's values.
void SystemPage(int rows) {
  Text("FSET_StartRow [" + IntToStr(Caller.FSET_StartRow) + "]  " + "FSET_ListLines [" +
       IntToStr(Caller.FSET_ListLines) + "]  " + "MEMAVAIL [" + IntToStr(rt::TheHost().FreeHeap()) + "]  ");
  EndRow();
  Bottom(rows);
  Text("SYS_SLICEVAL [" + IntToStr(core::Session.SliceValue) + "]  " + "SYS_MAXWIN [" +
       IntToStr(core::Session.ScreenRows) + "]  " + "CHAT_CFG [" + IntToStr(core::Session.ConfigNumber) +
       "/" + IntToStr(core::Session.MaxConfig) + "]  ");
  EndRow();
}

// A page of one row of text, the second row empty.
void OneRowPage(int rows, const std::string& top, const std::string& bottom = "") {
  Text(top);
  EndRow();
  Bottom(rows);
  if (!bottom.empty()) Text(bottom);
  EndRow();
}

// F8: the password, masked.
void PasswordPage(int rows) { OneRowPage(rows, "PWD [" + std::string(Caller.Password.size(), '*') + "]"); }

// F9 and F10: the hotkeys.
void KeysPage(int rows) {
  OneRowPage(rows, "[ALT-J] Jump to DOS  [ALT-S] Screen to file  [ALT-H] HangUp   [PG UP/DOWN] Time",
             "[ALT-C] Start Chat   [ALT-R] Reset Security  [ALT-L] LockOut  [CTRL-R] ReDraw");
}
void MoreKeysPage(int rows) { OneRowPage(rows, "[ALT-B] Change Baud  [ALT-O] Change SLice Value"); }

// F7, F11 and F12: no page of their own yet, only their name.
void F7Page(int rows) { OneRowPage(rows, "F 7"); }
void F11Page(int rows) { OneRowPage(rows, "F 11"); }
void F12Page(int rows) { OneRowPage(rows, "F 12"); }

// The pages in the order of StatusPage, F1 to F12.
constexpr void (*kPages[])(int rows) = {
    CallerPage, PersonalPage, TransferPage, AttributesPage, MoreFlagsPage, SystemPage,
    F7Page,     PasswordPage, KeysPage,     MoreKeysPage,   F11Page,       F12Page,
};
constexpr uint8_t kPageCount = sizeof kPages / sizeof kPages[0];

void Page(int rows) {
  // A page number past the table shows the last page, as F12 does.
  kPages[Status.StatusPage < kPageCount ? Status.StatusPage : kPageCount - 1](rows);
}

}  // namespace

uint8_t CallerAge() {
  uint16_t age = static_cast<uint16_t>(Now.Year - Caller.BirthYear - 1);
  if (Caller.BirthMonth < Now.Month) {
    ++age;
  } else if (Caller.BirthMonth == Now.Month && Caller.BirthDay <= Now.Day) {
    ++age;
  }
  return static_cast<uint8_t>(age);
}

std::string SysopLabelName() {
  const std::string alias = bbs::BbsSysopAlias();
  if (core::Session.UseEzycom) return alias;
  for (const std::string& name : {core::Session.ControlSysop, alias, core::Session.DropFileSysop})
    if (!text::Trim(text::WithoutControls(name)).empty()) return name;
  return "SysOp";
}

void DrawStatusBar() {
  host::Screen& scr = rt::TheHost().screen();
  int rows = core::Session.ScreenRows;
  int cx = scr.WhereX(), cy = scr.WhereY();
  uint8_t attr = scr.TextAttr();
  scr.Window(1, 1, 80, rows);
  core::GetNow();
  scr.GotoXY(1, rows - 1);
  scr.SetTextAttr(0x70);
  Page(rows);
  scr.Window(1, 1, 80, rows - 2);
  scr.SetTextAttr(attr);
  scr.GotoXY(cx, cy);
}

}  // namespace sysop
