// gl_state.cpp — the translation of the recorded state
// (d3d9/device_state.h, which holds Direct3D 9's defaults) into GL's
// fixed-function pipeline.
//
// [SECTION] Render state numbers
// [SECTION] Raster states
// [SECTION] Transforms
// [SECTION] Lighting and material
// [SECTION] Texture stages and samplers
// [SECTION] ApplyState
// [SECTION] Vertex arrays
//
// The matrix conventions (row vectors, the y flip, the half-pixel move and
// the depth range) are explained at the top of gl_device.h.
#include "gl/gl_state.h"

#include <GL/glext.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace gl {

// [SECTION] Render state numbers

// Render states our d3d9.h does not name.
namespace {

constexpr DWORD kBlendOp = 171;
constexpr DWORD kBlendFactor = 193;

}  // namespace

// [SECTION] Raster states

namespace {

GLenum CompareFunction(DWORD d3d) {
  // D3DCMP_NEVER .. D3DCMP_ALWAYS (1..8) are in GL's order from GL_NEVER.
  if (d3d < D3DCMP_NEVER || d3d > D3DCMP_ALWAYS) return GL_ALWAYS;
  return GL_NEVER + (d3d - D3DCMP_NEVER);
}

GLenum BlendFactor(DWORD d3d) {
  switch (d3d) {
    case 1: return GL_ZERO;
    case 2: return GL_ONE;
    case 3: return GL_SRC_COLOR;
    case 4: return GL_ONE_MINUS_SRC_COLOR;
    case 5: return GL_SRC_ALPHA;
    case 6: return GL_ONE_MINUS_SRC_ALPHA;
    case 7: return GL_DST_ALPHA;
    case 8: return GL_ONE_MINUS_DST_ALPHA;
    case 9: return GL_DST_COLOR;
    case 10: return GL_ONE_MINUS_DST_COLOR;
    case 11: return GL_SRC_ALPHA_SATURATE;
    case 14: return GL_CONSTANT_COLOR;
    case 15: return GL_ONE_MINUS_CONSTANT_COLOR;
    default: return GL_ONE;
  }
}

GLenum BlendEquation(DWORD d3d) {
  switch (d3d) {
    case 2: return GL_FUNC_SUBTRACT;
    case 3: return GL_FUNC_REVERSE_SUBTRACT;
    case 4: return GL_MIN;
    case 5: return GL_MAX;
    default: return GL_FUNC_ADD;
  }
}

void ColourOf(D3DCOLOR c, float out[4]) {
  out[0] = static_cast<float>((c >> 16) & 255) / 255.0f;
  out[1] = static_cast<float>((c >> 8) & 255) / 255.0f;
  out[2] = static_cast<float>(c & 255) / 255.0f;
  out[3] = static_cast<float>(c >> 24) / 255.0f;
}

void ApplyRasterStates(const DWORD* rs) {
  switch (rs[D3DRS_CULLMODE]) {
    case D3DCULL_NONE:
      glDisable(GL_CULL_FACE);
      break;
    case D3DCULL_CW:  // clockwise on Direct3D's screen is GL_CCW after the y flip: GL's front
      glEnable(GL_CULL_FACE);
      glCullFace(GL_FRONT);
      break;
    default:
      glEnable(GL_CULL_FACE);
      glCullFace(GL_BACK);
      break;
  }
  const DWORD fill = rs[D3DRS_FILLMODE];
  glPolygonMode(GL_FRONT_AND_BACK, fill == D3DFILL_POINT ? GL_POINT : fill == D3DFILL_WIREFRAME ? GL_LINE : GL_FILL);
  glShadeModel(rs[D3DRS_SHADEMODE] == D3DSHADE_FLAT ? GL_FLAT : GL_SMOOTH);

  if (rs[D3DRS_ZENABLE] != D3DZB_FALSE) {
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(CompareFunction(rs[D3DRS_ZFUNC]));
  } else {
    glDisable(GL_DEPTH_TEST);
  }
  glDepthMask(rs[D3DRS_ZWRITEENABLE] ? GL_TRUE : GL_FALSE);

  if (rs[D3DRS_ALPHABLENDENABLE]) {
    glEnable(GL_BLEND);
    GLenum source = BlendFactor(rs[D3DRS_SRCBLEND]);
    GLenum destination = BlendFactor(rs[D3DRS_DESTBLEND]);
    if (rs[D3DRS_SRCBLEND] == 12) {  // BOTHSRCALPHA
      source = GL_SRC_ALPHA;
      destination = GL_ONE_MINUS_SRC_ALPHA;
    } else if (rs[D3DRS_SRCBLEND] == 13) {  // BOTHINVSRCALPHA
      source = GL_ONE_MINUS_SRC_ALPHA;
      destination = GL_SRC_ALPHA;
    }
    glBlendFunc(source, destination);
    glBlendEquation(BlendEquation(rs[kBlendOp]));
    float factor[4];
    ColourOf(rs[kBlendFactor], factor);
    glBlendColor(factor[0], factor[1], factor[2], factor[3]);
  } else {
    glDisable(GL_BLEND);
  }

  if (rs[D3DRS_ALPHATESTENABLE]) {
    glEnable(GL_ALPHA_TEST);
    glAlphaFunc(CompareFunction(rs[D3DRS_ALPHAFUNC]), static_cast<float>(rs[D3DRS_ALPHAREF] & 255) / 255.0f);
  } else {
    glDisable(GL_ALPHA_TEST);
  }
  const DWORD mask = rs[D3DRS_COLORWRITEENABLE];
  glColorMask((mask & 1) != 0, (mask & 2) != 0, (mask & 4) != 0, (mask & 8) != 0);
}

// [SECTION] Transforms

// Direct3D's clip space to GL's, as a column-major matrix: x moved half a
// pixel right, y negated and moved half a pixel down, z remapped from 0..w
// to -w..w unless clip control already takes 0..w.
void LoadClipAdjust(int width, int height, bool clipControl) {
  const float zScale = clipControl ? 1.0f : 2.0f;
  const float zOffset = clipControl ? 0.0f : -1.0f;
  const float m[16] = {1.0f, 0.0f, 0.0f, 0.0f,                  //
                       0.0f, -1.0f, 0.0f, 0.0f,                 //
                       0.0f, 0.0f, zScale, 0.0f,                //
                       1.0f / static_cast<float>(width), 1.0f / static_cast<float>(height), zOffset, 1.0f};
  glLoadMatrixf(m);
}

// S: Direct3D's camera space (looking down +z) to the one GL's lighting
// assumes (looking down -z).
constexpr float kFlipZ[16] = {1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f,
                              0.0f, 0.0f, -1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f};

// Model-view = (World * View * S)^T, projection = Adjust * (S * Projection)^T.
// A row-major D3DMATRIX read by glMultMatrixf as column-major is its
// transpose, so the products are built in the order GL multiplies.
void ApplyTransforms(const DeviceState& state, int width, int height, bool clipControl) {
  glMatrixMode(GL_PROJECTION);
  LoadClipAdjust(width, height, clipControl);
  glMultMatrixf(&state.projection.m[0][0]);
  glMultMatrixf(kFlipZ);
  glMatrixMode(GL_MODELVIEW);
  glLoadMatrixf(kFlipZ);
  glMultMatrixf(&state.view.m[0][0]);
  glMultMatrixf(&state.world.m[0][0]);
}

// Pre-transformed vertices arrive as (x w, y w, z w, w) with x, y in pixels
// and z the depth 0..1; this maps them to GL's clip space with the same
// half-pixel move and without the y negation (the rows already count down).
void ApplyPretransformed(int width, int height, bool clipControl) {
  const float w = static_cast<float>(width);
  const float h = static_cast<float>(height);
  const float zScale = clipControl ? 1.0f : 2.0f;
  const float zOffset = clipControl ? 0.0f : -1.0f;
  const float m[16] = {2.0f / w, 0.0f, 0.0f, 0.0f,  //
                       0.0f, 2.0f / h, 0.0f, 0.0f,  //
                       0.0f, 0.0f, zScale, 0.0f,    //
                       1.0f / w - 1.0f, 1.0f / h - 1.0f, zOffset, 1.0f};
  glMatrixMode(GL_PROJECTION);
  glLoadMatrixf(m);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
}

// [SECTION] Lighting and material

void Colour4(const D3DCOLORVALUE& c, float out[4]) {
  out[0] = c.r;
  out[1] = c.g;
  out[2] = c.b;
  out[3] = c.a;
}

// One Direct3D light as GL light `index`. The model-view must be View * S
// so that the position and direction, given in world space, are taken into
// camera space as GL stores them.
void SendLight(GLenum index, const D3DLIGHT9& light, bool specular) {
  float colour[4];
  Colour4(light.Ambient, colour);
  glLightfv(index, GL_AMBIENT, colour);
  Colour4(light.Diffuse, colour);
  glLightfv(index, GL_DIFFUSE, colour);
  Colour4(light.Specular, colour);
  if (!specular) colour[0] = colour[1] = colour[2] = 0.0f;
  glLightfv(index, GL_SPECULAR, colour);

  if (light.Type == D3DLIGHT_DIRECTIONAL) {
    // GL's directional light is given as the direction toward it.
    const float toward[4] = {-light.Direction.x, -light.Direction.y, -light.Direction.z, 0.0f};
    glLightfv(index, GL_POSITION, toward);
    glLightf(index, GL_SPOT_CUTOFF, 180.0f);
    glLightf(index, GL_CONSTANT_ATTENUATION, 1.0f);
    glLightf(index, GL_LINEAR_ATTENUATION, 0.0f);
    glLightf(index, GL_QUADRATIC_ATTENUATION, 0.0f);
    return;
  }
  const float position[4] = {light.Position.x, light.Position.y, light.Position.z, 1.0f};
  glLightfv(index, GL_POSITION, position);
  glLightf(index, GL_CONSTANT_ATTENUATION, light.Attenuation0);
  glLightf(index, GL_LINEAR_ATTENUATION, light.Attenuation1);
  glLightf(index, GL_QUADRATIC_ATTENUATION, light.Attenuation2);
  if (light.Type == D3DLIGHT_SPOT) {
    // GL has one cone with a power fall-off: the outer cone and Falloff.
    const float direction[3] = {light.Direction.x, light.Direction.y, light.Direction.z};
    glLightfv(index, GL_SPOT_DIRECTION, direction);
    const float halfPhi = light.Phi * 0.5f * 57.29578f;
    glLightf(index, GL_SPOT_CUTOFF, std::clamp(halfPhi, 0.0f, 90.0f));
    glLightf(index, GL_SPOT_EXPONENT, std::clamp(light.Falloff, 0.0f, 128.0f));
  } else {
    glLightf(index, GL_SPOT_CUTOFF, 180.0f);
  }
}

void SendMaterial(const D3DMATERIAL9& material) {
  float colour[4];
  Colour4(material.Ambient, colour);
  glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, colour);
  Colour4(material.Diffuse, colour);
  glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, colour);
  Colour4(material.Specular, colour);
  glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, colour);
  Colour4(material.Emissive, colour);
  glMaterialfv(GL_FRONT_AND_BACK, GL_EMISSION, colour);
  glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, std::clamp(material.Power, 0.0f, 128.0f));
}

// Which material colours follow a vertex colour, and which vertex colour.
// GL tracks one colour (or ambient with diffuse) from the colour array;
// Direct3D's four independent sources reduce to that in every case where
// one vertex colour drives the diffuse, ambient, both, the specular or the
// emissive colour; a mix of two vertex colours keeps the one the diffuse
// (else the ambient) reads.
void ApplyColourMaterial(const DWORD* rs, const VertexLayout& layout, DrawSetup* setup) {
  glDisable(GL_COLOR_MATERIAL);
  setup->colourFromSpecular = false;
  if (!rs[D3DRS_COLORVERTEX]) return;
  auto source = [&](DWORD id) -> DWORD {
    const DWORD s = rs[id];
    if (s == D3DMCS_COLOR1 && layout.diffuse >= 0) return D3DMCS_COLOR1;
    if (s == D3DMCS_COLOR2 && layout.specular >= 0) return D3DMCS_COLOR2;
    return D3DMCS_MATERIAL;
  };
  const DWORD diffuse = source(D3DRS_DIFFUSEMATERIALSOURCE);
  const DWORD ambient = source(D3DRS_AMBIENTMATERIALSOURCE);
  const DWORD specular = source(D3DRS_SPECULARMATERIALSOURCE);
  const DWORD emissive = source(D3DRS_EMISSIVEMATERIALSOURCE);
  DWORD feed = D3DMCS_MATERIAL;
  for (DWORD s : {diffuse, ambient, specular, emissive}) {
    if (s != D3DMCS_MATERIAL) {
      feed = s;
      break;
    }
  }
  if (feed == D3DMCS_MATERIAL) return;
  GLenum mode;
  if (diffuse == feed && ambient == feed) {
    mode = GL_AMBIENT_AND_DIFFUSE;
  } else if (diffuse == feed) {
    mode = GL_DIFFUSE;
  } else if (ambient == feed) {
    mode = GL_AMBIENT;
  } else if (specular == feed) {
    mode = GL_SPECULAR;
  } else {
    mode = GL_EMISSION;
  }
  glColorMaterial(GL_FRONT_AND_BACK, mode);
  glEnable(GL_COLOR_MATERIAL);
  setup->colourFromSpecular = feed == D3DMCS_COLOR2;
}

void ApplyLighting(const DeviceState& state, const VertexLayout& layout, DrawSetup* setup) {
  const DWORD* rs = state.render;
  const bool specular = rs[D3DRS_SPECULARENABLE] != 0;
  glDisable(GL_COLOR_MATERIAL);
  setup->colourFromSpecular = false;
  if (!rs[D3DRS_LIGHTING] || layout.pretransformed) {
    glDisable(GL_LIGHTING);
    // Unlit: the vertex specular, if any, is added after texturing.
    setup->secondaryArray = specular && layout.specular >= 0;
    if (setup->secondaryArray) {
      glEnable(GL_COLOR_SUM);
    } else {
      glDisable(GL_COLOR_SUM);
    }
    return;
  }
  setup->secondaryArray = false;
  glDisable(GL_COLOR_SUM);  // lit: GL adds the separate specular colour itself
  glEnable(GL_LIGHTING);
  float ambient[4];
  ColourOf(rs[D3DRS_AMBIENT], ambient);
  glLightModelfv(GL_LIGHT_MODEL_AMBIENT, ambient);
  glLightModeli(GL_LIGHT_MODEL_LOCAL_VIEWER, rs[D3DRS_LOCALVIEWER] ? GL_TRUE : GL_FALSE);
  glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, GL_FALSE);
  if (rs[D3DRS_NORMALIZENORMALS]) {
    glEnable(GL_NORMALIZE);
  } else {
    glDisable(GL_NORMALIZE);
  }

  // Lights are specified in world space: send them under View * S.
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  glLoadMatrixf(kFlipZ);
  glMultMatrixf(&state.view.m[0][0]);
  int used = 0;
  for (const auto& [index, slot] : state.lights) {
    if (!slot.enabled || used == kMaxLights) continue;
    const GLenum light = GL_LIGHT0 + static_cast<GLenum>(used++);
    SendLight(light, slot.light, specular);
    glEnable(light);
  }
  for (int k = used; k < kMaxLights; ++k) glDisable(GL_LIGHT0 + static_cast<GLenum>(k));
  glPopMatrix();

  // The material first, then colour tracking (which overrides its colour).
  SendMaterial(state.material);
  ApplyColourMaterial(rs, layout, setup);
}

// [SECTION] Texture stages and samplers

GLenum AddressMode(DWORD d3d) {
  switch (d3d) {
    case D3DTADDRESS_MIRROR: return GL_MIRRORED_REPEAT;
    case D3DTADDRESS_CLAMP: return GL_CLAMP_TO_EDGE;
    case D3DTADDRESS_BORDER: return GL_CLAMP_TO_BORDER;
    case D3DTADDRESS_MIRRORONCE: return GL_MIRROR_CLAMP_TO_EDGE;
    default: return GL_REPEAT;
  }
}

void ApplySampler(GLuint sampler, const DWORD* ss) {
  glSamplerParameteri(sampler, GL_TEXTURE_WRAP_S, static_cast<GLint>(AddressMode(ss[D3DSAMP_ADDRESSU])));
  glSamplerParameteri(sampler, GL_TEXTURE_WRAP_T, static_cast<GLint>(AddressMode(ss[D3DSAMP_ADDRESSV])));
  glSamplerParameteri(sampler, GL_TEXTURE_WRAP_R, static_cast<GLint>(AddressMode(ss[D3DSAMP_ADDRESSW])));
  float border[4];
  ColourOf(ss[D3DSAMP_BORDERCOLOR], border);
  glSamplerParameterfv(sampler, GL_TEXTURE_BORDER_COLOR, border);
  const bool magLinear = ss[D3DSAMP_MAGFILTER] >= D3DTEXF_LINEAR;
  const bool minLinear = ss[D3DSAMP_MINFILTER] >= D3DTEXF_LINEAR;
  glSamplerParameteri(sampler, GL_TEXTURE_MAG_FILTER, magLinear ? GL_LINEAR : GL_NEAREST);
  GLenum minFilter = minLinear ? GL_LINEAR : GL_NEAREST;
  if (ss[D3DSAMP_MIPFILTER] == D3DTEXF_POINT) {
    minFilter = minLinear ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST;
  } else if (ss[D3DSAMP_MIPFILTER] >= D3DTEXF_LINEAR) {
    minFilter = minLinear ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR;
  }
  glSamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, static_cast<GLint>(minFilter));
  // MAXMIPLEVEL names the most detailed level that may be read.
  glSamplerParameterf(sampler, GL_TEXTURE_MIN_LOD, static_cast<float>(ss[D3DSAMP_MAXMIPLEVEL]));
  glSamplerParameterf(sampler, GL_TEXTURE_LOD_BIAS, std::bit_cast<float>(ss[D3DSAMP_MIPMAPLODBIAS]));
}

// One combiner argument: a GL source and operand.
struct CombinerArg {
  GLenum source;
  GLenum operand;
};

// A stage argument in GL's terms. SPECULAR and TEMP have no combiner source;
// they read black (TEMP is never written here, and starts at 0).
CombinerArg Argument(DWORD arg, bool alpha, bool combine3, bool invert = false) {
  CombinerArg out;
  switch (arg & D3DTA_SELECTMASK) {
    case D3DTA_DIFFUSE: out.source = GL_PRIMARY_COLOR; break;
    case D3DTA_CURRENT: out.source = GL_PREVIOUS; break;
    case D3DTA_TEXTURE: out.source = GL_TEXTURE; break;
    case D3DTA_TFACTOR:
    case D3DTA_CONSTANT: out.source = GL_CONSTANT; break;
    default: out.source = combine3 ? GL_ZERO : GL_CONSTANT; break;
  }
  const bool complement = ((arg & D3DTA_COMPLEMENT) != 0) != invert;
  const bool replicate = alpha || (arg & D3DTA_ALPHAREPLICATE) != 0;
  if (replicate) {
    out.operand = complement ? GL_ONE_MINUS_SRC_ALPHA : GL_SRC_ALPHA;
  } else {
    out.operand = complement ? GL_ONE_MINUS_SRC_COLOR : GL_SRC_COLOR;
  }
  return out;
}

bool ReadsTexture(DWORD op, const DWORD arg[3]) {
  auto isTexture = [](DWORD a) { return (a & D3DTA_SELECTMASK) == D3DTA_TEXTURE; };
  if (op == D3DTOP_DISABLE) return false;
  if (isTexture(arg[1]) && op != D3DTOP_SELECTARG2) return true;
  if (isTexture(arg[2]) && op != D3DTOP_SELECTARG1) return true;
  if (isTexture(arg[0]) && (op == D3DTOP_MULTIPLYADD || op == D3DTOP_LERP)) return true;
  return op == D3DTOP_BLENDTEXTUREALPHA || op == D3DTOP_BLENDTEXTUREALPHAPM;
}

// The combiner for one operation on rgb (alpha false) or alpha. `arg` holds
// ARG0, ARG1, ARG2.
void SetCombiner(DWORD op, const DWORD arg[3], bool alpha, bool combine3) {
  const GLenum combine = alpha ? GL_COMBINE_ALPHA : GL_COMBINE_RGB;
  const GLenum scaleName = alpha ? GL_ALPHA_SCALE : GL_RGB_SCALE;
  const GLenum sourceName[3] = {GLenum(alpha ? GL_SOURCE0_ALPHA : GL_SOURCE0_RGB),
                                GLenum(alpha ? GL_SOURCE1_ALPHA : GL_SOURCE1_RGB),
                                GLenum(alpha ? GL_SOURCE2_ALPHA : GL_SOURCE2_RGB)};
  const GLenum operandName[3] = {GLenum(alpha ? GL_OPERAND0_ALPHA : GL_OPERAND0_RGB),
                                 GLenum(alpha ? GL_OPERAND1_ALPHA : GL_OPERAND1_RGB),
                                 GLenum(alpha ? GL_OPERAND2_ALPHA : GL_OPERAND2_RGB)};
  CombinerArg in[3];
  int count = 0;
  GLenum mode = GL_REPLACE;
  float scale = 1.0f;
  auto use = [&](CombinerArg a) { in[count++] = a; };
  auto alphaOf = [&](GLenum source, bool invert) {
    return CombinerArg{source, GLenum(invert ? GL_ONE_MINUS_SRC_ALPHA : GL_SRC_ALPHA)};
  };
  const CombinerArg a0 = Argument(arg[0], alpha, combine3);
  const CombinerArg a1 = Argument(arg[1], alpha, combine3);
  const CombinerArg a2 = Argument(arg[2], alpha, combine3);
  switch (op) {
    case D3DTOP_SELECTARG2: use(a2); break;
    case D3DTOP_MODULATE4X: scale = 2.0f; [[fallthrough]];
    case D3DTOP_MODULATE2X: scale *= 2.0f; [[fallthrough]];
    case D3DTOP_MODULATE: mode = GL_MODULATE; use(a1); use(a2); break;
    case D3DTOP_ADD: mode = GL_ADD; use(a1); use(a2); break;
    case D3DTOP_ADDSIGNED2X: scale = 2.0f; [[fallthrough]];
    case D3DTOP_ADDSIGNED: mode = GL_ADD_SIGNED; use(a1); use(a2); break;
    case D3DTOP_SUBTRACT: mode = GL_SUBTRACT; use(a1); use(a2); break;
    case D3DTOP_BLENDDIFFUSEALPHA: mode = GL_INTERPOLATE; use(a1); use(a2); use(alphaOf(GL_PRIMARY_COLOR, false)); break;
    case D3DTOP_BLENDTEXTUREALPHA: mode = GL_INTERPOLATE; use(a1); use(a2); use(alphaOf(GL_TEXTURE, false)); break;
    case D3DTOP_BLENDFACTORALPHA: mode = GL_INTERPOLATE; use(a1); use(a2); use(alphaOf(GL_CONSTANT, false)); break;
    case D3DTOP_BLENDCURRENTALPHA: mode = GL_INTERPOLATE; use(a1); use(a2); use(alphaOf(GL_PREVIOUS, false)); break;
    case D3DTOP_LERP: mode = GL_INTERPOLATE; use(a1); use(a2); use(a0); break;
    case D3DTOP_DOTPRODUCT3:
      if (alpha) {
        use(a1);  // the colour combiner's DOT3_RGBA writes alpha too
      } else {
        mode = GL_DOT3_RGBA;
        use(a1);
        use(a2);
      }
      break;
    case D3DTOP_ADDSMOOTH:  // a1 + a2 (1 - a1)
      if (combine3) {
        mode = GL_MODULATE_ADD_ATI;
        use(a2);
        use(a1);
        use(Argument(arg[1], alpha, combine3, true));
      } else {
        mode = GL_ADD;
        use(a1);
        use(a2);
      }
      break;
    case D3DTOP_BLENDTEXTUREALPHAPM:  // a1 + a2 (1 - texture alpha)
      if (combine3) {
        mode = GL_MODULATE_ADD_ATI;
        use(a2);
        use(a1);
        use(alphaOf(GL_TEXTURE, true));
      } else {
        mode = GL_INTERPOLATE;
        use(a1);
        use(a2);
        use(alphaOf(GL_TEXTURE, false));
      }
      break;
    case D3DTOP_MULTIPLYADD:  // a0 + a1 a2
      if (combine3) {
        mode = GL_MODULATE_ADD_ATI;
        use(a1);
        use(a0);
        use(a2);
      } else {
        mode = GL_MODULATE;
        use(a1);
        use(a2);
      }
      break;
    default: use(a1); break;  // SELECTARG1, and operations GL has no combiner for
  }
  glTexEnvi(GL_TEXTURE_ENV, combine, static_cast<GLint>(mode));
  for (int k = 0; k < count; ++k) {
    glTexEnvi(GL_TEXTURE_ENV, sourceName[k], static_cast<GLint>(in[k].source));
    glTexEnvi(GL_TEXTURE_ENV, operandName[k], static_cast<GLint>(in[k].operand));
  }
  glTexEnvf(GL_TEXTURE_ENV, scaleName, scale);
}

bool UsesArgument(const DWORD arg[3], DWORD which) {
  for (int k = 0; k < 3; ++k) {
    if ((arg[k] & D3DTA_SELECTMASK) == which) return true;
  }
  return false;
}

void DisableUnit(int unit) {
  glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
  glDisable(GL_TEXTURE_2D);
  glBindSampler(static_cast<GLuint>(unit), 0);
}

// The texture stages as GL texture units. A stage without a texture turns
// the operations that read it into "select current"; a stage left with
// nothing to do passes the colour through as a disabled unit. The first
// stage whose colour operation is DISABLE ends the cascade.
void ApplyTextureStages(const DeviceState& state, GlTexture* const textures[kStageCount], const GlObjects& objects,
                        const VertexLayout& layout, DrawSetup* setup) {
  setup->enabledUnits = 0;
  setup->units = objects.textureUnits;
  bool ended = false;
  for (int s = 0; s < objects.textureUnits; ++s) {
    setup->unitTexSet[s] = -1;
    const DWORD* ts = state.stage[s];
    if (ended || ts[D3DTSS_COLOROP] == D3DTOP_DISABLE) {
      ended = true;
      DisableUnit(s);
      continue;
    }
    GlTexture* texture = textures[s];
    DWORD colourOp = ts[D3DTSS_COLOROP];
    DWORD alphaOp = ts[D3DTSS_ALPHAOP];
    DWORD colourArg[3] = {ts[D3DTSS_COLORARG0], ts[D3DTSS_COLORARG1], ts[D3DTSS_COLORARG2]};
    DWORD alphaArg[3] = {ts[D3DTSS_ALPHAARG0], ts[D3DTSS_ALPHAARG1], ts[D3DTSS_ALPHAARG2]};
    // ALPHAOP DISABLE under an enabled colour operation keeps the alpha.
    if (alphaOp == D3DTOP_DISABLE) {
      alphaOp = D3DTOP_SELECTARG1;
      alphaArg[1] = D3DTA_CURRENT;
    }
    if (texture == nullptr) {
      if (ReadsTexture(colourOp, colourArg)) {
        colourOp = D3DTOP_SELECTARG1;
        colourArg[1] = D3DTA_CURRENT;
      }
      if (ReadsTexture(alphaOp, alphaArg)) {
        alphaOp = D3DTOP_SELECTARG1;
        alphaArg[1] = D3DTA_CURRENT;
      }
      const bool passColour = colourOp == D3DTOP_SELECTARG1 && colourArg[1] == D3DTA_CURRENT;
      const bool passAlpha = alphaOp == D3DTOP_SELECTARG1 && alphaArg[1] == D3DTA_CURRENT;
      if (passColour && passAlpha) {
        DisableUnit(s);
        continue;
      }
    }
    glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(s));
    if (texture != nullptr) {
      texture->Upload();
    } else {
      glBindTexture(GL_TEXTURE_2D, objects.white);
    }
    glEnable(GL_TEXTURE_2D);
    glBindSampler(static_cast<GLuint>(s), objects.samplers[s]);
    ApplySampler(objects.samplers[s], state.sampler[s]);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_COMBINE);
    SetCombiner(colourOp, colourArg, false, objects.combine3);
    SetCombiner(alphaOp, alphaArg, true, objects.combine3);
    // GL has one constant per unit: the texture factor when the stage reads
    // it, the stage's own constant otherwise.
    const bool factor = UsesArgument(colourArg, D3DTA_TFACTOR) || UsesArgument(alphaArg, D3DTA_TFACTOR) ||
                        colourOp == D3DTOP_BLENDFACTORALPHA || alphaOp == D3DTOP_BLENDFACTORALPHA;
    float constant[4];
    ColourOf(factor ? state.render[D3DRS_TEXTUREFACTOR] : ts[D3DTSS_CONSTANT], constant);
    if (!objects.combine3 && !factor && !UsesArgument(colourArg, D3DTA_CONSTANT) &&
        !UsesArgument(alphaArg, D3DTA_CONSTANT)) {
      constant[0] = constant[1] = constant[2] = constant[3] = 0.0f;  // stands in for black
    }
    glTexEnvfv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, constant);
    const int set = static_cast<int>(ts[D3DTSS_TEXCOORDINDEX] & 0xFFFF);
    setup->unitTexSet[s] = set < layout.texCount ? set : -1;
    setup->enabledUnits = s + 1;
  }
  glActiveTexture(GL_TEXTURE0);
}

}  // namespace

// [SECTION] ApplyState

void ApplyState(const DeviceState& state, GlTexture* const textures[kStageCount], const GlObjects& objects,
                int width, int height, const VertexLayout& layout, DrawSetup* setup) {
  setup->layout = layout;
  ApplyRasterStates(state.render);
  if (layout.pretransformed) {
    ApplyPretransformed(width, height, objects.clipControl);
  } else {
    ApplyTransforms(state, width, height, objects.clipControl);
  }
  ApplyLighting(state, layout, setup);
  ApplyTextureStages(state, textures, objects, layout, setup);
}

// [SECTION] Vertex arrays

void BindVertexArrays(const DrawSetup& setup, GlVertexBuffer* buffer, UINT offset, UINT stride, UINT first,
                      UINT count, std::vector<float>* scratch) {
  const VertexLayout& layout = setup.layout;
  const GLsizei glStride = static_cast<GLsizei>(stride);
  // The arrays start at the first vertex drawn; the draw then counts from 0.
  const uintptr_t base = uintptr_t{offset} + uintptr_t{first} * stride;
  // Offsets into the bound GL buffer, as GL wants them: pointers.
  auto at = [&](int32_t byte) { return reinterpret_cast<const void*>(base + static_cast<uintptr_t>(byte)); };

  if (layout.pretransformed) {
    // (x, y, z, rhw) becomes (x w, y w, z w, w), w = 1 / rhw, so GL's
    // division gives back x, y, z and the interpolation stays perspective
    // correct. Read from the buffer's own memory, drawn from client memory.
    scratch->resize(size_t{count} * 4);
    const uint8_t* vertices = buffer->Data() + base;
    for (UINT k = 0; k < count; ++k) {
      float v[4];
      std::memcpy(v, vertices + size_t{k} * stride, sizeof v);
      const float w = 1.0f / v[3];
      float* out = scratch->data() + size_t{k} * 4;
      out[0] = v[0] * w;
      out[1] = v[1] * w;
      out[2] = v[2] * w;
      out[3] = w;
    }
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glVertexPointer(4, GL_FLOAT, 0, scratch->data());
    buffer->Upload();
  } else {
    buffer->Upload();
    glVertexPointer(3, GL_FLOAT, glStride, at(0));
  }
  glEnableClientState(GL_VERTEX_ARRAY);

  if (layout.normal >= 0) {
    glNormalPointer(GL_FLOAT, glStride, at(layout.normal));
    glEnableClientState(GL_NORMAL_ARRAY);
  } else {
    glDisableClientState(GL_NORMAL_ARRAY);
    glNormal3f(0.0f, 0.0f, 0.0f);  // no normal: no diffuse or specular
  }

  // The primary colour: the vertex diffuse (the vertex specular when colour
  // material follows it), white when the format has none. D3DCOLOR's bytes
  // are B, G, R, A in memory: GL's BGRA colour arrays.
  const int32_t colour = setup.colourFromSpecular ? layout.specular : layout.diffuse;
  if (colour >= 0) {
    glColorPointer(GL_BGRA, GL_UNSIGNED_BYTE, glStride, at(colour));
    glEnableClientState(GL_COLOR_ARRAY);
  } else {
    glDisableClientState(GL_COLOR_ARRAY);
    glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
  }
  if (setup.secondaryArray) {
    glSecondaryColorPointer(GL_BGRA, GL_UNSIGNED_BYTE, glStride, at(layout.specular));
    glEnableClientState(GL_SECONDARY_COLOR_ARRAY);
  } else {
    glDisableClientState(GL_SECONDARY_COLOR_ARRAY);
  }

  for (int unit = 0; unit < setup.units; ++unit) {
    glClientActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
    const int set = unit < setup.enabledUnits ? setup.unitTexSet[unit] : -1;
    if (set >= 0) {
      glTexCoordPointer(layout.texComponents[set], GL_FLOAT, glStride, at(layout.tex[set]));
      glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    } else {
      // A set the vertex lacks reads (0, 0).
      glDisableClientState(GL_TEXTURE_COORD_ARRAY);
      glMultiTexCoord4f(GL_TEXTURE0 + static_cast<GLenum>(unit), 0.0f, 0.0f, 0.0f, 1.0f);
    }
  }
  glClientActiveTexture(GL_TEXTURE0);
}

}  // namespace gl
