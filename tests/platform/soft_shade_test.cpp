// The shading arithmetic of the software device's lane builds against its
// per-pixel form: every lane must give the per-pixel bytes for any float,
// including those outside [0, 1], infinite and not-a-number.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "soft/isa.h"
#include "soft/shade.h"
#include "soft_shade_lanes.h"

namespace {

// Values where the saturation and the rounding to a byte change: the ends
// of [0, 1] and their neighbours, the half-way points between bytes, where
// c * 255 + 0.5 leaves int32, zeros, subnormals, infinities and NaNs of
// both signs; then every 4093rd bit pattern (all exponents, both signs).
std::vector<float> ChannelValues() {
  const float inf = std::numeric_limits<float>::infinity();
  std::vector<float> v = {0.0f, -0.0f, 1.0f, 2.0f, -1.0f, 255.5f, 1e10f, -1e10f, 8421504.0f, 8421505.0f,
                          2147483648.0f / 255.0f, std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(),
                          inf, -inf, std::numeric_limits<float>::denorm_min(), -std::numeric_limits<float>::denorm_min(),
                          std::numeric_limits<float>::min(), std::bit_cast<float>(0x7FC00000u),
                          std::bit_cast<float>(0xFFC00000u), std::bit_cast<float>(0x7F800001u),
                          std::bit_cast<float>(0xFFFFFFFFu), std::nextafter(1.0f, 2.0f), std::nextafter(1.0f, 0.0f),
                          std::nextafter(0.0f, -1.0f)};
  for (int k = 0; k <= 255; ++k) {
    const float half = (static_cast<float>(k) + 0.5f) / 255.0f;
    v.push_back(half);
    v.push_back(std::nextafter(half, 0.0f));
    v.push_back(std::nextafter(half, 1.0f));
    v.push_back(-half);
  }
  for (uint64_t bits = 0; bits <= 0xFFFFFFFFu; bits += 4093) v.push_back(std::bit_cast<float>(static_cast<uint32_t>(bits)));
  while (v.size() % 16 != 0) v.push_back(0.5f);
  return v;
}

TEST(SoftShade, WideBytesOfSaturatedChannelsAreThePerPixelOnes) {
  using Build = void (*)(const float*, const float*, const float*, const float*, size_t, bool, uint32_t*);
  const struct {
    const char* name;
    bool available;
    Build bytes;
  } builds[] = {{"avx2", soft::ProcessorHasAvx2(), soft_test::SaturatedArgbAvx2},
                {"avx512", soft::ProcessorHasAvx512(), soft_test::SaturatedArgbAvx512}};
  const std::vector<float> values = ChannelValues();
  const size_t n = values.size();
  // Each channel takes the values in another order, so that a channel or a
  // lane swapped by the packing shows.
  std::vector<float> a(n), r(n), g(n), b(n);
  for (size_t k = 0; k < n; ++k) {
    a[k] = values[k];
    r[k] = values[(k + 1) % n];
    g[k] = values[(k * 7 + 2) % n];
    b[k] = values[(k * 13 + 3) % n];
  }
  int ran = 0;
  for (const auto& build : builds) {
    if (!build.available) continue;
    ++ran;
    for (const bool opaque : {false, true}) {
      SCOPED_TRACE(testing::Message() << build.name << (opaque ? " opaque" : " alpha read"));
      std::vector<uint32_t> wide(n);
      build.bytes(a.data(), r.data(), g.data(), b.data(), n, opaque, wide.data());
      int differ = 0;
      for (size_t k = 0; k < n; ++k) {
        const uint32_t expected =
            static_cast<uint32_t>(soft::shade_detail::SaturatedArgb(opaque ? 1.0f : a[k], r[k], g[k], b[k]));
        if (wide[k] != expected && ++differ <= 5) {
          ADD_FAILURE() << std::hex << "a " << std::bit_cast<uint32_t>(a[k]) << " r " << std::bit_cast<uint32_t>(r[k])
                        << " g " << std::bit_cast<uint32_t>(g[k]) << " b " << std::bit_cast<uint32_t>(b[k]) << ": "
                        << wide[k] << " instead of " << expected;
        }
      }
      EXPECT_EQ(differ, 0);
    }
  }
  if (ran == 0) GTEST_SKIP() << "this processor has neither AVX2 nor AVX-512";
}

// The texel column a clamped bilinear sample starts from, in the vector
// samplers, against its definition: floor(x) within -1 .. size - 1, for x
// bounded to +-2^24 first and NaN read as -2^24 (so -1, the border that
// repeats texel 0). Values at and beside every integer near both ends, and
// all of ChannelValues' (infinities, NaNs, huge and tiny ones).
TEST(SoftShade, WideSamplersFindTheClampedTexelColumnOfEveryCoordinate) {
  using Build = void (*)(const float*, size_t, int32_t, int32_t*);
  const struct {
    const char* name;
    bool available;
    Build columns;
  } builds[] = {{"avx2", soft::ProcessorHasAvx2(), soft_test::BorderedColumnsAvx2},
                {"avx512", soft::ProcessorHasAvx512(), soft_test::BorderedColumnsAvx512}};
  int ran = 0;
  for (const auto& build : builds) {
    if (!build.available) continue;
    ++ran;
    for (const int32_t size : {1, 2, 5, 512, 4096}) {
      SCOPED_TRACE(testing::Message() << build.name << " size " << size);
      std::vector<float> x = ChannelValues();
      for (const int32_t edge : {-1, 0, size - 1, size}) {
        for (int32_t i = edge - 2; i <= edge + 2; ++i) {
          const float f = static_cast<float>(i);
          x.insert(x.end(), {f, std::nextafter(f, -1e9f), std::nextafter(f, 1e9f), f + 0.5f, f - 0.5f});
        }
      }
      while (x.size() % 16 != 0) x.push_back(-2.0f);
      std::vector<int32_t> got(x.size());
      build.columns(x.data(), x.size(), size, got.data());
      int differ = 0;
      for (size_t k = 0; k < x.size(); ++k) {
        const float bounded = std::isnan(x[k]) ? -16777216.0f : std::clamp(x[k], -16777216.0f, 16777216.0f);
        const int32_t expected = std::clamp(static_cast<int32_t>(std::floor(bounded)), -1, size - 1);
        if (got[k] != expected && ++differ <= 5) {
          ADD_FAILURE() << "x " << x[k] << " (bits " << std::hex << std::bit_cast<uint32_t>(x[k]) << std::dec
                        << "): " << got[k] << " instead of " << expected;
        }
      }
      EXPECT_EQ(differ, 0);
    }
  }
  if (ran == 0) GTEST_SKIP() << "this processor has neither AVX2 nor AVX-512";
}

}  // namespace
