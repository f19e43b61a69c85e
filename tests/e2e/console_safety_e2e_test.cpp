// The sysop's console against another local user and against a stuck
// caller, with the real door and the real duolin-console: a console
// directory taken first by someone else (their directory, a file, a link, a
// directory open to all) is passed over by both for the same private
// fallback, and both say so.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "e2e/e2e_support.h"
#include "support/session_fixture.h"

namespace {

using e2e::Bin;
using e2e::Has;
using testing_support::TempDir;

// Waits (bounded) until cond holds, reading the caller's side meanwhile.
bool Until(int caller, const std::function<bool()>& cond, int timeout_ms = 20000) {
  std::string sink;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    e2e::Collect({{caller, &sink}}, 10, 20);
  }
  return cond();
}

struct Squat {
  const char* name;
  const char* said;
  std::function<void(const std::string& usual, const std::string& base)> plant;
};

TEST(ConsoleDirectoryEndToEnd, ASquattedDirectoryIsPassedOverByTheDoorAndTheConsoleAlike) {
  const Squat squats[] = {
      {"another user's directory", "owned by user 65534",
       [](const std::string& usual, const std::string&) {
         ASSERT_EQ(mkdir(usual.c_str(), 0700), 0);
         ASSERT_EQ(chown(usual.c_str(), 65534, 65534), 0);
       }},
      {"a file", "not a directory",
       [](const std::string& usual, const std::string&) { testing_support::WriteFile(usual, "planted"); }},
      {"a link", "a symbolic link",
       [](const std::string& usual, const std::string& base) {
         ASSERT_EQ(mkdir((base + "/bait").c_str(), 0700), 0);
         ASSERT_EQ(symlink((base + "/bait").c_str(), usual.c_str()), 0);
       }},
      {"a directory open to all", "open to others, mode 0777",
       [](const std::string& usual, const std::string&) {
         ASSERT_EQ(mkdir(usual.c_str(), 0777), 0);
         ASSERT_EQ(chmod(usual.c_str(), 0777), 0);
       }},
  };
  for (const Squat& s : squats) {
    SCOPED_TRACE(s.name);
    if (std::string(s.name) == "another user's directory" && geteuid() != 0) {
      std::printf("skipped the squat by another user's directory: making one needs root\n");
      continue;
    }
    TempDir dir;
    e2e::EzycomSystem(dir, e2e::AdaLovelace());
    const std::string usual = dir / "tmp-duolin", home = dir / "home";
    ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
    s.plant(usual, dir.path());
    const std::string fallback = home + "/.duolin-console";
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    const pid_t door = fork();
    ASSERT_GE(door, 0);
    if (door == 0) {
      e2e::LineAsFd3(sv[1]);
      const int err = open((dir / "door.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(err, 2);
      e2e::DoorEnv(dir);
      setenv("DUOLIN_CONSOLE_DIR", usual.c_str(), 1);
      setenv("HOME", home.c_str(), 1);
      unsetenv("XDG_RUNTIME_DIR");
      execl(Bin("duolin").c_str(), "duolin", "--line=fd:3", "--charset=cp437", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(sv[1]);
    const int caller = sv[0];
    EXPECT_TRUE(Until(caller, [&] { return testing_support::Exists(fallback + "/node1.sock"); }))
        << testing_support::ReadFile(dir / "door.err");
    struct stat st;
    ASSERT_EQ(lstat(fallback.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode, S_IFDIR | 0700u);
    const std::string note =
        "is not this user's private directory (" + std::string(s.said) + "); using " + fallback;
    EXPECT_TRUE(
        Has(testing_support::ReadFile(dir / "door.err"), "duolin: console directory " + usual + " " + note))
        << testing_support::ReadFile(dir / "door.err");
    EXPECT_TRUE(
        Has(testing_support::ReadFile(dir / "KQLOG.1"), "[DUOLIN] console directory " + usual + " " + note))
        << testing_support::ReadFile(dir / "KQLOG.1");
    // The console, told the same place, finds the door in the fallback and says why.
    const std::string list =
        e2e::Shell("env -u XDG_RUNTIME_DIR HOME=" + home + " DUOLIN_CONSOLE_DIR=" + usual + " " +
                   Bin("duolin-console") + " 2>&1 </dev/null");
    EXPECT_TRUE(Has(list, "duolin-console: console directory " + usual + " " + note)) << list;
    EXPECT_TRUE(Has(list, "1     Ada Lovelace")) << list;
    // Nothing of the door's went into the squatter's place.
    if (std::string(s.name) == "a link") {
      EXPECT_FALSE(testing_support::Exists(dir / "bait/node1.sock"));
    }
    if (std::string(s.name) == "a file") {
      EXPECT_EQ(testing_support::ReadFile(usual), "planted");
    }
    kill(door, SIGTERM);
    std::string sink;
    EXPECT_GE(e2e::WaitExit(door, {{caller, &sink}}), 0);
    close(caller);
  }
}

}  // namespace
