// crt.cpp — the original platform's C run-time calls over POSIX.
//
// [SECTION] rand and its test script
// [SECTION] Wildcard matching
// [SECTION] Directory listing
// [SECTION] Strings and files
//
// The directory listing reads the whole folder when the search starts and
// hands the entries out one by one, so a folder that changes during a search
// does not disturb it. Entries come in a fixed order, independent of the file
// system: "." and ".." first (when the pattern matches them), as the original
// platform yields them, then the other names sorted without regard to case
// (the order its file system keeps), ties broken by the bytes. A seeded run
// thus picks the same files on every machine.
#include "crt/crt.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>

namespace crt {

// [SECTION] rand and its test script

namespace {

std::mutex randMutex;
std::deque<int> randScript;
uint64_t randCalls = 0;

}  // namespace

int rand() {
  std::lock_guard<std::mutex> lock(randMutex);
  ++randCalls;
  if (!randScript.empty()) {
    const int value = randScript.front();
    randScript.pop_front();
    // Scripted values are reduced like the library's, so a negative or large
    // script entry still lands in 0..32767.
    return static_cast<int>(static_cast<unsigned>(value) % 32768u);
  }
  return ::rand() % 32768;
}

void SetRandScript(const std::vector<int>& values) {
  std::lock_guard<std::mutex> lock(randMutex);
  randScript.assign(values.begin(), values.end());
}

void ClearRandScript() {
  std::lock_guard<std::mutex> lock(randMutex);
  randScript.clear();
}

uint64_t RandCallCount() {
  std::lock_guard<std::mutex> lock(randMutex);
  return randCalls;
}

// [SECTION] Wildcard matching

namespace {

char FoldCase(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char UpperCase(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// '*' matches any run of characters (also none), '?' exactly one; letters
// compare without regard to case (ASCII only). Greedy with one backtrack
// point, so the cost stays linear in practice and never recurses.
bool MatchWildcard(const char* pattern, const char* name) {
  const char* starPattern = nullptr;
  const char* starName = nullptr;
  while (*name != '\0') {
    if (*pattern == '*') {
      starPattern = ++pattern;
      starName = name;
    } else if (*pattern == '?' || (*pattern != '\0' && FoldCase(*pattern) == FoldCase(*name))) {
      ++pattern;
      ++name;
    } else if (starPattern != nullptr) {
      pattern = starPattern;
      name = ++starName;
    } else {
      return false;
    }
  }
  while (*pattern == '*') ++pattern;
  return *pattern == '\0';
}

bool IsSpecialPath(const char* path) { return std::strncmp(path, "special://", 10) == 0; }

}  // namespace

// [SECTION] Directory listing

namespace {

struct Search {
  std::vector<_finddata64i32_t> entries;
  size_t next = 0;
};

std::mutex searchMutex;
std::map<intptr_t, Search> searches;
intptr_t nextHandle = 1;

bool IsDotEntry(const std::string& name) { return name == "." || name == ".."; }

// Dot entries first, "." before ".."; then the names folded to upper case
// (so '_' sorts after the letters, as on the original file system), then bytes.
bool ListsBefore(const std::string& a, const std::string& b) {
  const bool aDot = IsDotEntry(a);
  const bool bDot = IsDotEntry(b);
  if (aDot != bDot) return aDot;
  if (aDot) return a.size() < b.size();
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const char ca = UpperCase(a[i]);
    const char cb = UpperCase(b[i]);
    if (ca != cb) return static_cast<unsigned char>(ca) < static_cast<unsigned char>(cb);
  }
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

_finddata64i32_t DescribeEntry(const std::string& folder, const std::string& name) {
  _finddata64i32_t data{};
  std::snprintf(data.name, sizeof(data.name), "%s", name.c_str());
  struct stat info {};
  const std::string path = folder + name;
  // A dangling link cannot be followed; describe the link itself then.
  if (::stat(path.c_str(), &info) != 0 && ::lstat(path.c_str(), &info) != 0) return data;
  if (S_ISDIR(info.st_mode)) data.attrib |= _A_SUBDIR;
  if ((info.st_mode & S_IWUSR) == 0) data.attrib |= _A_RDONLY;
  // The 32-bit size field of this variant keeps the low 32 bits.
  data.size = S_ISDIR(info.st_mode) ? 0u : static_cast<uint32_t>(info.st_size);
  // POSIX keeps no creation time; the status-change time stands in for it.
  data.time_create = static_cast<int64_t>(info.st_ctime);
  data.time_access = static_cast<int64_t>(info.st_atime);
  data.time_write = static_cast<int64_t>(info.st_mtime);
  return data;
}

// Splits "folder/part" at the last '/'. The folder keeps its text as given,
// slash included ("a//*.xml" reads "a//", harmless on POSIX; "/x*" reads the
// root); a pattern without a slash reads the current folder.
void SplitPattern(const std::string& pattern, std::string* folder, std::string* part) {
  const size_t slash = pattern.rfind('/');
  if (slash == std::string::npos) {
    *folder = "";
    *part = pattern;
  } else {
    *folder = pattern.substr(0, slash + 1);
    *part = pattern.substr(slash + 1);
  }
}

bool ListFolder(const std::string& folder, const std::string& part, std::vector<_finddata64i32_t>* out) {
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (dir == nullptr) return false;
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) {
    if (MatchWildcard(part.c_str(), entry->d_name)) names.emplace_back(entry->d_name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end(), ListsBefore);
  out->reserve(names.size());
  for (const std::string& name : names) out->push_back(DescribeEntry(folder, name));
  return true;
}

}  // namespace

intptr_t _findfirst64i32(const char* pattern, _finddata64i32_t* data) {
  if (pattern == nullptr || data == nullptr) {
    errno = EINVAL;
    return -1;
  }
  if (IsSpecialPath(pattern)) {
    errno = ENOENT;
    return -1;
  }
  std::string folder;
  std::string part;
  SplitPattern(pattern, &folder, &part);
  Search search;
  if (!ListFolder(folder, part, &search.entries) || search.entries.empty()) {
    errno = ENOENT;
    return -1;
  }
  *data = search.entries[0];
  search.next = 1;
  std::lock_guard<std::mutex> lock(searchMutex);
  const intptr_t handle = nextHandle++;
  searches.emplace(handle, std::move(search));
  return handle;
}

int _findnext64i32(intptr_t handle, _finddata64i32_t* data) {
  std::lock_guard<std::mutex> lock(searchMutex);
  const auto found = searches.find(handle);
  if (found == searches.end() || data == nullptr) {
    errno = EINVAL;
    return -1;
  }
  Search& search = found->second;
  if (search.next >= search.entries.size()) {
    errno = ENOENT;
    return -1;
  }
  *data = search.entries[search.next++];
  return 0;
}

int _findclose(intptr_t handle) {
  std::lock_guard<std::mutex> lock(searchMutex);
  if (searches.erase(handle) == 0) {
    errno = EINVAL;
    return -1;
  }
  return 0;
}

// [SECTION] Strings and files

int _stricmp(const char* a, const char* b) {
  for (;; ++a, ++b) {
    const unsigned char ca = static_cast<unsigned char>(FoldCase(*a));
    const unsigned char cb = static_cast<unsigned char>(FoldCase(*b));
    if (ca != cb) return ca < cb ? -1 : 1;
    if (ca == '\0') return 0;
  }
}

char* _strdup(const char* s) {
  if (s == nullptr) return nullptr;
  const size_t size = std::strlen(s) + 1;
  char* copy = static_cast<char*>(std::malloc(size));
  if (copy != nullptr) std::memcpy(copy, s, size);
  return copy;
}

namespace {

// Looks at what the path names before opening it, then opens without
// waiting and looks again at what was opened (the path may have been
// replaced in between). A FIFO (a named pipe in a picture or preset folder)
// opened for reading would wait for a writer that may never come, and the
// host with it; opening a device node may act on the device (a tape rewinds,
// a modem line hangs up). FIFOs, sockets and device nodes are refused as
// files that cannot be opened, without being opened when they are there
// from the start; a folder cannot be opened as a file, as on the original
// platform. Regular files read as usual.
int RefusalFor(const struct stat& info) {
  if (S_ISDIR(info.st_mode)) return EISDIR;
  if (!S_ISREG(info.st_mode)) return EACCES;
  return 0;
}

FILE* OpenForReading(const char* path, const char* mode) {
  struct stat named {};
  if (::stat(path, &named) != 0) return nullptr;
  if (const int refusal = RefusalFor(named)) {
    errno = refusal;
    return nullptr;
  }
  const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    ::close(fd);
    errno = EACCES;
    return nullptr;
  }
  if (const int refusal = RefusalFor(info)) {
    ::close(fd);
    errno = refusal;
    return nullptr;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags != -1) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  FILE* file = ::fdopen(fd, mode);
  if (file == nullptr) ::close(fd);
  return file;
}

}  // namespace

FILE* fopen(const char* path, const char* mode) {
  if (path == nullptr || mode == nullptr) {
    errno = EINVAL;
    return nullptr;
  }
  if (IsSpecialPath(path)) {
    errno = ENOENT;
    return nullptr;
  }
  if (mode[0] == 'r' && std::strchr(mode, '+') == nullptr) return OpenForReading(path, mode);
  return std::fopen(path, mode);
}

}  // namespace crt
