// D3DXCreateTextureFromFileInMemory: PNG and JPEG fixtures decode to the
// expected texels in a one-level A8R8G8B8 texture of the image's size;
// broken, truncated, oversized and random input fails with nothing created.
//
// The fixtures in tests/fixtures/images come from tools/make_image_fixtures;
// the formulas below restate how it paints them.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "d3dx9/d3dx9.h"
#include "d3dx9/image_decode.h"
#include "trace/trace_device.h"

namespace {

// Feeds image bytes to the texture loader and checks both what it returns and what it asks of the
// device. Good fixtures are decoded, read back through a lock and compared with formulas; bad ones
// must fail with the out pointer unchanged and no device call. Those tests share a fixture class
// with a recording device, whose call log is cleared before each failure check. The last tests
// replace it with a small fake device that pads its rows or refuses to create or lock, to check
// pitch handling and release on failure.
std::vector<uint8_t> ReadFixture(const std::string& name) {
  const std::string path = std::string(RILLORA_SOURCE_DIR) + "/tests/fixtures/images/" + name;
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << path;
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A non-null marker that is compared but must not be dereferenced. Starting from null would not
// reveal a loader that clears the out pointer on failure.
IDirect3DTexture9* const kUntouched = reinterpret_cast<IDirect3DTexture9*>(uintptr_t{0x5A5A5A50});

// Alpha comes first, so brace lists read {a, r, g, b}: {200, 0, 255, 0} is green with alpha 200.
struct Argb {
  uint8_t a, r, g, b;
};

// A texture's level 0 read back through LockRect, texel by texel.
struct Texels {
  UINT width = 0, height = 0;
  std::vector<uint32_t> argb;
  // Texels are stored row after row without padding: at width 6, texel (2, 1) is element 1 * 6 + 2
  // = 8. Alpha is the top byte of the 32-bit value and blue the lowest. Coordinates are not
  // checked against the size.
  Argb At(UINT x, UINT y) const {
    const uint32_t v = argb[size_t(y) * width + x];
    return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
  }
};

// Borrows the texture and leaves its reference count alone. The checks are EXPECT because a gtest
// ASSERT can only be used in a function returning void; callers therefore make sure beforehand
// that creation succeeded.
Texels ReadTexels(IDirect3DTexture9* texture) {
  Texels out;
  D3DSURFACE_DESC desc{};
  EXPECT_EQ(texture->GetLevelDesc(0, &desc), D3D_OK);
  out.width = desc.Width;
  out.height = desc.Height;
  D3DLOCKED_RECT locked{};
  EXPECT_EQ(texture->LockRect(0, &locked, nullptr, D3DLOCK_READONLY), D3D_OK);
  for (UINT y = 0; y < desc.Height; ++y) {
    // Pitch counts bytes and may exceed width * 4, so the step to a row is made on a byte pointer
    // before the cast. Only Width texels are copied, which drops any padding.
    const auto* row = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(locked.pBits) + y * locked.Pitch);
    out.argb.insert(out.argb.end(), row, row + desc.Width);
  }
  texture->UnlockRect(0);
  return out;
}

// texture_ is the raw out pointer that the loader sees, while owned_ holds the reference to give
// back. They are separate because after a failure texture_ contains the marker, which must not be
// released.
class D3dxTexture : public ::testing::Test {
 protected:
  // Creates from bytes; on success keeps the texture for the checks.
  HRESULT Create(const std::vector<uint8_t>& bytes) {
    // The marker is set again for each call, so a value left by an earlier success cannot hide a
    // write.
    texture_ = kUntouched;
    const HRESULT hr = D3DXCreateTextureFromFileInMemory(device_.get(), bytes.empty() ? nullptr : bytes.data(),
                                                         static_cast<UINT>(bytes.size()), &texture_);
    // Taking the new texture releases the one from the previous call. After a failure the earlier
    // texture stays owned until the next success, an explicit reset or the end of the test.
    if (SUCCEEDED(hr)) owned_.reset(texture_);
    return hr;
  }

  // A failure must leave the out pointer alone and ask the device for nothing.
  void ExpectCleanFailure(const std::vector<uint8_t>& bytes, const std::string& what) {
    // Without this, calls recorded by earlier creations would count against this one.
    device_->ClearCalls();
    const HRESULT hr = Create(bytes);
    EXPECT_TRUE(FAILED(hr)) << what;
    EXPECT_EQ(texture_, kUntouched) << what;
    // The streamed message is evaluated only when the check fails, so Calls()[0] is not read from
    // an empty list.
    EXPECT_TRUE(device_->Calls().empty()) << what << ": the device was asked for " << device_->Calls()[0].call;
    // An unexpected success is already reported above; its texture is released so that it does not
    // linger into the next input.
    if (SUCCEEDED(hr)) owned_.reset();
  }

  // Members are destroyed in reverse order, so owned_ releases its texture while the device still
  // exists. Keep the device declared first.
  trace::TraceDevicePtr device_ = trace::MakeTraceDevice();
  IDirect3DTexture9* texture_ = nullptr;
  std::unique_ptr<IDirect3DTexture9, trace::ReleaseDeleter> owned_;
};

// [SECTION] Decoding to the expected texels

TEST_F(D3dxTexture, PngFixturesDecodeToExactTexels) {
  struct Case {
    const char* file;
    UINT width, height;
    Argb (*expected)(UINT x, UINT y);
  };
  const Case cases[] = {
      {"rgba_6x5.png", 6, 5,
       [](UINT x, UINT y) {
         // The formulas stay within a byte over the whole 6 x 5 image: at (5, 4) blue is 255 - 150
         // - 80 = 25, red 210 and green 205. Alpha is 255 on each third diagonal and 100 + 25 * x
         // elsewhere, so (1, 0) gives 125.
         return Argb{uint8_t((x + y) % 3 == 0 ? 255 : 100 + 25 * x), uint8_t(40 * x + 10), uint8_t(50 * y + 5),
                     uint8_t(255 - 30 * x - 20 * y)};
       }},
      {"palette_4x3.png", 4, 3,
       [](UINT x, UINT y) {
         // red, green, blue, white with alphas 255, 200, 0, 64
         static const Argb kPalette[4] = {{255, 255, 0, 0}, {200, 0, 255, 0}, {0, 0, 0, 255}, {64, 255, 255, 255}};
         // The index shifts by two per row: (3, 2) gives (3 + 4) % 4 = 3, white with alpha 64. The
         // blue entry has alpha 0 and must still keep its colour, which rules out premultiplied
         // output.
         return kPalette[(x + 2 * y) % 4];
       }},
      {"gray16_3x2_adam7.png", 3, 2,
       [](UINT x, UINT y) {
         // Expected values are 8-bit although the source is 16-bit grey: the loader has to reduce
         // each sample, repeat it in all three colours and add full alpha.
         static const uint8_t kLevels[2][3] = {{0, 40, 80}, {160, 200, 255}};
         const uint8_t v = kLevels[y][x];
         return Argb{255, v, v, v};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // This has to be ASSERT: after a failure texture_ is the marker, and reading texels through it
    // would dereference an invalid address.
    ASSERT_EQ(Create(ReadFixture(c.file)), D3D_OK);
    const Texels texels = ReadTexels(texture_);
    ASSERT_EQ(texels.width, c.width);
    ASSERT_EQ(texels.height, c.height);
    for (UINT y = 0; y < c.height; ++y) {
      for (UINT x = 0; x < c.width; ++x) {
        const Argb got = texels.At(x, y), want = c.expected(x, y);
        EXPECT_EQ(got.a, want.a) << "alpha at " << x << "," << y;
        EXPECT_EQ(got.r, want.r) << "red at " << x << "," << y;
        EXPECT_EQ(got.g, want.g) << "green at " << x << "," << y;
        EXPECT_EQ(got.b, want.b) << "blue at " << x << "," << y;
      }
    }
  }
}

TEST_F(D3dxTexture, JpegFixturesDecodeWithinTolerance) {
  // Solid 8 x 8 blocks: red, green, blue over white, black, yellow; the grey
  // file two blocks, 64 then 192. Quality 100 without chroma subsampling.
  const auto blocks = [](UINT x, UINT y) {
    static const Argb kColours[6] = {{255, 255, 0, 0},     {255, 0, 255, 0}, {255, 0, 0, 255},
                                     {255, 255, 255, 255}, {255, 0, 0, 0},   {255, 255, 255, 0}};
    // Three blocks per row: (20, 9) lies in block row 1, column 2, so the index is 1 * 3 + 2 = 5,
    // yellow.
    return kColours[(y / 8) * 3 + x / 8];
  };
  struct Case {
    const char* file;
    UINT width, height;
    std::function<Argb(UINT, UINT)> expected;
  };
  const Case cases[] = {
      {"blocks_24x16.jpg", 24, 16, blocks},
      {"blocks_24x16_progressive.jpg", 24, 16, blocks},
      {"gray_16x8.jpg", 16, 8,
       [](UINT x, UINT) {
         const uint8_t v = x < 8 ? 64 : 192;
         return Argb{255, v, v, v};
       }},
  };
  // JPEG rounds in the transform and in the colour conversion, so exact values cannot be expected.
  // The colour edges fall on the 8 x 8 coding blocks, so each block is flat and the error stays
  // small right up to its border.
  constexpr int kTolerance = 4;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    ASSERT_EQ(Create(ReadFixture(c.file)), D3D_OK);
    const Texels texels = ReadTexels(texture_);
    ASSERT_EQ(texels.width, c.width);
    ASSERT_EQ(texels.height, c.height);
    for (UINT y = 0; y < c.height; ++y) {
      for (UINT x = 0; x < c.width; ++x) {
        const Argb got = texels.At(x, y), want = c.expected(x, y);
        // JPEG carries no alpha, so the loader supplies it and no tolerance applies.
        EXPECT_EQ(got.a, 255);
        EXPECT_NEAR(got.r, want.r, kTolerance) << "red at " << x << "," << y;
        EXPECT_NEAR(got.g, want.g, kTolerance) << "green at " << x << "," << y;
        EXPECT_NEAR(got.b, want.b, kTolerance) << "blue at " << x << "," << y;
      }
    }
  }
}

TEST_F(D3dxTexture, CreatesOneManagedArgbLevelOfTheImageSize) {
  ASSERT_EQ(Create(ReadFixture("blocks_24x16.jpg")), D3D_OK);
  // The recorded arguments show what the loader asked for, which reading the finished texture back
  // would not reveal, such as the usage and the pool.
  const std::vector<trace::TraceCall> creates = trace::CallsNamed(device_->Calls(), "CreateTexture");
  ASSERT_EQ(creates.size(), 1u);
  // Not rounded up to 32 x 16: the image's own size, one level.
  EXPECT_EQ(creates[0].Int("Width"), 24);
  EXPECT_EQ(creates[0].Int("Height"), 16);
  EXPECT_EQ(creates[0].Int("Levels"), 1);
  EXPECT_EQ(creates[0].Int("Usage"), 0);
  EXPECT_EQ(creates[0].Int("Format"), D3DFMT_A8R8G8B8);
  EXPECT_EQ(creates[0].Int("Pool"), D3DPOOL_MANAGED);
  EXPECT_EQ(texture_->GetLevelCount(), 1u);
  // The caller holds the only reference the loader made.
  EXPECT_EQ(texture_->AddRef(), 2u);
  EXPECT_EQ(texture_->Release(), 1u);
}

TEST_F(D3dxTexture, BytesAfterTheEndMarkerAreIgnored) {
  for (const char* file : {"rgba_6x5.png", "blocks_24x16.jpg"}) {
    std::vector<uint8_t> bytes = ReadFixture(file);
    // The tail includes a JPEG end marker (FF D9) and the name of the PNG end chunk, so a decoder
    // that looks for the last marker instead of stopping at the first would be misled.
    bytes.insert(bytes.end(), {0x00, 0x12, 0xFF, 0xD9, 'I', 'E', 'N', 'D'});
    EXPECT_EQ(Create(bytes), D3D_OK) << file;
  }
}

// [SECTION] Size limit

TEST_F(D3dxTexture, SidesUpTo16384AreAcceptedAndLargerRefusedFromTheHeader) {
  ASSERT_EQ(Create(ReadFixture("wide_16384x1.png")), D3D_OK);
  EXPECT_EQ(ReadTexels(texture_).width, 16384u);
  // Releases the wide texture before the refused files are tried.
  owned_.reset();
  // Sound files, only too large; the 100000 x 100000 one would need 40 GB
  // of pixels, so refusing it after allocating would not survive.
  for (const char* file :
       {"wide_16385x1.png", "tall_1x16385.png", "huge_100000x100000.png", "huge_65000x65000.jpg"}) {
    const std::vector<uint8_t> bytes = ReadFixture(file);
    ExpectCleanFailure(bytes, file);
    // ExpectCleanFailure accepts any failure code, so a second call pins down the exact one.
    EXPECT_EQ(Create(bytes), D3DXERR_INVALIDDATA) << file;
  }
}

// A 114-byte arithmetic-coded JPEG announcing 16133 x 16243 pixels, found by
// fuzzing: within the side limit, it used to decode to a gigabyte of empty
// pixels. The limit on the pixel count refuses it from the header.
TEST_F(D3dxTexture, AnAreaBeyondTheTotalLimitIsRefusedFromTheHeader) {
  // The pairs separate the two limits: 8192 x 8192 is 67108864 pixels and allowed, while one more
  // row is refused although both sides are far below 16384.
  EXPECT_TRUE(d3dx9_image::ImageSizeAllowed(16384, 1));
  EXPECT_TRUE(d3dx9_image::ImageSizeAllowed(8192, 8192));
  EXPECT_FALSE(d3dx9_image::ImageSizeAllowed(8192, 8193));
  // 16133 * 16243 is 262048319 pixels, nearly four times the largest area accepted above, with
  // each side below 16384.
  const std::vector<uint8_t> bytes = ReadFixture("sparse_16133x16243_arith.jpg");
  ExpectCleanFailure(bytes, "sparse_16133x16243_arith.jpg");
  EXPECT_EQ(Create(bytes), D3DXERR_INVALIDDATA);
}

// [SECTION] Broken input

TEST_F(D3dxTexture, EveryTruncationFails) {
  for (const char* file : {"rgba_6x5.png", "palette_4x3.png", "gray16_3x2_adam7.png", "blocks_24x16.jpg",
                           "blocks_24x16_progressive.jpg", "gray_16x8.jpg"}) {
    const std::vector<uint8_t> whole = ReadFixture(file);
    // Runs over each proper prefix, down to a file that lacks only its last byte, so a decoder
    // that fills in missing data with a mere warning is caught. Length 0 is left out because empty
    // input counts as a bad argument, tested separately.
    for (size_t length = 1; length < whole.size(); ++length) {
      ExpectCleanFailure(std::vector<uint8_t>(whole.begin(), whole.begin() + length),
                         std::string(file) + " cut to " + std::to_string(length) + " bytes");
    }
  }
}

TEST_F(D3dxTexture, BadArgumentsAndUnknownFormatsFail) {
  std::vector<uint8_t> png = ReadFixture("rgba_6x5.png");
  // One variable serves the first three calls and is checked once afterwards, so a write by any of
  // them is noticed.
  IDirect3DTexture9* texture = kUntouched;
  EXPECT_EQ(D3DXCreateTextureFromFileInMemory(nullptr, png.data(), UINT(png.size()), &texture), D3DERR_INVALIDCALL);
  EXPECT_EQ(D3DXCreateTextureFromFileInMemory(device_.get(), nullptr, 10, &texture), D3DERR_INVALIDCALL);
  EXPECT_EQ(D3DXCreateTextureFromFileInMemory(device_.get(), png.data(), 0, &texture), D3DERR_INVALIDCALL);
  // Here the image is good and only the place for the result is missing; the loader must refuse
  // before it creates a texture that nobody could release.
  EXPECT_EQ(D3DXCreateTextureFromFileInMemory(device_.get(), png.data(), UINT(png.size()), nullptr),
            D3DERR_INVALIDCALL);
  EXPECT_EQ(texture, kUntouched);
  EXPECT_TRUE(device_->Calls().empty());

  // These have valid arguments but unusable contents, so they must give D3DXERR_INVALIDDATA and
  // not the D3DERR_INVALIDCALL used for the arguments above.
  const std::vector<std::pair<const char*, std::vector<uint8_t>>> cases = {
      {"one byte", {0x89}},
      {"PNG signature only", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}},
      {"JPEG start marker only", {0xFF, 0xD8, 0xFF}},
      {"BMP header", {'B', 'M', 0x3A, 0, 0, 0, 0, 0, 0, 0, 0x36, 0, 0, 0, 0x28, 0, 0, 0, 1, 0, 0, 0, 1, 0}},
      {"text named like an image", {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'}},
      {"CMYK JPEG", ReadFixture("cmyk_24x16.jpg")},
      {"PNG whose data end after two of four rows", ReadFixture("short_data_4x4.png")},
  };
  for (const auto& [what, bytes] : cases) {
    ExpectCleanFailure(bytes, what);
    EXPECT_EQ(Create(bytes), D3DXERR_INVALIDDATA) << what;
  }

  // A damaged image data chunk fails its checksum.
  std::vector<uint8_t> damaged = png;
  // A PNG ends with a 12-byte end chunk, and the chunk before it ends with a 4-byte checksum.
  // Twenty bytes from the end is therefore inside the data of that earlier chunk, four bytes
  // before its checksum.
  damaged[damaged.size() - 20] ^= 0x40;
  ExpectCleanFailure(damaged, "PNG with a flipped bit");
}

TEST_F(D3dxTexture, RandomBytesFail) {
  // The seed is fixed and the standard defines the output of mt19937, so a failing round can be
  // repeated exactly.
  std::mt19937 random(20240607);
  // Purely random bytes would almost always be turned away at the signature. The prefixes carry
  // some rounds past that test and into the PNG and JPEG parsers.
  const std::vector<std::vector<uint8_t>> prefixes = {
      {}, {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}, {0xFF, 0xD8, 0xFF}, {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10}};
  for (const std::vector<uint8_t>& prefix : prefixes) {
    for (int round = 0; round < 300; ++round) {
      std::vector<uint8_t> bytes = prefix;
      // Between 1 and 2048 random bytes follow the prefix, so even the empty prefix never yields
      // an empty input.
      const size_t length = 1 + random() % 2048;
      for (size_t i = 0; i < length; ++i) bytes.push_back(static_cast<uint8_t>(random()));
      ExpectCleanFailure(bytes, "random round " + std::to_string(round));
    }
  }
}

// Damaged copies of sound files: each either fails with nothing created or
// gives a texture of the header's size; never a crash or a stray read (the
// sanitizer build watches the latter).
TEST_F(D3dxTexture, DamagedFilesFailCleanlyOrDecode) {
  std::mt19937 random(77);
  for (const char* file : {"rgba_6x5.png", "blocks_24x16.jpg", "blocks_24x16_progressive.jpg", "gray_16x8.jpg"}) {
    const std::vector<uint8_t> whole = ReadFixture(file);
    for (int round = 0; round < 400; ++round) {
      std::vector<uint8_t> bytes = whole;
      const int flips = 1 + static_cast<int>(random() % 4);
      // The same position may be drawn twice, or a byte may be replaced by its own value, so a
      // copy can stay intact. That is one reason why success is an allowed result here.
      for (int f = 0; f < flips; ++f) bytes[random() % bytes.size()] = static_cast<uint8_t>(random());
      device_->ClearCalls();
      const HRESULT hr = Create(bytes);
      if (FAILED(hr)) {
        EXPECT_EQ(texture_, kUntouched);
        EXPECT_TRUE(trace::CallsNamed(device_->Calls(), "CreateTexture").empty()) << file << " round " << round;
      } else {
        const Texels texels = ReadTexels(texture_);
        // The damage may have hit the size fields themselves, so the original width cannot be
        // expected, only one within the accepted range. Reading the texels also touches the whole
        // locked surface.
        EXPECT_GE(texels.width, 1u);
        EXPECT_LE(texels.width, 16384u);
        // Releases the texture in the round that made it, so decoded copies do not outlive their
        // round.
        owned_.reset();
      }
    }
  }
}

// [SECTION] Device failures

// A device whose textures use a padded pitch, and which can refuse to create
// or lock; it counts the textures alive.
class PickyTexture final : public IDirect3DTexture9 {
 public:
  PickyTexture(UINT width, UINT height, INT pitch, bool lockFails, int* alive)
      : width_(width), height_(height), pitch_(pitch), lockFails_(lockFails), alive_(alive),
        bits_(size_t(pitch) * height, 0xEE) {
    ++*alive_;
  }
  ULONG AddRef() override { return ++refs_; }
  // The count is copied first because the member no longer exists after delete this.
  ULONG Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  DWORD GetLevelCount() override { return 1; }
  HRESULT LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT*, DWORD) override {
    // A refused lock leaves *locked unwritten, so a caller that ignored the result would work with
    // whatever it held before.
    if (lockFails_ || level != 0) return D3DERR_INVALIDCALL;
    locked->Pitch = pitch_;
    locked->pBits = bits_.data();
    return D3D_OK;
  }
  HRESULT UnlockRect(UINT) override { return D3D_OK; }
  HRESULT GetLevelDesc(UINT, D3DSURFACE_DESC* desc) override {
    *desc = D3DSURFACE_DESC{D3DFMT_A8R8G8B8, D3DRTYPE_SURFACE, 0, D3DPOOL_MANAGED, D3DMULTISAMPLE_NONE, 0,
                            width_, height_};
    return D3D_OK;
  }
  const std::vector<uint8_t>& bits() const { return bits_; }

 private:
  // Private, so a texture cannot be put on the stack or deleted from outside; Release is the way
  // to end it, and the counter then shows whether that happened.
  ~PickyTexture() override { --*alive_; }
  UINT width_, height_;
  INT pitch_;
  bool lockFails_;
  int* alive_;
  std::vector<uint8_t> bits_;
  ULONG refs_ = 1;
};

// Set the public fields before creating a texture: they are read during CreateTexture, and
// lockFails and padding are copied into the new texture. Calls that the loader has no need of
// return E_NOTIMPL.
class PickyDevice final : public IDirect3DDevice9 {
 public:
  HRESULT createResult = D3D_OK;
  bool lockFails = false;
  INT padding = 0;  // bytes after each row
  int alive = 0;

  // The tests keep the device on the stack, so the reference count is a constant and Release must
  // not delete anything.
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  HRESULT CreateTexture(UINT width, UINT height, UINT, DWORD, D3DFORMAT, D3DPOOL, IDirect3DTexture9** texture,
                        HANDLE*) override {
    // Returns before *texture is written, so if the caller's pointer changes, the loader did it.
    if (FAILED(createResult)) return createResult;
    *texture = new PickyTexture(width, height, static_cast<INT>(width * 4) + padding, lockFails, &alive);
    return D3D_OK;
  }
  HRESULT Clear(DWORD, const D3DRECT*, DWORD, D3DCOLOR, float, DWORD) override { return E_NOTIMPL; }
  HRESULT SetTransform(D3DTRANSFORMSTATETYPE, const D3DMATRIX*) override { return E_NOTIMPL; }
  HRESULT SetLight(DWORD, const D3DLIGHT9*) override { return E_NOTIMPL; }
  HRESULT LightEnable(DWORD, BOOL) override { return E_NOTIMPL; }
  HRESULT SetMaterial(const D3DMATERIAL9*) override { return E_NOTIMPL; }
  HRESULT SetRenderState(D3DRENDERSTATETYPE, DWORD) override { return E_NOTIMPL; }
  HRESULT SetTextureStageState(DWORD, D3DTEXTURESTAGESTATETYPE, DWORD) override { return E_NOTIMPL; }
  HRESULT SetSamplerState(DWORD, D3DSAMPLERSTATETYPE, DWORD) override { return E_NOTIMPL; }
  HRESULT SetTexture(DWORD, IDirect3DBaseTexture9*) override { return E_NOTIMPL; }
  HRESULT CreateVertexBuffer(UINT, DWORD, DWORD, D3DPOOL, IDirect3DVertexBuffer9**, HANDLE*) override {
    return E_NOTIMPL;
  }
  HRESULT SetFVF(DWORD) override { return E_NOTIMPL; }
  HRESULT SetStreamSource(UINT, IDirect3DVertexBuffer9*, UINT, UINT) override { return E_NOTIMPL; }
  HRESULT DrawPrimitive(D3DPRIMITIVETYPE, UINT, UINT) override { return E_NOTIMPL; }
};

TEST(D3dxTextureDevice, RowsFollowThePitchTheDeviceChose) {
  PickyDevice device;
  device.padding = 12;
  const std::vector<uint8_t> png = ReadFixture("rgba_6x5.png");
  IDirect3DTexture9* texture = nullptr;
  ASSERT_EQ(D3DXCreateTextureFromFileInMemory(&device, png.data(), UINT(png.size()), &texture), D3D_OK);
  // The cast is valid because PickyDevice creates no other kind of texture. It gives direct access
  // to the bytes, padding included, without going through a lock.
  const auto& bits = static_cast<PickyTexture*>(texture)->bits();
  // 24 bytes of texels plus 12 of padding make 36 per row. A loader that assumed 24 would put row
  // 1 at byte 24, inside the padding of row 0.
  const size_t pitch = 6 * 4 + 12;
  for (UINT y = 0; y < 5; ++y) {
    for (UINT x = 0; x < 6; ++x) {
      const uint8_t* texel = &bits[y * pitch + x * 4];  // B, G, R, A in memory
      EXPECT_EQ(texel[0], 255 - 30 * x - 20 * y);
      EXPECT_EQ(texel[1], 50 * y + 5);
      EXPECT_EQ(texel[2], 40 * x + 10);
    }
    // The padding after each row is the device's and stays untouched.
    for (size_t p = 6 * 4; p < pitch; ++p) EXPECT_EQ(bits[y * pitch + p], 0xEE) << "row " << y;
  }
  // bits refers to memory inside the texture, so the release has to wait until the comparisons are
  // done.
  texture->Release();
  EXPECT_EQ(device.alive, 0);
}

TEST(D3dxTextureDevice, DeviceFailuresPassThroughAndLeaveNothingAlive) {
  const std::vector<uint8_t> png = ReadFixture("rgba_6x5.png");
  {
    PickyDevice device;
    device.createResult = D3DERR_OUTOFVIDEOMEMORY;
    IDirect3DTexture9* texture = kUntouched;
    // The device's own error code must reach the caller unchanged and not be turned into a general
    // failure.
    EXPECT_EQ(D3DXCreateTextureFromFileInMemory(&device, png.data(), UINT(png.size()), &texture),
              D3DERR_OUTOFVIDEOMEMORY);
    EXPECT_EQ(texture, kUntouched);
  }
  {
    PickyDevice device;
    // Creation succeeds and only the lock is refused, so the loader already holds a texture when
    // it fails. It has to release that one itself, since the caller never gets the pointer.
    device.lockFails = true;
    IDirect3DTexture9* texture = kUntouched;
    EXPECT_EQ(D3DXCreateTextureFromFileInMemory(&device, png.data(), UINT(png.size()), &texture),
              D3DERR_INVALIDCALL);
    // The out pointer may be written only once the texture has been filled, or the caller would be
    // left with a released object.
    EXPECT_EQ(texture, kUntouched);
    EXPECT_EQ(device.alive, 0) << "the texture that could not be filled was not released";
  }
}

}  // namespace
