// The Linux program's own options, looked at before a session starts:
// --help and --version (and their short forms), a check that every "--"
// option is one the program knows (the DOS options /N /F /L /D never start
// with "--"), and the DOS-style options the door ignores.
#pragma once

#include <string>
#include <vector>

namespace app {

// The version line the program writes at start and for --version.
inline constexpr const char* kVersionLine = "DUOLIN version 0.20";

struct OptionCheck {
  enum class Action { kRun, kHelp, kVersion, kError };
  Action action = Action::kRun;
  std::string message;  // kError: what is wrong, with a hint
  // kRun: the DOS-style options the door does not know, each once.
  std::vector<std::string> ignored = {};
};

// args without the program name.
OptionCheck CheckOptions(const std::vector<std::string>& args);

// The one line for standard error that names the ignored options; empty
// when there are none.
std::string IgnoredNote(const OptionCheck& check);

// Every option, the settings and variables that matter, and the exit codes.
std::string UsageText();

}  // namespace app
