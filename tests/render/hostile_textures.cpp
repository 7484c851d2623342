// Hostile texture input: broken images (tests/corpus/textures/broken/) and
// texture folders holding subfolders, links that lead nowhere, unreadable
// files and a FIFO. Every one must end with no texture (or the image, for
// the good ones), no resource left alive on the device, and a run that goes
// on drawing.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
#include <map>
#include <string>
#include <vector>

#include "corpus/support/hostile_support.h"
#include "crt/crt.h"
#include "d3dx9/d3dx9.h"
#include "host/state.h"
#include "render/texture.h"

namespace {

namespace fs = std::filesystem;
using hostile::AddonFolder;
using hostile::CorpusDir;
using hostile::Host;
using rillora::State;

// Object numbers of the device's buffers and textures that someone besides
// the device still holds. Reference counts are taken from the recorded
// AddRef and Release calls; the device's own reference on what is bound to
// it is not recorded, so bindings are followed here.
std::vector<int64_t> LiveResources(const std::vector<trace::TraceCall>& calls) {
  std::map<int64_t, int64_t> refs;
  std::map<std::string, int64_t> bound;  // binding -> object, -1 for none
  for (const trace::TraceCall& call : calls) {
    if (call.call == "CreateTexture" && !call.IsNull("ppTexture")) refs[call.Int("ppTexture")] = 1;
    if (call.call == "CreateVertexBuffer" && !call.IsNull("ppVertexBuffer")) refs[call.Int("ppVertexBuffer")] = 1;
    if (call.call.ends_with("::Release") || call.call.ends_with("::AddRef")) {
      refs[call.Int("object")] = call.Int("RefCount");
    }
    // A new binding holds the new object and drops the old one, unrecorded.
    for (const auto& [method, argument] : {std::pair{"SetStreamSource", "pStreamData"}, {"SetTexture", "pTexture"}}) {
      if (call.call != method) continue;
      const int64_t now = call.IsNull(argument) ? -1 : call.Int(argument);
      const auto it = bound.find(method);
      const int64_t before = it == bound.end() ? -1 : it->second;
      if (now == before) continue;
      if (now != -1) ++refs[now];
      if (before != -1) --refs[before];
      bound[method] = now;
    }
  }
  std::vector<int64_t> live;
  for (const auto& [object, count] : refs) {
    const bool heldByDevice = bound["SetStreamSource"] == object || bound["SetTexture"] == object;
    if (count > (heldByDevice ? 1 : 0)) live.push_back(object);
  }
  return live;
}

std::vector<fs::path> FilesIn(const fs::path& folder) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(folder)) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

class HostileTextures : public ::testing::Test {
 protected:
  void SetUp() override {
    device_ = trace::MakeTraceDevice();
    // With no preset at all the add-on's folder would give way to the
    // fallback folders.
    addon_.AddPreset("plain", "<screensaver><quality>10</quality></screensaver>");
  }
  void TearDown() override {
    crt::ClearRandScript();
    Stop();
    Create(nullptr, nullptr);
  }

  // A folder "pics" in the add-on with the given corpus files copied in.
  fs::path MakePics(const std::vector<fs::path>& files) {
    const fs::path pics = addon_.root() / "pics";
    fs::create_directories(pics);
    for (const fs::path& file : files) fs::copy_file(file, pics / file.filename());
    return pics;
  }

  // The weird entries a user's picture folder may hold: a subfolder with a
  // picture's name, links that lead nowhere or to themselves, a file nobody
  // may read, a link to a device that has no size.
  static void AddWeirdEntries(const fs::path& pics) {
    fs::create_directories(pics / "sub.png" / "inner");
    fs::create_symlink(pics / "missing.png", pics / "gone.png");
    fs::create_symlink(pics / "loop.png", pics / "loop.png");
    fs::create_symlink("/dev/zero", pics / "zero.png");
    hostile::WriteBytes(pics / "locked.png", hostile::ReadBytes(CorpusDir() / "textures/broken/truncated.png"));
    fs::permissions(pics / "locked.png", fs::perms::none);
    hostile::WriteBytes(pics / (std::string(250, 'n') + ".png"), "long name, broken picture");
  }

  // Starts a textured run over the folder, changing the picture every
  // `seconds` (as the preset says), and renders `frames` frames.
  void RunFolderPreset(const std::string& folder, const char* seconds, int frames) {
    addon_.AddPreset("folder", "<screensaver><texturemode>true</texturemode><quality>10</quality><texturefolder>" +
                                   folder + "</texturefolder><nexttexture>" + seconds +
                                   "</nexttexture></screensaver>");
    ASSERT_EQ(host_.CreateWith(device_.get(), addon_.root().string()), rillora::kStatusCreated);
    ASSERT_TRUE(host_.Choose("folder"));
    host_.Start();
    ASSERT_NE(State().water, nullptr);
    ASSERT_TRUE(State().textureMode);
    for (int frame = 1; frame <= frames; ++frame) {
      const size_t before = device_->Calls().size();
      host_.Render();
      const auto& calls = device_->Calls();
      ASSERT_TRUE(std::any_of(calls.begin() + static_cast<std::ptrdiff_t>(before), calls.end(),
                              [](const trace::TraceCall& c) { return c.call == "DrawPrimitive"; }))
          << "frame " << frame << " drew nothing";
      ASSERT_EQ(State().texture, nullptr) << "frame " << frame;
    }
  }

  void ExpectNothingLeftAlive() {
    const std::vector<int64_t> live = LiveResources(device_->Calls());
    EXPECT_TRUE(live.empty()) << live.size() << " buffers or textures left alive, the first object " << live[0];
  }

  trace::TraceDevicePtr device_;
  Host host_;
  AddonFolder addon_;
};

// Straight into the decoder: each broken file fails, leaves the output alone
// and leaves no texture on the device; the good ones decode to their size.
TEST_F(HostileTextures, BrokenImagesFailCleanlyInTheDecoder) {
  for (const fs::path& file : FilesIn(CorpusDir() / "textures/broken")) {
    SCOPED_TRACE(file.filename().string());
    const std::string bytes = hostile::ReadBytes(file);
    auto* const sentinel = reinterpret_cast<IDirect3DTexture9*>(uintptr_t{0x5a5a5a});
    IDirect3DTexture9* texture = sentinel;
    const HRESULT result = D3DXCreateTextureFromFileInMemory(device_.get(), bytes.data(),
                                                             static_cast<UINT>(bytes.size()), &texture);
    EXPECT_TRUE(FAILED(result));
    EXPECT_EQ(texture, sentinel) << "the output was written on failure";
  }
  EXPECT_TRUE(LiveResources(device_->Calls()).empty());

  for (const fs::path& file : FilesIn(CorpusDir() / "textures/good")) {
    SCOPED_TRACE(file.filename().string());
    const std::string bytes = hostile::ReadBytes(file);
    IDirect3DTexture9* texture = nullptr;
    ASSERT_EQ(D3DXCreateTextureFromFileInMemory(device_.get(), bytes.data(), static_cast<UINT>(bytes.size()),
                                                &texture),
              D3D_OK);
    D3DSURFACE_DESC desc{};
    ASSERT_EQ(texture->GetLevelDesc(0, &desc), D3D_OK);
    EXPECT_EQ(desc.Width, 6u);
    EXPECT_EQ(desc.Height, 5u);
    texture->Release();
  }
  EXPECT_TRUE(LiveResources(device_->Calls()).empty());
}

// Each broken file named by a preset: the run has no texture and draws on.
TEST_F(HostileTextures, ANamedBrokenImageLeavesNoTexture) {
  const fs::path pics = MakePics(FilesIn(CorpusDir() / "textures/broken"));
  AddWeirdEntries(pics);
  for (const fs::path& file : FilesIn(pics)) {
    const std::string name = file.filename().string();
    SCOPED_TRACE(name);
    addon_.AddPreset("named", "<screensaver><texturemode>true</texturemode><quality>10</quality><texture>pics/" +
                                  name + "</texture><nexttexture>0.1</nexttexture></screensaver>");
    ASSERT_EQ(host_.CreateWith(device_.get(), addon_.root().string()), rillora::kStatusCreated);
    ASSERT_TRUE(host_.Choose("named"));
    host_.Start();
    ASSERT_NE(State().water, nullptr);
    EXPECT_EQ(State().texture, nullptr);
    host_.Render(10);  // three reloads of the same file
    EXPECT_EQ(State().texture, nullptr);
    Stop();
  }
  ExpectNothingLeftAlive();
}

// A folder of nothing but broken pictures and weird entries, changed every
// third frame: every change picks one, fails and leaves no texture, and the
// run draws every frame.
TEST_F(HostileTextures, AFolderOfBrokenEntriesNeverHaltsTheRun) {
  const fs::path pics = MakePics(FilesIn(CorpusDir() / "textures/broken"));
  AddWeirdEntries(pics);
  RunFolderPreset("pics", "0.1", 300);
  Stop();
  ExpectNothingLeftAlive();
}

// Good and broken side by side: with the pick scripted, each candidate in
// turn; the good ones give a texture, everything else none.
TEST_F(HostileTextures, EachCandidateOfAMixedFolderLoadsOrFailsOnItsOwn) {
  std::vector<fs::path> files = FilesIn(CorpusDir() / "textures/broken");
  for (const fs::path& good : FilesIn(CorpusDir() / "textures/good")) files.push_back(good);
  const fs::path pics = MakePics(files);
  AddWeirdEntries(pics);

  // The candidates in the listing's order, as ChangeTexture sees them.
  std::vector<std::string> candidates;
  crt::_finddata64i32_t found{};
  const intptr_t search = crt::_findfirst64i32((pics.string() + "/*").c_str(), &found);
  ASSERT_NE(search, -1);
  do {
    const std::string name = found.name;
    if (name.size() >= 4 && crt::_stricmp(name.c_str() + name.size() - 4, ".txt") != 0) candidates.push_back(name);
  } while (crt::_findnext64i32(search, &found) == 0);
  crt::_findclose(search);
  ASSERT_GE(candidates.size(), 10u);

  const std::string root = addon_.root().string();
  const rillora::TextureSource source{root, "", "pics"};
  rillora::ComPtr<IDirect3DTexture9> texture;
  for (size_t pick = 0; pick < candidates.size(); ++pick) {
    SCOPED_TRACE(candidates[pick]);
    // Candidate k replaces the choice when rand() % (k + 1) is 0.
    std::vector<int> script(candidates.size(), 1);
    for (size_t k = 0; k <= pick; ++k) script[k] = 0;
    crt::SetRandScript(script);
    rillora::ChangeTexture(device_.get(), source, texture);
    const bool good = candidates[pick] == "tiny.png" || candidates[pick] == "tiny.jpg";
    EXPECT_EQ(texture != nullptr, good);
  }
  texture.Reset();
  ExpectNothingLeftAlive();
}

// A FIFO with a picture's name: opening it for reading would wait for a
// writer that never comes, and the host would hang inside Start or Render.
TEST_F(HostileTextures, AFifoInTheFolderDoesNotHangTheHost) {
  const fs::path pics = addon_.root() / "pics";
  fs::create_directories(pics);
  const fs::path fifo = pics / "pipe.png";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  const std::string root = addon_.root().string();
  const rillora::TextureSource source{root, "", "pics"};
  rillora::ComPtr<IDirect3DTexture9> texture;
  auto change = std::async(std::launch::async, [&] { rillora::ChangeTexture(device_.get(), source, texture); });
  if (change.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    // Free the reader so the test can end, then fail.
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) ::close(writer);
    change.wait();
    FAIL() << "ChangeTexture waited on the FIFO";
  }
  EXPECT_EQ(texture.Get(), nullptr);
}

}  // namespace
