// The kernel's notice of a node's mailbox: its directory watched (inotify)
// for the file's name arriving, so that a waiting door need not look at the
// disk at an interval. Not where the kernel cannot see every writer.
#pragma once

#include <string>

namespace host {

// Whether the kernel's notices on a file system of this type (statfs's
// f_type) tell of every write to it. Not on a network or cluster file system
// (NFS, SMB, CIFS, SMB2, NCP, 9P, AFS, Ceph, Coda, Lustre, GFS2, OCFS2,
// OrangeFS) nor on FUSE (sshfs, glusterfs, virtiofs): there another machine,
// or a daemon's own other clients, write without a notice here.
bool NoticesSeeEveryWriter(long f_type);

class MailboxWatch {
 public:
  MailboxWatch() = default;
  MailboxWatch(const MailboxWatch&) = delete;
  MailboxWatch& operator=(const MailboxWatch&) = delete;
  ~MailboxWatch() { Stop(); }

  // Watches linux_path's directory for a file of its name (created, written
  // and closed, moved in; any case, as DOS names are found). False when it
  // cannot be had: the directory missing, on a file system whose notices
  // miss writers, or the kernel refusing; nothing is watched then.
  bool Start(const std::string& linux_path);
  void Stop();
  bool Watching() const { return fd_ >= 0; }
  // The descriptor a wait polls for the kernel's notices (-1: none).
  int Fd() const { return fd_; }
  // Reads the notices that came. One of the file's name, a lost queue or
  // the directory gone counts as a change; the last also ends the watch.
  void Take();
  // Whether the file may have changed since Looked (always, unwatched).
  bool Noticed() const { return fd_ < 0 || noticed_; }
  void Looked() { noticed_ = false; }

 private:
  int fd_ = -1;
  std::string name_;
  bool noticed_ = true;  // a look is owed for what was there before the watch
};

}  // namespace host
