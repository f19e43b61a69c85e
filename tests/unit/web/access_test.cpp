// duolin-web's access rules: the token file's text, the cookie, the
// request's target, the Origin of a WebSocket, the slow-down of failures
// per address, and the keys a browser may send.
#include "web/access.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

namespace {

// Each pass sends a new token through the file's form, with its newline, and back, so NewToken and
// TokenFromFileText must agree on length and alphabet.
TEST(WebToken, NewTokensAreLongRandomAndReadBack) {
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    const std::string t = web::NewToken();
    EXPECT_EQ(t.size(), web::kTokenHexDigits);
    EXPECT_EQ(web::TokenFromFileText(t + "\n"), t);
    seen.insert(t);
  }
  // The set drops duplicates, so 20 entries after 20 rounds mean that no token came twice.
  EXPECT_EQ(seen.size(), 20u);
}

// An empty string is the answer for a text that holds no token. Blanks around the digits and their
// letter case are forgiven, but 30 digits, a letter past f or a blank in the middle void the whole
// text.
TEST(WebToken, FileTextsThatAreNoToken) {
  struct Case {
    const char* text;
    const char* token;
  } cases[] = {
      {"  00112233445566778899aabbccddeeff\n", "00112233445566778899aabbccddeeff"},
      {"00112233445566778899AABBCCDDEEFF", "00112233445566778899aabbccddeeff"},
      {"00112233445566778899aabbccddee", ""},     // 120 bits: too short
      {"00112233445566778899aabbccddeefg", ""},   // not hexadecimal
      {"0011223344556677 8899aabbccddeeff", ""},  // two words
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(web::TokenFromFileText(c.text), c.token) << c.text;
}

TEST(WebCookie, DerivedFromTheTokenAndSetStrictAndHttpOnly) {
  const std::string a = web::CookieValue("00112233445566778899aabbccddeeff");
  EXPECT_EQ(a, web::CookieValue("00112233445566778899aabbccddeeff")) << "the same across restarts";
  EXPECT_NE(a, web::CookieValue("00112233445566778899aabbccddeefe")) << "a new token revokes it";
  // Only the token's first eight digits are looked for, enough to show that the value does not
  // start with or embed it.
  EXPECT_EQ(a.find("00112233"), std::string::npos) << "the cookie does not carry the token";
  const std::string plain = web::SetCookieHeader("00112233445566778899aabbccddeeff", false);
  EXPECT_NE(plain.find("HttpOnly"), std::string::npos);
  EXPECT_NE(plain.find("SameSite=Strict"), std::string::npos);
  EXPECT_EQ(plain.find("Secure"), std::string::npos);
  // Here the separator is part of the search, so Secure must stand as an attribute of its own; the
  // check above wants the word nowhere at all.
  EXPECT_NE(web::SetCookieHeader("00112233445566778899aabbccddeeff", true).find("; Secure"),
            std::string::npos);
  // Two empty strings are equal, yet the answer is no: CookieFrom gives "" for a request without
  // the cookie, and that must never match.
  EXPECT_FALSE(web::SameSecret("", "")) << "an empty cookie is never the right one";
  EXPECT_FALSE(web::SameSecret(a, a.substr(1)));
  EXPECT_TRUE(web::SameSecret(a, a));
}

TEST(WebRequest, CookieAndTargetAreTakenApart) {
  EXPECT_EQ(web::CookieFrom("a=1; duolin_web=xyz; b=2", "duolin_web"), "xyz");
  // The name must match whole: duolin_webx begins with duolin_web but is another cookie, and the
  // answer is the same "" as for no cookie.
  EXPECT_EQ(web::CookieFrom("duolin_webx=1", "duolin_web"), "");
  EXPECT_EQ(web::CookieFrom("", "duolin_web"), "");
  // %63 is the letter c, so ab%63d reads as abcd. Cutting the token out of the middle leaves the
  // other parameters in their order with one & between them.
  web::Target t = web::ParseTarget("/node/3?x=1&token=ab%63d&y=2");
  EXPECT_EQ(t.path, "/node/3");
  EXPECT_TRUE(t.has_token);
  EXPECT_EQ(t.token, "abcd");
  EXPECT_EQ(t.without_token, "/node/3?x=1&y=2");
  // has_token tells an empty token from an absent one. With no parameter left, the question mark
  // goes too.
  t = web::ParseTarget("/?token=");
  EXPECT_TRUE(t.has_token);
  EXPECT_EQ(t.token, "");
  EXPECT_EQ(t.without_token, "/");
  // again is cut out of without_token like the token, because AskAgainPage adds again=1 itself and
  // would otherwise repeat it.
  t = web::ParseTarget("/node/1?again=1");
  EXPECT_TRUE(t.again);
  EXPECT_FALSE(t.has_token);
  EXPECT_EQ(t.without_token, "/node/1");
  // %zz has no hexadecimal digits and %4 ends too early; both stay in the token literally.
  EXPECT_EQ(web::ParseTarget("/?token=%zz%4").token, "%zz%4") << "a broken escape is kept as it is";
}

// again=1 is joined with ? when the address has no query, as for /node/1, and with & when it has
// one. That & is escaped as well, since it stands inside an attribute.
TEST(WebRequest, TheAskAgainPageHoldsTheAddressAsTextOnly) {
  struct Case {
    const char* without_token;
    const char* url;  // as it stands in the page's refresh
  } cases[] = {
      {"/node/1", "/node/1?again=1"},
      {"/?x=1&y=2", "/?x=1&amp;y=2&amp;again=1"},
      {"/?x=\"><script src=/e></script>", "/?x=&quot;&gt;&lt;script src=/e&gt;&lt;/script&gt;&amp;again=1"},
      {"/node/2?a='b'", "/node/2?a=&#39;b&#39;&amp;again=1"},
  };
  for (const Case& c : cases) {
    const std::string page = web::AskAgainPage(c.without_token);
    // The closing quote and bracket belong to the searched text, so the address must end exactly
    // there.
    const std::string refresh = "content=\"0; url=" + std::string(c.url) + "\">";
    EXPECT_NE(page.find(refresh), std::string::npos) << page;
    // The page's own tags and quotes only, whatever came in.
    EXPECT_EQ(std::count(page.begin(), page.end(), '<'), 8) << page;
    // Both counts are those of the page's fixed markup, the same for each case; a change to the
    // page's own tags or attributes must change them here too.
    EXPECT_EQ(std::count(page.begin(), page.end(), '"'), 4) << page;
  }
}

// The origin must equal the scheme (from tls) plus the Host, or else the origin part of base,
// whose path /duolin/ does not count. Hosts are compared whole, so a longer name that merely
// starts with the right one is refused.
TEST(WebOrigin, OnlyThisServerAsTheBrowserReachedIt) {
  struct Case {
    const char* origin;
    const char* host;
    bool tls;
    const char* base;
    bool allowed;
  } cases[] = {
      {"http://127.0.0.1:8437", "127.0.0.1:8437", false, "", true},
      {"HTTP://127.0.0.1:8437", "127.0.0.1:8437", false, "", true},
      {"https://127.0.0.1:8437", "127.0.0.1:8437", false, "", false},  // another scheme
      {"http://127.0.0.1:8438", "127.0.0.1:8437", false, "", false},
      {"http://evil.example", "127.0.0.1:8437", false, "", false},
      {"null", "127.0.0.1:8437", false, "", false},
      {"", "127.0.0.1:8437", false, "", false},
      {"https://bbs.example.org", "127.0.0.1:8437", false, "https://bbs.example.org/duolin/",
       true},  // a proxy
      {"https://bbs.example.org.evil", "127.0.0.1:8437", false, "https://bbs.example.org/duolin/", false},
      {"https://x:8443", "x:8443", true, "", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(web::OriginAllowed(c.origin, c.host, c.tls, c.base), c.allowed) << c.origin << " " << c.host;
}

// The time is an argument, so the test never sleeps. At time 0 one address uses up its immediate
// answers, then its held ones, and after that is dropped.
TEST(WebFailures, SlowedPerAddressAndForgiven) {
  web::FailLimiter l;
  for (int i = 0; i < web::kFailBurst; ++i)
    EXPECT_EQ(web::Failed(l, "10.0.0.1", 0), web::FailAnswer::kAtOnce);
  for (int i = 0; i < web::kMaxHeldPerAddress; ++i)
    EXPECT_EQ(web::Failed(l, "10.0.0.1", 0), web::FailAnswer::kHold);
  EXPECT_EQ(web::Failed(l, "10.0.0.1", 0), web::FailAnswer::kDrop) << "no more held at once";
  // A release frees one held place and nothing more: the next failure is held again, not answered
  // at once.
  web::Released(l, "10.0.0.1");
  EXPECT_EQ(web::Failed(l, "10.0.0.1", 0), web::FailAnswer::kHold);
  EXPECT_EQ(web::Failed(l, "10.0.0.2", 0), web::FailAnswer::kAtOnce) << "another address is not slowed";
  EXPECT_EQ(web::Failed(l, "10.0.0.1", web::kFailRefillMs), web::FailAnswer::kAtOnce)
      << "one more after a while";
  // The refill gave back a single immediate answer, just spent at this same time, and the held
  // places are still full.
  EXPECT_EQ(web::Failed(l, "10.0.0.1", web::kFailRefillMs), web::FailAnswer::kDrop);
}

// Keys without a character have 0 in its place and are told apart by the scan code. Refusal
// concerns one key only: in the last case a and b still arrive while refused is set.
TEST(WebKeys, TheConsoleKeyTableAndNoShellUnlessAllowed) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::pair<int, int>> keys;  // (character, scan)
    bool refused;
  } cases[] = {
      {"Enter", "\r", {{0x0D, 0x1C}}, false},
      {"lone Esc at once", "\x1b", {{0x1B, 0x01}}, false},
      {"F2", "\x1bOQ", {{0, 0x3C}}, false},
      {"Ctrl-PgUp", "\x1b[5;5~", {{0, 0x84}}, false},
      {"Alt-H", "\x1bh", {{0, 0x23}}, false},
      {"hello", "hi", {{'h', 0x23}, {'i', 0x17}}, false},
      {"Alt-J refused", "\x1bj", {}, true},
      {"Alt-J among others", "a\x1bjb", {{'a', 0x1E}, {'b', 0x30}}, true},
  };
  for (const Case& c : cases) {
    std::vector<host::Key> keys;
    bool refused = false;
    web::BrowserKeys(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size(), false, &keys,
                     &refused);
    EXPECT_EQ(refused, c.refused) << c.name;
    // This one must stop the test, since the loop below indexes c.keys by the size of keys.
    ASSERT_EQ(keys.size(), c.keys.size()) << c.name;
    for (std::size_t i = 0; i < keys.size(); ++i) {
      EXPECT_EQ(keys[i].ch, c.keys[i].first) << c.name;
      EXPECT_EQ(keys[i].scan, c.keys[i].second) << c.name;
    }
  }
  std::vector<host::Key> keys;
  // Starts as true so that the check below proves BrowserKeys clears it, not merely leaves it
  // alone.
  bool refused = true;
  web::BrowserKeys(reinterpret_cast<const uint8_t*>("\x1bj"), 2, true, &keys, &refused);
  EXPECT_FALSE(refused);
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].scan, 0x24) << "with --allow-shell Alt-J goes to the door";
}

}  // namespace
