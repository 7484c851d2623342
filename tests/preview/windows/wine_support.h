// wine_support.h — running the Windows build's programs under Wine for the
// tests: where the cross-built host and add-on folders are, a virtual X
// server of the test program's own (Wine's Direct3D needs a display), and a
// Wine prefix private to this build, made on first use.
//
// Everything here answers "why not" when it cannot run: a missing wine,
// Xvfb or Windows build makes the tests skip with that reason.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "preview_process.h"

namespace wine_test {

// The two Windows builds: "x64" and "x86".
struct WindowsBuild {
  std::string arch;  // "x64" or "x86"
  std::string dir;   // the preset's build folder
  std::string HostExe() const { return dir + "/rillora-host.exe"; }
  std::string AddonDir() const { return dir + "/screensaver.rillora"; }
};

// The build folder of arch: $RILLORA_WINDOWS_<X64|X86>_DIR, else the one
// made alongside this build (empty when none is). Empty reason when its
// host and add-on are there.
WindowsBuild Build(const std::string& arch);
std::string MissingBuildReason(const WindowsBuild& build);

// The same file as Wine's programs see it: Z: is the root folder.
std::string WindowsPath(const std::string& unixPath);

class Wine {
 public:
  // The one per test program, started on first use (Xvfb, then the prefix
  // made or reused under a lock).
  static Wine& Get();
  // Empty when Wine programs can run; else why not.
  const std::string& Unavailable() const { return unavailable_; }

  // Runs a Windows program to its end (killed after timeoutSeconds). The
  // output has Windows line ends turned into '\n'.
  previewtest::ProcessResult Run(const std::string& exe, const std::vector<std::string>& args,
                                 int timeoutSeconds = 300);
  // Starts a Windows program and returns at once.
  std::unique_ptr<previewtest::Process> Start(const std::string& exe, const std::vector<std::string>& args);
  // The X display Wine's windows are on.
  const std::string& Display() const { return display_; }

  ~Wine();

 private:
  Wine();
  std::vector<std::string> Environment() const;
  // Runs the prefix's wineserver with arg (nothing when it is not installed).
  void RunServer(const std::string& arg) const;

  std::string unavailable_;
  std::string wine_;
  std::string wineserver_;
  std::string display_;
  std::string prefix_;
};

// A fresh folder for one test's files under the build's test folder; the
// folders a test program made are removed when it ends.
std::string ScratchDir(const std::string& tag);

}  // namespace wine_test

// Skips the test, saying why, when Wine or the Windows build of arch is
// missing.
#define WINE_OR_SKIP(build_var, arch)                                                  \
  const wine_test::WindowsBuild build_var = wine_test::Build(arch);                    \
  do {                                                                                 \
    const std::string why_missing = wine_test::MissingBuildReason(build_var);          \
    if (!why_missing.empty()) GTEST_SKIP() << why_missing;                             \
    if (!wine_test::Wine::Get().Unavailable().empty()) {                               \
      GTEST_SKIP() << wine_test::Wine::Get().Unavailable();                            \
    }                                                                                  \
  } while (false)
