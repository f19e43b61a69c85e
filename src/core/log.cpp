#include "core/log.h"

#include "core/caller.h"
#include "core/runtime.h"
#include "core/session.h"
#include "core/text.h"

namespace core {

DateTimeRec Now;
LogState Logs;

using text::IntToStr;
using text::IntToStrZero;

void GetNow() {
  host::DateTime t = rt::TheHost().Now();
  Now = DateTimeRec{t.year, t.month, t.day, t.hour, t.minute, t.second};
}

uint32_t PackedNow() {
  // 2024-03-15 14:30:10 gives date 44*512 + 3*32 + 15 = 0x586F and time 14*2048 + 30*32 + 5 =
  // 0x73C5, together 0x586F73C5. Seconds are halved to fit five bits, so an odd second is lost.
  uint32_t date = static_cast<uint32_t>((Now.Year - 1980) * 512 + Now.Month * 32 + Now.Day) & 0xFFFF;
  uint32_t time = static_cast<uint32_t>(Now.Hour * 2048 + Now.Minute * 32 + Now.Second / 2) & 0xFFFF;
  return (date << 16) | time;
}

std::string StampedLine(std::string_view text) {
  return "> " + IntToStrZero(Now.Hour, 2) + ":" + IntToStrZero(Now.Minute, 2) + ":" +
         IntToStrZero(Now.Second, 2) + " " + std::string(text);
}

std::string LogCutText() {
  return "[DUOLIN] log cut: this session passed " + IntToStr(Session.LogCapBytes / 1024) +
         " KB (LOG.MAXKB in orvane.ctl); nothing more is written";
}

namespace {

std::string DateHeader() {
  return "_ __ __ __ DATE: " + IntToStr(Now.Day) + "." + IntToStr(Now.Month) + "." + IntToStr(Now.Year);
}

// Whole lines only, so appending nodes never split each other's lines and
// a kill loses nothing already logged. Control bytes never reach the file
// (a `tail -f` of the log would run them), and once the session's lines
// reach the cap one line says so and the rest is left out.
std::string CappedLine(std::string_view text, int64_t* written, bool* cut) {
  if (*cut) return {};
  std::string line = text::WithoutControls(text) + "\r\n";
  // Room is kept for the line that says the log was cut.
  constexpr int64_t kCutLineRoom = 160;
  const int64_t cap = Session.LogCapBytes;
  if (cap > 0 && *written + static_cast<int64_t>(line.size()) + kCutLineRoom > cap) {
    *cut = true;
    line = StampedLine(LogCutText()) + "\r\n";
  }
  *written += static_cast<int64_t>(line.size());
  return line;
}

void WriteLine(int handle, std::string_view text, int64_t* written, bool* cut) {
  const std::string line = CappedLine(text, written, cut);
  if (!line.empty()) DUOLIN_CHECK(rt::TheHost().files().Write(handle, line.data(), line.size()));
}

std::string NodeName() { return IntToStr(Session.Node); }

}  // namespace

void OpenNodeLog() {
  std::string name = Session.SystemPath + "KQLOG." + NodeName();
  host::Res r = rt::TheHost().files().OpenAppend(name);
  if (!r.ok()) {
    host::Screen& scr = rt::TheHost().screen();
    scr.SetTextAttr(static_cast<uint8_t>((scr.TextAttr() & 0xF0) | 4));
    ConsoleWrite("\xFE couldn't create logfile: " + name);
    throw rt::ProcessEnd{rt::exitcode::kNoLog, name, rt::EndWhy::kNotCreatable, r.err};
  }
  Logs.node_log = static_cast<int>(r.value);
  GetNow();
  WriteLine(Logs.node_log, DateHeader(), &Logs.node_written, &Logs.node_cut);
  LogLine("Starting Session [NODE:" + IntToStrZero(Session.Node, 3) + "]");
}

void LogLine(std::string_view text) {
  GetNow();
  // A write to a closed log is the runtime's "file not open".
  if (Logs.node_log < 0) DUOLIN_RAISE(rt::code::kFileNotOpen);
  WriteLine(Logs.node_log, text::Cut255(StampedLine(text)), &Logs.node_written, &Logs.node_cut);
}

void CloseNodeLog() {
  if (Logs.node_log >= 0) rt::TheHost().files().Close(Logs.node_log);
  // With -1 back in place a second close does nothing, and a later LogLine raises instead of using
  // a stale handle.
  Logs.node_log = -1;
}

void OpenChatLog() {
  std::string name = Session.SystemPath + "DUOLIN" + NodeName() + ".LOG";
  Logs.chat_log = static_cast<int>(DUOLIN_CHECK(rt::TheHost().files().OpenAppend(name)));
  GetNow();
  WriteLine(Logs.chat_log, DateHeader(), &Logs.chat_written, &Logs.chat_cut);
  ChatLogLine("Starting Session [NODE:" + IntToStrZero(Session.Node, 3) + "]" + " with [" +
              Caller.UserName.str() + "]");
  FlushChatLog();
}

void ChatLogLine(std::string_view text) {
  GetNow();
  if (Logs.chat_log < 0) DUOLIN_RAISE(rt::code::kFileNotOpen);
  Logs.chat_pending += CappedLine(StampedLine(text), &Logs.chat_written, &Logs.chat_cut);
}

void FlushChatLog() {
  if (Logs.chat_pending.empty() || Logs.chat_log < 0) return;
  // Taken out first: a failure ends the run, and its end must not retry.
  std::string block;
  block.swap(Logs.chat_pending);
  host::Files& f = rt::TheHost().files();
  if (f.Write(Logs.chat_log, block.data(), block.size()).ok()) return;
  // The disk took none of the block (a partial one is cut back): the lines
  // one by one, until the one that does not fit.
  for (std::size_t from = 0; from < block.size();) {
    const std::size_t nl = block.find('\n', from);
    const std::size_t end = nl == std::string::npos ? block.size() : nl + 1;
    DUOLIN_CHECK(f.Write(Logs.chat_log, block.data() + from, end - from));
    from = end;
  }
}

void CloseChatLog() {
  // Closing is part of every end: what the disk does not take is left out
  // here (an ordinary end has flushed, and reported, before).
  try {
    FlushChatLog();
  } catch (const rt::RunTimeError&) {
  }
  Logs.chat_pending.clear();
  if (Logs.chat_log >= 0) rt::TheHost().files().Close(Logs.chat_log);
  Logs.chat_log = -1;
}

}  // namespace core
