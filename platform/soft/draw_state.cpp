// draw_state.cpp — derived state of a draw (see draw_state.h).

#include "soft/draw_state.h"

#include "soft/shade.h"

namespace soft {
namespace {

// Anisotropic filtering is treated as linear; any other filter value counts as not linear.
bool IsLinear(DWORD filter) { return filter == D3DTEXF_LINEAR || filter == D3DTEXF_ANISOTROPIC; }

}  // namespace

DrawState CompileDrawState(const DeviceState& state, SoftTexture* texture) {
  const DWORD* rs = state.render;
  DrawState ds;
  if (rs[D3DRS_ZENABLE] == D3DZB_FALSE) {
    ds.depth = DepthMode::kOff;
  } else {
    // The write flag counts only while the depth test is on; with ZENABLE off, the mode is kOff
    // whatever ZWRITEENABLE says.
    ds.depth = rs[D3DRS_ZWRITEENABLE] ? DepthMode::kTestWrite : DepthMode::kTestOnly;
  }
  ds.depthFunc = rs[D3DRS_ZFUNC];
  ds.addSpecular = rs[D3DRS_SPECULARENABLE] != 0;

  StageProgram& program = ds.program;
  program.textureFactor = rs[D3DRS_TEXTUREFACTOR];
  program.count = 0;
  for (int s = 0; s < kMaxStages; ++s) {
    const DWORD* t = state.stage[s];
    // The first disabled stage ends the cascade, even if later stages are set; with stage 0
    // disabled the program has count 0.
    if (t[D3DTSS_COLOROP] == D3DTOP_DISABLE) break;
    StageOps& op = program.stage[program.count++];
    op.colourOp = t[D3DTSS_COLOROP];
    op.colourArg[0] = t[D3DTSS_COLORARG0];
    op.colourArg[1] = t[D3DTSS_COLORARG1];
    op.colourArg[2] = t[D3DTSS_COLORARG2];
    op.alphaOp = t[D3DTSS_ALPHAOP];
    op.alphaArg[0] = t[D3DTSS_ALPHAARG0];
    op.alphaArg[1] = t[D3DTSS_ALPHAARG1];
    op.alphaArg[2] = t[D3DTSS_ALPHAARG2];
    op.resultArg = t[D3DTSS_RESULTARG];
    op.constant = t[D3DTSS_CONSTANT];
  }
  // Needs the finished program, and has to come before the reads of sampleTexture and generic
  // below.
  ClassifyCascade(&ds, texture != nullptr);
  if (ds.sampleTexture) {
    const DWORD* sm = state.sampler[0];
    ds.sampler.addressU = sm[D3DSAMP_ADDRESSU];
    ds.sampler.addressV = sm[D3DSAMP_ADDRESSV];
    // The view is chosen by the address modes, so they are read first.
    ds.texture = texture->View(ds.sampler.addressU, ds.sampler.addressV);
    ds.sampler.border = sm[D3DSAMP_BORDERCOLOR];
    ds.sampler.magLinear = IsLinear(sm[D3DSAMP_MAGFILTER]);
    ds.sampler.minLinear = IsLinear(sm[D3DSAMP_MINFILTER]);
    texture->AddRef();
    ds.heldTexture = texture;
  }
  ds.planeMask = PlaneBit(kPlaneR) | PlaneBit(kPlaneG) | PlaneBit(kPlaneB) | PlaneBit(kPlaneA);
  // CompileGeometry tests the kPlaneSR bit set here to tell the vertex pipeline whether specular
  // is wanted, so the three specular planes go in together.
  if (ds.addSpecular || ds.generic) {
    ds.planeMask |= PlaneBit(kPlaneSR) | PlaneBit(kPlaneSG) | PlaneBit(kPlaneSB);
  }
  if (ds.sampleTexture) ds.planeMask |= PlaneBit(kPlaneU) | PlaneBit(kPlaneV);
  return ds;
}

void CompileGeometry(const DeviceState& state, const VertexLayout& layout, const DrawState& ds, int width,
                     int height, const Kernels& kernels, DrawGeometry* g) {
  const DWORD* rs = state.render;
  // Starts from a fresh context, so nothing from an earlier draw stays in g; a drawState set
  // before this call is lost, and the caller has to set it afterwards.
  g->assembly = AssemblyContext{};
  AssemblyContext& assembly = g->assembly;
  assembly.width = width;
  assembly.height = height;
  // Only the address is kept, so the kernels must outlive g.
  assembly.kernels = &kernels;
  assembly.cullMode = rs[D3DRS_CULLMODE];
  assembly.fillMode = rs[D3DRS_FILLMODE];
  assembly.planeMask = ds.planeMask;
  // A choice between the filters is needed only when they differ: linear magnification with point
  // minification sets this, linear for both does not.
  assembly.chooseFilter = ds.sampleTexture && ds.sampler.magLinear != ds.sampler.minLinear;
  assembly.textureWidth = static_cast<float>(ds.texture.width);
  assembly.textureHeight = static_cast<float>(ds.texture.height);
  BuildVertexPipeline(state, layout, ds.sampleTexture, (ds.planeMask & PlaneBit(kPlaneSR)) != 0, width, height,
                      &g->pipeline);
  g->flat = rs[D3DRS_SHADEMODE] == D3DSHADE_FLAT;
}

}  // namespace soft
