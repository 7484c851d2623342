// The D3DX maths helpers against hand-computed values: the scene's camera bit
// for bit, the published test matrices within 1e-5, normalisation with its
// exact single-precision rounding, rotation order and aliasing.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>

#include "d3dx9/d3dx9.h"

namespace {

// Runs the D3DX matrix and vector helpers on fixed inputs and compares what they write with
// expected tables, either bit for bit or within a tolerance. Tables are written as rows, for row
// vectors multiplied from the left, so a translation sits in the fourth row. Exact checks go
// through the integer pattern of a float, which separates -0 from 0 and shows a difference of one
// last bit. The rotation test also rebuilds its result from three single-axis matrices through the
// multiply helper, so a fault in multiplication can show up there too.
uint32_t Bits(float v) { return std::bit_cast<uint32_t>(v); }

// Takes the array by reference so that a nested brace list can be passed directly. Row r, column c
// of the list lands in m[r][c] without transposing.
D3DXMATRIX FromRows(const float (&rows)[4][4]) {
  D3DXMATRIX m;
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) m.m[r][c] = rows[r][c];
  }
  return m;
}

// Compares integer patterns, so a -0 where 0 is expected fails although the floats compare equal.
// A mismatch is labelled with one-based indices: r = 3, c = 0 prints as _41.
void ExpectBits(const D3DXMATRIX& m, const uint32_t (&bits)[4][4]) {
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      EXPECT_EQ(Bits(m.m[r][c]), bits[r][c]) << "_" << r + 1 << c + 1 << " = " << m.m[r][c];
    }
  }
}

// The tolerance is absolute, not relative to the size of the element. With 0.0f it demands equal
// values, yet still accepts -0 for 0, unlike ExpectBits.
void ExpectNear(const D3DXMATRIX& m, const float (&rows)[4][4], float tolerance) {
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(m.m[r][c], rows[r][c], tolerance) << "_" << r + 1 << c + 1;
  }
}

// The camera of the water scene: eye (0, 14, 14), target (0, 3, 0), up
// (0, -0.707, 0.707). z = (0, -11, -14) / sqrt(317), x = (1, 0, 0),
// y = cross(z, x) = (0, z.z, -z.y); the fourth row is (-0, -dot(y, eye),
// -dot(z, eye)) = (-0, 14 * 0.1684968, 14 * 1.4041399).
TEST(D3DXLookAt, SceneCameraBitForBit) {
  const D3DXVECTOR3 eye(0.0f, 14.0f, 14.0f);
  const D3DXVECTOR3 at(0.0f, 3.0f, 0.0f);
  const D3DXVECTOR3 up(0.0f, -0.707f, 0.707f);
  D3DXMATRIX view;
  EXPECT_EQ(D3DXMatrixLookAtLH(&view, &eye, &at, &up), &view);
  const float approx[4][4] = {{1, 0, 0, 0},
                              {0, -0.7863184f, -0.6178216f, 0},
                              {0, 0.6178216f, -0.7863184f, 0},
                              {0, 2.3589554f, 19.657959f, 1}};
  // The decimal check comes first: a wrong formula shows here as a readable difference, while a
  // mere change of rounding passes here and fails only the bit check below.
  ExpectNear(view, approx, 1e-6f);
  // The axes fill the columns, not the rows: row 2 holds the y parts of x, y and z, that is 0, z.z
  // and z.y. The sign bit in _41 comes from negating a zero dot product.
  const uint32_t bits[4][4] = {{0x3F800000, 0, 0, 0},
                               {0, 0xBF494C29, 0xBF1E298E, 0},
                               {0, 0x3F1E298E, 0xBF494C29, 0},
                               {0x80000000, 0x4016F920, 0x419D4380, 0x3F800000}};
  ExpectBits(view, bits);
}

TEST(D3DXLookAt, PublishedCases) {
  struct Case {
    D3DXVECTOR3 eye, at, up;
    float rows[4][4];
  };
  // In the last two cases the target is the origin, so _43 = -dot(z, eye) is the distance of the
  // eye. For eye (0, 3, -5), z = (0, -3, 5) / sqrt(34) and _43 = 34 / sqrt(34) = 5.830952.
  const Case cases[] = {
      {{8, -5, 5.75f},
       {-2, 13, -9},
       {1, -3, 7},
       {{-0.822465f, -0.409489f, -0.394803f, 0},
        {-0.555856f, 0.431286f, 0.710645f, 0},
        {-0.120729f, 0.803935f, -0.582335f, 0},
        {4.494634f, 0.809719f, 10.060076f, 1}}},
      {{0, 0, -5}, {0, 0, 0}, {0, 1, 0}, {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 5, 1}}},
      {{0, 3, -5},
       {0, 0, 0},
       {0, 1, 0},
       {{1, 0, 0, 0}, {0, 0.857493f, -0.514496f, 0}, {0, 0.514496f, 0.857493f, 0}, {0, 0, 5.830952f, 1}}},
  };
  for (const Case& c : cases) {
    D3DXMATRIX view;
    D3DXMatrixLookAtLH(&view, &c.eye, &c.at, &c.up);
    ExpectNear(view, c.rows, 1e-5f);
  }
}

// With up parallel to the view, cross(up, z) is the zero vector. Normalising it must give zero and
// not NaN from 0 / 0; y = cross(z, x) is then zero as well, so the first two columns vanish while
// z stays (0, 0, 1).
TEST(D3DXLookAt, UpAlongTheViewGivesZeroSideAxis) {
  const D3DXVECTOR3 eye(0, 0, 0), at(0, 0, 1), up(0, 0, 1);
  D3DXMATRIX view;
  D3DXMatrixLookAtLH(&view, &eye, &at, &up);
  for (int r = 0; r < 3; ++r) {
    EXPECT_EQ(view.m[r][0], 0.0f);
    EXPECT_EQ(view.m[r][1], 0.0f);
  }
  EXPECT_EQ(view._33, 1.0f);
}

// fov 0.7853982, aspect 1.5, near 1, far 1000: yScale = 1 / tan(0.3926991) =
// 2.4142134, xScale = yScale / 1.5, _33 = 1000 / 999, _43 = -1000 / 999.
TEST(D3DXPerspective, SceneProjectionBitForBit) {
  D3DXMATRIX projection;
  EXPECT_EQ(D3DXMatrixPerspectiveFovLH(&projection, 0.7853982f, 1.5f, 1.0f, 1000.0f), &projection);
  // The 1 in _34 copies the view depth into w. Depth 1 then gives 1000 / 999 - 1000 / 999 = 0, and
  // depth 1000 gives 999000 / 999 = 1000, which becomes 1 after division by w.
  const uint32_t bits[4][4] = {{0x3FCE034C, 0, 0, 0},
                               {0, 0x401A8279, 0, 0},
                               {0, 0, 0x3F8020CD, 0x3F800000},
                               {0, 0, 0xBF8020CD, 0}};
  ExpectBits(projection, bits);
  EXPECT_NEAR(projection._11, 1.6094756f, 1e-6f);
  EXPECT_NEAR(projection._22, 2.4142134f, 1e-6f);
}

TEST(D3DXPerspective, PublishedCases) {
  struct Case {
    float fovy, aspect, zn, zf;
    float m11, m22, m33, m43;
  };
  // The first case has a negative near plane, which the formula must take as it is: _33 = 8.7 /
  // (8.7 + 2.4) = 0.783784 and _43 = 2.4 * 0.783784 = 1.881081.
  const Case cases[] = {
      {0.2f, 0.75f, -2.4f, 8.7f, 13.288858f, 9.966644f, 0.783784f, 1.881081f},
      {D3DX_PI / 4, 4.0f / 3.0f, 1, 100, 1.810660f, 2.414214f, 1.010101f, -1.010101f},
  };
  for (const Case& c : cases) {
    D3DXMATRIX m;
    D3DXMatrixPerspectiveFovLH(&m, c.fovy, c.aspect, c.zn, c.zf);
    const float rows[4][4] = {{c.m11, 0, 0, 0}, {0, c.m22, 0, 0}, {0, 0, c.m33, 1}, {0, 0, c.m43, 0}};
    ExpectNear(m, rows, 2e-5f);
  }
}

// The length is the float sum of the float squares, its root rounded to float,
// and each component is divided by it. The last two cases tell this from a sum
// in double and from a multiplication by the reciprocal.
TEST(D3DXNormalize, SinglePrecisionBitForBit) {
  struct Case {
    uint32_t in[3];
    uint32_t out[3];
  };
  const Case cases[] = {
      {{0x41100000, 0x40C00000, 0x40000000}, {0x3F51745D, 0x3F0BA2E9, 0x3E3A2E8C}},  // (9, 6, 2) / 11
      {{0x40400000, 0x40800000, 0x00000000}, {0x3F19999A, 0x3F4CCCCD, 0x00000000}},  // (3, 4, 0) / 5
      {{0x00000000, 0x00000000, 0x40A00000}, {0x00000000, 0x00000000, 0x3F800000}},
      {{0xC00C6775, 0x40056A20, 0x3FCA9433}, {0xBF2472FD, 0x3F1C4339, 0x3EED4592}},  // not x * (1 / len)
      {{0x3FA231FE, 0x402797DB, 0xBEEF498C}, {0x3EDC316B, 0x3F638569, 0xBE226D01}},  // not a double sum
  };
  for (const Case& c : cases) {
    // Inputs are built from their bit patterns, so no decimal conversion can move the last bit
    // that these cases depend on.
    const D3DXVECTOR3 v(std::bit_cast<float>(c.in[0]), std::bit_cast<float>(c.in[1]), std::bit_cast<float>(c.in[2]));
    D3DXVECTOR3 n;
    EXPECT_EQ(D3DXVec3Normalize(&n, &v), &n);
    EXPECT_EQ(Bits(n.x), c.out[0]);
    EXPECT_EQ(Bits(n.y), c.out[1]);
    EXPECT_EQ(Bits(n.z), c.out[2]);
  }
}

TEST(D3DXNormalize, ZeroLengthGivesZeroAndInPlaceWorks) {
  // (1e-30, 0, 0): the square underflows to 0 in single precision.
  for (const D3DXVECTOR3& zero : {D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(-0.0f, 0, 0), D3DXVECTOR3(1e-30f, 0, 0)}) {
    // The 7s prove that all three components are written. The bit checks below ask for +0, even
    // when the input holds -0.
    D3DXVECTOR3 n(7, 7, 7);
    D3DXVec3Normalize(&n, &zero);
    EXPECT_EQ(Bits(n.x), 0u);
    EXPECT_EQ(Bits(n.y), 0u);
    EXPECT_EQ(Bits(n.z), 0u);
  }
  // Output and input are the same object here: the length 11 has to be complete before x is
  // overwritten, or z would not come out as 2 / 11.
  D3DXVECTOR3 v(9, 6, 2);
  D3DXVec3Normalize(&v, &v);
  EXPECT_EQ(Bits(v.x), 0x3F51745Du);
  EXPECT_EQ(Bits(v.z), 0x3E3A2E8Cu);
}

// A positive angle turns y towards z: at a quarter turn the row vector (0, 1, 0) becomes row 2,
// which is (0, 0, 1).
D3DXMATRIX RotationX(float a) {
  const float s = std::sin(a), c = std::cos(a);
  return FromRows({{1, 0, 0, 0}, {0, c, s, 0}, {0, -s, c, 0}, {0, 0, 0, 1}});
}
// The sine signs are mirrored compared with the other two axes, because a positive turn about y
// takes z towards x, and x towards -z.
D3DXMATRIX RotationY(float a) {
  const float s = std::sin(a), c = std::cos(a);
  return FromRows({{c, 0, -s, 0}, {0, 1, 0, 0}, {s, 0, c, 0}, {0, 0, 0, 1}});
}
// A positive angle turns x towards y: at a quarter turn row 1 is (0, 1, 0).
D3DXMATRIX RotationZ(float a) {
  const float s = std::sin(a), c = std::cos(a);
  return FromRows({{c, s, 0, 0}, {-s, c, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}});
}

TEST(D3DXYawPitchRoll, RollThenPitchThenYaw) {
  D3DXMATRIX m;
  // The arguments come as yaw, pitch, roll, the reverse of the order in which the turns are
  // applied.
  EXPECT_EQ(D3DXMatrixRotationYawPitchRoll(&m, 0.6283185f, 1.0471976f, 0.1847996f), &m);
  const float published[4][4] = {{0.888777f, 0.091875f, -0.449037f, 0},
                                 {0.351713f, 0.491487f, 0.796705f, 0},
                                 {0.293893f, -0.866025f, 0.404509f, 0},
                                 {0, 0, 0, 1}};
  ExpectNear(m, published, 1e-5f);

  // The same as Rz(roll) * Rx(pitch) * Ry(yaw), and not as another order.
  D3DXMATRIX composed = RotationZ(0.1847996f);
  const D3DXMATRIX rx = RotationX(1.0471976f);
  const D3DXMATRIX ry = RotationY(0.6283185f);
  // With row vectors the leftmost factor acts first, so each further turn is multiplied on the
  // right. Both calls write over their own left operand and so rely on the aliasing that
  // ProductAndAliasing checks.
  D3DXMatrixMultiply(&composed, &composed, &rx);
  D3DXMatrixMultiply(&composed, &composed, &ry);
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(m.m[r][c], composed.m[r][c], 1e-6f);
  }

  const float quarter = D3DX_PI / 2;
  D3DXMatrixRotationYawPitchRoll(&m, quarter, 0, 0);
  // One angle at a time shows swapped arguments or a wrong sign. The tolerance is needed because
  // the float nearest to pi / 2 has a cosine that is not exactly 0.
  ExpectNear(m, {{0, 0, -1, 0}, {0, 1, 0, 0}, {1, 0, 0, 0}, {0, 0, 0, 1}}, 1e-6f);
  D3DXMatrixRotationYawPitchRoll(&m, 0, quarter, 0);
  ExpectNear(m, {{1, 0, 0, 0}, {0, 0, 1, 0}, {0, -1, 0, 0}, {0, 0, 0, 1}}, 1e-6f);
  D3DXMatrixRotationYawPitchRoll(&m, 0, 0, quarter);
  ExpectNear(m, {{0, 1, 0, 0}, {-1, 0, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}, 1e-6f);
}

TEST(D3DXTranslation, IdentityWithTheFourthRow) {
  // Starting from 9s shows that all sixteen elements are written, not just the fourth row.
  D3DXMATRIX m = FromRows({{9, 9, 9, 9}, {9, 9, 9, 9}, {9, 9, 9, 9}, {9, 9, 9, 9}});
  EXPECT_EQ(D3DXMatrixTranslation(&m, 0.69f, 0.53f, 4.11f), &m);
  const float rows[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0.69f, 0.53f, 4.11f, 1}};
  ExpectNear(m, rows, 0.0f);
}

TEST(D3DXMultiply, ProductAndAliasing) {
  const D3DXMATRIX m1 = FromRows({{10, 5, 7, 8}, {11, 20, 16, 33}, {19, -21, 30, 43}, {2, 3, -4, -40}});
  const D3DXMATRIX m2 = FromRows({{1, 5, -8, -4}, {2, 6, -7, -3}, {3, 7, -6, -2}, {4, 8, -5, -1}});
  // Small integers are exact in single precision, so the comparisons can use tolerance 0. _11 = 10
  // * 1 + 5 * 2 + 7 * 3 + 8 * 4 = 73.
  const float expected[4][4] = {
      {73, 193, -197, -77}, {231, 551, -489, -169}, {239, 523, -400, -116}, {-164, -320, 187, 31}};
  D3DXMATRIX out;
  EXPECT_EQ(D3DXMatrixMultiply(&out, &m1, &m2), &out);
  ExpectNear(out, expected, 0.0f);

  D3DXMATRIX left = m1;
  D3DXMatrixMultiply(&left, &left, &m2);
  ExpectNear(left, expected, 0.0f);
  // Overwriting the right operand is a separate hazard: its columns are needed again for each row
  // of the result, so writing _11 early would spoil the first element of the next row.
  D3DXMATRIX right = m2;
  D3DXMatrixMultiply(&right, &m1, &right);
  ExpectNear(right, expected, 0.0f);

  // Squaring in place: every input element is read before any is written.
  D3DXMATRIX square = m2;
  D3DXMatrixMultiply(&square, &square, &square);
  D3DXMATRIX reference;
  D3DXMatrixMultiply(&reference, &m2, &m2);
  // The literal table guards against both calls being wrong in the same way: _11 = 1 * 1 + 5 * 2 -
  // 8 * 3 - 4 * 4 = -29.
  ExpectNear(square, {{-29, -53, 25, 1}, {-19, -27, -1, -9}, {-9, -1, -27, -19}, {1, 25, -53, -29}}, 0.0f);
  ExpectNear(square, reference.m, 0.0f);
}

// A product element sums its four terms left to right in single precision:
// 1e8 + 1 - 1e8 + 0 gives 0 (not 1).
TEST(D3DXMultiply, SumsInOrderInSinglePrecision) {
  // Floats near 1e8 are 8 apart, so 1e8 + 1 rounds back to 1e8 and the 1 is lost before -1e8 is
  // added. A double sum, or adding the two large terms first, would keep it.
  const D3DXMATRIX a = FromRows({{1e8f, 1, -1e8f, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}});
  const D3DXMATRIX b = FromRows({{1, 0, 0, 0}, {1, 1, 0, 0}, {1, 0, 1, 0}, {0, 0, 0, 1}});
  D3DXMATRIX out;
  D3DXMatrixMultiply(&out, &a, &b);
  EXPECT_EQ(out._11, 0.0f);
}

}  // namespace
