// A scratch directory per test for the host::Files tests, removed after.
#pragma once

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace files_test {

class TempDir {
 public:
  TempDir() {
    const char* t = std::getenv("TMPDIR");
    std::string tmpl = std::string(t && *t ? t : "/tmp") + "/duolin-files-XXXXXX";
    char* p = ::mkdtemp(tmpl.data());
    if (p) path_ = p;
  }
  // Two walks: the first goes from the top down to repair modes, the second uses FTW_DEPTH because
  // remove() fails on a directory that still has entries. FTW_PHYS makes both see a symbolic link
  // itself, so its target is left alone.
  ~TempDir() {
    if (path_.empty()) return;
    // Give back write and search rights a test took away, then remove all.
    ::nftw(
        path_.c_str(),
        [](const char* f, const struct stat* st, int type, struct FTW*) {
          // Deleting an entry needs rights on the directory that holds it, so plain files are
          // skipped; a directory left at 0555 becomes 0755.
          if (type == FTW_D || type == FTW_DNR) ::chmod(f, (st->st_mode & 07777) | 0700);
          return 0;
        },
        16, FTW_PHYS);
    ::nftw(
        path_.c_str(), [](const char* f, const struct stat*, int, struct FTW*) { return ::remove(f); }, 16,
        FTW_DEPTH | FTW_PHYS);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // False when mkdtemp failed; operator/ would then build paths directly under the root.
  bool ok() const { return !path_.empty(); }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

  void MkDir(const std::string& rel) const { ::mkdir((*this / rel).c_str(), 0755); }
  void Write(const std::string& rel, const std::string& data) const {
    std::ofstream f(*this / rel, std::ios::binary | std::ios::trunc);
    f << data;
  }
  std::string Read(const std::string& rel) const { return ReadPath(*this / rel); }
  bool Exists(const std::string& rel) const {
    struct stat st;
    // lstat does not follow links, so a dangling one still exists here.
    return ::lstat((*this / rel).c_str(), &st) == 0;
  }

  static std::string ReadPath(const std::string& path) {
    // A file that cannot be opened reads as an empty string, just like an empty file.
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }

 private:
  std::string path_;
};

}  // namespace files_test
