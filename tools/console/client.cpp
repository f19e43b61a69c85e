// duolin-console's command line: which of its modes runs (the listing, the
// live node list or the wait for a page, attached to a node).
#include "console/client.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "console/attached.h"
#include "console/common.h"
#include "console/list.h"
#include "console/sound.h"
#include "console/wait.h"
#include "host/linux/console_dir.h"
#include "host/version.h"

namespace console_client {

using host::ChooseConsoleDir;
using host::ConsoleDirChoice;
using host::VersionText;

namespace {

// The caller picks the stream: stdout when help was asked for, stderr after an argument that was
// not understood.
void Usage(FILE* to) {
  Say(to,
      "usage: duolin-console [--dir=DIR] [--sound=WAY] [--wait | -w NODE | NODE]\n"
      "       duolin-console --help | --version\n"
      "  without NODE: lists the running nodes; on a terminal it stays, marks a node\n"
      "  that pages and rings; Enter attaches to it, 1-9 to that node, q quits\n"
      "  --wait: waits quietly until a node pages, then attaches to it (Enter answers)\n"
      "  NODE: attaches to that node's screen and keyboard (-w: watch only)\n"
      "  WAY: how the node's tones sound here: auto (the console's beeper, else the\n"
      "  sound device, else the terminal bell), vt, alsa, bell, off\n"
      "  attached: Ctrl-] then d detaches; s, n, c toggle Scroll, Num and Caps Lock;\n"
      "  k takes the keyboard; r redraws; Ctrl-] twice types Ctrl-]\n"
      "  DIR: the sockets' directory (else $DUOLIN_CONSOLE_DIR, $XDG_RUNTIME_DIR/duolin,\n"
      "  /tmp/duolin-<uid>; one not this user's alone: ~/.duolin-console, as the door)\n");
}

}  // namespace

// Arguments are taken left to right and the first that settles the matter returns: "3 --help"
// prints the help, "3 4 --help" fails on the 4. Exit code 2 means an unusable command line.
int RunConsoleClient(const std::vector<std::string>& args) {
  std::string dir_opt;
  bool watch = false;
  bool wait = false;
  // --sound= is parsed inside its branch's condition, hence that empty body; a way that
  // ParseSoundWay rejects falls through to the unknown argument error.
  SoundWay way = SoundWay::kAuto;
  // -1 stands for no node given, since 0 is a valid one.
  int node = -1;
  for (const std::string& a : args) {
    if (a == "-h" || a == "--help") {
      Usage(stdout);
      return 0;
    } else if (a == "-V" || a == "--version") {
      Say(stdout, VersionText("duolin-console"));
      return 0;
    } else if (a == "-w" || a == "--watch") {
      watch = true;
    } else if (a == "--wait") {
      wait = true;
    } else if (a.rfind("--sound=", 0) == 0 && ParseSoundWay(a.substr(8), &way)) {
    } else if (a == "--no-sound") {
      way = SoundWay::kOff;
    } else if (a.rfind("--dir=", 0) == 0) {
      dir_opt = a.substr(6);
    } else if (!a.empty() && std::all_of(a.begin(), a.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      // A node is what the door's /N gives: 0 to 255.
      if (a.size() > 3 || std::atoi(a.c_str()) > 255) {
        // The length is tested first, so atoi sees three digits at most and cannot overflow. 007
        // is node 7, but 0007 is refused.
        Say(stderr, "duolin-console: node number " + a + " is out of range (0 to 255)\n");
        return 2;
      }
      if (node >= 0) {
        Say(stderr, "duolin-console: one node at a time (" + std::to_string(node) + " and " + a + ")\n");
        return 2;
      }
      node = std::atoi(a.c_str());
    } else {
      Say(stderr, "duolin-console: unknown argument: " + a + "\n");
      Usage(stderr);
      return 2;
    }
  }
  // Checked after the loop, so the order of the two arguments does not matter.
  if (wait && node >= 0) {
    Say(stderr, "duolin-console: --wait takes no node\n");
    return 2;
  }
  // The door's own choice of place, so that a squatted one is passed over alike.
  const ConsoleDirChoice place = ChooseConsoleDir(dir_opt, false);
  // A note alone does not stop the program; only an empty directory does, and the note is printed
  // before that exit.
  if (!place.note.empty()) Say(stderr, "duolin-console: " + place.note + "\n");
  if (place.dir.empty()) return 1;
  const std::string& dir = place.dir;
  const bool terminal = isatty(STDIN_FILENO) && isatty(STDOUT_FILENO);
  // With input or output redirected, the listing is printed once instead of staying on the screen.
  if (node < 0 && !wait && !terminal) return List(dir);
  if (wait && !terminal) {
    Say(stderr, "duolin-console: --wait needs a terminal to attach in\n");
    return 1;
  }
  // Must outlive the call it is passed to: an attached console keeps the pointer and still uses it
  // in its destructor.
  ConsoleSound sound(way, STDOUT_FILENO, nullptr);
  if (node < 0) return Watch(dir, place.note, wait, &sound);
  // A node given without a terminal gets this far; Attach makes that check itself and returns 1.
  return Attach(dir, node, watch, &sound);
}

}  // namespace console_client
