// The programs' own command lines, run as a user runs them: --help and
// --version answer on standard output with exit code 0; a bad option or a
// line that is no terminal is an error on standard error with exit code 2
// and says why; a run that ends on a missing file says where it looked.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"
#include "host/version.h"
#include "support/session_fixture.h"

namespace {

// The version in project() of the top CMakeLists.txt, read from the file
// itself: what every --version must say.
std::string CMakeProjectVersion() {
  std::ifstream in(std::string(DUOLIN_SOURCE_DIR) + "/CMakeLists.txt");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::smatch m;
  if (!std::regex_search(text, m, std::regex(R"(project\(duolin\s+VERSION\s+([0-9.]+))"))) return "";
  return m[1];
}

struct Result {
  int code = -1;
  std::string out, err;
};

// Runs a program of the build with its arguments in dir (no terminal).
Result RunProgram(const std::string& program, const std::vector<std::string>& args, const std::string& dir,
                  const std::vector<std::string>& env = {}) {
  int out[2], err[2];
  EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
  EXPECT_EQ(pipe2(err, O_CLOEXEC), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    const int devnull = open("/dev/null", O_RDONLY);
    dup2(devnull, 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    if (chdir(dir.c_str()) != 0) _exit(126);
    for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  Result r;
  bool out_end = false, err_end = false;
  e2e::Collect({{out[0], &r.out, &out_end}, {err[0], &r.err, &err_end}}, 2000, 20000,
               [&] { return out_end && err_end; });
  r.code = e2e::WaitExit(pid, 2000);
  close(out[0]);
  close(err[0]);
  return r;
}

TEST(CommandLineEndToEnd, DoorHelpVersionAndBadOptions) {
  testing_support::TempDir dir;
  const Result help = RunProgram(e2e::Door(), {"--help"}, dir.path());
  EXPECT_EQ(help.code, 0);
  EXPECT_EQ(help.err, "");
  for (const char* part :
       {"usage: duolin", "/N<node>", "--line=LINE", "--terminal=none", "EZY", "DUOLIN_LINE"})
    EXPECT_TRUE(e2e::Has(help.out, part)) << part;

  const Result version = RunProgram(e2e::Door(), {"/N2", "--version"}, dir.path());
  EXPECT_EQ(version.code, 0);
  EXPECT_EQ(version.out, host::VersionText("duolin"));

  testing_support::WriteFile(dir / "plain.txt", "x");
  const struct {
    std::vector<std::string> args;
    const char* says;
  } bad[] = {{{"--bogus"}, "unknown option --bogus"},
             {{"/F", "--terminal=fancy"}, "--terminal=none"},
             {{"--line=nonsense"}, "bad line"},
             {{"--line=" + (dir / "plain.txt")}, "not a terminal device"}};
  for (const auto& c : bad) {
    SCOPED_TRACE(c.args.back());
    const Result r = RunProgram(e2e::Door(), c.args, dir.path());
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(e2e::Has(r.err, c.says)) << r.err;
  }
  EXPECT_TRUE(e2e::Has(RunProgram(e2e::Door(), {"--bogus"}, dir.path()).err, "duolin --help"));
  // A line device that is not there: the path, and what sets the line.
  const Result gone = RunProgram(e2e::Door(), {"--line=" + (dir / "ttyGone")}, dir.path());
  EXPECT_EQ(gone.code, 2);
  EXPECT_TRUE(e2e::Has(gone.err, "line " + (dir / "ttyGone") + ": No such file")) << gone.err;
  EXPECT_TRUE(e2e::Has(gone.err, "set by --line=LINE, else DUOLIN_LINE")) << gone.err;
}

// Every program but the door (whose DOS options are its own) answers the
// same way: --help and --version on standard output with exit code 0, a
// command line that is not one with what is wrong and the usage on
// standard error and exit code 2, and nothing written for either.
TEST(CommandLineEndToEnd, EveryProgramsHelpVersionAndBadArguments) {
  const std::string project = CMakeProjectVersion();
  ASSERT_FALSE(project.empty());
  for (const char* program : {"duolin-console", "duolin-send", "duolin-mksample", "duolin-replay"}) {
    SCOPED_TRACE(program);
    testing_support::TempDir dir;
    const std::string usage = std::string("usage: ") + program + " ";
    for (const char* ask : {"--help", "-h"}) {
      const Result help = RunProgram(e2e::Bin(program), {ask}, dir.path());
      EXPECT_EQ(help.code, 0) << ask;
      EXPECT_EQ(help.err, "") << ask;
      EXPECT_EQ(help.out.rfind(usage, 0), 0u) << help.out;
    }
    const Result version = RunProgram(e2e::Bin(program), {"--version"}, dir.path());
    EXPECT_EQ(version.code, 0);
    EXPECT_EQ(version.err, "");
    EXPECT_EQ(version.out.substr(0, version.out.find('\n')), std::string(program) + " (DUOLIN) " + project);

    const std::vector<std::vector<std::string>> bad = {
        {"--bogus"}, {"-x", "1"}, {"--frobnicate=2", "1", "hi"}};
    for (const auto& args : bad) {
      SCOPED_TRACE(args.front());
      const Result r = RunProgram(e2e::Bin(program), args, dir.path());
      EXPECT_EQ(r.code, 2);
      EXPECT_EQ(r.out, "");
      EXPECT_TRUE(e2e::Has(r.err, std::string(program) + ": ")) << r.err;
      EXPECT_TRUE(e2e::Has(r.err, usage)) << r.err;
    }
    // Nothing is made of an option, such as a directory named "--help".
    EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << dir.path();
  }
}

// A command line that lacks what the program needs is a bad one too.
TEST(CommandLineEndToEnd, MissingOperandsGiveTheUsage) {
  testing_support::TempDir dir;
  const struct {
    const char* program;
    std::vector<std::string> args;
  } cases[] = {
      {"duolin-send", {}},           {"duolin-send", {"1"}},
      {"duolin-send", {"--from"}},   {"duolin-send", {"--dir"}},
      {"duolin-mksample", {}},       {"duolin-mksample", {"a", "b/", "c"}},
      {"duolin-replay", {}},         {"duolin-replay", {"a", "b"}},
      {"duolin-replay", {"--rows"}}, {"duolin-replay", {"a", "--rows", "24"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " with " + std::to_string(c.args.size()) + " argument(s)");
    const Result r = RunProgram(e2e::Bin(c.program), c.args, dir.path());
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(e2e::Has(r.err, std::string("usage: ") + c.program)) << r.err;
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  // "--" lets a directory whose name starts with "-" be the target.
  std::filesystem::create_directory(dir / "-out");
  const Result made = RunProgram(e2e::Bin("duolin-mksample"), {"--", "-out"}, dir.path());
  EXPECT_EQ(made.code, 0) << made.err;
  EXPECT_TRUE(std::filesystem::exists(dir / "-out/CONFIG.EZY"));
}

// Every variable the door's code reads is in its help: a new one cannot go
// undocumented.
TEST(CommandLineEndToEnd, DoorHelpNamesEveryVariableTheDoorReads) {
  testing_support::TempDir dir;
  const Result help = RunProgram(e2e::Door(), {"-h"}, dir.path());
  ASSERT_EQ(help.code, 0);
  const std::regex read(R"re(\b(getenv|GetEnv|EnvOr|Env)\("([A-Za-z_][A-Za-z0-9_]*)"\))re");
  std::set<std::string> names;
  for (const auto& e :
       std::filesystem::recursive_directory_iterator(std::string(DUOLIN_SOURCE_DIR) + "/src")) {
    if (!e.is_regular_file()) continue;
    const std::string text = testing_support::ReadFile(e.path().string());
    for (std::sregex_iterator m(text.begin(), text.end(), read), end; m != end; ++m) names.insert((*m)[2]);
  }
  EXPECT_GE(names.size(), 10u) << "the scan found the door's reads";
  for (const std::string& name : names) {
    const std::regex word("(^|[^A-Za-z0-9_])" + name + "($|[^A-Za-z0-9_])");
    EXPECT_TRUE(std::regex_search(help.out, word)) << name << " is read but not in duolin --help";
  }
  for (const char* name :
       {"DUOLIN_SPEAKER", "DUOLIN_PAGE_COMMAND", "DUOLIN_CLOCK_RATE", "DUOLIN_HOME", "COMSPEC"})
    EXPECT_TRUE(e2e::Has(help.out, name)) << name;
  EXPECT_EQ(RunProgram(e2e::Door(), {"/?"}, dir.path()).out, help.out);
  EXPECT_EQ(RunProgram(e2e::Door(), {"-?"}, dir.path()).out, help.out);
  EXPECT_EQ(RunProgram(e2e::Door(), {"-V"}, dir.path()).out, host::VersionText("duolin"));
}

TEST(CommandLineEndToEnd, ConsoleHelpAndNodeNumbers) {
  testing_support::TempDir dir;
  const Result help = RunProgram(e2e::Bin("duolin-console"), {"--help"}, dir.path());
  EXPECT_EQ(help.code, 0);
  EXPECT_TRUE(e2e::Has(help.out, "usage: duolin-console")) << help.out;
  for (const char* node : {"256", "1000"}) {
    const Result r = RunProgram(e2e::Bin("duolin-console"), {"--dir=" + dir.path(), node}, dir.path());
    EXPECT_EQ(r.code, 2) << node;
    EXPECT_TRUE(e2e::Has(r.err, std::string("node number ") + node + " is out of range")) << r.err;
  }
}

// Every way a start can fail, with the exit code a BBS can act on and the
// line on standard error that says why. None of them is 0, and none writes
// a node log or error.kq: there was no session.
TEST(CommandLineEndToEnd, EachWayAStartFailsHasItsExitCodeAndItsLine) {
  struct Case {
    const char* name;
    std::function<void(const testing_support::TempDir&)> make;
    std::vector<std::string> args, env;
    int code;
    std::string says;  // @ stands for the system directory
  };
  auto ezycom = [](const testing_support::TempDir& d) {
    testing_support::WriteFile(d / "CONFIG.EZY", testing_support::ConfigImage(d.path() + "/"));
    testing_support::WriteFile(d / "CONSTANT.EZY",
                               testing_support::ConstantImage("Mara Quill", "Sysop", "Harbour Town"));
  };
  auto nothing = [](const testing_support::TempDir&) {};
  const std::vector<Case> cases = {
      {"bad option", nothing, {"--bogus"}, {}, 2, "duolin: unknown option --bogus"},
      {"line that cannot be taken",
       nothing,
       {"--line=@/ttyGone"},
       {},
       2,
       "duolin: line @/ttyGone: No such file"},
      {"no DORINFO", nothing, {"/L"}, {}, 66, "duolin: dorinfo1.DEF: not found in @/ (set by EZY="},
      {"no /D file", nothing, {"/L", "/D@/door32.sys"}, {}, 66, "duolin: door32.sys: not found in @/"},
      {"unreadable DORINFO",
       [](const testing_support::TempDir& d) { std::filesystem::create_directory(d / "dorinfo1.DEF"); },
       {"/L"},
       {},
       66,
       "duolin: dorinfo1.DEF: cannot be read in @/: access denied (set by EZY="},
      {"unreadable DOOR32.SYS",
       [](const testing_support::TempDir& d) { std::filesystem::create_directory(d / "DOOR32.SYS"); },
       {"/L", "/D@/DOOR32.SYS"},
       {},
       66,
       "duolin: DOOR32.SYS: cannot be read in @/: access denied"},
      {"unreadable EXITINFO",
       [&](const testing_support::TempDir& d) {
         ezycom(d);
         std::filesystem::create_directory(d / "exitinfo.1");
       },
       {"/L"},
       {},
       66,
       "duolin: exitinfo.1: cannot be read in @/: access denied (set by EZY="},
      {"node log cannot be created",
       [&](const testing_support::TempDir& d) {
         ezycom(d);
         std::filesystem::create_directory(d / "KQLOG.1");
       },
       {"/L"},
       {},
       73,
       "duolin: KQLOG.1: could not be created in @/: access denied (set by EZY="},
      {"home is a file",
       [](const testing_support::TempDir& d) { testing_support::WriteFile(d / "plain.txt", "x"); },
       {"/L", "--home=@/plain.txt"},
       {},
       78,
       "duolin: the door's home @/plain.txt is not a directory (set by --home=DIR)"},
      {"home from the environment is missing",
       nothing,
       {"/L", "/DDORINFO1.DEF"},
       {"DUOLIN_HOME=@/gone"},
       78,
       "duolin: the door's home @/gone is not a directory (set by DUOLIN_HOME)"},
  };
  auto fill = [](std::string s, const std::string& dir) {
    for (std::size_t at; (at = s.find('@')) != std::string::npos;) s.replace(at, 1, dir);
    return s;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::TempDir dir;
    c.make(dir);
    std::vector<std::string> args{"--terminal=none"}, env{"EZY=" + dir.path()};
    for (const std::string& a : c.args) args.push_back(fill(a, dir.path()));
    for (const std::string& e : c.env) env.push_back(fill(e, dir.path()));
    const Result r = RunProgram(e2e::Door(), args, dir.path(), env);
    EXPECT_EQ(r.code, c.code);
    EXPECT_TRUE(e2e::Has(r.err, fill(c.says, dir.path()))) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "KQLOG.1") && !std::filesystem::is_directory(dir / "KQLOG.1"));
    EXPECT_FALSE(std::filesystem::exists(dir / "error.kq"));
  }
}

// An unknown DOS-style option is the BBS's: it does not stop the door (here
// the run goes on to look for its drop file) and is named once on standard
// error.
TEST(CommandLineEndToEnd, AnUnknownDosOptionIsNamedOnceAndDoesNotStopTheDoor) {
  testing_support::TempDir dir;
  const Result r =
      RunProgram(e2e::Door(), {"/X", "--terminal=none", "/X", "/Q", "/L"}, dir.path(), {"EZY=" + dir.path()});
  EXPECT_EQ(r.code, 66);
  EXPECT_TRUE(e2e::Has(r.err, "duolin: ignoring the options /X /Q (")) << r.err;
  EXPECT_EQ(r.err.find("/X"), r.err.rfind("/X")) << r.err;
  EXPECT_TRUE(e2e::Has(r.err, "dorinfo1.DEF: not found")) << r.err;
}

}  // namespace
