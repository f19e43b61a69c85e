// DOS files on a Linux disk: name mapping, sharing modes, DOS error codes.
#include "host/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <random>

namespace host {

namespace {

// ---------------------------------------------------------------- names

char Fold(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Fold(a[i]) != Fold(b[i])) return false;
  return true;
}

bool IsSep(char c) { return c == '/' || c == '\\'; }

std::vector<std::string> SplitComponents(std::string_view s) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && IsSep(s[i])) ++i;
    std::size_t j = i;
    while (j < s.size() && !IsSep(s[j])) ++j;
    if (j > i) out.emplace_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

std::string JoinLinux(const std::vector<std::string>& comps) {
  if (comps.empty()) return "/";
  std::string s;
  for (const auto& c : comps) s += "/" + c;
  return s;
}

// A DOS name taken apart: the Linux components of its full path, with a
// floor below which ".." does not climb.
struct Parsed {
  int err = 0;  // 3 for a drive that is not mapped
  std::vector<std::string> comps;
  std::size_t floor = 0;  // comps[0..floor) are the drive root (or cwd root)
  std::size_t fixed = 0;  // comps[0..fixed) are Linux names taken as they are
};

bool DriveOf(std::string_view name, char* drive) {
  if (name.size() >= 2 && name[1] == ':' &&
      ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'))) {
    *drive = Fold(name[0]);
    return true;
  }
  return false;
}

// Applies "." and ".." to the name's own components, never climbing below
// floor (the root of the drive, as DOS does at "C:\").
void AppendNormalised(Parsed* p, const std::vector<std::string>& name_comps) {
  for (const auto& c : name_comps) {
    if (c == ".") continue;
    if (c == "..") {
      if (p->comps.size() > p->floor) p->comps.pop_back();
      p->fixed = std::min(p->fixed, p->comps.size());
      continue;
    }
    p->comps.push_back(c);
  }
}

bool IsUnder(const std::vector<std::string>& path, const std::vector<std::string>& root) {
  if (root.size() > path.size()) return false;
  return std::equal(root.begin(), root.end(), path.begin());
}

// The root of the drive a Linux directory lies on (the deepest one), or "/".
std::string RootOf(const std::string& dir, const std::map<char, std::string>& drives) {
  std::vector<std::string> comps = SplitComponents(dir);
  std::size_t best = 0;
  std::string root = "/";
  for (const auto& [letter, r] : drives) {
    std::vector<std::string> rc = SplitComponents(r);
    if (IsUnder(comps, rc) && rc.size() > best) {
      best = rc.size();
      root = r;
    }
  }
  return root;
}

// ---------------------------------------------------------------- errors

std::string DirName(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool ParentIsDir(const std::string& path) {
  std::string dir = DirName(path);
  struct stat st;
  return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// ENOENT is "file not found" when the directory exists, "path not found"
// when a directory on the way is missing, as DOS tells them apart.
int OpenErr(int e, const std::string& path) {
  if (e == ENOENT) return ParentIsDir(path) ? doserr::kFileNotFound : doserr::kPathNotFound;
  return Files::ErrnoToDos(e);
}

bool HandleValid(int fd) { return fd >= 0 && ::fcntl(fd, F_GETFL) != -1; }

// Errors of a transfer. A read fault is 30. A write that fails is the
// run-time's write error 101 (DOS reports a full disk as a short count and
// has no code for the rest), except where DOS has a code: EBADF on a handle
// that is open means its access does not allow the transfer (5), on one
// that is not open 6; a permission refused is 5.
int IoErr(int e, int fd, bool write) {
  if (e == EBADF) return HandleValid(fd) ? doserr::kAccessDenied : doserr::kInvalidHandle;
  if (!write) return e == EIO ? doserr::kReadFault : Files::ErrnoToDos(e);
  if (e == EACCES || e == EPERM) return doserr::kAccessDenied;
  return doserr::kWriteError;
}

Res Fail(int err) { return Res{err, 0, false}; }

// ---------------------------------------------------------------- sharing
//
// Sharing modes are open file description locks on four regions far past
// any real data: "open for read", "open for write", "denies read", "denies
// write". An opener first marks what it is and what it denies with a lock in
// each of those regions, then looks for locks of other openers in the
// regions it conflicts with: its access against their denials, its denials
// against their access. Because every opener marks before it looks, two
// conflicting openers can never both succeed (the later one sees the
// earlier); in a close race both may fail, which a retry loop absorbs.
// A readable descriptor marks with a shared lock on the region's first byte;
// a write-only one cannot hold a shared lock, so it takes an exclusive lock
// on a byte of its own further into the region. The locks belong to the
// open file description: they conflict between two opens in one process,
// and they die with the descriptor or the process.

constexpr off_t kLockBase = static_cast<off_t>(0x7FFFFFFF00000000LL);
constexpr off_t kRegion = 0x10000;
enum Region { kOpenRead = 0, kOpenWrite = 1, kDenyRead = 2, kDenyWrite = 3, kMarks = 4 };

struct ShareBits {
  bool read, write, deny_read, deny_write;
};

ShareBits BitsFor(Access access, Share share) {
  ShareBits b{access != Access::Write, access != Access::Read, false, false};
  switch (share) {
    case Share::DenyNone:
      break;
    case Share::DenyRead:
      b.deny_read = true;
      break;
    case Share::DenyWrite:
      b.deny_write = true;
      break;
    case Share::Exclusive:
      b.deny_read = b.deny_write = true;
      break;
    case Share::Compat:
      // As under SHARE: a reader keeps writers out, a writer keeps everyone out.
      b.deny_write = true;
      b.deny_read = b.write;
      break;
  }
  return b;
}

enum class LockResult { kOk, kConflict, kError };

uint32_t NextSlot() {
  static uint32_t seed = [] {
    std::random_device rd;
    return rd() ^ static_cast<uint32_t>(::getpid());
  }();
  seed = seed * 1664525u + 1013904223u;
  return seed;
}

LockResult MarkRegion(int fd, Region r, bool readable, int* err) {
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_whence = SEEK_SET;
  fl.l_len = 1;
  off_t start = kLockBase + r * kRegion;
  if (readable) {
    fl.l_type = F_RDLCK;
    fl.l_start = start;
    while (::fcntl(fd, F_OFD_SETLK, &fl) == -1) {
      if (errno == EINTR) continue;
      *err = errno;
      return LockResult::kError;
    }
    return LockResult::kOk;
  }
  // Exclusive on a byte of our own: another writer may have picked the same
  // byte, then try another.
  fl.l_type = F_WRLCK;
  uint32_t slot = NextSlot();
  for (int tries = 0; tries < 512; ++tries) {
    fl.l_start = start + 1 + static_cast<off_t>((slot + tries) % (kRegion - 1));
    if (::fcntl(fd, F_OFD_SETLK, &fl) == 0) return LockResult::kOk;
    if (errno == EINTR) {
      --tries;
      continue;
    }
    if (errno != EAGAIN && errno != EACCES) {
      *err = errno;
      return LockResult::kError;
    }
  }
  return LockResult::kConflict;
}

// True when another open file description holds any lock in the region.
LockResult RegionHeld(int fd, Region r, int* err) {
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = kLockBase + r * kRegion;
  fl.l_len = kRegion;
  while (::fcntl(fd, F_OFD_GETLK, &fl) == -1) {
    if (errno == EINTR) continue;
    *err = errno;
    return LockResult::kError;
  }
  return fl.l_type == F_UNLCK ? LockResult::kOk : LockResult::kConflict;
}

bool LockingUnsupported(int e) { return e == EINVAL || e == ENOLCK || e == EOPNOTSUPP || e == ENOSYS; }

LockResult TakeShare(int fd, bool readable, const ShareBits& b, int* err) {
  const std::pair<bool, Region> marks[] = {
      {b.read, kOpenRead}, {b.write, kOpenWrite}, {b.deny_read, kDenyRead}, {b.deny_write, kDenyWrite}};
  for (const auto& [want, region] : marks) {
    if (!want) continue;
    LockResult r = MarkRegion(fd, region, readable, err);
    if (r != LockResult::kOk) return r;
  }
  const std::pair<bool, Region> checks[] = {
      {b.read, kDenyRead}, {b.write, kDenyWrite}, {b.deny_read, kOpenRead}, {b.deny_write, kOpenWrite}};
  for (const auto& [want, region] : checks) {
    if (!want) continue;
    LockResult r = RegionHeld(fd, region, err);
    if (r != LockResult::kOk) return r;
  }
  return LockResult::kOk;
}

// ---------------------------------------------------------------- search

// Glob match without regard to case: '*' any run of characters (dots too),
// '?' exactly one character.
bool Glob(std::string_view pat, std::string_view name) {
  std::size_t p = 0, n = 0, star = std::string_view::npos, mark = 0;
  while (n < name.size()) {
    if (p < pat.size() && pat[p] == '*') {
      star = p++;
      mark = n;
    } else if (p < pat.size() && (pat[p] == '?' || Fold(pat[p]) == Fold(name[n]))) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++mark;
    } else {
      return false;
    }
  }
  while (p < pat.size() && pat[p] == '*') ++p;
  return p == pat.size();
}

// DOS reading of a pattern: "X.*" also matches "X" without an extension (so
// "*.*" matches every name), and "X." matches "X".
bool DosMatch(std::string_view pat, std::string_view name) {
  if (Glob(pat, name)) return true;
  if (pat.size() >= 2 && pat.substr(pat.size() - 2) == ".*") return Glob(pat.substr(0, pat.size() - 2), name);
  if (!pat.empty() && pat.back() == '.') return Glob(pat.substr(0, pat.size() - 1), name);
  return false;
}

bool HasWildcard(std::string_view s) { return s.find_first_of("*?") != std::string_view::npos; }

// Names of a directory, without "." and "..", in the directory's own order.
// False when the directory cannot be read (errno set).
bool ReadDirNames(const std::string& dir, std::vector<std::string>* names) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return false;
  errno = 0;
  while (struct dirent* e = ::readdir(d)) {
    std::string_view n(e->d_name);
    if (n != "." && n != "..") names->emplace_back(n);
  }
  int e = errno;
  ::closedir(d);
  if (e != 0) {
    errno = e;
    return false;
  }
  return true;
}

// A node looks for the same missing names every second (its mailbox): the
// listing of a directory is used again while the directory is unchanged
// (same device, inode and modification time), and only once that time lies
// three seconds before the listing, so that a change in the same clock tick
// (two seconds on a FAT drive), which would not move the time, is never
// missed.
struct DirListing {
  dev_t dev = 0;
  ino_t ino = 0;
  struct timespec mtime = {};
  int64_t listed_ns = 0;
  std::shared_ptr<const std::vector<std::string>> names;
};
constexpr int64_t kListingSettledNs = 3000000000;
constexpr std::size_t kListingsKept = 16;

int64_t Ns(const struct timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; }

// The names of dir, unsorted (every node reads the shared directory again
// after each change in it, and most reads only look for one name), shared
// with the kept listing (nothing is copied); null when the directory cannot
// be read (errno set).
std::shared_ptr<const std::vector<std::string>> Listing(const std::string& dir) {
  static std::mutex mu;
  static std::map<std::string, DirListing> kept;
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0) {
    auto names = std::make_shared<std::vector<std::string>>();
    return ReadDirNames(dir, names.get()) ? names : nullptr;
  }
  struct timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  {
    std::lock_guard<std::mutex> lock(mu);
    auto it = kept.find(dir);
    if (it != kept.end() && it->second.dev == st.st_dev && it->second.ino == st.st_ino &&
        Ns(it->second.mtime) == Ns(st.st_mtim) && Ns(st.st_mtim) + kListingSettledNs <= it->second.listed_ns)
      return it->second.names;
  }
  auto names = std::make_shared<std::vector<std::string>>();
  if (!ReadDirNames(dir, names.get())) return nullptr;
  std::lock_guard<std::mutex> lock(mu);
  if (kept.size() >= kListingsKept) kept.clear();
  DirListing& l = kept[dir];
  l.dev = st.st_dev;
  l.ino = st.st_ino;
  l.mtime = st.st_mtim;
  l.listed_ns = Ns(now);
  l.names = names;
  return names;
}

bool ListDir(const std::string& dir, std::vector<std::string>* names) {
  auto l = Listing(dir);
  if (!l) return false;
  const std::size_t from = names->size();
  names->insert(names->end(), l->begin(), l->end());
  std::sort(names->begin() + static_cast<std::ptrdiff_t>(from), names->end());
  return true;
}

// The entry of dir that stands for name: the exact spelling when it exists,
// else the first name in byte order that equals it without regard to case.
bool FindComponent(const std::string& dir, const std::string& name, std::string* found) {
  std::string exact = (dir == "/" ? "" : dir) + "/" + name;
  struct stat st;
  if (::lstat(exact.c_str(), &st) == 0) {
    *found = name;
    return true;
  }
  auto names = Listing(dir);
  if (!names) return false;
  const std::string* first = nullptr;
  for (const auto& n : *names)
    if (EqualNoCase(n, name) && (!first || n < *first)) first = &n;
  if (!first) return false;
  *found = *first;
  return true;
}

std::string BaseName(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Appends a block with one write, so that nodes appending to the same file
// never split each other's blocks. A block the disk took only in part is
// cut back off when nothing came after it (a file only this node writes,
// always): no file keeps a torn line.
Res AppendWhole(int fd, const void* buf, std::size_t n) {
  ssize_t w;
  do {
    w = ::write(fd, buf, n);
  } while (w < 0 && errno == EINTR);
  if (w >= 0 && static_cast<std::size_t>(w) == n) return Res{doserr::kOk, static_cast<int64_t>(n), false};
  const int e = w < 0 ? errno : ENOSPC;
  if (w > 0) {
    const off_t end = ::lseek(fd, 0, SEEK_CUR);
    struct stat st;
    if (end >= w && ::fstat(fd, &st) == 0 && st.st_size == end) {
      while (::ftruncate(fd, end - w) != 0 && errno == EINTR) {
      }
    }
  }
  return Res{IoErr(e, fd, true), 0, false};
}

// The temporary of a replace: hidden, named after the file and marked as
// the door's, with the writer's process id so that a later run can tell a
// leftover of a killed run from one being written.
constexpr char kTempMark[] = ".duolin-tmp.";

std::string TemporaryName(const std::string& base, pid_t pid, uint32_t slot) {
  char tail[40];
  std::snprintf(tail, sizeof tail, "%ld.%08x", static_cast<long>(pid), static_cast<unsigned>(slot));
  return "." + base + kTempMark + tail;
}

// Removes the temporaries of `base` left by runs that are gone (a kill
// during the write-back), and those of the earlier form ("." base "."
// eight hex digits), which no running door makes any more.
void RemoveStaleTemporaries(const std::string& dir, const std::string& base) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  const std::string ours = "." + base + kTempMark;
  const std::string older = "." + base + ".";
  while (struct dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    bool stale = false;
    if (name.compare(0, ours.size(), ours) == 0) {
      const long pid = std::strtol(name.c_str() + ours.size(), nullptr, 10);
      stale = pid > 0 && pid != ::getpid() && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
    } else if (name.size() == older.size() + 8 && name.compare(0, older.size(), older) == 0) {
      stale = name.find_first_not_of("0123456789abcdef", older.size()) == std::string::npos;
    }
    if (stale) ::unlink((dir + "/" + name).c_str());
  }
  ::closedir(d);
}

// Writes all of buf at the descriptor's position (or at off when off >= 0).
// Returns 0 or an errno value; *done gets the bytes written.
int WriteAll(int fd, const void* buf, std::size_t n, int64_t off, std::size_t* done) {
  const char* p = static_cast<const char*>(buf);
  *done = 0;
  while (*done < n) {
    ssize_t w = off >= 0 ? ::pwrite(fd, p + *done, n - *done, static_cast<off_t>(off + *done))
                         : ::write(fd, p + *done, n - *done);
    if (w < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // A write that takes nothing and reports no error means no room left.
    if (w == 0) return ENOSPC;
    *done += static_cast<std::size_t>(w);
  }
  return 0;
}

}  // namespace

// ---------------------------------------------------------------- Files

Files::Files(std::map<char, std::string> drives, std::string cwd) : cwd_(std::move(cwd)) {
  if (cwd_.empty() || cwd_[0] != '/') {
    char buf[PATH_MAX];
    std::string base = ::getcwd(buf, sizeof buf) ? std::string(buf) : std::string("/");
    cwd_ = cwd_.empty() ? base : base + "/" + cwd_;
  }
  cwd_ = JoinLinux(SplitComponents(cwd_));
  for (auto& [letter, root] : drives) {
    if (root.empty()) continue;
    std::string abs = root[0] == '/' ? root : cwd_ + "/" + root;
    drives_[Fold(letter)] = JoinLinux(SplitComponents(abs));
  }
  cwd_root_ = RootOf(cwd_, drives_);
}

std::map<char, std::string> Files::ParseDriveMap(std::string_view value) {
  std::map<char, std::string> out;
  std::size_t i = 0;
  while (i <= value.size()) {
    std::size_t j = value.find(';', i);
    if (j == std::string_view::npos) j = value.size();
    std::string_view e = value.substr(i, j - i);
    while (!e.empty() && e.front() == ' ') e.remove_prefix(1);
    while (!e.empty() && e.back() == ' ') e.remove_suffix(1);
    // "X=path" with a letter and a path; anything else is ignored. A letter
    // given twice takes its last path.
    if (e.size() >= 3 && e[1] == '=' && ((e[0] >= 'A' && e[0] <= 'Z') || (e[0] >= 'a' && e[0] <= 'z')))
      out[Fold(e[0])] = std::string(e.substr(2));
    i = j + 1;
  }
  return out;
}

namespace {

// Takes a DOS name apart against the drive map and current directory.
Parsed ParseName(std::string_view name, const std::map<char, std::string>& drives, const std::string& cwd,
                 const std::string& cwd_root) {
  Parsed p;
  if (name.find('\0') != std::string_view::npos) {
    p.err = doserr::kPathNotFound;
    return p;
  }
  char drive = 0;
  if (DriveOf(name, &drive)) {
    auto it = drives.find(drive);
    if (it == drives.end()) {
      p.err = doserr::kPathNotFound;
      return p;
    }
    // "C:FOO" is taken as "C:\FOO": there is no current directory per drive.
    p.comps = SplitComponents(it->second);
    p.floor = p.fixed = p.comps.size();
    AppendNormalised(&p, SplitComponents(name.substr(2)));
    return p;
  }
  if (!name.empty() && IsSep(name[0])) {
    AppendNormalised(&p, SplitComponents(name));
    return p;
  }
  p.comps = SplitComponents(cwd);
  p.fixed = p.comps.size();
  p.floor = SplitComponents(cwd_root).size();
  if (p.floor > p.comps.size()) p.floor = 0;
  AppendNormalised(&p, SplitComponents(name));
  return p;
}

// The Linux path of parsed components, each one after the fixed part found
// without regard to case; from the first one missing on, names keep their
// spelling.
std::string ResolveParsed(const Parsed& p) {
  std::string path = "/";
  bool missing = false;
  for (std::size_t i = 0; i < p.comps.size(); ++i) {
    std::string comp = p.comps[i];
    if (i >= p.fixed && !missing) {
      std::string found;
      if (FindComponent(path, comp, &found))
        comp = found;
      else
        missing = true;
    }
    path += (path == "/" ? "" : "/") + comp;
  }
  return path;
}

}  // namespace

Res Files::Noted(std::string_view dos_name, Res r) const {
  if (r.err == doserr::kFileNotFound || r.err == doserr::kPathNotFound) last_missing_ = std::string(dos_name);
  return r;
}

std::string Files::Resolve(std::string_view dos_name) const {
  Parsed p = ParseName(dos_name, drives_, cwd_, cwd_root_);
  if (p.err) return std::string();
  return ResolveParsed(p);
}

int Files::ErrnoToDos(int e) {
  switch (e) {
    case 0:
      return doserr::kOk;
    case ENOENT:
      return doserr::kFileNotFound;
    case ENOTDIR:
      return doserr::kPathNotFound;
    case EMFILE:
    case ENFILE:
      return doserr::kTooManyOpen;
    case EBADF:
      return doserr::kInvalidHandle;
    case ENOSPC:
    case EDQUOT:
      return doserr::kWriteError;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
    default:
      return doserr::kAccessDenied;
  }
}

namespace {

// Keeps the note of a refused link for the end of the run (each once, a
// few at most: a planted link is named, the disk is not filled with it).
void NoteRefusal(std::vector<std::string>* refusals, const std::string& note) {
  if (!refusals || refusals->size() >= 16) return;
  if (std::find(refusals->begin(), refusals->end(), note) == refusals->end()) refusals->push_back(note);
}

// The links a door follows: only those of its own user or of root, the rule
// the kernel applies in sticky shared directories, here in every directory,
// since BBS directories are often writable by other nodes' users.
bool TrustedOwner(uid_t uid) { return uid == 0 || uid == ::geteuid(); }

// Follows the final symbolic links of *path, each read through a descriptor
// of the link itself so that the owner checked is the link followed. Leaves
// the name that is no link (or does not exist). Returns 0, kRefused with the
// link's path and owner in *refused, or ELOOP for a chain that never ends.
constexpr int kRefused = -1;
int FollowTrusted(std::string* path, std::string* refused) {
  for (int depth = 0; depth < 40; ++depth) {
    const int fd = ::open(path->c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return 0;  // missing or unreachable: the open says which
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISLNK(st.st_mode)) {
      ::close(fd);
      return 0;
    }
    if (!TrustedOwner(st.st_uid)) {
      ::close(fd);
      *refused = *path + ": a symbolic link of uid " + std::to_string(st.st_uid) + ", not followed";
      return kRefused;
    }
    char buf[PATH_MAX];
    const ssize_t n = ::readlinkat(fd, "", buf, sizeof buf);
    ::close(fd);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buf) return ELOOP;
    std::string target(buf, static_cast<std::size_t>(n));
    *path = target[0] == '/' ? target : DirName(*path) + "/" + target;
  }
  return ELOOP;
}

// Opens the file a name stands for, following final links only under the
// rule above; a file that is missing is created exclusively, so nothing
// planted between the look and the create is ever opened in its place.
int OpenFollowingTrusted(std::string path, int flags, std::string* refused, int* err) {
  for (int tries = 0; tries < 16; ++tries) {
    const int link = FollowTrusted(&path, refused);
    if (link == kRefused) {
      *err = EACCES;
      return -1;
    }
    if (link != 0) break;
    // O_NONBLOCK keeps an open of a FIFO from waiting for its other end.
    const int base = (flags & ~O_CREAT) | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    int fd = ::open(path.c_str(), base);
    if (fd < 0 && errno == ENOENT && (flags & O_CREAT))
      fd = ::open(path.c_str(), base | O_CREAT | O_EXCL, 0666);
    if (fd >= 0) return fd;
    // A link or a file put there since the look: look again.
    if (errno == ELOOP || errno == EEXIST) continue;
    *err = errno;
    return -1;
  }
  *err = ELOOP;
  return -1;
}

// Opens a resolved path, applies the sharing mode and, for a rewrite,
// truncates only once the sharing mode is held: a file another node holds
// is never emptied by an open that is then refused.
Res OpenPath(const std::string& path, int flags, Access access, Share share, bool truncate,
             std::vector<std::string>* refusals) {
  std::string refused;
  int open_err = 0;
  int fd = OpenFollowingTrusted(path, flags, &refused, &open_err);
  if (fd < 0) {
    if (!refused.empty()) {
      NoteRefusal(refusals, refused);
      return Fail(doserr::kAccessDenied);
    }
    return Fail(open_err == ELOOP ? doserr::kAccessDenied : OpenErr(open_err, path));
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    return Fail(doserr::kAccessDenied);
  }
  int fl = ::fcntl(fd, F_GETFL);
  if (fl != -1) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);

  int err = 0;
  LockResult lr = TakeShare(fd, (flags & O_ACCMODE) != O_WRONLY, BitsFor(access, share), &err);
  if (lr == LockResult::kConflict) {
    ::close(fd);
    return Res{doserr::kAccessDenied, 0, true};
  }
  // A file system without such locks behaves as DOS without SHARE: the open
  // goes through unguarded.
  if (lr == LockResult::kError && !LockingUnsupported(err)) {
    ::close(fd);
    return Fail(Files::ErrnoToDos(err));
  }
  if (truncate && S_ISREG(st.st_mode)) {
    while (::ftruncate(fd, 0) != 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return Fail(IoErr(e, -1, true));
    }
  }
  return Res{doserr::kOk, fd, false};
}

int AccessFlags(Access a) {
  switch (a) {
    case Access::Read:
      return O_RDONLY;
    case Access::Write:
      return O_WRONLY;
    case Access::ReadWrite:
      break;
  }
  return O_RDWR;
}

}  // namespace

Res Files::Open(std::string_view dos_name, Access access, Share share) {
  return Noted(dos_name, OpenNamed(dos_name, access, share));
}

Res Files::OpenNamed(std::string_view dos_name, Access access, Share share) {
  Parsed p = ParseName(dos_name, drives_, cwd_, cwd_root_);
  if (p.err) return Fail(p.err);
  return OpenPath(ResolveParsed(p), AccessFlags(access), access, share, false, &refused_);
}

Res Files::Create(std::string_view dos_name) { return Noted(dos_name, CreateNamed(dos_name)); }

Res Files::CreateNamed(std::string_view dos_name) {
  Parsed p = ParseName(dos_name, drives_, cwd_, cwd_root_);
  if (p.err) return Fail(p.err);
  return OpenPath(ResolveParsed(p), O_RDWR | O_CREAT, Access::ReadWrite, Share::Exclusive, true, &refused_);
}

Res Files::OpenAppend(std::string_view dos_name) { return Noted(dos_name, OpenAppendNamed(dos_name)); }

Res Files::OpenAppendNamed(std::string_view dos_name) {
  Parsed p = ParseName(dos_name, drives_, cwd_, cwd_root_);
  if (p.err) return Fail(p.err);
  return OpenPath(ResolveParsed(p), O_WRONLY | O_APPEND | O_CREAT, Access::Write, Share::DenyNone, false,
                  &refused_);
}

Res Files::OpenCreate(std::string_view dos_name, Access access, Share share) {
  Parsed p = ParseName(dos_name, drives_, cwd_, cwd_root_);
  if (p.err) return Fail(p.err);
  return OpenPath(ResolveParsed(p), AccessFlags(access) | O_CREAT, access, share, false, &refused_);
}

Res Files::Read(int handle, void* buf, std::size_t n) {
  if (handle < 0) return Fail(doserr::kInvalidHandle);
  char* p = static_cast<char*>(buf);
  std::size_t got = 0;
  // A DOS read gives all it asked for unless the file ends first.
  while (got < n) {
    ssize_t r = ::read(handle, p + got, n - got);
    if (r < 0) {
      if (errno == EINTR) continue;
      return Res{IoErr(errno, handle, false), static_cast<int64_t>(got), false};
    }
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  return Res{doserr::kOk, static_cast<int64_t>(got), false};
}

Res Files::Write(int handle, const void* buf, std::size_t n) {
  if (handle < 0) return Fail(doserr::kInvalidHandle);
  const int fl = ::fcntl(handle, F_GETFL);
  if (fl >= 0 && (fl & O_APPEND)) return AppendWhole(handle, buf, n);
  std::size_t done = 0;
  int e = WriteAll(handle, buf, n, -1, &done);
  if (e) return Res{IoErr(e, handle, true), static_cast<int64_t>(done), false};
  return Res{doserr::kOk, static_cast<int64_t>(done), false};
}

Res Files::PWrite(int handle, int64_t offset, const void* buf, std::size_t n) {
  if (handle < 0) return Fail(doserr::kInvalidHandle);
  if (offset < 0) return Fail(doserr::kAccessDenied);
  std::size_t done = 0;
  int e = WriteAll(handle, buf, n, offset, &done);
  if (e) return Res{IoErr(e, handle, true), static_cast<int64_t>(done), false};
  return Res{doserr::kOk, static_cast<int64_t>(done), false};
}

Res Files::Seek(int handle, int64_t offset) {
  if (handle < 0) return Fail(doserr::kInvalidHandle);
  off_t r = ::lseek(handle, static_cast<off_t>(offset), SEEK_SET);
  if (r < 0) return Fail(ErrnoToDos(errno));
  return Res{doserr::kOk, static_cast<int64_t>(r), false};
}

Res Files::Size(int handle) {
  if (handle < 0) return Fail(doserr::kInvalidHandle);
  struct stat st;
  if (::fstat(handle, &st) != 0) return Fail(ErrnoToDos(errno));
  return Res{doserr::kOk, static_cast<int64_t>(st.st_size), false};
}

Res Files::Truncate(int handle, int64_t size) {
  if (handle < 0) return Fail(doserr::kInvalidHandle);
  if (size < 0) return Fail(doserr::kAccessDenied);
  while (::ftruncate(handle, static_cast<off_t>(size)) != 0) {
    if (errno == EINTR) continue;
    return Fail(errno == EINVAL ? doserr::kAccessDenied : IoErr(errno, handle, true));
  }
  return Res{};
}

Res Files::StillNamed(int handle, std::string_view dos_name) const {
  if (handle < 0) return Fail(doserr::kInvalidHandle);
  struct stat held;
  if (::fstat(handle, &held) != 0) return Fail(ErrnoToDos(errno));
  if (held.st_nlink == 0) return Res{doserr::kOk, 0, false};
  Parsed p = ParseName(dos_name, drives_, cwd_, cwd_root_);
  if (p.err) return Fail(p.err);
  struct stat named;
  if (::stat(ResolveParsed(p).c_str(), &named) != 0) return Res{doserr::kOk, 0, false};
  return Res{doserr::kOk, named.st_dev == held.st_dev && named.st_ino == held.st_ino ? 1 : 0, false};
}

// The marks live in a fifth region past the sharing modes' four, so that no
// sharing check ever sees them.
namespace {
// One byte of the marks' region: taken (F_OFD_SETLK with a read lock) or
// asked after (F_OFD_GETLK with a write lock, which any holder conflicts with).
Res MarkLock(int handle, uint32_t index, short type, int command, struct flock* fl) {
  if (handle < 0) return Fail(doserr::kInvalidHandle);
  if (index >= static_cast<uint32_t>(kRegion)) return Fail(doserr::kAccessDenied);
  std::memset(fl, 0, sizeof *fl);
  fl->l_type = type;
  fl->l_whence = SEEK_SET;
  fl->l_start = kLockBase + kMarks * kRegion + static_cast<off_t>(index);
  fl->l_len = 1;
  while (::fcntl(handle, command, fl) == -1) {
    if (errno == EINTR) continue;
    return Fail(Files::ErrnoToDos(errno));
  }
  return Res{};
}
}  // namespace

Res Files::HoldMark(int handle, uint32_t index) {
  struct flock fl;
  return MarkLock(handle, index, F_RDLCK, F_OFD_SETLK, &fl);
}

Res Files::MarkHeld(int handle, uint32_t index) const {
  struct flock fl;
  const Res r = MarkLock(handle, index, F_WRLCK, F_OFD_GETLK, &fl);
  if (!r.ok()) return r;
  return Res{doserr::kOk, fl.l_type == F_UNLCK ? 0 : 1, false};
}

Res Files::Close(int handle) {
  if (handle < 0) return Fail(doserr::kInvalidHandle);
  // The descriptor is gone even when close reports EINTR; never close twice.
  if (::close(handle) != 0 && errno != EINTR) {
    if (errno == EBADF) return Fail(doserr::kInvalidHandle);
    return Fail(IoErr(errno, -1, true));
  }
  return Res{};
}

Res Files::Find(std::string_view dos_pattern, std::vector<DirEntry>* out) const {
  return Noted(dos_pattern, FindNamed(dos_pattern, out));
}

Res Files::FindNamed(std::string_view dos_pattern, std::vector<DirEntry>* out) const {
  out->clear();
  // Split into the directory part and the last component (the pattern).
  std::size_t cut = dos_pattern.find_last_of("/\\");
  std::string_view dir_part, pat;
  char drive = 0;
  if (cut != std::string_view::npos) {
    dir_part = dos_pattern.substr(0, cut + 1);
    pat = dos_pattern.substr(cut + 1);
  } else if (DriveOf(dos_pattern, &drive)) {
    dir_part = dos_pattern.substr(0, 2);
    pat = dos_pattern.substr(2);
  } else {
    pat = dos_pattern;
  }
  Parsed p = ParseName(dir_part, drives_, cwd_, cwd_root_);
  if (p.err) return Fail(p.err);
  if (pat.find('\0') != std::string_view::npos) return Fail(doserr::kPathNotFound);
  std::string dir = ResolveParsed(p);
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return Fail(doserr::kPathNotFound);
  if (pat.empty() || pat == "." || pat == "..") return Fail(doserr::kFileNotFound);

  std::vector<std::string> names;
  if (HasWildcard(pat)) {
    std::vector<std::string> all;
    if (!ListDir(dir, &all))
      return Fail(errno == ENOENT || errno == ENOTDIR ? doserr::kPathNotFound : ErrnoToDos(errno));
    for (auto& n : all)
      if (DosMatch(pat, n)) names.push_back(std::move(n));
  } else {
    // A plain name is the one entry the name resolves to.
    std::string found;
    if (FindComponent(dir, std::string(pat), &found) ||
        (pat.size() > 1 && pat.back() == '.' &&
         FindComponent(dir, std::string(pat.substr(0, pat.size() - 1)), &found)))
      names.push_back(found);
  }
  for (auto& n : names) {
    std::string full = (dir == "/" ? "" : dir) + "/" + n;
    DirEntry e;
    e.name = std::move(n);
    // A symbolic link shows as what it points to; a dangling one as itself.
    if (::stat(full.c_str(), &st) == 0 || ::lstat(full.c_str(), &st) == 0) {
      e.directory = S_ISDIR(st.st_mode);
      e.size = e.directory ? 0 : static_cast<uint64_t>(st.st_size);
    }
    out->push_back(std::move(e));
  }
  if (out->empty()) return Fail(doserr::kFileNotFound);
  return Res{doserr::kOk, static_cast<int64_t>(out->size()), false};
}

Res Files::ReplaceAtomically(std::string_view dos_name, const void* buf, std::size_t n) {
  return Noted(dos_name, ReplaceNamed(dos_name, buf, n));
}

Res Files::ReplaceNamed(std::string_view dos_name, const void* buf, std::size_t n) {
  Parsed p = ParseName(dos_name, drives_, cwd_, cwd_root_);
  if (p.err) return Fail(p.err);
  std::string target = ResolveParsed(p);
  // Replacing the link itself would cut the BBS's file off from it; a link
  // of another user is not followed (it could aim the record anywhere).
  std::string refused;
  if (const int link = FollowTrusted(&target, &refused); link != 0) {
    if (link == kRefused) NoteRefusal(&refused_, refused);
    return Fail(doserr::kAccessDenied);
  }
  std::string dir = DirName(target);

  struct stat old;
  bool have_old = ::lstat(target.c_str(), &old) == 0;  // a link planted since the look is refused below
  if (have_old && !S_ISREG(old.st_mode)) return Fail(doserr::kAccessDenied);
  struct stat dst;
  if (::stat(dir.c_str(), &dst) != 0)
    return Fail(errno == EACCES ? doserr::kAccessDenied : doserr::kPathNotFound);
  if (!S_ISDIR(dst.st_mode)) return Fail(doserr::kPathNotFound);

  // A read-only file is refused as DOS refuses it (the attribute, even for
  // root), and so is one this process may not write.
  if (have_old && ((old.st_mode & 0222) == 0 || ::access(target.c_str(), W_OK) != 0))
    return Fail(doserr::kAccessDenied);

  RemoveStaleTemporaries(dir, BaseName(target));
  std::string tmp;
  int fd = -1;
  for (int tries = 0; tries < 100 && fd < 0; ++tries) {
    tmp = dir + "/" + TemporaryName(BaseName(target), ::getpid(), NextSlot());
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0 && errno != EEXIST) return Fail(OpenErr(errno, tmp));
  }
  if (fd < 0) return Fail(doserr::kAccessDenied);

  auto fail = [&](int dos) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return Fail(dos);
  };
  if (have_old) {
    // Keep the old file's mode, and its owner where we may (a root run must
    // not leave the BBS a record it cannot write).
    if (::fchmod(fd, old.st_mode & 07777) != 0) return fail(ErrnoToDos(errno));
    struct stat now;
    if (::fstat(fd, &now) == 0 && (now.st_uid != old.st_uid || now.st_gid != old.st_gid)) {
      if (::fchown(fd, old.st_uid, old.st_gid) == 0) ::fchmod(fd, old.st_mode & 07777);
    }
  }
  std::size_t done = 0;
  int e = WriteAll(fd, buf, n, -1, &done);
  if (e) return fail(IoErr(e, fd, true));
  while (::fsync(fd) != 0) {
    if (errno == EINTR) continue;
    if (errno == EINVAL || errno == EROFS) break;  // nothing to flush on this kind of file
    return fail(IoErr(errno, fd, true));
  }
  if (::close(fd) != 0 && errno != EINTR) {
    int ce = errno;
    ::unlink(tmp.c_str());
    return Fail(IoErr(ce, -1, true));
  }
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    int re = errno;
    ::unlink(tmp.c_str());
    return Fail(ErrnoToDos(re));
  }
  // Make the rename itself durable; a failure here leaves a correct file.
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return Res{doserr::kOk, static_cast<int64_t>(n), false};
}

Res Files::Delete(std::string_view dos_name) {
  Parsed p = ParseName(dos_name, drives_, cwd_, cwd_root_);
  if (p.err) return Fail(p.err);
  std::string path = ResolveParsed(p);
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return Fail(OpenErr(errno, path));
  if (S_ISDIR(st.st_mode)) return Fail(doserr::kAccessDenied);
  if (::unlink(path.c_str()) != 0) return Fail(OpenErr(errno, path));
  return Res{};
}

Res Files::ChangeDir(std::string_view dos_dir) {
  if (dos_dir.empty()) return Fail(doserr::kPathNotFound);
  Parsed p = ParseName(dos_dir, drives_, cwd_, cwd_root_);
  if (p.err) return Fail(p.err);
  std::string path = ResolveParsed(p);
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return Fail(doserr::kPathNotFound);
  cwd_ = path;
  cwd_root_ = RootOf(cwd_, drives_);
  return Res{};
}

std::string Files::CurrentDir() const { return cwd_ == "/" ? cwd_ : cwd_ + "/"; }

std::string Files::FullPath(std::string_view dos_name) const {
  bool trailing = !dos_name.empty() && IsSep(dos_name.back());
  char drive = 0;
  if (DriveOf(dos_name, &drive)) {
    // A DOS name stays a DOS name: the drive, then its directories.
    Parsed p;
    AppendNormalised(&p, SplitComponents(dos_name.substr(2)));
    std::string s = std::string(1, drive) + ":\\";
    for (std::size_t i = 0; i < p.comps.size(); ++i) s += (i ? "\\" : "") + p.comps[i];
    if (trailing && !p.comps.empty()) s += "\\";
    return s;
  }
  Parsed p = ParseName(dos_name, drives_, cwd_, cwd_root_);
  std::string s = JoinLinux(p.comps);
  if (trailing && s != "/") s += "/";
  return s;
}

}  // namespace host
