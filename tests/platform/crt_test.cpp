// The C run-time stand-in: directory listing over a temporary folder, the
// string helpers, "special://" paths and the rand() range and script.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "crt/crt.h"
#include "open_watch.h"

namespace {

namespace fs = std::filesystem;

// A folder with mixed-case names, a folder whose name looks like a file, and
// files of known sizes.
class CrtListing : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp replaces the X's in place with the name it chose.
    char pattern[] = "/tmp/rillora-crt-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    Write("Calm.XML", "<a/>");
    Write("storm.xml", "12345");
    Write("notes.txt", "");
    Write("a1.png", "x");
    Write("b22.png", "xy");
    ASSERT_TRUE(fs::create_directory(dir_ + "/Sub.xml"));
    ASSERT_TRUE(fs::create_directory(dir_ + "/empty"));
  }
  void TearDown() override { fs::remove_all(dir_); }

  void Write(const std::string& name, const std::string& text) {
    // The temporary stream closes at the end of the statement, so the contents are written before
    // any search runs.
    std::ofstream(dir_ + "/" + name, std::ios::binary) << text;
  }

  // Every name a search yields, in order; empty when findfirst fails.
  static std::vector<std::string> List(const std::string& pattern) {
    std::vector<std::string> names;
    crt::_finddata64i32_t data{};
    const intptr_t handle = crt::_findfirst64i32(pattern.c_str(), &data);
    if (handle == -1) return names;
    // The first search call has already filled data with an entry, so the name is taken before
    // asking for the next one.
    do {
      names.emplace_back(data.name);
    } while (crt::_findnext64i32(handle, &data) == 0);
    EXPECT_EQ(crt::_findclose(handle), 0);
    return names;
  }

  std::string dir_;
};

using Names = std::vector<std::string>;

TEST_F(CrtListing, PatternsMatchWithoutRegardToCase) {
  struct Case {
    const char* pattern;
    Names expected;
  };
  const Case cases[] = {
      {"/*.xml", {"Calm.XML", "storm.xml", "Sub.xml"}},
      {"/*.XmL", {"Calm.XML", "storm.xml", "Sub.xml"}},
      {"//*.xml", {"Calm.XML", "storm.xml", "Sub.xml"}},  // a doubled slash is harmless
      {"/CALM.xml", {"Calm.XML"}},
      {"/?1.PNG", {"a1.png"}},
      {"/??.png", {"a1.png"}},
      {"/???.png", {"b22.png"}},
      {"/*2*", {"b22.png"}},
      {"/s*m.*", {"storm.xml"}},
      {"/*", {".", "..", "a1.png", "b22.png", "Calm.XML", "empty", "notes.txt", "storm.xml", "Sub.xml"}},
      {"/empty/*", {".", ".."}},
      {"/.*", {".", ".."}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(List(dir_ + c.pattern), c.expected) << c.pattern;
  }
}

TEST_F(CrtListing, NoMatchOrNoFolderFails) {
  for (const char* pattern : {"/*.jpg", "/calm", "/nosuch/*", "/notes.txt/*", "/?.png"}) {
    crt::_finddata64i32_t data{};
    EXPECT_EQ(crt::_findfirst64i32((dir_ + pattern).c_str(), &data), -1) << pattern;
  }
}

TEST_F(CrtListing, EntriesCarryKindSizeAndTimes) {
  crt::_finddata64i32_t data{};
  // Matches "storm.xml" and then "Sub.xml", a file followed by a folder, so one search shows both
  // kinds.
  const intptr_t handle = crt::_findfirst64i32((dir_ + "/s*").c_str(), &data);
  ASSERT_NE(handle, -1);
  EXPECT_STREQ(data.name, "storm.xml");
  EXPECT_EQ(data.attrib & crt::_A_SUBDIR, 0u);
  // The five bytes of "12345" that SetUp wrote.
  EXPECT_EQ(data.size, 5u);
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  // time_write is compared as seconds since the epoch; a minute's slack allows for a slow run.
  EXPECT_LE(std::llabs(data.time_write - now), 60);
  ASSERT_EQ(crt::_findnext64i32(handle, &data), 0);
  EXPECT_STREQ(data.name, "Sub.xml");
  EXPECT_NE(data.attrib & crt::_A_SUBDIR, 0u);
  EXPECT_EQ(crt::_findnext64i32(handle, &data), -1);
  EXPECT_EQ(crt::_findnext64i32(handle, &data), -1);  // stays at the end
  EXPECT_EQ(crt::_findclose(handle), 0);
}

TEST_F(CrtListing, SearchIsASnapshot) {
  crt::_finddata64i32_t data{};
  const intptr_t handle = crt::_findfirst64i32((dir_ + "/*.png").c_str(), &data);
  ASSERT_NE(handle, -1);
  // The folder changes while the search is open. The new "c333.png" must not appear, and the
  // removed "b22.png" must still be reported, since the matches were fixed when the search began.
  Write("c333.png", "");
  fs::remove(dir_ + "/b22.png");
  ASSERT_EQ(crt::_findnext64i32(handle, &data), 0);
  EXPECT_STREQ(data.name, "b22.png");
  EXPECT_EQ(crt::_findnext64i32(handle, &data), -1);
  crt::_findclose(handle);
}

TEST(CrtHandles, UnknownAndClosedHandlesFailWithoutHarm) {
  crt::_finddata64i32_t data{};
  for (const intptr_t handle : {intptr_t{-1}, intptr_t{0}, intptr_t{987654}}) {
    EXPECT_EQ(crt::_findnext64i32(handle, &data), -1);
    EXPECT_EQ(crt::_findclose(handle), -1);
  }
  // The root folder exists without any fixture, so this gives a real handle to close.
  const intptr_t handle = crt::_findfirst64i32("/*", &data);
  ASSERT_NE(handle, -1);
  EXPECT_EQ(crt::_findclose(handle), 0);
  // Once closed, the handle is as unknown as the made-up ones above: closing it again or searching
  // on with it returns -1.
  EXPECT_EQ(crt::_findclose(handle), -1);
  EXPECT_EQ(crt::_findnext64i32(handle, &data), -1);
  EXPECT_EQ(crt::_findfirst64i32(nullptr, &data), -1);
  EXPECT_EQ(crt::_findfirst64i32("/*", nullptr), -1);
}

TEST(CrtSpecialPaths, NameNothing) {
  crt::_finddata64i32_t data{};
  EXPECT_EQ(crt::_findfirst64i32("special://home/addons/screensaver.rillora/resources/presets//*.xml", &data), -1);
  // Cleared first so that the ENOENT checked below must come from this call.
  errno = 0;
  EXPECT_EQ(crt::fopen("special://pelu/addons/screensaver.rillora/a.xml", "rb"), nullptr);
  EXPECT_EQ(errno, ENOENT);
  // An ordinary path beside them opens.
  const fs::path plain = fs::temp_directory_path() / ("rillora-crt-plain-" + std::to_string(::getpid()));
  std::ofstream(plain) << "bytes";
  FILE* file = crt::fopen(plain.c_str(), "rb");
  ASSERT_NE(file, nullptr);
  std::fclose(file);
  fs::remove(plain);
}

TEST(CrtStrings, StricmpFoldsAsciiLetters) {
  struct Case {
    const char* a;
    const char* b;
    int sign;
  };
  // "_" (95) sorts before "a" (97) only when letters fold to lower case; folded to upper case, "A"
  // (65) would come first and the sign would flip.
  const Case cases[] = {
      {"preset", "PRESET", 0}, {"Calm.XML", "calm.xml", 0}, {"", "", 0},       {"a", "B", -1},
      {"B", "a", 1},           {"abc", "ab", 1},            {"ab", "abc", -1}, {"_", "a", -1},  // lower-case folding
      {"\xe9", "\xc9", 1},  // bytes above ASCII compare as they are
  };
  for (const Case& c : cases) {
    const int result = crt::_stricmp(c.a, c.b);
    // Only the sign of the result is fixed, not its size: 32 becomes 1 - 0 = 1, and -5 becomes 0 -
    // 1 = -1.
    EXPECT_EQ((result > 0) - (result < 0), c.sign) << c.a << " vs " << c.b;
  }
}

TEST(CrtStrings, StrdupCopiesIntoMallocMemory) {
  EXPECT_EQ(crt::_strdup(nullptr), nullptr);
  const char* text = "resources/presets";
  char* copy = crt::_strdup(text);
  ASSERT_NE(copy, nullptr);
  // A different address proves that this is a copy; the caller owns it and releases it with free.
  EXPECT_NE(copy, text);
  EXPECT_STREQ(copy, text);
  std::free(copy);
  // An empty string still yields an allocation of its own; only null gives null.
  char* empty = crt::_strdup("");
  ASSERT_NE(empty, nullptr);
  EXPECT_STREQ(empty, "");
  std::free(empty);
}

TEST(CrtRand, FollowsTheLibrarySeedInRange) {
  // A script left by another test would be served before the library's numbers and spoil the
  // comparison.
  crt::ClearRandScript();
  std::srand(12345);
  std::vector<int> expected;
  for (int k = 0; k < 1000; ++k) expected.push_back(std::rand() % 32768);
  // The same seed again restarts the library's sequence, so the two lists agree only if each
  // crt::rand() takes exactly one library number and reduces it modulo 32768.
  std::srand(12345);
  std::vector<int> actual;
  for (int k = 0; k < 1000; ++k) actual.push_back(crt::rand());
  EXPECT_EQ(actual, expected);

  // Each starts at the opposite end, so the first value drawn replaces it. With 200000 draws over
  // 32768 values, the ten lowest should come up about 61 times together, and likewise the ten
  // highest, so missing either group is practically impossible.
  int low = 32767;
  int high = 0;
  for (int k = 0; k < 200000; ++k) {
    const int value = crt::rand();
    ASSERT_GE(value, 0);
    ASSERT_LE(value, crt::RAND_MAX_15);
    low = std::min(low, value);
    high = std::max(high, value);
  }
  // Both ends of the 15-bit range come up.
  EXPECT_LT(low, 10);
  EXPECT_GT(high, 32757);
}

TEST(CrtRand, ScriptComesFirstReducedModulo32768AndCounts) {
  std::srand(7);
  const int libraryFirst = std::rand() % 32768;
  std::srand(7);
  // The counter keeps running across tests, so only its growth is compared.
  const uint64_t before = crt::RandCallCount();
  // Values outside the range wrap: 32768 becomes 0, 40000 becomes 7232, and -1 becomes 32767
  // rather than the -1 that C++'s % would give.
  crt::SetRandScript({0, 32767, 32768, 40000, -1, 5});
  const std::vector<int> expected{0, 32767, 0, 40000 - 32768, 32767, 5};
  for (const int value : expected) EXPECT_EQ(crt::rand(), value);
  // Still the first number after the seed, which shows that the scripted calls took nothing from
  // the library's sequence.
  EXPECT_EQ(crt::rand(), libraryFirst);  // the script is used up
  // Scripted and library calls both count: six from the script and one after it make seven.
  EXPECT_EQ(crt::RandCallCount() - before, expected.size() + 1);

  crt::SetRandScript({1, 2});
  // Drops both values before they are used, so the next call goes straight to the library.
  crt::ClearRandScript();
  std::srand(7);
  EXPECT_EQ(crt::rand(), libraryFirst);
}

}  // namespace

TEST(CrtFopen, RefusesFoldersAsFiles) {
  const std::string folder = (std::filesystem::temp_directory_path() / "rillora-crt-fopen-folder").string();
  std::filesystem::create_directories(folder);
  errno = 0;
  EXPECT_EQ(crt::fopen(folder.c_str(), "rb"), nullptr);
  // Folders have their own error, unlike the EACCES that the test below expects for pipes, devices
  // and sockets.
  EXPECT_EQ(errno, EISDIR);
  std::filesystem::remove_all(folder);
}

// For reading only regular files open, a link followed to one. A FIFO would
// keep the caller waiting for a writer and a device may act on being
// opened: each is refused without being opened at all.
TEST(CrtFopen, OpensOnlyRegularFilesAndNeverTouchesTheOthers) {
  const fs::path folder = fs::temp_directory_path() / ("rillora-crt-kinds-" + std::to_string(::getpid()));
  // Clears anything left by an earlier run that had the same process id.
  fs::remove_all(folder);
  fs::create_directories(folder);
  std::ofstream(folder / "plain") << "bytes";
  fs::create_symlink(folder / "plain", folder / "link-to-plain");
  ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
  fs::create_symlink(folder / "fifo", folder / "link-to-fifo");
  fs::create_symlink("/dev/zero", folder / "link-to-zero");
  // Making a device node needs special rights. Without them this case is left out of the list and
  // the test reports itself as skipped at the end.
  const bool madeDevice = testing_support::MakeFullDeviceNode(folder / "full");
  const int server = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", (folder / "socket").c_str());
  // Binding is what creates the socket's entry in the folder; nothing needs to listen on it.
  ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);

  struct Case {
    const char* name;
    bool opens;
  };
  std::vector<Case> cases = {{"plain", true},        {"link-to-plain", true}, {"fifo", false},
                             {"link-to-fifo", false}, {"link-to-zero", false}, {"socket", false}};
  if (madeDevice) cases.push_back({"full", false});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The watch has to be in place before the fopen below, or an open made during that call would
    // go unseen.
    testing_support::OpenWatch watch(folder / c.name);
    errno = 0;
    FILE* file = crt::fopen((folder / c.name).c_str(), "rb");
    if (c.opens) {
      ASSERT_NE(file, nullptr);
      std::fclose(file);
      continue;
    }
    EXPECT_EQ(file, nullptr);
    // Reached with a file only when the check above has failed; closing it avoids a leak while the
    // remaining cases run.
    if (file != nullptr) std::fclose(file);
    EXPECT_EQ(errno, EACCES);
    // A socket cannot be watched for opens (nothing can open one).
    if (watch.watching()) {
      EXPECT_FALSE(watch.Opened()) << "it was opened before it was refused";
    }
  }
  ::close(server);
  fs::remove_all(folder);
  // Comes last so that every other case has been checked and the folder removed before the skip
  // returns.
  if (!madeDevice) GTEST_SKIP() << "no right to make a device node; the others were checked";
}
