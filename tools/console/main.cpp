// duolin-console: the sysop's screen and keyboard for a running node.
#include <string>
#include <vector>

#include "console/client.h"

int main(int argc, char** argv) {
  return console_client::RunConsoleClient(std::vector<std::string>(argv + 1, argv + argc));
}
