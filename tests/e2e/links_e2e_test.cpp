// A BBS directory that every node's user may write to, and another user
// (nobody, from a forked child of this root test) who plants links there
// named after the door's files, aimed at a file of root's. The real door
// and duolin-send, run as root, refuse each planted link with error 5 and
// a line on standard error naming it; the target is never read as a record
// nor written. Skipped when the test is not root.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "e2e/e2e_support.h"
#include "support/session_fixture.h"

namespace {

using testing_support::ReadFile;
using testing_support::TempDir;

constexpr uid_t kOther = 65534;

bool PlantLink(const std::string& target, const std::string& link) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (setresgid(kOther, kOther, kOther) != 0 || setresuid(kOther, kOther, kOther) != 0) _exit(3);
    _exit(symlink(target.c_str(), link.c_str()) == 0 ? 0 : 1);
  }
  int status = 0;
  return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct DoorRun {
  int code = -1;
  std::string err, caller;
};

// The door on a socket pair as the caller's line, no local screen, its
// standard error kept; the caller only reads.
DoorRun RunDoor(const TempDir& dir, const std::vector<std::string>& args) {
  int sv[2], err[2];
  EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  EXPECT_EQ(pipe2(err, O_CLOEXEC), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    e2e::DoorEnv(dir);
    const int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 0);
    dup2(devnull, 1);
    dup2(err[1], 2);
    dup2(sv[1], 3);
    std::vector<std::string> all = {e2e::Door(), "--line=fd:3", "--terminal=none"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(sv[1]);
  close(err[1]);
  DoorRun r;
  bool err_end = false;
  const std::vector<e2e::Source> sinks = {{sv[0], &r.caller}, {err[0], &r.err, &err_end}};
  r.code = e2e::WaitExit(pid, sinks);
  e2e::Collect(sinks, 50, 2000, [&] { return err_end; });
  close(sv[0]);
  close(err[0]);
  return r;
}

class PlantedLinks : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "planting a link as a second user needs root (setresuid in a child)";
    signal(SIGPIPE, SIG_IGN);
    e2e::EzycomSystem(dir, e2e::AdaLovelace());
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
    victim_dir.Renew();
    ASSERT_EQ(chmod(victim_dir.path().c_str(), 0755), 0);
    testing_support::WriteFile(victim_dir / "shadow", kSecret);
  }
  std::string Refusal(const std::string& name) {
    return (dir / name) + ": a symbolic link of uid 65534, not followed";
  }
  static constexpr const char* kSecret = "root:$6$not-for-callers:19000:0:99999:7:::\n";
  TempDir dir, victim_dir;
};

// Each of the door's files planted alone: the caller's record, the node
// log, the chat log and the mailbox (both in a forced chat, which looks for
// messages every second). The door ends on the refusal (the run-time error
// 5, or, before the session, the unreadable record's or the node log's own
// end), names the link, and the target keeps every byte.
TEST_F(PlantedLinks, TheDoorRefusesEachPlantedLinkAndNamesIt) {
  testing_support::WriteFile(dir / "CONFIG.EZY", testing_support::ConfigImage("", 0));
  const struct {
    const char* name;
    std::vector<std::string> args;
    int code;
  } cases[] = {
      {"exitinfo.1", {"/N1"}, 66},  // no session: the record cannot be read
      {"KQLOG.1", {"/N1"}, 73},     // no session: "couldn't create logfile"
      {"DUOLIN1.LOG", {"/N1", "/F"}, 5},
      {"MESSNODE.1", {"/N1", "/F"}, 5},
  };
  const std::string record = ReadFile(dir / "exitinfo.1");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string link = dir / c.name;
    unlink(link.c_str());
    ASSERT_TRUE(PlantLink(victim_dir / "shadow", link));
    const DoorRun r = RunDoor(dir, c.args);
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_TRUE(e2e::Has(r.err, "duolin: " + Refusal(c.name) + "\n")) << r.err;
    EXPECT_EQ(ReadFile(victim_dir / "shadow"), kSecret);
    EXPECT_FALSE(e2e::Has(r.caller, "not-for-callers"));
    struct stat st;
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    unlink(link.c_str());
    if (std::string(c.name) == "exitinfo.1") testing_support::WriteFile(dir / "exitinfo.1", record);
  }
}

// duolin-send run as root to a mailbox another user has linked elsewhere:
// error 5 with the link named, exit code 2, nothing appended to the target.
TEST_F(PlantedLinks, DuolinSendRefusesAPlantedMailbox) {
  ASSERT_TRUE(PlantLink(victim_dir / "shadow", dir / "MESSNODE.1"));
  int err[2];
  ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(err[1], 2);
    execl(e2e::Bin("duolin-send").c_str(), "duolin-send", "--dir", dir.path().c_str(), "1", "hello",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  close(err[1]);
  std::string out;
  bool end = false;
  e2e::Collect({{err[0], &out, &end}}, 50, 20000, [&] { return end; });
  close(err[0]);
  EXPECT_EQ(e2e::WaitExit(pid, 2000), 2);
  EXPECT_TRUE(e2e::Has(out, "duolin-send: " + Refusal("MESSNODE.1") + "\n")) << out;
  EXPECT_TRUE(e2e::Has(out, "(DOS error 5)")) << out;
  EXPECT_EQ(ReadFile(victim_dir / "shadow"), kSecret);
}

}  // namespace
