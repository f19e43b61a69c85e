// duolin: one chat-door session for one caller on one node.
#include <cstdio>
#include <string>
#include <vector>

#include "app/options.h"
#include "app/run.h"
#include "core/runtime.h"
#include "core/session.h"
#include "host/linux/host.h"
#include "host/version.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  const app::OptionCheck options = app::CheckOptions(args);
  switch (options.action) {
    case app::OptionCheck::Action::kHelp:
      std::fputs(app::UsageText().c_str(), stdout);
      return 0;
    case app::OptionCheck::Action::kVersion:
      std::fputs(host::VersionText("duolin").c_str(), stdout);
      return 0;
    case app::OptionCheck::Action::kError:
      std::fprintf(stderr, "duolin: %s\n", options.message.c_str());
      return rt::exitcode::kBadCommandLine;
    case app::OptionCheck::Action::kRun:
      if (!options.ignored.empty()) std::fprintf(stderr, "duolin: %s\n", app::IgnoredNote(options).c_str());
      break;
  }
  std::string error;
  std::unique_ptr<host::Host> h = host::MakeRealHost(args, &error);
  if (!h) {
    std::fprintf(stderr, "duolin: %s\n", error.c_str());
    // A line that cannot be taken: say what chose it.
    if (error.rfind("line ", 0) == 0)
      std::fprintf(stderr, "duolin: the line is set by --line=LINE, else DUOLIN_LINE (see duolin --help)\n");
    return rt::exitcode::kBadCommandLine;
  }
  int code = app::RunProgram(*h, args);
  h->RestoreTerminal();
  // A planted link the door would not follow: named once the terminal is back.
  for (const std::string& note : h->files().RefusedLinks())
    std::fprintf(stderr, "duolin: %s\n", note.c_str());
  if (!app::EndNote().empty()) std::fprintf(stderr, "%s\n", app::EndNote().c_str());
  return code;
}
