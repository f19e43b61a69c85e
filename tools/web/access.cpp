// duolin-web's access rules; see access.h.
#include "web/access.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/random.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <stdexcept>

#include "host/codec/keys.h"

namespace web {

namespace {

// Two lower-case digits a byte, high half first: 0x3F gives "3f". CookieValue and NewToken rely on
// the fixed case, because SameSecret compares exactly.
std::string Hex(const uint8_t* b, std::size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    s += kDigits[b[i] >> 4];
    s += kDigits[b[i] & 15];
  }
  return s;
}

// The -1 for a character that is no hex digit is what Unescape and TokenFromFileText test for.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// %XX and '+' in a query value.
std::string Unescape(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // A '%' without two hex digits after it stays as it is: "%41" gives "A", while "%4" and "%zz"
    // come out unchanged.
    if (s[i] == '%' && i + 2 < s.size() && HexValue(s[i + 1]) >= 0 && HexValue(s[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2]));
      i += 2;
    } else if (s[i] == '+') {
      out += ' ';
    } else {
      out += s[i];
    }
  }
  return out;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Text as it may stand inside an HTML attribute's quotes.
std::string HtmlEscaped(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  // The cast to unsigned char matters: tolower is undefined for the negative values that bytes
  // from 0x80 up have where char is signed.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

std::string NewToken() {
  uint8_t b[kTokenHexDigits / 2];
  std::size_t got = 0;
  // getrandom may be interrupted or return fewer bytes than asked for, so the loop goes on until
  // the buffer is full. A failure throws, and no token is made from a partly filled buffer.
  while (got < sizeof b) {
    const ssize_t r = getrandom(b + got, sizeof b - got, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) throw std::runtime_error("no random numbers for a token (getrandom failed)");
    got += static_cast<std::size_t>(r);
  }
  return Hex(b, sizeof b);
}

std::string TokenFromFileText(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  // Besides the minimum length there is a cap of 1024 digits. The result is lower case, so a token
  // typed in capitals has one form, the one the server prints and compares.
  if (text.size() < kMinTokenHexDigits || text.size() > 1024) return "";
  for (char c : text)
    if (HexValue(c) < 0) return "";
  return Lower(text);
}

std::string CookieValue(const std::string& token) {
  static const char kWhat[] = "duolin-web cookie 1";
  uint8_t mac[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  // The HMAC key is the token's text, not the bytes its digits stand for. The message is the fixed
  // label without its closing null. SHA-256 gives 32 bytes, so the cookie has 64 digits.
  HMAC(EVP_sha256(), token.data(), static_cast<int>(token.size()), reinterpret_cast<const uint8_t*>(kWhat),
       sizeof kWhat - 1, mac, &len);
  return Hex(mac, len);
}

std::string SetCookieHeader(const std::string& token, bool secure) {
  // Ninety days: a phone that opened the link once answers pages for a season.
  return std::string(kCookieName) + "=" + CookieValue(token) +
         "; Path=/; Max-Age=7776000; HttpOnly; SameSite=Strict" + (secure ? "; Secure" : "");
}

bool SameSecret(std::string_view a, std::string_view b) {
  // CRYPTO_memcmp reads the same number of bytes from both, so the lengths must agree first. Two
  // empty strings don't match, so an absent secret is not taken for a right one.
  if (a.size() != b.size() || a.empty()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string CookieFrom(std::string_view header, std::string_view name) {
  // Cuts the header at semicolons and returns the first match. Parts without '=' are skipped;
  // blanks around name and value are dropped, but quotes are kept.
  while (!header.empty()) {
    const std::size_t semi = header.find(';');
    std::string_view part = Trim(header.substr(0, semi));
    header = semi == std::string_view::npos ? std::string_view() : header.substr(semi + 1);
    const std::size_t eq = part.find('=');
    if (eq == std::string_view::npos) continue;
    if (Trim(part.substr(0, eq)) == name) return std::string(Trim(part.substr(eq + 1)));
  }
  return "";
}

// Splits without decoding the path or the other parameters. "/node/3?token=ab&x=1&again=1" gives
// path "/node/3", token "ab", again true and without_token "/node/3?x=1". If token appears twice,
// the last one counts.
Target ParseTarget(std::string_view target) {
  Target t;
  const std::size_t q = target.find('?');
  t.path = std::string(target.substr(0, q));
  t.without_token = t.path;
  if (q == std::string_view::npos) return t;
  std::string_view query = target.substr(q + 1);
  std::string rest;
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view part = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    const std::size_t eq = part.find('=');
    const std::string_view key = part.substr(0, eq);
    if (key == "token") {
      t.has_token = true;
      t.token = eq == std::string_view::npos ? "" : Unescape(part.substr(eq + 1));
    } else if (key == "again") {
      t.again = true;
    } else if (!part.empty()) {
      rest += (rest.empty() ? "" : "&") + std::string(part);
    }
  }
  if (!rest.empty()) t.without_token += "?" + rest;
  return t;
}

std::string AskAgainPage(std::string_view without_token) {
  std::string url(without_token);
  // The marker joins an existing query with '&' and starts one with '?'. "/node/3?x=1" becomes
  // "/node/3?x=1&again=1", with the '&' then written as an entity in the page.
  url += url.find('?') == std::string::npos ? "?" : "&";
  url += "again=1";
  return "<!DOCTYPE html><html><head><meta http-equiv=\"refresh\" content=\"0; url=" + HtmlEscaped(url) +
         "\"></head><body></body></html>\n";
}

bool OriginAllowed(std::string_view origin, std::string_view host, bool tls, std::string_view public_base) {
  origin = Trim(origin);
  if (origin.empty() || origin == "null") return false;
  const std::string o = Lower(origin);
  if (!host.empty() && o == Lower(std::string(tls ? "https://" : "http://") + std::string(Trim(host))))
    return true;
  // The public base's scheme, host and port (its path left out).
  if (!public_base.empty()) {
    const std::size_t scheme = public_base.find("://");
    if (scheme != std::string_view::npos) {
      // The search starts after "://", so the slash found is the one that begins the path. With no
      // path, slash is npos and substr takes the whole base.
      const std::size_t slash = public_base.find('/', scheme + 3);
      if (o == Lower(public_base.substr(0, slash))) return true;
    }
  }
  return false;
}

FailAnswer Failed(FailLimiter& l, const std::string& address, uint64_t now_ms) {
  auto it = l.by_address.find(address);
  if (it == l.by_address.end()) {
    if (l.by_address.size() >= kMaxAddresses) {
      // Forget the addresses whose buckets have filled up again.
      for (auto i = l.by_address.begin(); i != l.by_address.end();) {
        // What the bucket would hold now: with 4 left, 36000 ms add 6 and make it full at 10. A
        // full bucket equals a new one, so dropping it loses nothing, but one with held answers
        // stays for Released to find.
        const double left = i->second.left + static_cast<double>(now_ms - i->second.at_ms) / kFailRefillMs;
        i = left >= kFailBurst && i->second.held == 0 ? l.by_address.erase(i) : std::next(i);
      }
    }
    // Still full after the clearing: a new address gets no entry and no answer, which bounds the
    // map.
    if (l.by_address.size() >= kMaxAddresses) return FailAnswer::kDrop;
    it = l.by_address.emplace(address, FailBucket{kFailBurst, now_ms, 0}).first;
  }
  FailBucket& b = it->second;
  // Refilled by the time passed since the last failure and capped at the burst. Fractions are
  // kept: 3000 ms add 0.5, and an attempt needs a whole 1.
  b.left = std::min<double>(kFailBurst, b.left + static_cast<double>(now_ms - b.at_ms) / kFailRefillMs);
  b.at_ms = now_ms;
  if (b.left >= 1) {
    b.left -= 1;
    return FailAnswer::kAtOnce;
  }
  if (b.held >= kMaxHeldPerAddress) return FailAnswer::kDrop;
  // Each kHold has to be paired with one Released call, or the address keeps a place taken.
  ++b.held;
  return FailAnswer::kHold;
}

void Released(FailLimiter& l, const std::string& address) {
  auto it = l.by_address.find(address);
  if (it != l.by_address.end() && it->second.held > 0) --it->second.held;
}

void BrowserKeys(const uint8_t* bytes, std::size_t n, bool allow_shell, std::vector<host::Key>* keys,
                 bool* refused_shell) {
  *refused_shell = false;
  // A message is whole keys: a lone Esc at its end is the Esc key at once.
  host::keys::KeyDecoder d;
  std::vector<host::Key> got;
  host::keys::Feed(d, bytes, n, 0, &got);
  // Passing the full settle time to the decoder turns a trailing Esc into a key now, since no
  // later bytes are awaited.
  host::keys::Settle(d, host::keys::kEscSettleMs, &got);
  for (const host::Key& k : got) {
    if (k.ch == 0 && k.scan == 0x24 && !allow_shell) {
      *refused_shell = true;
      // Only the shell key is left out; the other keys of the same message still go through,
      // appended to what *keys already held.
      continue;
    }
    keys->push_back(k);
  }
}

}  // namespace web
