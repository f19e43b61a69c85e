// Who may use duolin-web, as pure functions: the secret token and the
// cookie it is exchanged for, the request's token and cookie, the WebSocket
// Origin check, the slow-down of failed attempts per address, and what a
// browser's key message may send to the door. No system calls here but the
// random source of a new token.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.h"

namespace web {

// A token is 32 random bytes as 64 hexadecimal digits; a token file with
// fewer than 32 digits (128 bits) is refused.
constexpr std::size_t kTokenHexDigits = 64;
constexpr std::size_t kMinTokenHexDigits = 32;
std::string NewToken();
// The token in a file's text (surrounding blanks and a final newline
// allowed); empty when it is not at least 32 hexadecimal digits alone.
std::string TokenFromFileText(std::string_view text);

// The cookie's value: an HMAC of the token, so that a cookie stays good
// across restarts of the server and a new token revokes every cookie.
std::string CookieValue(const std::string& token);
constexpr const char* kCookieName = "duolin_web";
// The Set-Cookie header's value; secure when the browser reaches the
// server over TLS (directly or through a proxy).
std::string SetCookieHeader(const std::string& token, bool secure);

// Equal in time that does not depend on where they first differ.
bool SameSecret(std::string_view a, std::string_view b);

// The value of `name` in a Cookie header ("a=1; b=2"); empty when absent.
std::string CookieFrom(std::string_view cookie_header, std::string_view name);
// The target split: path, and the query's `token` value when there is one
// (has_token then true). The target without the token keeps the rest of the
// query, for the redirect that takes the token out of the address bar.
struct Target {
  std::string path;
  bool has_token = false;
  std::string token;
  std::string without_token;  // path and the rest of the query
  bool again = false;         // the retry of a page that came without its cookie
};
Target ParseTarget(std::string_view target);
// The page that sends a browser which came without its cookie to the same
// address again, marked again=1: without_token is the request's path and
// query (any bytes a request line may hold), written into the page escaped.
std::string AskAgainPage(std::string_view without_token);

// A WebSocket's Origin must be this server as the browser reached it: the
// scheme and the Host header the request came with, or the public base
// address the server was told (behind a proxy). Absent or "null": refused.
bool OriginAllowed(std::string_view origin, std::string_view host, bool tls, std::string_view public_base);

// Failed attempts per address: a bucket of kFailBurst that refills one every
// kFailRefillMs. A failure with the bucket empty is answered late
// (kFailHoldMs) and at most kMaxHeldPerAddress are held at once per address;
// a right token is never held back.
constexpr int kFailBurst = 10;
constexpr uint64_t kFailRefillMs = 6000;
constexpr uint64_t kFailHoldMs = 1000;
constexpr int kMaxHeldPerAddress = 16;
constexpr std::size_t kMaxAddresses = 4096;
struct FailBucket {
  double left = kFailBurst;
  uint64_t at_ms = 0;
  int held = 0;
};
struct FailLimiter {
  std::map<std::string, FailBucket> by_address;
};
enum class FailAnswer { kAtOnce, kHold, kDrop };
// A failed attempt from address at now_ms: how it is answered.
FailAnswer Failed(FailLimiter& l, const std::string& address, uint64_t now_ms);
// A held answer of address went out.
void Released(FailLimiter& l, const std::string& address);

// What a browser may send on a node's console, one binary WebSocket message
// each: the type byte, then its data.
enum BrowserMsg : uint8_t {
  kBrowserKeys = 1,        // the bytes a terminal would send for the keys (xterm forms)
  kBrowserTake = 2,        // take the keyboard
  kBrowserLockToggle = 3,  // one byte: the lock flags to flip
  kBrowserShellInput = 4,  // bytes typed into the sysop's shell (with --allow-shell)
};
constexpr std::size_t kMaxBrowserMessage = 1024;
// The BIOS keys of a kBrowserKeys message's bytes; Alt-J (the shell) is
// left out unless allow_shell, and *refused_shell says it was.
void BrowserKeys(const uint8_t* bytes, std::size_t n, bool allow_shell, std::vector<host::Key>* keys,
                 bool* refused_shell);

}  // namespace web
