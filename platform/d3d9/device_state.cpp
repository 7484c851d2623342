// device_state.cpp — the documented Direct3D 9 defaults of every render,
// texture-stage and sampler state, of the transforms, material and lights.

#include "d3d9/device_state.h"

#include <bit>
#include <cstring>

namespace d3d9state {
namespace {

DWORD FloatBits(float f) { return std::bit_cast<DWORD>(f); }

struct RenderDefault {
  DWORD id;
  DWORD value;
};

// Every D3DRENDERSTATETYPE value with its default. Values set only through
// creation parameters use those of a device with a depth buffer.
const RenderDefault kRenderDefaults[] = {
    {7, 1},                       // ZENABLE: D3DZB_TRUE
    {8, 3},                       // FILLMODE: SOLID
    {9, 2},                       // SHADEMODE: GOURAUD
    {14, 1},                      // ZWRITEENABLE
    {15, 0},                      // ALPHATESTENABLE
    {16, 1},                      // LASTPIXEL
    {19, 2},                      // SRCBLEND: ONE
    {20, 1},                      // DESTBLEND: ZERO
    {22, 3},                      // CULLMODE: CCW
    {23, 4},                      // ZFUNC: LESSEQUAL
    {24, 0},                      // ALPHAREF
    {25, 8},                      // ALPHAFUNC: ALWAYS
    {26, 0},                      // DITHERENABLE
    {27, 0},                      // ALPHABLENDENABLE
    {28, 0},                      // FOGENABLE
    {29, 0},                      // SPECULARENABLE
    {34, 0},                      // FOGCOLOR
    {35, 0},                      // FOGTABLEMODE: NONE
    {36, FloatBits(0.0f)},        // FOGSTART
    {37, FloatBits(1.0f)},        // FOGEND
    {38, FloatBits(1.0f)},        // FOGDENSITY
    {48, 0},                      // RANGEFOGENABLE
    {52, 0},                      // STENCILENABLE
    {53, 1},                      // STENCILFAIL: KEEP
    {54, 1},                      // STENCILZFAIL: KEEP
    {55, 1},                      // STENCILPASS: KEEP
    {56, 8},                      // STENCILFUNC: ALWAYS
    {57, 0},                      // STENCILREF
    {58, 0xFFFFFFFF},             // STENCILMASK
    {59, 0xFFFFFFFF},             // STENCILWRITEMASK
    {60, 0xFFFFFFFF},             // TEXTUREFACTOR
    {128, 0},                     // WRAP0 .. WRAP7
    {129, 0},
    {130, 0},
    {131, 0},
    {132, 0},
    {133, 0},
    {134, 0},
    {135, 0},
    {136, 1},                     // CLIPPING
    {137, 1},                     // LIGHTING
    {139, 0},                     // AMBIENT
    {140, 0},                     // FOGVERTEXMODE: NONE
    {141, 1},                     // COLORVERTEX
    {142, 1},                     // LOCALVIEWER
    {143, 0},                     // NORMALIZENORMALS
    {145, D3DMCS_COLOR1},         // DIFFUSEMATERIALSOURCE
    {146, D3DMCS_COLOR2},         // SPECULARMATERIALSOURCE
    {147, D3DMCS_MATERIAL},       // AMBIENTMATERIALSOURCE
    {148, D3DMCS_MATERIAL},       // EMISSIVEMATERIALSOURCE
    {151, 0},                     // VERTEXBLEND: DISABLE
    {152, 0},                     // CLIPPLANEENABLE
    {154, FloatBits(1.0f)},       // POINTSIZE
    {155, FloatBits(1.0f)},       // POINTSIZE_MIN
    {156, 0},                     // POINTSPRITEENABLE
    {157, 0},                     // POINTSCALEENABLE
    {158, FloatBits(1.0f)},       // POINTSCALE_A
    {159, FloatBits(0.0f)},       // POINTSCALE_B
    {160, FloatBits(0.0f)},       // POINTSCALE_C
    {161, 1},                     // MULTISAMPLEANTIALIAS
    {162, 0xFFFFFFFF},            // MULTISAMPLEMASK
    {163, 0},                     // PATCHEDGESTYLE: DISCRETE
    {165, 0},                     // DEBUGMONITORTOKEN
    {166, FloatBits(64.0f)},      // POINTSIZE_MAX
    {167, 0},                     // INDEXEDVERTEXBLENDENABLE
    {168, 0xF},                   // COLORWRITEENABLE
    {170, FloatBits(0.0f)},       // TWEENFACTOR
    {171, 1},                     // BLENDOP: ADD
    {172, 3},                     // POSITIONDEGREE: CUBIC
    {173, 1},                     // NORMALDEGREE: LINEAR
    {174, 0},                     // SCISSORTESTENABLE
    {175, 0},                     // SLOPESCALEDEPTHBIAS
    {176, 0},                     // ANTIALIASEDLINEENABLE
    {178, FloatBits(1.0f)},       // MINTESSELLATIONLEVEL
    {179, FloatBits(1.0f)},       // MAXTESSELLATIONLEVEL
    {180, FloatBits(0.0f)},       // ADAPTIVETESS_X
    {181, FloatBits(0.0f)},       // ADAPTIVETESS_Y
    {182, FloatBits(1.0f)},       // ADAPTIVETESS_Z
    {183, FloatBits(0.0f)},       // ADAPTIVETESS_W
    {184, 0},                     // ENABLEADAPTIVETESSELLATION
    {185, 0},                     // TWOSIDEDSTENCILMODE
    {186, 1},                     // CCW_STENCILFAIL: KEEP
    {187, 1},                     // CCW_STENCILZFAIL: KEEP
    {188, 1},                     // CCW_STENCILPASS: KEEP
    {189, 8},                     // CCW_STENCILFUNC: ALWAYS
    {190, 0xF},                   // COLORWRITEENABLE1 .. 3
    {191, 0xF},
    {192, 0xF},
    {193, 0xFFFFFFFF},            // BLENDFACTOR
    {194, 0},                     // SRGBWRITEENABLE
    {195, 0},                     // DEPTHBIAS
    {198, 0},                     // WRAP8 .. WRAP15
    {199, 0},
    {200, 0},
    {201, 0},
    {202, 0},
    {203, 0},
    {204, 0},
    {205, 0},
    {206, 0},                     // SEPARATEALPHABLENDENABLE
    {207, 2},                     // SRCBLENDALPHA: ONE
    {208, 1},                     // DESTBLENDALPHA: ZERO
    {209, 1},                     // BLENDOPALPHA: ADD
};

void ResetStages(DWORD stage[kStageCount][kStageStateCount]) {
  for (int s = 0; s < kStageCount; ++s) {
    DWORD* t = stage[s];
    for (int k = 0; k < kStageStateCount; ++k) t[k] = 0;
    t[D3DTSS_COLOROP] = s == 0 ? D3DTOP_MODULATE : D3DTOP_DISABLE;
    t[D3DTSS_COLORARG1] = D3DTA_TEXTURE;
    t[D3DTSS_COLORARG2] = D3DTA_CURRENT;
    t[D3DTSS_ALPHAOP] = s == 0 ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE;
    t[D3DTSS_ALPHAARG1] = D3DTA_TEXTURE;
    t[D3DTSS_ALPHAARG2] = D3DTA_CURRENT;
    t[D3DTSS_TEXCOORDINDEX] = static_cast<DWORD>(s);
    t[D3DTSS_TEXTURETRANSFORMFLAGS] = 0;
    t[D3DTSS_COLORARG0] = D3DTA_CURRENT;
    t[D3DTSS_ALPHAARG0] = D3DTA_CURRENT;
    t[D3DTSS_RESULTARG] = D3DTA_CURRENT;
    t[D3DTSS_CONSTANT] = 0xFFFFFFFF;
  }
}

void ResetSamplers(DWORD sampler[kSamplerCount][kSamplerStateCount]) {
  for (int s = 0; s < kSamplerCount; ++s) {
    DWORD* t = sampler[s];
    for (int k = 0; k < kSamplerStateCount; ++k) t[k] = 0;
    t[D3DSAMP_ADDRESSU] = D3DTADDRESS_WRAP;
    t[D3DSAMP_ADDRESSV] = D3DTADDRESS_WRAP;
    t[D3DSAMP_ADDRESSW] = D3DTADDRESS_WRAP;
    t[D3DSAMP_BORDERCOLOR] = 0;
    t[D3DSAMP_MAGFILTER] = D3DTEXF_POINT;
    t[D3DSAMP_MINFILTER] = D3DTEXF_POINT;
    t[D3DSAMP_MIPFILTER] = D3DTEXF_NONE;
    t[D3DSAMP_MAXANISOTROPY] = 1;
  }
}

}  // namespace

D3DMATRIX IdentityMatrix() {
  D3DMATRIX m;
  std::memset(&m, 0, sizeof m);
  m._11 = m._22 = m._33 = m._44 = 1.0f;
  return m;
}

D3DLIGHT9 DefaultLight() {
  D3DLIGHT9 l;
  std::memset(&l, 0, sizeof l);
  l.Type = D3DLIGHT_DIRECTIONAL;
  l.Diffuse = D3DCOLORVALUE{1.0f, 1.0f, 1.0f, 0.0f};
  l.Direction = D3DVECTOR{0.0f, 0.0f, 1.0f};
  return l;
}

DeviceState::DeviceState() {
  for (int k = 0; k < kRenderStateCount; ++k) {
    render[k] = 0;
    renderKnown[k] = false;
  }
  for (const RenderDefault& d : kRenderDefaults) {
    render[d.id] = d.value;
    renderKnown[d.id] = true;
  }
  ResetStages(stage);
  ResetSamplers(sampler);
  world = view = projection = IdentityMatrix();
  // The material starts all zero, Power included.
  std::memset(&material, 0, sizeof material);
  fvf = 0;
}

}  // namespace d3d9state
