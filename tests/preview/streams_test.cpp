// Outputs checked as they are written: a trace whose reader has gone, a
// trace or a video on a full disk, ffmpeg failing. The run ends at the
// failure, says why in one line (or, for a reader that has gone, quietly as
// other command-line tools do), and keeps what was there before.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "frame_sinks.h"
#include "preview_process.h"

namespace previewtest {
namespace {

namespace fs = std::filesystem;

const std::string kProbe = RILLORA_PROBE_ADDON_DIR;

std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// A device node of the test's own that behaves like /dev/full; empty when
// this process may not make one.
std::string MakeFullDevice(const std::string& dir) {
  const std::string full = dir + "/full";
  return mknod(full.c_str(), S_IFCHR | 0666, makedev(1, 7)) == 0 ? full : "";
}

int LastRender(const std::string& log) {
  int last = 0;
  for (const std::string& line : Lines(ReadFile(log))) {
    if (line.rfind("Render ", 0) == 0) last = std::stoi(line.substr(7));
  }
  return last;
}

// rillora-preview --device trace ... | head -c 100
TEST(PreviewStreams, TraceWhoseReaderHasGoneEndsQuietly) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const std::string log = TempDir("trace-pipe") + "/calls.log";
  Process p(PreviewPath(), {"--addon", kProbe, "--device", "trace", "--seed", "1", "--frames", "10000000"},
            {"RILLORA_PROBE_LOG=" + log}, [&] {
              dup2(fds[1], 1);
              close(fds[0]);
              close(fds[1]);
            });
  close(fds[1]);
  char head[100];
  size_t got = 0;
  while (got < sizeof head) {
    const ssize_t n = read(fds[0], head + got, sizeof head - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  close(fds[0]);
  ASSERT_EQ(got, sizeof head) << p.Wait().err;
  ProcessResult r = p.Wait(std::chrono::seconds(60));
  EXPECT_FALSE(r.timedOut) << "still running after its reader had gone";
  EXPECT_EQ(r.signal, SIGPIPE);
  EXPECT_EQ(r.err, "");
  const std::vector<std::string> calls = Lines(ReadFile(log));
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[calls.size() - 2], "Stop");
  EXPECT_EQ(calls.back(), "Destroy");
}

TEST(PreviewStreams, TraceOnAFullDiskEndsAtOnce) {
  const std::string dir = TempDir("trace-full");
  const std::string full = MakeFullDevice(dir);
  if (full.empty()) GTEST_SKIP() << "cannot make a device node here (" << std::strerror(errno) << "); needs root";
  const std::string log = dir + "/calls.log";
  const std::vector<std::string> env = {"RILLORA_PROBE_LOG=" + log};
  const std::vector<std::string> run = {"--addon", kProbe, "--device", "trace", "--seed", "1", "--frames", "10000000"};

  std::vector<std::string> toFile = run;
  toFile.insert(toFile.end(), {"--trace", full});
  ProcessResult r = RunPreview(toFile, env);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "rillora-preview: cannot write the trace " + full + ": No space left on device\n");
  // At the first full buffer, not after ten million frames.
  EXPECT_LT(LastRender(log), 100000);
  EXPECT_EQ(Lines(ReadFile(log)).back(), "Destroy");

  // The same with the trace on standard output.
  Process onStdout(PreviewPath(), run, env, [&] { dup2(open(full.c_str(), O_WRONLY), 1); });
  ProcessResult s = onStdout.Wait(std::chrono::seconds(60));
  EXPECT_EQ(s.exitCode, 1);
  EXPECT_EQ(s.err, "rillora-preview: cannot write the trace on standard output: No space left on device\n");
  EXPECT_LT(LastRender(log), 100000);
}

TEST(PreviewStreams, NotesOnAFullDiskAreAFailure) {
  const std::string dir = TempDir("notes-full");
  const std::string full = MakeFullDevice(dir);
  if (full.empty()) GTEST_SKIP() << "cannot make a device node here; needs root";
  Process p(PreviewPath(), {"--addon", kProbe, "--seed", "1", "--frames", "2", "--size", "8x8"}, {},
            [&] { dup2(open(full.c_str(), O_WRONLY), 1); });
  ProcessResult r = p.Wait();
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "rillora-preview: cannot write to standard output: No space left on device\n");
}

// ffmpeg prints "No space left on device" when the file's end cannot be
// written, yet exits 0: the preview goes by what it prints as well.
TEST(PreviewStreams, VideoOnAFullDiskIsAFailure) {
  if (preview::FindOnPath("ffmpeg").empty()) GTEST_SKIP() << "ffmpeg is not installed";
  const std::string dir = TempDir("video-full");
  const std::string full = MakeFullDevice(dir);
  if (full.empty()) GTEST_SKIP() << "cannot make a device node here; needs root";
  const std::string link = dir + "/clip.mkv";
  ASSERT_EQ(symlink(full.c_str(), link.c_str()), 0);
  ProcessResult r = RunPreview({"--addon", kProbe, "--seed", "1", "--frames", "10", "--size", "32x32", "--video", link});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(Lines(r.err).size(), 1u) << r.err;
  EXPECT_EQ(r.err.rfind("rillora-preview: ffmpeg failed", 0), 0u) << r.err;
  EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(Names(dir), (std::vector<std::string>{"clip.mkv", "full"}));
}

// A video that fails half-way (a file size limit that ffmpeg inherits)
// leaves the video that was there before, and no temporary file.
TEST(PreviewStreams, FailedVideoKeepsTheOldOne) {
  if (preview::FindOnPath("ffmpeg").empty()) GTEST_SKIP() << "ffmpeg is not installed";
  const std::string dir = TempDir("video-limit");
  chmod(dir.c_str(), 0777);
  const std::string clip = dir + "/clip.mkv";
  std::ofstream(clip) << "the user's video";
  Process p(PreviewPath(),
            {"--seed", "1", "--frames", "60", "--size", "320x180", "--video", clip}, {}, [] {
              signal(SIGXFSZ, SIG_IGN);  // writes past the limit then fail with EFBIG
              rlimit limit{16384, 16384};
              setrlimit(RLIMIT_FSIZE, &limit);
            });
  ProcessResult r = p.Wait();
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err.rfind("rillora-preview: ffmpeg failed", 0), 0u) << r.err;
  EXPECT_EQ(Lines(r.err).size(), 1u) << r.err;
  EXPECT_EQ(ReadFile(clip), "the user's video");
  EXPECT_EQ(Names(dir), std::vector<std::string>{"clip.mkv"});
}

TEST(PreviewStreams, VideoReplacesAnOldOneWhenComplete) {
  if (preview::FindOnPath("ffmpeg").empty()) GTEST_SKIP() << "ffmpeg is not installed";
  const std::string dir = TempDir("video-replace");
  const std::string clip = dir + "/clip.mkv";
  std::ofstream(clip) << "old";
  ProcessResult r = RunPreview({"--addon", kProbe, "--seed", "1", "--frames", "4", "--size", "32x32", "--video", clip});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_GT(fs::file_size(clip), 100u);
  EXPECT_EQ(Names(dir), std::vector<std::string>{"clip.mkv"});
}

}  // namespace
}  // namespace previewtest
