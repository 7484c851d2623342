// Files written whole or not at all: a PNG or a page written over every kind
// of target the tests can make — a new name, an existing file, a link to a
// file, a device that always reports a full disk, a FIFO, a folder, a link
// to nothing — and what is left there afterwards. Nothing the writer did not
// create may disappear, and no temporary file may stay behind.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "scratch_dir.h"
#include "soft/output_file.h"
#include "soft/png_writer.h"

namespace {

namespace fs = std::filesystem;

std::string FreshDir(const std::string& tag) {
  return testsupport::ScratchDir(testing::TempDir(), "rillora-output", tag);
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The names in dir other than the ones the test made.
std::vector<std::string> Leftovers(const std::string& dir, const std::vector<std::string>& made) {
  std::vector<std::string> extra;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename();
    if (std::find(made.begin(), made.end(), name) == made.end()) extra.push_back(name);
  }
  return extra;
}

// Noise compresses badly, so the PNG is larger than a few kilobytes.
std::vector<uint32_t> Noise(int w, int h) {
  std::vector<uint32_t> p(static_cast<size_t>(w) * h);
  uint32_t s = 12345;
  for (uint32_t& v : p) {
    s = s * 1664525u + 1013904223u;
    v = s | 0xFF000000u;
  }
  return p;
}

bool IsPng(const std::string& bytes) { return bytes.rfind("\x89PNG\r\n\x1a\n", 0) == 0; }

TEST(OutputFile, NewAndExistingFilesAreReplacedWhole) {
  const std::string dir = FreshDir("regular");
  const std::vector<uint32_t> pixels = Noise(64, 48);
  std::string error;

  const std::string fresh = dir + "/new.png";
  ASSERT_TRUE(soft::WritePng(fresh, pixels.data(), 64, 48, &error)) << error;
  EXPECT_TRUE(IsPng(Slurp(fresh)));

  // An existing file keeps its permissions.
  const std::string old = dir + "/old.png";
  std::ofstream(old) << "old";
  chmod(old.c_str(), 0640);
  ASSERT_TRUE(soft::WritePng(old, pixels.data(), 64, 48, &error)) << error;
  EXPECT_TRUE(IsPng(Slurp(old)));
  struct stat st {};
  ASSERT_EQ(stat(old.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  // A link stays a link; the file it names gets the picture.
  const std::string target = dir + "/target.png";
  const std::string link = dir + "/link.png";
  std::ofstream(target) << "before";
  ASSERT_EQ(symlink("target.png", link.c_str()), 0);
  ASSERT_TRUE(soft::WritePng(link, pixels.data(), 64, 48, &error)) << error;
  struct stat lst {};
  ASSERT_EQ(lstat(link.c_str(), &lst), 0);
  EXPECT_TRUE(S_ISLNK(lst.st_mode));
  EXPECT_TRUE(IsPng(Slurp(target)));

  ASSERT_TRUE(soft::WriteWholeFile(dir + "/page.html", "<p>hi</p>\n", &error)) << error;
  EXPECT_EQ(Slurp(dir + "/page.html"), "<p>hi</p>\n");
  EXPECT_EQ(Leftovers(dir, {"new.png", "old.png", "target.png", "link.png", "page.html"}),
            std::vector<std::string>{});
}

TEST(OutputFile, TargetsThatAreNotFilesSurvive) {
  const std::string dir = FreshDir("special");
  const std::vector<uint32_t> pixels = Noise(64, 48);
  const std::string folder = dir + "/folder";
  const std::string dangling = dir + "/dangling.png";
  const std::string fifo = dir + "/fifo";
  fs::create_directory(folder);
  ASSERT_EQ(symlink("missing.png", dangling.c_str()), 0);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

  struct Case {
    std::string path;
    std::string reason;
  };
  const Case cases[] = {
      {folder, "it is a folder"},
      {dangling, "it is a link to a missing file"},
      {fifo, "no program is reading from the FIFO"},
      {dir + "/missing-folder/x.png", "No such file or directory"},
      {dir + "/" + std::string(300, 'n') + ".png", "File name too long"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string error;
    EXPECT_FALSE(soft::WritePng(c.path, pixels.data(), 64, 48, &error));
    EXPECT_NE(error.find(c.path), std::string::npos) << error;
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  }
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_TRUE(fs::is_symlink(dangling));
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_EQ(Leftovers(dir, {"folder", "dangling.png", "fifo"}), std::vector<std::string>{});
}

TEST(OutputFile, FifoWithAReaderGetsTheBytes) {
  const std::string dir = FreshDir("fifo");
  const std::string fifo = dir + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  std::string got;
  std::atomic<bool> written{false};
  std::thread drain([&] {
    fcntl(reader, F_SETFL, 0);
    char buffer[4096];
    // A FIFO without a writer reads as its end: until the writer is done,
    // an end may only mean that it has not opened the FIFO yet.
    for (;;) {
      const ssize_t n = read(reader, buffer, sizeof buffer);
      if (n > 0) {
        got.append(buffer, static_cast<size_t>(n));
      } else if (n == 0 && written) {
        break;
      } else if (n == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      } else if (errno != EINTR) {
        break;
      }
    }
  });
  const std::vector<uint32_t> pixels = Noise(200, 150);  // more than a pipe holds
  std::string error;
  const bool ok = soft::WritePng(fifo, pixels.data(), 200, 150, &error);
  written = true;
  drain.join();
  close(reader);
  EXPECT_TRUE(ok) << error;
  EXPECT_TRUE(IsPng(got));
  EXPECT_TRUE(fs::is_fifo(fifo));
}

// A device node of our own that behaves like /dev/full: every write fails
// with "No space left on device". Making one needs root.
TEST(OutputFile, FullDeviceReportsTheReasonAndStays) {
  const std::string dir = FreshDir("full");
  const std::string full = dir + "/full";
  if (mknod(full.c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0) {
    GTEST_SKIP() << "cannot make a device node here (" << std::strerror(errno) << "); needs root";
  }
  const std::string link = dir + "/sheet.png";
  ASSERT_EQ(symlink("full", link.c_str()), 0);
  const std::vector<uint32_t> pixels = Noise(64, 48);
  for (const std::string& path : {full, link}) {
    SCOPED_TRACE(path);
    std::string error;
    EXPECT_FALSE(soft::WritePng(path, pixels.data(), 64, 48, &error));
    EXPECT_NE(error.find("No space left on device"), std::string::npos) << error;
    EXPECT_FALSE(soft::WriteWholeFile(path, "text", &error));
    EXPECT_NE(error.find("No space left on device"), std::string::npos) << error;
  }
  struct stat st {};
  ASSERT_EQ(stat(full.c_str(), &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  EXPECT_EQ(st.st_rdev, makedev(1, 7));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(Leftovers(dir, {"full", "sheet.png"}), std::vector<std::string>{});
}

// A write that fails half-way (a file size limit, as a full disk would) keeps
// the old file as it was and leaves no temporary file.
TEST(OutputFile, FailedWriteKeepsTheOldFile) {
  const std::string dir = FreshDir("limit");
  const std::string old = dir + "/frame.png";
  std::ofstream(old) << "the user's file";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);  // the write then fails with EFBIG
    rlimit limit{4096, 4096};
    setrlimit(RLIMIT_FSIZE, &limit);
    const std::vector<uint32_t> pixels = Noise(256, 256);
    std::string error;
    const bool ok = soft::WritePng(old, pixels.data(), 256, 256, &error);
    _exit(!ok && error.find("File too large") != std::string::npos ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the write did not fail with its reason";
  EXPECT_EQ(Slurp(old), "the user's file");
  EXPECT_EQ(Leftovers(dir, {"frame.png"}), std::vector<std::string>{});
}

TEST(OutputFile, AbandonedFileLeavesNothing) {
  const std::string dir = FreshDir("abandon");
  {
    soft::OutputFile file;
    std::string error;
    ASSERT_TRUE(file.Open(dir + "/x.png", &error)) << error;
    ASSERT_TRUE(file.Write("abc", 3, &error)) << error;
  }  // never committed
  EXPECT_EQ(Leftovers(dir, {}), std::vector<std::string>{});
}

}  // namespace
