// The shared maths: both colour conversions, RandomFloat's range, the
// single-precision helpers and TransformPoint, bit for bit.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>

#include "crt/crt.h"
#include "maths/maths.h"

namespace {

using rillora::ColourValue;

// Pins the shared maths to exact results, mostly bit for bit, so a change in rounding, precision
// or order of operations shows up even when the values look equal. Colours are checked in both
// directions and then as a round trip. Random numbers come first from a script with known results,
// then from the generator itself. The matrix tests build their input with FromRows and cover the
// formula, writing onto the input, and the order of the sum.
uint32_t Bits(float v) { return std::bit_cast<uint32_t>(v); }

TEST(MathsColour, FromArgbUsesTheRoundedReciprocal) {
  // 1/255 rounded to float is 0x3B808081; 150 times it is 0.5882353 (0x3F169697).
  const ColourValue one(0x01000001u);
  EXPECT_EQ(Bits(one.b), 0x3B808081u);
  EXPECT_EQ(Bits(one.a), 0x3B808081u);
  const ColourValue grey(0xFF969696u);
  for (const float channel : {grey.r, grey.g, grey.b}) EXPECT_EQ(Bits(channel), 0x3F169697u);
  // 255 times the rounded reciprocal comes out as exactly 1.0, so opaque alpha stays opaque.
  EXPECT_EQ(grey.a, 1.0f);
  EXPECT_NEAR(grey.r, 0.5882353f, 1e-7f);
  // Channels in their places: a distinct value in each byte.
  const ColourValue mixed(0x40102030u);
  EXPECT_EQ(mixed.a, 0x40 * std::bit_cast<float>(0x3B808081u));
  EXPECT_EQ(mixed.r, 0x10 * std::bit_cast<float>(0x3B808081u));
  EXPECT_EQ(mixed.g, 0x20 * std::bit_cast<float>(0x3B808081u));
  EXPECT_EQ(mixed.b, 0x30 * std::bit_cast<float>(0x3B808081u));
}

TEST(MathsColour, ToArgbClampsAndRounds) {
  struct Case {
    ColourValue colour;
    uint32_t argb;
  };
  const Case cases[] = {
      {{1.2f, -0.3f, 0.999f, 1.0f}, 0xFFFF00FFu},
      {{0.5882353f, 0.5882353f, 0.5882353f, 1.0f}, 0xFF969696u},
      {{0.0f, 0.0f, 0.0f, 0.0f}, 0x00000000u},
      {{0.5f, 0.25f, 1.0f, 0.0019f}, 0x00804000u | 0xFFu},  // 127.5+0.5 -> 128; 0.48+0.5 -> 0
      {{0.002f, 0.998f, 100.0f, -100.0f}, 0x0001FEFFu},     // 0.51+0.5 -> 1; 254.49+0.5 -> 254
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.colour.ToArgb(), c.argb) << std::hex << c.argb;
  }
}

TEST(MathsColour, EveryByteRoundTrips) {
  for (uint32_t v = 0; v < 256; ++v) {
    // The four bytes differ in pattern, so swapped channels would show, and over the loop each
    // channel takes all 256 values. For v = 0 the colour is 0x00FF005A.
    const uint32_t argb = (v << 24) | ((255 - v) << 16) | (v << 8) | (v ^ 0x5A);
    EXPECT_EQ(ColourValue(argb).ToArgb(), argb) << std::hex << argb;
  }
}

TEST(MathsRandomFloat, BothEndsReachable) {
  crt::SetRandScript({0, 32767, 16384});
  EXPECT_EQ(Bits(rillora::RandomFloat()), Bits(0.0f));
  EXPECT_EQ(rillora::RandomFloat(), 1.0f);
  EXPECT_EQ(Bits(rillora::RandomFloat()), 0x3F000100u);  // 16384 / 32767 in double, then rounded
  crt::ClearRandScript();
  // Read after the scripted draws, so the difference counts only the loop's own calls.
  const uint64_t before = crt::RandCallCount();
  for (int k = 0; k < 1000; ++k) {
    const float value = rillora::RandomFloat();
    ASSERT_GE(value, 0.0f);
    ASSERT_LE(value, 1.0f);
  }
  EXPECT_EQ(crt::RandCallCount() - before, 1000u);  // one rand() a number
}

TEST(MathsHelpers, RoundedFromDouble) {
  EXPECT_EQ(Bits(rillora::SqrtF(2.0f)), 0x3FB504F3u);
  EXPECT_EQ(rillora::SqrtF(121.0f), 11.0f);
  // Checked by bits because -0.0 == 0.0 holds; the sign bit itself must be cleared.
  EXPECT_EQ(Bits(rillora::AbsF(-0.0f)), 0u);
  EXPECT_EQ(rillora::AbsF(-2.5f), 2.5f);
  EXPECT_EQ(rillora::SinF(0.0f), 0.0f);
  EXPECT_EQ(rillora::CosF(0.0f), 1.0f);
  const float x = 3.14159f;
  // The sine is taken in double and rounded once to float; a single-precision sine may differ in
  // the last bit.
  EXPECT_EQ(Bits(rillora::SinF(x)), Bits(static_cast<float>(std::sin(static_cast<double>(x)))));
}

// Each inner list is one row, so the fourth list holds the translation that TransformPoint adds.
D3DXMATRIX FromRows(const float (&rows)[4][4]) {
  D3DXMATRIX m;
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) m.m[r][c] = rows[r][c];
  }
  return m;
}

TEST(MathsTransformPoint, RowVectorTimesMatrixWithoutDivide) {
  // (1, 2, 3, 1) times these rows: (10+22+57+2, 5+40-63+3, 7+32+90-4); w = 163 is dropped.
  const D3DXMATRIX m = FromRows({{10, 5, 7, 8}, {11, 20, 16, 33}, {19, -21, 30, 43}, {2, 3, -4, -40}});
  rillora::Vector3 out;
  rillora::TransformPoint(&out, {1, 2, 3}, m);
  EXPECT_EQ(out.x, 91.0f);
  EXPECT_EQ(out.y, -15.0f);
  EXPECT_EQ(out.z, 125.0f);

  // Output may be the input point.
  rillora::Vector3 point{1, 2, 3};
  // z depends on all three inputs, so 125 shows that x and y were not overwritten before they were
  // last read.
  rillora::TransformPoint(&point, point, m);
  EXPECT_EQ(point.z, 125.0f);
}

TEST(MathsTransformPoint, SumsLeftToRightInSinglePrecision) {
  // x' = ((1e8 * 1 + 1 * 1) + -1e8 * 1) + 0.5 = 0.5 in floats; another order
  // or a wider sum gives 1.5.
  const D3DXMATRIX m = FromRows({{1, 0, 0, 0}, {1, 1, 0, 0}, {1, 0, 1, 0}, {0.5f, 0, 0, 1}});
  rillora::Vector3 out;
  rillora::TransformPoint(&out, {1e8f, 1.0f, -1e8f}, m);
  // Fails if the sum is kept in double, reordered or fused, so it guards against such a rewrite of
  // TransformPoint.
  EXPECT_EQ(out.x, 0.5f);
  EXPECT_EQ(out.y, 1.0f);
  EXPECT_EQ(out.z, -1e8f);
}

}  // namespace
