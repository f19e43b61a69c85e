// duolin-web in a real browser: the real door with a caller on a socket
// pair (its screen played by libvterm), duolin-web on a loopback port, and
// Debian's chromium in headless mode driven through playwright-core
// (tests/web/driver.mjs). The list shows the page and raises a
// notification, Enter opens the node, the sysop's keys reach the caller,
// the caller's reach the browser's screen cell for cell, F2 turns the
// status page, and the list loses the node when the session ends; then the
// same on a phone's screen with its on-screen keys. With --allow-shell,
// Alt-J gives the sysop's shell below the screen, and the chat goes on
// after it.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <regex>
#include <string>

#include "core/caller.h"
#include "e2e/e2e_support.h"
#include "e2e/web_support.h"
#include "support/session_fixture.h"

namespace {

using e2e::Bin;
using e2e::Has;
using e2e::JsonText;
using testing_support::TempDir;

// A row of the browser's screen as the caller's row is read: every
// character beyond ASCII as '?', trailing blanks cut.
std::string AsciiRow(const std::string& utf8) {
  std::string out;
  for (unsigned char c : utf8) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if ((c & 0xC0) != 0x80) {
      out += '?';
    }
  }
  out.erase(out.find_last_not_of(' ') + 1);
  return out;
}

class WebEndToEnd : public e2e::WebDoorTest {
 protected:
  void SetUp() override { Begin({}, {}); }

  void Begin(const std::vector<std::pair<std::string, std::string>>& door_env,
             const std::vector<std::string>& web_args) {
    std::string why;
    if (!e2e::BrowserInstalled(&why)) GTEST_SKIP() << why;
    StartDoor(door_env);
    StartWeb(web_args);
    ASSERT_TRUE(browser_.Start());
  }

  bool Do(const std::string& json) { return browser_.Do(json, Pump()); }
  std::string Value(const std::string& json) {
    std::string v;
    if (!browser_.Call(json, &v, Pump())) ADD_FAILURE() << json << ": " << v;
    return v;
  }
  bool WaitText(const std::string& selector, const std::string& text) {
    return Do(R"({"op":"wait","selector":)" + JsonText(selector) + R"(,"text":)" + JsonText(text) + "}");
  }
  std::vector<std::string> BrowserRows() { return e2e::JsonStrings(Value(R"({"op":"rows"})")); }

  // The browser on the list, the caller paging: the list marks the node,
  // its banner names the caller and a notification was raised.
  void ListShowsThePage(bool mobile) {
    ASSERT_TRUE(Do(std::string(R"({"op":"launch","mobile":)") + (mobile ? "true" : "false") +
                   R"(,"origin":)" + JsonText(Origin()) + "}"))
        << browser_.last_error;
    const std::string url = e2e::JsonStringValue(Value(R"({"op":"goto","url":)" + JsonText(web_.url) + "}"));
    EXPECT_EQ(url, web_.base) << "the token is gone from the address bar";
    ASSERT_TRUE(WaitText("#nodes", "Ada Lovelace")) << browser_.last_error;
    EXPECT_FALSE(Has(Value(R"({"op":"text","selector":"#nodes"})"), "PAGING"));
    CallerTypes("a word\r");
    ASSERT_TRUE(WaitText("#banner", ">>> Node 1 pages: Ada Lovelace, ")) << browser_.last_error;
    EXPECT_TRUE(WaitText("#nodes", "PAGING")) << browser_.last_error;
    const std::string notes = Value(R"({"op":"notifications"})");
    EXPECT_TRUE(Has(notes, "Node 1 pages")) << notes;
    EXPECT_TRUE(Has(notes, "Ada Lovelace is paging you")) << notes;
  }

  // The chat from the caller's side back to the browser, then its end and
  // the list without the node.
  void CallerRepliesAndEnds() {
    CallerTypes("the caller replies");
    ASSERT_TRUE(WaitText("#screen", "the caller replies")) << browser_.last_error;
    // The browser's screen and the caller's agree above the status bar.
    std::vector<std::string> rows;
    ASSERT_TRUE(Until([&] {
      rows = BrowserRows();
      if (rows.size() < 25) return false;
      for (int row = 1; row <= 23; ++row)
        if (AsciiRow(rows[static_cast<std::size_t>(row - 1)]) != term_.RowAscii(row)) return false;
      return true;
    })) << term_.Text();
    CallerTypes("\x11");  // the caller ends the chat and the session
    EXPECT_EQ(WaitDoor(), 0);
    EXPECT_TRUE(WaitText("#line", "the session ended")) << browser_.last_error;
    ASSERT_TRUE(Do(R"({"op":"click","selector":"#back"})")) << browser_.last_error;
    EXPECT_TRUE(WaitText("#state", "No running nodes")) << browser_.last_error;
  }

  e2e::Browser browser_;
};

TEST_F(WebEndToEnd, TheSysopAnswersAPageInTheBrowserAndChats) {
  ListShowsThePage(false);
  // Enter on the list opens the paging node; its console has the focus.
  ASSERT_TRUE(Do(R"({"op":"press","key":"Enter"})")) << browser_.last_error;
  ASSERT_TRUE(Do(R"({"op":"waitUrl","text":"/node/1"})")) << browser_.last_error;
  ASSERT_TRUE(WaitText("#line", "Node 1 PAGES")) << browser_.last_error;
  EXPECT_EQ(e2e::JsonStringValue(Value(R"({"op":"focused"})")), "screen");
  ASSERT_TRUE(Do(R"({"op":"press","key":"Enter"})")) << browser_.last_error;
  ASSERT_TRUE(Until([&] { return Answered(); })) << "Enter answers the page";
  ASSERT_TRUE(WaitText("#line", "typing")) << browser_.last_error;
  ASSERT_TRUE(Do(R"({"op":"type","text":"hello"})")) << browser_.last_error;
  ASSERT_TRUE(Until([&] { return Has(term_.Text(), "hello"); })) << term_.Text();
  // The sysop's window is the upper one: the caller's lower one stays empty.
  int row = 0;
  for (int r = 1; r <= 25 && row == 0; ++r)
    if (Has(term_.RowAscii(r), "hello")) row = r;
  EXPECT_GT(row, 0);
  EXPECT_LT(row, 12) << term_.Text();

  // F2 turns the status bar (the door's two bottom rows, the sysop's only).
  std::vector<std::string> before = BrowserRows();
  ASSERT_GE(before.size(), 25u);
  const std::string caller_bottom = term_.RowAscii(25);
  ASSERT_TRUE(Do(R"({"op":"press","key":"F2"})")) << browser_.last_error;
  ASSERT_TRUE(Until([&] {
    const std::vector<std::string> now = BrowserRows();
    return now.size() >= 25 && (now[23] != before[23] || now[24] != before[24]);
  })) << before[23]
      << "\n"
      << before[24];
  EXPECT_EQ(term_.RowAscii(25), caller_bottom) << "the status bar is not the caller's";
  CallerRepliesAndEnds();
}

TEST_F(WebEndToEnd, OnAPhoneTheOnScreenEnterAnswers) {
  ListShowsThePage(true);
  // A tap on the node's own link opens its console; the on-screen keys show.
  ASSERT_TRUE(Do(R"({"op":"tap","selector":"#nodes a[href='/node/1']"})")) << browser_.last_error;
  ASSERT_TRUE(Do(R"({"op":"waitUrl","text":"/node/1"})")) << browser_.last_error;
  ASSERT_TRUE(WaitText("#line", "Node 1 PAGES")) << browser_.last_error;
  EXPECT_EQ(Value(R"({"op":"visible","selector":"#k-enter"})"), "true");
  ASSERT_TRUE(Do(R"({"op":"tap","selector":"#k-enter"})")) << browser_.last_error;
  ASSERT_TRUE(Until([&] { return Answered(); })) << "the on-screen Enter answers the page";
  // The soft keyboard's field types to the caller.
  ASSERT_TRUE(WaitText("#line", "typing")) << browser_.last_error;
  ASSERT_TRUE(Do(R"({"op":"tap","selector":"#typing"})")) << browser_.last_error;
  ASSERT_TRUE(Do(R"({"op":"type","text":"hi there"})")) << browser_.last_error;
  ASSERT_TRUE(Until([&] { return Has(term_.Text(), "hi there"); })) << term_.Text();
  CallerRepliesAndEnds();
}

// duolin-web started with --allow-shell, the door's shell a plain /bin/sh
// with a prompt of its own: Alt-J in the browser starts it, its text shows
// below the screen, what is typed goes to it and not to the caller, and
// after exit the chat goes on with the door's screen back.
class WebShellEndToEnd : public WebEndToEnd {
 protected:
  void SetUp() override { Begin({{"COMSPEC", "/bin/sh"}, {"PS1", "SHELLPROMPT: "}}, {"--allow-shell"}); }

  std::string ShellText() { return e2e::JsonStringValue(Value(R"({"op":"text","selector":"#shell"})")); }
  // Whether the shell's view has a line that is exactly `line`.
  bool ShellHasLine(const std::string& line) {
    const std::string text = ShellText();
    std::size_t at = 0;
    while (at <= text.size()) {
      const std::size_t nl = std::min(text.find('\n', at), text.size());
      if (text.compare(at, nl - at, line) == 0) return true;
      at = nl + 1;
    }
    return false;
  }
  bool Type(const std::string& text) { return Do(R"({"op":"type","text":)" + JsonText(text) + "}"); }
  bool ShellViewShown() { return Value(R"({"op":"visible","selector":"#shell"})") == "true"; }

  // The chat answered in the browser, the sysop's first words at the caller.
  void AnsweredChat(bool mobile) {
    ListShowsThePage(mobile);
    if (mobile) {
      ASSERT_TRUE(Do(R"({"op":"tap","selector":"#nodes a[href='/node/1']"})")) << browser_.last_error;
    } else {
      ASSERT_TRUE(Do(R"({"op":"press","key":"Enter"})")) << browser_.last_error;
    }
    ASSERT_TRUE(Do(R"({"op":"waitUrl","text":"/node/1"})")) << browser_.last_error;
    ASSERT_TRUE(WaitText("#line", "Node 1 PAGES")) << browser_.last_error;
    ASSERT_TRUE(Do(mobile ? R"({"op":"tap","selector":"#k-enter"})" : R"({"op":"press","key":"Enter"})"))
        << browser_.last_error;
    ASSERT_TRUE(Until([&] { return Answered(); }));
    ASSERT_TRUE(WaitText("#line", "typing")) << browser_.last_error;
    EXPECT_FALSE(ShellViewShown()) << "no shell yet, no shell view";
  }

  // Alt-J: the shell's prompt below the screen, the caller told and shown
  // nothing else.
  void StartsTheShell() {
    PumpCaller(300);
    caller_before_ = CallerRows(1, 22);
    ASSERT_TRUE(Do(R"({"op":"press","key":"Alt+KeyJ"})")) << browser_.last_error;
    ASSERT_TRUE(WaitText("#shell", "SHELLPROMPT: ")) << browser_.last_error << web_.ReadErr();
    EXPECT_TRUE(ShellViewShown());
    EXPECT_TRUE(Has(Value(R"({"op":"text","selector":"#note"})"), "The sysop's shell")) << ShellText();
    const std::string below =
        Value(R"({"op":"eval","js":"document.getElementById('shell').getBoundingClientRect().top >= )"
              R"(document.getElementById('screen').getBoundingClientRect().bottom"})");
    EXPECT_EQ(below, "true") << "the shell's text is below the screen";
    EXPECT_TRUE(Until([&] { return Has(term_.RowAscii(23), "SysOp shelled 2 D0S"); })) << term_.Text();
    // The screen above is the door's, as every console shows it meanwhile.
    EXPECT_TRUE(WaitText("#screen", "Allocated 0 bytes")) << browser_.last_error;
  }

  // The sysop's command with a typo taken back: the view shows the line as
  // the shell has it.
  void TypeTheCommand() {
    ASSERT_TRUE(Type("echo hi-$((6*7))x")) << browser_.last_error;
    ASSERT_TRUE(Do(R"({"op":"press","key":"Backspace"})")) << browser_.last_error;
    ASSERT_TRUE(Do(R"({"op":"press","key":"Enter"})")) << browser_.last_error;
  }

  // The command runs in the shell: its output is in the view, the caller
  // sees none of it.
  void CommandRuns() {
    EXPECT_TRUE(Until([&] { return ShellHasLine("hi-42"); })) << ShellText();
    EXPECT_TRUE(Has(ShellText(), "SHELLPROMPT: echo hi-$((6*7))\n")) << ShellText();
    EXPECT_FALSE(Has(term_.Text(), "hi-")) << term_.Text();
    EXPECT_EQ(CallerRows(1, 22), caller_before_) << "the caller saw more than the notice";
  }

  // After exit the view goes, the notice is blanked at the caller, the
  // door's screen is back in the browser and a key reaches the caller.
  void ChatGoesOn() {
    ASSERT_TRUE(Until([&] { return !ShellViewShown(); })) << ShellText();
    EXPECT_EQ(Value(R"({"op":"visible","selector":"#note"})"), "false");
    EXPECT_TRUE(Until([&] { return !Has(term_.RowAscii(23), "SysOp shelled"); })) << term_.Text();
    EXPECT_TRUE(
        Until([&] { return !Has(Value(R"({"op":"text","selector":"#screen"})"), "Allocated 0 bytes"); }));
    ASSERT_TRUE(WaitText("#line", "typing")) << browser_.last_error;
    ASSERT_TRUE(Type(" back again")) << browser_.last_error;
    EXPECT_TRUE(Until([&] { return Has(term_.Text(), "back again"); })) << term_.Text();
    EXPECT_FALSE(Has(term_.Text(), "exit")) << term_.Text();
    CallerRepliesAndEnds();
  }

  std::string CallerRows(int first, int last) {
    std::string s;
    for (int r = first; r <= last; ++r) s += term_.RowAscii(r) + "\n";
    return s;
  }

  std::string caller_before_;
};

TEST_F(WebShellEndToEnd, AltJGivesTheShellBelowTheScreenAndTheChatGoesOnAfterExit) {
  AnsweredChat(false);
  ASSERT_TRUE(Do(R"({"op":"type","text":"hello"})")) << browser_.last_error;
  ASSERT_TRUE(Until([&] { return Has(term_.Text(), "hello"); })) << term_.Text();
  StartsTheShell();
  TypeTheCommand();
  CommandRuns();
  // Output longer than the door reads from the shell at once: a character of
  // three bytes and a terminal code, two thousand times, arrive whole in
  // the view wherever the reads cut them, the codes left out.
  ASSERT_TRUE(Type("printf '\\342\\224\\200\\033[1m%.0s' $(seq 2000); echo")) << browser_.last_error;
  ASSERT_TRUE(Do(R"({"op":"press","key":"Enter"})")) << browser_.last_error;
  std::string rule;
  for (int i = 0; i < 2000; ++i) rule += "\u2500";
  EXPECT_TRUE(Until([&] { return ShellHasLine(rule); })) << ShellText();
  EXPECT_FALSE(Has(ShellText(), "\uFFFD")) << "a character was cut";
  ASSERT_TRUE(Type("exit")) << browser_.last_error;
  ASSERT_TRUE(Do(R"({"op":"press","key":"Enter"})")) << browser_.last_error;
  ChatGoesOn();
}

TEST_F(WebShellEndToEnd, OnAPhoneTheTypingFieldTypesToTheShell) {
  AnsweredChat(true);
  // Alt-J from a keyboard at the phone; then the field the soft keyboard types in.
  StartsTheShell();
  ASSERT_TRUE(Do(R"({"op":"tap","selector":"#typing"})")) << browser_.last_error;
  TypeTheCommand();
  CommandRuns();
  // A clip pasted from the phone's keyboard comes in one piece, longer than
  // a browser's message may be: it reaches the shell whole, and the browser
  // stays.
  const std::string ys(1500, 'y');
  ASSERT_TRUE(Do(R"({"op":"insertText","text":)" + JsonText("echo " + ys) + "}")) << browser_.last_error;
  ASSERT_TRUE(Do(R"({"op":"press","key":"Enter"})")) << browser_.last_error;
  EXPECT_TRUE(Until([&] { return ShellHasLine(ys); }))
      << ShellText() << Value(R"({"op":"text","selector":"#line"})");
  EXPECT_TRUE(ShellViewShown());
  ASSERT_TRUE(Type("exit")) << browser_.last_error;
  ASSERT_TRUE(Do(R"({"op":"press","key":"Enter"})")) << browser_.last_error;
  ChatGoesOn();
}

// The browser that has the shell goes back to the list: the door hangs the
// shell up, the caller's notice goes, and the node's console opened again
// chats on.
TEST_F(WebShellEndToEnd, TheShellEndsWhenItsBrowserLeavesAndTheChatGoesOn) {
  AnsweredChat(false);
  StartsTheShell();
  ASSERT_TRUE(Type("echo pid=$$")) << browser_.last_error;
  ASSERT_TRUE(Do(R"({"op":"press","key":"Enter"})")) << browser_.last_error;
  std::smatch m;
  const std::regex pid_re("\npid=([0-9]+)\n");
  std::string text;
  ASSERT_TRUE(Until([&] {
    text = ShellText();
    return std::regex_search(text, m, pid_re);
  })) << text;
  const pid_t shell = static_cast<pid_t>(std::stol(m[1]));
  ASSERT_EQ(kill(shell, 0), 0) << "the shell runs";
  ASSERT_TRUE(Do(R"({"op":"click","selector":"#back"})")) << browser_.last_error;
  EXPECT_TRUE(Until([&] { return kill(shell, 0) != 0; })) << "the shell was not hung up";
  EXPECT_TRUE(Until([&] { return !Has(term_.RowAscii(23), "SysOp shelled"); })) << term_.Text();
  ASSERT_TRUE(WaitText("#nodes", "In chat")) << Value(R"({"op":"text","selector":"#nodes"})");
  ASSERT_TRUE(Do(R"({"op":"click","selector":"#nodes a[href='/node/1']"})")) << browser_.last_error;
  ASSERT_TRUE(Do(R"({"op":"waitUrl","text":"/node/1"})")) << browser_.last_error;
  ASSERT_TRUE(WaitText("#line", "Node 1 |")) << browser_.last_error;
  // The only console again: its keys go to the chat.
  ASSERT_TRUE(WaitText("#line", "typing")) << browser_.last_error;
  EXPECT_FALSE(ShellViewShown());
  ASSERT_TRUE(Type(" back again")) << browser_.last_error;
  EXPECT_TRUE(Until([&] { return Has(term_.Text(), "back again"); })) << term_.Text();
  CallerRepliesAndEnds();
}

// A second browser opens the node while the first has the shell: it shows
// the door's screen and none of the shell's text, and takes the keyboard;
// the first one's keys still go to its shell. After exit the second chats
// on.
TEST_F(WebShellEndToEnd, AnotherBrowserOnTheNodeSeesTheDoorsScreenAndNotTheShell) {
  AnsweredChat(false);
  StartsTheShell();
  ASSERT_TRUE(Do(R"({"op":"launch","mobile":false})")) << browser_.last_error;
  Value(R"({"op":"goto","url":)" + JsonText(web_.url) + "}");
  Value(R"({"op":"goto","url":)" + JsonText(web_.base + "node/1") + "}");
  ASSERT_TRUE(WaitText("#line", "typing")) << browser_.last_error;
  EXPECT_TRUE(WaitText("#screen", "Allocated 0 bytes")) << browser_.last_error;
  ASSERT_TRUE(Do(R"({"op":"use","page":0})")) << browser_.last_error;
  ASSERT_TRUE(WaitText("#line", "watching")) << browser_.last_error;
  TypeTheCommand();
  CommandRuns();
  ASSERT_TRUE(Do(R"({"op":"use","page":1})")) << browser_.last_error;
  EXPECT_FALSE(ShellViewShown());
  EXPECT_EQ(ShellText(), "");
  EXPECT_FALSE(Has(Value(R"({"op":"text","selector":"#screen"})"), "hi-"))
      << "the shell's text on the screen";
  ASSERT_TRUE(Do(R"({"op":"use","page":0})")) << browser_.last_error;
  ASSERT_TRUE(Type("exit")) << browser_.last_error;
  ASSERT_TRUE(Do(R"({"op":"press","key":"Enter"})")) << browser_.last_error;
  ASSERT_TRUE(Until([&] { return !ShellViewShown(); })) << ShellText();
  EXPECT_TRUE(Until([&] { return !Has(term_.RowAscii(23), "SysOp shelled"); })) << term_.Text();
  ASSERT_TRUE(Do(R"({"op":"use","page":1})")) << browser_.last_error;
  ASSERT_TRUE(Type(" back again")) << browser_.last_error;
  EXPECT_TRUE(Until([&] { return Has(term_.Text(), "back again"); })) << term_.Text();
  CallerRepliesAndEnds();
}

}  // namespace
