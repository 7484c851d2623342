// vertex_stage.cpp — fetch, transform and light.

#include "soft/vertex_stage.h"

#include <array>
#include <cmath>
#include <cstring>

#include "soft/kernels.h"
#include "soft/vertex_batch.h"

namespace soft {
namespace {

using Mat4 = float[4][4];

// Copies the 16 floats in row order, so out[i][j] is the element in row i and column j that the
// row-vector products below expect.
void ToArray(const D3DMATRIX& m, Mat4 out) { std::memcpy(out, m.m, sizeof(float) * 16); }

// out = a * b (row vectors: apply a, then b).
void Multiply(const Mat4 a, const Mat4 b, Mat4 out) {
  // The product is built in a local array and copied at the end, so out may be the same matrix as
  // a or b.
  float r[4][4];
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      r[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j] + a[i][3] * b[3][j];
    }
  }
  std::memcpy(out, r, sizeof r);
}

// Inverse of a 4x4 matrix by cofactors, in double; false when singular.
bool Invert(const Mat4 m, double inv[4][4]) {
  // The matrix is flattened row by row: a[k] is row k / 4, column k % 4, so a[6] is m[1][2].
  double a[16];
  for (int k = 0; k < 16; ++k) a[k] = m[k / 4][k % 4];
  double c[16];
  // c takes the cofactors already transposed (the adjugate), which is why the final step divides
  // by the determinant without swapping indices.
  c[0] = a[5] * a[10] * a[15] - a[5] * a[11] * a[14] - a[9] * a[6] * a[15] + a[9] * a[7] * a[14] +
         a[13] * a[6] * a[11] - a[13] * a[7] * a[10];
  c[4] = -a[4] * a[10] * a[15] + a[4] * a[11] * a[14] + a[8] * a[6] * a[15] - a[8] * a[7] * a[14] -
         a[12] * a[6] * a[11] + a[12] * a[7] * a[10];
  c[8] = a[4] * a[9] * a[15] - a[4] * a[11] * a[13] - a[8] * a[5] * a[15] + a[8] * a[7] * a[13] +
         a[12] * a[5] * a[11] - a[12] * a[7] * a[9];
  c[12] = -a[4] * a[9] * a[14] + a[4] * a[10] * a[13] + a[8] * a[5] * a[14] - a[8] * a[6] * a[13] -
          a[12] * a[5] * a[10] + a[12] * a[6] * a[9];
  c[1] = -a[1] * a[10] * a[15] + a[1] * a[11] * a[14] + a[9] * a[2] * a[15] - a[9] * a[3] * a[14] -
         a[13] * a[2] * a[11] + a[13] * a[3] * a[10];
  c[5] = a[0] * a[10] * a[15] - a[0] * a[11] * a[14] - a[8] * a[2] * a[15] + a[8] * a[3] * a[14] +
         a[12] * a[2] * a[11] - a[12] * a[3] * a[10];
  c[9] = -a[0] * a[9] * a[15] + a[0] * a[11] * a[13] + a[8] * a[1] * a[15] - a[8] * a[3] * a[13] -
         a[12] * a[1] * a[11] + a[12] * a[3] * a[9];
  c[13] = a[0] * a[9] * a[14] - a[0] * a[10] * a[13] - a[8] * a[1] * a[14] + a[8] * a[2] * a[13] +
          a[12] * a[1] * a[10] - a[12] * a[2] * a[9];
  c[2] = a[1] * a[6] * a[15] - a[1] * a[7] * a[14] - a[5] * a[2] * a[15] + a[5] * a[3] * a[14] +
         a[13] * a[2] * a[7] - a[13] * a[3] * a[6];
  c[6] = -a[0] * a[6] * a[15] + a[0] * a[7] * a[14] + a[4] * a[2] * a[15] - a[4] * a[3] * a[14] -
         a[12] * a[2] * a[7] + a[12] * a[3] * a[6];
  c[10] = a[0] * a[5] * a[15] - a[0] * a[7] * a[13] - a[4] * a[1] * a[15] + a[4] * a[3] * a[13] +
          a[12] * a[1] * a[7] - a[12] * a[3] * a[5];
  c[14] = -a[0] * a[5] * a[14] + a[0] * a[6] * a[13] + a[4] * a[1] * a[14] - a[4] * a[2] * a[13] -
          a[12] * a[1] * a[6] + a[12] * a[2] * a[5];
  c[3] = -a[1] * a[6] * a[11] + a[1] * a[7] * a[10] + a[5] * a[2] * a[11] - a[5] * a[3] * a[10] -
         a[9] * a[2] * a[7] + a[9] * a[3] * a[6];
  c[7] = a[0] * a[6] * a[11] - a[0] * a[7] * a[10] - a[4] * a[2] * a[11] + a[4] * a[3] * a[10] +
         a[8] * a[2] * a[7] - a[8] * a[3] * a[6];
  c[11] = -a[0] * a[5] * a[11] + a[0] * a[7] * a[9] + a[4] * a[1] * a[11] - a[4] * a[3] * a[9] -
          a[8] * a[1] * a[7] + a[8] * a[3] * a[5];
  c[15] = a[0] * a[5] * a[10] - a[0] * a[6] * a[9] - a[4] * a[1] * a[10] + a[4] * a[2] * a[9] +
          a[8] * a[1] * a[6] - a[8] * a[2] * a[5];
  // Expands the determinant along the first row; the matching cofactors sit in the first column of
  // c because c is transposed.
  const double det = a[0] * c[0] + a[1] * c[4] + a[2] * c[8] + a[3] * c[12];
  // Only an exact zero or a non-finite determinant is refused, so a nearly singular matrix still
  // gets an inverse with large elements. On refusal inv is left unwritten, and the caller must not
  // read it.
  if (det == 0.0 || !std::isfinite(det)) return false;
  for (int k = 0; k < 16; ++k) inv[k / 4][k % 4] = c[k] / det;
  return true;
}

struct Vec3 {
  float x, y, z;
};

Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 operator*(Vec3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
float Dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
float Length(Vec3 a) { return std::sqrt(Dot(a, a)); }
// A zero vector stays zero.
Vec3 Normalize(Vec3 a) {
  // A NaN length fails the comparison below as well, so such a vector also comes back as zero.
  const float len = Length(a);
  return len > 0.0f ? a * (1.0f / len) : Vec3{0.0f, 0.0f, 0.0f};
}

// Takes p as a row vector with w = 1, so row 3 adds the translation. The resulting w is neither
// computed nor divided out; a caller that needs the division does it itself.
Vec3 TransformPoint3(const float p[3], const float m[4][4]) {
  return {p[0] * m[0][0] + p[1] * m[1][0] + p[2] * m[2][0] + m[3][0],
          p[0] * m[0][1] + p[1] * m[1][1] + p[2] * m[2][1] + m[3][1],
          p[0] * m[0][2] + p[1] * m[1][2] + p[2] * m[2][2] + m[3][2]};
}

// Leaves row 3 out, so a direction is turned and scaled but not moved.
Vec3 TransformVector3(const float v[3], const float m[4][4]) {
  return {v[0] * m[0][0] + v[1] * m[1][0] + v[2] * m[2][0], v[0] * m[0][1] + v[1] * m[1][1] + v[2] * m[2][1],
          v[0] * m[0][2] + v[1] * m[1][2] + v[2] * m[2][2]};
}

struct Colour {
  float r, g, b, a;
};

Colour FromValue(const D3DCOLORVALUE& c) { return {c.r, c.g, c.b, c.a}; }

// k / 255.0f for every byte k: the quotients a colour channel converts to,
// looked up instead of divided (the constant folding rounds as the run-time
// division does).
constexpr std::array<float, 256> kByteToUnit = [] {
  // The table is filled at compile time; entry 128, for instance, is 128 / 255, about 0.502.
  std::array<float, 256> t{};
  for (int k = 0; k < 256; ++k) t[k] = static_cast<float>(k) / 255.0f;
  return t;
}();

// Unpacks a D3DCOLOR, 0xAARRGGBB: 0xFF800000 gives r about 0.502, g and b 0 and a 1. The alpha
// shift needs no mask because the value has 32 bits.
Colour FromArgb(uint32_t c) {
  return {kByteToUnit[(c >> 16) & 255u], kByteToUnit[(c >> 8) & 255u], kByteToUnit[c & 255u], kByteToUnit[c >> 24]};
}

// Goes through memcpy because a field's address inside a vertex need not be aligned for a 32-bit
// load; ReadFloats does the same for floats.
uint32_t ReadDword(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

void ReadFloats(const uint8_t* p, float* out, int n) { std::memcpy(out, p, sizeof(float) * n); }

// Does the per-light work once per pipeline build, so that Light has only camera-space vectors and
// ready cosines to deal with for each vertex.
CameraLight ToCamera(const D3DLIGHT9& l, const float view[4][4]) {
  CameraLight c{};
  c.type = l.Type;
  c.diffuse[0] = l.Diffuse.r;
  c.diffuse[1] = l.Diffuse.g;
  c.diffuse[2] = l.Diffuse.b;
  c.specular[0] = l.Specular.r;
  c.specular[1] = l.Specular.g;
  c.specular[2] = l.Specular.b;
  c.ambient[0] = l.Ambient.r;
  c.ambient[1] = l.Ambient.g;
  c.ambient[2] = l.Ambient.b;
  const float pos[3] = {l.Position.x, l.Position.y, l.Position.z};
  const float dir[3] = {l.Direction.x, l.Direction.y, l.Direction.z};
  // The position takes View's translation and the direction doesn't. The direction is normalised
  // after the transform because View may scale it, and SpotFactor reads its dot product as a
  // cosine.
  const Vec3 p = TransformPoint3(pos, view);
  const Vec3 d = Normalize(TransformVector3(dir, view));
  c.position[0] = p.x;
  c.position[1] = p.y;
  c.position[2] = p.z;
  c.direction[0] = d.x;
  c.direction[1] = d.y;
  c.direction[2] = d.z;
  c.range = l.Range;
  c.att0 = l.Attenuation0;
  c.att1 = l.Attenuation1;
  c.att2 = l.Attenuation2;
  c.falloff = l.Falloff;
  // Theta and Phi are full cone angles, while SpotFactor measures from the axis, hence the halves.
  // A Phi of pi / 2 gives cos(pi / 4), about 0.707.
  c.cosHalfTheta = static_cast<float>(std::cos(static_cast<double>(l.Theta) * 0.5));
  c.cosHalfPhi = static_cast<float>(std::cos(static_cast<double>(l.Phi) * 0.5));
  return c;
}

struct LitColours {
  Colour diffuse;
  Colour specular;
};

// The vertex's own colours: those it carries, or the defaults for missing
// ones (opaque white diffuse, black specular).
struct VertexColours {
  bool hasDiffuse, hasSpecular;
  Colour diffuse, specular;
};

// Picks one material colour for a vertex. A source that names a vertex colour the vertex doesn't
// carry falls back to the material, so the white and black defaults in VertexColours don't enter
// the lighting sum here.
Colour MaterialColour(uint32_t source, const Colour& material, const VertexColours& v, bool colourVertex) {
  if (!colourVertex) return material;
  if (source == D3DMCS_COLOR1 && v.hasDiffuse) return v.diffuse;
  if (source == D3DMCS_COLOR2 && v.hasSpecular) return v.specular;
  return material;
}

// Gives the cone's share of a spot light: 1 inside the inner cone, 0 on or beyond the outer one,
// and a power curve between them. toLight must be unit length or zero.
float SpotFactor(const CameraLight& l, Vec3 toLight) {
  const Vec3 dir{l.direction[0], l.direction[1], l.direction[2]};
  // toLight runs from the vertex to the light, against the light's direction, so the sign is
  // turned to get the cosine of the angle from the axis.
  const float rho = -Dot(toLight, dir);
  if (rho > l.cosHalfTheta) return 1.0f;
  if (rho <= l.cosHalfPhi) return 0.0f;
  // Past both tests rho lies above cosHalfPhi and not above cosHalfTheta, so the divisor is
  // positive even when the two cones are close. With cosines 0.9 and 0.5, a rho of 0.7 gives t =
  // 0.5, and a falloff of 2 turns that into 0.25.
  const float t = (rho - l.cosHalfPhi) / (l.cosHalfTheta - l.cosHalfPhi);
  return l.falloff == 1.0f ? t : std::pow(t, l.falloff);
}

// Sums the lights for one camera-space vertex. The ambient, diffuse and specular light are
// gathered apart and multiplied by the material colours once at the end. A zero normal, as passed
// for a vertex without one, leaves just the emissive and ambient parts of the diffuse colour. The
// sums aren't clamped here.
LitColours Light(const VertexPipeline& pipe, Vec3 p, Vec3 n, const VertexColours& v) {
  const D3DMATERIAL9& m = pipe.material;
  const Colour cd = MaterialColour(pipe.diffuseSource, FromValue(m.Diffuse), v, pipe.colourVertex);
  const Colour ca = MaterialColour(pipe.ambientSource, FromValue(m.Ambient), v, pipe.colourVertex);
  const Colour cs = MaterialColour(pipe.specularSource, FromValue(m.Specular), v, pipe.colourVertex);
  const Colour ce = MaterialColour(pipe.emissiveSource, FromValue(m.Emissive), v, pipe.colourVertex);

  Vec3 ambient{pipe.globalAmbient[0], pipe.globalAmbient[1], pipe.globalAmbient[2]};
  Vec3 diffuse{0.0f, 0.0f, 0.0f};
  Vec3 specular{0.0f, 0.0f, 0.0f};
  // The camera sits at the origin looking along +z, so -p points from the vertex to a local viewer
  // and (0, 0, -1) to a distant one.
  const Vec3 eye = pipe.localViewer ? Normalize(Vec3{-p.x, -p.y, -p.z}) : Vec3{0.0f, 0.0f, -1.0f};

  for (const CameraLight& l : pipe.lights) {
    Vec3 toLight;
    float scale = 1.0f;
    if (l.type == D3DLIGHT_DIRECTIONAL) {
      toLight = Vec3{-l.direction[0], -l.direction[1], -l.direction[2]};
    } else {
      const Vec3 d = Vec3{l.position[0], l.position[1], l.position[2]} - p;
      const float dist = Length(d);
      if (dist > l.range) continue;  // out of range: not even its ambient
      toLight = dist > 0.0f ? d * (1.0f / dist) : Vec3{0.0f, 0.0f, 0.0f};
      // With attenuations 1, 0.5 and 0 at distance 2 the denominator is 2, and the light arrives
      // at half strength.
      const float denominator = l.att0 + l.att1 * dist + l.att2 * dist * dist;
      // All-zero attenuation is an application error; treat it as none.
      scale = denominator > 0.0f ? 1.0f / denominator : 1.0f;
      if (l.type == D3DLIGHT_SPOT) scale *= SpotFactor(l, toLight);
    }
    // Added before the facing test, so a surface turned away from the light still receives its
    // ambient part, scaled by distance and cone.
    ambient = ambient + Vec3{l.ambient[0], l.ambient[1], l.ambient[2]} * scale;
    const float nl = Dot(n, toLight);
    if (nl <= 0.0f) continue;
    diffuse = diffuse + Vec3{l.diffuse[0], l.diffuse[1], l.diffuse[2]} * (scale * nl);
    if (!pipe.specularEnable) continue;
    // The half vector is normalised because toLight + eye is shorter than 2 in general; when the
    // two cancel out it stays zero, nh is 0 and there is no highlight.
    const float nh = Dot(n, Normalize(toLight + eye));
    if (nh <= 0.0f) continue;
    const float highlight = m.Power == 0.0f ? 1.0f : std::pow(nh, m.Power);
    specular = specular + Vec3{l.specular[0], l.specular[1], l.specular[2]} * (scale * highlight);
  }

  LitColours out;
  // Alpha comes from the diffuse source alone; no light changes it.
  out.diffuse = Colour{ce.r + ca.r * ambient.x + cd.r * diffuse.x, ce.g + ca.g * ambient.y + cd.g * diffuse.y,
                       ce.b + ca.b * ambient.z + cd.b * diffuse.z, cd.a};
  if (pipe.specularEnable) {
    out.specular = Colour{cs.r * specular.x, cs.g * specular.y, cs.b * specular.z, 0.0f};
  } else {
    // Without specular lighting the vertex's own specular colour passes through, black if it has
    // none.
    out.specular = v.specular;
  }
  return out;
}

// A NaN fails both comparisons and comes back as NaN, so this doesn't stand in for the finite
// check.
float Clamp01(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }

bool AllFinite(const float* v, int n) {
  for (int k = 0; k < n; ++k) {
    if (!std::isfinite(v[k])) return false;
  }
  return true;
}

}  // namespace

// Gathers the state once per draw so that the vertex loops needn't consult the device. The
// caller's layout is copied, and whatever *out held before is discarded apart from its light
// storage.
void BuildVertexPipeline(const DeviceState& state, const VertexLayout& layout, bool needTexCoords,
                         bool specularNeeded, int viewportWidth, int viewportHeight, VertexPipeline* out) {
  // Starts from the defaults but keeps the light list's storage, so a
  // pipeline rebuilt in place allocates nothing once it has held as many
  // lights before.
  std::vector<CameraLight> lights = std::move(out->lights);
  lights.clear();
  *out = VertexPipeline{};
  out->lights = std::move(lights);
  VertexPipeline& pipe = *out;
  pipe.layout = layout;
  Mat4 world, view, projection;
  ToArray(state.world, world);
  ToArray(state.view, view);
  ToArray(state.projection, projection);
  // wv must come first: it is a factor of wvp, and lighting and the normal matrix need it by
  // itself.
  Multiply(world, view, pipe.wv);
  Multiply(pipe.wv, projection, pipe.wvp);

  // Normals go through the inverse transpose of the whole World * View,
  // cut to 3 x 3; a singular matrix is used as it stands.
  double inv[4][4];
  if (Invert(pipe.wv, inv)) {
    for (int i = 0; i < 3; ++i) {
      // The swapped indices do the transpose. Under a World * View that doubles x, a normal's x is
      // halved, which keeps normals perpendicular to stretched surfaces.
      for (int j = 0; j < 3; ++j) pipe.normalMatrix[i][j] = static_cast<float>(inv[j][i]);
    }
  } else {
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) pipe.normalMatrix[i][j] = pipe.wv[i][j];
    }
  }

  const DWORD* rs = state.render;
  // Pretransformed vertices arrive in screen space with their final colours, so they are not lit
  // whatever the render state says.
  pipe.lighting = rs[D3DRS_LIGHTING] != 0 && !layout.pretransformed;
  pipe.normalize = rs[D3DRS_NORMALIZENORMALS] != 0;
  pipe.localViewer = rs[D3DRS_LOCALVIEWER] != 0;
  pipe.specularEnable = rs[D3DRS_SPECULARENABLE] != 0;
  pipe.specularNeeded = specularNeeded || pipe.specularEnable;
  pipe.colourVertex = rs[D3DRS_COLORVERTEX] != 0;
  pipe.diffuseSource = rs[D3DRS_DIFFUSEMATERIALSOURCE];
  pipe.specularSource = rs[D3DRS_SPECULARMATERIALSOURCE];
  pipe.ambientSource = rs[D3DRS_AMBIENTMATERIALSOURCE];
  pipe.emissiveSource = rs[D3DRS_EMISSIVEMATERIALSOURCE];
  const Colour ga = FromArgb(rs[D3DRS_AMBIENT]);
  pipe.globalAmbient[0] = ga.r;
  pipe.globalAmbient[1] = ga.g;
  pipe.globalAmbient[2] = ga.b;
  pipe.material = state.material;
  // The list stays empty for unlit draws, so a change of lights alone doesn't make SamePipeline
  // tell two such pipelines apart.
  if (pipe.lighting) {
    for (const auto& [index, slot] : state.lights) {
      if (slot.enabled) pipe.lights.push_back(ToCamera(slot.light, view));
    }
  }
  // The low 16 bits hold the set's index; Direct3D 9 keeps the coordinate generation flags above
  // them. A value of 0x00010002 selects set 2.
  const DWORD set = state.stage[0][D3DTSS_TEXCOORDINDEX] & 0xFFFF;
  pipe.needTexCoords = needTexCoords;
  // A set of one coordinate has no v to read: it reads (0, 0) like a
  // missing set.
  const bool readable = static_cast<int32_t>(set) < layout.texCount && layout.texComponents[set] >= 2;
  pipe.texSet = readable ? static_cast<int32_t>(set) : -1;
  pipe.viewportWidth = static_cast<float>(viewportWidth);
  pipe.viewportHeight = static_cast<float>(viewportHeight);
}

void ProcessVerticesScalar(const VertexPipeline& pipe, const uint8_t* data, uint32_t stride, uint32_t count,
                           ClipVertex* out) {
  const VertexLayout& layout = pipe.layout;
  for (uint32_t i = 0; i < count; ++i) {
    // The index is widened before the multiplication so that the offset of a late vertex doesn't
    // wrap at 32 bits.
    const uint8_t* v = data + static_cast<size_t>(i) * stride;
    ClipVertex& o = out[i];

    VertexColours colours{layout.diffuse >= 0, layout.specular >= 0, Colour{1.0f, 1.0f, 1.0f, 1.0f},
                          Colour{0.0f, 0.0f, 0.0f, 0.0f}};
    if (colours.hasDiffuse) colours.diffuse = FromArgb(ReadDword(v + layout.diffuse));
    if (colours.hasSpecular) colours.specular = FromArgb(ReadDword(v + layout.specular));

    float pos[4];
    // The vertex's own colours stand unless the lighting branch below replaces them.
    LitColours lit{colours.diffuse, colours.specular};
    if (layout.pretransformed) {
      ReadFloats(v, pos, 4);
      // x, y are pixels and the fourth value is 1/w; rebuild clip space so
      // these vertices share the rest of the pipeline.
      const float w = 1.0f / pos[3];
      // Undoes the viewport mapping: in a 640-wide viewport x = 320 becomes 0, and y = 0, the top
      // edge, becomes +1. Multiplying by w cancels the later division by w. A fourth value of 0
      // makes w infinite, and the vertex is then marked invalid below.
      o.x = (pos[0] / pipe.viewportWidth * 2.0f - 1.0f) * w;
      o.y = (1.0f - pos[1] / pipe.viewportHeight * 2.0f) * w;
      o.z = pos[2] * w;
      o.w = w;
    } else {
      ReadFloats(v, pos, 3);
      const float(*m)[4] = pipe.wvp;
      o.x = pos[0] * m[0][0] + pos[1] * m[1][0] + pos[2] * m[2][0] + m[3][0];
      o.y = pos[0] * m[0][1] + pos[1] * m[1][1] + pos[2] * m[2][1] + m[3][1];
      o.z = pos[0] * m[0][2] + pos[1] * m[1][2] + pos[2] * m[2][2] + m[3][2];
      o.w = pos[0] * m[0][3] + pos[1] * m[1][3] + pos[2] * m[2][3] + m[3][3];
      if (pipe.lighting) {
        Vec3 p = TransformPoint3(pos, pipe.wv);
        const float pw = pos[0] * pipe.wv[0][3] + pos[1] * pipe.wv[1][3] + pos[2] * pipe.wv[2][3] + pipe.wv[3][3];
        // Brings the camera-space point back to w = 1 when World * View has a projective part. The
        // usual w of 1 skips the division, and 0 can't be divided by.
        if (pw != 1.0f && pw != 0.0f) p = p * (1.0f / pw);
        Vec3 n{0.0f, 0.0f, 0.0f};
        // The normal stays zero when the format has none, which gives N.L = 0 for each light in
        // Light.
        if (layout.normal >= 0) {
          float raw[3];
          ReadFloats(v + layout.normal, raw, 3);
          const float(*nm)[3] = pipe.normalMatrix;
          n = Vec3{raw[0] * nm[0][0] + raw[1] * nm[1][0] + raw[2] * nm[2][0],
                   raw[0] * nm[0][1] + raw[1] * nm[1][1] + raw[2] * nm[2][1],
                   raw[0] * nm[0][2] + raw[1] * nm[1][2] + raw[2] * nm[2][2]};
          if (pipe.normalize) n = Normalize(n);
        }
        lit = Light(pipe, p, n, colours);
      }
    }

    float* a = o.attr;
    a[AttrIndex(kPlaneR)] = lit.diffuse.r;
    a[AttrIndex(kPlaneG)] = lit.diffuse.g;
    a[AttrIndex(kPlaneB)] = lit.diffuse.b;
    a[AttrIndex(kPlaneA)] = lit.diffuse.a;
    a[AttrIndex(kPlaneSR)] = lit.specular.r;
    a[AttrIndex(kPlaneSG)] = lit.specular.g;
    a[AttrIndex(kPlaneSB)] = lit.specular.b;
    a[AttrIndex(kPlaneU)] = 0.0f;
    a[AttrIndex(kPlaneV)] = 0.0f;
    // Both coordinates are written with one read, which relies on v's slot following u's directly.
    if (pipe.needTexCoords && pipe.texSet >= 0) ReadFloats(v + layout.tex[pipe.texSet], &a[AttrIndex(kPlaneU)], 2);

    // Tested before the clamp, which would turn an infinite colour into 0 or 1 and hide it.
    o.valid = std::isfinite(o.x) && std::isfinite(o.y) && std::isfinite(o.z) && std::isfinite(o.w) &&
              AllFinite(a, kAttrCount);
    // Relies on the colour planes from kPlaneR to kPlaneSB having consecutive indices.
    for (int k = AttrIndex(kPlaneR); k <= AttrIndex(kPlaneSB); ++k) a[k] = Clamp01(a[k]);
  }
}

// The lane loops take untransformed vertices of a valid layout; everything else goes through the
// scalar loop.
bool LanesHandle(const VertexPipeline& pipe) { return pipe.layout.valid && !pipe.layout.pretransformed; }

// Runs the stage on a chosen path. It returns false, with out unwritten, when the wide path is
// asked for and there are no AVX2 kernels. True doesn't prove that lanes ran, because a pipeline
// they can't handle falls back to the scalar loop.
bool ProcessVerticesOn(VertexPath path, const VertexPipeline& pipe, const uint8_t* data, uint32_t stride,
                       uint32_t count, ClipVertex* out) {
  VertexLanesFn lanes = nullptr;
  if (path == VertexPath::kBaseLanes) lanes = BaselineKernels().vertexLanes;
  if (path == VertexPath::kWideLanes) {
    const Kernels* wide = Avx2Kernels();
    if (wide == nullptr) return false;
    lanes = wide->vertexLanes;
  }
  if (lanes != nullptr && LanesHandle(pipe)) {
    lanes(pipe, data, stride, count, out);
  } else {
    ProcessVerticesScalar(pipe, data, stride, count, out);
  }
  return true;
}

// The kernels' lane loop is called without a null test, so the table passed in must have one.
void ProcessVertices(const Kernels& kernels, const VertexPipeline& pipe, const uint8_t* data, uint32_t stride,
                     uint32_t count, ClipVertex* out) {
  if (!LanesHandle(pipe)) {
    ProcessVerticesScalar(pipe, data, stride, count, out);
    return;
  }
  kernels.vertexLanes(pipe, data, stride, count, out);
}

// [SECTION] Reuse between draws

namespace {

// Compares field by field so that padding in the structure can't matter. The texture arrays are
// compared whole, including entries beyond texCount.
bool SameLayout(const VertexLayout& a, const VertexLayout& b) {
  return a.valid == b.valid && a.pretransformed == b.pretransformed && a.drawable == b.drawable &&
         a.size == b.size && a.positionWords == b.positionWords && a.blendWeights == b.blendWeights &&
         a.packedLastWeight == b.packedLastWeight && a.normal == b.normal && a.pointSize == b.pointSize &&
         a.diffuse == b.diffuse && a.specular == b.specular && a.texCount == b.texCount &&
         std::memcmp(a.tex, b.tex, sizeof a.tex) == 0 && std::memcmp(a.texComponents, b.texComponents, sizeof a.texComponents) == 0;
}

// Stricter than == on floats: 0.0 and -0.0 differ, while NaNs with the same bits match. A needless
// mismatch costs a recomputation, whereas a false match would hand out wrong results.
template <class T>
bool SameBits(const T& a, const T& b) {
  return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// Whether two vertices' bytes are the same: a few words compared inline,
// which for a vertex of 28 bytes costs less than the call to memcmp.
bool SameBytes(const uint8_t* a, const uint8_t* b, uint32_t size) {
  // Differences are collected and tested once at the end, without a branch per word. A 28-byte
  // vertex takes three 8-byte steps and one 4-byte step.
  uint64_t diff = 0;
  uint32_t k = 0;
  for (; k + 8 <= size; k += 8) {
    uint64_t x, y;
    std::memcpy(&x, a + k, 8);
    std::memcpy(&y, b + k, 8);
    diff |= x ^ y;
  }
  if (k + 4 <= size) {
    uint32_t x, y;
    std::memcpy(&x, a + k, 4);
    std::memcpy(&y, b + k, 4);
    diff |= x ^ y;
    k += 4;
  }
  for (; k < size; ++k) diff |= static_cast<uint64_t>(a[k] ^ b[k]);  // never: sizes are whole words
  return diff == 0;
}

// Every field of a light is four bytes: no padding for memcmp to see.
static_assert(sizeof(CameraLight) == 23 * 4);
// Four colours of four floats and the power make 17 floats, so SameBits sees no padding in the
// material either.
static_assert(sizeof(D3DMATERIAL9) == 17 * 4);

}  // namespace

bool SamePipeline(const VertexPipeline& a, const VertexPipeline& b) {
  // A field added to the pipeline must be compared here too.
  static_assert(sizeof(VertexPipeline) == 392 + sizeof(std::vector<CameraLight>));
  // The light counts must match before the memcmp, which would otherwise read past the shorter
  // list; the empty test keeps a possibly null data() out of memcmp.
  return SameLayout(a.layout, b.layout) && SameBits(a.wvp, b.wvp) && SameBits(a.wv, b.wv) &&
         SameBits(a.normalMatrix, b.normalMatrix) && a.lighting == b.lighting && a.normalize == b.normalize &&
         a.localViewer == b.localViewer && a.specularEnable == b.specularEnable &&
         a.specularNeeded == b.specularNeeded && a.colourVertex == b.colourVertex &&
         a.diffuseSource == b.diffuseSource && a.specularSource == b.specularSource &&
         a.ambientSource == b.ambientSource && a.emissiveSource == b.emissiveSource &&
         SameBits(a.globalAmbient, b.globalAmbient) && SameBits(a.material, b.material) &&
         a.lights.size() == b.lights.size() &&
         (a.lights.empty() || std::memcmp(a.lights.data(), b.lights.data(), a.lights.size() * sizeof(CameraLight)) == 0) &&
         a.texSet == b.texSet && a.needTexCoords == b.needTexCoords && SameBits(a.viewportWidth, b.viewportWidth) &&
         SameBits(a.viewportHeight, b.viewportHeight);
}

void VertexCache::Reserve(size_t vertices, size_t vertexBytes) {
  // The copy of the last draw's pipeline takes its lights: room for as many
  // as a Direct3D 9 device commonly lights at once, so a thread that meets
  // its first draw late (another thread took the draws till then) copies
  // them without allocating.
  constexpr size_t kLights = 8;
  pipeline_.lights.reserve(kLights);
  lastBytes_.reserve(vertices * vertexBytes);
  // Both result vectors need the full room, because Process swaps them after a draw and either one
  // may be filled next.
  lastResults_.reserve(vertices);
  results_.reserve(vertices);
  // The column holds the computed half of a shared draw, at most vertices / 2 entries.
  column_.reserve(vertices / 2 + 1);
}

int VertexCache::SharedColumn(const VertexPipeline& pipe, const uint8_t* data, uint32_t stride,
                              uint32_t count) const {
  const uint32_t size = pipe.layout.size;
  // An even count ensures that k ^ 1 is a vertex of the last draw: with 6 vertices k = 4 pairs
  // with 5, while with 5 vertices it would fall off the end.
  if (!haveLast_ || count != lastCount_ || count < 2 || count % 2 != 0 || size != vertexBytes_) return -1;
  // Vertex k of this draw against vertex k ^ 1 of the last, for k of one
  // parity; the first pair decides which parity is worth checking.
  auto shared = [&](uint32_t k) {
    return SameBytes(data + static_cast<size_t>(k) * stride, lastBytes_.data() + static_cast<size_t>(k ^ 1) * size,
                     size);
  };
  // Parity 0 means that this draw's vertex 0 equals the last draw's vertex 1, parity 1 that its
  // vertex 1 equals the last one's vertex 0. Unrelated draws usually stop here after two
  // comparisons.
  const int parity = shared(0) ? 0 : shared(1) ? 1 : -1;
  if (parity < 0) return -1;
  for (uint32_t k = static_cast<uint32_t>(parity) + 2; k < count; k += 2) {
    if (!shared(k)) return -1;
  }
  // The pipelines are compared last, since the bytes reject most candidates sooner. Equal bytes
  // under another pipeline give other results, so the test can't be dropped.
  return SamePipeline(pipeline_, pipe) ? parity : -1;
}

// Computes a draw in full or takes half of it from the last one, then stores it as the new last
// draw. The pointer returned leads into the cache's own vectors, so the next call may overwrite or
// move what it points to.
const ClipVertex* VertexCache::Process(const Kernels& kernels, const VertexPipeline& pipe, const uint8_t* data,
                                       uint32_t stride, uint32_t count) {
  results_.resize(count);
  const uint32_t size = pipe.layout.size;
  // Without a valid layout the stage may read past the bytes the layout
  // names: nothing is shared, nor kept.
  computed_ = count;
  if (!pipe.layout.valid || size == 0) {
    ProcessVertices(kernels, pipe, data, stride, count, results_.data());
    haveLast_ = false;
    return results_.data();
  }
  const int shared = SharedColumn(pipe, data, stride, count);
  if (shared < 0) {
    ProcessVertices(kernels, pipe, data, stride, count, results_.data());
    // Copied just on this branch: a shared draw has already been found to have the same pipeline
    // as the one stored.
    pipeline_ = pipe;
  } else {
    // Vertices shared + 2j are the last draw's (shared + 2j) ^ 1; the
    // others, own + 2j, are computed.
    const uint32_t own = 1u - static_cast<uint32_t>(shared);
    column_.resize(count / 2);
    computed_ = count / 2;
    // Starting at vertex own with a doubled stride walks the missing column in place. For 6
    // vertices with shared = 0 it reads 1, 3 and 5 into column_[0..2].
    ProcessVertices(kernels, pipe, data + static_cast<size_t>(own) * stride, 2 * stride, count / 2, column_.data());
    for (uint32_t j = 0; j < count / 2; ++j) {
      // Continuing that example, results 0, 2 and 4 come from the last draw's 1, 3 and 5, and
      // results 1, 3 and 5 from the column.
      results_[2 * j + shared] = lastResults_[(2 * j + shared) ^ 1];
      results_[2 * j + own] = column_[j];
    }
  }
  // This draw becomes the last one.
  lastBytes_.resize(static_cast<size_t>(count) * size);
  // The stored copy is packed to the layout's size, which is what SharedColumn indexes by. With a
  // wider stride the bytes between vertices are left out, so they can't spoil a match.
  if (stride == size) {
    std::memcpy(lastBytes_.data(), data, lastBytes_.size());
  } else {
    for (uint32_t k = 0; k < count; ++k) {
      std::memcpy(lastBytes_.data() + static_cast<size_t>(k) * size, data + static_cast<size_t>(k) * stride, size);
    }
  }
  haveLast_ = true;
  vertexBytes_ = size;
  lastCount_ = count;
  // Swapping keeps both allocations in use and makes the finished results the last ones without
  // copying them.
  lastResults_.swap(results_);
  return lastResults_.data();
}

}  // namespace soft
