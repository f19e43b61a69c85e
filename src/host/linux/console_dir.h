// Where the sysop consoles' sockets live. The door, duolin-console and
// duolin-web all choose the directory here, so that they meet in one place
// and none of them trusts a place another user could have made first.
//
// The usual place is the setting (--dir= or DUOLIN_CONSOLE_DIR), else
// $XDG_RUNTIME_DIR/duolin, else /tmp/duolin-<uid>. It is used when it is a
// directory of this user with no access for anybody else, looked at without
// following a link (the door makes it, 0700, when it is missing). Anything
// else there (another user's directory, a file, a link, a directory open to
// others) is passed over for a private fallback: $XDG_RUNTIME_DIR/duolin-console
// when the runtime directory is this user's alone, else ~/.duolin-console.
#pragma once

#include <string>
#include <string_view>

namespace host {

// What the choice depends on; ConsoleDirInputsNow() fills it from the process.
struct ConsoleDirInputs {
  std::string setting;      // --dir= or DUOLIN_CONSOLE_DIR; empty: none
  std::string runtime_dir;  // $XDG_RUNTIME_DIR
  std::string home;         // $HOME, else the user's home in the password file
  unsigned uid = 0;         // the effective user
};
// option: a program's own --dir= value (empty: DUOLIN_CONSOLE_DIR is read).
ConsoleDirInputs ConsoleDirInputsNow(std::string_view option);

struct ConsoleDirChoice {
  std::string dir;  // where the sockets are; empty when no safe place was found
  // One line for the sysop (standard error, the node log) when the usual
  // place was passed over, or why there is no place at all; empty otherwise.
  std::string note;
};

// make: the door's choice, which makes a missing directory (0700). Without
// it (a console) nothing is made: a missing usual place is chosen when this
// user could make it there, as the door will.
ConsoleDirChoice ChooseConsoleDir(const ConsoleDirInputs& in, bool make);

// The one call of every program: the choice from this process's environment.
ConsoleDirChoice ChooseConsoleDir(std::string_view option, bool make);

// Whether a console may use the sockets in `dir` (looked at again before each
// use, as the directory may have changed): a directory of this user's or
// root's that nobody else may write to, not a link. Another user's directory
// could hold a socket that is not a door at all, and the sysop's keys must
// not go there. false with the reason in *why.
bool ConsoleDirTrusted(const std::string& dir, std::string* why);

}  // namespace host
