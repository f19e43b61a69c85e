// What duolin-web's end-to-end tests share: the server as a child with the
// address it printed, and the browser (tests/web/driver.mjs: Debian's
// chromium through playwright-core) as a child spoken to a line at a time.
// Every wait keeps the caller's side read through `pump`.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace e2e {

// duolin-web started on a loopback port of its own; url is the line it
// printed (the list's address with the token).
struct WebServer {
  pid_t pid = -1;
  std::string url;
  std::string base;  // the url without its query
  std::string err;   // its standard error, once it ended
  int err_fd = -1;
  bool Start(const std::vector<std::string>& args, const std::string& console_dir,
             const std::function<void()>& pump);
  // Its exit code when it ended by itself within the bound (-1 otherwise).
  int WaitEnd(const std::function<void()>& pump, int timeout_ms = 20000);
  ~WebServer();
};

// Whether node and chromium are there to drive a browser.
bool BrowserInstalled(std::string* why);

class Browser {
 public:
  Browser() = default;
  ~Browser();
  Browser(const Browser&) = delete;
  Browser& operator=(const Browser&) = delete;
  bool Start();
  // One command (a JSON object); true with its value's JSON in *value, or
  // false with the driver's error there.
  bool Call(const std::string& json, std::string* value, const std::function<void()>& pump,
            int timeout_ms = 60000);
  // The same when only success matters; the error is kept in last_error.
  bool Do(const std::string& json, const std::function<void()>& pump, int timeout_ms = 60000);
  std::string last_error;

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  std::string buf_;
};

// A JSON string literal for a command.
std::string JsonText(const std::string& s);
// The string in a JSON string value ("..."), the rows of a JSON array of
// strings; empty when it is not one.
std::string JsonStringValue(const std::string& json);
std::vector<std::string> JsonStrings(const std::string& json);

}  // namespace e2e
