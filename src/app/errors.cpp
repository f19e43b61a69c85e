#include "app/errors.h"

#include <algorithm>
#include <cstdio>

#include "bbs/online.h"
#include "core/dosname.h"
#include "core/log.h"
#include "core/session.h"
#include "core/text.h"
#include "term/fossil.h"
#include "term/input.h"
#include "term/output.h"

namespace app {

// The program end closes what the session core opened.
using namespace core;
using text::IntToStr;
using text::IntToStrZero;

namespace {

// The run-time errors that have a text of their own; the rest show the number only.
struct ErrorText {
  int code;
  const char* text;
};
constexpr ErrorText kErrorTexts[] = {
    {1, "@ONLY RELOGIN"},
    {2, "@FILE NOT FOUND"},
    {3, "@PATH NOT FOUND"},
    {5, "@ACCESS ERROR (SHARE)"},
    {100, "@READ ERROR"},
    {101, "@WRITE ERROR"},
    {102, "@FILE HANDLE IS NIL"},
    {103, "@FILE NOT OPEN"},
    {104, "@DEVICE NOT OPENED FOR INPUT"},
    {105, "@DEVICE NOT OPENED FOR OUTPUT"},
    {200, "@DEVISION BY ZERO"},
    {202, "@STACK OVERFLOW"},
};

}  // namespace

std::string ErrorCodeText(int code) {
  const char* t = "";
  for (const ErrorText& e : kErrorTexts) {
    if (e.code == code) t = e.text;
  }
  return "CODE:" + IntToStr(code) + t;
}

std::string ErrorLocation(const rt::RunTimeError& e) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04X:%04X", e.seg, e.ofs);
  return buf;
}

namespace {

// The caller's notice after a run-time error. It waits for the line only a
// bounded time and never runs the watchdogs: a failed run must not turn
// into an orderly end (exit code 0, record written back) on the way out.
void TellCaller(const std::string& msg) {
  if (!core::Flags.LocalMode) {
    host::Host& h = rt::TheHost();
    const uint64_t deadline = h.MonotonicMs() + 5000;
    // What the failed turn had collected goes first, as it was to.
    const std::string wire = term::TakeCollected() + msg;
    std::size_t sent = 0;
    while (sent < wire.size() && term::CarrierDetect() && h.MonotonicMs() < deadline) {
      std::size_t rest = std::min<std::size_t>(wire.size() - sent, 0xFFFF);
      sent +=
          term::WriteBlock(reinterpret_cast<const uint8_t*>(wire.data()) + sent, static_cast<uint16_t>(rest));
      if (sent < wire.size()) h.Idle();
    }
    while (!term::OutputEmpty() && term::CarrierDetect() && h.MonotonicMs() < deadline) h.Idle();
  }
  term::RenderLocalText(msg);
}

std::string ErrorLine(const rt::RunTimeError& e) {
  return "> " + IntToStrZero(Now.Day, 2) + "." + IntToStrZero(Now.Month, 2) + "." +
         IntToStrZero(Now.Year, 4) + "  " + IntToStrZero(Now.Hour, 2) + ":" + IntToStrZero(Now.Minute, 2) +
         ":" + IntToStrZero(Now.Second, 2) + "  " + ErrorLocation(e) + " in " + rt::TheHost().ProgramPath() +
         " " + ErrorCodeText(e.code);
}

// One whole line per write (every node appends here). When the log cannot
// take it, the line goes to the console (and so to standard error) before
// the second error ends the run, and an error.kq made for it is not left
// behind empty.
void LogError(const rt::RunTimeError& e) {
  host::Files& f = rt::TheHost().files();
  const std::string name = Session.SystemPath + "error.kq";
  const std::string line = ErrorLine(e);
  const bool existed = FileExists(name, false);
  host::Res open = f.OpenAppend(name);
  if (!open.ok()) {
    ConsoleWrite(line);
    DUOLIN_CHECK(open);
  }
  const int h = static_cast<int>(open.value);
  const std::string whole = line + "\r\n";
  host::Res w = f.Write(h, whole.data(), whole.size());
  host::Res size = f.Size(h);
  f.Close(h);
  if (!w.ok()) {
    if (!existed && size.ok() && size.value == 0) f.Delete(name);
    ConsoleWrite(line);
    DUOLIN_CHECK(w);
  }
}

}  // namespace

void ProgramEnd(const std::optional<rt::RunTimeError>& error) {
  // First: nothing below may keep the node shown in a chat that has ended.
  bbs::GiveBackOnlineSlot();
  if (error) {
    // An error before the first clock reading would be stamped 00.00.0000.
    if (Now.Year == 0) GetNow();
    LogError(*error);
    TellCaller("\r\n[SYS] RunTimeError occured - Please dial again and inform the SysOp\r\n");
    ConsoleWrite("[SYS] look into ERROR.KQ for further details");
    term::WaitRunningNothing(200);
  }
  term::ClosePort();
  CloseNodeLog();
  ConsoleWrite("\xFE DUOLIN 0.02 - sysop chat door");
}

}  // namespace app
