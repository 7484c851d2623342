// d3dx_facts.cpp — prints what the platform layer computes, one fact a line,
// so the Linux build and the Windows build (run under Wine) can be compared
// line by line: the D3DX maths and the plug-in's single-precision helpers
// for a table of inputs (every float as its bits, NaNs as "nan"), and the
// image decoder's result for each file named on the command line (status,
// size and a hash of the B, G, R, A bytes).
//
//   d3dx_facts [image files...]
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "d3dx9/d3dx9.h"
#include "d3dx9/image_decode.h"
#include "maths/maths.h"

namespace {

// The bits are printed, not a decimal, so 0.0f (00000000) and -0.0f (80000000) stay apart and a
// last-bit difference shows. NaNs are folded into one word first, because their sign and payload
// bits may differ between builds without meaning anything.
std::string Bits(float v) {
  if (std::isnan(v)) return "nan";
  uint32_t bits = 0;
  std::memcpy(&bits, &v, sizeof bits);
  char text[12];
  std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(bits));
  return text;
}

// Sixteen words row by row, separated by single spaces; the empty test keeps a space from leading
// the line.
std::string Bits(const D3DXMATRIX& m) {
  std::string text;
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      if (!text.empty()) text += ' ';
      text += Bits(m.m[r][c]);
    }
  }
  return text;
}

std::string Bits(float x, float y, float z) {
  std::string text = Bits(x);
  text += ' ';
  text += Bits(y);
  text += ' ';
  text += Bits(z);
  return text;
}

std::string Bits(const D3DVECTOR& v) { return Bits(v.x, v.y, v.z); }

// The index restarts for each group of facts in MathsFacts, so a name and index together identify
// one input. Lines are compared by position, so a reordered call or table entry changes the
// output.
void Fact(const std::string& name, size_t index, const std::string& value) {
  std::printf("%s#%zu %s\n", name.c_str(), index, value.c_str());
}

// Awkward and ordinary inputs: zeros of both signs, a denormal, huge and
// tiny values, the constants the effects use, and long-running angles.
const float kAngles[] = {0.0f,     -0.0f,   1e-40f,   0.1f,    0.5f,      1.0f,     3.14159f,  3.141592f,
                         D3DX_PI,  -2.5f,   6.2831855f, 100.0f, 1000.5f,  12345.678f, -7.0f,    0.7853982f,
                         0.6283185f, 1.0471976f, 0.1847996f, 65536.0f, 3.0e5f};

// The table also serves as eye, target and up points, picked by position in MathsFacts, so new
// entries shift those pairings. Squaring 1e-30f underflows to zero in single precision and
// squaring 3.0e38f overflows to infinity, which tests how a length is computed.
const D3DXVECTOR3 kVectors[] = {
    {0.0f, 0.0f, 0.0f},   {9.0f, 6.0f, 2.0f},      {1e-30f, 0.0f, 0.0f},  {-0.0f, 0.0f, -0.0f},
    {3.0e38f, 0.0f, 0.0f}, {0.1f, 0.2f, 0.3f},    {-5.5f, 1e-3f, 7.25f}, {1.0f, 1.0f, 1.0f},
    {0.0f, 0.6f, -0.8f},  {8.0f, -5.0f, 5.75f},  {-2.0f, 13.0f, -9.0f}, {1.0f, -3.0f, 7.0f},
    {0.0f, 3.0f, -5.0f},  {0.0f, 1.0f, 0.0f},    {0.0f, 0.0f, -5.0f}};

// Each row is field of view, aspect, near and far, in the order D3DXMatrixPerspectiveFovLH takes
// them. The last two rows are degenerate: equal near and far planes make the depth range zero, and
// a zero angle has no finite cotangent.
const float kProjections[][4] = {{0.7853982f, 1.3333334f, 1.0f, 100.0f},
                                 {0.2f, 0.75f, -2.4f, 8.7f},
                                 {1.0f, 1.7777778f, 0.1f, 1000.0f},
                                 {0.7853982f, 1.7777778f, 0.5f, 0.5f},
                                 {0.0f, 1.0f, 1.0f, 2.0f}};

void MathsFacts() {
  size_t n = 0;
  for (float a : kAngles) {
    Fact("SinF", n, Bits(rillora::SinF(a)));
    Fact("CosF", n, Bits(rillora::CosF(a)));
    // The table has negative entries such as -2.5f, whose square root would be NaN, so the angle
    // goes through AbsF first.
    Fact("SqrtF", n, Bits(rillora::SqrtF(rillora::AbsF(a))));
    ++n;
  }
  n = 0;
  for (const D3DXVECTOR3& v : kVectors) {
    D3DXVECTOR3 out;
    Fact("D3DXVec3Normalize", n, Bits(*D3DXVec3Normalize(&out, &v)));
    D3DXVECTOR3 inPlace = v;
    // Output and input are the same object here, which would expose a routine that overwrites a
    // component before it has finished reading it.
    Fact("D3DXVec3Normalize.inPlace", n, Bits(*D3DXVec3Normalize(&inPlace, &inPlace)));
    D3DXMATRIX t;
    Fact("D3DXMatrixTranslation", n, Bits(*D3DXMatrixTranslation(&t, v.x, v.y, v.z)));
    ++n;
  }
  n = 0;
  const size_t count = std::size(kVectors);
  for (size_t i = 0; i < count; ++i) {
    const D3DXVECTOR3& eye = kVectors[i];
    // Fixed steps with wrap-around pair each eye with a different target and up vector. With 15
    // entries, i = 0 takes target 3 and up 7, while i = 13 wraps to target 1 and up 5. At i = 0
    // eye and target are both zero, so the view direction has no length.
    const D3DXVECTOR3& at = kVectors[(i + 3) % count];
    const D3DXVECTOR3& up = kVectors[(i + 7) % count];
    D3DXMATRIX view;
    Fact("D3DXMatrixLookAtLH", n++, Bits(*D3DXMatrixLookAtLH(&view, &eye, &at, &up)));
  }
  D3DXMATRIX view;
  Fact("D3DXMatrixLookAtLH", n++, Bits(*D3DXMatrixLookAtLH(&view, &kVectors[9], &kVectors[10], &kVectors[11])));
  // An ordinary camera: the eye at (0, 3, -5) looks at the origin with +y up. Its index continues
  // from the loop above, as n is not reset.
  Fact("D3DXMatrixLookAtLH", n++, Bits(*D3DXMatrixLookAtLH(&view, &kVectors[12], &kVectors[0], &kVectors[13])));
  n = 0;
  for (const auto& p : kProjections) {
    D3DXMATRIX projection;
    Fact("D3DXMatrixPerspectiveFovLH", n++, Bits(*D3DXMatrixPerspectiveFovLH(&projection, p[0], p[1], p[2], p[3])));
  }
  n = 0;
  std::vector<D3DXMATRIX> rotations;
  const size_t angles = std::size(kAngles);
  for (size_t i = 0; i < angles; ++i) {
    D3DXMATRIX r;
    // The steps of 5 and 11 mix the 21 angles: i = 0 gives yaw 0.0f, pitch 1.0f and roll 100.0f.
    // The matrices are kept because the next loop multiplies them.
    D3DXMatrixRotationYawPitchRoll(&r, kAngles[i], kAngles[(i + 5) % angles], kAngles[(i + 11) % angles]);
    Fact("D3DXMatrixRotationYawPitchRoll", n++, Bits(r));
    rotations.push_back(r);
  }
  n = 0;
  for (size_t i = 0; i < rotations.size(); ++i) {
    D3DXMATRIX translation;
    // There are more rotations than vectors, so from i = 15 the vectors are used again from the
    // start.
    const D3DXVECTOR3& v = kVectors[i % count];
    D3DXMatrixTranslation(&translation, v.x, v.y, v.z);
    D3DXMATRIX product;
    Fact("D3DXMatrixMultiply", n, Bits(*D3DXMatrixMultiply(&product, &rotations[i], &translation)));
    // The product is written over its own left operand. It works on a copy because rotations[i] is
    // still needed by TransformPoint below.
    D3DXMATRIX aliased = rotations[i];
    D3DXMatrixMultiply(&aliased, &aliased, &rotations[(i + 1) % rotations.size()]);
    Fact("D3DXMatrixMultiply.aliased", n, Bits(aliased));
    rillora::Vector3 point;
    rillora::TransformPoint(&point, rillora::Vector3{v.x, v.y, v.z}, rotations[i]);
    Fact("TransformPoint", n, Bits(point.x, point.y, point.z));
    ++n;
  }
}

const char* StatusName(d3dx9_image::DecodeStatus status) {
  switch (status) {
    case d3dx9_image::DecodeStatus::kOk:
      return "ok";
    case d3dx9_image::DecodeStatus::kInvalidData:
      return "invalid-data";
    case d3dx9_image::DecodeStatus::kOutOfMemory:
      return "out-of-memory";
  }
  return "?";
}

// Only the part after the last slash or backslash is printed, so the same picture gives the same
// line whichever path style or folder was used.
void ImageFact(const char* path) {
  const char* name = path;
  for (const char* c = path; *c != '\0'; ++c) {
    if (*c == '/' || *c == '\\') name = c + 1;
  }
  std::vector<uint8_t> bytes;
  if (FILE* file = std::fopen(path, "rb")) {
    uint8_t chunk[65536];
    size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) bytes.insert(bytes.end(), chunk, chunk + got);
    std::fclose(file);
  } else {
    // An unreadable file still gets its line, so the lines for later files stay level between the
    // two outputs.
    std::printf("image %s unreadable\n", name);
    return;
  }
  d3dx9_image::DecodedImage image;
  const d3dx9_image::DecodeStatus status = d3dx9_image::DecodeImage(bytes.data(), bytes.size(), &image);
  // When image.bgra is empty the loop does not run and the starting value is printed unchanged.
  uint64_t hash = 14695981039346656037ull;  // FNV-1a over the pixels
  for (uint8_t b : image.bgra) hash = (hash ^ b) * 1099511628211ull;
  std::printf("image %s %s %ux%u %016llx\n", name, StatusName(status), static_cast<unsigned>(image.width),
              static_cast<unsigned>(image.height), static_cast<unsigned long long>(hash));
}

}  // namespace

int main(int argc, char** argv) {
  MathsFacts();
  for (int i = 1; i < argc; ++i) ImageFact(argv[i]);
  return 0;
}
