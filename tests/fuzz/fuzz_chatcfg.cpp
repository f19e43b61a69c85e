// Fuzz target for the chat's files: any bytes as duolin0.cfg, DUOLIN.STA or
// DUOLIN.MAC (the first byte chooses; 3 gives all three the same bytes),
// then a whole chat setup and some typing: the windows stay on the screen
// above the status bar, the scroll step within both windows, the texts
// within their limits, and the cursor within the window typed in.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "chat/chat.h"
#include "chat/screen.h"
#include "chat/state.h"
#include "chat/window.h"
#include "core/caller.h"
#include "core/log.h"
#include "fuzz_readers_support.h"
#include "term/output.h"

namespace {

using fuzz_readers::Check;
using fuzz_readers::HasLowerCase;
using fuzz_readers::TheEnv;

void CheckWindow(const chat::ChatWindow& w) {
  Check(w.Left >= 1 && w.Left <= w.Right && w.Right <= 80);
  Check(w.Top >= 1 && w.Top <= w.Bottom && w.Bottom <= 23);
  Check(w.Height == w.Bottom - w.Top + 1 && w.Height <= chat::kBufferRows);
  Check(w.LabelText.size() <= 40);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  auto& env = TheEnv();
  env.Begin();
  const uint8_t mode = data[0] % 4;
  ++data;
  --size;
  core::Session.AnsPath = env.dir.path() + "/";
  for (const char* name : {"duolin0.cfg", "DUOLIN.STA", "DUOLIN.MAC"})
    std::filesystem::remove(env.Path(name));
  // A configuration is always there; the fuzzed one replaces it.
  env.Write("duolin0.cfg", "default\r\n");
  if (mode == 0 || mode == 3) env.Write("duolin0.cfg", data, size);
  if (mode == 1 || mode == 3) env.Write("DUOLIN.STA", data, size);
  if (mode == 2 || mode == 3) env.Write("DUOLIN.MAC", data, size);
  core::Caller.Handle = "Countess";
  core::Caller.SysopAlias = "Sysop";
  env.sim.screen().Window(1, 1, 80, 23);

  chat::ChatState st;
  try {
    chat::ChatSetup(st);
  } catch (const rt::RunTimeError&) {
    std::abort();  // every file here opens and reads
  }
  CheckWindow(chat::Chat.SysopWindow);
  CheckWindow(chat::Chat.CallerWindow);
  Check(st.ScrollStep >= 1 && st.ScrollStep <= chat::Chat.SysopWindow.Height &&
        st.ScrollStep <= chat::Chat.CallerWindow.Height);
  for (const auto& t : st.StatusTexts) Check(t.size() <= 38);
  for (const auto& m : st.Macros)
    Check(!HasLowerCase(m.Key.str()) && m.Key.size() <= 40 && m.Text.size() <= 40);
  host::Screen& scr = env.sim.screen();
  Check(scr.WinTop() == 1 && scr.WinBottom() == 23);

  // Typing in both windows, with the macros and status texts just read.
  core::Session.Node = 1;
  core::OpenChatLog();
  const std::string keys =
      "Hello brb there, \x09"
      "a\x0fthe quick brown fox jumps\r\r\r\x09?x\x08\x08\x08\r";
  for (chat::ChatWindow* w : {&chat::Chat.SysopWindow, &chat::Chat.CallerWindow}) {
    term::GotoXY(w->Left, w->Top);
    for (int round = 0; round < 3; ++round) {
      for (char k : keys) {
        st.Key = static_cast<uint8_t>(k);
        chat::TypeKey(*w, st);
        Check(scr.CursorRow() >= 1 && scr.CursorRow() <= 23);
        Check(w->Row < w->Height && w->Column <= chat::kLineMax);
      }
    }
  }
  core::CloseChatLog();
  std::filesystem::remove(env.Path("DUOLIN1.LOG"));
  return 0;
}
