// The pictures shipped in resources/textures: every entry of the folder is a
// candidate of the folder-cycling preset, so each must decode, at the size
// the generator paints (tools/make_textures).

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "d3dx9/d3dx9.h"
#include "trace/trace_device.h"

namespace fs = std::filesystem;

namespace {

TEST(ShippedTextures, EveryEntryDecodesToA512SquarePicture) {
  const fs::path folder = fs::path(RILLORA_SOURCE_DIR) / "resources" / "textures";
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  for (const char* expected : {"pebbles.png", "sand.jpg", "tiles.png"}) {
    EXPECT_TRUE(std::binary_search(names.begin(), names.end(), std::string(expected))) << expected << " is missing";
  }

  trace::TraceDevicePtr device = trace::MakeTraceDevice();
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    std::ifstream in(folder / name, std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    IDirect3DTexture9* texture = nullptr;
    ASSERT_EQ(D3DXCreateTextureFromFileInMemory(device.get(), bytes.data(), static_cast<UINT>(bytes.size()), &texture),
              D3D_OK);
    D3DSURFACE_DESC desc{};
    ASSERT_EQ(texture->GetLevelDesc(0, &desc), D3D_OK);
    EXPECT_EQ(desc.Width, 512u);
    EXPECT_EQ(desc.Height, 512u);

    // Opaque, and not one flat colour: the texels spread over a real range.
    D3DLOCKED_RECT locked{};
    ASSERT_EQ(texture->LockRect(0, &locked, nullptr, D3DLOCK_READONLY), D3D_OK);
    uint8_t darkest = 255, brightest = 0;
    bool opaque = true;
    for (UINT y = 0; y < desc.Height; ++y) {
      const auto* row = static_cast<const uint8_t*>(locked.pBits) + size_t(y) * locked.Pitch;
      for (UINT x = 0; x < desc.Width; ++x) {
        const uint8_t green = row[x * 4 + 1];
        darkest = std::min(darkest, green);
        brightest = std::max(brightest, green);
        opaque = opaque && row[x * 4 + 3] == 255;
      }
    }
    texture->UnlockRect(0);
    EXPECT_TRUE(opaque);
    EXPECT_GT(brightest - darkest, 80);
    texture->Release();
  }
}

}  // namespace
