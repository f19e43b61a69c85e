/*
 * Sets up the ground a session test stands on: a temporary directory, binary file images written
 * into it, and a simulated host rooted there with a fixed clock. A test first installs files and
 * connects a caller, then Run passes the host to app::RunProgram, and afterwards the test reads
 * the files and the screen, which outlive the run. The host is dropped before its directory is
 * replaced, so SetUp keeps that order.
 */
#include "support/session_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/run.h"
#include "core/runtime.h"
#include "core/session.h"
#include "core/text.h"
#include "term/output.h"

namespace testing_support {

TempDir::TempDir() { Renew(); }

// On the constructor's call path_ is still empty, so nothing is removed. The error_code form keeps
// a failed removal from throwing.
void TempDir::Renew() {
  if (!path_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/duolin-test-XXXXXX";
  // mkdtemp overwrites the six X's in place, so it needs a writable copy that ends in a NUL.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  path_ = buf.data();
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A missing file reads as an empty string, just like an empty one; Exists tells them apart.
std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Other exception types pass through to the test framework.
int RunTimeErrorOf(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const rt::RunTimeError& e) {
    return e.code;
  }
  return -1;
}

bool Exists(const std::string& path) { return std::filesystem::exists(path); }

namespace {
// A length byte, then the text: "Sysop" at 86 puts 5 there and the letters in 87 to 91. The text
// must fit inside the image, or replace would make it longer.
void PutStr(std::string& img, std::size_t off, const std::string& s) {
  img[off] = static_cast<char>(s.size());
  img.replace(off + 1, s.size(), s);
}
}  // namespace

std::string ConfigImage(const std::string& online_path, uint8_t msg_check_seconds) {
  std::string img(6144, '\0');
  PutStr(img, 1550, online_path);
  img[1615] = static_cast<char>(msg_check_seconds);
  return img;
}

// The names start 36 bytes apart, a length byte and up to 35 characters; a longer sysop name would
// be overwritten by the alias.
std::string ConstantImage(const std::string& sysop, const std::string& alias, const std::string& location) {
  std::string img(1609, '\0');
  PutStr(img, 50, sysop);
  PutStr(img, 86, alias);
  PutStr(img, 122, location);
  return img;
}

core::CallerRecord RemoteCaller() {
  core::CallerRecord r;
  // Bytes the system does not know must come back unchanged.
  for (std::size_t i = 0; i < r.raw.size(); ++i) r.raw[i] = static_cast<uint8_t>(i * 7 + 3);
  // The pattern is decoded first and the named fields are set over it, so the final Encode starts
  // from a record full of non-zero leftovers.
  r.Decode(r.raw.data());
  r.Baud = 38400;
  r.ComPort = 1;
  r.UserName = "Ada Lovelace";
  r.Handle = "Countess";
  r.Password = "secret";
  r.Security = 100;
  r.Location = "London";
  r.TimeLeft = 60;
  r.TimeOn = 0;
  r.CarrierDrops = 2;
  r.Paged = 0;
  r.BirthYear = 1970;
  r.BirthMonth = 12;
  r.BirthDay = 10;
  // Brings raw into line with the fields just set.
  r.raw = r.Encode();
  return r;
}

std::string Encode(const core::CallerRecord& r) {
  auto a = r.Encode();
  return std::string(a.begin(), a.end());
}

void SessionTest::SetUp() {
  sim_.reset();
  dir_.Renew();
  sim_ = std::make_unique<host::SimHost>(dir_.path(), host::DateTime{1997, 3, 5, 21, 4, 9, 0, 3});
  sim_->env["EZY"] = dir_.path();
  // Whatever the caller is to see leaves before the door waits: a wait with
  // output still collected would hold it back from the caller.
  sim_->on_wait = [] {
    if (!term::Out.Collected.empty())
      ADD_FAILURE() << "a wait began with " << term::Out.Collected.size()
                    << " bytes for the caller held back";
  };
}

void SessionTest::TearDown() { sim_.reset(); }

void SessionTest::InstallEzycom() {
  WriteFile(dir_ / "CONFIG.EZY", ConfigImage());
  WriteFile(dir_ / "CONSTANT.EZY", ConstantImage("Mara Quill", "Sysop", "Harbour Town"));
}

void SessionTest::InstallExitInfo(const core::CallerRecord& r, int node) {
  WriteFile(dir_ / ("exitinfo." + std::to_string(node)), Encode(r));
}

void SessionTest::ConnectCaller() {
  sim_->line_present = true;
  sim_->carrier = true;
  // The caller's bytes in these tests are CP437 as they are; a test of the
  // character set's choice says otherwise.
  sim_->env["DUOLIN_CHARSET"] = "cp437";
}

void SessionTest::InstallTune(const std::string& text, const std::string& name) {
  WriteFile(dir_ / name, text);
}

int SessionTest::Run(const std::vector<std::string>& args) { return app::RunProgram(*sim_, args); }

std::string SessionTest::Row(int row) const { return sim_->screen().RowText(row); }

std::string SessionTest::RowTrim(int row) const { return text::TrimRight(Row(row)); }

std::string SessionTest::Attrs(int row) const {
  std::string a;
  for (int c = 1; c <= 80; ++c) a.push_back(static_cast<char>(sim_->screen().At(c, row).attr));
  return a;
}

// The copy is made while the session runs, so out must live until then; if the session ends before
// ms, it keeps its old value.
void SessionTest::SnapshotRowAt(uint64_t ms, int row, std::string* out) {
  sim_->At(ms, [row, out](host::SimHost& h) { *out = h.screen().RowText(row); });
}

}  // namespace testing_support
