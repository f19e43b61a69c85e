// The PC speaker of the real host. The setting DUOLIN_SPEAKER chooses where
// tones go: auto (the default: the attached consoles when there are any,
// else the door's own virtual console, else the kernel's pcspkr device,
// else nowhere), console, vt, pcspkr[:DEVICE], wav:FILE or none. Whatever
// the choice, silence follows every tone and every end of the program.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "host/linux/vt.h"

namespace host {

struct SpeakerChoice {
  enum class Kind { kAuto, kConsole, kVt, kPcspkr, kWav, kNone };
  Kind kind = Kind::kAuto;
  std::string path;  // wav: the file; pcspkr: the device (empty: look for it)
};
// False and *error for a value that is none of the above.
bool ParseSpeakerChoice(std::string_view text, SpeakerChoice* out, std::string* error);

// The kernel's pcspkr input device: SND_TONE events.
class PcspkrSpeaker {
 public:
  // The device at path, or the first writable input device that can make
  // tones when path is empty; null when there is none.
  static std::unique_ptr<PcspkrSpeaker> Open(const std::string& path, std::string* why);
  ~PcspkrSpeaker();
  void Tone(unsigned hz);

 private:
  explicit PcspkrSpeaker(int fd);
  int fd_;
  unsigned hz_ = 0;
};

// A 16-bit mono WAV file of what sounded: from the first tone on, each tone
// and each silence for as long as it lasted, up to the end of the last
// tone. The header is brought up to date after every tone, so the file is
// whole at every moment.
class WavSpeaker {
 public:
  static std::unique_ptr<WavSpeaker> Open(const std::string& path, std::string* why);
  ~WavSpeaker();
  void Tone(unsigned hz, uint64_t now_ms);
  void Close(uint64_t now_ms);

 private:
  explicit WavSpeaker(int fd) : fd_(fd) {}
  void WriteUpTo(uint64_t now_ms);
  int fd_;
  bool started_ = false;
  uint64_t origin_ms_ = 0;
  unsigned hz_ = 0;
  uint64_t tone_start_ = 0;  // first sample of the current tone or silence
  uint64_t written_ = 0;     // samples in the file
  uint64_t sounded_ = 0;     // samples up to the end of the last tone
  bool failed_ = false;
};

class Speaker {
 public:
  struct Outputs {
    std::function<void(unsigned hz)> consoles;  // tell every console
    std::function<bool()> consoles_hear;        // a console is there to hear it
    int terminal_fd = -1;                       // the door's own terminal, -1 none
  };
  // *note: a word for the sysop when the choice cannot be had (the door then
  // goes on without that sound).
  Speaker(const SpeakerChoice& choice, Outputs out, std::string* note);
  ~Speaker();

  void Sound(unsigned hz, uint64_t now_ms);
  // At every wait: a long tone on a virtual console is kept sounding.
  void Refresh(uint64_t now_ms);
  // Silence everywhere, and the file finished.
  void Close(uint64_t now_ms);
  // Tests: a virtual console of their own.
  void UseVt(std::unique_ptr<VtSpeaker> vt) { vt_ = std::move(vt); }

 private:
  enum class Target { kNone, kConsole, kVt, kPcspkr, kWav };
  Target Pick() const;
  void Send(Target t, unsigned hz, uint64_t now_ms);

  SpeakerChoice::Kind kind_;
  Outputs out_;
  std::unique_ptr<VtSpeaker> vt_;
  std::unique_ptr<PcspkrSpeaker> pcspkr_;
  std::unique_ptr<WavSpeaker> wav_;
  Target sounding_ = Target::kNone;
  unsigned hz_ = 0;
  bool closed_ = false;
};

}  // namespace host
