#include "host/linux/mailbox_watch.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/inotify.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace host {

bool NoticesSeeEveryWriter(long f_type) {
  // The magic numbers of <linux/magic.h> and the file systems' own sources.
  static constexpr uint32_t kRemote[] = {
      0x6969,      // NFS
      0x517B,      // SMB
      0xFF534D42,  // CIFS
      0xFE534D42,  // SMB2
      0x564C,      // NCP
      0x01021997,  // 9P
      0x5346414F,  // AFS (OpenAFS)
      0x6B414653,  // AFS (kernel kAFS)
      0x00C36400,  // Ceph
      0x73757245,  // Coda
      0x0BD00BD0,  // Lustre
      0x01161970,  // GFS2
      0x7461636F,  // OCFS2
      0x20030528,  // OrangeFS
      0x65735546,  // FUSE
  };
  const uint32_t type = static_cast<uint32_t>(f_type);
  for (uint32_t t : kRemote)
    if (t == type) return false;
  return true;
}

bool MailboxWatch::Start(const std::string& linux_path) {
  Stop();
  const std::size_t slash = linux_path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : linux_path.substr(0, slash);
  name_ = slash == std::string::npos ? linux_path : linux_path.substr(slash + 1);
  noticed_ = true;
  struct statfs fs;
  if (name_.empty() || statfs(dir.c_str(), &fs) != 0 || !NoticesSeeEveryWriter(fs.f_type)) return false;
  fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ < 0) return false;
  if (inotify_add_watch(fd_, dir.c_str(), IN_CREATE | IN_CLOSE_WRITE | IN_MOVED_TO | IN_ONLYDIR) < 0) {
    Stop();
    return false;
  }
  return true;
}

void MailboxWatch::Stop() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  noticed_ = true;
}

void MailboxWatch::Take() {
  if (fd_ < 0) return;
  alignas(struct inotify_event) char buf[4096];
  for (;;) {
    const ssize_t n = read(fd_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // EAGAIN: all taken
    for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(struct inotify_event)) <= n;) {
      const auto* ev = reinterpret_cast<const struct inotify_event*>(buf + at);
      at += static_cast<ssize_t>(sizeof(struct inotify_event) + ev->len);
      if (ev->mask & IN_IGNORED) {
        // The directory went (or was unmounted): back to looking at the interval.
        Stop();
        return;
      }
      if ((ev->mask & IN_Q_OVERFLOW) || (ev->len > 0 && strcasecmp(ev->name, name_.c_str()) == 0))
        noticed_ = true;
    }
  }
}

}  // namespace host
