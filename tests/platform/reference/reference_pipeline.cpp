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

Colour FromArgb(uint32_t c) {
  return {((c >> 16) & 255u) / 255.0, ((c >> 8) & 255u) / 255.0, (c & 255u) / 255.0, (c >> 24) / 255.0};
}
Colour FromValue(const D3DCOLORVALUE& c) { return {c.r, c.g, c.b, c.a}; }
double Clamp01(double v) { return std::min(1.0, std::max(0.0, v)); }
int ToByte(double v) { return static_cast<int>(std::floor(Clamp01(v) * 255.0 + 0.5)); }

// A vertex after the vertex stage.
struct Lit {
  double sx, sy;      // screen position in pixels
  double depth;       // z / w
  double invW;        // 1 / w
  double attr[9];     // diffuse rgba, specular rgb, u, v
};

// Per-vertex lighting in camera space: ambient, diffuse and specular from
// each directional light, then the material and vertex colours.
void LightVertex(const Scene& s, const Vertex& v, const Matrix& worldView, const Matrix& normalMatrix,
                 const Matrix& view, Colour* diffuse, Colour* specular) {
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
    const double nh = Dot(n, Normalized(toLight + toEye));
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
  if (!Address(&i, t.width, s.addressU) || !Address(&j, t.height, s.addressV)) return {0, 0, 0, 0};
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
  const bool one = (arg1 & D3DTA_SELECTMASK) == D3DTA_TEXTURE && op != D3DTOP_SELECTARG2;
  const bool two = (arg2 & D3DTA_SELECTMASK) == D3DTA_TEXTURE && op != D3DTOP_SELECTARG1;
  return one || two;
}

// Argument `arg` of stage 0, channel 0..3 (r, g, b, a).
double Arg(uint32_t arg, int channel, const Colour& diffuse, const Colour& specular, const Colour& texel) {
  const Colour* c = &diffuse;
  switch (arg & D3DTA_SELECTMASK) {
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

double Op(uint32_t op, double a1, double a2) {
  switch (op) {
    case D3DTOP_SELECTARG1:
      return a1;
    case D3DTOP_SELECTARG2:
      return a2;
    case D3DTOP_MODULATE:
      return a1 * a2;
    case D3DTOP_MODULATE2X:
      return 2 * a1 * a2;
    case D3DTOP_ADD:
      return a1 + a2;
    default:
      return a1;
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
// to the neighbouring grid point: within 1/100 of a grid step of the middle.
// A triangle with such a corner may then cover, and interpolate, a little
// differently everywhere.
bool NearHalfStep(double pixels) {
  const double g = pixels * 256.0 + 0.5;
  return std::fabs(g - std::round(g)) < 0.01;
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
  p.depthSlope.assign(n, 0.0);
  return p;
}

std::string Draw(const Scene& s, const std::vector<Vertex>& vertices, Picture* pic) {
  if (pic->width != s.width || pic->height != s.height) return "the picture is not the scene's size";
  if (vertices.size() % 3 != 0) return "a triangle list needs three vertices per triangle";
  if (s.texture && (s.texture->width <= 0 || s.texture->height <= 0)) return "the texture is empty";
  for (const D3DLIGHT9& l : s.lights) {
    if (l.Type != D3DLIGHT_DIRECTIONAL && l.Type != D3DLIGHT_POINT) return "spot lights are not modelled";
    if (l.Type == D3DLIGHT_POINT && !(l.Attenuation0 + l.Attenuation1 + l.Attenuation2 > 0.0f)) {
      return "a point light needs some attenuation";
    }
  }

  const Matrix view = FromD3D(s.view);
  const Matrix worldView = Multiply(FromD3D(s.world), view);
  const Matrix wvp = Multiply(worldView, FromD3D(s.projection));
  Matrix inverse;
  Matrix normalMatrix = worldView;  // a singular matrix is used as it stands
  if (Invert(worldView, &inverse)) {
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) normalMatrix[i][j] = inverse[j][i];
  }

  std::vector<Lit> lit(vertices.size());
  for (size_t i = 0; i < vertices.size(); ++i) {
    const Vertex& v = vertices[i];
    Lit& o = lit[i];
    Colour diffuse = s.hasDiffuse ? FromArgb(v.diffuse) : Colour{1, 1, 1, 1};
    Colour specular = s.hasSpecular ? FromArgb(v.specular) : Colour{0, 0, 0, 0};
    if (s.pretransformed) {
      if (!(v.rhw > 0.0f)) return "a pre-transformed vertex needs rhw > 0";
      o.sx = v.x;
      o.sy = v.y;
      o.depth = v.z;
      o.invW = v.rhw;
    } else {
      const std::array<double, 4> c = Apply({v.x, v.y, v.z, 1.0}, wvp);
      if (!(c[3] > 0.0) || c[2] < 0.0 || c[2] > c[3]) return "a vertex lies outside the clip volume";
      o.sx = (c[0] / c[3] + 1.0) * s.width / 2.0;
      o.sy = (1.0 - c[1] / c[3]) * s.height / 2.0;
      o.depth = c[2] / c[3];
      o.invW = 1.0 / c[3];
      if (s.lighting) LightVertex(s, v, worldView, normalMatrix, view, &diffuse, &specular);
    }
    const double values[9] = {diffuse.r, diffuse.g, diffuse.b, diffuse.a, specular.r, specular.g, specular.b,
                              s.hasTexCoord ? v.u : 0.0, s.hasTexCoord ? v.v : 0.0};
    for (int k = 0; k < 9; ++k) o.attr[k] = values[k];
  }

  for (size_t t = 0; t < lit.size(); t += 3) {
    const Lit* v[3] = {&lit[t], &lit[t + 1], &lit[t + 2]};
    int64_t X[3], Y[3];
    bool cornerUncertain = false;
    for (int k = 0; k < 3; ++k) {
      X[k] = Snap(v[k]->sx);
      Y[k] = Snap(v[k]->sy);
      cornerUncertain = cornerUncertain || NearHalfStep(v[k]->sx) || NearHalfStep(v[k]->sy);
    }
    // Twice the signed area on the 1/256 grid, y down: positive when the
    // corners run clockwise on the screen.
    const int64_t area = (X[1] - X[0]) * (Y[2] - Y[0]) - (X[2] - X[0]) * (Y[1] - Y[0]);
    if (area == 0) continue;
    if (s.cull == D3DCULL_CCW && area < 0) continue;
    if (s.cull == D3DCULL_CW && area > 0) continue;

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
    // How fast depth changes per pixel across the triangle.
    double dzdx = 0.0, dzdy = 0.0;
    for (int k = 0; k < 3; ++k) {
      const double scale = 256.0 / static_cast<double>(area < 0 ? -area : area);
      dzdx += v[(k + 2) % 3]->depth * static_cast<double>(-edge[k].dy) * scale;
      dzdy += v[(k + 2) % 3]->depth * static_cast<double>(edge[k].dx) * scale;
    }
    const double depthSlope = std::fabs(dzdx) + std::fabs(dzdy);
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
          weight[(k + 2) % 3] = static_cast<double>(e) / static_cast<double>(area < 0 ? -area : area);
        }
        if (nearInside && (nearEdge || cornerUncertain)) pic->uncertain[at] = true;
        if (!inside) continue;

        const double depth = weight[0] * v[0]->depth + weight[1] * v[1]->depth + weight[2] * v[2]->depth;
        const double stored = pic->depth[at];
        if (s.depthEnable) {
          // Depths this close may compare the other way in single precision
          // (see Picture::depthSlope).
          if (std::fabs(depth - stored) < 1e-5 * (1.0 + depthSlope + pic->depthSlope[at])) pic->uncertain[at] = true;
          if (!DepthPasses(s.depthFunc, depth, stored)) continue;
        }

        double invW = 0.0, attr[9] = {};
        for (int k = 0; k < 3; ++k) {
          invW += weight[k] * v[k]->invW;
          for (int a = 0; a < 9; ++a) attr[a] += weight[k] * v[k]->attr[a] * v[k]->invW;
        }
        for (double& a : attr) a /= invW;

        const Colour diffuse{attr[0], attr[1], attr[2], attr[3]};
        const Colour specular{attr[4], attr[5], attr[6], 0.0};
        Colour texel{0, 0, 0, 0};
        bool nearTexelEdge = false;
        const bool haveTexture = s.texture != nullptr;
        if (haveTexture) texel = Sample(*s.texture, s, attr[7], attr[8], &nearTexelEdge);
        if (nearTexelEdge) pic->uncertain[at] = true;

        // Stage 0 starts from the diffuse colour; without a texture bound an
        // op that reads the texture passes the current colour through.
        Colour out = diffuse;
        if (s.colourOp != D3DTOP_DISABLE) {
          const bool colourPasses = !haveTexture && ReadsTexture(s.colourOp, s.colourArg1, s.colourArg2);
          const bool alphaPasses = !haveTexture && ReadsTexture(s.alphaOp, s.alphaArg1, s.alphaArg2);
          const uint32_t colourOp = colourPasses ? static_cast<uint32_t>(D3DTOP_SELECTARG1) : s.colourOp;
          const uint32_t colourArg1 = colourPasses ? static_cast<uint32_t>(D3DTA_CURRENT) : s.colourArg1;
          const uint32_t alphaOp = alphaPasses ? static_cast<uint32_t>(D3DTOP_SELECTARG1) : s.alphaOp;
          const uint32_t alphaArg1 = alphaPasses ? static_cast<uint32_t>(D3DTA_CURRENT) : s.alphaArg1;
          auto channel = [&](int c) {
            return Clamp01(Op(colourOp, Arg(colourArg1, c, diffuse, specular, texel),
                              Arg(s.colourArg2, c, diffuse, specular, texel)));
          };
          out.r = channel(0);
          out.g = channel(1);
          out.b = channel(2);
          if (s.alphaOp != D3DTOP_DISABLE) out.a = Clamp01(
              Op(alphaOp, Arg(alphaArg1, 3, diffuse, specular, texel), Arg(s.alphaArg2, 3, diffuse, specular, texel)));
        }
        if (s.specularEnable) {
          out.r = Clamp01(out.r + specular.r);
          out.g = Clamp01(out.g + specular.g);
          out.b = Clamp01(out.b + specular.b);
        }
        pic->colour[at] = (static_cast<uint32_t>(ToByte(out.a)) << 24) | (static_cast<uint32_t>(ToByte(out.r)) << 16) |
                          (static_cast<uint32_t>(ToByte(out.g)) << 8) | static_cast<uint32_t>(ToByte(out.b));
        if (s.depthEnable && s.depthWrite) {
          pic->depth[at] = depth;
          pic->depthSlope[at] = depthSlope;
        }
      }
    }
  }
  return "";
}

}  // namespace reference
