// The console directory as another local user would attack it: the usual
// place made first by someone else (their directory, a file, a link to a
// directory of ours, a directory open to all). The door (which makes what
// is missing) and a console (which makes nothing) both pass it over for the
// same private fallback and say why; a missing place is made 0700.
#include "host/linux/console_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "support/session_fixture.h"

namespace {

using host::ChooseConsoleDir;
using host::ConsoleDirChoice;
using host::ConsoleDirInputs;
using testing_support::TempDir;

bool Has(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

mode_t ModeOf(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

class ConsoleDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = base_ / "home";
    runtime_ = base_ / "runtime";
    ASSERT_EQ(mkdir(home_.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(runtime_.c_str(), 0700), 0);
    ASSERT_EQ(chmod(home_.c_str(), 0755), 0);
    usual_ = base_ / "duolin-usual";  // stands for /tmp/duolin-<uid>
    in_.setting = usual_;
    in_.home = home_;
    in_.uid = static_cast<unsigned>(geteuid());
  }

  TempDir base_;
  std::string home_, runtime_, usual_;
  ConsoleDirInputs in_;
};

struct Squat {
  const char* name;
  const char* said;  // what the note says the usual place is
  std::function<bool(const std::string& usual, const std::string& base)> plant;
};

// The place another user took first, each way it can be taken.
const Squat kSquats[] = {
    {"another user's directory", "owned by user 65534",
     [](const std::string& usual, const std::string&) {
       return mkdir(usual.c_str(), 0700) == 0 && chown(usual.c_str(), 65534, 65534) == 0;
     }},
    {"a file", "not a directory",
     [](const std::string& usual, const std::string&) {
       testing_support::WriteFile(usual, "mine");
       return true;
     }},
    {"a link to a directory of ours", "a symbolic link",
     [](const std::string& usual, const std::string& base) {
       const std::string target = base + "/bait";
       return mkdir(target.c_str(), 0700) == 0 && symlink(target.c_str(), usual.c_str()) == 0;
     }},
    {"a dangling link", "a symbolic link",
     [](const std::string& usual, const std::string& base) {
       return symlink((base + "/nowhere").c_str(), usual.c_str()) == 0;
     }},
    {"a directory of ours open to all", "open to others, mode 0777",
     [](const std::string& usual, const std::string&) {
       return mkdir(usual.c_str(), 0777) == 0 && chmod(usual.c_str(), 0777) == 0;
     }},
};

TEST_F(ConsoleDirTest, ASquattedPlaceIsPassedOverForTheSameFallbackByDoorAndConsole) {
  for (const bool with_runtime : {false, true}) {
    for (const Squat& s : kSquats) {
      SCOPED_TRACE(std::string(s.name) + (with_runtime ? ", with a runtime directory" : ", home only"));
      base_.Renew();
      SetUp();
      if (std::string(s.name) == "another user's directory" && geteuid() != 0) {
        // Not root: a directory of root's stands for another user's.
        in_.setting = "/";
      } else {
        ASSERT_TRUE(s.plant(usual_, base_.path()));
      }
      if (with_runtime) in_.runtime_dir = runtime_;
      const std::string fallback = with_runtime ? runtime_ + "/duolin-console" : home_ + "/.duolin-console";
      const ConsoleDirChoice console = ChooseConsoleDir(in_, false);
      EXPECT_EQ(console.dir, fallback);
      EXPECT_FALSE(testing_support::Exists(fallback)) << "a console made the directory";
      const ConsoleDirChoice door = ChooseConsoleDir(in_, true);
      EXPECT_EQ(door.dir, fallback);
      EXPECT_EQ(ModeOf(fallback), S_IFDIR | 0700);
      for (const ConsoleDirChoice* c : {&console, &door}) {
        EXPECT_TRUE(Has(c->note, in_.setting)) << c->note;
        EXPECT_TRUE(Has(c->note, "using " + fallback)) << c->note;
        if (in_.setting != "/") {
          EXPECT_TRUE(Has(c->note, s.said)) << c->note;
        }
      }
      // Once made, the console finds the door's fallback as it is.
      EXPECT_EQ(ChooseConsoleDir(in_, false).dir, fallback);
      // The squatter's place is left as it was: nothing is removed or changed there.
      if (std::string(s.name) == "a file") {
        EXPECT_EQ(testing_support::ReadFile(usual_), "mine");
      }
    }
  }
}

TEST_F(ConsoleDirTest, AMissingPlaceIsMadePrivateByTheDoorOnlyAndAGoodOneIsKept) {
  const ConsoleDirChoice console = ChooseConsoleDir(in_, false);
  EXPECT_EQ(console.dir, usual_);
  EXPECT_EQ(console.note, "");
  EXPECT_FALSE(testing_support::Exists(usual_));
  ::umask(0);  // the door's umask does not open the directory up
  const ConsoleDirChoice door = ChooseConsoleDir(in_, true);
  ::umask(022);
  EXPECT_EQ(door.dir, usual_);
  EXPECT_EQ(door.note, "");
  EXPECT_EQ(ModeOf(usual_), S_IFDIR | 0700);
  EXPECT_EQ(ChooseConsoleDir(in_, false).dir, usual_);
  EXPECT_EQ(ChooseConsoleDir(in_, true).dir, usual_);
  EXPECT_FALSE(testing_support::Exists(home_ + "/.duolin-console"));
}

TEST_F(ConsoleDirTest, NoPrivatePlaceAnywhereIsSaidAndNothingIsChosen) {
  testing_support::WriteFile(usual_, "squat");
  // A home that others may write to is no place for the fallback either.
  ASSERT_EQ(chmod(home_.c_str(), 0777), 0);
  in_.runtime_dir = base_ / "no-such-runtime";
  for (const bool make : {false, true}) {
    const ConsoleDirChoice c = ChooseConsoleDir(in_, make);
    EXPECT_EQ(c.dir, "");
    EXPECT_TRUE(Has(c.note, usual_ + " is not this user's private directory (not a directory)")) << c.note;
    EXPECT_TRUE(Has(c.note, "no private place")) << c.note;
  }
  EXPECT_FALSE(testing_support::Exists(home_ + "/.duolin-console"));
  // The fallback taken too (a file in a home of ours) leaves no place, and says why.
  ASSERT_EQ(chmod(home_.c_str(), 0755), 0);
  testing_support::WriteFile(home_ + "/.duolin-console", "squat");
  const ConsoleDirChoice c = ChooseConsoleDir(in_, true);
  EXPECT_EQ(c.dir, "");
  EXPECT_TRUE(Has(c.note, home_ + "/.duolin-console: not a directory")) << c.note;
}

TEST_F(ConsoleDirTest, TheProcessEnvironmentIsReadWithTheOptionFirst) {
  const char* old_home = std::getenv("HOME");
  const std::string saved_home = old_home ? old_home : "";
  setenv("DUOLIN_CONSOLE_DIR", "/from/env", 1);
  setenv("XDG_RUNTIME_DIR", "/run/user/77", 1);
  setenv("HOME", "/home/sysop", 1);
  ConsoleDirInputs in = host::ConsoleDirInputsNow("");
  EXPECT_EQ(in.setting, "/from/env");
  EXPECT_EQ(in.runtime_dir, "/run/user/77");
  EXPECT_EQ(in.home, "/home/sysop");
  EXPECT_EQ(in.uid, static_cast<unsigned>(geteuid()));
  EXPECT_EQ(host::ConsoleDirInputsNow("/from/option").setting, "/from/option");
  // A service has no HOME: the password file's home is taken.
  unsetenv("HOME");
  in = host::ConsoleDirInputsNow("");
  EXPECT_FALSE(in.home.empty());
  unsetenv("DUOLIN_CONSOLE_DIR");
  unsetenv("XDG_RUNTIME_DIR");
  if (old_home) setenv("HOME", saved_home.c_str(), 1);
}

}  // namespace
