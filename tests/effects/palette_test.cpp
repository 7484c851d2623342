// Palettes: HsvToArgb, RandomPaletteColour under the three modes, and the
// choice of mode.
#include <algorithm>

#include "effect_fixture.h"

namespace effects_test {
namespace {

using rillora::ChoosePaletteMode;
using rillora::HsvToArgb;
using rillora::RandomPaletteColour;

struct HsvCase {
  float hue, saturation, value;
  uint32_t argb;
};

TEST(Palette, HsvToArgbKnownColours) {
  const HsvCase cases[] = {
      {0.0f, 0.0f, 1.0f, 0xFFFFFFFFu},    // grey from value alone: white
      {200.0f, 0.0f, 0.5f, 0xFF7F7F7Fu},  // 127.5 truncates; the hue plays no part
      {0.0f, 0.0f, 0.0f, 0xFF000000u},
      {0.0f, 1.0f, 1.0f, 0xFFFF0000u},
      {60.0f, 1.0f, 1.0f, 0xFFFFFF00u},
      {120.0f, 1.0f, 1.0f, 0xFF00FF00u},
      {180.0f, 1.0f, 1.0f, 0xFF00FFFFu},
      {240.0f, 1.0f, 1.0f, 0xFF0000FFu},
      {300.0f, 1.0f, 1.0f, 0xFFFF00FFu},
      // Half saturation in sector 1 at f = 0.5: q = trunc(255 * 0.75) = 191,
      // p = trunc(255 * 0.5) = 127.
      {90.0f, 0.5f, 1.0f, 0xFFBFFF7Fu},
      // Sector 5 (the "any other" row): (V, p, q).
      {330.0f, 1.0f, 1.0f, 0xFFFF007Fu},
  };
  for (const HsvCase& c : cases) {
    EXPECT_EQ(HsvToArgb(c.hue, c.saturation, c.value), c.argb)
        << "hue " << c.hue << " saturation " << c.saturation << " value " << c.value;
  }
}

class PaletteColour : public EffectTest {};

// The hue is drawn first, then saturation, then value: with saturation from
// R = 0 and value from R = 1 in mode 0 the colour is a pale green of value
// 234; the other order would give a saturated darker green.
TEST_F(PaletteColour, DrawsHueThenSaturationThenValue) {
  Script({120, kR0, kR1});
  const uint64_t before = crt::RandCallCount();
  EXPECT_EQ(RandomPaletteColour(0), 0xFFA3EAA3u);
  EXPECT_EQ(crt::RandCallCount() - before, 3u);
}

TEST_F(PaletteColour, ModeTwoAndUnknownModesShareTheGreyEnd) {
  // Mode 2 saturation R = 0 is exactly 0: a grey of value 0.3 (76).
  for (int mode : {2, 7, -1}) {
    Script({359, kR0, kR0});
    EXPECT_EQ(RandomPaletteColour(mode), 0xFF4C4C4Cu) << "mode " << mode;
  }
  Script({359, kR0, kR0});
  EXPECT_NE(RandomPaletteColour(0), 0xFF4C4C4Cu);
}

struct ModeBounds {
  int mode;
  int lowestMax;   // smallest possible brightest channel (value at R = 0)
  int highestMax;  // largest possible brightest channel (value at R = 1)
};

TEST_F(PaletteColour, OpaqueAndWithinTheModesValueBounds) {
  const ModeBounds modes[] = {{0, 170, 234}, {1, 170, 247}, {2, 76, 255}};
  for (const ModeBounds& m : modes) {
    // The extremes of the value draw, then a long unscripted sequence.
    Script({0, kR1, kR1});
    const uint32_t brightest = RandomPaletteColour(m.mode);
    EXPECT_EQ(std::max({brightest >> 16 & 255u, brightest >> 8 & 255u, brightest & 255u}),
              static_cast<uint32_t>(m.highestMax))
        << "mode " << m.mode;
    for (int n = 0; n < 3000; ++n) {
      const uint32_t c = RandomPaletteColour(m.mode);
      ASSERT_EQ(c >> 24, 0xFFu) << "mode " << m.mode;
      const int top = static_cast<int>(std::max({c >> 16 & 255u, c >> 8 & 255u, c & 255u}));
      ASSERT_GE(top, m.lowestMax) << "mode " << m.mode << " colour " << std::hex << c;
      ASSERT_LE(top, m.highestMax) << "mode " << m.mode << " colour " << std::hex << c;
    }
  }
}

TEST_F(PaletteColour, ChoosePaletteModeThresholds) {
  // 0.65 * 32767 = 21298.55 and 0.87 * 32767 = 28507.29.
  const struct {
    int draw;
    int mode;
  } cases[] = {{0, 0}, {21298, 0}, {21299, 1}, {28507, 1}, {28508, 2}, {kR1, 2}};
  for (const auto& c : cases) {
    Script({c.draw});
    EXPECT_EQ(ChoosePaletteMode(), c.mode) << "draw " << c.draw;
  }
}

}  // namespace
}  // namespace effects_test
