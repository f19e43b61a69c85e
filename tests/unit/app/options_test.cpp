// The program's own options: --help and --version win wherever they stand,
// the known "--" options pass, anything else that starts with "--" is an
// error with a hint; DOS options and plain words are the session's.
#include "app/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Action = app::OptionCheck::Action;

TEST(ProgramOptions, HelpVersionKnownAndUnknownOptions) {
  // Each row gives a command line and the action it must lead to. "--bogus" ahead of "--help"
  // still gives help, so an error found early must not end the scan. "--Line=stdio" is refused
  // because the long names are matched with their case, and a bare "--line" is refused because it
  // has no value.
  struct Case {
    std::vector<std::string> args;
    Action action;
    const char* says;  // part of the message
  } cases[] = {
      {{}, Action::kRun, ""},
      {{"/N2", "/F", "-l", "/Dc:\\dorinfo1.def", "junk"}, Action::kRun, ""},
      {{"--line=tcp:2323", "--terminal=none", "/N3"}, Action::kRun, ""},
      {{"--line=bogus"}, Action::kRun, ""},  // the line's value is checked when it is taken
      {{"--help"}, Action::kHelp, ""},
      {{"/N2", "--version"}, Action::kVersion, ""},
      {{"--bogus", "--help"}, Action::kHelp, ""},
      {{"--bogus"}, Action::kError, "unknown option --bogus"},
      {{"/N2", "--Line=stdio"}, Action::kError, "unknown option --Line=stdio"},
      {{"--line"}, Action::kError, "--line=LINE"},
      {{"--terminal=curses"}, Action::kError, "--terminal=none"},
      {{"--charset=utf8", "--charset=auto", "--charset=cp437"}, Action::kRun, ""},
      {{"--charset=latin1"}, Action::kError, "--charset takes cp437, utf8 or auto"},
      {{"--charset"}, Action::kError, "--charset takes"},
      {{"-h"}, Action::kHelp, ""},
      {{"/N2", "-?"}, Action::kHelp, ""},
      {{"/?", "--bogus"}, Action::kHelp, ""},
      {{"-V"}, Action::kVersion, ""},
      {{"--home=/srv/duolin", "/N2"}, Action::kRun, ""},
      {{"--home="}, Action::kError, "--home needs a directory: --home=DIR"},
      {{"--home"}, Action::kError, "--home=DIR"},
  };
  // All arguments are joined into one string, since the rows have no names of their own and a
  // failure must show which one it came from.
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += a + " ";
    const app::OptionCheck r = app::CheckOptions(c.args);
    EXPECT_EQ(r.action, c.action) << shown;
    // The text matters for errors alone; in the other rows says is empty and is not looked at. An
    // error has to hold both its own wording and the pointer to the help.
    if (c.action == Action::kError) {
      EXPECT_NE(r.message.find(c.says), std::string::npos) << shown << ": " << r.message;
      EXPECT_NE(r.message.find("duolin --help"), std::string::npos) << "a hint: " << r.message;
    }
  }
}

// A BBS passes options of its own: the door ignores every DOS-style option
// but /N /F /L /D and names each of them once.
TEST(ProgramOptions, UnknownDosOptionsAreNamedOnce) {
  // The first row mixes cases and both prefixes, "-f" and "/l", and none of them may land in the
  // ignored list. In the second row "/X" comes twice but is listed once, at its first place, while
  // "/N1" is left out: /X /N1 /X -v / /3 becomes /X -v / /3. A lone "/" counts as an option too.
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> ignored;
    const char* note;
  } cases[] = {
      {{"/N2", "-f", "/l", "-Dx.def", "plain", "--line=stdio"}, {}, ""},
      {{"/X", "/N1", "/X", "-v", "/", "/3"}, {"/X", "-v", "/", "/3"}, "ignoring the options /X -v / /3 ("},
      {{"/H"}, {"/H"}, "ignoring the option /H ("},
  };
  for (const Case& c : cases) {
    const app::OptionCheck r = app::CheckOptions(c.args);
    EXPECT_EQ(r.action, Action::kRun);
    EXPECT_EQ(r.ignored, c.ignored);
    const std::string note = app::IgnoredNote(r);
    // rfind with position 0 asks whether the note begins with the expected text, which pins the
    // singular "option" for one name and the plural for several.
    EXPECT_EQ(note.rfind(c.note, 0), 0u) << note;
    if (!c.ignored.empty()) {
      EXPECT_NE(note.find("/N /F /L /D"), std::string::npos) << note;
    }
  }
}

TEST(ProgramOptions, UsageNamesEveryOptionAndSetting) {
  const std::string usage = app::UsageText();
  // Plain substrings, found anywhere in the text. The exit codes carry a blank on both sides so
  // that the same digits inside a longer number do not count.
  for (const char* must : {"/N<node>",
                           "/F",
                           "/L",
                           "/D<file>",
                           "--line=LINE",
                           "fd:N",
                           "stdio",
                           "PATH[,nodcd][,RATE]",
                           "tcp:[HOST:]PORT",
                           "--terminal=none",
                           "--help",
                           "--version",
                           "-h",
                           "-?",
                           "/?",
                           "-V",
                           "--home=DIR",
                           "EZY",
                           "TASK",
                           "TZ",
                           "DUOLIN_DRIVES",
                           "DUOLIN_LINE",
                           "DUOLIN_CONSOLE_DIR",
                           "PATH.ANS",
                           "PATH.PAGE",
                           "PATH.ANIM",
                           "Exit codes",
                           " 66 ",
                           " 73 ",
                           " 78 ",
                           app::kVersionLine}) {
    EXPECT_NE(usage.find(must), std::string::npos) << must;
  }
  std::size_t start = 0;
  // The step sets start to the character after the last newline and searches from there, so nl -
  // start is the line's length without its newline. With newlines at 10 and 25 the lines measure
  // 10 and 14.
  for (std::size_t nl = usage.find('\n'); nl != std::string::npos; nl = usage.find('\n', start = nl + 1)) {
    EXPECT_LE(nl - start, 80u) << "fits an 80-column terminal: " << usage.substr(start, nl - start);
  }
}

}  // namespace
