#include "app/run.h"

#include <new>
#include <optional>
#include <string>
#include <vector>

#include "app/errors.h"
#include "app/options.h"
#include "bbs/ezycom.h"
#include "bbs/messages.h"
#include "bbs/online.h"
#include "chat/chat.h"
#include "chat/loop.h"
#include "core/caller.h"
#include "core/control.h"
#include "core/dosname.h"
#include "core/log.h"
#include "core/runtime.h"
#include "core/session.h"
#include "page/page.h"
#include "sysop/hotkeys.h"
#include "sysop/statusbar.h"
#include "term/ansi.h"
#include "term/charset.h"
#include "term/fossil.h"
#include "term/hooks.h"
#include "term/input.h"
#include "term/output.h"

namespace app {

// The run drives every part of the session core.
using namespace core;

namespace {

struct RunState {
  std::string EndNote;
  std::string HomeSetting;  // what named the home: "--home=DIR", "DUOLIN_HOME", or empty for the program's

  void Reset() { *this = RunState{}; }
};
RunState TheRun;

// The door's own directory: --home=DIR, else DUOLIN_HOME, else the
// directory of the program file.
std::string ChooseHome() {
  std::string home;
  for (const std::string& a : Session.Args) {
    if (a.rfind("--home=", 0) == 0) {
      home = a.substr(7);
      TheRun.HomeSetting = "--home=DIR";
    }
  }
  if (home.empty()) {
    home = rt::TheHost().GetEnv("DUOLIN_HOME");
    if (!home.empty()) TheRun.HomeSetting = "DUOLIN_HOME";
  }
  if (home.empty()) {
    std::string prog = rt::TheHost().ProgramPath();
    std::size_t cut = prog.find_last_of("/\\");
    return cut == std::string::npos ? std::string() : prog.substr(0, cut + 1);
  }
  home = rt::TheHost().files().FullPath(home);
  if (home.back() != '/' && home.back() != '\\') home.push_back('/');
  return home;
}

// A home the sysop named must be a directory: every file of the door is
// looked for and made there.
void CheckHome() {
  if (TheRun.HomeSetting.empty()) return;
  std::string dir = Session.HomeDir.str();
  while (dir.size() > 1 && (dir.back() == '/' || dir.back() == '\\')) dir.pop_back();
  std::vector<host::DirEntry> found;
  const bool directory =
      dir == "/" || dir == "\\" ||
      (rt::TheHost().files().Find(dir, &found).ok() && found.size() == 1 && found[0].directory);
  if (!directory)
    throw rt::ProcessEnd{rt::exitcode::kBadHome, Session.HomeDir.str(), rt::EndWhy::kHomeNotDirectory};
}

void InitSession() {
  Session.UseEzycom = bbs::Ezy.EzycomLoaded;
  Session.ScreenRows = static_cast<uint8_t>(rt::TheHost().screen().WinHeight());
  Session.SystemPath = bbs::Ezy.EzyPath;
  bbs::SetLocalDefaults();
  Session.SliceValue = 1000;
  Session.HomeDir = ChooseHome();
  Session.AnsPath = Session.HomeDir.view();
  Session.PagePath = Session.HomeDir.view();
  Session.AnimPath = Session.HomeDir.view();
  term::Watch.MsgCheckSeconds = bbs::MsgCheckSeconds();
}

constexpr uint32_t kCharsetProbeMs = 700;

void ParseCommandLine() {
  ConsoleWrite(kVersionLine);
  Session.LocalSwitch = false;
  Session.ForcedChat = false;
  Session.DorinfoPath = "";
  core::SeedRandom(rt::TheHost().RandomSeed());
  for (const std::string& arg : Session.Args) {
    if (arg.rfind("--charset=", 0) == 0) Session.Charset = arg.substr(10);
    if (arg.size() < 2 || (arg[0] != '/' && arg[0] != '-')) continue;
    char letter = arg[1] >= 'a' && arg[1] <= 'z' ? static_cast<char>(arg[1] - 'a' + 'A') : arg[1];
    std::string rest = arg.substr(2);
    switch (letter) {
      case 'D':
        Session.DorinfoPath = rest;
        Session.UseEzycom = false;
        Session.SystemPath = Session.HomeDir.str();
        break;
      case 'F':
        Session.ForcedChat = true;
        break;
      case 'L':
        Session.LocalSwitch = true;
        break;
      case 'N':
        Session.Node = static_cast<uint8_t>(text::StrToInt(rest) & 0xFF);
        Session.NodeGiven = true;
        break;
      default:
        break;
    }
  }
  if (Session.Charset.empty()) Session.Charset = rt::TheHost().GetEnv("DUOLIN_CHARSET");
}

// What the question to the caller's terminal found, for the node log.
std::string CharsetLogLine(const term::TerminalAnswer& a) {
  if (!a.answered) return "[DUOLIN] caller charset: cp437 (no answer from the terminal)";
  if (a.col == 2) return "[DUOLIN] caller charset: utf8 (a UTF-8 terminal answered)";
  if (a.col == 3) return "[DUOLIN] caller charset: cp437 (a CP437 terminal answered)";
  return "[DUOLIN] caller charset: cp437 (the terminal answered column " + std::to_string(a.col) +
         ", neither UTF-8 nor CP437)";
}

// The caller's character set on the line: --charset=, else DUOLIN_CHARSET,
// else the control file's CHARSET, else "auto", which asks the caller's
// terminal (today's clients are UTF-8 ones, a BBS's own may be CP437) and
// says in the node log what it found. Only a line has one.
void ChooseCharset() {
  if (Flags.LocalMode) return;
  std::string mode = text::UpperCase(Session.Charset);
  if (mode.empty()) mode = "AUTO";
  host::Host& h = rt::TheHost();
  if (mode == "UTF8" || mode == "UTF-8") {
    h.SetLineUtf8(true);
  } else if (mode == "AUTO") {
    const term::TerminalAnswer a = term::AskTerminalCharset(kCharsetProbeMs);
    const bool utf8 = a.answered && a.col == 2;
    h.SetLineUtf8(utf8);
    LogLine(CharsetLogLine(a));
  } else if (!mode.empty() && mode != "CP437") {
    LogLine("[DUOLIN] unknown charset \"" + Session.Charset + "\", using cp437");
  }
}

void StartSession() {
  if (Session.UseEzycom) {
    ReadExitInfo();
  } else {
    if (bbs::Ezy.OnlinePath.empty()) bbs::Ezy.OnlinePath = text::CutAt(Session.SystemPath, 60);
    // DORINFO carries no alias; DOOR32.SYS may.
    if (!ReadDorinfo() || Caller.Handle.empty()) Caller.Handle = Caller.UserName.view();
  }
  OpenNodeLog();
  // The host reports DOS 7.10, never an OS/2 session.
  LogLine("system.os: DOS");
  bbs::RepairOnlineSlot();
  term::OpenPort();
  ChooseCharset();
  Caller.TimeOn = 0;
  term::Watch.InactivitySeconds = static_cast<int16_t>(Caller.InactivityMinutes * 60);
  sysop::DrawStatusBar();
}

void ShowClosingScreen() {
  term::SendText("\x1b[0m");
  term::ClearScreen();
  term::GotoXY(1, 1);
  term::SendText(std::string("\x1b[1;30m\xFE \x1b[0m") + kVersionLine + "\r\n");
  term::WaitRunningNothing(1000);
}

// The settings that name the directory of a file, as the sysop would change
// them (an empty directory is the current one).
std::string SettingsFor(const std::string& dir, const std::string& file) {
  std::vector<std::string> found;
  if (text::UpperCase(file) == "ONLINE.BBS") {
    found.push_back("the online path in CONFIG.EZY");
  } else {
    // Matches only with the trailing separator, which MissingFileNote leaves on dir. If several
    // settings name the same directory, all that fit are joined with " or ".
    if (dir == Session.SystemPath) {
      found.push_back(Session.UseEzycom ? "EZY= (the Ezycom system directory)"
                                        : "EZY= (the system directory) or /D<file> for the drop file");
    }
    const std::string upper = text::UpperCase(file);
    const bool tune = upper.size() > 4 && upper.compare(upper.size() - 4, 4, ".KQP") == 0;
    if (tune && dir == Session.PagePath.view()) found.push_back("PATH.PAGE in orvane.ctl");
    if (!tune && dir == Session.AnsPath.view()) found.push_back("PATH.ANS in orvane.ctl");
  }
  std::string out;
  for (const std::string& f : found) out += (out.empty() ? "" : " or ") + f;
  return out;
}

const char* DosReason(int dos_error) {
  switch (dos_error) {
    case host::doserr::kFileNotFound:
      return "no such file";
    case host::doserr::kPathNotFound:
      return "no such directory";
    case host::doserr::kTooManyOpen:
      return "too many open files";
    case host::doserr::kAccessDenied:
      return "access denied";
    default:
      return nullptr;
  }
}

// what: "not found in", ... followed by the directory; dos_error, when not
// 0, says why.
std::string FileNote(const std::string& dos_name, const char* what, int dos_error = 0) {
  if (dos_name.empty()) return {};
  const std::size_t cut = dos_name.find_last_of("\\/:");
  const std::string dir = cut == std::string::npos ? std::string() : dos_name.substr(0, cut + 1);
  const std::string file = dos_name.substr(cut == std::string::npos ? 0 : cut + 1);
  host::Files& f = rt::TheHost().files();
  std::string where = dir.empty() ? f.CurrentDir() : f.Resolve(dir);
  if (where.empty()) where = dir;  // a drive the drive map does not have
  if (!where.empty() && where.back() != '/') where += '/';
  std::string note = "duolin: " + file + ": " + what + " " + where;
  if (dos_error != 0) {
    const char* reason = DosReason(dos_error);
    note += std::string(": ") + (reason ? reason : "DOS error " + text::IntToStr(dos_error));
  }
  const std::string settings = SettingsFor(dir, file);
  if (!settings.empty()) note += " (set by " + settings + ")";
  return note;
}

std::string EndNoteFor(const rt::ProcessEnd& e) {
  switch (e.why) {
    case rt::EndWhy::kMissing:
      return FileNote(e.file, "not found in");
    case rt::EndWhy::kUnreadable:
      return FileNote(e.file, "cannot be read in", e.dos_error);
    case rt::EndWhy::kNotCreatable:
      return FileNote(e.file, "could not be created in", e.dos_error);
    case rt::EndWhy::kHomeNotDirectory:
      return "duolin: the door's home " + core::RemoveBackslash(e.file) + " is not a directory (set by " +
             TheRun.HomeSetting + ")";
    case rt::EndWhy::kNone:
      break;
  }
  return {};
}

}  // namespace

const std::string& EndNote() { return TheRun.EndNote; }

void ResetAll() {
  // Handles left open by an earlier run in this process.
  if (Logs.node_log >= 0 || Logs.chat_log >= 0) {
    CloseNodeLog();
    CloseChatLog();
  }
  Session.Reset();
  core::Flags.Reset();
  Caller.Reset();
  Logs.Reset();
  Now.Reset();
  term::Fossil.Reset();
  term::Watch.Reset();
  term::Saved.Reset();
  term::Out.Reset();
  term::Ansi.Reset();
  bbs::Ezy.Reset();
  sysop::Status.Reset();
  chat::Chat.Reset();
  TheRun.Reset();
  term::Hooks hooks;
  hooks.ExtendedLocalKey = sysop::SysopHotkey;
  hooks.MinutePassed = sysop::DrawStatusBar;
  hooks.MessageCheckDue = bbs::CheckOnlineMessage;
  term::InstallHooks(hooks);
}

int RunProgram(host::Host& h, const std::vector<std::string>& args) {
  rt::SetHost(&h);
  ResetAll();
  return RunSession(h, args);
}

int RunSession(host::Host& h, const std::vector<std::string>& args) {
  Session.Args = args;
  bool end_installed = false;
  std::optional<rt::RunTimeError> error;
  int exit_code = 0;
  try {
    bbs::LoadEzycom(args);
    InitSession();
    end_installed = true;
    ParseCommandLine();
    CheckHome();
    ReadControlFile("DUOLIN");
    StartSession();
    ShowActivity(Session.ForcedChat ? "Forced chat" : "Paging the sysop");
    for (const std::string& note : h.TakeLogNotes()) LogLine("[DUOLIN] " + note);
    if (Session.ForcedChat) {
      Session.ChatLogMode = 1;
      chat::RunChat();
    } else {
      page::PageSysop();
    }
    ShowClosingScreen();
    if (!core::Flags.LocalMode && term::CarrierDetect()) term::DrainOutput();
    CloseSession();
  } catch (const rt::ProcessEnd& e) {
    exit_code = e.exit_code;
    TheRun.EndNote = EndNoteFor(e);
  } catch (const rt::RunTimeError& e) {
    error = e;
    if (e.code == host::doserr::kFileNotFound || e.code == host::doserr::kPathNotFound)
      TheRun.EndNote =
          FileNote(h.files().LastMissing(),
                   e.code == host::doserr::kFileNotFound ? "not found in" : "not found, no directory");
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
    ConsoleWrite("RuNTiMe eRRoR " + text::IntToStrZero(unhandled->code, 3) + " aT " +
                 ErrorLocation(*unhandled) + ".");
  }
  if (error || unhandled) {
    int code = (unhandled ? unhandled->code : error->code) & 0xFF;
    return code == 0 ? 255 : code;  // a failed run never looks like success
  }
  return exit_code;
}

}  // namespace app
