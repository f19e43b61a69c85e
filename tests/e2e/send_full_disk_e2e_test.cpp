// duolin-send on a disk that is full: a mailbox of 34 records (4,080 bytes)
// on a tmpfs with no page left, so a new record's first 16 bytes still fit
// on the file's page and the rest does not. Each send fails with its write
// error and leaves the mailbox exactly as it was, whole records only; once
// there is room again the next send lands whole after them. Where no tmpfs
// can be mounted (no mount namespace), a file-size limit of 4,096 bytes
// stands in for the full disk.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "bbs/messages.h"
#include "e2e/e2e_support.h"
#include "support/session_fixture.h"

namespace {

using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

constexpr int kRecords = 34;

std::string Record(const std::string& text) {
  bbs::OnlineMessage m;
  m.Sender = std::string("Mara Quill");
  m.SenderNode = 3;
  m.Text = text;
  const auto rec = bbs::EncodeOnlineMessage(m);
  return std::string(rec.begin(), rec.end());
}

std::string Mailbox() {
  std::string box;
  for (int i = 0; i < kRecords; ++i) box += Record("old " + std::to_string(i));
  return box;
}

int Send(const std::string& dir, const std::string& text, bool size_limit) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 2);
    if (size_limit) {
      signal(SIGXFSZ, SIG_IGN);  // the write comes back short, as on a full disk
      struct rlimit rl = {4096, 4096};
      setrlimit(RLIMIT_FSIZE, &rl);
    }
    execl(e2e::Bin("duolin-send").c_str(), "duolin-send", "--dir", dir.c_str(), "--from", "Mara Quill",
          "--from-node", "3", "1", text.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Fills the file system of dir to its last byte.
void Fill(const std::string& dir) {
  const int fd = open((dir + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const std::string block(4096, 'f');
  while (fd >= 0 && write(fd, block.data(), block.size()) > 0) {
  }
  while (fd >= 0 && write(fd, "f", 1) > 0) {
  }
  if (fd >= 0) close(fd);
}

// In a child with a mount namespace of its own: a tmpfs over `box`, the
// mailbox on it, the disk filled, three sends, the room given back, one
// more send. The exit codes go to `codes`, the mailbox after the failed
// sends and after the last one to `failed` and `after`. Exits 2 when no
// tmpfs could be mounted.
int OnAFullTmpfs(const TempDir& dir) {
  const pid_t pid = fork();
  if (pid == 0) {
    const std::string box = dir / "box";
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", box.c_str(), "tmpfs", 0, "size=16k") != 0)
      _exit(2);
    WriteFile(box + "/MESSNODE.1", Mailbox());
    Fill(box);
    std::string codes;
    for (int i = 0; i < 3; ++i) codes += std::to_string(Send(box, "on a full disk", false)) + " ";
    WriteFile(dir / "failed", ReadFile(box + "/MESSNODE.1"));
    unlink((box + "/filler").c_str());
    codes += std::to_string(Send(box, "with room again", false));
    WriteFile(dir / "after", ReadFile(box + "/MESSNODE.1"));
    WriteFile(dir / "codes", codes);
    umount(box.c_str());
    _exit(0);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SendOnAFullDisk, ARecordIsWrittenWholeOrNotAtAll) {
  TempDir dir;
  mkdir((dir / "box").c_str(), 0755);
  const int tmpfs = OnAFullTmpfs(dir);
  ASSERT_NE(tmpfs, -1);
  if (tmpfs == 2) {
    std::printf("no tmpfs could be mounted here: a file-size limit stands in for the full disk\n");
    const std::string box = dir / "box";
    WriteFile(box + "/MESSNODE.1", Mailbox());
    std::string codes;
    for (int i = 0; i < 3; ++i) codes += std::to_string(Send(box, "on a full disk", true)) + " ";
    WriteFile(dir / "failed", ReadFile(box + "/MESSNODE.1"));
    codes += std::to_string(Send(box, "with room again", false));
    WriteFile(dir / "after", ReadFile(box + "/MESSNODE.1"));
    WriteFile(dir / "codes", codes);
  }
  EXPECT_EQ(ReadFile(dir / "codes"), "2 2 2 0");
  const std::string failed = ReadFile(dir / "failed"), after = ReadFile(dir / "after");
  EXPECT_TRUE(failed == Mailbox()) << "only the old records, as they were; " << failed.size() << " bytes";
  EXPECT_TRUE(after == Mailbox() + Record("with room again")) << after.size() << " bytes";
}

}  // namespace
