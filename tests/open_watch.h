// open_watch.h — tells whether anything opened a file while the watch was
// on, through inotify (Linux). Used to show that the plug-in never opens a
// device node or a FIFO it is pointed at, not only that it reads nothing.
#pragma once

#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace testing_support {

class OpenWatch {
 public:
  // Watches what `path` names (a link is followed to it).
  explicit OpenWatch(const std::filesystem::path& path) {
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ >= 0 && ::inotify_add_watch(fd_, path.c_str(), IN_OPEN) < 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~OpenWatch() {
    if (fd_ >= 0) ::close(fd_);
  }
  OpenWatch(const OpenWatch&) = delete;
  OpenWatch& operator=(const OpenWatch&) = delete;

  bool watching() const { return fd_ >= 0; }
  // True once an open of the watched file has been reported.
  bool Opened() {
    alignas(inotify_event) char events[4096];
    pollfd ready{fd_, POLLIN, 0};
    if (::poll(&ready, 1, 0) <= 0) return opened_;
    while (::read(fd_, events, sizeof(events)) > 0) opened_ = true;
    return opened_;
  }

 private:
  int fd_ = -1;
  bool opened_ = false;
};

// Makes a character device node at `path` with the numbers of the system's
// "full" device (reads give zeros, writes fail with ENOSPC). Needs the right
// to make device nodes (root); false without it.
inline bool MakeFullDeviceNode(const std::filesystem::path& path) {
  return ::mknod(path.c_str(), S_IFCHR | 0600, makedev(1, 7)) == 0;
}

}  // namespace testing_support
