// The preview when things go wrong around it: targets that are not plain
// files, folders that do not exist, names with control characters, a system
// that will not start threads. Each failure is one line with its reason, and
// nothing the preview did not make is removed.

#include <gtest/gtest.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "preview_process.h"

namespace previewtest {
namespace {

namespace fs = std::filesystem;

const std::string kProbe = RILLORA_PROBE_ADDON_DIR;

void ExpectOneLineError(const ProcessResult& r, int exitCode, const std::string& part) {
  EXPECT_EQ(r.exitCode, exitCode) << r.err;
  EXPECT_NE(r.err.find(part), std::string::npos) << r.err;
  EXPECT_EQ(Lines(r.err).size(), 1u) << r.err;
  EXPECT_EQ(r.err.rfind("rillora-preview: ", 0), 0u) << r.err;
}

std::vector<std::string> ProbeRun(const std::vector<std::string>& more) {
  std::vector<std::string> args = {"--addon", kProbe, "--seed", "1", "--frames", "3", "--size", "24x16"};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

TEST(PreviewFailures, EveryWriteErrorSaysWhy) {
  const std::string dir = TempDir("write-errors");
  const std::string file = dir + "/plain";
  std::ofstream(file) << "x";
  const std::string longName = dir + "/" + std::string(300, 'n') + ".png";
  struct Case {
    std::vector<std::string> args;
    std::string reason;
  };
  const Case cases[] = {
      {{"--contact-sheet", dir + "/missing/sheet.png"}, "sheet.png: No such file or directory"},
      {{"--contact-sheet", dir}, dir + ": it is a folder"},
      {{"--contact-sheet", longName}, "File name too long"},
      {{"--contact-sheet", file + "/sheet.png"}, "Not a directory"},
      {{"--out", file}, "not a folder: " + file},
      {{"--device", "trace", "--trace", dir + "/missing/run.jsonl"}, "No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    ExpectOneLineError(RunPreview(ProbeRun(c.args)), 1, c.reason);
  }
  EXPECT_EQ(ReadFile(file), "x");
}

TEST(PreviewFailures, ControlCharactersInNamesAreShownEscaped) {
  ProcessResult r = RunPreview(ProbeRun({"--preset", "a\nb\x1b[2J"}));
  ExpectOneLineError(r, 2, "no preset \"a\\nb\\x1b[2J\"");
  const std::string dir = TempDir("escaped");
  ProcessResult sheet = RunPreview(ProbeRun({"--contact-sheet", dir + "/no\tsuch/x.png"}));
  ExpectOneLineError(sheet, 1, "no\\tsuch/x.png: No such file or directory");
}

// A device node of the test's own that behaves like /dev/full, and a link to
// it: the sheet cannot be written, the reason says so, and both stay.
TEST(PreviewFailures, FullDeviceAndItsLinkSurvive) {
  const std::string dir = TempDir("full");
  const std::string full = dir + "/full";
  if (mknod(full.c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0) {
    GTEST_SKIP() << "cannot make a device node here (" << std::strerror(errno) << "); needs root";
  }
  const std::string link = dir + "/sheet.png";
  ASSERT_EQ(symlink(full.c_str(), link.c_str()), 0);
  for (const std::string& target : {full, link}) {
    SCOPED_TRACE(target);
    ExpectOneLineError(RunPreview(ProbeRun({"--contact-sheet", target})), 1,
                       "cannot write " + target + ": No space left on device");
  }
  struct stat st {};
  ASSERT_EQ(stat(full.c_str(), &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  EXPECT_TRUE(fs::is_symlink(link));
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"full", "sheet.png"}));
}

// With no thread to spare (a process limit of 0 for a user of its own), the
// software device draws on the caller's thread: one warning, then the same
// pictures as a run with all its threads.
TEST(PreviewFailures, NoThreadsToSpareDrawsOnTheCallersThread) {
  const std::string dir = TempDir("threads");
  chmod(dir.c_str(), 0777);  // the limited run may be another user
  const std::vector<std::string> args = {"--seed", "5", "--frames", "4", "--size", "160x90", "--contact-sheet"};
  std::vector<std::string> limitedArgs = args, freeArgs = args;
  limitedArgs.push_back(dir + "/limited.png");
  freeArgs.push_back(dir + "/free.png");

  // The leak checker needs a thread of its own at exit, which this run
  // cannot have (under the sanitizer builds).
  const char* asan = std::getenv("ASAN_OPTIONS");
  const std::string noLeakCheck =
      "ASAN_OPTIONS=" + std::string(asan != nullptr && *asan != '\0' ? std::string(asan) + ":" : "") + "detect_leaks=0";
  Process limited(PreviewPath(), limitedArgs, {noLeakCheck}, [] {
    // Root is not held to RLIMIT_NPROC: the run becomes "nobody" first.
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) _exit(125);
    rlimit none{0, 0};
    if (setrlimit(RLIMIT_NPROC, &none) != 0) _exit(125);
  });
  ProcessResult r = limited.Wait();
  if (r.exitCode == 125) GTEST_SKIP() << "cannot limit the number of threads here";
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::vector<std::string> lines = Lines(r.err);
  ASSERT_EQ(lines.size(), 1u) << r.err;
  EXPECT_EQ(lines[0].rfind("rillora-preview: warning: drawing on 1 of ", 0), 0u) << r.err;
  EXPECT_NE(lines[0].find("the system would not start more ("), std::string::npos) << r.err;

  ProcessResult all = RunPreview(freeArgs);
  ASSERT_EQ(all.exitCode, 0) << all.err;
  EXPECT_EQ(ReadFile(dir + "/limited.png"), ReadFile(dir + "/free.png"));
}

}  // namespace
}  // namespace previewtest
