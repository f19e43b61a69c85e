#include "app/options.h"

namespace app {

namespace {

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

OptionCheck Error(const std::string& what) {
  return OptionCheck{OptionCheck::Action::kError, what + "\nTry 'duolin --help' for the options."};
}

}  // namespace

OptionCheck CheckOptions(const std::vector<std::string>& args) {
  for (const std::string& a : args) {
    if (!StartsWith(a, "--")) continue;  // the DOS options and anything else, as the DOS parser has it
    if (a == "--help") return OptionCheck{OptionCheck::Action::kHelp, ""};
    if (a == "--version") return OptionCheck{OptionCheck::Action::kVersion, ""};
  }
  for (const std::string& a : args) {
    if (!StartsWith(a, "--")) continue;
    if (StartsWith(a, "--line=")) continue;  // its value is checked when the line is taken
    if (a == "--terminal=none") continue;
    if (a == "--charset=cp437" || a == "--charset=utf8" || a == "--charset=auto") continue;
    if (StartsWith(a, "--charset")) return Error("--charset takes cp437, utf8 or auto: --charset=auto");
    if (a == "--line") return Error("--line needs a value: --line=LINE");
    if (StartsWith(a, "--terminal")) return Error("--terminal takes one value: --terminal=none");
    return Error("unknown option " + a);
  }
  return OptionCheck{};
}

std::string UsageText() {
  return std::string(kVersionLine) +
         " - a sysop chat door: one session for one caller on one node.\n"
         "\n"
         "usage: duolin [/N<node>] [/F] [/L] [/D<file>] [--line=LINE] [--terminal=none]\n"
         "              [--charset=cp437|utf8|auto]\n"
         "       duolin --help | --version\n"
         "\n"
         "DOS-style options (also with '-', the letter in either case):\n"
         "  /N<node>  node number 0-255 (default 1); names KQLOG.<node>, exitinfo.<node>,\n"
         "            dorinfo<node>.DEF, DUOLIN<node>.LOG and the node's ONLINE.BBS slot\n"
         "  /F        forced chat: straight into the chat, no page\n"
         "  /L        local session: the line is not opened\n"
         "  /D<file>  read this DORINFO file, or a DOOR32.SYS (no Ezycom; logs in the\n"
         "            program's directory)\n"
         "\n"
         "Linux options:\n"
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
         "  --help           this text\n"
         "  --version        the version\n"
         "\n"
         "Settings and variables:\n"
         "  EZY                the Ezycom system directory: CONFIG.EZY, CONSTANT.EZY,\n"
         "                     the drop files, orvane.ctl, the logs, error.kq\n"
         "  TASK               the Ezycom node (CONFIG.<node> when it exists)\n"
         "  TZ                 the time zone of the chat clock\n"
         "  DUOLIN_DRIVES      DOS drives on Linux, e.g. C=/srv/ezy;D=/srv/dos\n"
         "  DUOLIN_LINE        the line, as --line\n"
         "  DUOLIN_CHARSET     the caller's characters, as --charset\n"
         "  DUOLIN_NO_DCD=1    a serial line without carrier detect (null modem)\n"
         "  DUOLIN_COM_PREFIX  device prefix for the drop file's port (/dev/ttyS)\n"
         "  DUOLIN_CONSOLE_DIR the sysop consoles' socket directory (else\n"
         "                     $XDG_RUNTIME_DIR/duolin, else /tmp/duolin-<uid>; one\n"
         "                     not this user's alone: ~/.duolin-console)\n"
         "  orvane.ctl         [DUOLIN] section: NOEZY, NOPAGE, PATH.ANS (chat and\n"
         "                     page screens), PATH.PAGE (tunes), MAXCFG, CHATTIME.*,\n"
         "                     CHARCOUNTER.COL, CHARSET\n"
         "\n"
         "The sysop attaches with duolin-console <node>.\n"
         "Exit code: 0 for every orderly end, the run-time error's number after one\n"
         "(see error.kq), 2 for a bad option or a line that cannot be taken.\n";
}

}  // namespace app
