// DOS files on a Linux disk. DOS names ("C:\EZY\CONFIG.EZY", "\", "/") are
// mapped through a drive map (DUOLIN_DRIVES, e.g. "C=/srv/ezy;D=/srv/d");
// a name without a drive is taken as it stands, with '\' as '/'. Each path
// component that does not exist with its exact name is looked up without
// regard to case, and the name found is the one used. Errors are DOS error
// codes (2 file not found, 3 path not found, 5 access denied, ...).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace host {

namespace doserr {
constexpr int kOk = 0;
constexpr int kFileNotFound = 2;
constexpr int kPathNotFound = 3;
constexpr int kTooManyOpen = 4;
constexpr int kAccessDenied = 5;
constexpr int kInvalidHandle = 6;
constexpr int kNoMoreFiles = 18;
constexpr int kReadFault = 30;
// Not a DOS code: a write DOS would take short (a full disk, a size limit)
// or that fails without a DOS code of its own is the run-time library's
// write error.
constexpr int kWriteError = 101;
}  // namespace doserr

// Sharing modes of the DOS open call. Compat behaves as DenyWrite for
// readers and Exclusive for writers, as it does under SHARE.
enum class Share { Compat, DenyNone, DenyRead, DenyWrite, Exclusive };
enum class Access { Read, Write, ReadWrite };

struct DirEntry {
  std::string name;  // the entry's own name, as stored on disk
  bool directory = false;
  uint64_t size = 0;
};

// Result of a file operation: a DOS error code (0 = ok) and, where it
// applies, a value (a handle, a byte count, a position).
struct Res {
  int err = 0;
  int64_t value = 0;
  // Set only when err is 5 because another open holds the file in a sharing
  // mode that conflicts; permission errors leave it false, so retry loops
  // wait only on a real lock.
  bool lock_conflict = false;
  bool ok() const { return err == 0; }
};

class Files {
 public:
  // drives: letter -> Linux directory; cwd: the Linux directory that stands
  // for the current directory.
  Files(std::map<char, std::string> drives, std::string cwd);
  // Parses a DUOLIN_DRIVES value: "C=/srv/ezy;D=/srv/dos". Entries are
  // separated by ';' only (':' may appear in paths); the letter may be given
  // in either case, a letter given twice takes its last path, and malformed
  // entries are skipped.
  static std::map<char, std::string> ParseDriveMap(std::string_view value);

  // The Linux path for a DOS name, each existing component found without
  // regard to case. A missing last component keeps its spelling (for
  // create). Never fails; a missing directory is reported by the operation.
  // A drive that is not mapped gives "" (the operations report error 3).
  // "C:FOO" is taken as "C:\FOO"; ".." never climbs above a drive's root.
  std::string Resolve(std::string_view dos_name) const;

  // Every open below follows a final symbolic link only under the rule of
  // RefusedLinks; one that creates makes a missing file with O_EXCL, so a
  // name planted meanwhile is looked at again rather than opened.
  // Opens an existing file (never creates, never truncates). A sharing
  // conflict is err 5 with lock_conflict set; a directory is err 5.
  Res Open(std::string_view dos_name, Access access, Share share);
  // Creates or truncates ("rewrite"), read/write, exclusive while open. The
  // file is emptied only once the exclusive open is granted.
  Res Create(std::string_view dos_name);
  // Opens for appending with O_APPEND (creating when missing): every write
  // lands at the end even when other nodes append to the same file. Each
  // Write on such a handle is one write of the whole block; a block the
  // disk takes only in part is error 101 and is cut back off when nothing
  // was appended after it, so the file never keeps a torn line.
  Res OpenAppend(std::string_view dos_name);
  // Opens a file, creating it when missing but never truncating it, with
  // the given sharing mode (a mailbox that senders append records to).
  Res OpenCreate(std::string_view dos_name, Access access, Share share);

  // Transfers. A read stops early only at the end of the file (30 for a
  // read fault). A write that cannot complete is an error: 101 for a full
  // disk, a quota, a size limit or an I/O error; a transfer the handle's
  // access does not allow is 5, a handle that is not open 6.
  Res Read(int handle, void* buf, std::size_t n);         // value = bytes read
  Res Write(int handle, const void* buf, std::size_t n);  // value = bytes written; short write = error
  Res PWrite(int handle, int64_t offset, const void* buf, std::size_t n);
  Res Seek(int handle, int64_t offset);    // from the start
  Res Size(int handle);                    // value = length in bytes
  Res Truncate(int handle, int64_t size);  // cuts (or extends) the file to size bytes
  // value 1 when dos_name still names the open file (same device and
  // inode) and the file is still linked; 0 when it was deleted or replaced
  // meanwhile. A waiter that got a lock checks this before writing.
  Res StillNamed(int handle, std::string_view dos_name) const;
  // A mark this open holds on `index` (0 to 65535) until it is closed, so
  // also until its process dies, however: another process can tell a live
  // holder from one that is gone. Kept apart from the sharing modes' locks.
  // HoldMark needs a handle open for reading.
  Res HoldMark(int handle, uint32_t index);
  // value 1 when another open (of this process or another) holds the mark
  // at index, else 0.
  Res MarkHeld(int handle, uint32_t index) const;
  Res Close(int handle);

  // Directory search for a DOS pattern ('*' and '?' in the last component;
  // "*.*" matches every name, "X.*" also "X", "X." matches "X"; case does
  // not matter; a name without wildcards is the one entry it resolves to,
  // directories included). Entries are returned in name order (byte
  // order). An empty result gives err 2 (file not found) or 3 when the
  // directory is missing, as DOS FindFirst does; "." and ".." are left out.
  Res Find(std::string_view dos_pattern, std::vector<DirEntry>* out) const;

  // Replaces a file atomically: writes a temporary file in the same
  // directory, flushes it, renames it over the old one (keeping its mode;
  // a symlink's target is replaced, a refused link is 5). On failure the
  // old file is untouched.
  // A read-only file (no write bit, as the DOS attribute) or one this
  // process may not write is err 5. Temporaries of this name that killed
  // runs left behind are removed first.
  // The temporary is "." name ".duolin-tmp." pid "." eight hex digits.
  Res ReplaceAtomically(std::string_view dos_name, const void* buf, std::size_t n);

  // Deletes a file (a directory is err 5).
  Res Delete(std::string_view dos_name);
  // Changes this object's current directory only (the process's stays);
  // a missing directory is err 3.
  Res ChangeDir(std::string_view dos_dir);

  // The current directory as the program shows it (with trailing '/').
  std::string CurrentDir() const;
  // A full path for a directory name: relative names are taken from the
  // current directory. Drive names stay as they are ("C:\EZY\"); "." and
  // ".." are applied and a trailing separator is kept.
  std::string FullPath(std::string_view dos_name) const;

  // DOS error code for an errno value.
  static int ErrnoToDos(int e);

  // The DOS name of the last open, create, search or replace that found no
  // such file or path (empty when none did): what a run that ends on a
  // missing file tells the sysop.
  const std::string& LastMissing() const { return last_missing_; }

  // A final symbolic link is followed only when it belongs to this
  // process's user or to root; any other is error 5 and noted here as
  // "<link>: a symbolic link of uid N, not followed" (each once), for the
  // program to tell the sysop.
  const std::vector<std::string>& RefusedLinks() const { return refused_; }

 private:
  Res Noted(std::string_view dos_name, Res r) const;
  Res OpenNamed(std::string_view dos_name, Access access, Share share);
  Res CreateNamed(std::string_view dos_name);
  Res OpenAppendNamed(std::string_view dos_name);
  Res FindNamed(std::string_view dos_pattern, std::vector<DirEntry>* out) const;
  Res ReplaceNamed(std::string_view dos_name, const void* buf, std::size_t n);

  mutable std::string last_missing_;
  std::vector<std::string> refused_;
  std::map<char, std::string> drives_;
  std::string cwd_;
  // The drive root cwd_ lies in ("/" when none): ".." in a relative name
  // stops there, as it stops at the root of a DOS drive.
  std::string cwd_root_;
};

}  // namespace host
