// tile_loop.h — the tile loop for triangles, as templates over the depth
// mode, the planes in use and the lit-colour-only case, and the helpers it
// shares with the per-pixel paths. Included once per instruction set
// (kernels_base.cpp, kernels_avx2.cpp, kernels_avx512.cpp: four, eight and
// sixteen lanes) and by raster.cpp for the shared helpers; every build
// gives the same bits.
//
// Cost of a triangle in a tile (on a fine mesh most are a few pixels, so
// the fixed part matters as much as the per-pixel one): once, the edge
// values at the box's corner, each used plane anchored at the tile's corner
// and, per group column, each plane's ddx * lx and the columns inside the
// box; per row (or pair of rows, with sixteen lanes), three vector adds for
// the edges and one multiply-add per vector of planes (with pairs, two and
// a permute per plane); per lane group (one per row or pair for boxes up to
// a group wide), a sign test for coverage, one depth load and compare, one
// divide for w, a broadcast, an add and a multiply per used attribute, the
// shading, and two blended stores. Nothing else runs per pixel.
#pragma once

#include <cstdint>

#include "soft/isa.h"
#include "soft/kernels.h"
#include "soft/pipeline_types.h"
#include "soft/shade.h"
#include "soft/simd.h"

namespace soft {


inline namespace SOFT_ISA {

// Code here is built for two instruction sets; it calls no template or
// inline function from outside this namespace that the compiler might keep
// out of line (a shared copy could come from either build), hence these
// instead of std::min and std::max.
template <class T>
inline T Lower(T a, T b) {
  return a < b ? a : b;
}
template <class T>
inline T Upper(T a, T b) {
  return a > b ? a : b;
}

// [SECTION] Shared pieces

inline uint32_t UsedPlanes(const DrawState& s) { return s.planeMask | PlaneBit(kPlaneInvW) | PlaneBit(kPlaneZ); }

// Planes re-anchored at the tile's top-left pixel. The offsets from the
// triangle's reference point are exact in float (whole pixels minus
// 1/256-pixel positions, both below 2^14).
struct TilePlanes {
  float base[kPlaneCount];
  float ddx[kPlaneCount];
  float ddy[kPlaneCount];
};

inline TilePlanes AnchorPlanes(const TriangleSetup& t, uint32_t used, int tileX, int tileY) {
  TilePlanes p;
  const float ox = static_cast<float>(tileX) - t.x0;
  const float oy = static_cast<float>(tileY) - t.y0;
  for (int k = 0; k < kPlaneCount; ++k) {
    if (!(used & PlaneBit(k))) {
      p.base[k] = p.ddx[k] = p.ddy[k] = 0.0f;
      continue;
    }
    p.base[k] = t.plane[k][0] + t.plane[k][1] * ox + t.plane[k][2] * oy;
    p.ddx[k] = t.plane[k][1];
    p.ddy[k] = t.plane[k][2];
  }
  return p;
}

inline IV DepthPasses(uint32_t func, FV z, FV stored) {
  switch (func) {
    case D3DCMP_NEVER:
      return SplatI(0);
    case D3DCMP_LESS:
      return z < stored;
    case D3DCMP_EQUAL:
      return z == stored;
    case D3DCMP_GREATER:
      return z > stored;
    case D3DCMP_NOTEQUAL:
      return z != stored;
    case D3DCMP_GREATEREQUAL:
      return z >= stored;
    case D3DCMP_ALWAYS:
      return SplatI(-1);
    default:  // D3DCMP_LESSEQUAL
      return z <= stored;
  }
}

inline bool DepthPasses(uint32_t func, float z, float stored) {
  switch (func) {
    case D3DCMP_NEVER:
      return false;
    case D3DCMP_LESS:
      return z < stored;
    case D3DCMP_EQUAL:
      return z == stored;
    case D3DCMP_GREATER:
      return z > stored;
    case D3DCMP_NOTEQUAL:
      return z != stored;
    case D3DCMP_GREATEREQUAL:
      return z >= stored;
    case D3DCMP_ALWAYS:
      return true;
    default:
      return z <= stored;
  }
}

// One pixel from plane values q (1/w, depth, attr / w): depth test, shading,
// writes. The scalar twin of the tile loop's body.
inline void ShadeOnePixel(const DrawState& s, const float* q, bool linear, bool alphaOne, uint32_t* colour,
                   float* depth) {
  const float z = Saturate(q[kPlaneZ]);
  if (s.depth != DepthMode::kOff && !DepthPasses(s.depthFunc, z, *depth)) return;
  const float w = 1.0f / q[kPlaneInvW];
  float attr[kAttrCount];
  const uint32_t used = s.planeMask;
  for (int p = kPlaneR; p < kPlaneCount; ++p) attr[AttrIndex(p)] = (used & PlaneBit(p)) ? q[p] * w : 0.0f;
  *colour = static_cast<uint32_t>(ShadePixels<float>(s, attr, linear, alphaOne, true));
  if (s.depth == DepthMode::kTestWrite) *depth = z;
}

struct Rect {
  int x0, y0, x1, y1;  // inclusive
};

inline Rect TileRect(int tileX, int tileY, const RenderTarget& target) {
  return Rect{tileX, tileY, Lower(tileX + kTileSize, target.width) - 1,
              Lower(tileY + kTileSize, target.height) - 1};
}

// [SECTION] Triangles: the tile loop

// True when no edge's a or b reaches 2^15 (1/256-pixel units): the
// triangle's vertices lie within 128 pixels of each other in both axes.
inline bool ShortEdges(const TriangleSetup& t) {
  uint32_t bits = 0;
  for (const EdgeEquation& e : t.edge) {
    bits |= static_cast<uint32_t>(e.a + (1 << 15)) | static_cast<uint32_t>(e.b + (1 << 15));
  }
  return bits < (1u << 16);
}

// Per edge over the box [x0, x1] x [y0, y1]: false when no pixel centre of
// the box is inside; else accepts the box whole for an edge (a, b, origin =
// 0) or steps the edge in int32 (an edge crossing a 64-pixel tile changes by
// less than 2^30 over it). origin is the edge's value at (x0, y0).
inline bool StepEdgesOverBox(const TriangleSetup& t, int x0, int y0, int x1, int y1, int32_t* ea, int32_t* eb,
                             int32_t* origin) {
  for (int k = 0; k < 3; ++k) {
    const EdgeEquation& e = t.edge[k];
    const int64_t v = static_cast<int64_t>(e.a) * x0 + static_cast<int64_t>(e.b) * y0 + e.c;
    const int64_t sx = static_cast<int64_t>(e.a) * (x1 - x0);
    const int64_t sy = static_cast<int64_t>(e.b) * (y1 - y0);
    const int64_t hi = v + Upper<int64_t>(0, sx) + Upper<int64_t>(0, sy);
    const int64_t lo = v + Lower<int64_t>(0, sx) + Lower<int64_t>(0, sy);
    if (hi < 0) return false;
    if (lo >= 0) {
      ea[k] = eb[k] = origin[k] = 0;
    } else {
      ea[k] = e.a;
      eb[k] = e.b;
      origin[k] = static_cast<int32_t>(v);
    }
  }
  return true;
}

// The shape of a lane group: with sixteen lanes, 8 columns of 2 rows (the
// water's triangles are rows of 10 to 30 pixels, which a row of sixteen
// would leave half empty); else one row of kLanes (4 columns of 2 rows for
// AVX2 ran 11 % more instructions in the loop and measured slower). For
// sixteen lanes, 4 x 4 would fill more lanes (64 % against 55 % on
// triangles of the water's size) with half the row set-ups, but a group
// then stores four pieces of colour and four of depth instead of two and
// two, and the frame measured about 8 % slower.
#if defined(__AVX512F__)
constexpr int kGroupRows = 2;
#else
constexpr int kGroupRows = 1;
#endif
constexpr int kGroupColumns = kLanes / kGroupRows;
constexpr int kGroupColumnShift = kGroupColumns == 16 ? 4 : kGroupColumns == 8 ? 3 : 2;
static_assert(1 << kGroupColumnShift == kGroupColumns, "group columns are a power of two");
// The modulated texture's lane groups are shaded in batches of up to this
// many rows of groups (pairs of rows with sixteen lanes), ended early once
// this many groups wait (Pebbles 1920x1080, one thread, sixteen lanes:
// batches of one pair of rows took 4 % less time a frame, of four pairs
// and eight groups 14 %, eight and sixteen ~16 %, sixteen and 24 no more;
// eight lanes, eight rows and sixteen groups: 16 %).
constexpr int kBatchRowPairs = 8;
constexpr int kFlushGroups = 16;

// A batch's lane groups waiting for their texels, filed by how they read
// them: those whose pairs lie in their footprint from the front of the
// order, the others from the back, so that the batch is finished in two
// loops whose branches follow.
template <class Group, int kMost>
struct GroupsByTexelRead {
  static_assert(kMost <= 256, "the order list holds bytes");
  Group groups[kMost];
  uint8_t order[kMost];
  int footprints = 0, gathers = 0;

  int Count() const { return footprints + gathers; }
  // The next group's place; File files it.
  Group& Next() { return groups[Count()]; }
  void File(bool footprint) {
    order[footprint ? footprints : kMost - 1 - gathers] = static_cast<uint8_t>(Count());
    footprints += footprint;
    gathers += !footprint;
  }
  // Every footprint group, then every other, and the batch is empty again.
  template <class Footprint, class Gather>
  __attribute__((always_inline)) void Finish(Footprint footprint, Gather gather) {
    for (int i = 0; i < footprints; ++i) footprint(groups[order[i]]);
    for (int i = 0; i < gathers; ++i) gather(groups[order[kMost - 1 - i]]);
    footprints = gathers = 0;
  }
};

#if defined(__AVX512F__)
// Lane k of plane in the first half, of lower in the second: plane's value
// in the pair's upper row (from upper, whose lane p holds plane p) and in
// its lower row.
inline FV PairLanes(FV upper, FV lower, int plane) {
  const __m512i index = _mm512_setr_epi32(0, 0, 0, 0, 0, 0, 0, 0, 16, 16, 16, 16, 16, 16, 16, 16);
  return reinterpret_cast<FV>(_mm512_permutex2var_ps(reinterpret_cast<__m512>(upper),
                                                     _mm512_add_epi32(index, _mm512_set1_epi32(plane)),
                                                     reinterpret_cast<__m512>(lower)));
}

// Eight floats from each of two rows (top in the first half).
inline FV LoadRows(const float* top, const float* bottom) {
  return reinterpret_cast<FV>(
      _mm512_insertf32x8(_mm512_castps256_ps512(_mm256_loadu_ps(top)), _mm256_loadu_ps(bottom), 1));
}

// The live lanes of v into two rows of eight (the first half to top). With
// top and bottom the same row, the second half's lanes must be dead.
inline void StoreRows(uint32_t* top, uint32_t* bottom, __mmask16 m, IV v) {
  const __m512i w = reinterpret_cast<__m512i>(v);
  _mm256_mask_storeu_epi32(top, static_cast<__mmask8>(m), _mm512_castsi512_si256(w));
  _mm256_mask_storeu_epi32(bottom, static_cast<__mmask8>(m >> 8), _mm512_extracti64x4_epi64(w, 1));
}
// Two rows of eight whole (the first half to top), the lower one first: with
// top and bottom the same row, the second half holds that row as it was
// and the first half's lanes win. Whole stores, unlike masked ones, let the
// next triangle's loads of the same pixels take the data from the store.
inline void StoreWholeRows(float* top, float* bottom, FV v) {
  const __m512 w = reinterpret_cast<__m512>(v);
  _mm256_storeu_ps(bottom, _mm512_extractf32x8_ps(w, 1));
  _mm256_storeu_ps(top, _mm512_castps512_ps256(w));
}
#endif

// A lane group's attributes from its plane values at(plane): w = 1 / (1/w),
// then each attribute the loop reads, attr / w times w. The alpha is left
// out when it is known to be 1.
template <bool kSpecular, bool kTexture, class At>
__attribute__((always_inline)) inline void InterpolateAttributesWith(At at, FV w, bool alphaOne, FV* attr) {
  auto eval = [&](int plane) { attr[AttrIndex(plane)] = at(plane) * w; };
  eval(kPlaneR);
  eval(kPlaneG);
  eval(kPlaneB);
  if (!alphaOne) eval(kPlaneA);
  if constexpr (kSpecular) {
    eval(kPlaneSR);
    eval(kPlaneSG);
    eval(kPlaneSB);
  }
  if constexpr (kTexture) {
    eval(kPlaneU);
    eval(kPlaneV);
  }
}
template <bool kSpecular, bool kTexture, class At>
__attribute__((always_inline)) inline void InterpolateAttributes(At at, bool alphaOne, FV* attr) {
  InterpolateAttributesWith<kSpecular, kTexture>(at, SplatF(1.0f) / at(kPlaneInvW), alphaOne, attr);
}

// kLitOnly: the draw's colour is its lit vertex colour (LitColourOnly) and
// its depth function LESSEQUAL, the water's common case, known at compile
// time so the lane group's code has no choices left in it; kModulated the
// same for the textured case (ModulatedClampedTexture, depth LESSEQUAL).
// kAlphaOne (only with kLitOnly or kModulated): the triangle's alpha is 1
// at every corner, so every pixel's alpha byte is 255.
template <DepthMode kDepth, bool kSpecular, bool kTexture, bool kLitOnly, bool kAlphaOne, bool kModulated = false>
void FillTriangle(const TriangleSetup& t, const DrawState& s, int tileX, int tileY, const RenderTarget& targetIn,
                  const Rect& box) {
  // A local copy: the pixel stores would make the compiler reload the row views' fields every row.
  const RenderTarget target = targetIn;
  const int x0 = box.x0, x1 = box.x1, y0 = box.y0, y1 = box.y1;
  int32_t ea[3], eb[3], origin[3];
  if (ShortEdges(t)) {
    // The vertices lie within 128 pixels of each other, so near the box
    // (which lies inside their bounding box) every edge value is below 2^24:
    // each edge is stepped as it is.
    for (int k = 0; k < 3; ++k) {
      const EdgeEquation& e = t.edge[k];
      ea[k] = e.a;
      eb[k] = e.b;
      origin[k] = static_cast<int32_t>(static_cast<int64_t>(e.a) * x0 + static_cast<int64_t>(e.b) * y0 + e.c);
    }
  } else if (!StepEdgesOverBox(t, x0, y0, x1, y1, ea, eb, origin)) {
    return;
  }

  // Only the planes this build of the loop reads are anchored and stepped.
  constexpr uint32_t kRead = PlaneBit(kPlaneInvW) | PlaneBit(kPlaneZ) | PlaneBit(kPlaneR) | PlaneBit(kPlaneG) |
                             PlaneBit(kPlaneB) | (kAlphaOne ? 0u : PlaneBit(kPlaneA)) |
                             (kSpecular ? PlaneBit(kPlaneSR) | PlaneBit(kPlaneSG) | PlaneBit(kPlaneSB) : 0u) |
                             (kTexture ? PlaneBit(kPlaneU) | PlaneBit(kPlaneV) : 0u);
  const bool linear = t.minify ? s.sampler.minLinear : s.sampler.magLinear;
  const bool alphaOne = kAlphaOne || (t.alphaOne && !s.generic);

  // A lane group is kGroupColumns pixels of kGroupRows rows (lane k at
  // column k % kGroupColumns of row k / kGroupColumns). A box takes the
  // fewest groups a row (or pair of rows) its width allows, wherever it
  // lies: its groups start at the box's left edge, or further left where
  // they would reach past the tile's pixels of the row (the next ones are
  // another tile's, drawn by another thread; the pitch and the tile size are
  // multiples of kLanes, so they start in the tile). Groups on column
  // boundaries instead took more of them for the water's boxes of 9 to 30
  // pixels, and the frame measured 1.5-2.5 % slower (8 or 16 lanes; no
  // difference with 4).
  const int cxStart =
      Lower(x0, Lower(tileX + kTileSize, target.pitch) - ((x1 - x0) / kGroupColumns + 1) * kGroupColumns);
  const int groups = (x1 - cxStart) / kGroupColumns + 1;  // at most kTileSize / kGroupColumns
  const IV lanes = LaneIndex();
  const IV laneColumn = lanes & SplatI(kGroupColumns - 1);
  const IV laneRow = lanes >> kGroupColumnShift;  // 0 with one row a group
  const FV laneColumnF = ToFloat(laneColumn);

  // The planes anchored at the tile's corner as AnchorPlanes does: base and
  // ddy of plane k in lane k of a few vectors, so one multiply-add per
  // vector gives every plane's value at a row's start; only the planes this
  // build of the loop reads (the others stay 0).
  constexpr int kPlaneVectors = (kPlaneCount + kLanes - 1) / kLanes;
  const uint32_t used = UsedPlanes(s) & kRead;
  const float ox = static_cast<float>(tileX) - t.x0;
  const float oy = static_cast<float>(tileY) - t.y0;
#if defined(__AVX512F__)
  // With sixteen lanes, one vector per column of the planes' (value, ddx,
  // ddy): a two-register permute of their first 32 floats each (the 33rd,
  // the last plane's ddy, comes from a one-lane load), then in each lane the
  // same operations as the scalar form below; planes left out are 0.
  static_assert(kPlaneCount * 3 == 2 * kLanes + 1, "the planes' columns are 32 floats and one");
  alignas(sizeof(FV)) float base[kLanes];
  alignas(sizeof(FV)) float ddy[kLanes];
  alignas(sizeof(FV)) float ddx[kLanes];
  {
    const float* p = &t.plane[0][0];
    const __m512 v0 = _mm512_loadu_ps(p);
    const __m512 v1 = _mm512_loadu_ps(p + 16);
    const __m512 last = _mm512_maskz_loadu_ps(1, p + 32);
    const __m512i i0 = _mm512_setr_epi32(0, 3, 6, 9, 12, 15, 18, 21, 24, 27, 30, 0, 0, 0, 0, 0);
    const FV c0 = reinterpret_cast<FV>(_mm512_permutex2var_ps(v0, i0, v1));
    const FV c1 = reinterpret_cast<FV>(_mm512_permutex2var_ps(v0, _mm512_add_epi32(i0, _mm512_set1_epi32(1)), v1));
    const FV c2 = reinterpret_cast<FV>(_mm512_mask_broadcastss_ps(
        _mm512_permutex2var_ps(v0, _mm512_add_epi32(i0, _mm512_set1_epi32(2)), v1), 1 << 10,
        _mm512_castps512_ps128(last)));
    const FV b = c0 + c1 * SplatF(ox) + c2 * SplatF(oy);
    const __mmask16 keep = static_cast<__mmask16>(used);
    StoreF(base, reinterpret_cast<FV>(_mm512_maskz_mov_ps(keep, reinterpret_cast<__m512>(b))));
    StoreF(ddy, reinterpret_cast<FV>(_mm512_maskz_mov_ps(keep, reinterpret_cast<__m512>(c2))));
    StoreF(ddx, reinterpret_cast<FV>(_mm512_maskz_mov_ps(keep, reinterpret_cast<__m512>(c1))));
  }
#else
  alignas(sizeof(FV)) float base[kPlaneVectors * kLanes] = {};
  alignas(sizeof(FV)) float ddy[kPlaneVectors * kLanes] = {};
  float ddx[kPlaneCount];
  for (int k = 0; k < kPlaneCount; ++k) {
    if (!(kRead & PlaneBit(k))) continue;
    float b = 0.0f, dx = 0.0f, dy = 0.0f;
    if (used & PlaneBit(k)) {
      b = t.plane[k][0] + t.plane[k][1] * ox + t.plane[k][2] * oy;
      dx = t.plane[k][1];
      dy = t.plane[k][2];
    }
    base[k] = b;
    ddy[k] = dy;
    ddx[k] = dx;
  }
#endif

  // Per lane group of a row, the same on every row: each plane's ddx * lx
  // and the columns inside the box.
  struct Column {
    FV dx[kPlaneCount];
    IV inside;
  };
  Column columns[kTileSize / kGroupColumns];
#if defined(__AVX512F__)
  __mmask16 insideMask[kTileSize / kGroupColumns];
#endif
  for (int g = 0; g < groups; ++g) {
    const int cx = cxStart + g * kGroupColumns;
    const FV lx = SplatF(static_cast<float>(cx - tileX)) + laneColumnF;
    for (int k = 0; k < kPlaneCount; ++k) {
      if (kRead & PlaneBit(k)) columns[g].dx[k] = SplatF(ddx[k]) * lx;
    }
    const IV column = SplatI(cx) + laneColumn;
#if defined(__AVX512F__)
    // Straight into a mask register, which is what the groups read.
    const __m512i c = reinterpret_cast<__m512i>(column);
    insideMask[g] =
        _mm512_mask_cmple_epi32_mask(_mm512_cmpge_epi32_mask(c, _mm512_set1_epi32(x0)), c, _mm512_set1_epi32(x1));
#else
    columns[g].inside = (column >= SplatI(x0)) & (column <= SplatI(x1));
#endif
  }

  // Edge values of the first group of row y0, stepped by b * kGroupRows per
  // group row and by a * kGroupColumns per group.
  IV rowEdge[3], edgeDy[3], edgeDx[3];
  for (int k = 0; k < 3; ++k) {
    rowEdge[k] = SplatI(origin[k] + ea[k] * (cxStart - x0)) + SplatI(ea[k]) * laneColumn + SplatI(eb[k]) * laneRow;
    edgeDy[k] = SplatI(eb[k] * kGroupRows);
    edgeDx[k] = SplatI(ea[k] * kGroupColumns);
  }

  // Planes not evaluated below read as 0 (only the full cascade reads
  // them all); set one by one, which is cheaper per triangle than clearing
  // the array.
  FV attr[kAttrCount];
  attr[AttrIndex(kPlaneA)] = SplatF(0.0f);
  if constexpr (!kSpecular) {
    attr[AttrIndex(kPlaneSR)] = attr[AttrIndex(kPlaneSG)] = attr[AttrIndex(kPlaneSB)] = SplatF(0.0f);
  }
  if constexpr (!kTexture) attr[AttrIndex(kPlaneU)] = attr[AttrIndex(kPlaneV)] = SplatF(0.0f);
  constexpr ShadeKnown kKnown{kLitOnly, (kLitOnly || kModulated) && kSpecular, kAlphaOne, kModulated};
  // A local copy: the stores below would make the compiler reload s.texture's fields every group.
  const TextureView texture = s.texture;

#if defined(__AVX512F__)
  if constexpr (kGroupRows == 2) {
    static_assert(kPlaneCount <= kLanes, "one vector holds every plane's row value");
    // The row values of a pair of rows, one vector per plane: the upper row's
    // in the first kGroupColumns lanes, the lower row's in the rest. Each lane
    // adds its column's ddx * lx to them, as a one-row group would.
    // Lane masks are kept in mask registers here: a lane's bit is set when
    // the lane is live.
    const __mmask16* inside = insideMask;
    // The modulated texture's groups (with a depth test) in two passes over
    // a batch of pairs of rows: the first tests depth, writes it and finds
    // each group's texel pairs, the second shades the groups whose pairs lie
    // in their footprint, then those that gather theirs. About half of the
    // groups on the water take each way, in no pattern, so one pass with the
    // choice in it mispredicted a branch every other group and each group
    // waited on its own loads; sorted, each loop's branches follow, and the
    // groups' loads overlap. The groups of a triangle cover pixels of their
    // own and read only earlier triangles' depth and colour, so the order
    // changes no bit.
    constexpr int kMaxGroups = kTileSize / kGroupColumns;
    constexpr int kSlots = kModulated ? kBatchRowPairs : 1;
    // A batch ends after the pair of rows that brings it to kFlushGroups.
    constexpr int kPendingMost = kModulated ? kFlushGroups - 1 + kMaxGroups : 1;
    struct Slot {
      FV row[kPlaneSB - kPlaneR + 1];  // the shading planes' values on the pair of rows
      uint32_t* colour;
      int colourDown;
    };
    struct Pending {
      BorderedPairs pairs;
      FV w;
      int g;
      int slot;
      __mmask16 live;
    };
    Slot slots[kSlots];
    GroupsByTexelRead<Pending, kPendingMost> pending;
    int slotsUsed = 0;
    [[maybe_unused]] auto finish = [&](const Pending& e, const TexelLanes<FV>& tex) __attribute__((always_inline)) {
      const FV* dx = columns[e.g].dx;
      const Slot& slot = slots[e.slot];
      auto at = [&](int plane) { return slot.row[plane - kPlaneR] + dx[plane]; };
      InterpolateAttributesWith<kSpecular, false>(at, e.w, alphaOne, attr);
      const IV colour = ShadeWithTexels<FV, kKnown>(s, attr, alphaOne, tex);
      uint32_t* c = slot.colour + e.g * kGroupColumns;
      StoreRows(c, c + slot.colourDown, e.live, colour);
    };
    [[maybe_unused]] auto flush = [&]() __attribute__((always_inline)) {
      pending.Finish([&](const Pending& e) { finish(e, FootprintTexels(texture, e.pairs, false)); },
                     [&](const Pending& e) {
                       finish(e, GatheredTexels(texture, e.pairs, false,
                                                reinterpret_cast<IV>(_mm512_movm_epi32(e.live))));
                     });
      slotsUsed = 0;
    };
    for (int y = y0; y <= y1; y += 2) {
      const bool lower = y < y1;  // the pair's second row is in the box
      const FV ly = SplatF(static_cast<float>(y - tileY));
      const FV ly1 = SplatF(static_cast<float>(y + 1 - tileY));
      const FV rowUpper = LoadF(base) + LoadF(ddy) * ly;
      const FV rowLower = LoadF(base) + LoadF(ddy) * ly1;
      FV pairRow[kPlaneCount];
      for (int k = 0; k < kPlaneCount; ++k) {
        if (kRead & PlaneBit(k)) pairRow[k] = PairLanes(rowUpper, rowLower, k);
      }
      // Without a second row, the lower half reads the upper row again and
      // writes nothing.
      const __mmask16 rowsLive = lower ? 0xFFFF : 0x00FF;
      uint32_t* colourAt = target.colour.At(cxStart, y);
      float* depthAt = target.depth.At(cxStart, y);
      const int colourDown = lower ? target.colour.stride : 0;
      const int depthDown = lower ? target.depth.stride : 0;

      // The depth test z <= stored on the live lanes (false when either is
      // NaN, as DepthPasses), and the passing lanes' depths written.
      auto lessEqual = [&](__mmask16 live, FV z, FV stored) __attribute__((always_inline)) {
        return _mm512_mask_cmp_ps_mask(live, reinterpret_cast<__m512>(z), reinterpret_cast<__m512>(stored),
                                       _CMP_LE_OQ);
      };
      auto writeDepth = [&](__mmask16 live, FV z, FV stored) __attribute__((always_inline)) {
        if constexpr (kDepth == DepthMode::kTestWrite) {
          const FV written = reinterpret_cast<FV>(
              _mm512_mask_blend_ps(live, reinterpret_cast<__m512>(stored), reinterpret_cast<__m512>(z)));
          StoreWholeRows(depthAt, depthAt + depthDown, written);
        }
      };

      auto group = [&](__mmask16 live, const FV* dx) __attribute__((always_inline)) {
        auto at = [&](int plane) { return pairRow[plane] + dx[plane]; };
        FV z = SplatF(0.0f);
        FV stored = SplatF(0.0f);
        if constexpr (kDepth != DepthMode::kOff) {
          z = Saturate(at(kPlaneZ));
          stored = LoadRows(depthAt, depthAt + depthDown);
          if constexpr (kLitOnly || kModulated) {
            live = lessEqual(live, z, stored);
          } else {
            live &= ToMask(DepthPasses(s.depthFunc, z, stored));
          }
          if (live == 0) return;
        }
        const IV liveLanes = reinterpret_cast<IV>(_mm512_movm_epi32(live));
        InterpolateAttributes<kSpecular, kTexture>(at, alphaOne, attr);
        const IV colour = ShadePixels<FV, kKnown>(s, texture, attr, linear, alphaOne, liveLanes);
        StoreRows(colourAt, colourAt + colourDown, live, colour);
        writeDepth(live, z, stored);
      };

      // This pair of rows' shading planes and colour rows, for the second pass.
      const int slotIndex = slotsUsed;
      if constexpr (kModulated && kDepth != DepthMode::kOff) {
        Slot& slot = slots[slotIndex];
        for (int k = kPlaneR; k <= kPlaneSB; ++k) {
          if (kRead & PlaneBit(k)) slot.row[k - kPlaneR] = pairRow[k];
        }
        slot.colour = colourAt;
        slot.colourDown = colourDown;
        ++slotsUsed;
      }
      [[maybe_unused]] auto prepare = [&](__mmask16 live, int g) __attribute__((always_inline)) {
        const FV* dx = columns[g].dx;
        auto at = [&](int plane) { return pairRow[plane] + dx[plane]; };
        const FV z = Saturate(at(kPlaneZ));
        const FV stored = LoadRows(depthAt, depthAt + depthDown);
        live = lessEqual(live, z, stored);
        if (live == 0) return;
        writeDepth(live, z, stored);
        const FV w = SplatF(1.0f) / at(kPlaneInvW);
        Pending& e = pending.Next();
        e.pairs = FindBorderedPairs(texture, D3DTADDRESS_CLAMP, D3DTADDRESS_CLAMP, at(kPlaneU) * w,
                                    at(kPlaneV) * w, live);
        e.w = w;
        e.g = g;
        e.slot = slotIndex;
        e.live = live;
        pending.File(e.pairs.footprint);
      };
      IV e0 = rowEdge[0], e1 = rowEdge[1], e2 = rowEdge[2];
      for (int k = 0; k < 3; ++k) rowEdge[k] += edgeDy[k];
      // Each row's pixels inside the triangle are one run (the triangle is
      // convex), but the two rows' runs may lie apart (a sliver flatter than
      // a pixel a row): the pair ends at a group with no pixel inside once
      // both of its rows have had some (the one row, without a second).
      uint32_t seen = 0;  // the lanes live in any group so far
      for (int g = 0;;) {
        // Inside every edge: the sign bits of e0 | e1 | e2 clear.
        const __mmask16 live = _kandn_mask16(ToMask(e0 | e1 | e2), _kand_mask16(inside[g], rowsLive));
        const uint32_t bits = live;
        if (bits != 0) {
          if constexpr (kModulated && kDepth != DepthMode::kOff) {
            prepare(live, g);
          } else {
            group(live, columns[g].dx);
          }
          seen |= bits;
        } else if ((seen & 0xFFu) != 0 && (seen > 0xFFu || !lower)) {
          break;
        }
        if (++g == groups) break;
        colourAt += kGroupColumns;
        depthAt += kGroupColumns;
        e0 += edgeDx[0];
        e1 += edgeDx[1];
        e2 += edgeDx[2];
      }
      if constexpr (kModulated && kDepth != DepthMode::kOff) {
        if (slotsUsed == kSlots || pending.Count() >= kFlushGroups) flush();
      }
    }
    if constexpr (kModulated && kDepth != DepthMode::kOff) {
      if (slotsUsed != 0) flush();
    }
  } else
#endif
  {
#if defined(__AVX2__) && !defined(__AVX512F__)
    // The modulated texture's groups (with a depth test) in two passes over
    // a batch of rows, as the sixteen-lane loop does above.
    constexpr bool kTwoPasses = kModulated && kDepth != DepthMode::kOff;
    constexpr int kMaxGroups = kTileSize / kGroupColumns;
    constexpr int kSlots = kTwoPasses ? kBatchRowPairs : 1;
    constexpr int kPendingMost = kTwoPasses ? kFlushGroups - 1 + kMaxGroups : 1;
    struct Slot {
      float row[kPlaneSB - kPlaneR + 1];  // the shading planes' values at the row's start
      uint32_t* colour;
    };
    struct Pending {
      BorderedPairs pairs;
      FV w;
      IV live;
      int g;
      int slot;
    };
    Slot slots[kSlots];
    GroupsByTexelRead<Pending, kPendingMost> pending;
    int slotsUsed = 0;
    [[maybe_unused]] auto finish = [&](const Pending& e, const TexelLanes<FV>& tex) __attribute__((always_inline)) {
      const FV* dx = columns[e.g].dx;
      const Slot& slot = slots[e.slot];
      auto at = [&](int plane) { return SplatF(slot.row[plane - kPlaneR]) + dx[plane]; };
      InterpolateAttributesWith<kSpecular, false>(at, e.w, alphaOne, attr);
      const IV colour = ShadeWithTexels<FV, kKnown>(s, attr, alphaOne, tex);
      uint32_t* c = slot.colour + e.g * kGroupColumns;
      StoreI(c, Select(e.live, colour, LoadI(c)));
    };
    [[maybe_unused]] auto flush = [&]() __attribute__((always_inline)) {
      pending.Finish([&](const Pending& e) { finish(e, FootprintTexels(texture, e.pairs, false)); },
                     [&](const Pending& e) { finish(e, GatheredTexels(texture, e.pairs, false, e.live)); });
      slotsUsed = 0;
    };
#endif
    for (int y = y0; y <= y1; ++y) {
      // Every plane's value at the row's start, base + ddy * ly (lane k holds
      // plane k).
      const FV ly = SplatF(static_cast<float>(y - tileY));
      alignas(sizeof(FV)) float row[kPlaneVectors * kLanes];
      for (int j = 0; j < kPlaneVectors; ++j) {
        StoreF(row + j * kLanes, LoadF(base + j * kLanes) + LoadF(ddy + j * kLanes) * ly);
      }
      // Read back from memory below: a broadcast load per plane and group is
      // cheaper than the compiler's shuffles of the vector just stored.
      asm("" : : "r"(row) : "memory");
      uint32_t* colourAt = target.colour.At(cxStart, y);
      float* depthAt = target.depth.At(cxStart, y);
#if defined(__AVX2__) && !defined(__AVX512F__)
      // This row's shading planes and colour row, for the second pass.
      const int slotIndex = slotsUsed;
      if constexpr (kTwoPasses) {
        Slot& slot = slots[slotIndex];
        for (int k = kPlaneR; k <= kPlaneSB; ++k) slot.row[k - kPlaneR] = row[k];
        slot.colour = colourAt;
        ++slotsUsed;
      }
      [[maybe_unused]] auto prepare = [&](IV live, int g) __attribute__((always_inline)) {
        const FV* dx = columns[g].dx;
        auto at = [&](int plane) { return SplatF(row[plane]) + dx[plane]; };
        const FV z = Saturate(at(kPlaneZ));
        const FV stored = LoadF(depthAt);
        live &= DepthPasses(uint32_t{D3DCMP_LESSEQUAL}, z, stored);
        if (!Any(live)) return;
        if constexpr (kDepth == DepthMode::kTestWrite) StoreF(depthAt, Select(live, z, stored));
        const FV w = SplatF(1.0f) / at(kPlaneInvW);
        Pending& e = pending.Next();
        e.pairs = FindBorderedPairs(texture, D3DTADDRESS_CLAMP, D3DTADDRESS_CLAMP, at(kPlaneU) * w,
                                    at(kPlaneV) * w);
        e.w = w;
        e.live = live;
        e.g = g;
        e.slot = slotIndex;
        pending.File(e.pairs.footprint);
      };
#endif

      // One lane group at colourAt, depthAt: dx[k] is the plane's ddx * lx
      // there.
      auto group = [&](IV live, const FV* dx) __attribute__((always_inline)) {
        auto at = [&](int plane) { return SplatF(row[plane]) + dx[plane]; };
        FV z = SplatF(0.0f);
        FV stored = SplatF(0.0f);
        if constexpr (kDepth != DepthMode::kOff) {
          z = Saturate(at(kPlaneZ));
          stored = LoadF(depthAt);
          live &= DepthPasses(kLitOnly || kModulated ? uint32_t{D3DCMP_LESSEQUAL} : s.depthFunc, z, stored);
          if (!Any(live)) return;
        }
        InterpolateAttributes<kSpecular, kTexture>(at, alphaOne, attr);
        const IV colour = ShadePixels<FV, kKnown>(s, texture, attr, linear, alphaOne, live);
        StoreI(colourAt, Select(live, colour, LoadI(colourAt)));
        if constexpr (kDepth == DepthMode::kTestWrite) StoreF(depthAt, Select(live, z, stored));
      };

      IV e0 = rowEdge[0], e1 = rowEdge[1], e2 = rowEdge[2];
      for (int k = 0; k < 3; ++k) rowEdge[k] += edgeDy[k];
      // A row's pixels inside the triangle are one run (the triangle is
      // convex): after a group with some of them, a group with none ends it.
      bool inRun = false;
      for (int g = 0;;) {
        const IV live = NonNegative(e0 | e1 | e2) & columns[g].inside;
        if (Any(live)) {
#if defined(__AVX2__) && !defined(__AVX512F__)
          if constexpr (kTwoPasses) {
            prepare(live, g);
          } else {
            group(live, columns[g].dx);
          }
#else
          group(live, columns[g].dx);
#endif
          inRun = true;
        } else if (inRun) {
          break;
        }
        if (++g == groups) break;
        colourAt += kLanes;
        depthAt += kLanes;
        e0 += edgeDx[0];
        e1 += edgeDx[1];
        e2 += edgeDx[2];
      }
#if defined(__AVX2__) && !defined(__AVX512F__)
      if constexpr (kTwoPasses) {
        if (slotsUsed == kSlots || pending.Count() >= kFlushGroups) flush();
      }
#endif
    }
#if defined(__AVX2__) && !defined(__AVX512F__)
    if constexpr (kTwoPasses) {
      if (slotsUsed != 0) flush();
    }
#endif
  }
}

template <DepthMode kDepth, bool kSpecular, bool kTexture, bool kLitOnly, bool kModulated = false>
void FillTile(const TriangleSetup* items, const uint32_t* order, uint32_t count, const DrawState& s, int tileX,
              int tileY, const RenderTarget& target) {
  const Rect tile = TileRect(tileX, tileY, target);
  for (uint32_t k = 0; k < count; ++k) {
    // The triangles were set up a while ago, most of them out of this
    // core's caches by now: fetch the next but one while this one is drawn.
    if (k + 2 < count) {
      const char* next = reinterpret_cast<const char*>(items + order[k + 2]);
      for (size_t line = 0; line < sizeof(TriangleSetup); line += 64) __builtin_prefetch(next + line);
    }
    const TriangleSetup& t = items[order[k]];
    const Rect box{Upper(t.xmin, tile.x0), Upper(t.ymin, tile.y0), Lower(t.xmax, tile.x1), Lower(t.ymax, tile.y1)};
    if (box.x0 > box.x1 || box.y0 > box.y1) continue;
    if constexpr (kLitOnly || kModulated) {
      if (t.alphaOne) {
        FillTriangle<kDepth, kSpecular, kTexture, kLitOnly, true, kModulated>(t, s, tileX, tileY, target, box);
        continue;
      }
    }
    FillTriangle<kDepth, kSpecular, kTexture, kLitOnly, false, kModulated>(t, s, tileX, tileY, target, box);
  }
}

// By the planes read: [specular][texture], and the lit-colour-only form of
// the untextured ones.
template <DepthMode kDepth>
constexpr FillFn kFillByPlanes[2][2] = {{FillTile<kDepth, false, false, false>, FillTile<kDepth, false, true, false>},
                                        {FillTile<kDepth, true, false, false>, FillTile<kDepth, true, true, false>}};
template <DepthMode kDepth>
constexpr FillFn kLitFillBySpecular[2] = {FillTile<kDepth, false, false, true>, FillTile<kDepth, true, false, true>};
template <DepthMode kDepth>
constexpr FillFn kModulatedFillBySpecular[2] = {FillTile<kDepth, false, true, false, true>,
                                                FillTile<kDepth, true, true, false, true>};

template <DepthMode kDepth>
FillFn PickFillFor(const DrawState& s) {
  const bool specular = (s.planeMask & PlaneBit(kPlaneSR)) != 0;
  const bool texture = (s.planeMask & PlaneBit(kPlaneU)) != 0;
  const bool lessEqual = kDepth == DepthMode::kOff || s.depthFunc == D3DCMP_LESSEQUAL;
  if (!texture && lessEqual && LitColourOnly(s)) return kLitFillBySpecular<kDepth>[specular];
  if (texture && lessEqual && ModulatedClampedTexture(s)) return kModulatedFillBySpecular<kDepth>[specular];
  return kFillByPlanes<kDepth>[specular][texture];
}

inline FillFn PickFill(const DrawState& s) {
  switch (s.depth) {
    case DepthMode::kOff:
      return PickFillFor<DepthMode::kOff>(s);
    case DepthMode::kTestOnly:
      return PickFillFor<DepthMode::kTestOnly>(s);
    default:
      return PickFillFor<DepthMode::kTestWrite>(s);
  }
}

}  // namespace SOFT_ISA
}  // namespace soft
