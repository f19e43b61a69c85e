// What duolin-web's end-to-end tests share: the server as a child with the
// address it printed, and the browser (tests/web/driver.mjs: Debian's
// chromium through playwright-core) as a child spoken to a line at a time.
// Every wait keeps the caller's side read through `pump`.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "e2e/e2e_support.h"
#include "support/session_fixture.h"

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
  // What it wrote on standard error so far (all of it, kept in err).
  const std::string& ReadErr();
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

// The real door on a socket pair, its caller's screen played by libvterm
// and read on every wait, with a tune of short tones for its page; and
// duolin-web on its console directory.
class WebDoorTest : public ::testing::Test {
 protected:
  void TearDown() override;
  // The door, until its console socket is there; env is set in its
  // environment on top of the test's (the sysop's shell, say).
  void StartDoor(const std::vector<std::pair<std::string, std::string>>& env = {});
  // duolin-web on a loopback port with the test's token file and args.
  void StartWeb(const std::vector<std::string>& args = {});
  std::function<void()> Pump();
  void PumpCaller(int wait_ms);
  bool Until(const std::function<bool()>& cond, int timeout_ms = 20000);
  int WaitDoor();
  void CallerTypes(const std::string& s) { Send(caller_, s); }
  bool Answered();
  // scheme://host:port of the server.
  std::string Origin() const { return web_.base.substr(0, web_.base.size() - 1); }
  std::string HostPort() const;
  int Port() const;

  testing_support::TempDir dir_;
  std::string run_;
  pid_t door_ = -1;
  int caller_ = -1;
  Screen term_;  // the caller's
  WebServer web_;
};

}  // namespace e2e
