// reference_pipeline.cpp — see reference_pipeline.h. Written for reading,
// not for speed: one vertex, one triangle, one pixel at a time, in double.

#include "platform/reference/reference_pipeline.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

namespace reference {
namespace {

struct Vec3 {
  double x, y, z;
};
struct Colour {
  double r, g, b, a;
};

Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3 operator*(Vec3 a, double s) { return {a.x * s, a.y * s, a.z * s}; }
double Dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec3 Normalized(Vec3 a) {
  const double len = std::sqrt(Dot(a, a));
  return len > 0.0 ? a * (1.0 / len) : Vec3{0.0, 0.0, 0.0};
}

using Matrix = std::array<std::array<double, 4>, 4>;

Matrix FromD3D(const D3DMATRIX& m) {
  Matrix r{};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) r[i][j] = m.m[i][j];
  return r;
}

Matrix Multiply(const Matrix& a, const Matrix& b) {
  Matrix r{};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      for (int k = 0; k < 4; ++k) r[i][j] += a[i][k] * b[k][j];
  return r;
}

// Row vector times matrix.
std::array<double, 4> Apply(const std::array<double, 4>& v, const Matrix& m) {
  std::array<double, 4> r{};
  for (int j = 0; j < 4; ++j)
    for (int k = 0; k < 4; ++k) r[j] += v[k] * m[k][j];
  return r;
}

// Gauss-Jordan with partial pivoting; false when singular.
bool Invert(Matrix m, Matrix* out) {
  Matrix inv{};
  for (int i = 0; i < 4; ++i) inv[i][i] = 1.0;
  for (int col = 0; col < 4; ++col) {
    int pivot = col;
    for (int r = col + 1; r < 4; ++r)
      if (std::fabs(m[r][col]) > std::fabs(m[pivot][col])) pivot = r;
    if (m[pivot][col] == 0.0) return false;
    std::swap(m[pivot], m[col]);
    std::swap(inv[pivot], inv[col]);
    const double d = m[col][col];
    for (int j = 0; j < 4; ++j) {
      m[col][j] /= d;
      inv[col][j] /= d;
    }
    for (int r = 0; r < 4; ++r) {
      if (r == col) continue;
      const double f = m[r][col];
      for (int j = 0; j < 4; ++j) {
        m[r][j] -= f * m[col][j];
        inv[r][j] -= f * inv[col][j];
      }
    }
  }
  *out = inv;
  return true;
}

Matrix Absolute(const Matrix& m) {
  Matrix r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) r[i][j] = std::fabs(m[i][j]);
  return r;
}

// ||M|| ||M^-1|| in the largest row sum; infinite when singular.
double Condition(const Matrix& m) {
  Matrix inverse;
  if (!Invert(m, &inverse)) return INFINITY;
  auto norm = [](const Matrix& a) {
    double best = 0.0;
    for (const auto& row : a) {
      best = std::max(best, std::fabs(row[0]) + std::fabs(row[1]) + std::fabs(row[2]) + std::fabs(row[3]));
    }
    return best;
  };
  return norm(m) * norm(inverse);
}

Colour FromArgb(uint32_t c) {
  return {((c >> 16) & 255u) / 255.0, ((c >> 8) & 255u) / 255.0, (c & 255u) / 255.0, (c >> 24) / 255.0};
}
Colour FromValue(const D3DCOLORVALUE& c) { return {c.r, c.g, c.b, c.a}; }
double Clamp01(double v) { return std::min(1.0, std::max(0.0, v)); }
int ToByte(double v) { return static_cast<int>(std::floor(Clamp01(v) * 255.0 + 0.5)); }

// Per-vertex lighting in camera space: ambient, diffuse and specular from
// each light, then the material and vertex colours. *doubtful is set where
// single precision may fall on the other side of a discontinuity: a point
// light's range, the N.L > 0 gate of the specular term, a zero vector
// normalized (the vertex at the eye or the light, a half vector of zero).
void LightVertex(const Scene& s, const Vertex& v, const Matrix& worldView, const Matrix& normalMatrix,
                 const Matrix& view, Colour* diffuse, Colour* specular, bool* doubtful) {
  const bool vertexColours = s.colourVertex;
  auto source = [&](uint32_t which, const D3DCOLORVALUE& material) {
    if (vertexColours && which == D3DMCS_COLOR1 && s.hasDiffuse) return FromArgb(v.diffuse);
    if (vertexColours && which == D3DMCS_COLOR2 && s.hasSpecular) return FromArgb(v.specular);
    return FromValue(material);
  };
  const Colour cd = source(s.diffuseSource, s.material.Diffuse);
  const Colour cs = source(s.specularSource, s.material.Specular);
  const Colour ca = source(s.ambientSource, s.material.Ambient);
  const Colour ce = source(s.emissiveSource, s.material.Emissive);

  std::array<double, 4> p4 = Apply({v.x, v.y, v.z, 1.0}, worldView);
  if (p4[3] != 0.0 && p4[3] != 1.0) {
    for (int k = 0; k < 3; ++k) p4[k] /= p4[3];
  }
  const Vec3 p{p4[0], p4[1], p4[2]};
  Vec3 n{0.0, 0.0, 0.0};
  if (s.hasNormal) {
    const std::array<double, 4> n4 = Apply({v.nx, v.ny, v.nz, 0.0}, normalMatrix);
    n = {n4[0], n4[1], n4[2]};
    if (s.normalizeNormals) n = Normalized(n);
  }
  const Vec3 toEye = s.localViewer ? Normalized(p * -1.0) : Vec3{0.0, 0.0, -1.0};
  const double nLength = std::sqrt(Dot(n, n));
  if (s.localViewer && std::sqrt(Dot(p, p)) < 1e-4) *doubtful = true;

  const Colour global = FromArgb(s.ambient);
  Vec3 a{global.r, global.g, global.b}, d{0, 0, 0}, sp{0, 0, 0};
  for (const D3DLIGHT9& light : s.lights) {
    Vec3 toLight;
    double att = 1.0;
    if (light.Type == D3DLIGHT_POINT) {
      // Toward the light's camera-space position; nothing at all past its
      // range, else 1 / (a0 + a1 d + a2 d^2).
      const std::array<double, 4> at4 = Apply({light.Position.x, light.Position.y, light.Position.z, 1.0}, view);
      const Vec3 v{at4[0] - p.x, at4[1] - p.y, at4[2] - p.z};
      const double dist = std::sqrt(Dot(v, v));
      if (std::fabs(dist - light.Range) < 1e-5 * (1.0 + light.Range) || dist < 1e-4) *doubtful = true;
      if (dist > light.Range) continue;
      toLight = Normalized(v);
      att = 1.0 / (light.Attenuation0 + light.Attenuation1 * dist + light.Attenuation2 * dist * dist);
    } else {
      const std::array<double, 4> dir4 = Apply({light.Direction.x, light.Direction.y, light.Direction.z, 0.0}, view);
      toLight = Normalized(Vec3{dir4[0], dir4[1], dir4[2]}) * -1.0;
    }
    a = a + Vec3{light.Ambient.r, light.Ambient.g, light.Ambient.b} * att;
    const double nl = Dot(n, toLight);
    if (nl > 0.0) d = d + Vec3{light.Diffuse.r, light.Diffuse.g, light.Diffuse.b} * (att * nl);
    const Vec3 half = toLight + toEye;
    const double nh = Dot(n, Normalized(half));
    if (std::fabs(nl) < 1e-5 * (1.0 + nLength) || std::sqrt(Dot(half, half)) < 1e-4) *doubtful = true;
    if (s.material.Power <= 0.0f && std::fabs(nh) < 1e-3 * (1.0 + nLength)) *doubtful = true;
    if (nl > 0.0 && nh > 0.0) {
      const double power = s.material.Power == 0.0f ? 1.0 : std::pow(nh, s.material.Power);
      sp = sp + Vec3{light.Specular.r, light.Specular.g, light.Specular.b} * (att * power);
    }
  }
  *diffuse = {Clamp01(ce.r + ca.r * a.x + cd.r * d.x), Clamp01(ce.g + ca.g * a.y + cd.g * d.y),
              Clamp01(ce.b + ca.b * a.z + cd.b * d.z), Clamp01(cd.a)};
  if (s.specularEnable) {
    *specular = {Clamp01(cs.r * sp.x), Clamp01(cs.g * sp.y), Clamp01(cs.b * sp.z), 0.0};
  } else {
    *specular = s.hasSpecular ? FromArgb(v.specular) : Colour{0, 0, 0, 0};
  }
}

// Texel (i, j) after the address mode; false for the border.
bool Address(int* i, int n, uint32_t mode) {
  switch (mode) {
    case D3DTADDRESS_CLAMP:
      *i = std::clamp(*i, 0, n - 1);
      return true;
    case D3DTADDRESS_BORDER:
      return *i >= 0 && *i < n;
    default:  // wrap
      *i = ((*i % n) + n) % n;
      return true;
  }
}

Colour TexelAt(const Texture& t, const Scene& s, int i, int j) {
  if (!Address(&i, t.width, s.addressU) || !Address(&j, t.height, s.addressV)) return FromArgb(s.borderColour);
  return FromArgb(t.texels[static_cast<size_t>(j) * t.width + i]);
}

// Samples at (u, v); *nearEdge is set when a texel boundary lies so close
// that single precision may pick the other side.
Colour Sample(const Texture& t, const Scene& s, double u, double v, bool* nearEdge) {
  constexpr double kMargin = 1e-3;
  if (!s.linearFilter) {
    const double x = u * t.width, y = v * t.height;
    if (std::fabs(x - std::round(x)) < kMargin || std::fabs(y - std::round(y)) < kMargin) *nearEdge = true;
    return TexelAt(t, s, static_cast<int>(std::floor(x)), static_cast<int>(std::floor(y)));
  }
  const double x = u * t.width - 0.5, y = v * t.height - 0.5;
  const int i = static_cast<int>(std::floor(x)), j = static_cast<int>(std::floor(y));
  const double fx = x - i, fy = y - j;
  const Colour c00 = TexelAt(t, s, i, j), c10 = TexelAt(t, s, i + 1, j);
  const Colour c01 = TexelAt(t, s, i, j + 1), c11 = TexelAt(t, s, i + 1, j + 1);
  auto mix = [&](double a00, double a10, double a01, double a11) {
    return (1 - fy) * ((1 - fx) * a00 + fx * a10) + fy * ((1 - fx) * a01 + fx * a11);
  };
  return {mix(c00.r, c10.r, c01.r, c11.r), mix(c00.g, c10.g, c01.g, c11.g), mix(c00.b, c10.b, c01.b, c11.b),
          mix(c00.a, c10.a, c01.a, c11.a)};
}

bool ReadsTexture(uint32_t op, uint32_t arg1, uint32_t arg2) {
  if (op == D3DTOP_BLENDTEXTUREALPHA || op == D3DTOP_BLENDTEXTUREALPHAPM) return true;
  const bool one = (arg1 & D3DTA_SELECTMASK) == D3DTA_TEXTURE && op != D3DTOP_SELECTARG2;
  const bool two = (arg2 & D3DTA_SELECTMASK) == D3DTA_TEXTURE && op != D3DTOP_SELECTARG1;
  return one || two;
}

// The two-argument operations, as Direct3D 9 defines them.
bool ModelledOp(uint32_t op) {
  switch (op) {
    case D3DTOP_DISABLE:
    case D3DTOP_SELECTARG1:
    case D3DTOP_SELECTARG2:
    case D3DTOP_MODULATE:
    case D3DTOP_MODULATE2X:
    case D3DTOP_MODULATE4X:
    case D3DTOP_ADD:
    case D3DTOP_ADDSIGNED:
    case D3DTOP_ADDSIGNED2X:
    case D3DTOP_SUBTRACT:
    case D3DTOP_ADDSMOOTH:
    case D3DTOP_BLENDDIFFUSEALPHA:
    case D3DTOP_BLENDTEXTUREALPHA:
    case D3DTOP_BLENDFACTORALPHA:
    case D3DTOP_BLENDTEXTUREALPHAPM:
    case D3DTOP_BLENDCURRENTALPHA:
      return true;
    default:
      return false;
  }
}

// Arguments this model reads: diffuse, current, texture, factor, specular,
// with the complement and alpha-replicate modifiers.
bool ModelledArg(uint32_t arg) {
  const uint32_t select = arg & D3DTA_SELECTMASK;
  return (arg & ~(D3DTA_SELECTMASK | D3DTA_COMPLEMENT | D3DTA_ALPHAREPLICATE)) == 0 && select <= D3DTA_SPECULAR;
}

// Argument `arg` of stage 0, channel 0..3 (r, g, b, a).
double Arg(uint32_t arg, int channel, const Colour& diffuse, const Colour& specular, const Colour& texel,
           const Colour& factor) {
  const Colour* c = &diffuse;
  switch (arg & D3DTA_SELECTMASK) {
    case D3DTA_TFACTOR:
      c = &factor;
      break;
    case D3DTA_TEXTURE:
      c = &texel;
      break;
    case D3DTA_SPECULAR:
      c = &specular;
      break;
    default:  // diffuse, and current (the diffuse colour in stage 0)
      break;
  }
  const double values[4] = {c->r, c->g, c->b, c->a};
  double x = (arg & D3DTA_ALPHAREPLICATE) ? c->a : values[channel];
  if (arg & D3DTA_COMPLEMENT) x = 1.0 - x;
  return x;
}

// One channel of a stage's operation. The blend operations weigh arg1 by an
// alpha: of the iterated diffuse colour, the texel, the texture factor or
// the current colour.
struct Alphas {
  double diffuse, texture, factor, current;
};
double Op(uint32_t op, double a1, double a2, const Alphas& alpha) {
  switch (op) {
    case D3DTOP_SELECTARG1: return a1;
    case D3DTOP_SELECTARG2: return a2;
    case D3DTOP_MODULATE: return a1 * a2;
    case D3DTOP_MODULATE2X: return 2 * a1 * a2;
    case D3DTOP_MODULATE4X: return 4 * a1 * a2;
    case D3DTOP_ADD: return a1 + a2;
    case D3DTOP_ADDSIGNED: return a1 + a2 - 0.5;
    case D3DTOP_ADDSIGNED2X: return 2 * (a1 + a2 - 0.5);
    case D3DTOP_SUBTRACT: return a1 - a2;
    case D3DTOP_ADDSMOOTH: return a1 + a2 - a1 * a2;
    case D3DTOP_BLENDDIFFUSEALPHA: return a1 * alpha.diffuse + a2 * (1 - alpha.diffuse);
    case D3DTOP_BLENDTEXTUREALPHA: return a1 * alpha.texture + a2 * (1 - alpha.texture);
    case D3DTOP_BLENDFACTORALPHA: return a1 * alpha.factor + a2 * (1 - alpha.factor);
    case D3DTOP_BLENDTEXTUREALPHAPM: return a1 + a2 * (1 - alpha.texture);
    case D3DTOP_BLENDCURRENTALPHA: return a1 * alpha.current + a2 * (1 - alpha.current);
    default: return a1;
  }
}

bool DepthPasses(uint32_t func, double z, double stored) {
  switch (func) {
    case D3DCMP_NEVER: return false;
    case D3DCMP_LESS: return z < stored;
    case D3DCMP_EQUAL: return z == stored;
    case D3DCMP_LESSEQUAL: return z <= stored;
    case D3DCMP_GREATER: return z > stored;
    case D3DCMP_NOTEQUAL: return z != stored;
    case D3DCMP_GREATEREQUAL: return z >= stored;
    default: return true;
  }
}

// floor(256 p + 0.5): the 1/256-pixel grid the device snaps corners to.
int64_t Snap(double pixels) { return static_cast<int64_t>(std::floor(pixels * 256.0 + 0.5)); }

// True when single-precision rounding of the screen position could snap it
// to the neighbouring grid point: within `margin` grid steps of the middle.
// A triangle with such a corner may then cover, and interpolate, a little
// differently everywhere.
bool NearHalfStep(double pixels, double margin) {
  const double g = pixels * 256.0 + 0.5;
  return std::fabs(g - std::round(g)) < margin;
}

// How near a half grid step a corner's exact position may lie before its
// snap is uncertain: a vertex as given is a few single-precision steps of
// the transform away from the exact value; one that clipping made also
// carries the rounding of the intersection, which the division by a small
// w can magnify.
constexpr double kSnapMargin = 0.01;
constexpr double kFloatEpsilon = 1.0 / (1 << 24);  // half an ulp of 1 in single precision

// Bounds of the inputs the model follows: beyond them single precision
// loses more than the comparison allows (colours summed from large terms,
// positions of large terms cancelling, texel addresses of large
// coordinates).
constexpr double kMaxValue = 64.0;
constexpr double kMaxTexCoord = 64.0;
constexpr double kNearEyeW = 1e-3;
constexpr double kClippedSnapMargin = 0.05;

constexpr int kAttrCount = 9;  // diffuse rgba, specular rgb, u, v

// A vertex in clip space, after lighting.
struct ClipVertex {
  double x, y, z, w;
  double attr[kAttrCount];
  bool made;          // by clipping
  double snapMargin;  // see ScreenVertex
  bool doubtful;      // its lighting may differ beyond rounding
};

// A vertex on the screen.
struct ScreenVertex {
  double sx, sy;  // pixels
  double depth;   // z / w
  double invW;    // 1 / w
  double attr[kAttrCount];
  // How near a half grid step (in grid steps) the position may lie before
  // the device, computing it in single precision, may snap it otherwise.
  double snapMargin;
  bool doubtful;
};

// What primitive assembly and clipping leave for the rasterizer.
struct Primitive {
  enum Kind { kTriangle, kLine, kPoint } kind;
  ScreenVertex v[3];
};

// The clip volume: near (z >= 0), far (z <= w), a w clear of the eye plane,
// and a band far outside the viewport (2^16 pixels beyond each side) that
// keeps snapped coordinates small enough for exact integer edge functions.
// Inside the band nothing is cut in x or y: the pixel loops do that.
constexpr int kPlanes = 7;
constexpr double kMinW = 1e-4;
constexpr double kBandPixels = 65536.0;

double PlaneDistance(const ClipVertex& v, int plane, double gx, double gy) {
  switch (plane) {
    case 0: return v.z;
    case 1: return v.w - v.z;
    case 2: return v.w - kMinW;
    case 3: return v.x + gx * v.w;
    case 4: return gx * v.w - v.x;
    case 5: return v.y + gy * v.w;
    default: return gy * v.w - v.y;
  }
}

ClipVertex Between(const ClipVertex& a, const ClipVertex& b, double t) {
  ClipVertex v;
  v.x = a.x + t * (b.x - a.x);
  v.y = a.y + t * (b.y - a.y);
  v.z = a.z + t * (b.z - a.z);
  v.w = a.w + t * (b.w - a.w);
  for (int k = 0; k < kAttrCount; ++k) v.attr[k] = a.attr[k] + t * (b.attr[k] - a.attr[k]);
  v.made = true;
  // The intersection carries the rounding of both ends and of its own
  // fraction.
  v.snapMargin = kClippedSnapMargin + 2.0 * std::max(a.snapMargin, b.snapMargin);
  v.doubtful = a.doubtful || b.doubtful;
  return v;
}

// Sutherland-Hodgman: the polygon cut to the inside of every plane. Values
// are linear in clip space, so the new corners take their outputs by the
// same fraction as their position.
std::vector<ClipVertex> ClipPolygon(std::vector<ClipVertex> poly, double gx, double gy) {
  for (int p = 0; p < kPlanes && !poly.empty(); ++p) {
    std::vector<ClipVertex> out;
    for (size_t i = 0; i < poly.size(); ++i) {
      const ClipVertex& a = poly[i];
      const ClipVertex& b = poly[(i + 1) % poly.size()];
      const double da = PlaneDistance(a, p, gx, gy), db = PlaneDistance(b, p, gx, gy);
      if (da >= 0) out.push_back(a);
      if ((da >= 0) != (db >= 0)) out.push_back(Between(a, b, da / (da - db)));
    }
    poly = std::move(out);
  }
  return poly;
}

// The segment cut to the clip volume; false when nothing is left.
bool ClipSegment(ClipVertex* a, ClipVertex* b, double gx, double gy) {
  for (int p = 0; p < kPlanes; ++p) {
    const double da = PlaneDistance(*a, p, gx, gy), db = PlaneDistance(*b, p, gx, gy);
    if (da < 0 && db < 0) return false;
    if (da < 0) {
      *a = Between(*a, *b, da / (da - db));
    } else if (db < 0) {
      *b = Between(*a, *b, da / (da - db));
    }
  }
  return true;
}

bool Inside(const ClipVertex& v, double gx, double gy) {
  for (int p = 0; p < kPlanes; ++p) {
    if (!(PlaneDistance(v, p, gx, gy) >= 0)) return false;
  }
  return true;
}

// The viewport mapping of a clip-space vertex.
ScreenVertex ToScreen(const Scene& s, const ClipVertex& c) {
  ScreenVertex o;
  o.sx = (c.x / c.w + 1.0) * s.width / 2.0;
  o.sy = (1.0 - c.y / c.w) * s.height / 2.0;
  o.depth = c.z / c.w;
  o.invW = 1.0 / c.w;
  for (int k = 0; k < kAttrCount; ++k) o.attr[k] = c.attr[k];
  o.snapMargin = c.snapMargin;
  o.doubtful = c.doubtful;
  return o;
}

// Twice the signed area of a polygon on the snapped grid (y down): positive
// when its corners run clockwise on the screen.
double SnappedArea(const std::vector<ScreenVertex>& poly) {
  double area = 0.0;
  for (size_t k = 1; k + 1 < poly.size(); ++k) {
    const double x0 = Snap(poly[0].sx), y0 = Snap(poly[0].sy);
    const double x1 = Snap(poly[k].sx), y1 = Snap(poly[k].sy);
    const double x2 = Snap(poly[k + 1].sx), y2 = Snap(poly[k + 1].sy);
    area += (x1 - x0) * (y2 - y0) - (x2 - x0) * (y1 - y0);
  }
  return area;
}

bool CulledByWinding(uint32_t cull, double area) {
  if (area == 0) return true;  // no pixels, and no winding to keep
  if (cull == D3DCULL_CCW) return area < 0;
  if (cull == D3DCULL_CW) return area > 0;
  return false;
}

// [Per-pixel shading]

// Marks a pixel whose colour, and depth if the draw writes it, the device
// may decide otherwise.
void MarkUncertain(const Scene& s, Picture* pic, size_t at) {
  pic->uncertain[at] = true;
  if (s.depthEnable && s.depthWrite) pic->depthUncertain[at] = true;
}

// Whether a pixel at that depth could pass the depth test (so that a
// doubtful coverage matters): false only when the stored depth is certain
// and the test fails by more than rounding.
bool MayShow(const Scene& s, const Picture* pic, size_t at, double depth, double depthSlope) {
  if (!s.depthEnable || pic->depthUncertain[at]) return true;
  const double stored = pic->depth[at];
  if (std::fabs(depth - stored) < 1e-5 * (1.0 + depthSlope + pic->depthSlope[at])) return true;
  return DepthPasses(s.depthFunc, depth, stored);
}

// Stage 0 and the specular add: the colour a pixel with the interpolated
// values `attr` takes. *nearTexelEdge is set when the texel read is within
// rounding of a boundary.
uint32_t ShadeColour(const Scene& s, const double* attr, bool* nearTexelEdge) {
  const Colour diffuse{attr[0], attr[1], attr[2], attr[3]};
  const Colour specular{attr[4], attr[5], attr[6], 0.0};
  const Colour factor = FromArgb(s.textureFactor);
  Colour texel{0, 0, 0, 0};
  const bool haveTexture = s.texture != nullptr;
  if (haveTexture) texel = Sample(*s.texture, s, attr[7], attr[8], nearTexelEdge);

  // Stage 0 starts from the diffuse colour; without a texture bound an op
  // that reads the texture passes the current colour through.
  Colour out = diffuse;
  if (s.colourOp != D3DTOP_DISABLE) {
    const bool colourPasses = !haveTexture && ReadsTexture(s.colourOp, s.colourArg1, s.colourArg2);
    const bool alphaPasses = !haveTexture && ReadsTexture(s.alphaOp, s.alphaArg1, s.alphaArg2);
    const uint32_t colourOp = colourPasses ? static_cast<uint32_t>(D3DTOP_SELECTARG1) : s.colourOp;
    const uint32_t colourArg1 = colourPasses ? static_cast<uint32_t>(D3DTA_CURRENT) : s.colourArg1;
    const uint32_t alphaOp = alphaPasses ? static_cast<uint32_t>(D3DTOP_SELECTARG1) : s.alphaOp;
    const uint32_t alphaArg1 = alphaPasses ? static_cast<uint32_t>(D3DTA_CURRENT) : s.alphaArg1;
    // In stage 0 the current colour is the diffuse one.
    const Alphas alphas{diffuse.a, texel.a, factor.a, diffuse.a};
    auto arg = [&](uint32_t a, int c) { return Arg(a, c, diffuse, specular, texel, factor); };
    auto channel = [&](int c) { return Clamp01(Op(colourOp, arg(colourArg1, c), arg(s.colourArg2, c), alphas)); };
    out.r = channel(0);
    out.g = channel(1);
    out.b = channel(2);
    if (s.alphaOp != D3DTOP_DISABLE) out.a = Clamp01(Op(alphaOp, arg(alphaArg1, 3), arg(s.alphaArg2, 3), alphas));
  }
  if (s.specularEnable) {
    out.r = Clamp01(out.r + specular.r);
    out.g = Clamp01(out.g + specular.g);
    out.b = Clamp01(out.b + specular.b);
  }
  return (static_cast<uint32_t>(ToByte(out.a)) << 24) | (static_cast<uint32_t>(ToByte(out.r)) << 16) |
         (static_cast<uint32_t>(ToByte(out.g)) << 8) | static_cast<uint32_t>(ToByte(out.b));
}

// The depth test and the writes for one pixel that a primitive covers;
// `attr` are the values interpolated there.
int ChannelDifference(uint32_t a, uint32_t b) {
  int most = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    most = std::max(most, std::abs(static_cast<int>((a >> shift) & 255u) - static_cast<int>((b >> shift) & 255u)));
  }
  return most;
}

// `uvShift`, when given, is how far the texture coordinates may move (u, v)
// because a corner may snap a grid step otherwise: the pixel is doubtful if
// a move that far can change its colour by a step.
void ShadePixel(const Scene& s, Picture* pic, size_t at, double depth, double depthSlope, const double* attr,
                const double* uvShift = nullptr) {
  bool nearTexelEdge = false;
  const uint32_t colour = ShadeColour(s, attr, &nearTexelEdge);
  if (uvShift != nullptr && !nearTexelEdge) {
    for (int k = 0; k < 4 && !nearTexelEdge; ++k) {
      double moved[kAttrCount];
      std::copy(attr, attr + kAttrCount, moved);
      moved[7] += (k & 1) ? uvShift[0] : -uvShift[0];
      moved[8] += (k & 2) ? uvShift[1] : -uvShift[1];
      bool ignored = false;
      if (ChannelDifference(ShadeColour(s, moved, &ignored), colour) >= 1) nearTexelEdge = true;
    }
  }
  const double stored = pic->depth[at];
  if (s.depthEnable) {
    // Depths this close may compare the other way in single precision
    // (see Picture::depthSlope), and a stored depth the device may hold
    // otherwise can compare either way. That matters unless both outcomes
    // leave the same: a certain pixel of this very colour (a wireframe
    // edge drawn again by the neighbouring triangle, at its own depth).
    const double storedSlope = pic->depthSlope[at];
    const bool close = std::fabs(depth - stored) < 1e-5 * (1.0 + depthSlope + storedSlope);
    if (pic->depthUncertain[at] || close) {
      const bool same = close && !pic->uncertain[at] && !pic->depthUncertain[at] && !nearTexelEdge &&
                        pic->colour[at] == colour;
      if (!same) MarkUncertain(s, pic, at);
      // Either depth may be kept: the stored one is as uncertain as both.
      if (same) depthSlope += storedSlope;
      if (same) pic->depthSlope[at] = depthSlope;
    }
    if (!DepthPasses(s.depthFunc, depth, stored)) return;
  }
  if (nearTexelEdge) pic->uncertain[at] = true;
  pic->colour[at] = colour;
  if (s.depthEnable && s.depthWrite) {
    pic->depth[at] = depth;
    pic->depthSlope[at] = depthSlope;
  }
}

// [Triangles]

void RasterTriangle(const Scene& s, Picture* pic, const ScreenVertex* v[3]) {
  int64_t X[3], Y[3];
  bool cornerUncertain = false, lightingDoubtful = false;
  for (int k = 0; k < 3; ++k) {
    X[k] = Snap(v[k]->sx);
    Y[k] = Snap(v[k]->sy);
    lightingDoubtful = lightingDoubtful || v[k]->doubtful;
    cornerUncertain = cornerUncertain || NearHalfStep(v[k]->sx, v[k]->snapMargin) ||
                      NearHalfStep(v[k]->sy, v[k]->snapMargin);
  }
  // Twice the signed area on the 1/256 grid, y down: positive when the
  // corners run clockwise on the screen.
  const int64_t area = (X[1] - X[0]) * (Y[2] - Y[0]) - (X[2] - X[0]) * (Y[1] - Y[0]);
  if (CulledByWinding(s.cull, static_cast<double>(area))) return;

  // Edge k runs from corner k to corner k+1, opposite corner k+2.
  // Oriented so the inside is positive.
  struct Edge {
    int64_t x, y, dx, dy;
    bool ownsBoundary;  // a top or a left edge
    double length;
  } edge[3];
  for (int k = 0; k < 3; ++k) {
    const int i = k, j = (k + 1) % 3, o = (k + 2) % 3;
    Edge& e = edge[k];
    e.x = X[i];
    e.y = Y[i];
    e.dx = X[j] - X[i];
    e.dy = Y[j] - Y[i];
    if (area < 0) {
      e.dx = -e.dx;
      e.dy = -e.dy;
    }
    e.length = std::sqrt(static_cast<double>(e.dx) * e.dx + static_cast<double>(e.dy) * e.dy);
    if (e.dy == 0) {
      e.ownsBoundary = Y[o] > Y[i];  // top: horizontal, the triangle below it
    } else {
      // left: the inside lies toward +x from the edge, i.e. the edge value
      // grows with x (its x coefficient is -dy).
      e.ownsBoundary = -e.dy > 0;
    }
  }
  const double absArea = static_cast<double>(area < 0 ? -area : area);
  // How fast depth changes per pixel across the triangle.
  double dzdx = 0.0, dzdy = 0.0;
  for (int k = 0; k < 3; ++k) {
    const double scale = 256.0 / absArea;
    dzdx += v[(k + 2) % 3]->depth * static_cast<double>(-edge[k].dy) * scale;
    dzdy += v[(k + 2) % 3]->depth * static_cast<double>(edge[k].dx) * scale;
  }
  double depthSlope = std::fabs(dzdx) + std::fabs(dzdy);
  // A corner that may snap one grid step the other way moves every value
  // of the triangle a little: by its gradient over that step. Where the
  // colours change slowly enough that the move stays within a quarter step,
  // and no texture is read (whose texels can change by anything between
  // neighbours), only depth needs a wider tolerance (its slope over two grid
  // steps); otherwise the whole triangle is left out.
  bool wholeTriangle = lightingDoubtful;
  double uvShift[2] = {0.0, 0.0};
  bool shiftTexture = false;
  if (cornerUncertain && !lightingDoubtful) {
    wholeTriangle = true;
    {
      double lo = v[0]->invW, hi = v[0]->invW;
      for (int k = 1; k < 3; ++k) {
        lo = std::min(lo, v[k]->invW);
        hi = std::max(hi, v[k]->invW);
      }
      // Perspective can steepen a gradient by the spread of 1/w.
      const double spread = lo > 0.0 ? hi / lo : INFINITY;
      double diffuse = 0.0, specular = 0.0;
      constexpr double kCornerShift = 2.0 / 256.0;  // pixels
      for (int a = 0; a < kAttrCount; ++a) {
        double gx = 0.0, gy = 0.0;
        for (int k = 0; k < 3; ++k) {
          const double scale = 256.0 / absArea;
          gx += v[(k + 2) % 3]->attr[a] * static_cast<double>(-edge[k].dy) * scale;
          gy += v[(k + 2) % 3]->attr[a] * static_cast<double>(edge[k].dx) * scale;
        }
        if (a >= 7) {
          uvShift[a - 7] = spread * kCornerShift * (std::fabs(gx) + std::fabs(gy));
          continue;
        }
        double& g = a < 4 ? diffuse : specular;
        g = std::max(g, std::fabs(gx) + std::fabs(gy));
      }
      const double steps = 255.0 * spread * kCornerShift * (diffuse + (s.specularEnable ? specular : 0.0));
      // Texels may change by anything between neighbours: each pixel is
      // tried with its coordinates moved that far (ShadePixel).
      if (steps <= 0.25 && std::isfinite(uvShift[0]) && std::isfinite(uvShift[1])) {
        wholeTriangle = false;
        shiftTexture = s.texture != nullptr;
        depthSlope *= 1.0 + kCornerShift / 1e-5;  // see Picture::depthSlope
      }
    }
  }
  auto edgeValue = [](const Edge& e, int64_t px, int64_t py) { return e.dx * (py - e.y) - e.dy * (px - e.x); };

  const int64_t xlo = std::max<int64_t>(0, (std::min({X[0], X[1], X[2]}) + 255) / 256 - 1);
  const int64_t xhi = std::min<int64_t>(s.width - 1, std::max({X[0], X[1], X[2]}) / 256 + 1);
  const int64_t ylo = std::max<int64_t>(0, (std::min({Y[0], Y[1], Y[2]}) + 255) / 256 - 1);
  const int64_t yhi = std::min<int64_t>(s.height - 1, std::max({Y[0], Y[1], Y[2]}) / 256 + 1);
  for (int64_t py = ylo; py <= yhi; ++py) {
    for (int64_t px = xlo; px <= xhi; ++px) {
      const size_t at = static_cast<size_t>(py) * s.width + static_cast<size_t>(px);
      bool inside = true, nearInside = true, nearEdge = false;
      double weight[3];
      for (int k = 0; k < 3; ++k) {
        const int64_t e = edgeValue(edge[k], px * 256, py * 256);
        inside = inside && (e > 0 || (e == 0 && edge[k].ownsBoundary));
        // Within two grid steps of an edge (e / length is the distance in
        // grid steps), a corner rounded one step the other way could
        // change the coverage.
        const double distance = static_cast<double>(e) / edge[k].length;
        nearInside = nearInside && distance > -2.0;
        nearEdge = nearEdge || std::fabs(distance) < 2.0;
        // The weight of the corner opposite edge k.
        weight[(k + 2) % 3] = static_cast<double>(e) / absArea;
      }
      const bool unsure = nearInside && (nearEdge || wholeTriangle);
      if (!inside && !unsure) continue;
      // The depth plane, also just outside the triangle.
      const double depth = weight[0] * v[0]->depth + weight[1] * v[1]->depth + weight[2] * v[2]->depth;
      if (unsure && MayShow(s, pic, at, depth, depthSlope)) MarkUncertain(s, pic, at);
      if (!inside) continue;

      double invW = 0.0, attr[kAttrCount] = {};
      for (int k = 0; k < 3; ++k) {
        invW += weight[k] * v[k]->invW;
        for (int a = 0; a < kAttrCount; ++a) attr[a] += weight[k] * v[k]->attr[a] * v[k]->invW;
      }
      for (double& a : attr) a /= invW;
      ShadePixel(s, pic, at, depth, depthSlope, attr, shiftTexture ? uvShift : nullptr);
    }
  }
}

// [Lines and points]

// The smallest |x - cx| + |y - cy| over the segment from a to b: the
// function is convex and piecewise linear in the segment's parameter, so the
// smallest value is at an end or where x or y passes the centre.
double DiamondDistance(double ax, double ay, double bx, double by, double cx, double cy) {
  auto at = [&](double t) { return std::fabs(ax + t * (bx - ax) - cx) + std::fabs(ay + t * (by - ay) - cy); };
  double best = std::min(at(0.0), at(1.0));
  if (bx != ax) {
    const double t = (cx - ax) / (bx - ax);
    if (t > 0.0 && t < 1.0) best = std::min(best, at(t));
  }
  if (by != ay) {
    const double t = (cy - ay) / (by - ay);
    if (t > 0.0 && t < 1.0) best = std::min(best, at(t));
  }
  return best;
}

// A line from a to b, both ends snapped: every pixel whose diamond
// (|dx| + |dy| < 1/2 around its centre) the line passes through is drawn,
// the end pixel's included (the last pixel is drawn by default). A pixel
// takes the line's values where the line crosses its centre's column (row,
// for a line steeper than 45 degrees), perspective-correct, and depth linear
// along the line. A line of no length draws the pixel whose cell holds it.
void RasterLine(const Scene& s, Picture* pic, const ScreenVertex& a, const ScreenVertex& b) {
  const double ax = static_cast<double>(Snap(a.sx)) / 256.0, ay = static_cast<double>(Snap(a.sy)) / 256.0;
  const double bx = static_cast<double>(Snap(b.sx)) / 256.0, by = static_cast<double>(Snap(b.sy)) / 256.0;
  const bool endUncertain = a.doubtful || b.doubtful || NearHalfStep(a.sx, a.snapMargin) ||
                            NearHalfStep(a.sy, a.snapMargin) || NearHalfStep(b.sx, b.snapMargin) ||
                            NearHalfStep(b.sy, b.snapMargin);
  // A diamond this close to the line may be entered or missed in single
  // precision, or, with an end that may snap one step the other way, after
  // that step. Such an end also moves every value along the line a little
  // (depth by its slope over a grid step), so then every pixel drawn is
  // left out, as for a triangle with such a corner.
  const double margin = endUncertain ? 1e-3 + 2.0 / 256.0 : 1e-3;
  const bool xMajor = std::fabs(bx - ax) >= std::fabs(by - ay);
  const double length = xMajor ? bx - ax : by - ay;
  const double depthSlope = length != 0.0 ? std::fabs(b.depth - a.depth) / std::fabs(length) : 0.0;
  // The pixels tested: every one within a pixel of the line (no other can
  // reach its diamond), column by column along the major axis.
  const double major0 = xMajor ? ax : ay, major1 = xMajor ? bx : by;
  const double minor0 = xMajor ? ay : ax, minor1 = xMajor ? by : bx;
  const int64_t majorSize = xMajor ? s.width : s.height, minorSize = xMajor ? s.height : s.width;
  const int64_t mlo = std::max<int64_t>(0, static_cast<int64_t>(std::floor(std::min(major0, major1))) - 1);
  const int64_t mhi = std::min<int64_t>(majorSize - 1, static_cast<int64_t>(std::ceil(std::max(major0, major1))) + 1);
  auto minorAt = [&](double m) {
    if (length == 0.0) return minor0;
    const double t = std::clamp((m - major0) / length, 0.0, 1.0);
    return minor0 + t * (minor1 - minor0);
  };
  for (int64_t m = mlo; m <= mhi; ++m) {
    const double n0 = minorAt(static_cast<double>(m) - 1.0), n1 = minorAt(static_cast<double>(m) + 1.0);
    const int64_t nlo = std::max<int64_t>(0, static_cast<int64_t>(std::floor(std::min(n0, n1))) - 1);
    const int64_t nhi = std::min<int64_t>(minorSize - 1, static_cast<int64_t>(std::ceil(std::max(n0, n1))) + 1);
    for (int64_t n = nlo; n <= nhi; ++n) {
      const int64_t px = xMajor ? m : n, py = xMajor ? n : m;
      const size_t at = static_cast<size_t>(py) * s.width + static_cast<size_t>(px);
      const double cx = static_cast<double>(px), cy = static_cast<double>(py);
      bool drawn, unsure;
      if (length == 0.0) {
        // The cell [i - 1/2, i + 1/2) holding the point.
        const double dx = ax - cx, dy = ay - cy;
        drawn = dx >= -0.5 && dx < 0.5 && dy >= -0.5 && dy < 0.5;
        unsure = std::fabs(dx) < 0.5 + margin && std::fabs(dy) < 0.5 + margin &&
                 (std::fabs(std::fabs(dx) - 0.5) < margin || std::fabs(std::fabs(dy) - 0.5) < margin);
      } else {
        const double d = DiamondDistance(ax, ay, bx, by, cx, cy);
        unsure = std::fabs(d - 0.5) < margin;
        drawn = d < 0.5;
      }
      if (!drawn && !unsure) continue;
      const double t = length == 0.0 ? 0.0 : std::clamp(((xMajor ? cx - ax : cy - ay)) / length, 0.0, 1.0);
      const double depth = a.depth + t * (b.depth - a.depth);
      if ((unsure || endUncertain) && MayShow(s, pic, at, depth, depthSlope)) MarkUncertain(s, pic, at);
      if (!drawn) continue;
      const double invW = a.invW + t * (b.invW - a.invW);
      double attr[kAttrCount];
      for (int k = 0; k < kAttrCount; ++k) {
        attr[k] = (a.attr[k] * a.invW + t * (b.attr[k] * b.invW - a.attr[k] * a.invW)) / invW;
      }
      ShadePixel(s, pic, at, depth, depthSlope, attr);
    }
  }
}

// [Checks]

bool Finite(double v) { return std::isfinite(v); }

bool FiniteMatrix(const D3DMATRIX& m) {
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      if (!Finite(m.m[i][j])) return false;
  return true;
}

bool FiniteColour(const D3DCOLORVALUE& c) { return Finite(c.r) && Finite(c.g) && Finite(c.b) && Finite(c.a); }

// Why the scene's states are outside the model, or "".
std::string CheckScene(const Scene& s) {
  if (s.width <= 0 || s.height <= 0) return "the scene has no pixels";
  if (s.texture && (s.texture->width <= 0 || s.texture->height <= 0)) return "the texture is empty";
  if (s.texture && s.texture->texels.size() != static_cast<size_t>(s.texture->width) * s.texture->height) {
    return "the texture's texels do not match its size";
  }
  if (!FiniteMatrix(s.world) || !FiniteMatrix(s.view) || !FiniteMatrix(s.projection)) {
    return "a transform is not finite";
  }
  for (const D3DMATRIX* m : {&s.world, &s.view, &s.projection}) {
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j)
        if (std::fabs(m->m[i][j]) > kMaxValue) return "a transform is too large to follow in single precision";
  }
  auto small = [](const D3DCOLORVALUE& c) {
    return std::fabs(c.r) <= kMaxValue && std::fabs(c.g) <= kMaxValue && std::fabs(c.b) <= kMaxValue &&
           std::fabs(c.a) <= kMaxValue;
  };
  if (!small(s.material.Diffuse) || !small(s.material.Ambient) || !small(s.material.Specular) ||
      !small(s.material.Emissive) || std::fabs(s.material.Power) > 128.0f) {
    return "the material is too large to follow in single precision";
  }
  if (!FiniteColour(s.material.Diffuse) || !FiniteColour(s.material.Ambient) || !FiniteColour(s.material.Specular) ||
      !FiniteColour(s.material.Emissive) || !Finite(s.material.Power)) {
    return "the material is not finite";
  }
  for (const D3DLIGHT9& l : s.lights) {
    if (l.Type != D3DLIGHT_DIRECTIONAL && l.Type != D3DLIGHT_POINT) {
      return "lights other than point and directional ones are not modelled";
    }
    if (l.Type == D3DLIGHT_POINT && !(l.Attenuation0 + l.Attenuation1 + l.Attenuation2 > 0.0f)) {
      return "a point light needs some attenuation";
    }
    if (!FiniteColour(l.Diffuse) || !FiniteColour(l.Specular) || !FiniteColour(l.Ambient) || !Finite(l.Position.x) ||
        !Finite(l.Position.y) || !Finite(l.Position.z) || !Finite(l.Direction.x) || !Finite(l.Direction.y) ||
        !Finite(l.Direction.z) || !Finite(l.Range) || !Finite(l.Attenuation0) || !Finite(l.Attenuation1) ||
        !Finite(l.Attenuation2)) {
      return "a light is not finite";
    }
    if (!small(l.Diffuse) || !small(l.Specular) || !small(l.Ambient) || std::fabs(l.Position.x) > kMaxValue ||
        std::fabs(l.Position.y) > kMaxValue || std::fabs(l.Position.z) > kMaxValue || l.Range > 1e4f ||
        l.Attenuation0 > 1e3f || l.Attenuation1 > 1e3f || l.Attenuation2 > 1e3f) {
      return "a light is too large to follow in single precision";
    }
    if (l.Type == D3DLIGHT_POINT && (l.Attenuation0 < 0.0f || l.Attenuation1 < 0.0f || l.Attenuation2 < 0.0f)) {
      return "negative attenuation is not modelled";
    }
    if (l.Type == D3DLIGHT_DIRECTIONAL &&
        std::fabs(l.Direction.x) + std::fabs(l.Direction.y) + std::fabs(l.Direction.z) < 1e-3f) {
      return "a directional light needs a direction";
    }
  }
  if (s.fillMode != D3DFILL_SOLID && s.fillMode != D3DFILL_WIREFRAME && s.fillMode != D3DFILL_POINT) {
    return "the fill mode is not one Direct3D 9 defines";
  }
  if (!ModelledOp(s.colourOp) || !ModelledOp(s.alphaOp)) return "a stage operation is not modelled";
  if (!ModelledArg(s.colourArg1) || !ModelledArg(s.colourArg2) || !ModelledArg(s.alphaArg1) ||
      !ModelledArg(s.alphaArg2)) {
    return "a stage argument is not modelled";
  }
  return "";
}

}  // namespace

D3DMATRIX Identity() {
  D3DMATRIX m{};
  for (int i = 0; i < 4; ++i) m.m[i][i] = 1.0f;
  return m;
}

Picture Cleared(int width, int height, uint32_t colour, double depth) {
  Picture p;
  p.width = width;
  p.height = height;
  const size_t n = static_cast<size_t>(width) * height;
  p.colour.assign(n, colour);
  p.depth.assign(n, depth);
  p.uncertain.assign(n, false);
  p.depthUncertain.assign(n, false);
  p.depthSlope.assign(n, 0.0);
  return p;
}

void Clear(Picture* p, int x0, int y0, int x1, int y1, bool colour, uint32_t argb, bool depth, double z) {
  x0 = std::max(x0, 0);
  y0 = std::max(y0, 0);
  x1 = std::min(x1, p->width);
  y1 = std::min(y1, p->height);
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      const size_t at = static_cast<size_t>(y) * p->width + x;
      if (colour) {
        p->colour[at] = argb;
        p->uncertain[at] = false;
      }
      if (depth) {
        p->depth[at] = z;
        p->depthSlope[at] = 0.0;
        p->depthUncertain[at] = false;
      }
    }
  }
}

std::string Draw(const Scene& s, const std::vector<Vertex>& vertices, Picture* pic) {
  if (vertices.size() % 3 != 0) return "a triangle list needs three vertices per triangle";
  return Draw(s, D3DPT_TRIANGLELIST, static_cast<unsigned>(vertices.size() / 3), vertices, pic);
}

std::string Draw(const Scene& s, D3DPRIMITIVETYPE type, unsigned primitives, const std::vector<Vertex>& vertices,
                 Picture* pic) {
  if (pic->width != s.width || pic->height != s.height) return "the picture is not the scene's size";
  const std::string why = CheckScene(s);
  if (!why.empty()) return why;

  size_t needed = 0;
  switch (type) {
    case D3DPT_POINTLIST: needed = primitives; break;
    case D3DPT_LINELIST: needed = 2u * primitives; break;
    case D3DPT_LINESTRIP: needed = primitives + 1u; break;
    case D3DPT_TRIANGLELIST: needed = 3u * primitives; break;
    case D3DPT_TRIANGLESTRIP:
    case D3DPT_TRIANGLEFAN: needed = primitives + 2u; break;
    default: return "the primitive type is not one Direct3D 9 defines";
  }
  if (primitives == 0) return "";
  if (vertices.size() < needed) return "the draw needs more vertices than it was given";

  // [Vertex stage] Every vertex transformed to clip space and lit.
  const Matrix view = FromD3D(s.view);
  const Matrix worldView = Multiply(FromD3D(s.world), view);
  const Matrix wvp = Multiply(worldView, FromD3D(s.projection));
  Matrix inverse;
  Matrix normalMatrix = worldView;  // a singular matrix is used as it stands
  if (Invert(worldView, &inverse)) {
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) normalMatrix[i][j] = inverse[j][i];
  }
  // Lighting through an ill-conditioned normal matrix is not followed by
  // single precision: such scenes are left out.
  if (s.lighting && s.hasNormal && !s.pretransformed && Condition(worldView) > 1e4) {
    return "the world-view matrix is too close to singular for lighting";
  }
  // |World| |View| |Projection|: how large the terms of each clip-space
  // component can be, which bounds its rounding in single precision.
  const Matrix termBound =
      Multiply(Multiply(Absolute(FromD3D(s.world)), Absolute(view)), Absolute(FromD3D(s.projection)));
  const double gx = 1.0 + 2.0 * kBandPixels / s.width, gy = 1.0 + 2.0 * kBandPixels / s.height;
  std::vector<ClipVertex> clip(needed);
  for (size_t i = 0; i < needed; ++i) {
    const Vertex& v = vertices[i];
    ClipVertex& o = clip[i];
    for (float f : {v.x, v.y, v.z, v.rhw, v.nx, v.ny, v.nz, v.u, v.v}) {
      if (!Finite(f)) return "a vertex value is not finite";
    }
    if (std::fabs(v.u) > kMaxTexCoord || std::fabs(v.v) > kMaxTexCoord) {
      return "a texture coordinate is too large to sample alike in single precision";
    }
    o.doubtful = false;
    Colour diffuse = s.hasDiffuse ? FromArgb(v.diffuse) : Colour{1, 1, 1, 1};
    Colour specular = s.hasSpecular ? FromArgb(v.specular) : Colour{0, 0, 0, 0};
    if (s.pretransformed) {
      if (!(v.rhw > 0.0f)) return "a pre-transformed vertex needs rhw > 0";
      if (!(v.z >= 0.0f && v.z <= 1.0f)) return "a pre-transformed vertex needs 0 <= z <= 1 (it is not clipped)";
      if (std::fabs(v.x) > kBandPixels || std::fabs(v.y) > kBandPixels) {
        return "a pre-transformed vertex lies too far outside the target";
      }
      // Written as the clip-space point that maps to the given pixel, depth
      // and 1 / w.
      const double w = 1.0 / v.rhw;
      o.x = (2.0 * v.x / s.width - 1.0) * w;
      o.y = (1.0 - 2.0 * v.y / s.height) * w;
      o.z = v.z * w;
      o.w = w;
      // The device may pass the pixel through clip space and back: a few
      // roundings of terms as large as the pixel and the target.
      o.snapMargin =
          std::max(kSnapMargin, 256.0 * 4.0 * kFloatEpsilon * (std::fabs(v.x) + std::fabs(v.y) + s.width + s.height));
    } else {
      if (std::fabs(v.x) > kMaxValue || std::fabs(v.y) > kMaxValue || std::fabs(v.z) > kMaxValue ||
          std::fabs(v.nx) > kMaxValue || std::fabs(v.ny) > kMaxValue || std::fabs(v.nz) > kMaxValue) {
        return "a vertex value is too large to follow in single precision";
      }
      const std::array<double, 4> c = Apply({v.x, v.y, v.z, 1.0}, wvp);
      o.x = c[0];
      o.y = c[1];
      o.z = c[2];
      o.w = c[3];
      // Each component in single precision is off by some roundings of its
      // largest terms; the screen position by those over w, scaled to pixels.
      const std::array<double, 4> terms = Apply({std::fabs(v.x), std::fabs(v.y), std::fabs(v.z), 1.0}, termBound);
      // (Three roundings of the largest term: measured on the plug-in's
      // frames and random scenes, the error stays well inside that.)
      const double e = 3.0 * kFloatEpsilon;
      if (o.w > 0.0) {
        const double ex = (e * terms[0] + std::fabs(o.x / o.w) * e * terms[3]) / o.w * s.width / 2.0;
        const double ey = (e * terms[1] + std::fabs(o.y / o.w) * e * terms[3]) / o.w * s.height / 2.0;
        const double screen = (std::fabs(o.x / o.w) + 1.0) * s.width + (std::fabs(o.y / o.w) + 1.0) * s.height;
        o.snapMargin = std::max(kSnapMargin, 256.0 * (std::max(ex, ey) + kFloatEpsilon * screen / 2.0));
      } else {
        o.snapMargin = kSnapMargin;  // behind the eye: only clipping makes corners of it
      }
      if (s.lighting) LightVertex(s, v, worldView, normalMatrix, view, &diffuse, &specular, &o.doubtful);
    }
    o.made = false;
    const double values[kAttrCount] = {diffuse.r, diffuse.g, diffuse.b, diffuse.a, specular.r, specular.g,
                                       specular.b, s.hasTexCoord ? v.u : 0.0, s.hasTexCoord ? v.v : 0.0};
    for (int k = 0; k < kAttrCount; ++k) {
      if (!Finite(values[k])) return "a vertex's lit colour is not finite";
      o.attr[k] = values[k];
    }
  }

  // [Assembly and clipping] Screen primitives, all checked before any is
  // drawn.
  std::vector<Primitive> out;
  auto screen = [&](const ClipVertex& c) { return ToScreen(s, c); };
  auto line = [&](ClipVertex a, ClipVertex b) {
    if (!ClipSegment(&a, &b, gx, gy)) return;
    out.push_back({Primitive::kLine, {screen(a), screen(b), {}}});
  };
  auto point = [&](const ClipVertex& a) {
    if (Inside(a, gx, gy)) out.push_back({Primitive::kPoint, {screen(a), screen(a), {}}});
  };
  auto triangle = [&](size_t i0, size_t i1, size_t i2, size_t first) {
    ClipVertex c[3] = {clip[i0], clip[i1], clip[i2]};
    if (s.flatShading) {
      // Every corner takes the first vertex's colours.
      for (ClipVertex& x : c)
        for (int k = 0; k < 7; ++k) x.attr[k] = clip[first].attr[k];
    }
    std::vector<ClipVertex> poly(c, c + 3);
    if (!(Inside(c[0], gx, gy) && Inside(c[1], gx, gy) && Inside(c[2], gx, gy))) poly = ClipPolygon(poly, gx, gy);
    if (poly.size() < 3) return;
    std::vector<ScreenVertex> shown;
    for (const ClipVertex& p : poly) shown.push_back(screen(p));
    if (s.fillMode == D3DFILL_SOLID) {
      // A fan over the visible part; each piece keeps the winding.
      for (size_t k = 1; k + 1 < shown.size(); ++k) {
        out.push_back({Primitive::kTriangle, {shown[0], shown[k], shown[k + 1]}});
      }
      return;
    }
    // Culling comes before the fill mode: the winding the triangle shows
    // (its visible part's) decides, then its own edges or corners are drawn.
    if (CulledByWinding(s.cull, SnappedArea(shown))) return;
    if (s.fillMode == D3DFILL_POINT) {
      for (const ClipVertex& x : c) point(x);
      return;
    }
    line(c[0], c[1]);
    line(c[1], c[2]);
    line(c[2], c[0]);
  };
  switch (type) {
    case D3DPT_POINTLIST:
      for (unsigned k = 0; k < primitives; ++k) point(clip[k]);
      break;
    case D3DPT_LINELIST:
      for (unsigned k = 0; k < primitives; ++k) line(clip[2 * k], clip[2 * k + 1]);
      break;
    case D3DPT_LINESTRIP:
      for (unsigned k = 0; k < primitives; ++k) line(clip[k], clip[k + 1]);
      break;
    case D3DPT_TRIANGLELIST:
      for (unsigned k = 0; k < primitives; ++k) triangle(3 * k, 3 * k + 1, 3 * k + 2, 3 * k);
      break;
    case D3DPT_TRIANGLESTRIP:
      // Odd triangles swap their first two corners, so that every triangle
      // of the strip winds as the first does; the first vertex (for flat
      // shading) is vertex k either way.
      for (unsigned k = 0; k < primitives; ++k) {
        if (k % 2 == 0) {
          triangle(k, k + 1, k + 2, k);
        } else {
          triangle(k + 1, k, k + 2, k);
        }
      }
      break;
    default:  // fan
      for (unsigned k = 0; k < primitives; ++k) triangle(0, k + 1, k + 2, k + 1);
      break;
  }
  for (const Primitive& p : out) {
    for (int k = 0; k < (p.kind == Primitive::kTriangle ? 3 : 2); ++k) {
      if (!Finite(p.v[k].sx) || !Finite(p.v[k].sy) || !Finite(p.v[k].depth) || !Finite(p.v[k].invW)) {
        return "a clipped corner is not finite";
      }
      // Where the device stops (just short of w = 0) is its own choice.
      if (p.v[k].invW > 1.0 / kNearEyeW) return "a primitive comes too near the eye plane (w < 1e-3)";
    }
  }

  // [Rasterization]
  for (const Primitive& p : out) {
    if (p.kind == Primitive::kTriangle) {
      const ScreenVertex* v[3] = {&p.v[0], &p.v[1], &p.v[2]};
      RasterTriangle(s, pic, v);
    } else {
      RasterLine(s, pic, p.v[0], p.v[1]);
    }
  }
  return "";
}

}  // namespace reference

