// procedural.h — deterministic noise and colour helpers for the texture
// generator. Integer hashing and plain float arithmetic only (no library
// sine or power), so the pictures come out the same on every run.
#pragma once

#include <cmath>
#include <cstdint>

namespace rillora_tools {

// splitmix64: a small generator with a fixed seed per picture.
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}
  uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in [0, 1).
  float Unit() { return static_cast<float>(Next() >> 40) * (1.0f / 16777216.0f); }
  float Range(float lo, float hi) { return lo + (hi - lo) * Unit(); }
  int Below(int n) { return static_cast<int>(Next() % static_cast<uint64_t>(n)); }

 private:
  uint64_t state_;
};

inline uint32_t Hash(int32_t x, int32_t y, uint32_t seed) {
  uint32_t h = static_cast<uint32_t>(x) * 0x8DA6B343u ^ static_cast<uint32_t>(y) * 0xD8163841u ^ seed * 0xCB1AB31Fu;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  h *= 0x297A2D39u;
  h ^= h >> 15;
  return h;
}

// Hash as a float in [0, 1).
inline float HashUnit(int32_t x, int32_t y, uint32_t seed) {
  return static_cast<float>(Hash(x, y, seed) >> 8) * (1.0f / 16777216.0f);
}

inline float Clamp01(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }
inline float Mix(float a, float b, float t) { return a + (b - a) * t; }
inline float SmoothStep(float t) { return t * t * (3.0f - 2.0f * t); }

// Value noise on the integer lattice, smooth in between, range [0, 1).
inline float ValueNoise(float x, float y, uint32_t seed) {
  const float fx = std::floor(x);
  const float fy = std::floor(y);
  const auto ix = static_cast<int32_t>(fx);
  const auto iy = static_cast<int32_t>(fy);
  const float tx = SmoothStep(x - fx);
  const float ty = SmoothStep(y - fy);
  const float top = Mix(HashUnit(ix, iy, seed), HashUnit(ix + 1, iy, seed), tx);
  const float bottom = Mix(HashUnit(ix, iy + 1, seed), HashUnit(ix + 1, iy + 1, seed), tx);
  return Mix(top, bottom, ty);
}

// Fractal sum of octaves, each twice the frequency and half the weight.
inline float Fbm(float x, float y, int octaves, uint32_t seed) {
  float sum = 0.0f, weight = 0.5f, total = 0.0f;
  for (int o = 0; o < octaves; ++o) {
    sum += weight * ValueNoise(x, y, seed + static_cast<uint32_t>(o) * 101u);
    total += weight;
    weight *= 0.5f;
    x = x * 2.0f + 17.3f;
    y = y * 2.0f + 9.1f;
  }
  return sum / total;
}

constexpr float kPi = 3.14159265f;

// Sine by range reduction and an odd polynomial (error below 4e-6), so no
// library sine decides the pictures' bytes.
inline float Sine(float x) {
  const float turns = x * (1.0f / (2.0f * kPi));
  float r = (turns - std::floor(turns + 0.5f)) * (2.0f * kPi);  // [-pi, pi]
  if (r > 0.5f * kPi) r = kPi - r;
  if (r < -0.5f * kPi) r = -kPi - r;  // [-pi/2, pi/2]
  const float r2 = r * r;
  return r * (1.0f + r2 * (-1.0f / 6 + r2 * (1.0f / 120 + r2 * (-1.0f / 5040 + r2 * (1.0f / 362880)))));
}
inline float Cosine(float x) { return Sine(x + 0.5f * kPi); }

struct Rgb {
  float r, g, b;
};
inline Rgb operator*(Rgb c, float k) { return {c.r * k, c.g * k, c.b * k}; }
inline Rgb operator+(Rgb a, Rgb b) { return {a.r + b.r, a.g + b.g, a.b + b.b}; }
inline Rgb MixRgb(Rgb a, Rgb b, float t) { return {Mix(a.r, b.r, t), Mix(a.g, b.g, t), Mix(a.b, b.b, t)}; }
inline uint8_t ToByte(float v) { return static_cast<uint8_t>(Clamp01(v) * 255.0f + 0.5f); }

struct Vec3 {
  float x, y, z;
};
inline float Dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vec3 Normalize(Vec3 v) {
  const float length = std::sqrt(Dot(v, v));
  return length > 0.0f ? Vec3{v.x / length, v.y / length, v.z / length} : Vec3{0.0f, 0.0f, 1.0f};
}

}  // namespace rillora_tools
