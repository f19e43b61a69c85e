// host::Files appends on a full disk: a block the disk takes only in part is
// cut back off, so a log never keeps a torn line and the next one starts on
// a line of its own. The full disk is a file-size limit (it holds for root
// too) in a child process, with SIGXFSZ ignored so the write fails instead.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "host/files.h"
#include "support/files_test_util.h"

namespace {

using files_test::TempDir;
using host::Files;
using host::Res;
namespace doserr = host::doserr;

struct AppendCase {
  const char* name;
  std::size_t before;  // bytes in the file already
  std::size_t limit;   // largest file the child may make
  std::size_t block;   // bytes of the line appended
  int err;             // the write's result
  bool appended;       // the line is in the file afterwards
};

void PrintTo(const AppendCase& c, std::ostream* os) { *os << c.name; }

class FilesAppend : public ::testing::TestWithParam<AppendCase> {
 protected:
  TempDir t;
};

TEST_P(FilesAppend, ALineIsWrittenWholeOrNotAtAll) {
  const AppendCase& c = GetParam();
  ASSERT_TRUE(t.ok());
  const std::string old(c.before, 'o');
  t.Write("KQLOG.1", old);
  std::string line(c.block - 2, 'l');
  line += "\r\n";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit rl = {c.limit, c.limit};
    if (::setrlimit(RLIMIT_FSIZE, &rl) != 0) ::_exit(200);
    Files f({}, t.path());
    Res h = f.OpenAppend("KQLOG.1");
    if (!h.ok()) ::_exit(201);
    Res w = f.Write(static_cast<int>(h.value), line.data(), line.size());
    ::_exit(w.ok() ? (w.value == static_cast<int64_t>(line.size()) ? 0 : 202) : w.err);
  }
  int st = 0;
  ASSERT_EQ(::waitpid(pid, &st, 0), pid);
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), c.err);
  EXPECT_EQ(t.Read("KQLOG.1"), c.appended ? old + line : old);
}

INSTANTIATE_TEST_SUITE_P(
    FullDisk, FilesAppend,
    ::testing::Values(AppendCase{"Fits", 100, 200, 50, 0, true},
                      AppendCase{"FitsExactly", 100, 150, 50, 0, true},
                      AppendCase{"TornLineIsCutBack", 100, 120, 50, doserr::kWriteError, false},
                      AppendCase{"NoRoomAtAll", 100, 100, 50, doserr::kWriteError, false},
                      AppendCase{"NewFileTornLine", 0, 10, 50, doserr::kWriteError, false}),
    [](const ::testing::TestParamInfo<AppendCase>& info) { return std::string(info.param.name); });

}  // namespace
