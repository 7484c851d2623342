// kernels.h — the functions the software device runs in a build for each
// instruction set, as one table per build: the vertex lane loop, screen
// mapping four vertices at a time, the attribute planes of a triangle and
// the choice of tile loop. kernels_base.cpp builds the table for the x86-64
// baseline (SSE2, four lanes), kernels_avx2.cpp for AVX2 (eight lanes),
// kernels_avx512.cpp for AVX-512 (sixteen lanes). Every table gives the same
// bits; a device picks one when it is made (BestKernels) and hands it to its
// stages, which never test the processor themselves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "soft/pipeline_types.h"
#include "soft/vertex_batch.h"

namespace soft {

struct GuardBand;
struct PreparedVertex;
struct ScreenMapping;
struct ScreenVertex;

// The tile loop of one draw state: draws triangles items[order[0]], ...,
// items[order[count - 1]], in that order, into the tile whose top-left pixel
// is (tileX, tileY). A list at a time: a tile's list of one draw is one call
// (a frame at 1920 x 1080 has about 16 000 triangle-and-tile pieces of some
// 125 pixels each, so the calls' own cost showed).
using FillFn = void (*)(const TriangleSetup* items, const uint32_t* order, uint32_t count, const DrawState& s,
                        int tileX, int tileY, const RenderTarget& target);

struct Kernels {
  const char* name;  // "baseline", "avx2" or "avx512"
  // Transform and lighting of count vertices, kLanes at a time.
  VertexLanesFn vertexLanes;
  // Outcodes and screen forms of the whole fours of count vertices; returns
  // how many it prepared (the rest are left to the caller).
  uint32_t (*prepareFours)(const ScreenMapping& m, const GuardBand& g, const ClipVertex* in, uint32_t count,
                           PreparedVertex* out);
  // The attribute planes of a triangle a, b, c (planes outside mask zero),
  // from the snapped differences to b and c and the reciprocal area.
  void (*setPlanes)(const ScreenVertex& a, const ScreenVertex& b, const ScreenVertex& c, uint32_t mask,
                    double dx1, double dy1, double dx2, double dy2, double invArea, TriangleSetup* out);
  // The tile loop for triangles drawn under s.
  FillFn (*pickFill)(const DrawState& s);
  // A scratch tile's rows written out to the target (tile_store.h).
  void (*streamRows)(const uint32_t* from, size_t fromStride, uint32_t* to, size_t toStride, int words, int rows);
};

// The x86-64 baseline's table; runs on every processor.
const Kernels& BaselineKernels();
// The AVX2 table, or null on a processor without AVX2.
const Kernels* Avx2Kernels();
// The AVX-512 table, or null on a processor (or system) that does not run it.
const Kernels* Avx512Kernels();
// The tables by name, widest first, null where the processor lacks one.
struct NamedKernels {
  const char* name;
  const Kernels* kernels;
};
constexpr int kKernelTableCount = 3;
void ListKernels(NamedKernels out[kKernelTableCount]);
// The table named wanted ("baseline", "avx2" or "avx512"; null or empty:
// the widest the processor runs). A name the processor cannot run, or an
// unknown one, gives the widest table and sets problem to a one-line
// reason (else it is cleared).
const Kernels& KernelsNamed(const char* wanted, std::string* problem);
// The table the environment variable RILLORA_SOFT_KERNELS names
// ("baseline", "avx2" or "avx512"), else the widest the processor runs;
// chosen once per process. A name the processor cannot run, or an unknown
// one, is reported on stderr (KernelsNamed) and the widest table is used.
const Kernels& BestKernels();

}  // namespace soft
