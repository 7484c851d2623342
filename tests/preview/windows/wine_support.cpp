// wine_support.cpp — Xvfb, the prefix and the wine command line.

#include "wine_support.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "xvfb_server.h"

namespace wine_test {
namespace {

namespace fs = std::filesystem;

// Headless: no debug channels, and no offer to install Wine's .NET and
// HTML engines (each would open a dialog box and wait).
const std::vector<std::string> kQuietWine = {"WINEDEBUG=-all", "WINEDLLOVERRIDES=mscoree,mshtml=",
                                             "WINEARCH=", "WINELOADER="};

std::string Unix(std::string text) {
  std::erase(text, '\r');
  return text;
}

// The folders this program made, removed when it ends.
struct ScratchDirs {
  std::vector<std::string> dirs;
  ~ScratchDirs() {
    for (const std::string& dir : dirs) {
      std::error_code ignored;
      fs::remove_all(dir, ignored);
    }
  }
};

}  // namespace

WindowsBuild Build(const std::string& arch) {
  std::string upper = arch;
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  const char* env = std::getenv(("RILLORA_WINDOWS_" + upper + "_DIR").c_str());
  WindowsBuild build;
  build.arch = arch;
  if (env != nullptr && *env != '\0') {
    build.dir = env;
  } else {
#ifdef RILLORA_WINDOWS_X64_BUILD
    build.dir = arch == "x86" ? RILLORA_WINDOWS_X86_BUILD : RILLORA_WINDOWS_X64_BUILD;
#endif
  }
  return build;
}

std::string MissingBuildReason(const WindowsBuild& build) {
  if (build.dir.empty()) {
#ifdef RILLORA_WINDOWS_BUILDS_REASON
    return std::string("no Windows add-on is built: ") + RILLORA_WINDOWS_BUILDS_REASON;
#else
    return "no Windows add-on is built";
#endif
  }
  if (!fs::exists(build.HostExe()) || !fs::exists(build.AddonDir() + "/screensaver.rillora.dll")) {
    return "no Windows " + build.arch + " host and add-on in " + build.dir;
  }
  return "";
}

std::string WindowsPath(const std::string& unixPath) {
  std::string path = fs::absolute(unixPath).lexically_normal().string();
  std::replace(path.begin(), path.end(), '/', '\\');
  return "Z:" + path;
}

std::string ScratchDir(const std::string& tag) {
  static ScratchDirs made;
  static int counter = 0;
  const fs::path dir = fs::path(RILLORA_BINARY_DIR) / "tests" / "wine-scratch" /
                       (std::to_string(getpid()) + "-" + tag + "-" + std::to_string(counter++));
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  fs::create_directories(dir);
  made.dirs.push_back(dir.string());
  return dir.string();
}

Wine& Wine::Get() {
  static Wine wine;
  return wine;
}

std::vector<std::string> Wine::Environment() const {
  std::vector<std::string> env = kQuietWine;
  env.push_back("DISPLAY=" + display_);
  env.push_back("WINEPREFIX=" + prefix_);
  // The prefix's server keeps a folder of its own in TMPDIR and leaves it
  // there when it ends: beside the prefix, not in /tmp.
  env.push_back("TMPDIR=" + prefix_ + "-tmp");
  return env;
}

void Wine::RunServer(const std::string& arg) const {
  if (!wineserver_.empty()) previewtest::RunProgram(wineserver_, {arg}, Environment());
}

namespace {
xvfb_test::XvfbServer& Server() {
  static xvfb_test::XvfbServer server;
  return server;
}
}  // namespace

Wine::Wine() {
  wine_ = xvfb_test::FindOnPath("wine");
  if (wine_.empty()) {
    unavailable_ = "wine is not installed (tools/install-deps.sh --windows installs it)";
    return;
  }
  wineserver_ = xvfb_test::FindOnPath("wineserver");
  display_ = Server().Start("1024x768x24");
  if (display_.empty()) {
    unavailable_ = "Xvfb is not installed or did not start; Wine's Direct3D needs an X display";
    return;
  }
  prefix_ = std::string(RILLORA_BINARY_DIR) + "/tests/wine-prefix";
  fs::create_directories(fs::path(prefix_).parent_path());
  fs::create_directories(prefix_ + "-tmp");
  // One maker of the prefix at a time; the others wait and reuse it.
  const std::string lockPath = prefix_ + ".lock";
  const int lock = open(lockPath.c_str(), O_RDWR | O_CREAT, 0600);
  if (lock >= 0) flock(lock, LOCK_EX);
  if (!fs::exists(prefix_ + "/system.reg")) {
    // A fresh prefix takes some 20 seconds the first time.
    const previewtest::ProcessResult made = Run("wineboot", {"-i"}, 300);
    // The registry reaches the disk when the prefix's server ends.
    RunServer("-w");
    if (made.exitCode != 0 || !fs::exists(prefix_ + "/system.reg")) {
      unavailable_ = "cannot make the Wine prefix " + prefix_ + " (wineboot exit " + std::to_string(made.exitCode) +
                     (made.timedOut ? ", timed out" : "") + ")";
    }
  }
  if (lock >= 0) {
    flock(lock, LOCK_UN);
    close(lock);
  }
  // One server for the prefix while this program runs. Left to itself, the
  // server ends as soon as its last process does (Debian's wineserver
  // starts it with -p0), so every run would boot the prefix's services
  // again, and a run that starts while the last one's server is winding
  // down can be cut off without a word. The destructor ends it; should this
  // program die first, it ends two minutes after its last process.
  if (unavailable_.empty()) RunServer("-p120");
}

Wine::~Wine() {
  if (!prefix_.empty() && !display_.empty()) {
    // The prefix's server would otherwise linger a few seconds on a display
    // that is about to go.
    RunServer("-k");
    // Gone before the next test program starts one of its own.
    RunServer("-w");
  }
  Server().Stop();
}

std::unique_ptr<previewtest::Process> Wine::Start(const std::string& exe, const std::vector<std::string>& args) {
  std::vector<std::string> all = {exe};
  all.insert(all.end(), args.begin(), args.end());
  return std::make_unique<previewtest::Process>(wine_, all, Environment());
}

previewtest::ProcessResult Wine::Run(const std::string& exe, const std::vector<std::string>& args,
                                     int timeoutSeconds) {
  std::vector<std::string> all = {exe};
  all.insert(all.end(), args.begin(), args.end());
  previewtest::ProcessResult result;
  for (int attempt = 1;; ++attempt) {
    previewtest::Process process(wine_, all, Environment());
    result = process.Wait(std::chrono::seconds(timeoutSeconds));
    result.out = Unix(result.out);
    result.err = Unix(result.err);
    // Our programs say why whenever they fail; exit status 1 without a word
    // on either stream is Wine cutting the process off (what a run sees when
    // the prefix's server goes away under it). Once more, and say so.
    const bool silent = result.exitCode == 1 && result.out.empty() && result.err.empty();
    if (!silent || attempt == 2) break;
    std::fprintf(stderr, "wine: %s ended with status 1 and no output; running it once more\n", exe.c_str());
  }
  return result;
}

}  // namespace wine_test
