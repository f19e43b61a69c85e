// The run's plumbing: the host the system runs on, and the ways a run ends.
// Every end of the program goes back to RunProgram (app/run.h) as an
// exception, never through exit(), so whole sessions run inside tests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "host/files.h"
#include "host/host.h"

namespace rt {

// The host of the current run; set by RunProgram.
host::Host& TheHost();
void SetHost(host::Host* h);

// Exit codes of a door that could not start a session; every orderly end
// is 0 and a run-time error its error number, so none of them clashes with
// those (they are the BSD sysexits values).
namespace exitcode {
constexpr int kBadCommandLine = 2;  // a bad option, or a line that cannot be taken
constexpr int kNoDropFile = 66;     // the drop file is missing or cannot be read
constexpr int kNoLog = 73;          // the node log cannot be created
constexpr int kBadHome = 78;        // the door's home is not a directory
}  // namespace exitcode

// Why an early end happened, for the line the program leaves on standard error.
enum class EndWhy { kNone, kMissing, kUnreadable, kNotCreatable, kHomeNotDirectory };

// An orderly end of the process with this exit code (CloseSession, the
// expected early ends). Program-end steps still run.
struct ProcessEnd {
  int exit_code = 0;
  // An early end on a file (or the home directory): its DOS name, what was
  // wrong with it, and the DOS error that said so (0 when none did).
  std::string file = {};
  EndWhy why = EndWhy::kNone;
  int dos_error = 0;
};

// A run-time error: a DOS error code or a run-time library code, and the
// place in the program that raised it (shown as two hex words).
struct RunTimeError {
  int code = 0;
  uint16_t seg = 0;
  uint16_t ofs = 0;
};

// Run-time library codes.
namespace code {
constexpr int kReadError = 100;   // read past the end, short record
constexpr int kWriteError = 101;  // write failure, disk full
constexpr int kFileNotOpen = 103;
constexpr int kDivisionByZero = 200;
constexpr int kHeapOverflow = 203;
}  // namespace code

[[noreturn]] void RaiseAt(int code, const char* file, int line);
#define DUOLIN_RAISE(code) ::rt::RaiseAt((code), __FILE__, __LINE__)

// A file result that must have succeeded: a failure is the run-time error
// with its DOS code. Returns the result's value.
int64_t CheckAt(const host::Res& r, const char* file, int line);
#define DUOLIN_CHECK(res) ::rt::CheckAt((res), __FILE__, __LINE__)

// Reads exactly n bytes (a record) or raises 100, as a typed file read does.
void ReadRecordAt(int handle, void* buf, std::size_t n, const char* file, int line);
#define DUOLIN_READ_RECORD(h, buf, n) ::rt::ReadRecordAt((h), (buf), (n), __FILE__, __LINE__)

// Text-file reading as the system's text files are read: CR LF and LF end a
// line, ^Z ends the file, a line is cut to max_len bytes.
class TextReader {
 public:
  explicit TextReader(std::string data) : data_(std::move(data)) {}
  // False at the end of the file.
  bool ReadLine(std::string* line, std::size_t max_len = 255);
  bool Eof() const;

 private:
  std::string data_;
  std::size_t pos_ = 0;
};

// Reads a whole file the system opens as a text file (deny none). A failure
// to open or read is the run-time error with its code.
std::string ReadWholeFileAt(std::string_view dos_name, const char* file, int line);
#define DUOLIN_READ_TEXT_FILE(name) ::rt::ReadWholeFileAt((name), __FILE__, __LINE__)

}  // namespace rt
