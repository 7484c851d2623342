// ChangeTexture and LoadTextureFile on real folders and the trace device:
// which file is chosen (a named file first, else a scripted reservoir pick
// among the folder's candidates), when the old texture goes, what a failed
// load leaves, and the frame driver's changes every textureChangeFrames.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "crt/crt.h"
#include "d3dx9/d3dx9.h"
#include "host/exports.h"
#include "maths/input_file.h"
#include "host/state.h"
#include "render/texture.h"
#include "trace/trace_device.h"
#include "open_watch.h"
#include "plugin_host_support.h"

namespace fs = std::filesystem;
using rillora::ChangeTexture;
using rillora::LoadTextureFile;
using rillora::State;

namespace {

const fs::path kFixtures = fs::path(RILLORA_SOURCE_DIR) / "tests" / "fixtures" / "images";

// Fixture images told apart by their size.
struct Picture {
  const char* fixture;
  UINT width, height;
};
constexpr Picture kRgba6x5{"rgba_6x5.png", 6, 5};
constexpr Picture kBlocks24x16{"blocks_24x16.jpg", 24, 16};
constexpr Picture kPalette4x3{"palette_4x3.png", 4, 3};
constexpr Picture kGrey3x2{"gray16_3x2_adam7.png", 3, 2};

using Size = std::pair<UINT, UINT>;
constexpr Size kNoTexture{0, 0};

class TextureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Stop();
    crt::ClearRandScript();
    addon_ = fs::temp_directory_path() / ("rillora-texture-" + std::to_string(::getpid()) + "-" +
                                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(addon_);
    fs::create_directories(addon_);
    device_ = trace::MakeTraceDevice();
    addonPath_ = addon_.string();
  }

  void TearDown() override {
    crt::ClearRandScript();
    texture_.Reset();
    device_.reset();
    fs::remove_all(addon_);
  }

  void Put(const std::string& relative, const Picture& picture) {
    fs::create_directories((addon_ / relative).parent_path());
    fs::copy_file(kFixtures / picture.fixture, addon_ / relative, fs::copy_options::overwrite_existing);
  }

  void SetName(const char* name) { name_ = name; }
  void SetFolder(const char* folder) { folder_ = folder; }

  // One change of the run's texture, from the add-on folder, the name and
  // the folder set.
  void ChangeTexture() {
    rillora::ChangeTexture(device_.get(), rillora::TextureSource{addonPath_, name_, folder_}, texture_, &listing_);
  }

  Size TextureSize() const {
    if (texture_ == nullptr) return kNoTexture;
    D3DSURFACE_DESC desc{};
    texture_->GetLevelDesc(0, &desc);
    return {desc.Width, desc.Height};
  }

  // rand() calls made by one ChangeTexture.
  uint64_t DrawsOfOneChange() {
    const uint64_t before = crt::RandCallCount();
    ChangeTexture();
    return crt::RandCallCount() - before;
  }

  // Object numbers of the textures on which the plug-in still holds a
  // reference: one from the creation, plus its AddRefs, minus its Releases
  // (the device's own references on bound textures are not recorded).
  std::vector<int64_t> LiveTextures() const {
    std::map<int64_t, int64_t> held;
    for (const trace::TraceCall& call : device_->Calls()) {
      if (call.call == "CreateTexture" && !call.IsNull("ppTexture")) held[call.Int("ppTexture")] = 1;
      if (call.call == "IDirect3DTexture9::AddRef") ++held[call.Int("object")];
      if (call.call == "IDirect3DTexture9::Release") --held[call.Int("object")];
    }
    std::vector<int64_t> live;
    for (const auto& [object, count] : held)
      if (count > 0) live.push_back(object);
    return live;
  }

  fs::path addon_;
  std::string addonPath_;
  std::string name_;
  std::string folder_;
  rillora::PictureFolderListing listing_;  // as the run keeps it
  trace::TraceDevicePtr device_;
  rillora::ComPtr<IDirect3DTexture9> texture_;
};

// [SECTION] Choosing the file

TEST_F(TextureTest, ANamedFileWinsAndTheFolderIsNotListed) {
  Put("water.png", kRgba6x5);
  Put("pics/a.png", kBlocks24x16);
  Put("pics/b.jpg", kBlocks24x16);
  SetName("water.png");
  SetFolder("pics");
  EXPECT_EQ(DrawsOfOneChange(), 0u) << "the folder was listed";
  EXPECT_EQ(TextureSize(), Size(6, 5));
  EXPECT_EQ(trace::CallsNamed(device_->Calls(), "CreateTexture").size(), 1u);
}

TEST_F(TextureTest, TheFolderPickFollowsTheDrawsAmongItsCandidates) {
  // Listed as a.png, b.jpg, NOTES.TXT, readme.txt; the two text files are
  // loadable pictures too, so taking one would show.
  Put("pics/a.png", kRgba6x5);
  Put("pics/b.jpg", kBlocks24x16);
  Put("pics/readme.txt", kPalette4x3);
  Put("pics/NOTES.TXT", kGrey3x2);
  SetFolder("pics");
  struct Case {
    std::vector<int> draws;
    Size picked;
  };
  const Case cases[] = {
      {{0, 1}, {6, 5}},          // b.jpg: 1 % 2 != 0, a.png stays
      {{0, 0}, {24, 16}},        // b.jpg: 0 % 2 == 0 replaces it
      {{5, 32766}, {24, 16}},    // the first draw does not matter: % 1 is always 0
      {{32767, 32767}, {6, 5}},  // 32767 is odd
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.draws));
    crt::SetRandScript(c.draws);
    EXPECT_EQ(DrawsOfOneChange(), 2u) << "one draw per candidate, none for the .txt files";
    EXPECT_EQ(TextureSize(), c.picked);
  }
  // Each change released the texture before it: only the last one lives.
  EXPECT_EQ(LiveTextures().size(), 1u);
}

TEST_F(TextureTest, CandidatesAreNamesOfFourCharactersOrMoreNotEndingInTxt) {
  // Listing order: a.txtx, abc, abcd, image.jpeg, x.txt, Y.TxT (and the
  // folder's own entries "." and "..", never candidates).
  Put("pics/abc", kPalette4x3);
  Put("pics/x.txt", kPalette4x3);
  Put("pics/Y.TxT", kPalette4x3);
  Put("pics/a.txtx", kRgba6x5);
  Put("pics/abcd", kGrey3x2);
  Put("pics/image.jpeg", kBlocks24x16);
  SetFolder("pics");
  const std::pair<std::vector<int>, Size> cases[] = {
      {{0, 1, 1}, {6, 5}},    // a.txtx
      {{0, 0, 1}, {3, 2}},    // abcd
      {{0, 1, 0}, {24, 16}},  // image.jpeg
  };
  for (const auto& [draws, picked] : cases) {
    crt::SetRandScript(draws);
    EXPECT_EQ(DrawsOfOneChange(), 3u);
    EXPECT_EQ(TextureSize(), picked);
  }
}

TEST_F(TextureTest, WithBothNamesEmptyTheAddonFolderItselfIsSearched) {
  Put("only.png", kRgba6x5);
  fs::create_directories(addon_ / "resources");  // "resources" is a candidate as well
  crt::SetRandScript({0, 1});                    // only.png, then keep it
  EXPECT_EQ(DrawsOfOneChange(), 2u);
  EXPECT_EQ(TextureSize(), Size(6, 5));
}

TEST_F(TextureTest, AMissingFolderLeavesTheTextureAsItWas) {
  SetFolder("no-such-folder");
  EXPECT_EQ(DrawsOfOneChange(), 0u);
  EXPECT_EQ(texture_.Get(), nullptr);

  // A texture from before stays, with its one reference.
  Put("water.png", kRgba6x5);
  SetName("water.png");
  ChangeTexture();
  IDirect3DTexture9* before = texture_.Get();
  ASSERT_NE(before, nullptr);
  SetName("");
  EXPECT_EQ(DrawsOfOneChange(), 0u);
  EXPECT_EQ(texture_.Get(), before);
  EXPECT_EQ(LiveTextures().size(), 1u);
  EXPECT_TRUE(trace::CallsNamed(device_->Calls(), "IDirect3DTexture9::Release").empty());
}

TEST_F(TextureTest, ASubfolderAsTheOnlyCandidateReleasesAndEndsWithNoTexture) {
  Put("water.png", kRgba6x5);
  SetName("water.png");
  ChangeTexture();
  ASSERT_NE(texture_.Get(), nullptr);

  fs::create_directories(addon_ / "pics" / "deep.png");
  SetName("");
  SetFolder("pics");
  for (int change = 0; change < 3; ++change) {
    EXPECT_EQ(DrawsOfOneChange(), 1u);
    EXPECT_EQ(texture_.Get(), nullptr);
  }
  EXPECT_TRUE(LiveTextures().empty()) << "the old texture was not released";
  EXPECT_EQ(trace::CallsNamed(device_->Calls(), "CreateTexture").size(), 1u);
}

TEST_F(TextureTest, ANamedFileIsLoadedAfreshOnEveryChange) {
  Put("water.png", kRgba6x5);
  SetName("water.png");
  ChangeTexture();
  ChangeTexture();
  ChangeTexture();
  EXPECT_EQ(trace::CallsNamed(device_->Calls(), "CreateTexture").size(), 3u);
  EXPECT_EQ(LiveTextures().size(), 1u);
  EXPECT_EQ(TextureSize(), Size(6, 5));
}

TEST_F(TextureTest, AChosenFileThatFailsToLoadLeavesNoTexture) {
  Put("water.png", kRgba6x5);
  SetName("water.png");
  ChangeTexture();
  ASSERT_NE(texture_.Get(), nullptr);
  SetName("gone.png");
  ChangeTexture();
  EXPECT_EQ(texture_.Get(), nullptr);
  EXPECT_TRUE(LiveTextures().empty());
}

// [SECTION] Listing the folder

// The folder is listed again only when its modification time moves: a
// folder of many thousand pictures is not read at every change. A file
// slipped in while the time is kept (as no real change can do) shows that
// the last listing was used.
TEST_F(TextureTest, TheFolderIsListedAgainOnlyWhenItsTimeMoves) {
  Put("pics/a.png", kRgba6x5);
  Put("pics/b.png", kPalette4x3);
  SetFolder("pics");
  const fs::path pics = addon_ / "pics";
  const auto anHourAgo = fs::file_time_type::clock::now() - std::chrono::hours(1);
  fs::last_write_time(pics, anHourAgo);

  EXPECT_EQ(DrawsOfOneChange(), 2u);
  Put("pics/c.png", kGrey3x2);
  fs::last_write_time(pics, anHourAgo);
  EXPECT_EQ(DrawsOfOneChange(), 2u) << "listed again though its time stayed";
  EXPECT_EQ(DrawsOfOneChange(), 2u);

  fs::last_write_time(pics, anHourAgo + std::chrono::seconds(1));
  EXPECT_EQ(DrawsOfOneChange(), 3u) << "a new time was not taken for a change";
  // The new listing is used as the old one was: c.png is picked with the
  // third draw.
  crt::SetRandScript({0, 1, 0});
  EXPECT_EQ(DrawsOfOneChange(), 3u);
  EXPECT_EQ(TextureSize(), Size(3, 2));
}

// A folder changed in the last moments may change again within the same
// tick of its time, so its listing is not kept; an emptied listing (the end
// of a run empties the run's) or none at all lists the folder again.
TEST_F(TextureTest, AFreshlyChangedFolderAndANewRunAreListedAnew) {
  Put("pics/a.png", kRgba6x5);
  SetFolder("pics");
  const fs::path pics = addon_ / "pics";
  const auto now = fs::file_time_type::clock::now();
  fs::last_write_time(pics, now);
  EXPECT_EQ(DrawsOfOneChange(), 1u);
  Put("pics/b.png", kPalette4x3);
  fs::last_write_time(pics, now);
  EXPECT_EQ(DrawsOfOneChange(), 2u) << "a listing of a folder that had just changed was kept";

  const auto anHourAgo = now - std::chrono::hours(1);
  fs::last_write_time(pics, anHourAgo);
  EXPECT_EQ(DrawsOfOneChange(), 2u);
  Put("pics/c.png", kGrey3x2);
  fs::last_write_time(pics, anHourAgo);
  listing_ = rillora::PictureFolderListing{};  // as the end of a run leaves it
  EXPECT_EQ(DrawsOfOneChange(), 3u);
  // Without a listing to keep, every change lists the folder.
  Put("pics/d.png", kGrey3x2);
  fs::last_write_time(pics, anHourAgo);
  const uint64_t before = crt::RandCallCount();
  rillora::ChangeTexture(device_.get(), rillora::TextureSource{addonPath_, name_, folder_}, texture_);
  EXPECT_EQ(crt::RandCallCount() - before, 4u);
}

// [SECTION] Reading the file

TEST_F(TextureTest, LoadTextureFileResults) {
  Put("good.png", kRgba6x5);
  std::ofstream(addon_ / "empty.png").close();
  std::ofstream(addon_ / "broken.png") << "\x89PNG\r\n\x1a\n but nothing after the signature";
  fs::create_directories(addon_ / "folder.png");
  IDirect3DTexture9* const untouched = reinterpret_cast<IDirect3DTexture9*>(uintptr_t{0x5A5A50});

  struct Case {
    std::string path;
    const char* what;
  };
  const std::string root = addon_.string() + "/";
  const Case failures[] = {
      {root + "missing.png", "a missing file"},
      {root + "empty.png", "an empty file"},
      {root + "broken.png", "a broken image"},
      {root + "folder.png", "a folder"},
      {"special://home/addons/x.png", "a host path"},
  };
  for (const Case& c : failures) {
    IDirect3DTexture9* texture = untouched;
    const int32_t result = LoadTextureFile(device_.get(), c.path.c_str(), &texture);
    EXPECT_LT(result, 0) << c.what;
    EXPECT_EQ(texture, untouched) << c.what;
  }
  IDirect3DTexture9* texture = untouched;
  EXPECT_EQ(LoadTextureFile(device_.get(), (root + "missing.png").c_str(), &texture), -1);
  EXPECT_EQ(LoadTextureFile(device_.get(), (root + "broken.png").c_str(), &texture), D3DXERR_INVALIDDATA);

  ASSERT_EQ(LoadTextureFile(device_.get(), (root + "good.png").c_str(), &texture), D3D_OK);
  ASSERT_NE(texture, untouched);
  texture->Release();
  EXPECT_TRUE(LiveTextures().empty());
}

// Only regular files are read as pictures, and none larger than the limit:
// a FIFO would keep the frame waiting, a device node may act on being
// opened, and a file of gigabytes (sparse here, so it costs no disk) would
// cost the frame its memory and many seconds. None of them reaches the
// texture creation, and the ones that are no regular file are not opened.
TEST_F(TextureTest, OnlyRegularFilesWithinTheLimitAreRead) {
  const fs::path pics = addon_ / "pics";
  fs::create_directories(pics);
  ASSERT_EQ(::mkfifo((pics / "fifo.png").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", pics / "zero.png");
  const bool madeDevice = testing_support::MakeFullDeviceNode(pics / "full.png");
  Put("pics/over.png", kRgba6x5);
  fs::resize_file(pics / "over.png", rillora::kMaxPictureFileBytes + 1);
  Put("pics/huge.png", kRgba6x5);
  fs::resize_file(pics / "huge.png", (uint64_t{4} << 30) - 1);

  struct Case {
    const char* name;
    int32_t result;
  };
  std::vector<Case> cases = {{"fifo.png", -1}, {"zero.png", -1}, {"over.png", E_FAIL}, {"huge.png", E_FAIL}};
  if (madeDevice) cases.push_back({"full.png", -1});
  IDirect3DTexture9* const untouched = reinterpret_cast<IDirect3DTexture9*>(uintptr_t{0x5A5A50});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::OpenWatch watch(pics / c.name);
    IDirect3DTexture9* texture = untouched;
    EXPECT_EQ(LoadTextureFile(device_.get(), (pics / c.name).c_str(), &texture), c.result);
    EXPECT_EQ(texture, untouched);
    if (watch.watching() && c.result == -1) {
      EXPECT_FALSE(watch.Opened()) << "opened though it is no regular file";
    }
  }
  EXPECT_TRUE(device_->Calls().empty()) << "a refused file reached the texture creation";
  if (!madeDevice) GTEST_SKIP() << "no right to make a device node; the others were checked";
}

// A file whose size, as the seek reports it, is more than it then yields:
// the files of /sys report a page and hold a few bytes.
TEST_F(TextureTest, AFileShorterThanItsSeekSaysLoadsNothing) {
  const char* const shrinking = "/sys/kernel/mm/transparent_hugepage/enabled";
  if (!fs::exists(shrinking)) GTEST_SKIP() << shrinking << " is not there to read";
  IDirect3DTexture9* const untouched = reinterpret_cast<IDirect3DTexture9*>(uintptr_t{0x5A5A50});
  IDirect3DTexture9* texture = untouched;
  EXPECT_LT(LoadTextureFile(device_.get(), shrinking, &texture), 0);
  EXPECT_EQ(texture, untouched);
  EXPECT_TRUE(device_->Calls().empty()) << "the short read still reached the decoder";
}

// [SECTION] The frame driver's changes

class TexturedRunTest : public TextureTest {
 protected:
  void TearDown() override {
    Stop();
    // Hands over no device, as a host does when it is done with its own.
    ScreensaverProps none = plugin_host::PropsFor(nullptr, 1280, 1024, addonPath_.c_str());
    Create(nullptr, &none);
    TextureTest::TearDown();
  }

  // Starts a run of a textured folder preset changing every `seconds` and
  // renders `frames` frames; returns the frames in which a texture was made.
  std::vector<int32_t> RunAndCollectLoads(const std::string& seconds, int frames) {
    fs::create_directories(addon_ / "resources" / "presets");
    std::ofstream(addon_ / "resources" / "presets" / "textured.xml")
        << "<screensaver><texturemode>true</texturemode><quality>4</quality><texturefolder>pics</texturefolder>"
        << "<nexttexture>" << seconds << "</nexttexture></screensaver>";
    Put("pics/a.png", kRgba6x5);
    Put("pics/b.jpg", kBlocks24x16);
    const std::string path = addon_.string();
    ScreensaverProps props = plugin_host::PropsFor(device_.get(), 1280, 1024, path.c_str());
    EXPECT_EQ(Create(nullptr, &props), rillora::kStatusCreated);
    ScreensaverCallbacks callbacks{};
    get_addon(&callbacks);
    device_->SetFrame(0);
    callbacks.Start();
    EXPECT_TRUE(State().textureMode);
    EXPECT_EQ(State().effectCount, 5) << "the logo effect stays out of a textured run";
    for (int32_t frame = 1; frame <= frames; ++frame) {
      device_->SetFrame(frame);
      callbacks.Render();
    }
    std::vector<int32_t> loads;
    for (const trace::TraceCall& call : trace::CallsNamed(device_->Calls(), "CreateTexture")) loads.push_back(call.frame);
    return loads;
  }
};

TEST_F(TexturedRunTest, ThreeSecondsChangeTheImageEveryNinetyFrames) {
  EXPECT_EQ(RunAndCollectLoads("3", 300), (std::vector<int32_t>{0, 90, 180, 270}));

  // Within frame 90 the scene binds the old image first; the new one is
  // bound from frame 91 on.
  std::vector<std::pair<int32_t, int64_t>> stageZero;  // frame, object bound
  int64_t createdAt90 = -1;
  for (const trace::TraceCall& call : device_->Calls()) {
    if (call.call == "SetTexture" && call.Int("Stage") == 0 && !call.IsNull("pTexture"))
      stageZero.push_back({call.frame, call.Int("pTexture")});
    if (call.call == "CreateTexture" && call.frame == 90) createdAt90 = call.Int("ppTexture");
  }
  ASSERT_NE(createdAt90, -1);
  int64_t boundIn90 = -1, boundIn91 = -1;
  for (const auto& [frame, object] : stageZero) {
    if (frame == 90) boundIn90 = object;
    if (frame == 91) boundIn91 = object;
  }
  EXPECT_NE(boundIn90, createdAt90);
  EXPECT_EQ(boundIn91, createdAt90);
}

TEST_F(TexturedRunTest, NoIntervalMeansTheFirstImageStays) {
  EXPECT_EQ(RunAndCollectLoads("0", 200), (std::vector<int32_t>{0}));
  ASSERT_NE(State().texture, nullptr);
  Stop();
  EXPECT_EQ(State().texture, nullptr);
  EXPECT_TRUE(LiveTextures().empty());
}

}  // namespace
