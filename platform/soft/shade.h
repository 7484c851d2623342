// shade.h — from interpolated attributes to a pixel colour: the texture
// stage cascade and the specular add.
//
// ShadePixels is written once for both lane types: FV in the tile loops and
// float in the per-pixel paths (lines, the reference rasterizer), so both give
// the same bits. The common single-stage cascades (the lit colour, the
// texture, or their product) run as vector code; every other cascade runs
// RunCascade per pixel.
#pragma once

#include <cstdint>

#include "soft/pipeline_types.h"
#include "soft/sampler.h"
#include "soft/simd.h"

namespace soft {

struct Rgba {
  float r, g, b, a;
};

// The full cascade for one pixel: stages 0 .. program.count - 1, then the
// specular add when enabled. diffuse and specular are the interpolated vertex
// colours, texel the stage-0 sample (read only when a stage asks for it).
// Returns the saturated colour.
Rgba RunCascade(const DrawState& state, const Rgba& diffuse, const Rgba& specular, const Texel& texel);

// Reduces the cascade of a draw to one of the fast forms when it can; sets
// state->generic otherwise. Expects state->program and state->addSpecular.
void ClassifyCascade(DrawState* state, bool textureBound);

inline namespace SOFT_ISA {

namespace shade_detail {

template <class F>
struct Lanes;
template <>
struct Lanes<float> {
  using I = int32_t;
  using Mask = bool;
};
template <>
struct Lanes<FV> {
  using I = IV;
  using Mask = IV;
};

template <class F>
struct TexelLanes {
  F r, g, b, a;
};

inline TexelLanes<float> Sample(const DrawState& s, bool linear, float u, float v, bool) {
  const Texel t = SampleTexture(s.texture, s.sampler, linear, u, v);
  return {t.r, t.g, t.b, t.a};
}

// Per-lane lookups for the address modes the vector path does not cover.
__attribute__((noinline)) inline TexelLanes<FV> SampleEachLane(const DrawState& s, bool linear, FV u, FV v,
                                                               IV active) {
  alignas(32) float r[kLanes], g[kLanes], b[kLanes], a[kLanes];
  for (int k = 0; k < kLanes; ++k) {
    // Lanes outside the triangle may hold anything; they are not sampled.
    if (active[k] == 0) {
      r[k] = g[k] = b[k] = a[k] = 0.0f;
      continue;
    }
    const Texel t = SampleTexture(s.texture, s.sampler, linear, u[k], v[k]);
    r[k] = t.r;
    g[k] = t.g;
    b[k] = t.b;
    a[k] = t.a;
  }
  return {LoadF(r), LoadF(g), LoadF(b), LoadF(a)};
}

// The vector twins of SampleTexture's steps, with the same operations.
inline FV SafeCoordinates(FV x) {
  const FV limit = SplatF(16777216.0f);
  x = Select(x == x, x, SplatF(0.0f));
  return Min(Max(x, -limit), limit);
}

inline IV FloorToInts(FV x) {
  const IV i = ToInt(x);
  return i + (ToFloat(i) > x);  // a true lane is -1
}

// Clamp, or wrap on a power-of-two size; see VectorAddressing.
inline IV AddressLanes(IV i, int32_t n, uint32_t mode) {
  if (mode == D3DTADDRESS_CLAMP) {
    i = Select(i < SplatI(0), SplatI(0), i);
    return Select(i >= SplatI(n), SplatI(n - 1), i);
  }
  return i & SplatI(n - 1);
}

inline bool VectorAddressing(uint32_t mode, int32_t n) {
  return mode == D3DTADDRESS_CLAMP || (mode == D3DTADDRESS_WRAP && (n & (n - 1)) == 0);
}

inline TexelLanes<FV> Unpack(IV v) {
  const FV k = SplatF(1.0f / 255.0f);
  return {ToFloat((v >> 16) & SplatI(255)) * k, ToFloat((v >> 8) & SplatI(255)) * k, ToFloat(v & SplatI(255)) * k,
          ToFloat((v >> 24) & SplatI(255)) * k};
}

inline FV BlendChannel(IV c00, IV c10, IV c01, IV c11, int shift, FV ax, FV bx, FV ay, FV by) {
  auto channel = [shift](IV c) { return ToFloat((c >> shift) & SplatI(255)); };
  const FV top = bx * channel(c00) + ax * channel(c10);
  const FV bottom = bx * channel(c01) + ax * channel(c11);
  return (by * top + ay * bottom) * SplatF(1.0f / 255.0f);
}

// Texels at (x, y) of every lane; the indices are inside the texture (so
// y * pitch + x < 2^26 fits the lanes).
inline IV Gather(const TextureView& t, IV x, IV y) {
  const IV index = y * SplatI(t.pitch) + x;
#if defined(__AVX2__)
  const IV texels = reinterpret_cast<IV>(
      _mm256_i32gather_epi32(reinterpret_cast<const int*>(t.texels), reinterpret_cast<__m256i>(index), 4));
#else
  IV texels;
  for (int k = 0; k < kLanes; ++k) texels[k] = static_cast<int32_t>(t.texels[static_cast<uint32_t>(index[k])]);
#endif
  return texels | SplatI(static_cast<int32_t>(t.alphaOr));
}

inline TexelLanes<FV> Sample(const DrawState& s, bool linear, FV u, FV v, IV active) {
  const TextureView& t = s.texture;
  if (!VectorAddressing(s.sampler.addressU, t.width) || !VectorAddressing(s.sampler.addressV, t.height)) {
    return SampleEachLane(s, linear, u, v, active);
  }
  const FV w = SplatF(static_cast<float>(t.width));
  const FV h = SplatF(static_cast<float>(t.height));
  if (!linear) {
    const IV x = AddressLanes(FloorToInts(SafeCoordinates(u * w)), t.width, s.sampler.addressU);
    const IV y = AddressLanes(FloorToInts(SafeCoordinates(v * h)), t.height, s.sampler.addressV);
    return Unpack(Gather(t, x, y));
  }
  const FV fx = SafeCoordinates(u * w - SplatF(0.5f));
  const FV fy = SafeCoordinates(v * h - SplatF(0.5f));
  const IV ix = FloorToInts(fx);
  const IV iy = FloorToInts(fy);
  const FV ax = fx - ToFloat(ix);
  const FV ay = fy - ToFloat(iy);
  const IV x0 = AddressLanes(ix, t.width, s.sampler.addressU);
  const IV x1 = AddressLanes(ix + SplatI(1), t.width, s.sampler.addressU);
  const IV y0 = AddressLanes(iy, t.height, s.sampler.addressV);
  const IV y1 = AddressLanes(iy + SplatI(1), t.height, s.sampler.addressV);
  // Every lane's indices are inside the texture, so all lanes are fetched.
  const IV c00 = Gather(t, x0, y0), c10 = Gather(t, x1, y0), c01 = Gather(t, x0, y1), c11 = Gather(t, x1, y1);
  const FV bx = SplatF(1.0f) - ax;
  const FV by = SplatF(1.0f) - ay;
  return {BlendChannel(c00, c10, c01, c11, 16, ax, bx, ay, by), BlendChannel(c00, c10, c01, c11, 8, ax, bx, ay, by),
          BlendChannel(c00, c10, c01, c11, 0, ax, bx, ay, by), BlendChannel(c00, c10, c01, c11, 24, ax, bx, ay, by)};
}

inline int32_t Pack(const Rgba& c) { return PackArgb(ToByte(c.a), ToByte(c.r), ToByte(c.g), ToByte(c.b)); }

inline int32_t CascadeLanes(const DrawState& state, const float* attr, const TexelLanes<float>& tex, bool) {
  const Rgba d{attr[AttrIndex(kPlaneR)], attr[AttrIndex(kPlaneG)], attr[AttrIndex(kPlaneB)],
               attr[AttrIndex(kPlaneA)]};
  const Rgba s{attr[AttrIndex(kPlaneSR)], attr[AttrIndex(kPlaneSG)], attr[AttrIndex(kPlaneSB)], 0.0f};
  return Pack(RunCascade(state, d, s, Texel{tex.r, tex.g, tex.b, tex.a}));
}

// The full cascade lane by lane; kept out of line so the fast forms' loop
// stays small.
__attribute__((noinline)) inline IV CascadeLanes(const DrawState& state, const FV* attr, const TexelLanes<FV>& tex,
                                                 IV active) {
  alignas(32) int32_t out[kLanes];
  for (int k = 0; k < kLanes; ++k) {
    if (active[k] == 0) {
      out[k] = 0;
      continue;
    }
    float lane[kAttrCount];
    for (int a = 0; a < kAttrCount; ++a) lane[a] = attr[a][k];
    out[k] = CascadeLanes(state, lane, TexelLanes<float>{tex.r[k], tex.g[k], tex.b[k], tex.a[k]}, true);
  }
  return LoadI(out);
}

// The fast cascade's choice for colour (FastColour) or alpha (FastAlpha).
template <class Op, class F>
F Pick(Op op, F diffuse, F texel) {
  switch (op) {
    case Op::kTexture:
      return texel;
    case Op::kModulate:
      return texel * diffuse;
    default:
      return diffuse;
  }
}

}  // namespace shade_detail

// True when the draw's colour and alpha are the lit vertex colour alone: no
// texture read, no full cascade (ShadePixels<F, true> may then be used).
inline bool LitColourOnly(const DrawState& state) {
  return !state.generic && !state.sampleTexture && state.colour == FastColour::kDiffuse &&
         state.alpha == FastAlpha::kDiffuse;
}

// What a caller of ShadePixels knows of the draw when it is compiled.
// litOnly promises LitColourOnly(state), which takes the choices between
// the cascade's forms out of the code; with it, specular says whether
// state.addSpecular is set, and alphaOne that the alpha is 1 (alphaOne is
// true at run time).
struct ShadeKnown {
  bool litOnly = false;
  bool specular = false;
  bool alphaOne = false;
};

// attr holds the interpolated attributes in ClipVertex::attr order (only
// those in state.planeMask are meaningful; the alpha is not read when
// alphaOne says it is 1). active marks the lanes that will be written.
// Returns the packed 0xAARRGGBB colours.
template <class F, ShadeKnown kKnown = ShadeKnown{}>
__attribute__((always_inline)) inline typename shade_detail::Lanes<F>::I ShadePixels(
    const DrawState& state, const F* attr, bool linear, bool alphaOne,
    typename shade_detail::Lanes<F>::Mask active) {
  using namespace shade_detail;
  constexpr bool kLitOnly = kKnown.litOnly;
  // Without a texture the texel reads as 0 (only the full cascade can ask
  // for it then). Kept in locals, not an aggregate, so nothing is cleared in
  // memory per lane group.
  const F zero = F{} + 0.0f;
  F tr = zero, tg = zero, tb = zero, ta = zero;
  if (!kLitOnly && state.sampleTexture) {
    const TexelLanes<F> t = Sample(state, linear, attr[AttrIndex(kPlaneU)], attr[AttrIndex(kPlaneV)], active);
    tr = t.r;
    tg = t.g;
    tb = t.b;
    ta = t.a;
  }
  if (!kLitOnly && state.generic) return CascadeLanes(state, attr, TexelLanes<F>{tr, tg, tb, ta}, active);
  const TexelLanes<F> tex{tr, tg, tb, ta};
  const FastColour colour = kLitOnly ? FastColour::kDiffuse : state.colour;
  const FastAlpha alpha = kLitOnly ? FastAlpha::kDiffuse : state.alpha;

  // Each stage result is saturated, and again after the specular add.
  F r = Saturate(Pick(colour, attr[AttrIndex(kPlaneR)], tex.r));
  F g = Saturate(Pick(colour, attr[AttrIndex(kPlaneG)], tex.g));
  F b = Saturate(Pick(colour, attr[AttrIndex(kPlaneB)], tex.b));
  const F one = F{} + 1.0f;
  // Saturate(1) is 1: with the alpha known to be 1 its byte is a constant.
  const F a = kKnown.alphaOne ? one : Saturate(Pick(alpha, alphaOne ? one : attr[AttrIndex(kPlaneA)], tex.a));
  if (kLitOnly ? kKnown.specular : state.addSpecular) {
    r = Saturate(r + attr[AttrIndex(kPlaneSR)]);
    g = Saturate(g + attr[AttrIndex(kPlaneSG)]);
    b = Saturate(b + attr[AttrIndex(kPlaneSB)]);
  }
  return PackArgb(ToByte(a), ToByte(r), ToByte(g), ToByte(b));
}

}  // namespace SOFT_ISA
}  // namespace soft
