/*
 * Judges the command line before anything acts on it, and holds the texts that go with the
 * verdict. CheckOptions returns one OptionCheck: help, version, an error with its message, or a
 * normal run with the list of DOS-style options that are not the door's. IgnoredNote turns that
 * list into one sentence, and UsageText is the help page. Nothing is opened, stored or printed
 * here, and accepted values are not kept, so whoever uses them has to read the arguments again.
 */
#include "app/options.h"

namespace app {

namespace {

// The search may match at position 0 only, so a prefix further inside the argument does not count.
// An argument equal to the prefix matches too.
bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// Adds the hint as a second line, so callers pass a message without a newline at its end.
OptionCheck Error(const std::string& what) {
  return OptionCheck{OptionCheck::Action::kError, what + "\nTry 'duolin --help' for the options."};
}

}  // namespace

// Two passes, so that a request for help wins over a mistake anywhere on the line: "--bad --help"
// gives help, not an error. Between help and version the first one given wins. In the second pass
// the first bad argument ends the check, and ignored options found before it are dropped with run.
OptionCheck CheckOptions(const std::vector<std::string>& args) {
  for (const std::string& a : args) {
    if (a == "--help" || a == "-h" || a == "-?" || a == "/?")
      return OptionCheck{OptionCheck::Action::kHelp, ""};
    if (a == "--version" || a == "-V") return OptionCheck{OptionCheck::Action::kVersion, ""};
  }
  OptionCheck run;
  for (const std::string& a : args) {
    // With a single dash or a slash nothing is an error, as a BBS may pass options of its own;
    // with two dashes everything must be known. Plain words and empty arguments are skipped
    // without a note.
    if (!StartsWith(a, "--")) {
      // A DOS-style option the door does not know is the BBS's own: it is
      // ignored, as the DOS parser has it, but named once.
      if (a.empty() || (a[0] != '/' && a[0] != '-')) continue;
      // Clearing bit 0x20 makes a small letter a capital: 'n' (0x6E) becomes 'N' (0x4E). Only this
      // one letter is looked at, so "-node" passes as N. A lone "/" or "-" has no letter, gets
      // '\0' and lands in the ignored list.
      const char letter = a.size() < 2 ? '\0' : static_cast<char>(a[1] & ~0x20);
      if (letter == 'D' || letter == 'F' || letter == 'L' || letter == 'N') continue;
      bool seen = false;
      // Compares the exact spelling, so "/X" twice is named once, while "/X" and "-x" are named
      // both. The list keeps the order of the command line.
      for (const std::string& i : run.ignored) seen = seen || i == a;
      if (!seen) run.ignored.push_back(a);
      continue;
    }
    if (StartsWith(a, "--line=")) continue;  // its value is checked when the line is taken
    if (a == "--terminal=none") continue;
    if (a == "--charset=cp437" || a == "--charset=utf8" || a == "--charset=auto") continue;
    // The prefix is seven characters long, so the size test asks for at least one character of
    // directory; whether it exists is not looked at here.
    if (StartsWith(a, "--home=") && a.size() > 7) continue;
    // The accepted forms have to be tested above these lines, because the prefixes here also match
    // them. What is left is a wrong or missing value, such as "--charset=latin1", and gets a
    // message that shows the right form.
    if (StartsWith(a, "--charset")) return Error("--charset takes cp437, utf8 or auto: --charset=auto");
    // An exact match, unlike its neighbours: "--lines" goes on to the unknown option message
    // below.
    if (a == "--line") return Error("--line needs a value: --line=LINE");
    if (StartsWith(a, "--home")) return Error("--home needs a directory: --home=DIR");
    if (StartsWith(a, "--terminal")) return Error("--terminal takes one value: --terminal=none");
    return Error("unknown option " + a);
  }
  return run;
}

// Empty when nothing was ignored, so the caller can test the result before printing. One option
// gives "ignoring the option /X", two give "ignoring the options /X /B", each followed by the
// door's own letters. No newline is added.
std::string IgnoredNote(const OptionCheck& check) {
  if (check.ignored.empty()) return {};
  std::string list;
  for (const std::string& a : check.ignored) list += (list.empty() ? "" : " ") + a;
  return (check.ignored.size() == 1 ? "ignoring the option " : "ignoring the options ") + list +
         " (DUOLIN's own are /N /F /L /D; see duolin --help)";
}

// The forms listed here repeat what CheckOptions accepts: the four letters, the three character
// sets and the spellings of help and version. A change to one needs the same change in the other.
// The text ends with a newline of its own.
std::string UsageText() {
  return std::string(kVersionLine) +
         " - a sysop chat door: one session for one caller on one node.\n"
         "\n"
         "usage: duolin [/N<node>] [/F] [/L] [/D<file>] [--home=DIR] [--line=LINE]\n"
         "              [--terminal=none] [--charset=auto|utf8|cp437]\n"
         "       duolin --help | -h | -? | /?      duolin --version | -V\n"
         "\n"
         "DOS-style options (also with '-', the letter in either case):\n"
         "  /N<node>  node number 0-255 (default 1); names KQLOG.<node>, exitinfo.<node>,\n"
         "            dorinfo<node>.DEF, DUOLIN<node>.LOG and the node's ONLINE.BBS slot\n"
         "  /F        forced chat: straight into the chat, no page\n"
         "  /L        local session: the line is not opened\n"
         "  /D<file>  read this DORINFO file, or a DOOR32.SYS (no Ezycom; orvane.ctl,\n"
         "            the logs and error.kq in the door's home)\n"
         "  Other DOS-style options (a BBS's own) are ignored and named on standard error.\n"
         "\n"
         "Linux options:\n"
         "  --home=DIR       the door's home (default: the program's directory): its\n"
         "                   orvane.ctl, screens, tunes and logs with /D; relative\n"
         "                   PATH.ANS, PATH.PAGE and PATH.ANIM start there\n"
         "  --line=LINE      the caller's line, one of\n"
         "        fd:N                 an inherited socket or pipe (telnet on sockets)\n"
         "        stdio                standard input and output (ssh, socat)\n"
         "        PATH[,nodcd][,RATE]  a serial device or pty, or a link to one\n"
         "        tcp:[HOST:]PORT      listens on loopback, takes one telnet caller\n"
         "                   without it: $DUOLIN_LINE, else the comm handle of a\n"
         "                   DOOR32.SYS, else standard input when it is a socket,\n"
         "                   else /dev/ttyS<ComPort-1> of the drop file\n"
         "  --terminal=none  no local screen, even when started in a terminal\n"
         "  --charset=SET    the caller's characters: auto (default: ask the caller's\n"
         "                   terminal), utf8, or cp437\n"
         "  --help, -h, -?, /?  this text\n"
         "  --version, -V       the version\n"
         "\n"
         "Settings and variables:\n"
         "  EZY                the Ezycom system directory: CONFIG.EZY, CONSTANT.EZY,\n"
         "                     the drop files, orvane.ctl, the logs, error.kq\n"
         "  TASK               the Ezycom node (CONFIG.<node> when it exists)\n"
         "  TZ                 the time zone of the chat clock\n"
         "  COMSPEC, SHELL     the sysop's shell (Alt-J): COMSPEC, else SHELL\n"
         "  DUOLIN_HOME        the door's home, as --home\n"
         "  DUOLIN_DRIVES      DOS drives on Linux, e.g. C=/srv/ezy;D=/srv/dos\n"
         "  DUOLIN_LINE        the line, as --line\n"
         "  DUOLIN_CHARSET     the caller's characters, as --charset\n"
         "  DUOLIN_NO_DCD=1    a serial line without carrier detect (null modem)\n"
         "  DUOLIN_COM_PREFIX  device prefix for the drop file's port (/dev/ttyS)\n"
         "  DUOLIN_SPEAKER     where the tones go: auto, console, vt, pcspkr[:DEVICE],\n"
         "                     wav:FILE, none (docs/console.md)\n"
         "  DUOLIN_PAGE_COMMAND a program of the sysop's run at every page\n"
         "  DUOLIN_CLOCK_RATE  a test aid: the door's clocks run N (2-1000) times fast\n"
         "  DUOLIN_MAILBOX_INTERVAL a test aid: 1 looks for online messages at the\n"
         "                     interval, not from the kernel's notice\n"
         "  TERM               the local screen's terminal type\n"
         "  DUOLIN_CONSOLE_DIR the sysop consoles' socket directory (else\n"
         "                     $XDG_RUNTIME_DIR/duolin, else /tmp/duolin-<uid>; one\n"
         "                     not this user's alone: $HOME/.duolin-console)\n"
         "  orvane.ctl         [DUOLIN] section: NOEZY, NOPAGE, PATH.ANS (chat and\n"
         "                     page screens), PATH.PAGE (tunes), PATH.ANIM (online-\n"
         "                     message animations), MAXCFG, CHATTIME.*, CHARCOUNTER.COL,\n"
         "                     CHARSET, SYSOP\n"
         "\n"
         "The sysop attaches with duolin-console <node>.\n"
         "Exit codes:\n"
         "   0  every orderly end (also a caller gone before the session began)\n"
         "   2  a bad option, or a line that cannot be taken\n"
         "  66  no session: the drop file is missing or cannot be read\n"
         "  73  no session: the node log cannot be created\n"
         "  78  no session: the door's home is not a directory\n"
         "  any other: the run-time error of that number (see error.kq)\n";
}

}  // namespace app
