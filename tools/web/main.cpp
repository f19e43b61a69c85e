// duolin-web: the sysop's console in a web browser.
#include <string>
#include <vector>

#include "web/server.h"

int main(int argc, char** argv) { return web::RunWebServer(std::vector<std::string>(argv + 1, argv + argc)); }
