// vertex_stage.h — vertex fetch by flexible vertex format, the world, view
// and projection transforms, and fixed-function per-vertex lighting.
//
// Lighting happens in camera space (positions and normals through
// World * View, lights through View), per Direct3D 9's model: global ambient
// plus, per enabled light, attenuated ambient, N.L diffuse and, with
// D3DRS_SPECULARENABLE, (N.H)^Power specular with the half vector of the local
// or the distant viewer. The colours are clamped to 0..1 per vertex.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "d3d9/d3d9.h"
#include "d3d9/device_state.h"
#include "d3d9/vertex_format.h"
#include "soft/pipeline_types.h"

namespace soft {

using d3d9state::DefaultLight;
using d3d9state::DeviceState;
using d3d9state::kRenderStateCount;
using d3d9state::kSamplerCount;
using d3d9state::kSamplerStateCount;
using d3d9state::kStageStateCount;
using d3d9state::LightSlot;
static_assert(d3d9state::kStageCount == kMaxStages);

using d3d9state::DecodeFvf;
using d3d9state::kMaxTexCoordSets;
using d3d9state::VertexLayout;

struct CameraLight {
  uint32_t type;
  float diffuse[3], specular[3], ambient[3];
  float position[3];   // camera space
  float direction[3];  // camera space, unit length, the way the light shines
  float range;
  float att0, att1, att2;
  float falloff;
  float cosHalfTheta, cosHalfPhi;
};

struct VertexPipeline {
  VertexLayout layout;
  float wvp[4][4];
  float wv[4][4];
  float normalMatrix[3][3];
  bool lighting = true;
  bool normalize = false;
  bool localViewer = true;
  bool specularEnable = false;
  bool specularNeeded = false;  // a later stage reads the specular colour
  bool colourVertex = true;
  uint32_t diffuseSource = D3DMCS_COLOR1;
  uint32_t specularSource = D3DMCS_COLOR2;
  uint32_t ambientSource = D3DMCS_MATERIAL;
  uint32_t emissiveSource = D3DMCS_MATERIAL;
  float globalAmbient[3] = {0.0f, 0.0f, 0.0f};
  D3DMATERIAL9 material{};
  std::vector<CameraLight> lights;
  int32_t texSet = -1;  // coordinate set read by stage 0; -1 reads (0, 0)
  bool needTexCoords = false;
  float viewportWidth = 0.0f;
  float viewportHeight = 0.0f;
};

// Derives everything per-vertex work needs from the device's state, into
// *out (whose light list keeps its storage).
void BuildVertexPipeline(const DeviceState& state, const VertexLayout& layout, bool needTexCoords,
                         bool specularNeeded, int viewportWidth, int viewportHeight, VertexPipeline* out);

// Transforms and lights count vertices starting at data, stride bytes apart,
// with the lane loop of the given kernels (kernels.h) where it applies.
struct Kernels;
void ProcessVertices(const Kernels& kernels, const VertexPipeline& pipe, const uint8_t* data, uint32_t stride,
                     uint32_t count, ClipVertex* out);

// Whether two pipelines give every vertex the same results (their fields
// equal, floats bit for bit).
bool SamePipeline(const VertexPipeline& a, const VertexPipeline& b);

// The vertex stage of one thread's draws. A mesh drawn as one triangle
// strip per column of cells, the columns one after the other, gives every
// interior column of vertices twice: as the second column of one strip
// (vertices 1, 3, 5, ...) and as the first of the next (0, 2, 4, ...), or
// the other way round. The cache keeps the last draw's vertex bytes and
// results; a draw under the same pipeline whose every other vertex is the
// other column of the last draw takes those results and computes only its
// own column (every second vertex, straight from the draw's memory). A
// vertex's results depend only on its bytes and the pipeline, so they carry
// the same bits either way.
//
// Cost: a copy of each draw's bytes and results and, for a draw of the same
// length as the last, one comparison a vertex pair; against about 20 ns of
// transform and lighting a vertex (with the specular power), half of which
// the strips of such a mesh are spared.
class VertexCache {
 public:
  // Room for draws of up to `vertices` vertices of up to vertexBytes bytes:
  // Process allocates nothing for them. May throw std::bad_alloc.
  void Reserve(size_t vertices, size_t vertexBytes);
  // The results of count vertices at data, stride bytes apart, as
  // ProcessVertices gives them; valid until the next call. May throw
  // std::bad_alloc beyond the room reserved.
  const ClipVertex* Process(const Kernels& kernels, const VertexPipeline& pipe, const uint8_t* data,
                            uint32_t stride, uint32_t count);
  // How many vertices the last Process transformed and lit itself (the
  // rest it took from the draw before).
  uint32_t Computed() const { return computed_; }

 private:
  // Which vertices of the draw (0: the even ones, 1: the odd ones) are the
  // last draw's odd (even) ones, byte for byte; -1 when neither.
  int SharedColumn(const VertexPipeline& pipe, const uint8_t* data, uint32_t stride, uint32_t count) const;

  // The last draw: its pipeline, its vertices' bytes (vertexBytes_ each,
  // packed) and results.
  bool haveLast_ = false;
  VertexPipeline pipeline_;
  uint32_t vertexBytes_ = 0;
  uint32_t lastCount_ = 0;
  std::vector<uint8_t> lastBytes_;
  std::vector<ClipVertex> lastResults_;
  // This draw's results (swapped with the last ones' at the end of
  // Process), and the results of its own column.
  std::vector<ClipVertex> results_;
  std::vector<ClipVertex> column_;
  uint32_t computed_ = 0;
};

}  // namespace soft
