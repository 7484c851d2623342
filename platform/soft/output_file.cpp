// output_file.cpp — temporary file, rename, and the direct targets.

#include "soft/output_file.h"

#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace soft {
namespace {

constexpr size_t kBufferSize = 64 * 1024;

std::string Parent(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// What kind of thing a non-regular target is, for a refusal.
const char* KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a file";
}

// Creates a temporary file in folder dir, named so that it cannot be
// mistaken for anything the user made. -1 with errno on failure.
int MakeTemp(const std::string& dir, const std::string& suffix, std::string* name) {
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    *name = dir + "/.rillora-" + std::to_string(getpid()) + "-" + std::to_string(counter.fetch_add(1)) + suffix;
    // 0666 less the umask: the mode a newly created file gets anyway.
    const int fd = open(name->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

// rename that, for a target that did not exist, never replaces one that
// appeared in the meantime (where the file system can promise that).
int RenameInto(const std::string& from, const std::string& to, bool noReplace) {
#ifdef RENAME_NOREPLACE
  if (noReplace) {
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return -1;
  }
#else
  (void)noReplace;
#endif
  return std::rename(from.c_str(), to.c_str());
}

}  // namespace

OutputFile::~OutputFile() { Abandon(); }

std::string OutputFile::Failure(const std::string& what, int err) const {
  return what + " " + path_ + ": " + std::strerror(err);
}

bool OutputFile::Open(const std::string& path, std::string* error, const std::string& tempSuffix) {
  Abandon();
  path_ = path;
  failed_ = false;
  noReplace_ = false;
  buffer_.clear();
  if (path.empty()) {
    *error = "cannot create a file with an empty name";
    return false;
  }
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    const int err = errno;
    struct stat link {};
    if (err == ENOENT && lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
      *error = "cannot create " + path + ": it is a link to a missing file";
      return false;
    }
    if (err != ENOENT) {
      *error = Failure("cannot create", err);
      return false;
    }
    // A new file.
    target_ = path;
    noReplace_ = true;
    fd_ = MakeTemp(Parent(path), tempSuffix, &temp_);
    if (fd_ < 0) {
      *error = Failure("cannot create", errno);
      temp_.clear();
      return false;
    }
    return true;
  }
  if (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)) {
    // A device or a pipe takes the bytes as they come; there is nothing to
    // replace, and it must never be removed. A FIFO with no reader would
    // block the run for ever: refused instead.
    const int flags = O_WRONLY | O_NOCTTY | O_CLOEXEC | (S_ISFIFO(st.st_mode) ? O_NONBLOCK : 0);
    fd_ = open(path.c_str(), flags);
    if (fd_ < 0) {
      const int err = errno;
      *error = err == ENXIO ? "cannot write " + path + ": no program is reading from the FIFO"
                            : Failure("cannot write", err);
      return false;
    }
    if (S_ISFIFO(st.st_mode)) fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
    target_ = path;
    temp_.clear();
    return true;
  }
  if (!S_ISREG(st.st_mode)) {
    *error = "cannot write " + path + ": it is " + KindOf(st.st_mode);
    return false;
  }
  // An existing file, perhaps through links: replaced where it lies.
  char resolved[PATH_MAX];
  if (realpath(path.c_str(), resolved) == nullptr) {
    *error = Failure("cannot create", errno);
    return false;
  }
  target_ = resolved;
  fd_ = MakeTemp(Parent(target_), tempSuffix, &temp_);
  if (fd_ < 0) {
    const int err = errno;
    temp_.clear();
    // A folder we may not write into, holding a file we may write: the file
    // is written in place (a failure then leaves it partly written, but it
    // is never removed).
    if ((err == EACCES || err == EPERM || err == EROFS) && access(target_.c_str(), W_OK) == 0) {
      fd_ = open(target_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY);
      if (fd_ >= 0) return true;
    }
    *error = Failure("cannot create", err);
    return false;
  }
  // The replacement keeps the permissions of the file it replaces.
  fchmod(fd_, st.st_mode & 07777);
  return true;
}

bool OutputFile::Flush(std::string* error) {
  const char* p = buffer_.data();
  size_t left = buffer_.size();
  while (left > 0) {
    const ssize_t n = write(fd_, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      failed_ = true;
      *error = Failure("cannot write", errno);
      return false;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  buffer_.clear();
  return true;
}

bool OutputFile::Write(const void* data, size_t size, std::string* error) {
  if (fd_ < 0 || failed_) {
    if (!failed_) *error = "cannot write " + path_ + ": the file is not open";
    failed_ = true;
    return false;
  }
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    if (buffer_.capacity() < kBufferSize) buffer_.reserve(kBufferSize);
    const size_t take = std::min(size, kBufferSize - buffer_.size());
    buffer_.insert(buffer_.end(), bytes, bytes + take);
    bytes += take;
    size -= take;
    if (buffer_.size() == kBufferSize && !Flush(error)) return false;
  }
  return true;
}

bool OutputFile::Commit(std::string* error) {
  if (fd_ < 0) {
    *error = "cannot write " + path_ + ": the file is not open";
    return false;
  }
  bool ok = !failed_ && Flush(error);
  const int fd = fd_;
  fd_ = -1;
  if (close(fd) != 0 && ok) {
    ok = false;
    *error = Failure("cannot finish writing", errno);
  }
  if (ok && !temp_.empty() && RenameInto(temp_, target_, noReplace_) != 0) {
    ok = false;
    *error = Failure("cannot create", errno);
  }
  if (!ok) {
    if (!temp_.empty()) unlink(temp_.c_str());
    temp_.clear();
    return false;
  }
  temp_.clear();
  return true;
}

void OutputFile::Abandon() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  if (!temp_.empty()) unlink(temp_.c_str());
  temp_.clear();
  buffer_.clear();
}

bool WriteWholeFile(const std::string& path, const std::string& text, std::string* error) {
  OutputFile file;
  return file.Open(path, error) && file.Write(text.data(), text.size(), error) && file.Commit(error);
}

}  // namespace soft
