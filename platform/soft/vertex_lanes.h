// vertex_lanes.h — transform and lighting of kLanes vertices at a time,
// included once per instruction set (kernels_base.cpp for the baseline,
// kernels_avx2.cpp for AVX2, kernels_avx512.cpp for AVX-512).
//
// Every lane repeats the scalar loop of vertex_stage.cpp operation for
// operation, in the same order and with the same operands on each side, so
// the results carry the same bits: +, -, *, / and sqrt are correctly rounded
// in both forms, and the scalar loop's branches become selects that keep the
// old value where the scalar code skips an addition. Powers stay the C
// library's, one lane at a time, for the lanes that use them.
//
// [SECTION] Lane helpers
// [SECTION] Fetch
// [SECTION] Lighting
// [SECTION] Store
// [SECTION] The loop
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "soft/simd.h"
#include "soft/vertex_batch.h"

namespace soft {
inline namespace SOFT_ISA {
namespace vertex_lanes_detail {

// [SECTION] Lane helpers

struct V3 {
  FV x, y, z;
};

inline V3 Splat3(const float v[3]) { return {SplatF(v[0]), SplatF(v[1]), SplatF(v[2])}; }
inline V3 Add(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline V3 Sub(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline V3 Scale(V3 a, FV s) { return {a.x * s, a.y * s, a.z * s}; }
inline FV Dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline V3 Select3(IV mask, V3 a, V3 b) {
  return {Select(mask, a.x, b.x), Select(mask, a.y, b.y), Select(mask, a.z, b.z)};
}

inline FV Sqrt(FV v) {
#if defined(__AVX512F__)
  return reinterpret_cast<FV>(_mm512_sqrt_ps(reinterpret_cast<__m512>(v)));
#elif defined(__AVX2__)
  return reinterpret_cast<FV>(_mm256_sqrt_ps(reinterpret_cast<__m256>(v)));
#else
  return reinterpret_cast<FV>(_mm_sqrt_ps(reinterpret_cast<__m128>(v)));
#endif
}

inline FV Length(V3 a) { return Sqrt(Dot(a, a)); }

// A zero (or NaN) length gives the zero vector, as the scalar Normalize.
inline V3 Normalize(V3 a) {
  const FV len = Length(a);
  const V3 scaled = Scale(a, SplatF(1.0f) / len);
  return Select3(len > SplatF(0.0f), scaled, V3{SplatF(0.0f), SplatF(0.0f), SplatF(0.0f)});
}

// base^e by the C library in the lanes of mask; the others keep base.
inline FV PowLanes(FV base, float e, IV mask) {
  for (int k = 0; k < kLanes; ++k) {
    if (mask[k] != 0) base[k] = std::pow(base[k], e);
  }
  return base;
}

// The scalar Clamp01: below 0 gives 0, above 1 gives 1, NaN stays NaN.
inline FV Clamp01(FV v) {
  return Select(v < SplatF(0.0f), SplatF(0.0f), Select(v > SplatF(1.0f), SplatF(1.0f), v));
}

inline IV Finite(FV v) {
  const IV exponent = SplatI(0x7F800000);
  return (reinterpret_cast<IV>(v) & exponent) != exponent;
}

// [SECTION] Fetch

struct Colour4 {
  FV r, g, b, a;
};

inline Colour4 SplatColour(const D3DCOLORVALUE& c) {
  return {SplatF(c.r), SplatF(c.g), SplatF(c.b), SplatF(c.a)};
}

// Channel bytes to 0..1: the division the scalar table holds the results of.
inline Colour4 FromArgb(IV c) {
  const IV byte = SplatI(255);
  const FV scale = SplatF(255.0f);
  return {ToFloat((c >> 16) & byte) / scale, ToFloat((c >> 8) & byte) / scale, ToFloat(c & byte) / scale,
          ToFloat((c >> 24) & byte) / scale};
}

// Four rows of four floats to four columns, within each 128-bit part.
inline __m128 UnpackLo(__m128 a, __m128 b) { return _mm_unpacklo_ps(a, b); }
inline __m128 UnpackHi(__m128 a, __m128 b) { return _mm_unpackhi_ps(a, b); }
template <int imm>
inline __m128 Shuffle(__m128 a, __m128 b) {
  return _mm_shuffle_ps(a, b, imm);
}
#if defined(__AVX512F__)
inline __m512 UnpackLo(__m512 a, __m512 b) { return _mm512_unpacklo_ps(a, b); }
inline __m512 UnpackHi(__m512 a, __m512 b) { return _mm512_unpackhi_ps(a, b); }
template <int imm>
inline __m512 Shuffle(__m512 a, __m512 b) {
  return _mm512_shuffle_ps(a, b, imm);
}
#elif defined(__AVX2__)
inline __m256 UnpackLo(__m256 a, __m256 b) { return _mm256_unpacklo_ps(a, b); }
inline __m256 UnpackHi(__m256 a, __m256 b) { return _mm256_unpackhi_ps(a, b); }
template <int imm>
inline __m256 Shuffle(__m256 a, __m256 b) {
  return _mm256_shuffle_ps(a, b, imm);
}
#endif

template <class R>
inline void Transpose4(R r[4]) {
  const R t0 = UnpackLo(r[0], r[1]), t1 = UnpackHi(r[0], r[1]);
  const R t2 = UnpackLo(r[2], r[3]), t3 = UnpackHi(r[2], r[3]);
  r[0] = Shuffle<_MM_SHUFFLE(1, 0, 1, 0)>(t0, t2);
  r[1] = Shuffle<_MM_SHUFFLE(3, 2, 3, 2)>(t0, t2);
  r[2] = Shuffle<_MM_SHUFFLE(1, 0, 1, 0)>(t1, t3);
  r[3] = Shuffle<_MM_SHUFFLE(3, 2, 3, 2)>(t1, t3);
}

// The four floats at start in each of the group's vertices, one vector per
// float; start + 16 must lie inside the vertex.
inline void Gather4(const uint8_t* v, uint32_t stride, int32_t start, FV out[4]) {
  auto row = [&](int k) {
    return _mm_loadu_ps(reinterpret_cast<const float*>(v + static_cast<size_t>(k) * stride + start));
  };
#if defined(__AVX512F__)
  __m512 r[4];
  for (int k = 0; k < 4; ++k) {
    const __m256 lo = _mm256_set_m128(row(k + 4), row(k));
    const __m256 hi = _mm256_set_m128(row(k + 12), row(k + 8));
    r[k] = _mm512_insertf32x8(_mm512_castps256_ps512(lo), hi, 1);
  }
#elif defined(__AVX2__)
  __m256 r[4];
  for (int k = 0; k < 4; ++k) r[k] = _mm256_set_m128(row(k + 4), row(k));
#else
  __m128 r[4];
  for (int k = 0; k < 4; ++k) r[k] = row(k);
#endif
  Transpose4(r);
  for (int c = 0; c < 4; ++c) out[c] = reinterpret_cast<FV>(r[c]);
}

// n floats (at most four) at offset within each of the group's vertices,
// one vector per float. Reads stay inside the vertex's size bytes.
template <int n>
inline void GatherFloats(const uint8_t* v, uint32_t stride, int32_t offset, uint32_t size, FV out[n]) {
  static_assert(n <= 4);
  FV four[4];
  if (static_cast<uint32_t>(offset) + 16 <= size) {
    Gather4(v, stride, offset, four);
    for (int c = 0; c < n; ++c) out[c] = four[c];
    return;
  }
  if (offset + 4 * n >= 16) {
    Gather4(v, stride, offset + 4 * n - 16, four);
    for (int c = 0; c < n; ++c) out[c] = four[4 - n + c];
    return;
  }
  float lanes[n][kLanes];
  for (int k = 0; k < kLanes; ++k) {
    float f[n];
    std::memcpy(f, v + static_cast<size_t>(k) * stride + offset, sizeof f);
    for (int c = 0; c < n; ++c) lanes[c][k] = f[c];
  }
  for (int c = 0; c < n; ++c) out[c] = LoadF(lanes[c]);
}

inline IV GatherDword(const uint8_t* v, uint32_t stride, int32_t offset) {
  int32_t lanes[kLanes];
  for (int k = 0; k < kLanes; ++k) std::memcpy(&lanes[k], v + static_cast<size_t>(k) * stride + offset, 4);
  return LoadI(lanes);
}

// [SECTION] Lighting

// Which colour a material source gives, as MaterialColour in the scalar loop.
inline Colour4 MaterialColour(uint32_t source, const D3DCOLORVALUE& material, bool colourVertex, bool hasDiffuse,
                              bool hasSpecular, const Colour4& diffuse, const Colour4& specular) {
  if (!colourVertex) return SplatColour(material);
  if (source == D3DMCS_COLOR1 && hasDiffuse) return diffuse;
  if (source == D3DMCS_COLOR2 && hasSpecular) return specular;
  return SplatColour(material);
}

inline FV SpotFactor(const CameraLight& l, V3 toLight) {
  const V3 dir = Splat3(l.direction);
  const FV rho = -Dot(toLight, dir);
  const IV inside = rho > SplatF(l.cosHalfTheta);
  const IV outside = ~inside & (rho <= SplatF(l.cosHalfPhi));
  FV t = (rho - SplatF(l.cosHalfPhi)) / SplatF(l.cosHalfTheta - l.cosHalfPhi);
  if (l.falloff != 1.0f) t = PowLanes(t, l.falloff, ~inside & ~outside);
  return Select(inside, SplatF(1.0f), Select(outside, SplatF(0.0f), t));
}

// The light sum of the scalar Light(): lanes the scalar code skips for a
// light (out of range, facing away, no highlight) keep their sums.
// Always inlined: passing the lane vectors to it through memory costs more
// than the extra code.
__attribute__((always_inline)) inline void SumLights(const VertexPipeline& pipe, V3 p, V3 n, V3* ambientOut,
                                                     V3* diffuseOut, V3* specularOut) {
  const float power = pipe.material.Power;
  V3 ambient = Splat3(pipe.globalAmbient);
  V3 diffuse{SplatF(0.0f), SplatF(0.0f), SplatF(0.0f)};
  V3 specular = diffuse;
  V3 eye{SplatF(0.0f), SplatF(0.0f), SplatF(-1.0f)};
  if (pipe.localViewer) eye = Normalize(V3{-p.x, -p.y, -p.z});

  for (const CameraLight& l : pipe.lights) {
    V3 toLight;
    FV scale = SplatF(1.0f);
    IV active = SplatI(-1);
    if (l.type == D3DLIGHT_DIRECTIONAL) {
      toLight = V3{SplatF(-l.direction[0]), SplatF(-l.direction[1]), SplatF(-l.direction[2])};
    } else {
      const V3 d = Sub(Splat3(l.position), p);
      const FV dist = Length(d);
      active = ~(dist > SplatF(l.range));
      if (!Any(active)) continue;
      toLight = Select3(dist > SplatF(0.0f), Scale(d, SplatF(1.0f) / dist),
                        V3{SplatF(0.0f), SplatF(0.0f), SplatF(0.0f)});
      const FV denominator = SplatF(l.att0) + SplatF(l.att1) * dist + SplatF(l.att2) * dist * dist;
      scale = Select(denominator > SplatF(0.0f), SplatF(1.0f) / denominator, SplatF(1.0f));
      if (l.type == D3DLIGHT_SPOT) scale = scale * SpotFactor(l, toLight);
    }
    ambient = Select3(active, Add(ambient, Scale(Splat3(l.ambient), scale)), ambient);
    const FV nl = Dot(n, toLight);
    const IV lit = active & ~(nl <= SplatF(0.0f));
    if (!Any(lit)) continue;
    diffuse = Select3(lit, Add(diffuse, Scale(Splat3(l.diffuse), scale * nl)), diffuse);
    if (!pipe.specularEnable) continue;
    const FV nh = Dot(n, Normalize(Add(toLight, eye)));
    const IV shine = lit & ~(nh <= SplatF(0.0f));
    if (!Any(shine)) continue;
    const FV highlight = power == 0.0f ? SplatF(1.0f) : PowLanes(nh, power, shine);
    specular = Select3(shine, Add(specular, Scale(Splat3(l.specular), scale * highlight)), specular);
  }
  *ambientOut = ambient;
  *diffuseOut = diffuse;
  *specularOut = specular;
}

// [SECTION] Store

static_assert(offsetof(ClipVertex, y) == 4 && offsetof(ClipVertex, z) == 8 && offsetof(ClipVertex, w) == 12 &&
                  offsetof(ClipVertex, attr) == 16,
              "the stores below write x, y, z, w and attr as one run of floats");

// Lanes 4 q to 4 q + 3 of v.
inline __m128 Quarter(FV v, int q) {
#if defined(__AVX512F__)
  const __m512 wide = reinterpret_cast<__m512>(v);
  switch (q) {
    case 0:
      return _mm512_castps512_ps128(wide);
    case 1:
      return _mm512_extractf32x4_ps(wide, 1);
    case 2:
      return _mm512_extractf32x4_ps(wide, 2);
    default:
      return _mm512_extractf32x4_ps(wide, 3);
  }
#elif defined(__AVX2__)
  const __m256 wide = reinterpret_cast<__m256>(v);
  return q == 0 ? _mm256_castps256_ps128(wide) : _mm256_extractf128_ps(wide, 1);
#else
  (void)q;
  return reinterpret_cast<__m128>(v);
#endif
}

// The group's results back to one record per vertex: x, y, z, w and the
// first eight attributes by four-by-four transposes, the rest one by one.
inline void StoreRecords(const FV clip[4], const FV attr[kAttrCount], IV valid, ClipVertex* out) {
  float lastLanes[kLanes];
  int32_t validLanes[kLanes];
  StoreF(lastLanes, attr[kAttrCount - 1]);
  StoreI(validLanes, valid);
  const FV* blocks[3] = {clip, attr, attr + 4};
  for (int q = 0; q < kLanes / 4; ++q) {
    for (int b = 0; b < 3; ++b) {
      __m128 r0 = Quarter(blocks[b][0], q), r1 = Quarter(blocks[b][1], q);
      __m128 r2 = Quarter(blocks[b][2], q), r3 = Quarter(blocks[b][3], q);
      _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
      const __m128 rows[4] = {r0, r1, r2, r3};
      for (int k = 0; k < 4; ++k) {
        _mm_storeu_ps(reinterpret_cast<float*>(reinterpret_cast<uint8_t*>(&out[4 * q + k]) + 16 * b), rows[k]);
      }
    }
  }
  for (int k = 0; k < kLanes; ++k) {
    out[k].attr[kAttrCount - 1] = lastLanes[k];
    out[k].valid = validLanes[k] != 0;
  }
}

// [SECTION] The loop

// One group of kLanes vertices starting at v into out[0..kLanes).
inline void ProcessGroup(const VertexPipeline& pipe, const uint8_t* v, uint32_t stride, ClipVertex* out) {
  const VertexLayout& layout = pipe.layout;
  const bool hasDiffuse = layout.diffuse >= 0;
  const bool hasSpecular = layout.specular >= 0;
  Colour4 vd{SplatF(1.0f), SplatF(1.0f), SplatF(1.0f), SplatF(1.0f)};
  Colour4 vs{SplatF(0.0f), SplatF(0.0f), SplatF(0.0f), SplatF(0.0f)};
  if (hasDiffuse) vd = FromArgb(GatherDword(v, stride, layout.diffuse));
  if (hasSpecular) vs = FromArgb(GatherDword(v, stride, layout.specular));

  FV pos[3];
  GatherFloats<3>(v, stride, 0, layout.size, pos);
  const float(*m)[4] = pipe.wvp;
  FV clip[4];
  for (int c = 0; c < 4; ++c) {
    clip[c] =
        pos[0] * SplatF(m[0][c]) + pos[1] * SplatF(m[1][c]) + pos[2] * SplatF(m[2][c]) + SplatF(m[3][c]);
  }

  Colour4 diffuse = vd;
  V3 specular{vs.r, vs.g, vs.b};
  if (pipe.lighting) {
    const float(*wv)[4] = pipe.wv;
    V3 p{pos[0] * SplatF(wv[0][0]) + pos[1] * SplatF(wv[1][0]) + pos[2] * SplatF(wv[2][0]) +
             SplatF(wv[3][0]),
         pos[0] * SplatF(wv[0][1]) + pos[1] * SplatF(wv[1][1]) + pos[2] * SplatF(wv[2][1]) +
             SplatF(wv[3][1]),
         pos[0] * SplatF(wv[0][2]) + pos[1] * SplatF(wv[1][2]) + pos[2] * SplatF(wv[2][2]) +
             SplatF(wv[3][2])};
    const FV pw = pos[0] * SplatF(wv[0][3]) + pos[1] * SplatF(wv[1][3]) + pos[2] * SplatF(wv[2][3]) +
                  SplatF(wv[3][3]);
    p = Select3((pw != SplatF(1.0f)) & (pw != SplatF(0.0f)), Scale(p, SplatF(1.0f) / pw), p);
    V3 n{SplatF(0.0f), SplatF(0.0f), SplatF(0.0f)};
    if (layout.normal >= 0) {
      FV raw[3];
      GatherFloats<3>(v, stride, layout.normal, layout.size, raw);
      const float(*nm)[3] = pipe.normalMatrix;
      n = V3{raw[0] * SplatF(nm[0][0]) + raw[1] * SplatF(nm[1][0]) + raw[2] * SplatF(nm[2][0]),
             raw[0] * SplatF(nm[0][1]) + raw[1] * SplatF(nm[1][1]) + raw[2] * SplatF(nm[2][1]),
             raw[0] * SplatF(nm[0][2]) + raw[1] * SplatF(nm[1][2]) + raw[2] * SplatF(nm[2][2])};
      if (pipe.normalize) n = Normalize(n);
    }
    const D3DMATERIAL9& mat = pipe.material;
    const bool cv = pipe.colourVertex;
    const Colour4 cd = MaterialColour(pipe.diffuseSource, mat.Diffuse, cv, hasDiffuse, hasSpecular, vd, vs);
    const Colour4 ca = MaterialColour(pipe.ambientSource, mat.Ambient, cv, hasDiffuse, hasSpecular, vd, vs);
    const Colour4 ce = MaterialColour(pipe.emissiveSource, mat.Emissive, cv, hasDiffuse, hasSpecular, vd, vs);
    V3 ambientSum, diffuseSum, specularSum;
    SumLights(pipe, p, n, &ambientSum, &diffuseSum, &specularSum);
    diffuse =
        Colour4{ce.r + ca.r * ambientSum.x + cd.r * diffuseSum.x, ce.g + ca.g * ambientSum.y + cd.g * diffuseSum.y,
                ce.b + ca.b * ambientSum.z + cd.b * diffuseSum.z, cd.a};
    if (pipe.specularEnable) {
      const Colour4 cs = MaterialColour(pipe.specularSource, mat.Specular, cv, hasDiffuse, hasSpecular, vd, vs);
      specular = V3{cs.r * specularSum.x, cs.g * specularSum.y, cs.b * specularSum.z};
    }
  }

  FV attr[kAttrCount];
  attr[AttrIndex(kPlaneR)] = diffuse.r;
  attr[AttrIndex(kPlaneG)] = diffuse.g;
  attr[AttrIndex(kPlaneB)] = diffuse.b;
  attr[AttrIndex(kPlaneA)] = diffuse.a;
  attr[AttrIndex(kPlaneSR)] = specular.x;
  attr[AttrIndex(kPlaneSG)] = specular.y;
  attr[AttrIndex(kPlaneSB)] = specular.z;
  attr[AttrIndex(kPlaneU)] = SplatF(0.0f);
  attr[AttrIndex(kPlaneV)] = SplatF(0.0f);
  if (pipe.needTexCoords && pipe.texSet >= 0) {
    GatherFloats<2>(v, stride, layout.tex[pipe.texSet], layout.size, &attr[AttrIndex(kPlaneU)]);
  }

  IV valid = Finite(clip[0]) & Finite(clip[1]) & Finite(clip[2]) & Finite(clip[3]);
  for (int k = 0; k < kAttrCount; ++k) valid &= Finite(attr[k]);
  for (int k = AttrIndex(kPlaneR); k <= AttrIndex(kPlaneSB); ++k) attr[k] = Clamp01(attr[k]);

  StoreRecords(clip, attr, valid, out);
}

}  // namespace vertex_lanes_detail

// Whole groups by lanes, and the rest as one more group copied into a
// buffer of its own, the lanes past the end zero: a vertex by the scalar loop
// costs several times its share of a group, and a zero vertex (zero normal)
// is lit by no light, so its lane calls no power.
inline void ProcessVertexLanes(const VertexPipeline& pipe, const uint8_t* data, uint32_t stride, uint32_t count,
                               ClipVertex* out) {
  uint32_t i = 0;
  for (; i + kLanes <= count; i += kLanes) {
    vertex_lanes_detail::ProcessGroup(pipe, data + static_cast<size_t>(i) * stride, stride, out + i);
  }
  if (i == count) return;
  // Every vertex format the decoder accepts is smaller (184 bytes at most).
  constexpr uint32_t kMaxVertexBytes = 256;
  const uint32_t size = pipe.layout.size;  // the bytes of a vertex the lanes read
  const uint32_t rest = count - i;
  if (size > kMaxVertexBytes) {
    ProcessVerticesScalar(pipe, data + static_cast<size_t>(i) * stride, stride, rest, out + i);
    return;
  }
  alignas(64) uint8_t group[kLanes * kMaxVertexBytes];
  for (uint32_t k = 0; k < rest; ++k) std::memcpy(group + k * size, data + static_cast<size_t>(i + k) * stride, size);
  std::memset(group + rest * size, 0, (kLanes - rest) * size);
  ClipVertex results[kLanes];
  vertex_lanes_detail::ProcessGroup(pipe, group, size, results);
  std::memcpy(out + i, results, rest * sizeof(ClipVertex));
}

}  // namespace SOFT_ISA
}  // namespace soft
