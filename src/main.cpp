// duolin: one chat-door session for one caller on one node.
#include <cstdio>
#include <string>
#include <vector>

#include "app/run.h"
#include "core/session.h"
#include "host/linux/host.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string error;
  std::unique_ptr<host::Host> h = host::MakeRealHost(args, &error);
  if (!h) {
    std::fprintf(stderr, "duolin: %s\n", error.c_str());
    return 2;
  }
  int code = app::RunProgram(*h, args);
  h->RestoreTerminal();
  return code;
}
