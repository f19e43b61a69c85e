// The ALSA player runs in a thread of its own that blocks in the device's
// write while a tone sounds and sleeps on a condition while it is silent,
// so the console's poll() loop never wakes for the sound.
#include "console/sound.h"

#ifndef DUOLIN_NO_ALSA
#include <alsa/asoundlib.h>
#include <dlfcn.h>
#endif

#include <condition_variable>
#include <cstdarg>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

#include "host/codec/wav.h"
#include "host/linux/vt.h"

namespace console_client {

namespace wav = host::wav;
using host::IsVirtualConsole;
using host::RealVtIoctl;
using host::VtSpeaker;

#ifdef DUOLIN_NO_ALSA
// Built without ALSA: no sound device ever opens.
class AlsaTone {
 public:
  // The null makes ConsoleSound's constructor fall through to the terminal bell; Set is there only
  // so that Tone compiles.
  static std::unique_ptr<AlsaTone> Open() { return nullptr; }
  void Set(unsigned) {}
};
#else
namespace {

// ALSA tells its troubles on standard error, which is the sysop's screen.
void QuietAlsa(const char*, int, const char*, int, const char*, ...) {}

// The sound library's calls, loaded when the console looks for a sound
// device and let go again when there is none: a console that rings the
// bell or beeps on a virtual console carries none of the library.
struct AlsaCalls {
  void* lib = nullptr;
  decltype(&snd_lib_error_set_handler) set_error_handler = nullptr;
  decltype(&snd_pcm_open) open = nullptr;
  decltype(&snd_pcm_set_params) set_params = nullptr;
  decltype(&snd_pcm_prepare) prepare = nullptr;
  decltype(&snd_pcm_writei) writei = nullptr;
  decltype(&snd_pcm_recover) recover = nullptr;
  decltype(&snd_pcm_drop) drop = nullptr;
  decltype(&snd_pcm_close) close = nullptr;
  decltype(&snd_config_update_free_global) free_config = nullptr;

  bool Load() {
    lib = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) return false;
    bool all = true;
    auto take = [&](auto* fn, const char* name) {
      *fn = reinterpret_cast<std::remove_reference_t<decltype(*fn)> >(dlsym(lib, name));
      all = all && *fn != nullptr;
    };
    take(&set_error_handler, "snd_lib_error_set_handler");
    take(&open, "snd_pcm_open");
    take(&set_params, "snd_pcm_set_params");
    take(&prepare, "snd_pcm_prepare");
    take(&writei, "snd_pcm_writei");
    take(&recover, "snd_pcm_recover");
    take(&drop, "snd_pcm_drop");
    take(&close, "snd_pcm_close");
    take(&free_config, "snd_config_update_free_global");
    if (!all) Unload();
    return all;
  }
  // What the library read of its configuration goes with it.
  void Unload() {
    if (free_config != nullptr) free_config();
    dlclose(lib);
    *this = AlsaCalls{};
  }
};

}  // namespace

class AlsaTone {
 public:
  static std::unique_ptr<AlsaTone> Open() {
    AlsaCalls a;
    if (!a.Load()) return nullptr;
    a.set_error_handler(QuietAlsa);
    snd_pcm_t* pcm = nullptr;
    if (a.open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, 0) < 0) {
      a.Unload();
      return nullptr;
    }
    if (a.set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 1, wav::kRate, 1,
                     kLatencyUs) < 0) {
      a.close(pcm);
      a.Unload();
      return nullptr;
    }
    return std::unique_ptr<AlsaTone>(new AlsaTone(a, pcm));
  }
  ~AlsaTone() {
    {
      std::lock_guard<std::mutex> l(mu_);
      quit_ = true;
      hz_ = 0;
    }
    cv_.notify_all();
    th_.join();
    alsa_.drop(pcm_);
    alsa_.close(pcm_);
    alsa_.Unload();
  }
  void Set(unsigned hz) {
    {
      std::lock_guard<std::mutex> l(mu_);
      hz_ = hz;
    }
    cv_.notify_all();
  }

 private:
  static constexpr unsigned kLatencyUs = 50000;
  static constexpr uint64_t kPiece = wav::kRate / 100;  // 10 ms per write

  AlsaTone(const AlsaCalls& alsa, snd_pcm_t* pcm) : alsa_(alsa), pcm_(pcm), th_([this] { Run(); }) {}

  void Run() {
    std::vector<int16_t> buf;
    for (;;) {
      unsigned hz;
      {
        std::unique_lock<std::mutex> l(mu_);
        cv_.wait(l, [&] { return quit_ || hz_ != 0; });
        if (quit_) return;
        hz = hz_;
      }
      alsa_.prepare(pcm_);
      uint64_t at = 0;
      for (;;) {
        {
          std::lock_guard<std::mutex> l(mu_);
          if (quit_ || hz_ != hz) break;
        }
        buf.clear();
        wav::AppendSquare(hz, 0, at, at + kPiece, wav::kRate, &buf);
        at += kPiece;
        const snd_pcm_sframes_t r = alsa_.writei(pcm_, buf.data(), buf.size());
        if (r < 0 && alsa_.recover(pcm_, static_cast<int>(r), 1) < 0) break;
      }
      // The tone ends now, not when the device's buffer has played out.
      alsa_.drop(pcm_);
    }
  }

  AlsaCalls alsa_;
  snd_pcm_t* pcm_;
  std::mutex mu_;
  std::condition_variable cv_;
  unsigned hz_ = 0;
  bool quit_ = false;
  // Declared last because its thread starts at once in the constructor and uses the members above.
  std::thread th_;
};
#endif

// Matches exact lower-case words; on false, *out is left untouched.
bool ParseSoundWay(std::string_view text, SoundWay* out) {
  if (text == "auto") {
    *out = SoundWay::kAuto;
  } else if (text == "vt") {
    *out = SoundWay::kVt;
  } else if (text == "alsa") {
    *out = SoundWay::kAlsa;
  } else if (text == "bell") {
    *out = SoundWay::kBell;
  } else if (text == "off") {
    *out = SoundWay::kOff;
  } else {
    return false;
  }
  return true;
}

ConsoleSound::ConsoleSound(SoundWay way, int tty_fd, std::function<void()> bell) : bell_(std::move(bell)) {
  if (way == SoundWay::kOff) return;
  if ((way == SoundWay::kAuto || way == SoundWay::kVt) && IsVirtualConsole(tty_fd)) {
    vt_ = std::make_unique<VtSpeaker>(tty_fd, RealVtIoctl(), true);
    way_ = SoundWay::kVt;
    return;
  }
  // Asking for vt off a virtual console lands here and tries ALSA, then the bell; asking for bell
  // skips the device.
  if (way != SoundWay::kBell) {
    alsa_ = AlsaTone::Open();
    if (alsa_) {
      way_ = SoundWay::kAlsa;
      return;
    }
  }
  way_ = SoundWay::kBell;
}

ConsoleSound::ConsoleSound(std::unique_ptr<VtSpeaker> vt, std::function<void()> bell)
    : way_(SoundWay::kVt), vt_(std::move(vt)), bell_(std::move(bell)) {}

ConsoleSound::~ConsoleSound() { Off(); }

const char* ConsoleSound::Name() const {
  switch (way_) {
    case SoundWay::kVt:
      return "the console's beeper";
    case SoundWay::kAlsa:
      return "the sound device";
    case SoundWay::kBell:
      return "the terminal bell";
    default:
      return "off";
  }
}

void ConsoleSound::Tone(unsigned hz, uint64_t now_ms) {
  // Taken before hz_ changes: 0 to 440 is a start, 440 to 880 is not.
  const bool start = hz != 0 && hz_ == 0;
  hz_ = hz;
  switch (way_) {
    case SoundWay::kVt:
      vt_->Tone(hz, now_ms);
      break;
    case SoundWay::kAlsa:
      alsa_->Set(hz);
      break;
    case SoundWay::kBell:
      // Allow comes last because it records the time of a ring.
      if (start && bell_ && limiter_.Allow(now_ms)) bell_();
      break;
    default:
      break;
  }
}

// Shares the limiter with Tone: after a page at 5000 ms, a tone starting at 5400 stays silent and
// one at 6000 rings.
void ConsoleSound::PageStarted(uint64_t now_ms) {
  if (way_ == SoundWay::kBell && bell_ && limiter_.Allow(now_ms)) bell_();
}

void ConsoleSound::Off() {
  if (hz_ != 0) Tone(0, 0);
}

}  // namespace console_client
