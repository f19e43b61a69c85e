// Paging the sysop: the paging screen, the caller's reason, a random tune
// (or the blinking lights of a quiet page) with a progress bar and a
// countdown, and the chat when the sysop answers with Enter.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace page {

// The tune file while a page runs: read line by line from its open handle
// (CR LF, LF or CR end a line, ^Z ends the file).
struct TuneFile {
  int handle = -1;
  std::string buf;
  std::size_t pos = 0;
  bool at_end = false;  // the handle has given all it has

  TuneFile() = default;
  TuneFile(const TuneFile&) = delete;
  TuneFile& operator=(const TuneFile&) = delete;
  ~TuneFile() { Close(); }

  bool Eof();
  // The next line, cut to max_len; an empty line at the end of the file.
  std::string ReadLine(std::size_t max_len = 255);
  // Back to the first line, for a tune that plays again.
  void Rewind();
  void Close();

 private:
  bool Fill();
};

// Opens the tune for reading (deny none); a failure is the run-time error
// with its DOS code, a name without a file part error 2.
void OpenTune(TuneFile& f, std::string_view dos_name);

// One page's state.
struct PageState {
  uint8_t Counter = 1;        // progress: the page gives up at 30
  uint8_t SubStep = 0;        // shade of the cell being filled, 0..10
  uint32_t LastTick = 0;      // BIOS tick last seen; 0 so the first check counts
  uint8_t LastSecond = 0xFF;  // clock second last seen; none yet
  uint8_t LightPhase = 0;     // quiet page: 1 Num Lock, 2 Caps Lock
  uint8_t SavedLocks = 0;     // Num and Caps Lock as the sysop had them
  int LastNotice = -1000;     // seconds left last told to the host
  bool TuneWaited = false;    // this round of the tune has made a wait
  bool TuneSilent = false;    // a round of the tune made none: pauses instead
  TuneFile Tune;
};

// A command line of a tune file.
struct TuneLine {
  enum Kind { kNone, kTone, kWait } kind = kNone;
  uint16_t hz = 0;
  int16_t units = 0;  // wait units (60 to a timer tick)
};
TuneLine ParseTuneLine(std::string_view line);

std::string PickTuneFile();
// Whether the line waited (a TONE or WAIT line).
bool PlayTuneLine(PageState& st);
void PageWait(PageState& st, int16_t n);

// Text sent for animation step k (ESC "[" + colour + shade).
std::string AnimationCell(uint8_t step);

// What the page hours say of a page at this hour (0..23) and day (0 =
// Sunday): -1 not enforced (Scroll Lock stays the sysop's), 1 quiet, 0 not.
int QuietByPageHours(uint8_t hour, uint8_t day);

void PageSysop();

}  // namespace page
