// The vertex stage's lane loops (baseline four lanes, AVX2 eight, AVX-512
// sixteen: every table the processor runs) against
// its scalar loop: the same ClipVertex bits for every pipeline and every
// vertex, NaN and infinite inputs included. Each case fixes the feature it
// is about and leaves the rest of the pipeline and the vertex data to a
// seeded generator.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "soft/kernels.h"
#include "soft/vertex_batch.h"
#include "soft/vertex_stage.h"
#include "soft_test_support.h"

namespace {

using soft::ClipVertex;
using soft::VertexPath;

using Rng = std::mt19937;

// The range is half open: lo can come up, hi in principle not. The distribution is made afresh for
// each call, so the generator holds all the state.
float Uniform(Rng& rng, float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); }
// Gives 0 to n - 1, ready to index a table of n entries; n must be at least 1.
int Pick(Rng& rng, int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }
bool Coin(Rng& rng, double p = 0.5) { return std::bernoulli_distribution(p)(rng); }

// Occasionally a value that is not a plain finite number.
float Awkward(Rng& rng, float lo, float hi, double oddness) {
  // With oddness 0 the result is uniform in the range; with oddness 1 it comes from the table
  // below and lo and hi go unused.
  if (!Coin(rng, oddness)) return Uniform(rng, lo, hi);
  // Besides NaNs, infinities and zeros of both signs, 1e30 overflows to infinity when squared and
  // 1e-40 is a denormal, below the smallest normal float of about 1.18e-38.
  static const float kOdd[] = {std::numeric_limits<float>::quiet_NaN(),
                               -std::numeric_limits<float>::quiet_NaN(),
                               std::numeric_limits<float>::infinity(),
                               -std::numeric_limits<float>::infinity(),
                               0.0f,
                               -0.0f,
                               1e30f,
                               -1e30f,
                               1e-40f};
  return kOdd[Pick(rng, static_cast<int>(std::size(kOdd)))];
}

// hi bounds red, green and blue only; alpha stays within 0 to 1.
D3DCOLORVALUE RandomColour(Rng& rng, float hi = 1.0f) {
  return {Uniform(rng, 0.0f, hi), Uniform(rng, 0.0f, hi), Uniform(rng, 0.0f, hi), Uniform(rng, 0.0f, 1.0f)};
}

// A rotation-ish matrix with scale and translation: near what cameras and
// worlds are, so lighting stays in a range where its branches all happen.
D3DMATRIX RandomAffine(Rng& rng, float scale) {
  // Starting from all zeros leaves the fourth column at (0, 0, 0, 1), so a position with w = 1
  // keeps w = 1. The translation sits in the last row, as Direct3D's row vectors need it.
  D3DMATRIX m{};
  for (int i = 0; i < 3; ++i) {
    // A diagonal entry lies within 0.4 of scale: a scale of 0.5 gives 0.1 to 0.9, so it stays
    // positive for the scales used here.
    for (int j = 0; j < 3; ++j) m.m[i][j] = (i == j ? scale : 0.0f) + Uniform(rng, -0.4f, 0.4f);
  }
  for (int j = 0; j < 3; ++j) m.m[3][j] = Uniform(rng, -3.0f, 3.0f);
  m.m[3][3] = 1.0f;
  return m;
}

// A left-handed perspective with w' = z and z' = 1.01 z - 0.1. At z = 10 both are 10, so the depth
// is 1; at z of about 0.099 the depth is 0. Vertices behind the camera get a negative w.
D3DMATRIX RandomProjection(Rng& rng) {
  D3DMATRIX m{};
  m._11 = Uniform(rng, 0.5f, 2.0f);
  m._22 = Uniform(rng, 0.5f, 2.0f);
  m._33 = 1.01f;
  m._34 = 1.0f;
  m._43 = -0.1f;
  return m;
}

D3DLIGHT9 RandomLight(Rng& rng) {
  D3DLIGHT9 l{};
  static const D3DLIGHTTYPE kTypes[] = {D3DLIGHT_POINT, D3DLIGHT_SPOT, D3DLIGHT_DIRECTIONAL};
  l.Type = kTypes[Pick(rng, 3)];
  // Up to 1.5 a channel, so that lit sums can pass 1.
  l.Diffuse = RandomColour(rng, 1.5f);
  l.Specular = RandomColour(rng);
  l.Ambient = Coin(rng) ? D3DCOLORVALUE{0.0f, 0.0f, 0.0f, 1.0f} : RandomColour(rng, 0.5f);
  l.Position = {Uniform(rng, -6.0f, 6.0f), Uniform(rng, -6.0f, 6.0f), Uniform(rng, -6.0f, 6.0f)};
  l.Direction = {Uniform(rng, -1.0f, 1.0f), Uniform(rng, -1.0f, 1.0f), Uniform(rng, -1.0f, 1.0f)};
  // A range of 300 takes in every position made from ordinary inputs; the short ranges can cut
  // through a draw and leave some of its vertices dark.
  l.Range = Coin(rng, 0.7) ? 300.0f : Uniform(rng, 0.5f, 8.0f);
  l.Attenuation0 = Uniform(rng, 0.0f, 1.0f);
  l.Attenuation1 = Coin(rng) ? 0.0f : Uniform(rng, 0.0f, 0.3f);
  l.Attenuation2 = Coin(rng) ? 0.0f : Uniform(rng, 0.0f, 0.1f);
  l.Theta = Uniform(rng, 0.0f, 1.5f);
  // The outer cone is never narrower than the inner one, and at 3.0 at most it stays below pi.
  l.Phi = l.Theta + Uniform(rng, 0.0f, 1.5f);
  // The exponents 1 and 0 have trivial powers (x and 1), while 2 and 0.37 need a real one.
  static const float kFalloffs[] = {1.0f, 0.0f, 2.0f, 0.37f};
  l.Falloff = kFalloffs[Pick(rng, 4)];
  return l;
}

DWORD RandomSource(Rng& rng) {
  static const DWORD kSources[] = {D3DMCS_MATERIAL, D3DMCS_COLOR1, D3DMCS_COLOR2};
  return kSources[Pick(rng, 3)];
}

// One draw's worth of everything the vertex stage reads.
struct Config {
  // The loops never see this state directly: BuildVertexPipeline turns it, with the layout decoded
  // from fvf, into the pipeline they read.
  soft::DeviceState state;
  DWORD fvf = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE;
  uint32_t padding = 0;  // bytes after each vertex
  // Only a default: RandomConfig replaces it with 0 to 69, and some cases set it again.
  uint32_t count = 37;
  bool needTexCoords = false;
  bool specularNeeded = false;
  double oddness = 0.0;  // share of NaN, infinite and extreme inputs
  // About half of the normals get length zero; for those this wins over longNormals.
  bool zeroNormals = false;
  bool longNormals = false;
  bool wholeNumbers = false;   // positions and normals from -2..2, zeros of both signs
  bool negativeZeros = false;  // every zero of the built pipeline made -0
};

// The comparison holds for zeros of either sign, so a -0 stays -0; a NaN compares unequal and is
// kept as it is.
void MakeZerosNegative(float* v, size_t n) {
  for (size_t k = 0; k < n; ++k) v[k] = v[k] == 0.0f ? -0.0f : v[k];
}

// Works on the finished pipeline, not on the device state, because sums on the way would lose the
// sign: -0 + 0 is +0. Each matrix is handled as one run of floats, row after row.
void MakeZerosNegative(soft::VertexPipeline& pipe) {
  MakeZerosNegative(&pipe.wvp[0][0], 16);
  MakeZerosNegative(&pipe.wv[0][0], 16);
  MakeZerosNegative(&pipe.normalMatrix[0][0], 9);
  MakeZerosNegative(pipe.globalAmbient, 3);
  for (D3DCOLORVALUE* c :
       {&pipe.material.Diffuse, &pipe.material.Ambient, &pipe.material.Specular, &pipe.material.Emissive}) {
    // Takes r, g, b and a as four consecutive floats, so alpha is included here, unlike in the
    // three-float light colours below.
    MakeZerosNegative(&c->r, 4);
  }
  for (soft::CameraLight& l : pipe.lights) {
    MakeZerosNegative(l.diffuse, 3);
    MakeZerosNegative(l.specular, 3);
    MakeZerosNegative(l.ambient, 3);
    MakeZerosNegative(l.position, 3);
    MakeZerosNegative(l.direction, 3);
  }
}

// The fine water mesh's configuration, everything else drawn at random.
Config RandomConfig(Rng& rng) {
  // Every value comes from the one generator in the order of these statements. Adding, removing or
  // moving a draw changes all later values, so a seed from an old failure message then gives a
  // different configuration.
  Config c;
  c.state.world = RandomAffine(rng, Uniform(rng, 0.5f, 2.0f));
  c.state.view = RandomAffine(rng, 1.0f);
  c.state.projection = RandomProjection(rng);
  // One to three lights in slots 0 upwards. There is always at least one, which the case that
  // disables the first light relies on when it dereferences begin().
  const int lights = 1 + Pick(rng, 3);
  for (int k = 0; k < lights; ++k) c.state.lights[static_cast<DWORD>(k)] = soft::LightSlot{RandomLight(rng), true};
  D3DMATERIAL9& m = c.state.material;
  m.Diffuse = RandomColour(rng);
  m.Ambient = RandomColour(rng);
  m.Specular = RandomColour(rng);
  m.Emissive = Coin(rng) ? D3DCOLORVALUE{0.0f, 0.0f, 0.0f, 0.0f} : RandomColour(rng, 0.3f);
  // A fifth of the configurations have power 0, the rest an exponent from 1 to 120.
  m.Power = Coin(rng, 0.8) ? Uniform(rng, 1.0f, 120.0f) : 0.0f;
  DWORD* rs = c.state.render;
  rs[D3DRS_LIGHTING] = TRUE;
  rs[D3DRS_SPECULARENABLE] = Coin(rng, 0.8);
  rs[D3DRS_LOCALVIEWER] = Coin(rng, 0.8);
  rs[D3DRS_NORMALIZENORMALS] = Coin(rng, 0.3);
  rs[D3DRS_COLORVERTEX] = Coin(rng, 0.8);
  // The vertex's diffuse colour is used in about 80% of draws: 0.7 directly, plus a third of the
  // remaining 0.3.
  rs[D3DRS_DIFFUSEMATERIALSOURCE] = Coin(rng, 0.7) ? DWORD{D3DMCS_COLOR1} : RandomSource(rng);
  rs[D3DRS_AMBIENTMATERIALSOURCE] = RandomSource(rng);
  rs[D3DRS_SPECULARMATERIALSOURCE] = RandomSource(rng);
  rs[D3DRS_EMISSIVEMATERIALSOURCE] = RandomSource(rng);
  rs[D3DRS_AMBIENT] = Coin(rng) ? 0u : static_cast<DWORD>(rng());
  // 0 to 69, so empty draws occur, as do counts that leave a partial group at every lane width: 69
  // is four groups of 16 and 5 over.
  c.count = static_cast<uint32_t>(Pick(rng, 70));
  // Drawn independently of D3DRS_SPECULARENABLE, so the two also occur in disagreement.
  c.specularNeeded = Coin(rng);
  return c;
}

// Writes each component at the offset the layout gives it; a negative offset means that the format
// lacks it. The layout must come from the same c.fvf that the pipeline was built with.
std::vector<uint8_t> RandomVertices(const Config& c, const soft::VertexLayout& layout, Rng& rng) {
  const uint32_t stride = layout.size + c.padding;
  // Exactly the vertices: the sanitizer build sees any read past the last.
  std::vector<uint8_t> bytes(static_cast<size_t>(stride) * c.count);
  // Copies bytes, so the buffer needs no float alignment at any offset.
  auto putFloat = [&](uint8_t* p, float v) { std::memcpy(p, &v, 4); };
  for (uint32_t i = 0; i < c.count; ++i) {
    uint8_t* v = bytes.data() + static_cast<size_t>(i) * stride;
    // Half of the entries are zeros, evenly split between the signs, so one position in eight is
    // zero in all three coordinates.
    static const float kWhole[] = {-0.0f, 0.0f, -0.0f, 0.0f, -1.0f, 1.0f, -2.0f, 2.0f};
    auto whole = [&] { return kWhole[Pick(rng, static_cast<int>(std::size(kWhole)))]; };
    for (int k = 0; k < 3; ++k) putFloat(v + 4 * k, c.wholeNumbers ? whole() : Awkward(rng, -4.0f, 4.0f, c.oddness));
    // Pretransformed positions carry a fourth float, the reciprocal w, right after x, y and z.
    if (layout.pretransformed) putFloat(v + 12, Awkward(rng, 0.1f, 2.0f, c.oddness));
    if (layout.normal >= 0) {
      // Unit length unless the case asks otherwise; long normals run from 0.2 to 4, so some are in
      // fact shorter than 1.
      const float length = c.zeroNormals && Coin(rng) ? 0.0f : (c.longNormals ? Uniform(rng, 0.2f, 4.0f) : 1.0f);
      float n[3] = {Uniform(rng, -1.0f, 1.0f), Uniform(rng, -1.0f, 1.0f), Uniform(rng, -1.0f, 1.0f)};
      const float norm = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
      for (int k = 0; k < 3; ++k) {
        // The test on norm avoids 0 / 0. With length 0 the sign of n[k] survives, so a zero normal
        // can hold -0 as well as +0.
        const float value = norm > 0.0f ? n[k] / norm * length : 0.0f;
        // An oddness of 1 makes Awkward take its table every time, so its empty range of 0 to 0 is
        // never sampled.
        float stored = Coin(rng, c.oddness) ? Awkward(rng, 0.0f, 0.0f, 1.0) : value;
        // Comes last, so whole numbers replace both the ordinary and the odd values.
        if (c.wholeNumbers) stored = whole();
        putFloat(v + layout.normal + 4 * k, stored);
      }
    }
    // Both are drawn even if the format has neither, so the number of draws taken here does not
    // depend on the layout.
    const uint32_t colours[2] = {static_cast<uint32_t>(rng()), static_cast<uint32_t>(rng())};
    if (layout.diffuse >= 0) std::memcpy(v + layout.diffuse, &colours[0], 4);
    if (layout.specular >= 0) std::memcpy(v + layout.specular, &colours[1], 4);
    for (int t = 0; t < layout.texCount; ++t) {
      putFloat(v + layout.tex[t], Awkward(rng, -2.0f, 2.0f, c.oddness));
      putFloat(v + layout.tex[t] + 4, Awkward(rng, -2.0f, 2.0f, c.oddness));
    }
    // Junk rather than zeros, so that a loop taking padding for vertex data gives visibly
    // different results.
    for (uint32_t k = layout.size; k < stride; ++k) v[k] = static_cast<uint8_t>(rng());
  }
  return bytes;
}

// Prints bits, not decimals, so that values which look alike can be told apart: 1.0 is 3f800000
// and -0 is 80000000.
std::string Describe(const ClipVertex& v) {
  std::string s;
  auto hex = [&](float f) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08x ", std::bit_cast<uint32_t>(f));
    s += buf;
  };
  hex(v.x);
  hex(v.y);
  hex(v.z);
  hex(v.w);
  s += "| ";
  for (float a : v.attr) hex(a);
  s += v.valid ? "valid" : "invalid";
  return s;
}

// Equal bits, except that any two NaNs match. When both operands of an
// addition or a product are NaN, x86 returns the first one's bits, and the
// compiler orders the operands of commutative operations as it likes, so not
// even the scalar loop's NaN bits are fixed by its source. A NaN anywhere
// makes the vertex invalid, and set-up drops every primitive that uses it.
bool SameFloat(float a, float b) {
  // Comparing bits keeps +0 and -0 apart, which == would call equal; the negative-zero case
  // depends on that.
  return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b) || (std::isnan(a) && std::isnan(b));
}

// Covers every attribute, including those of features the draw has switched off, so the loops must
// agree on these too.
bool SameBits(const ClipVertex& a, const ClipVertex& b) {
  bool same =
      SameFloat(a.x, b.x) && SameFloat(a.y, b.y) && SameFloat(a.z, b.z) && SameFloat(a.w, b.w) && a.valid == b.valid;
  for (int k = 0; k < soft::kAttrCount; ++k) same = same && SameFloat(a.attr[k], b.attr[k]);
  return same;
}

// Infinities do not count; only a NaN in the position or in an attribute does.
bool HasNan(const ClipVertex& v) {
  bool nan = std::isnan(v.x) || std::isnan(v.y) || std::isnan(v.z) || std::isnan(v.w);
  for (float a : v.attr) nan = nan || std::isnan(a);
  return nan;
}

// The tweak runs after RandomConfig and before the format is decoded, so it may change any part of
// the configuration. It can draw from the same generator, which then goes on to make the vertices.
struct Case {
  const char* name;
  std::function<void(Config&, Rng&)> tweak;
};

const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      {"as drawn at random", [](Config&, Rng&) {}},
      {"one point light in range",
       [](Config& c, Rng& rng) {
         c.state.lights.clear();
         D3DLIGHT9 l = RandomLight(rng);
         l.Type = D3DLIGHT_POINT;
         l.Range = 300.0f;
         c.state.lights[0] = {l, true};
       }},
      {"lights partly out of range",
       [](Config& c, Rng&) {
         // Point and spot lights can now reach some vertices of a draw and miss their neighbours,
         // so the lanes of one group take different branches.
         for (auto& [index, slot] : c.state.lights) slot.light.Range = 3.0f;
       }},
      {"every light out of range",
       [](Config& c, Rng&) {
         for (auto& [index, slot] : c.state.lights) {
           // Directional lights have no range, so every light is made a point light for the zero
           // range to matter.
           slot.light.Type = D3DLIGHT_POINT;
           slot.light.Range = 0.0f;
         }
       }},
      {"all-zero attenuation",
       [](Config& c, Rng&) {
         for (auto& [index, slot] : c.state.lights) {
           // The divisor a0 + a1 d + a2 d² is now 0 at every distance, where a plain reciprocal
           // would be infinite; all loops must come to the same result.
           slot.light.Attenuation0 = slot.light.Attenuation1 = slot.light.Attenuation2 = 0.0f;
         }
       }},
      {"spot lights with penumbra powers",
       [](Config& c, Rng& rng) {
         for (auto& [index, slot] : c.state.lights) {
           slot.light.Type = D3DLIGHT_SPOT;
           slot.light.Falloff = Coin(rng) ? 1.0f : Uniform(rng, 0.0f, 3.0f);
           slot.light.Theta = Uniform(rng, 0.0f, 1.0f);
           // At least 0.5 radians between the cones, where RandomLight may leave almost none, so
           // that there is a penumbra in which the falloff power applies.
           slot.light.Phi = slot.light.Theta + Uniform(rng, 0.5f, 2.0f);
         }
       }},
      {"directional lights",
       [](Config& c, Rng&) {
         for (auto& [index, slot] : c.state.lights) slot.light.Type = D3DLIGHT_DIRECTIONAL;
       }},
      {"no lights", [](Config& c, Rng&) { c.state.lights.clear(); }},
      {"a disabled light", [](Config& c, Rng&) { c.state.lights.begin()->second.enabled = false; }},
      {"specular off", [](Config& c, Rng&) { c.state.render[D3DRS_SPECULARENABLE] = FALSE; }},
      {"power 0",
       [](Config& c, Rng&) {
         // Anything to the power 0 is 1, so this is a special point of the highlight formula;
         // RandomConfig reaches it in only a fifth of its draws.
         c.state.material.Power = 0.0f;
         c.state.render[D3DRS_SPECULARENABLE] = TRUE;
       }},
      {"distant viewer", [](Config& c, Rng&) { c.state.render[D3DRS_LOCALVIEWER] = FALSE; }},
      {"normalized long and zero normals",
       [](Config& c, Rng&) {
         c.state.render[D3DRS_NORMALIZENORMALS] = TRUE;
         c.longNormals = true;
         c.zeroNormals = true;
       }},
      {"long normals as they are",
       [](Config& c, Rng&) {
         c.state.render[D3DRS_NORMALIZENORMALS] = FALSE;
         c.longNormals = true;
       }},
      {"colour vertex off", [](Config& c, Rng&) { c.state.render[D3DRS_COLORVERTEX] = FALSE; }},
      {"every material colour from the vertex",
       [](Config& c, Rng& rng) {
         // The default format has no second colour; adding it gives D3DMCS_COLOR2 real vertex data
         // to read.
         c.fvf |= D3DFVF_SPECULAR;
         DWORD* rs = c.state.render;
         rs[D3DRS_COLORVERTEX] = TRUE;
         for (int s : {D3DRS_DIFFUSEMATERIALSOURCE, D3DRS_AMBIENTMATERIALSOURCE, D3DRS_SPECULARMATERIALSOURCE,
                       D3DRS_EMISSIVEMATERIALSOURCE}) {
           rs[s] = Coin(rng) ? D3DMCS_COLOR1 : D3DMCS_COLOR2;
         }
       }},
      {"no normal", [](Config& c, Rng&) { c.fvf = D3DFVF_XYZ | D3DFVF_DIFFUSE; }},
      {"no diffuse, a specular colour", [](Config& c, Rng&) { c.fvf = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_SPECULAR; }},
      {"neither colour", [](Config& c, Rng&) { c.fvf = D3DFVF_XYZ | D3DFVF_NORMAL; }},
      {"point size, texture sets and padding",
       [](Config& c, Rng& rng) {
         c.fvf = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_PSIZE | D3DFVF_DIFFUSE |
                 (3u << D3DFVF_TEXCOUNT_SHIFT);                                      // three coordinate sets
         // Sets 0 to 2 exist, so index 3 asks for one that the format does not have.
         c.state.stage[0][D3DTSS_TEXCOORDINDEX] = static_cast<DWORD>(Pick(rng, 4));  // 3 reads (0, 0)
         c.needTexCoords = Coin(rng, 0.8);
         c.padding = 4 * static_cast<uint32_t>(Pick(rng, 3));
       }},
      {"position only",
       [](Config& c, Rng& rng) {
         c.fvf = D3DFVF_XYZ;
         c.state.render[D3DRS_LIGHTING] = Coin(rng);
       }},
      {"position and texture coordinates, unlit",
       [](Config& c, Rng&) {
         c.state.render[D3DRS_LIGHTING] = FALSE;
         c.fvf = D3DFVF_XYZ | D3DFVF_TEX1;
         c.needTexCoords = true;
       }},
      {"lighting off",
       [](Config& c, Rng&) {
         c.state.render[D3DRS_LIGHTING] = FALSE;
         c.fvf = D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX1;
         c.needTexCoords = true;
       }},
      {"a projective world",
       [](Config& c, Rng& rng) {
         // With a fourth column, w differs from vertex to vertex and can reach zero or below:
         // coordinates up to 4 times 0.3 on three axes shift it by as much as 3.6 either way.
         for (int j = 0; j < 3; ++j) c.state.world.m[j][3] = Uniform(rng, -0.3f, 0.3f);
         c.state.world.m[3][3] = Coin(rng) ? 1.0f : Uniform(rng, 0.5f, 1.5f);
       }},
      {"a singular world",
       [](Config& c, Rng&) {
         // A zero row makes the determinant 0, so the matrix has no inverse to take normals
         // through, and positions no longer depend on the vertex's z.
         for (int j = 0; j < 4; ++j) c.state.world.m[2][j] = 0.0f;
       }},
      {"negative zeros in matrices, lights, materials and vertices",
       [](Config& c, Rng& rng) {
         // Axis-aligned matrices and lights, their zeros made negative in
         // the built pipeline, and positions on whole numbers, many of them
         // zeros of either sign: a sum of zero products keeps its sign only
         // if every step does.
         D3DMATRIX* matrices[] = {&c.state.world, &c.state.view};
         for (D3DMATRIX* m : matrices) {
           for (int i = 0; i < 3; ++i) {
             // Each axis gets its own scale of 1, 2 or 3. j runs to 3 here, so the w column is
             // cleared as well.
             for (int j = 0; j < 4; ++j) m->m[i][j] = i == j ? 1.0f + static_cast<float>(Pick(rng, 3)) : 0.0f;
           }
           for (int j = 0; j < 3; ++j) m->m[3][j] = Coin(rng) ? 0.0f : m->m[3][j];
         }
         for (auto& [index, slot] : c.state.lights) {
           D3DLIGHT9& l = slot.light;
           l.Direction = {0.0f, 0.0f, Coin(rng) ? -1.0f : 1.0f};
           l.Position = {0.0f, 0.0f, Uniform(rng, -3.0f, 3.0f)};
           // Red and blue are zero and green is not, here and in the material, so zero and
           // non-zero products occur side by side.
           l.Ambient = {0.0f, 0.5f, 0.0f, 1.0f};
         }
         c.state.material.Emissive = {0.0f, 0.0f, 0.0f, 0.0f};
         c.state.material.Ambient = {0.0f, 0.5f, 0.0f, 1.0f};
         c.wholeNumbers = true;
         // Only a request: the test applies it to the pipeline after building it.
         c.negativeZeros = true;
       }},
      {"NaN, infinite and extreme inputs", [](Config& c, Rng&) { c.oddness = 0.15; }},
      {"pretransformed vertices keep the scalar loop",
       [](Config& c, Rng&) {
         c.fvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;
         c.needTexCoords = true;
         c.oddness = 0.05;
       }},
      {"counts around the lane widths",
       [](Config& c, Rng& rng) {
         // Zero, one, and the counts just below, at and just above 4, 8 and 16, where the change
         // from whole groups to the remainder can go wrong.
         static const uint32_t kCounts[] = {0, 1, 3, 4, 5, 7, 8, 9, 15, 16, 17};
         c.count = kCounts[Pick(rng, static_cast<int>(std::size(kCounts)))];
       }},
  };
  return cases;
}

TEST(SoftVertexLanes, SameBitsAsTheScalarLoop) {
  constexpr int kDrawsPerCase = 60;
  const std::vector<const soft::Kernels*> tables = soft_test::KernelTables();
  // Rebuilt in place for each draw. The scalar loop and the lane loops read this same object, so
  // the comparison is about the loops and not about how the pipeline is built.
  soft::VertexPipeline pipe;
  int seed = 0;
  for (const Case& test : Cases()) {
    for (int draw = 0; draw < kDrawsPerCase; ++draw) {
      // Seeds run on through the cases: the first case takes 1 to 60, the second 61 to 120. A case
      // inserted in the middle shifts the seeds of all that follow.
      Rng rng(static_cast<Rng::result_type>(++seed));
      Config c = RandomConfig(rng);
      test.tweak(c, rng);
      const soft::VertexLayout layout = soft::DecodeFvf(c.fvf);
      ASSERT_TRUE(layout.valid) << test.name;
      soft::BuildVertexPipeline(c.state, layout, c.needTexCoords, c.specularNeeded, 640, 480, &pipe);
      // Has to stand between the build, which would overwrite the signs, and the first loop that
      // reads the pipeline.
      if (c.negativeZeros) MakeZerosNegative(pipe);
      const std::vector<uint8_t> bytes = RandomVertices(c, layout, rng);
      const uint32_t stride = layout.size + c.padding;
      // The extra element catches writes past the end of actual, and keeps both vectors non-empty
      // when count is 0.
      std::vector<ClipVertex> expected(c.count + 1), actual(c.count + 1);
      ASSERT_TRUE(soft::ProcessVerticesOn(VertexPath::kScalar, pipe, bytes.data(), stride, c.count, expected.data()));
      for (uint32_t i = 0; i < c.count; ++i) {
        // Checks the rule that lets SameFloat accept any two NaNs: a vertex with a NaN must be
        // marked invalid.
        ASSERT_FALSE(HasNan(expected[i]) && expected[i].valid) << test.name << ", seed " << seed << ", vertex " << i;
      }
      for (const soft::Kernels* kernels : tables) {
        // Refilled for each table, so that results left by the table before cannot pass for its
        // own, and a value that a loop fails to write shows up.
        std::memset(actual.data(), 0xA5, actual.size() * sizeof(ClipVertex));
        soft::ProcessVertices(*kernels, pipe, bytes.data(), stride, c.count, actual.data());
        for (uint32_t i = 0; i < c.count; ++i) {
          ASSERT_TRUE(SameBits(expected[i], actual[i]))
              << test.name << ", seed " << seed << ", " << kernels->name
              << ", vertex " << i << " of " << c.count << "\n  scalar " << Describe(expected[i]) << "\n  lanes  "
              << Describe(actual[i]);
        }
        // Nothing past the count is written.
        const ClipVertex& past = actual[c.count];
        uint8_t bytesPast[sizeof(ClipVertex)];
        // Compared as raw bytes, so padding inside the struct counts too and no member is read
        // while it holds the fill pattern.
        std::memcpy(bytesPast, &past, sizeof bytesPast);
        for (uint8_t b : bytesPast) ASSERT_EQ(b, 0xA5) << test.name << ", seed " << seed;
      }
    }
  }
}

// The device's own entry point takes the lane loop and agrees with the
// scalar loop on the fine water mesh's configuration.
TEST(SoftVertexLanes, ProcessVerticesMatchesTheScalarLoop) {
  // One fixed seed; the lines below pin the features that matter, and the matrices, the other
  // colours and the remaining sources stay as drawn.
  Rng rng(7);
  Config c = RandomConfig(rng);
  c.state.lights.clear();
  D3DLIGHT9 light = RandomLight(rng);
  light.Type = D3DLIGHT_POINT;
  light.Range = 300.0f;
  c.state.lights[0] = {light, true};
  c.state.render[D3DRS_SPECULARENABLE] = TRUE;
  c.state.render[D3DRS_LOCALVIEWER] = TRUE;
  c.state.render[D3DRS_COLORVERTEX] = TRUE;
  c.state.render[D3DRS_DIFFUSEMATERIALSOURCE] = D3DMCS_COLOR1;
  c.state.material.Power = 100.0f;
  // Whole groups at four and eight lanes (520 = 65 x 8), but 8 vertices over at sixteen.
  c.count = 520;
  const soft::VertexLayout layout = soft::DecodeFvf(c.fvf);
  soft::VertexPipeline pipe;
  // Asks for specular output directly, whatever RandomConfig drew for c.specularNeeded, because
  // the highlight count at the end needs it.
  soft::BuildVertexPipeline(c.state, layout, false, true, 1920, 1080, &pipe);
  const std::vector<uint8_t> bytes = RandomVertices(c, layout, rng);
  std::vector<ClipVertex> expected(c.count), actual(c.count);
  // The stride is the bare layout size, which matches the buffer because this configuration has no
  // padding.
  soft::ProcessVerticesOn(VertexPath::kScalar, pipe, bytes.data(), layout.size, c.count, expected.data());
  soft::ProcessVertices(soft::BestKernels(), pipe, bytes.data(), layout.size, c.count, actual.data());
  int lit = 0;
  for (uint32_t i = 0; i < c.count; ++i) {
    ASSERT_TRUE(SameBits(expected[i], actual[i])) << "vertex " << i;
    // Counts vertices with some red in the specular colour. Without this, both loops could agree
    // on highlights that are zero everywhere.
    lit += expected[i].attr[soft::AttrIndex(soft::kPlaneSR)] > 0.0f ? 1 : 0;
  }
  EXPECT_GT(lit, 0) << "the fixture should show some highlights";
}

}  // namespace

namespace {

// Unlit vertices carry their colours through: every channel byte k becomes
// k / 255.0f as the division rounds it at run time, on every path (the
// scalar loop looks the quotients up in a table).
TEST(SoftVertexLanes, ColourBytesBecomeTheirQuotientsBy255) {
  // Position, diffuse, specular, in the order the vertex format prescribes; its size is passed as
  // the stride.
  struct UnlitVertex {
    float x, y, z;
    uint32_t diffuse, specular;
  };
  std::vector<UnlitVertex> vertices;
  for (uint32_t k = 0; k < 256; ++k) {
    // Adding a constant modulo 256 only permutes the bytes, so each channel takes all 256 values
    // over the loop, while the four differ within a vertex. For k = 100 they are b = 100, g = 185,
    // r = 14 and a = 155.
    const uint32_t b = k, g = (k + 85) & 255u, r = (k + 170) & 255u, a = 255u - k;
    // The position is the same for all, so only the colours vary. The specular colour packs the
    // bytes in reverse, which exposes swapped channels: k = 100 gives 0x9B0EB964 and 0x64B90E9B.
    vertices.push_back({0.5f, -0.5f, 2.0f, a << 24 | r << 16 | g << 8 | b, b << 24 | g << 16 | r << 8 | a});
  }
  soft::DeviceState state;
  // With lighting on, the colours would go through the light and material sums instead of coming
  // out unchanged.
  state.render[D3DRS_LIGHTING] = FALSE;
  const soft::VertexLayout layout = soft::DecodeFvf(D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_SPECULAR);
  soft::VertexPipeline pipe;
  soft::BuildVertexPipeline(state, layout, false, true, 64, 64, &pipe);
  volatile float divisor = 255.0f;  // divided at run time, not folded
  auto unit = [&](uint32_t byte) { return static_cast<float>(byte) / divisor; };
  std::vector<const soft::Kernels*> paths = soft_test::KernelTables();
  paths.push_back(nullptr);  // the scalar loop
  for (const soft::Kernels* kernels : paths) {
    std::vector<ClipVertex> out(vertices.size());
    const auto* data = reinterpret_cast<const uint8_t*>(vertices.data());
    const auto count = static_cast<uint32_t>(vertices.size());
    if (kernels != nullptr) {
      soft::ProcessVertices(*kernels, pipe, data, sizeof(UnlitVertex), count, out.data());
    } else {
      ASSERT_TRUE(soft::ProcessVerticesOn(VertexPath::kScalar, pipe, data, sizeof(UnlitVertex), count, out.data()));
    }
    for (size_t i = 0; i < vertices.size(); ++i) {
      const uint32_t d = vertices[i].diffuse, s = vertices[i].specular;
      // The order of the first seven attributes: diffuse red, green, blue, alpha, then specular
      // red, green, blue. The specular alpha is not compared. Vertex 0, with diffuse 0xFFAA5500,
      // wants 170/255, 85/255, 0 and 1.
      const float want[7] = {unit(d >> 16 & 255u), unit(d >> 8 & 255u), unit(d & 255u), unit(d >> 24),
                             unit(s >> 16 & 255u), unit(s >> 8 & 255u), unit(s & 255u)};
      for (int c = 0; c < 7; ++c) {
        // Bits must match, so a result off by one in the last place fails, as multiplying by a
        // rounded 1/255 can produce.
        ASSERT_EQ(std::bit_cast<uint32_t>(out[i].attr[c]), std::bit_cast<uint32_t>(want[c]))
            << (kernels != nullptr ? kernels->name : "scalar") << ", vertex " << i << ", channel " << c;
      }
    }
  }
}

}  // namespace
