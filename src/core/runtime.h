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

// An orderly end of the process with this exit code (CloseSession, the
// expected early ends). Program-end steps still run.
struct ProcessEnd {
  int exit_code = 0;
  // An early end because a file was missing (or, with to_create, could not
  // be made): its DOS name, so the program can tell where it looked.
  std::string missing_file = {};
  bool to_create = false;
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
