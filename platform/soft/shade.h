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

inline TexelLanes<float> Sample(const DrawState& s, const TextureView& texture, bool linear, float u, float v,
                                bool) {
  const Texel t = SampleTexture(texture, s.sampler, linear, u, v);
  return {t.r, t.g, t.b, t.a};
}

// The texel's alpha is read only by the full cascade and the fast forms
// that take the texture's alpha.
__attribute__((always_inline)) inline TexelLanes<FV> Sample(const DrawState& s, const TextureView& texture,
                                                             bool linear, FV u, FV v, IV active) {
  return SampleLanes(texture, s.sampler, linear, u, v, active, s.generic || s.alpha != FastAlpha::kDiffuse);
}

inline int32_t Pack(const Rgba& c) { return PackArgb(ToByte(c.a), ToByte(c.r), ToByte(c.g), ToByte(c.b)); }

// The packed 0xAARRGGBB bytes of four channels, each saturated first:
// PackArgb(ToByte(Saturate(c)), ...).
template <bool kOpaque = false>
inline int32_t SaturatedArgb(float a, float r, float g, float b) {
  return PackArgb(ToByte(Saturate(a)), ToByte(Saturate(r)), ToByte(Saturate(g)), ToByte(Saturate(b)));
}

// The same bytes in every lane. With AVX2 (and AVX-512BW) the lower half of
// the saturation is left to the integer side: a channel c gives
// t = ToInt(Min(1, c) * 255 + 0.5) (truncation toward zero), and two
// saturating packs (32 to 16 bits signed, 16 to 8 bits unsigned) clamp t to
// 0 .. 255. The bytes are those of the float form for every input:
// - c in [0, 1]: Min(1, c) is c, Saturate(c) is c, the same operations;
// - c > 1 or +inf: Min(1, c) is 1, as Saturate gives;
// - c < 0 or -0 or -inf: c * 255 + 0.5 is at most 0.5 (the product is not
//   positive), so t is 0 or negative (the conversion's 0x80000000 where it
//   overflows), which the pack makes 0: Saturate's 0 gives ToByte 0;
// - NaN: Min(1, NaN) is NaN (Min returns its second operand then), t is
//   0x80000000, the pack makes it 0: Saturate(NaN) is 0.
// t is at most 255 (ToInt(255.5)), so nothing above 255 reaches the packs.
// A template over the vector type so that only the width being built is
// compiled; kOpaque says that a is 1 (its byte 255, a constant).
template <bool kOpaque, class V>
__attribute__((always_inline)) inline IV SaturatedArgbLanes(V a, V r, V g, V b) {
  [[maybe_unused]] constexpr int kWidth = static_cast<int>(sizeof(V) / sizeof(float));
  // IV, named through V so that only the width built is checked.
  using I [[maybe_unused]] = decltype(ToByte(a));
#if defined(__AVX2__)
  if constexpr (kWidth == 8) {
    const V one = SplatF(1.0f);
    auto bytes = [&](V c) { return reinterpret_cast<__m256i>(ToByte(Min(one, c))); };
    // Per 128-bit half, pixels 0-3: words b0-3 r0-3 and g0-3 a0-3, then the
    // bytes b0-3 r0-3 g0-3 a0-3, then each pixel's four bytes together.
    const __m256i br = _mm256_packs_epi32(bytes(b), bytes(r));
    const __m256i ga = _mm256_packs_epi32(bytes(g), kOpaque ? _mm256_set1_epi32(255) : bytes(a));
    const __m256i planar = _mm256_packus_epi16(br, ga);
    const __m256i order = _mm256_setr_epi8(0, 8, 4, 12, 1, 9, 5, 13, 2, 10, 6, 14, 3, 11, 7, 15, 0, 8, 4, 12, 1, 9,
                                           5, 13, 2, 10, 6, 14, 3, 11, 7, 15);
    return reinterpret_cast<I>(_mm256_shuffle_epi8(planar, order));
  }
#endif
#if defined(__AVX512BW__)
  if constexpr (kWidth == 16) {
    const V one = SplatF(1.0f);
    auto bytes = [&](V c) { return reinterpret_cast<__m512i>(ToByte(Min(one, c))); };
    const __m512i br = _mm512_packs_epi32(bytes(b), bytes(r));
    const __m512i ga = _mm512_packs_epi32(bytes(g), kOpaque ? _mm512_set1_epi32(255) : bytes(a));
    const __m512i planar = _mm512_packus_epi16(br, ga);
    const __m512i order = _mm512_broadcast_i32x4(_mm_setr_epi8(0, 8, 4, 12, 1, 9, 5, 13, 2, 10, 6, 14, 3, 11, 7, 15));
    return reinterpret_cast<I>(_mm512_shuffle_epi8(planar, order));
  }
#endif
  return PackArgb(ToByte(Saturate(a)), ToByte(Saturate(r)), ToByte(Saturate(g)), ToByte(Saturate(b)));
}
template <bool kOpaque = false>
inline IV SaturatedArgb(FV a, FV r, FV g, FV b) {
  return SaturatedArgbLanes<kOpaque>(a, r, g, b);
}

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

// True when the draw's colour is the texture times the lit colour and its
// alpha the lit alpha, sampled bilinearly (both filters) from the bordered
// copy, clamped on both axes: the water's textured case.
inline bool ModulatedClampedTexture(const DrawState& state) {
  return !state.generic && state.sampleTexture && state.colour == FastColour::kModulate &&
         state.alpha == FastAlpha::kDiffuse && state.sampler.magLinear && state.sampler.minLinear &&
         state.sampler.addressU == D3DTADDRESS_CLAMP && state.sampler.addressV == D3DTADDRESS_CLAMP &&
         state.texture.bordered != nullptr;
}

// What a caller of ShadePixels knows of the draw when it is compiled.
// litOnly promises LitColourOnly(state) and modulated
// ModulatedClampedTexture(state) (for lanes, not float), which take the
// choices between the cascade's forms out of the code; with either,
// specular says whether state.addSpecular is set, and alphaOne that the
// alpha is 1 (alphaOne is true at run time).
struct ShadeKnown {
  bool litOnly = false;
  bool specular = false;
  bool alphaOne = false;
  bool modulated = false;
};

// ShadePixels past the texture read: the fast forms of the cascade from
// the sampled texels tex (not for the full cascade).
template <class F, ShadeKnown kKnown = ShadeKnown{}>
__attribute__((always_inline)) inline typename shade_detail::Lanes<F>::I ShadeWithTexels(
    const DrawState& state, const F* attr, bool alphaOne, const TexelLanes<F>& tex) {
  using namespace shade_detail;
  constexpr bool kLitOnly = kKnown.litOnly;
  constexpr bool kModulated = kKnown.modulated;
  constexpr bool kKnownForm = kLitOnly || kModulated;
  const FastColour colour = kLitOnly ? FastColour::kDiffuse : kModulated ? FastColour::kModulate : state.colour;
  const FastAlpha alpha = kKnownForm ? FastAlpha::kDiffuse : state.alpha;

  // Each stage result is saturated, and again after the specular add; the
  // last saturation is SaturatedArgb's.
  F r = Pick(colour, attr[AttrIndex(kPlaneR)], tex.r);
  F g = Pick(colour, attr[AttrIndex(kPlaneG)], tex.g);
  F b = Pick(colour, attr[AttrIndex(kPlaneB)], tex.b);
  const F one = F{} + 1.0f;
  // Saturate(1) is 1: with the alpha known to be 1 its byte is a constant.
  const F a = kKnown.alphaOne ? one : Pick(alpha, alphaOne ? one : attr[AttrIndex(kPlaneA)], tex.a);
  if (kKnownForm ? kKnown.specular : state.addSpecular) {
    r = Saturate(r) + attr[AttrIndex(kPlaneSR)];
    g = Saturate(g) + attr[AttrIndex(kPlaneSG)];
    b = Saturate(b) + attr[AttrIndex(kPlaneSB)];
  }
  return SaturatedArgb<kKnown.alphaOne>(a, r, g, b);
}

// attr holds the interpolated attributes in ClipVertex::attr order (only
// those in state.planeMask are meaningful; the alpha is not read when
// alphaOne says it is 1). active marks the lanes that will be written.
// texture is state.texture, or a copy of it: a loop that keeps one in a
// local spares the reloads of its fields that every store to the target
// would force (a store of pixels may alias the state as far as the
// compiler knows). Returns the packed 0xAARRGGBB colours.
template <class F, ShadeKnown kKnown = ShadeKnown{}>
__attribute__((always_inline)) inline typename shade_detail::Lanes<F>::I ShadePixels(
    const DrawState& state, const TextureView& texture, const F* attr, bool linear, bool alphaOne,
    typename shade_detail::Lanes<F>::Mask active) {
  using namespace shade_detail;
  constexpr bool kLitOnly = kKnown.litOnly;
  constexpr bool kModulated = kKnown.modulated;
  constexpr bool kKnownForm = kLitOnly || kModulated;
  // Without a texture the texel reads as 0 (only the full cascade can ask
  // for it then). Kept in locals, not an aggregate, so nothing is cleared in
  // memory per lane group.
  const F zero = F{} + 0.0f;
  F tr = zero, tg = zero, tb = zero, ta = zero;
  if constexpr (kModulated) {
    const TexelLanes<F> t = SampleBordered(texture, D3DTADDRESS_CLAMP, D3DTADDRESS_CLAMP,
                                           attr[AttrIndex(kPlaneU)], attr[AttrIndex(kPlaneV)], false, active);
    tr = t.r;
    tg = t.g;
    tb = t.b;
  } else if (!kLitOnly && state.sampleTexture) {
    const TexelLanes<F> t =
        Sample(state, texture, linear, attr[AttrIndex(kPlaneU)], attr[AttrIndex(kPlaneV)], active);
    tr = t.r;
    tg = t.g;
    tb = t.b;
    ta = t.a;
  }
  if (!kKnownForm && state.generic) return CascadeLanes(state, attr, TexelLanes<F>{tr, tg, tb, ta}, active);
  return ShadeWithTexels<F, kKnown>(state, attr, alphaOne, TexelLanes<F>{tr, tg, tb, ta});
}

template <class F, ShadeKnown kKnown = ShadeKnown{}>
__attribute__((always_inline)) inline typename shade_detail::Lanes<F>::I ShadePixels(
    const DrawState& state, const F* attr, bool linear, bool alphaOne,
    typename shade_detail::Lanes<F>::Mask active) {
  return ShadePixels<F, kKnown>(state, state.texture, attr, linear, alphaOne, active);
}

}  // namespace SOFT_ISA
}  // namespace soft
