#include "core/session.h"

#include "core/caller.h"
#include "core/log.h"
#include "core/runtime.h"
#include "core/text.h"

namespace core {

SessionState Session;
SessionFlags Flags;

void ConsoleWrite(std::string_view text, bool line_end) {
  host::Screen& scr = rt::TheHost().screen();
  scr.Write(std::string(text));
  if (line_end) scr.Write(std::string("\r\n"));
  rt::TheHost().ConsoleEcho(text, line_end);
}

std::string ShowActivity(std::string_view activity) {
  std::string before = Session.Activity;
  Session.Activity = std::string(activity);
  rt::TheHost().SetNodeInfo(Session.Node, text::WithoutControls(Caller.UserName.view()), Session.Activity);
  return before;
}

void CloseSession() {
  // More minutes used than granted leaves none, not 65535.
  Caller.TimeLeft =
      Caller.TimeOn >= Caller.TimeLeft ? 0 : static_cast<uint16_t>(Caller.TimeLeft - Caller.TimeOn);
  if (!core::Flags.LocalMode && Session.UseEzycom) WriteBackExitInfo();
  LogLine("Closing Session");
  if (Session.ChatLogMode != 0) {
    CloseChatLog();
    Session.ChatLogMode = 0;
  }
  host::Screen& scr = rt::TheHost().screen();
  // The window is widened to the full screen first, so the clear is not confined to a smaller one.
  scr.Window(1, 1, 80, Session.ScreenRows);
  scr.SetTextAttr(7);
  scr.ClrScr();
  throw rt::ProcessEnd{0};
}

}  // namespace core
