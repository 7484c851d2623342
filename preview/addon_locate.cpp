// addon_locate.cpp — candidates relative to the executable, then the build's.

#include "addon_locate.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "addon_library.h"

namespace preview {

std::string ExecutableDir() {
  char buffer[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return "";
  std::string path(buffer, static_cast<size_t>(n));
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash);
}

std::vector<std::string> DefaultAddonCandidates() {
  std::vector<std::string> candidates;
  std::string exe = ExecutableDir();
  if (!exe.empty()) {
    // Installed: bin/rillora-preview and share/rillora/addons/screensaver.rillora.
    candidates.push_back(exe + "/" + RILLORA_PREVIEW_INSTALLED_ADDON_RELATIVE);
    // Build tree: <build>/preview/rillora-preview and <build>/screensaver.rillora.
    candidates.push_back(exe + "/../screensaver.rillora");
  }
  candidates.push_back(RILLORA_PREVIEW_BUILD_ADDON_DIR);
  return candidates;
}

std::string FindDefaultAddonDir() {
  for (const std::string& dir : DefaultAddonCandidates()) {
    struct stat st {};
    if (stat((dir + "/" + kAddonLibraryName).c_str(), &st) != 0) continue;
    // Without the "/../" steps: this is the folder the add-on is told.
    char resolved[PATH_MAX];
    return realpath(dir.c_str(), resolved) != nullptr ? std::string(resolved) : dir;
  }
  return "";
}

std::string AbsolutePath(const std::string& path) {
  if (path.empty() || path[0] == '/') return path;
  char buffer[PATH_MAX];
  if (getcwd(buffer, sizeof buffer) == nullptr) return path;
  return std::string(buffer) + "/" + path;
}

}  // namespace preview
