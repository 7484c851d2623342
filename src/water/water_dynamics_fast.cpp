// water_dynamics_fast.cpp — Step: the wave step and normals of
// water_dynamics.cpp, a column at a time in loops the compiler vectorises,
// giving the same bits as StepReference.
//
// Why the same bits: every value is formed by the same operations on the
// same operands, only for many nodes at once. Each velocity still sums its
// clipped block k ascending, l ascending, rounding after each addition; the
// double-precision intermediates stay double. The interleaving of heights and
// normals needs no sweep order either, because which stencil nodes a normal
// sees already advanced is fixed by position:
//   - A = (max(i - 2, 0), j) lies in an earlier column, or is the node
//     itself: always the new height;
//   - B and C lie in column min(i + 2, cellsX - 1), a later column except in
//     the last one: the old heights;
//   - in the last column B = (i, max(j - 2, 0)) is already swept (new) and
//     C = (i, min(j + 2, cellsY - 1)) is not (old), except at j = cellsY - 1
//     where C is the node itself (new).
// So each column's new heights are computed first and its normals then read
// new or old heights as listed.
//
// The sweep, column i at a time: read the heights and velocities of column
// i + 2 into working columns (the nodes are an array of structures; the
// kernels want plain arrays), widen the old heights of column i + 1 to
// double, compute column i's velocities and new heights, then its normals,
// and write its nodes back. Every column of old and new heights is kept for
// the step (normals look two columns either way); the rest are rings of
// three columns.
//
// The normalisation repeats D3DXVec3Normalize's operations in float: the sum
// of squares rounded after each step, the root (a float square root is the
// double root rounded to float, since double carries more than twice float's
// precision), and one division per component.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "water/water_step_kernels.h"
#include "water/water_surface.h"

// The loops below write only their own row of their output columns, which
// never overlap their inputs: tell the vectoriser so (the restrict qualifiers
// do not survive inlining) instead of having it test every pair at run time.
#if defined(__GNUC__) && !defined(__clang__)
#define WATER_IVDEP _Pragma("GCC ivdep")
#define WATER_UNROLL2 _Pragma("GCC unroll 2")
#else
#define WATER_IVDEP
#define WATER_UNROLL2
#endif

// The column kernels are built twice where the compiler can target AVX2 for
// single functions, and the wider one is chosen at run time when the
// processor has it: every helper is forced inline so that each copy is
// compiled for its own instruction set. Both copies do the same IEEE
// operations (no fused multiply-adds: contraction is off), so they give the
// same bits.
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define WATER_INLINE [[gnu::always_inline]] inline
#define WATER_HAS_AVX2_KERNELS 1
#else
#define WATER_INLINE inline
#define WATER_HAS_AVX2_KERNELS 0
#endif

namespace rillora {
namespace {

// The model's coefficients as the reference widens them.
struct Coefficients {
  double rest, elastic, viscous, coupling, step;
};

// The velocity of one node from its block sum, and its height advanced by it
// (the height the reference's pass 2 gives, since pass 1 leaves heights alone).
WATER_INLINE void Advance(double h, float sum, float& v, float& newHeight, const Coefficients& c) {
  const double oldV = v;
  v = static_cast<float>(oldV + ((c.rest - h) * c.elastic - c.viscous * oldV + c.coupling * sum));
  newHeight = static_cast<float>(h + v * c.step);
}

// The old heights reach the velocity kernel already widened to double
// (exactly), so that each of the nine additions of a node does not widen its
// neighbour again.
WATER_INLINE float AddDifference(float sum, double neighbour, double h) {
  return static_cast<float>(sum + (neighbour - h));
}

// One node whose block is clipped along j (rows lLo .. lHi of the given
// columns, in ascending order).
WATER_INLINE void VelocityClipped(const double* const* columns, int32_t count, const double* centre, int32_t j,
                                  int32_t lLo, int32_t lHi, float* v, float* newHeight, const Coefficients& c) {
  const double h = centre[j];
  float sum = 0.0f;
  for (int32_t k = 0; k < count; ++k) {
    for (int32_t l = lLo; l <= lHi; ++l) sum = AddDifference(sum, columns[k][l], h);
  }
  Advance(h, sum, v[j], newHeight[j], c);
}

// Rows 1 .. rows - 2 of a column whose block has kColumns columns: first,
// middle and last column of the block are c0, c1, c2 (as many as used);
// centre is the node's own column among them. Unrolled twice so that the
// long chain of roundings of one group of rows overlaps the next group's.
template <int kColumns>
WATER_INLINE void VelocityInner(const double* __restrict c0, const double* __restrict c1,
                                const double* __restrict c2, const double* __restrict centre, float* __restrict v,
                                float* __restrict newHeight, int32_t rows, const Coefficients c) {
  WATER_IVDEP
  WATER_UNROLL2
  for (int32_t j = 1; j < rows - 1; ++j) {
    const double h = centre[j];
    float sum = 0.0f;
    sum = AddDifference(sum, c0[j - 1], h);
    sum = AddDifference(sum, c0[j], h);
    sum = AddDifference(sum, c0[j + 1], h);
    if constexpr (kColumns >= 2) {
      sum = AddDifference(sum, c1[j - 1], h);
      sum = AddDifference(sum, c1[j], h);
      sum = AddDifference(sum, c1[j + 1], h);
    }
    if constexpr (kColumns >= 3) {
      sum = AddDifference(sum, c2[j - 1], h);
      sum = AddDifference(sum, c2[j], h);
      sum = AddDifference(sum, c2[j + 1], h);
    }
    Advance(h, sum, v[j], newHeight[j], c);
  }
}

// New velocities (in place in v) and new heights of one column, from the old
// heights of the block's columns.
WATER_INLINE void VelocityColumn(const double* const* columns, int32_t count, const double* centre, int32_t rows,
                                 float* v, float* newHeight, const Coefficients& c) {
  const double* c1 = count >= 2 ? columns[1] : columns[0];
  const double* c2 = count >= 3 ? columns[2] : columns[0];
  switch (count) {
    case 1: VelocityInner<1>(columns[0], c1, c2, centre, v, newHeight, rows, c); break;
    case 2: VelocityInner<2>(columns[0], c1, c2, centre, v, newHeight, rows, c); break;
    default: VelocityInner<3>(columns[0], c1, c2, centre, v, newHeight, rows, c); break;
  }
  VelocityClipped(columns, count, centre, 0, 0, std::min(1, rows - 1), v, newHeight, c);
  if (rows > 1) VelocityClipped(columns, count, centre, rows - 1, rows - 2, rows - 1, v, newHeight, c);
}

// TriangleNormal's edge vectors and cross product for A, B, C with B and C
// in the same column (so e1x = e2x = ex), and the squared length that
// D3DXVec3Normalize forms from it.
WATER_INLINE void Cross(float ha, float hb, float hc, float ex, float e1y, float e2y, float& outX, float& outY,
                        float& outZ, float& squared) {
  const double a = ha;
  const float e1z = static_cast<float>(hb - a);
  const float e2z = static_cast<float>(hc - a);
  const float nx = static_cast<float>(static_cast<double>(e1y) * e2z - static_cast<double>(e1z) * e2y);
  const float ny = static_cast<float>(static_cast<double>(e1z) * ex - static_cast<double>(ex) * e2z);
  const float nz = static_cast<float>(static_cast<double>(ex) * e2y - static_cast<double>(e1y) * ex);
  outX = nx;
  outY = ny;
  outZ = nz;
  squared = nx * nx + ny * ny + nz * nz;
}

// Divides by the length; a zero length gives (0, 0, 0). The quotients are
// masked off bitwise rather than chosen by a branch, which keeps the loop
// vectorisable.
WATER_INLINE void Scale(float& x, float& y, float& z, float length) {
  const float qx = x / length;
  const float qy = y / length;
  const float qz = z / length;
  const uint32_t keep = 0u - static_cast<uint32_t>(length != 0.0f);
  x = std::bit_cast<float>(std::bit_cast<uint32_t>(qx) & keep);
  y = std::bit_cast<float>(std::bit_cast<uint32_t>(qy) & keep);
  z = std::bit_cast<float>(std::bit_cast<uint32_t>(qz) & keep);
}

// Square roots of n values in place. std::sqrt may set errno, which keeps the
// compiler from vectorising it; the SSE instruction rounds the same way.
WATER_INLINE void SquareRoots(float* values, int32_t n) {
  int32_t j = 0;
#if defined(__SSE2__)
  for (; j + 4 <= n; j += 4) _mm_storeu_ps(values + j, _mm_sqrt_ps(_mm_loadu_ps(values + j)));
#endif
  for (; j < n; ++j) values[j] = std::sqrt(values[j]);
}

// The y component of an edge from row j to row l.
WATER_INLINE float EdgeY(int32_t l, int32_t j, float spacingY) {
  return static_cast<float>(static_cast<double>(l - j) * spacingY);
}

struct NormalColumnOut {
  float* x;
  float* y;
  float* z;
  float* length;  // working space
  // The column's new heights and velocities, and its nodes to write.
  const float* height;
  const float* velocity;
  WaterCell* cells;
};

// Rows whose stencil is clamped along j; hc is the height of C.
WATER_INLINE void CrossClipped(const float* a, const float* b, float hc, int32_t j, int32_t rows, float ex,
                               float spacingY, NormalColumnOut out) {
  const int32_t jb = std::max(j - 2, 0);
  const int32_t jc = std::min(j + 2, rows - 1);
  Cross(a[j], b[jb], hc, ex, EdgeY(jb, j, spacingY), EdgeY(jc, j, spacingY), out.x[j], out.y[j], out.z[j],
        out.length[j]);
}

WATER_INLINE void CrossInner(const float* __restrict a, const float* __restrict b, const float* __restrict c,
                             int32_t rows, float ex, float e1y, float e2y, NormalColumnOut out) {
  float* __restrict x = out.x;
  float* __restrict y = out.y;
  float* __restrict z = out.z;
  float* __restrict squared = out.length;
  WATER_IVDEP
  for (int32_t j = 2; j < rows - 2; ++j) {
    Cross(a[j], b[j - 2], c[j + 2], ex, e1y, e2y, x[j], y[j], z[j], squared[j]);
  }
}

// Normals of one column (rows >= 2): A from column a, B from column b, C
// from column c, all clamped along j, except that C of the last row is
// cLastRow.
WATER_INLINE void NormalColumn(const float* a, const float* b, const float* c, float cLastRow, int32_t rows,
                               float ex, float spacingY, NormalColumnOut out) {
  CrossInner(a, b, c, rows, ex, EdgeY(-2, 0, spacingY), EdgeY(2, 0, spacingY), out);
  for (int32_t j = 0; j < std::min(2, rows); ++j) {
    CrossClipped(a, b, j == rows - 1 ? cLastRow : c[std::min(j + 2, rows - 1)], j, rows, ex, spacingY, out);
  }
  for (int32_t j = std::max(2, rows - 2); j < rows; ++j) {
    CrossClipped(a, b, j == rows - 1 ? cLastRow : c[std::min(j + 2, rows - 1)], j, rows, ex, spacingY, out);
  }
  SquareRoots(out.length, rows);
  // The normals go straight into the nodes, with the new heights and
  // velocities: the column's only pass over its nodes' memory.
  const float* __restrict x = out.x;
  const float* __restrict y = out.y;
  const float* __restrict z = out.z;
  const float* __restrict length = out.length;
  const float* __restrict height = out.height;
  const float* __restrict velocity = out.velocity;
  WaterCell* __restrict cells = out.cells;
  WATER_IVDEP
  for (int32_t j = 0; j < rows; ++j) {
    float nx = x[j];
    float ny = y[j];
    float nz = z[j];
    Scale(nx, ny, nz, length[j]);
    cells[j].height = height[j];
    cells[j].velocity = velocity[j];
    cells[j].normal = Vector3{nx, ny, nz};
  }
}

// The heights and velocities of one column of nodes, read in one pass.
WATER_INLINE void GatherColumn(const WaterCell* __restrict in, float* __restrict height, float* __restrict velocity,
                               int32_t rows) {
  WATER_IVDEP
  for (int32_t j = 0; j < rows; ++j) {
    height[j] = in[j].height;
    velocity[j] = in[j].velocity;
  }
}

WATER_INLINE void WidenColumn(const float* __restrict in, double* __restrict out, int32_t rows) {
  WATER_IVDEP
  for (int32_t j = 0; j < rows; ++j) out[j] = in[j];
}

using GatherColumnFn = void (*)(const WaterCell*, float*, float*, int32_t);
using WidenColumnFn = void (*)(const float*, double*, int32_t);
using VelocityColumnFn = void (*)(const double* const*, int32_t, const double*, int32_t, float*, float*,
                                  const Coefficients&);
using NormalColumnFn = void (*)(const float*, const float*, const float*, float, int32_t, float, float,
                                NormalColumnOut);
struct ColumnKernels {
  GatherColumnFn gather;
  WidenColumnFn widen;
  VelocityColumnFn velocity;
  NormalColumnFn normal;
};

void GatherColumnBaseline(const WaterCell* in, float* height, float* velocity, int32_t rows) {
  GatherColumn(in, height, velocity, rows);
}
void WidenColumnBaseline(const float* in, double* out, int32_t rows) { WidenColumn(in, out, rows); }
void VelocityColumnBaseline(const double* const* columns, int32_t count, const double* centre, int32_t rows,
                            float* v, float* newHeight, const Coefficients& c) {
  VelocityColumn(columns, count, centre, rows, v, newHeight, c);
}
void NormalColumnBaseline(const float* a, const float* b, const float* c, float cLastRow, int32_t rows, float ex,
                          float spacingY, NormalColumnOut out) {
  NormalColumn(a, b, c, cLastRow, rows, ex, spacingY, out);
}
constexpr ColumnKernels kBaselineKernels{GatherColumnBaseline, WidenColumnBaseline, VelocityColumnBaseline,
                                         NormalColumnBaseline};

#if WATER_HAS_AVX2_KERNELS
[[gnu::target("avx2")]] void GatherColumnAvx2(const WaterCell* in, float* height, float* velocity, int32_t rows) {
  GatherColumn(in, height, velocity, rows);
}
[[gnu::target("avx2")]] void WidenColumnAvx2(const float* in, double* out, int32_t rows) {
  WidenColumn(in, out, rows);
}
[[gnu::target("avx2")]] void VelocityColumnAvx2(const double* const* columns, int32_t count, const double* centre,
                                                int32_t rows, float* v, float* newHeight, const Coefficients& c) {
  VelocityColumn(columns, count, centre, rows, v, newHeight, c);
}
[[gnu::target("avx2")]] void NormalColumnAvx2(const float* a, const float* b, const float* c, float cLastRow,
                                              int32_t rows, float ex, float spacingY, NormalColumnOut out) {
  NormalColumn(a, b, c, cLastRow, rows, ex, spacingY, out);
}
constexpr ColumnKernels kAvx2Kernels{GatherColumnAvx2, WidenColumnAvx2, VelocityColumnAvx2, NormalColumnAvx2};
#endif

bool& BaselineForced() {
  static bool forced = false;
  return forced;
}

const ColumnKernels& Kernels() {
#if WATER_HAS_AVX2_KERNELS
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2 && !BaselineForced()) return kAvx2Kernels;
#endif
  return kBaselineKernels;
}

}  // namespace

void ForceBaselineWaterStepKernels(bool forced) { BaselineForced() = forced; }

void WaterSurface::Step(float dt) {
  if (Empty()) return;
  const int32_t nx = cellsX;
  const int32_t ny = cellsY;
  const size_t rows = static_cast<size_t>(ny);
  const size_t nodes = static_cast<size_t>(nx) * rows;
  if (scratch.oldHeight.size() != nodes) {
    scratch.oldHeight.assign(nodes, 0.0f);
    scratch.newHeight.assign(nodes, 0.0f);
  }
  if (scratch.velocity.size() != rows) {
    scratch.wideHeight.assign(3 * rows, 0.0);
    scratch.velocity.assign(3 * rows, 0.0f);
    scratch.normalX.assign(rows, 0.0f);
    scratch.normalY.assign(rows, 0.0f);
    scratch.normalZ.assign(rows, 0.0f);
    scratch.normalLength.assign(rows, 0.0f);
  }
  float* const oldH = scratch.oldHeight.data();
  float* const newH = scratch.newHeight.data();
  const Coefficients coefficients{restLevel, elasticity, viscosity, tension, dt};
  const bool flat = nx < 2 || ny < 2;  // normals straight up, as ComputeNormal does
  const ColumnKernels& kernels = Kernels();

  auto column = [&](float* base, int32_t i) { return base + static_cast<size_t>(i) * rows; };
  // Velocities of column k in slot k % 3, read with the heights in one pass.
  auto velocities = [&](int32_t k) { return scratch.velocity.data() + static_cast<size_t>(k % 3) * rows; };
  auto gather = [&](int32_t k) { kernels.gather(cells[k].data(), column(oldH, k), velocities(k), ny); };
  // Old heights widened to double, column k in slot k % 3.
  auto wide = [&](int32_t k) { return scratch.wideHeight.data() + static_cast<size_t>(k % 3) * rows; };
  auto widen = [&](int32_t k) { kernels.widen(column(oldH, k), wide(k), ny); };
  gather(0);
  widen(0);
  if (nx > 1) gather(1);

  for (int32_t i = 0; i < nx; ++i) {
    // Column i + 2 is read by this column's normals and is still untouched;
    // its velocities go over the slot of column i - 1, already written back.
    if (i + 2 < nx) gather(i + 2);
    WaterCell* nodesOfColumn = cells[i].data();
    float* const v = velocities(i);

    const int32_t kLo = std::max(i - 1, 0);
    const int32_t kHi = std::min(i + 1, nx - 1);
    if (kHi > i) widen(kHi);  // over the slot of column i - 2, no longer read
    const double* block[3];
    for (int32_t k = kLo; k <= kHi; ++k) block[k - kLo] = wide(k);
    kernels.velocity(block, kHi - kLo + 1, wide(i), ny, v, column(newH, i), coefficients);

    const float* h = column(newH, i);
    if (flat) {
      for (size_t j = 0; j < rows; ++j) {
        WaterCell& cell = nodesOfColumn[j];
        cell.height = h[j];
        cell.velocity = v[j];
        cell.normal = Vector3{0.0f, 0.0f, 1.0f};
      }
    } else {
      const NormalColumnOut normal{scratch.normalX.data(), scratch.normalY.data(), scratch.normalZ.data(),
                                   scratch.normalLength.data(), h, v, nodesOfColumn};
      const int32_t back = std::max(i - 2, 0);
      const int32_t ahead = std::min(i + 2, nx - 1);
      const float ex = static_cast<float>(static_cast<double>(ahead - back) * spacingX);
      const float* a = column(newH, back);
      const float* old = column(oldH, ahead);
      if (i < nx - 1) {
        kernels.normal(a, old, old, old[ny - 1], ny, ex, spacingY, normal);
      } else {
        // In the last column B is already advanced, and so is C of the last
        // row: the node itself.
        const float* own = column(newH, i);
        kernels.normal(a, own, old, own[ny - 1], ny, ex, spacingY, normal);
      }
    }
  }
}

}  // namespace rillora
