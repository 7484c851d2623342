// make_textures.cpp — paints the pictures shipped in resources/textures:
// pool-floor subjects that read well through moving water.
//
//   pebbles.png  rounded, lit stones of mixed colours on dark gravel
//   sand.jpg     wind-shaped sand ripples, low sun, fine grain
//   tiles.png    pool mosaic with grout, a dark frame and a lane line
//
// Usage: rillora_make_textures [output folder]   (default resources/textures)
// Every picture comes from a fixed seed and our own noise, so a run writes
// the same bytes each time (for the same libpng, zlib and libjpeg).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "image_writer.h"
#include "procedural.h"

using namespace rillora_tools;

namespace {

constexpr uint32_t kSize = 512;

// Averages 2 x 2 samples per pixel, for smooth pebble outlines.
template <typename Shade>
Image Render(Shade shade) {
  Image image(kSize, kSize, 3);
  for (uint32_t y = 0; y < kSize; ++y) {
    for (uint32_t x = 0; x < kSize; ++x) {
      Rgb sum{0.0f, 0.0f, 0.0f};
      for (int s = 0; s < 4; ++s) {
        sum = sum + shade(static_cast<float>(x) + 0.25f + 0.5f * (s & 1), static_cast<float>(y) + 0.25f + 0.5f * (s >> 1));
      }
      uint8_t* p = image.At(x, y);
      p[0] = ToByte(sum.r * 0.25f);
      p[1] = ToByte(sum.g * 0.25f);
      p[2] = ToByte(sum.b * 0.25f);
    }
  }
  return image;
}

// Light from the top left of the picture, fairly high.
const Vec3 kLight = Normalize({-0.45f, -0.55f, 0.70f});
const Vec3 kHalf = Normalize({kLight.x, kLight.y, kLight.z + 1.0f});

float Power24(float v) {
  const float v2 = v * v, v4 = v2 * v2, v8 = v4 * v4, v16 = v8 * v8;
  return v16 * v8;
}

// [SECTION] Pebbles

struct Pebble {
  float cx, cy;      // centre, pixels
  float rx, ry;      // half axes, pixels
  float cosA, sinA;  // orientation
  float lift;        // how far it sits above its neighbours
  Rgb colour;
  uint32_t seed;
};

constexpr int kPebbleCells = 11;

const Rgb kStoneColours[] = {
    {0.62f, 0.58f, 0.53f},  // warm grey
    {0.80f, 0.74f, 0.64f},  // beige
    {0.42f, 0.45f, 0.49f},  // slate
    {0.58f, 0.40f, 0.28f},  // rust
    {0.88f, 0.87f, 0.83f},  // quartz
    {0.30f, 0.29f, 0.30f},  // basalt
    {0.72f, 0.58f, 0.38f},  // ochre
};

std::vector<Pebble> PlacePebbles() {
  Random random(0x5EB1E5u);
  const float cell = static_cast<float>(kSize) / kPebbleCells;
  std::vector<Pebble> pebbles;
  for (int j = 0; j < kPebbleCells; ++j) {
    for (int i = 0; i < kPebbleCells; ++i) {
      // Mostly one stone per cell, sometimes a small second one in a gap.
      const int count = random.Unit() < 0.3f ? 2 : 1;
      for (int k = 0; k < count; ++k) {
        Pebble p{};
        const float scale = k == 0 ? random.Range(0.40f, 0.58f) : random.Range(0.18f, 0.28f);
        p.cx = (static_cast<float>(i) + random.Range(0.25f, 0.75f)) * cell;
        p.cy = (static_cast<float>(j) + random.Range(0.25f, 0.75f)) * cell;
        p.rx = cell * scale;
        p.ry = p.rx * random.Range(0.62f, 0.95f);
        const float angle = random.Range(0.0f, kPi);
        p.cosA = Cosine(angle);
        p.sinA = Sine(angle);
        p.lift = random.Range(0.0f, 4.0f) + (k == 1 ? 3.0f : 0.0f);
        p.colour = kStoneColours[random.Below(sizeof(kStoneColours) / sizeof(kStoneColours[0]))] *
                   random.Range(0.88f, 1.08f);
        p.seed = static_cast<uint32_t>(random.Next());
        pebbles.push_back(p);
      }
    }
  }
  return pebbles;
}

struct PebbleHit {
  const Pebble* pebble = nullptr;
  float height = -1.0f;  // above the gravel, pixels
  float u = 0.0f, v = 0.0f, q = 0.0f;
  float edgeDistance = 1e9f;  // to the nearest outline, pixels, outside any stone
};

// The stone seen from above at (x, y): the highest one covering the point.
PebbleHit FindPebble(const std::vector<Pebble>& pebbles, float x, float y) {
  PebbleHit hit;
  const float cell = static_cast<float>(kSize) / kPebbleCells;
  const int ci = static_cast<int>(x / cell), cj = static_cast<int>(y / cell);
  for (const Pebble& p : pebbles) {
    // Only stones of the neighbouring cells can reach here.
    if (std::abs(static_cast<int>(p.cx / cell) - ci) > 1 || std::abs(static_cast<int>(p.cy / cell) - cj) > 1) continue;
    const float dx = x - p.cx, dy = y - p.cy;
    const float u = dx * p.cosA + dy * p.sinA;
    const float v = -dx * p.sinA + dy * p.cosA;
    // A slightly lumpy outline, so the stones are not perfect ellipses.
    const float lump = 1.0f + 0.10f * (ValueNoise(u * 0.06f + 3.0f, v * 0.06f, p.seed) - 0.5f);
    const float q = ((u / p.rx) * (u / p.rx) + (v / p.ry) * (v / p.ry)) * lump;
    if (q < 1.0f) {
      const float height = p.lift + 0.55f * p.ry * std::sqrt(1.0f - q);
      if (height > hit.height) {
        hit.pebble = &p;
        hit.height = height;
        hit.u = u;
        hit.v = v;
        hit.q = q;
      }
    } else {
      const float outside = (std::sqrt(q) - 1.0f) * p.ry;
      if (outside < hit.edgeDistance) hit.edgeDistance = outside;
    }
  }
  return hit;
}

Rgb ShadeStone(const PebbleHit& hit, float x, float y) {
  const Pebble& p = *hit.pebble;
  // Dome h = t sqrt(1 - q): its slope in the stone's own axes, turned back
  // into picture axes.
  const float t = 0.55f * p.ry;
  const float root = std::sqrt(std::max(1.0f - hit.q, 0.02f));
  const float gu = -t * (hit.u / (p.rx * p.rx)) / root;
  const float gv = -t * (hit.v / (p.ry * p.ry)) / root;
  const float gx = gu * p.cosA - gv * p.sinA;
  const float gy = gu * p.sinA + gv * p.cosA;
  const Vec3 normal = Normalize({-gx, -gy, 1.0f});
  const float diffuse = std::max(0.0f, Dot(normal, kLight));
  const float specular = Power24(std::max(0.0f, Dot(normal, kHalf)));
  // Speckled, grainy stone surface.
  const float speckle = 0.86f + 0.26f * Fbm(x * 0.09f, y * 0.09f, 3, p.seed);
  const float grain = 0.96f + 0.08f * HashUnit(static_cast<int32_t>(x * 2.0f), static_cast<int32_t>(y * 2.0f), p.seed);
  const Rgb lit = p.colour * ((0.28f + 0.85f * diffuse) * speckle * grain);
  return lit + Rgb{1.0f, 1.0f, 1.0f} * (0.30f * specular);
}

Rgb ShadeGravel(const std::vector<Pebble>& pebbles, const PebbleHit& hit, float x, float y) {
  const float coarse = Fbm(x * 0.05f, y * 0.05f, 4, 77u);
  const float grit = HashUnit(static_cast<int32_t>(x * 0.5f), static_cast<int32_t>(y * 0.5f), 78u);
  Rgb colour = MixRgb({0.24f, 0.22f, 0.19f}, {0.44f, 0.40f, 0.33f}, coarse) * (0.85f + 0.3f * grit);
  // Darker right next to a stone, and in its shadow (the light comes from
  // the top left, so shadows fall to the bottom right).
  const float occlusion = 0.45f + 0.55f * Clamp01(hit.edgeDistance / 7.0f);
  const bool shadowed = FindPebble(pebbles, x + 5.0f * kLight.x / kLight.z, y + 5.0f * kLight.y / kLight.z).pebble;
  return colour * (occlusion * (shadowed ? 0.55f : 1.0f));
}

Image Pebbles() {
  const std::vector<Pebble> pebbles = PlacePebbles();
  return Render([&](float x, float y) {
    const PebbleHit hit = FindPebble(pebbles, x, y);
    return hit.pebble != nullptr ? ShadeStone(hit, x, y) : ShadeGravel(pebbles, hit, x, y);
  });
}

// [SECTION] Sand ripples

constexpr float kRippleWavelength = 30.0f;

// Ripple crests bent by two scales of noise, fading in and out.
float SandHeight(float x, float y) {
  const float bend = 22.0f * Fbm(x / 110.0f, y / 110.0f, 3, 11u) + 7.0f * Fbm(x / 35.0f, y / 35.0f, 2, 12u);
  const float phase = 2.0f * kPi * (y + 0.12f * x + bend) / kRippleWavelength;
  // Steep lee side, gentle stoss side.
  const float ripple = Sine(phase) + 0.28f * Sine(2.0f * phase + 0.5f * kPi);
  const float strength = 0.55f + 0.45f * Fbm(x / 80.0f + 5.0f, y / 80.0f, 3, 13u);
  return 4.0f * ripple * strength + 0.6f * Fbm(x * 0.2f, y * 0.2f, 2, 14u);
}

Image Sand() {
  // Heights with a one-pixel border, for central differences.
  const uint32_t span = kSize + 2;
  std::vector<float> height(span * span);
  for (uint32_t y = 0; y < span; ++y) {
    for (uint32_t x = 0; x < span; ++x) {
      height[y * span + x] = SandHeight(static_cast<float>(x) - 1.0f, static_cast<float>(y) - 1.0f);
    }
  }
  const Vec3 sun = Normalize({0.25f, -0.85f, 0.50f});
  Image image(kSize, kSize, 3);
  for (uint32_t y = 0; y < kSize; ++y) {
    for (uint32_t x = 0; x < kSize; ++x) {
      const float* h = &height[(y + 1) * span + (x + 1)];
      const Vec3 normal = Normalize({-(h[1] - h[-1]) * 0.5f, -(h[span] - h[-static_cast<int>(span)]) * 0.5f, 1.0f});
      const float diffuse = std::max(0.0f, Dot(normal, sun));
      const float low = Clamp01(0.5f - h[0] / 8.0f);  // troughs hold darker, coarser sand
      Rgb colour = MixRgb({0.86f, 0.77f, 0.58f}, {0.70f, 0.59f, 0.42f}, low);
      colour = colour * (0.92f + 0.16f * Fbm(static_cast<float>(x) / 60.0f, static_cast<float>(y) / 60.0f, 3, 15u));
      const float grain = HashUnit(static_cast<int32_t>(x), static_cast<int32_t>(y), 16u);
      float speck = 0.94f + 0.12f * grain;
      if (grain < 0.015f) speck = 0.62f;   // a dark grain
      if (grain > 0.990f) speck = 1.18f;   // a glint of quartz
      colour = colour * ((0.42f + 0.78f * diffuse) * speck);
      uint8_t* p = image.At(x, y);
      p[0] = ToByte(colour.r);
      p[1] = ToByte(colour.g);
      p[2] = ToByte(colour.b);
    }
  }
  return image;
}

// [SECTION] Pool tiles

constexpr int kTilePitch = 32;  // pixels per tile, grout included
constexpr int kTiles = static_cast<int>(kSize) / kTilePitch;
constexpr int kGrout = 3;
constexpr int kBevel = 4;

const Rgb kNavy{0.07f, 0.20f, 0.42f};
const Rgb kAquas[] = {{0.22f, 0.58f, 0.78f}, {0.16f, 0.50f, 0.72f}, {0.33f, 0.69f, 0.85f}, {0.52f, 0.80f, 0.90f}};

// A dark frame one tile in, and a lane line with a T at its top end.
bool IsDarkTile(int i, int j) {
  const bool frame = (i == 1 || i == kTiles - 2 || j == 1 || j == kTiles - 2) && i >= 1 && i <= kTiles - 2 &&
                     j >= 1 && j <= kTiles - 2;
  const bool lane = (i == 7 || i == 8) && j >= 4 && j <= 12;
  const bool bar = j == 4 && i >= 5 && i <= 10;
  return frame || lane || bar;
}

Rgb TileColour(int i, int j) {
  if (IsDarkTile(i, j)) return kNavy * (0.92f + 0.16f * HashUnit(i, j, 21u));
  // Mosaic: mostly the middle blues, a few pale and a few deep ones.
  const float pick = HashUnit(i, j, 22u);
  const Rgb base = pick < 0.40f ? kAquas[0] : pick < 0.70f ? kAquas[2] : pick < 0.88f ? kAquas[1] : kAquas[3];
  return base * (0.95f + 0.10f * HashUnit(i, j, 23u));
}

Image Tiles() {
  Image image(kSize, kSize, 3);
  for (uint32_t y = 0; y < kSize; ++y) {
    for (uint32_t x = 0; x < kSize; ++x) {
      const int i = static_cast<int>(x) / kTilePitch, j = static_cast<int>(y) / kTilePitch;
      const int lx = static_cast<int>(x) % kTilePitch - kGrout / 2, ly = static_cast<int>(y) % kTilePitch - kGrout / 2;
      const int inner = kTilePitch - kGrout;
      const float fx = static_cast<float>(x), fy = static_cast<float>(y);
      Rgb colour;
      if (lx < 0 || ly < 0 || lx >= inner || ly >= inner) {
        colour = Rgb{0.76f, 0.80f, 0.80f} * (0.85f + 0.2f * Fbm(fx * 0.3f, fy * 0.3f, 2, 24u));
      } else {
        colour = TileColour(i, j);
        // Rounded tile edges: lit on the top and left, shaded bottom and right.
        float shade = 1.0f;
        if (lx < kBevel) shade += 0.10f * static_cast<float>(kBevel - lx) / kBevel;
        if (ly < kBevel) shade += 0.10f * static_cast<float>(kBevel - ly) / kBevel;
        if (lx >= inner - kBevel) shade -= 0.14f * static_cast<float>(lx - (inner - kBevel) + 1) / kBevel;
        if (ly >= inner - kBevel) shade -= 0.14f * static_cast<float>(ly - (inner - kBevel) + 1) / kBevel;
        // Glaze: a faint cloudiness and a sheen across each tile.
        shade *= 0.96f + 0.08f * Fbm(fx * 0.08f, fy * 0.08f, 3, 25u);
        shade += 0.05f * static_cast<float>(inner - lx - ly) / static_cast<float>(inner);
        colour = colour * shade;
      }
      uint8_t* p = image.At(x, y);
      p[0] = ToByte(colour.r);
      p[1] = ToByte(colour.g);
      p[2] = ToByte(colour.b);
    }
  }
  return image;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string folder = argc > 1 ? argv[1] : "resources/textures";
  JpegOptions sandOptions;
  sandOptions.quality = 88;
  const bool ok = WriteFile(folder + "/pebbles.png", EncodePng(Pebbles())) &&
                  WriteFile(folder + "/sand.jpg", EncodeJpeg(Sand(), sandOptions)) &&
                  WriteFile(folder + "/tiles.png", EncodePng(Tiles()));
  return ok ? 0 : 1;
}
