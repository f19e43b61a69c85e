#include "host/linux/console_dir.h"

#include <errno.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host/codec/console_proto.h"

namespace host {

namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::string Trimmed(std::string d) {
  while (d.size() > 1 && d.back() == '/') d.pop_back();
  return d;
}

std::string Octal(mode_t m) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04o", static_cast<unsigned>(m & 07777));
  return buf;
}

// Empty when st is a directory of uid's alone; else what it is instead.
std::string Unsafe(const struct stat& st, unsigned uid) {
  if (S_ISLNK(st.st_mode)) return "a symbolic link";
  if (!S_ISDIR(st.st_mode)) return "not a directory";
  if (st.st_uid != uid) return "owned by user " + std::to_string(st.st_uid);
  if ((st.st_mode & 077) != 0) return "open to others, mode " + Octal(st.st_mode);
  return "";
}

enum class Found { kGood, kMissing, kBad };

// The directory as it is (never following a link); why it will not do in *why.
Found Look(const std::string& dir, unsigned uid, std::string* why) {
  struct stat st;
  if (lstat(dir.c_str(), &st) != 0) {
    if (errno == ENOENT) return Found::kMissing;
    *why = std::strerror(errno);
    return Found::kBad;
  }
  *why = Unsafe(st, uid);
  return why->empty() ? Found::kGood : Found::kBad;
}

// A place this user could make a directory in: its parent is there and writable.
bool CouldMake(const std::string& dir) {
  const std::size_t slash = dir.rfind('/');
  const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : dir.substr(0, slash);
  return access(parent.c_str(), W_OK | X_OK) == 0;
}

// Whether dir will do: good as it is, or missing and (make) made now, or
// (!make) makeable. *why says why not.
bool Usable(const std::string& dir, unsigned uid, bool make, std::string* why) {
  Found f = Look(dir, uid, why);
  if (f == Found::kMissing) {
    if (!make) {
      if (CouldMake(dir)) return true;
      *why = "missing, and it cannot be made there";
      return false;
    }
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
      *why = std::string("cannot be made: ") + std::strerror(errno);
      return false;
    }
    // Looked at again: whoever made it (this door or one racing it) must be us.
    f = Look(dir, uid, why);
    if (f == Found::kMissing) *why = "vanished as it was made";
  }
  return f == Found::kGood;
}

// A base directory the fallback may go in: this user's, not writable by others.
bool PrivateBase(const std::string& base, unsigned uid, mode_t others) {
  struct stat st;
  return !base.empty() && base[0] == '/' && stat(base.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
         st.st_uid == uid && (st.st_mode & others) == 0;
}

}  // namespace

ConsoleDirInputs ConsoleDirInputsNow(std::string_view option) {
  ConsoleDirInputs in;
  in.setting = option.empty() ? Env("DUOLIN_CONSOLE_DIR") : std::string(option);
  in.runtime_dir = Env("XDG_RUNTIME_DIR");
  in.uid = static_cast<unsigned>(geteuid());
  in.home = Env("HOME");
  if (in.home.empty()) {
    // A service has no HOME; the password file still names the user's home.
    std::vector<char> buf(16384);
    struct passwd pw, *res = nullptr;
    if (getpwuid_r(static_cast<uid_t>(in.uid), &pw, buf.data(), buf.size(), &res) == 0 && res != nullptr &&
        res->pw_dir != nullptr)
      in.home = res->pw_dir;
  }
  return in;
}

ConsoleDirChoice ChooseConsoleDir(const ConsoleDirInputs& in, bool make) {
  ConsoleDirChoice c;
  const std::string usual = console::ConsoleDir(in.setting, in.runtime_dir, in.uid);
  std::string why;
  if (Usable(usual, in.uid, make, &why)) {
    c.dir = usual;
    return c;
  }
  std::vector<std::string> fallbacks;
  const std::string runtime = Trimmed(in.runtime_dir), home = Trimmed(in.home);
  if (PrivateBase(runtime, in.uid, 077))
    fallbacks.push_back((runtime == "/" ? "" : runtime) + "/duolin-console");
  if (PrivateBase(home, in.uid, 022)) fallbacks.push_back((home == "/" ? "" : home) + "/.duolin-console");
  std::string why_not;
  for (const std::string& f : fallbacks) {
    if (f == usual) continue;
    std::string fwhy;
    if (Usable(f, in.uid, make, &fwhy)) {
      c.dir = f;
      c.note = "console directory " + usual + " is not this user's private directory (" + why + "); using " +
               f + " instead";
      return c;
    }
    why_not += "; " + f + ": " + fwhy;
  }
  c.note = "console directory " + usual + " is not this user's private directory (" + why +
           "), and there is no private place for it in the home or runtime directory" + why_not;
  return c;
}

ConsoleDirChoice ChooseConsoleDir(std::string_view option, bool make) {
  return ChooseConsoleDir(ConsoleDirInputsNow(option), make);
}

bool ConsoleDirTrusted(const std::string& dir, std::string* why) {
  struct stat st;
  if (lstat(dir.c_str(), &st) != 0) {
    *why = dir + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISDIR(st.st_mode) || (st.st_uid != geteuid() && st.st_uid != 0) || (st.st_mode & 022) != 0) {
    *why = dir + " is not a directory of this user's alone";
    return false;
  }
  return true;
}

}  // namespace host
