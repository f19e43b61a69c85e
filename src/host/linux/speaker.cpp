// The speaker's backends and the choice between them. Only the backend
// that sounds a tone is told its silence; the consoles are told every
// change, so a console that is sounding a tone is never left with it.
#include "host/linux/speaker.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/input.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "host/codec/wav.h"
#include "host/linux/ends.h"

namespace host {

namespace {

// The open tone device, at file scope so that the end action (which may run
// in a signal handler) can silence it.
volatile sig_atomic_t g_pcspkr_fd = -1;

// Sends one tone event; hz 0 silences the device. It runs from the end action too, so it keeps to
// memset and write, and a failed write is dropped.
void WriteTone(int fd, unsigned hz) {
  struct input_event ev;
  std::memset(&ev, 0, sizeof ev);
  ev.type = EV_SND;
  ev.code = SND_TONE;
  ev.value = static_cast<int>(hz);
  ssize_t r = write(fd, &ev, sizeof ev);
  (void)r;
}

void PcspkrAtEnd() {
  if (g_pcspkr_fd >= 0) WriteTone(g_pcspkr_fd, 0);
}

// The ioctl fills a bitmap with one bit for each sound event: SND_TONE is 2, so a mask of 6
// shifted right by 2 leaves a low bit of 1. A descriptor that does not answer counts as unable.
bool CanTone(int fd) {
  unsigned long bits = 0;
  if (ioctl(fd, EVIOCGBIT(EV_SND, sizeof bits), &bits) < 0) return false;
  return (bits >> SND_TONE) & 1;
}

// Writes at a given offset without moving the file position, so samples can be appended and the
// header rewritten in any order. A short write goes on from where it stopped, and a write of zero
// bytes counts as failure, which keeps the loop from spinning.
bool WriteAllAt(int fd, const uint8_t* p, std::size_t n, off_t at) {
  while (n > 0) {
    const ssize_t r = pwrite(fd, p, n, at);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= static_cast<std::size_t>(r);
    at += r;
  }
  return true;
}

}  // namespace

// Fills *out only on success. A prefix with nothing after it, such as "wav:", matches no branch
// and is refused, while a bare "pcspkr" leaves the path empty and so asks for a search.
bool ParseSpeakerChoice(std::string_view text, SpeakerChoice* out, std::string* error) {
  SpeakerChoice c;
  if (text.empty() || text == "auto") {
    c.kind = SpeakerChoice::Kind::kAuto;
  } else if (text == "console") {
    c.kind = SpeakerChoice::Kind::kConsole;
  } else if (text == "vt") {
    c.kind = SpeakerChoice::Kind::kVt;
  } else if (text == "pcspkr") {
    c.kind = SpeakerChoice::Kind::kPcspkr;
  } else if (text.rfind("pcspkr:", 0) == 0 && text.size() > 7) {
    c.kind = SpeakerChoice::Kind::kPcspkr;
    c.path = std::string(text.substr(7));
  } else if (text.rfind("wav:", 0) == 0 && text.size() > 4) {
    c.kind = SpeakerChoice::Kind::kWav;
    c.path = std::string(text.substr(4));
  } else if (text == "none") {
    c.kind = SpeakerChoice::Kind::kNone;
  } else {
    *error = "DUOLIN_SPEAKER=" + std::string(text) +
             ": not one of auto, console, vt, pcspkr, pcspkr:DEVICE, wav:FILE, none";
    return false;
  }
  *out = c;
  return true;
}

// --- pcspkr ---------------------------------------------------------------

PcspkrSpeaker::PcspkrSpeaker(int fd) : fd_(fd) {
  // The descriptor is published before the action is registered, so the action finds it from the
  // start.
  g_pcspkr_fd = fd;
  AddEndAction(PcspkrAtEnd);
}

PcspkrSpeaker::~PcspkrSpeaker() {
  // The order matters: silence needs the open descriptor, and the global is cleared before the
  // close so that the end action cannot write to a number that has since been reused.
  Tone(0);
  g_pcspkr_fd = -1;
  close(fd_);
}

std::unique_ptr<PcspkrSpeaker> PcspkrSpeaker::Open(const std::string& path, std::string* why) {
  if (!path.empty()) {
    const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
      *why = path + ": " + std::strerror(errno);
      return nullptr;
    }
    // A device that says what it can do must be able to make tones.
    unsigned long bits = 0;
    // Unlike CanTone, this accepts a path that does not answer the query at all; only a device
    // that answers without the tone bit is turned down.
    if (ioctl(fd, EVIOCGBIT(EV_SND, sizeof bits), &bits) >= 0 && !((bits >> SND_TONE) & 1)) {
      close(fd);
      *why = path + " makes no tones";
      return nullptr;
    }
    return std::unique_ptr<PcspkrSpeaker>(new PcspkrSpeaker(fd));
  }
  DIR* d = opendir("/dev/input");
  if (d == nullptr) {
    *why = "no /dev/input";
    return nullptr;
  }
  std::vector<std::string> names;
  while (dirent* e = readdir(d)) {
    if (std::strncmp(e->d_name, "event", 5) == 0) names.push_back(e->d_name);
  }
  closedir(d);
  for (const std::string& n : names) {
    const std::string p = "/dev/input/" + n;
    const int fd = open(p.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) continue;
    if (CanTone(fd)) return std::unique_ptr<PcspkrSpeaker>(new PcspkrSpeaker(fd));
    close(fd);
  }
  *why = "no writable pcspkr input device";
  return nullptr;
}

void PcspkrSpeaker::Tone(unsigned hz) {
  // With hz_ starting at 0, silence before the first tone writes nothing, nor does a repeated
  // pitch.
  if (hz == hz_) return;
  hz_ = hz;
  WriteTone(fd_, hz);
}

// --- wav ------------------------------------------------------------------

std::unique_ptr<WavSpeaker> WavSpeaker::Open(const std::string& path, std::string* why) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0644);
  if (fd < 0) {
    *why = path + ": " + std::strerror(errno);
    return nullptr;
  }
  // A header for zero samples goes in at once, so the file is already a complete WAV before
  // anything sounds.
  const std::vector<uint8_t> h = wav::Header(0);
  if (!WriteAllAt(fd, h.data(), h.size(), 0)) {
    *why = path + ": " + std::strerror(errno);
    close(fd);
    return nullptr;
  }
  return std::unique_ptr<WavSpeaker>(new WavSpeaker(fd));
}

WavSpeaker::~WavSpeaker() {
  if (fd_ >= 0) close(fd_);
}

// Appends what sounded since the last change, up to now, in pieces of a
// bounded size, then brings the header up to date.
void WavSpeaker::WriteUpTo(uint64_t now_ms) {
  // Time is turned into a sample count from the first tone's moment, not added up change by
  // change, so rounding does not build up. With 150000 samples due and none written, the pieces
  // end at 65536, 131072 and 150000.
  const uint64_t end = wav::SampleAt(origin_ms_, now_ms);
  constexpr uint64_t kChunk = 1 << 16;
  std::vector<int16_t> samples;
  std::vector<uint8_t> bytes;
  while (!failed_ && written_ < end) {
    const uint64_t to = std::min(end, written_ + kChunk);
    samples.clear();
    bytes.clear();
    wav::AppendSquare(hz_, tone_start_, written_, to, wav::kRate, &samples);
    wav::AppendLittleEndian(samples, &bytes);
    // Each sample takes two bytes, so the piece starting at sample 65536 lands 131072 bytes after
    // the header. written_ moves on only once the whole piece is in.
    if (!WriteAllAt(fd_, bytes.data(), bytes.size(), static_cast<off_t>(wav::kHeaderSize + written_ * 2))) {
      failed_ = true;  // a full disk: the file stays whole up to here
      break;
    }
    written_ = to;
  }
}

void WavSpeaker::Tone(unsigned hz, uint64_t now_ms) {
  if (fd_ < 0) return;
  if (!started_) {
    if (hz == 0) return;  // the silence before the first tone is not kept
    started_ = true;
    origin_ms_ = now_ms;
  } else if (hz == hz_) {
    return;
  } else {
    // The stretch now ending is written while hz_ and tone_start_ still describe it; both are
    // replaced below. sounded_ moves only when that stretch was a tone, so it stays behind while a
    // silence is being written.
    WriteUpTo(now_ms);
    if (hz_ != 0) sounded_ = written_;
  }
  hz_ = hz;
  tone_start_ = wav::SampleAt(origin_ms_, now_ms);
  if (hz == 0 && !failed_) {
    // The header counts the samples up to the end of the last tone: a
    // silence is kept only once a tone follows it.
    const std::vector<uint8_t> h = wav::Header(sounded_);
    // The samples were written before this, so the header does not count any that are not yet in
    // the file.
    if (!WriteAllAt(fd_, h.data(), h.size(), 0)) failed_ = true;
  }
}

void WavSpeaker::Close(uint64_t now_ms) {
  if (fd_ < 0) return;
  // A tone still sounding is ended first, which writes its samples and moves sounded_. A silence
  // in progress is left unwritten.
  if (started_ && hz_ != 0) Tone(0, now_ms);
  if (!failed_) {
    // The file is cut to the header plus two bytes for each sample up to the last tone's end; if
    // nothing sounded, the header alone remains.
    if (ftruncate(fd_, static_cast<off_t>(wav::kHeaderSize + sounded_ * 2)) != 0) failed_ = true;
  }
  close(fd_);
  fd_ = -1;
}

// --- the service ------------------------------------------------------------

Speaker::Speaker(const SpeakerChoice& choice, Outputs out, std::string* note)
    : kind_(choice.kind), out_(std::move(out)) {
  using Kind = SpeakerChoice::Kind;
  std::string why;
  if (kind_ == Kind::kAuto || kind_ == Kind::kVt) {
    if (IsVirtualConsole(out_.terminal_fd)) {
      vt_ = std::make_unique<VtSpeaker>(out_.terminal_fd, RealVtIoctl(), true);
    } else if (kind_ == Kind::kVt) {
      *note = "DUOLIN_SPEAKER=vt: the door's terminal is not a Linux virtual console; no sound";
    }
  }
  if (kind_ == Kind::kAuto || kind_ == Kind::kPcspkr) {
    // auto looks for the device only when there is no virtual console.
    if (kind_ == Kind::kPcspkr || !vt_) pcspkr_ = PcspkrSpeaker::Open(choice.path, &why);
    // Only an explicit choice earns a note; under auto a missing device is passed over and the
    // reason dropped.
    if (!pcspkr_ && kind_ == Kind::kPcspkr) *note = "DUOLIN_SPEAKER=pcspkr: " + why + "; no sound";
  }
  if (kind_ == Kind::kWav) {
    wav_ = WavSpeaker::Open(choice.path, &why);
    if (!wav_) *note = "DUOLIN_SPEAKER=wav: " + why + "; no sound";
  }
}

Speaker::~Speaker() { Close(0); }

// Asked anew for each tone, so under auto a console that attaches or leaves changes the target
// from the next tone on. An explicit choice whose backend did not open gives kNone rather than
// falling back to another.
Speaker::Target Speaker::Pick() const {
  using Kind = SpeakerChoice::Kind;
  switch (kind_) {
    case Kind::kAuto:
      if (out_.consoles_hear && out_.consoles_hear()) return Target::kConsole;
      if (vt_) return Target::kVt;
      if (pcspkr_) return Target::kPcspkr;
      return Target::kNone;
    case Kind::kConsole:
      return Target::kConsole;
    case Kind::kVt:
      return vt_ ? Target::kVt : Target::kNone;
    case Kind::kPcspkr:
      return pcspkr_ ? Target::kPcspkr : Target::kNone;
    case Kind::kWav:
      return wav_ ? Target::kWav : Target::kNone;
    case Kind::kNone:
      break;
  }
  return Target::kNone;
}

void Speaker::Send(Target t, unsigned hz, uint64_t now_ms) {
  switch (t) {
    case Target::kConsole:
      if (out_.consoles) out_.consoles(hz);
      break;
    case Target::kVt:
      if (vt_) vt_->Tone(hz, now_ms);
      break;
    case Target::kPcspkr:
      if (pcspkr_) pcspkr_->Tone(hz);
      break;
    case Target::kWav:
      if (wav_) wav_->Tone(hz, now_ms);
      break;
    case Target::kNone:
      break;
  }
}

void Speaker::Sound(unsigned hz, uint64_t now_ms) {
  if (closed_) return;
  // Silence goes where the tone went, not where Pick would now point. Say 440 sounds on the
  // virtual console and a console then attaches: a following 880 first sends 0 to the virtual
  // console, then 880 to the consoles, and the next 0 reaches the consoles. Two tones in a row on
  // one target get no silence between them.
  const Target t = hz == 0 ? sounding_ : Pick();
  if (sounding_ != Target::kNone && sounding_ != t) Send(sounding_, 0, now_ms);
  Send(t, hz, now_ms);
  sounding_ = hz == 0 ? Target::kNone : t;
  hz_ = hz;
}

void Speaker::Refresh(uint64_t now_ms) {
  if (sounding_ == Target::kVt && vt_) vt_->Refresh(now_ms);
}

void Speaker::Close(uint64_t now_ms) {
  if (closed_) return;
  // The sounding backend is silenced while it still exists; for the WAV file this also ends the
  // last tone at now_ms before the file is finished. Once closed_ is set, later calls to Sound and
  // Close do nothing.
  if (sounding_ != Target::kNone) Send(sounding_, 0, now_ms);
  sounding_ = Target::kNone;
  if (wav_) wav_->Close(now_ms);
  vt_.reset();
  pcspkr_.reset();
  closed_ = true;
}

}  // namespace host
