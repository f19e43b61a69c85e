// duolin-send as a sysop's script runs it: the text and the sender's name in
// the user's locale, stored in the mailbox as CP437 (characters CP437 lacks
// left out, with a notice), and no mailbox made in the current directory
// when neither EZY nor --dir says where the system is.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bbs/messages.h"
#include "e2e/e2e_support.h"
#include "support/session_fixture.h"

namespace {

using testing_support::ReadFile;
using testing_support::TempDir;

struct Ran {
  int code = -1;
  std::string err;
};

// Runs duolin-send in cwd with exactly these variables (and PATH), its
// standard error collected.
Ran Send(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
         const std::string& cwd) {
  int p[2];
  if (pipe(p) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(p[1], 2);
    close(p[0]);
    close(p[1]);
    clearenv();
    setenv("PATH", "/usr/bin:/bin", 1);
    for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    if (chdir(cwd.c_str()) != 0) _exit(126);
    const std::string bin = e2e::Bin("duolin-send");
    std::vector<char*> a{const_cast<char*>(bin.c_str())};
    for (const std::string& s : args) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    execv(a[0], a.data());
    _exit(127);
  }
  close(p[1]);
  Ran r;
  char buf[512];
  for (ssize_t n; (n = read(p[0], buf, sizeof buf)) > 0;) r.err.append(buf, static_cast<std::size_t>(n));
  close(p[0]);
  int status = 0;
  if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) r.code = WEXITSTATUS(status);
  return r;
}

// The records of a mailbox file.
std::vector<bbs::OnlineMessage> Records(const std::string& path) {
  const std::string bytes = ReadFile(path);
  std::vector<bbs::OnlineMessage> out;
  for (std::size_t at = 0; at + bbs::kOnlineMessageSize <= bytes.size(); at += bbs::kOnlineMessageSize) {
    uint8_t rec[bbs::kOnlineMessageSize];
    std::copy(bytes.begin() + static_cast<std::ptrdiff_t>(at),
              bytes.begin() + static_cast<std::ptrdiff_t>(at + bbs::kOnlineMessageSize), rec);
    out.push_back(bbs::DecodeOnlineMessage(rec));
  }
  return out;
}

// A Latin-1 locale of the test's own (localedef into a directory of its
// own); empty when the system has no locale sources to make one from.
std::string MakeLatin1Locale(const TempDir& dir) {
  const std::string cmd =
      "localedef -i en_US -f ISO-8859-1 '" + (dir / "en_US.ISO-8859-1") + "' >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) return "";
  return dir.path();
}

TEST(SendLocale, TextAndNameAreReadInTheLocaleAndStoredAsCp437) {
  TempDir dir, locales;
  const std::string latin1 = MakeLatin1Locale(locales);
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::string from, text;  // as given on the command line
    std::string sender, stored;
    std::string notice;  // a piece of standard error; empty: none
  };
  const std::string utf8_text =
      "Gr\xC3\xBC\xC3\x9F"
      "e, caf\xC3\xA9 \xE2\x98\x95 100\xC2\xB0 \xE2\x94\x80";
  const std::string cp437_text =
      "Gr\x81\xE1"
      "e, caf\x82  100\xF8 \xC4";  // the cup is not in CP437
  std::vector<Case> cases = {
      {"utf8_locale",
       {{"LANG", "C.UTF-8"}},
       "Zo\xC3\xAB",
       utf8_text,
       "Zo\x89",
       cp437_text,
       "the text: 1 character(s) that CP437 lacks left out"},
      {"c_locale_reads_utf8",
       {{"LC_ALL", "C"}},
       "Zo\xC3\xAB",
       utf8_text,
       "Zo\x89",
       cp437_text,
       "the text: 1 character(s) that CP437 lacks left out"},
      {"no_locale_at_all", {}, "Zo\xC3\xAB", utf8_text, "Zo\x89", cp437_text, "CP437 lacks"},
      {"ascii_is_unchanged",
       {{"LANG", "C.UTF-8"}},
       "Mara Quill",
       "plain words",
       "Mara Quill",
       "plain words",
       ""},
      {"broken_utf8_is_dropped",
       {{"LANG", "C.UTF-8"}},
       "Mara",
       "a\xFF"
       "b\xC3"
       "c",
       "Mara",
       "abc",
       "the text: "},
      {"a_name_of_letters_cp437_lacks",
       {{"LANG", "C.UTF-8"}},
       "\xE5\xAE\x89 Quill",
       "hi",
       " Quill",
       "hi",
       "the sender's name: 1 character(s)"},
  };
  if (!latin1.empty()) {
    cases.push_back({"latin1_locale",
                     {{"LOCPATH", latin1}, {"LC_ALL", "en_US.ISO-8859-1"}},
                     "Zo\xEB",
                     "Gr\xFC\xDF"
                     "e 100\xB0 \xA4",
                     "Zo\x89",
                     "Gr\x81\xE1"
                     "e 100\xF8 ",
                     "the text: 1 character(s)"});  // the currency sign is not in CP437
  }
  int sent = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Ran r =
        Send({"--dir", dir.path(), "--from", c.from, "--from-node", "4", "2", c.text}, c.env, dir.path());
    ASSERT_EQ(r.code, 0) << r.err;
    ++sent;
    if (c.notice.empty()) {
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_TRUE(e2e::Has(r.err, c.notice)) << r.err;
    }
    const std::vector<bbs::OnlineMessage> recs = Records(dir / "MESSNODE.2");
    ASSERT_EQ(recs.size(), static_cast<std::size_t>(sent));
    EXPECT_EQ(recs.back().Sender.str(), c.sender);
    EXPECT_EQ(recs.back().Text.str(), c.stored);
    EXPECT_EQ(recs.back().SenderNode, 4);
  }
  if (latin1.empty()) std::printf("no Latin-1 locale could be made: that case was left out\n");
}

// 81 characters of the locale are 81 CP437 bytes: a text of two-byte
// letters is cut by characters, not by bytes.
TEST(SendLocale, TheTextIsCutByCharacters) {
  TempDir dir;
  std::string text;
  for (int i = 0; i < 90; ++i) text += "\xC3\xA9";
  const Ran r = Send({"--dir", dir.path(), "--from", "Mara", "2", text}, {{"LANG", "C.UTF-8"}}, dir.path());
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(e2e::Has(r.err, "the text is cut to 81 characters")) << r.err;
  const std::vector<bbs::OnlineMessage> recs = Records(dir / "MESSNODE.2");
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].Text.str(), std::string(81, '\x82'));
}

// Without EZY or --dir there is no system to write to: the sender is told,
// exit code 2, and nothing is left in the current directory.
TEST(SendLocale, NoEzyAndNoDirIsAnErrorNotTheCurrentDirectory) {
  TempDir cwd;
  for (const auto& env : std::vector<std::map<std::string, std::string>>{{}, {{"EZY", ""}}}) {
    SCOPED_TRACE(env.empty() ? "unset" : "empty");
    const Ran r = Send({"--from", "Mara", "2", "hello"}, env, cwd.path());
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err,
              "duolin-send: no mailbox directory: set EZY to the BBS's system directory or give --dir DIR\n");
    EXPECT_TRUE(std::filesystem::is_empty(cwd.path()));
  }
  // EZY names the system: the mailbox goes there (its CONFIG.EZY is absent,
  // so the system directory is the mailbox directory).
  TempDir sys;
  const Ran r = Send({"--from", "Mara", "2", "hello"}, {{"EZY", sys.path()}}, cwd.path());
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(Records(sys / "MESSNODE.2").size(), 1u);
  EXPECT_TRUE(std::filesystem::is_empty(cwd.path()));
}

}  // namespace
