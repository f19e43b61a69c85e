#include "core/session.h"

#include <new>
#include <optional>

#include "bbs/ezycom.h"
#include "chat/chat.h"
#include "core/caller.h"
#include "core/control.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/runtime.h"
#include "sysop/statusbar.h"
#include "term/ansi.h"
#include "term/fossil.h"
#include "term/input.h"
#include "term/output.h"
#include "term/util.h"

namespace core {

SessionState S;

namespace {

constexpr const char* kVersionLine = "DUOLIN version 0.20";
// The DOS version this host reports; OS/2 would answer 20.x.
constexpr int kDosMajor = 7, kDosMinor = 10;

void InitSession() {
  S.UseEzycom = bbs::E.EzycomLoaded;
  S.UnderOS2 = kDosMajor >= 20 && kDosMinor >= 10;
  S.ScreenRows = static_cast<uint8_t>(rt::H().screen().WinHeight());
  S.SystemPath = bbs::E.EzyPath;
  SetLocalDefaults();
  S.SliceValue = 1000;
  std::string prog = rt::H().ProgramPath();
  std::size_t cut = prog.find_last_of("/\\");
  S.HomeDir = cut == std::string::npos ? std::string() : prog.substr(0, cut + 1);
  S.AnsPath = S.HomeDir.view();
  S.PagePath = S.HomeDir.view();
  S.AnimPath = S.HomeDir.view();
}

void ParseCommandLine() {
  ConsoleWrite(kVersionLine);
  S.LocalSwitch = false;
  S.ForcedChat = false;
  S.DorinfoPath = "";
  term::SeedRandom(rt::H().RandomSeed());
  for (const std::string& arg : S.Args) {
    if (arg.size() < 2 || (arg[0] != '/' && arg[0] != '-')) continue;
    char letter = arg[1] >= 'a' && arg[1] <= 'z' ? static_cast<char>(arg[1] - 'a' + 'A') : arg[1];
    std::string rest = arg.substr(2);
    switch (letter) {
      case 'D':
        S.DorinfoPath = rest;
        S.UseEzycom = false;
        S.SystemPath = S.HomeDir.str();
        break;
      case 'F':
        S.ForcedChat = true;
        break;
      case 'L':
        S.LocalSwitch = true;
        break;
      case 'N':
        S.Node = static_cast<uint8_t>(text::StrToInt(rest) & 0xFF);
        break;
      default:
        break;
    }
  }
  if (S.UnderOS2) ConsoleWrite("\xFE OS/2 DETECTED");
}

void StartSession() {
  if (S.UseEzycom) {
    ReadExitInfo();
  } else {
    if (bbs::E.OnlinePath.empty()) bbs::E.OnlinePath = text::CutAt(S.SystemPath, 60);
    ReadDorinfo();
    Caller.Handle = Caller.UserName.view();
  }
  OpenNodeLog();
  LogLine(S.UnderOS2 ? "system.os: OS/2" : "system.os: DOS");
  term::OpenPort();
  Caller.TimeOn = 0;
  term::Watch.InactivitySeconds = static_cast<int16_t>(InactivityMinutes * 60);
  sysop::DrawStatusBar();
}

// Temporary: stands in for the page flow until it exists. The session waits
// for keys here until Ctrl-Q comes from either side, echoing what is typed
// to both sides, so the line, the watchdogs and the status bar can be tried.
void TemporaryKeyLoop() {
  for (;;) {
    uint8_t key = term::GetKey();
    if (key == 0x11) return;
    if (key == 0x0D) {
      term::SendText("\r\n");
    } else if (key == 0x08) {
      term::SendText("\x08 \x08");
    } else if (key >= 0x20) {
      term::SendText(std::string(1, static_cast<char>(key)));
    }
  }
}

void ShowClosingScreen() {
  term::SendText("\x1b[0m");
  term::ClearScreen();
  term::GotoXY(1, 1);
  term::SendText(std::string("\x1b[1;30m\xFE \x1b[0m") + kVersionLine + "\r\n");
  rt::H().Sleep(1000);
}

}  // namespace

void ConsoleWrite(std::string_view text, bool line_end) {
  host::Screen& scr = rt::H().screen();
  scr.Write(std::string(text));
  if (line_end) scr.Write(std::string("\r\n"));
  rt::H().ConsoleEcho(text, line_end);
}

void CloseSession() {
  // More minutes used than granted leaves none, not 65535.
  Caller.TimeLeft = Caller.TimeOn >= Caller.TimeLeft ? 0 : static_cast<uint16_t>(Caller.TimeLeft - Caller.TimeOn);
  if (!term::Flags.LocalMode && S.UseEzycom) WriteBackExitInfo();
  LogLine("Closing Session");
  if (S.ChatLogMode != 0) {
    CloseChatLog();
    S.ChatLogMode = 0;
  }
  host::Screen& scr = rt::H().screen();
  scr.Window(1, 1, 80, S.ScreenRows);
  scr.SetTextAttr(7);
  scr.ClrScr();
  throw rt::ProcessEnd{0};
}

void ResetAll() {
  // Handles left open by an earlier run in this process.
  if (Logs.node_log >= 0 || Logs.chat_log >= 0) {
    CloseNodeLog();
    CloseChatLog();
  }
  S = SessionState{};
  Caller = CallerRecord{};
  InactivityMinutes = 5;
  Now = DateTimeRec{};
  Logs = LogState{};
  term::Flags = term::SessionFlags{};
  term::Saved = term::SavedCursor{};
  term::Watch = term::WatchState{};
  term::Fossil = term::FossilState{};
  term::Ansi.Reset();
  sysop::Status = sysop::StatusState{};
  chat::ResetChat();
  bbs::E = bbs::EzycomState{};
}

int RunProgram(host::Host& h, const std::vector<std::string>& args) {
  rt::SetHost(&h);
  ResetAll();
  S.Args = args;
  bool end_installed = false;
  std::optional<rt::RunTimeError> error;
  int exit_code = 0;
  try {
    bbs::LoadEzycom(args);
    InitSession();
    end_installed = true;
    ParseCommandLine();
    ReadControlFile("DUOLIN");
    StartSession();
    h.SetNodeInfo(S.Node, Caller.UserName.view(), S.ForcedChat ? "Forced chat" : "Paging the sysop");
    if (S.ForcedChat) {
      S.ChatLogMode = 1;
      chat::RunChat();
    } else {
      TemporaryKeyLoop();  // temporary: the page flow goes here
      S.ChatLogMode = 0;
    }
    ShowClosingScreen();
    if (!term::Flags.LocalMode && term::CarrierDetect()) term::DrainOutput();
    CloseSession();
  } catch (const rt::ProcessEnd& e) {
    exit_code = e.exit_code;
  } catch (const rt::RunTimeError& e) {
    error = e;
  } catch (const std::bad_alloc&) {
    error = rt::RunTimeError{rt::code::kHeapOverflow, 0, 0};  // as the runtime reports a full heap
  }
  std::optional<rt::RunTimeError> unhandled = end_installed ? std::nullopt : error;
  if (end_installed) {
    try {
      ProgramEnd(error);
    } catch (const rt::RunTimeError& e) {
      unhandled = e;  // an error inside the end step: only the runtime reports it
    } catch (const rt::ProcessEnd&) {
    }
  }
  // Whatever happened above, nothing stays open for the next run.
  term::ClosePort();
  CloseNodeLog();
  CloseChatLog();
  if (unhandled) {
    ConsoleWrite("RuNTiMe eRRoR " + text::IntToStrZero(unhandled->code, 3) + " aT " + ErrorLocation(*unhandled) +
                 ".");
  }
  if (error || unhandled) {
    int code = (unhandled ? unhandled->code : error->code) & 0xFF;
    return code == 0 ? 255 : code;  // a failed run never looks like success
  }
  return exit_code;
}

}  // namespace core
