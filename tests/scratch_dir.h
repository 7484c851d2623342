// scratch_dir.h — fresh, empty folders for a test process, removed when the
// process exits, so test runs leave nothing behind in the temporary folder.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace testsupport {

namespace detail {

// The folders made so far, removed by an exit handler. The list itself is
// never destroyed: other objects' destructors that run at exit may still
// make folders (those are then left). A child forked from the test (which
// may end through exit() before its exec) owns none of them: only the
// process that made them removes them.
class ScratchDirs {
 public:
  void Add(const std::filesystem::path& dir) { dirs_.push_back(dir); }
  void RemoveAll() {
    if (getpid() != owner_) return;
    std::error_code ignored;
    for (const auto& dir : dirs_) std::filesystem::remove_all(dir, ignored);
    dirs_.clear();
  }

 private:
  pid_t owner_ = getpid();
  std::vector<std::filesystem::path> dirs_;
};

inline ScratchDirs& Made() {
  static ScratchDirs* const dirs = [] {
    auto* made = new ScratchDirs;
    std::atexit([] { Made().RemoveAll(); });
    return made;
  }();
  return *dirs;
}

}  // namespace detail

// base/<prefix>-<pid>-<tag>-<n>, made empty; removed at exit.
inline std::string ScratchDir(const std::filesystem::path& base, const std::string& prefix, const std::string& tag) {
  static int counter = 0;
  const std::filesystem::path dir =
      base / (prefix + "-" + std::to_string(getpid()) + "-" + tag + "-" + std::to_string(counter++));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  detail::Made().Add(dir);
  return dir.string();
}

}  // namespace testsupport
