/*
 * Draws a fixed animation whose shape depends only on the frames elapsed since the run began.
 * Apply picks one of three phases from that count, and each phase turns it into a fraction that
 * starts at 0 and stays below 1. Positions are offsets from the water's centre, mostly scaled by
 * its shorter side. No position is stored between frames, so StartEffect must have set the start
 * frame first.
 */
#include "effects/effect_pelu_logo.h"

#include "maths/maths.h"

namespace rillora {

namespace {
// The phases last 50, 50 and 45 frames, and the drawing methods divide by those same lengths. A
// changed boundary needs its divisor changed too, or the motion stops short or overshoots.
constexpr int32_t kEmblemStart = 50;
constexpr int32_t kDotStart = 100;
constexpr int32_t kSequenceEnd = 145;

struct Point {
  float x;
  float y;
};

// t * b + (1 - t) * a, per component.
Point Blend(const Point& a, const Point& b, float t) {
  return Point{t * b.x + (1.0f - t) * a.x, t * b.y + (1.0f - t) * a.y};
}

// A point (c, s) on one of the emblem's three unit-scale paths.
struct PathPoint {
  float c;
  float s;
};

// Straight stroke, half circle, straight stroke.
PathPoint FirstPath(float u) {
  const float p = u * 0.75f + 0.125f;
  const float e = AbsF(p - 0.5f);
  if (e > 0.25f) return PathPoint{4.0f * e - 1.0f, p > 0.5f ? -1.0f : 1.0f};
  const float angle = 2.0f * p * kPiPath;
  return PathPoint{CosF(angle), SinF(angle)};
}

// Stroke down, three quarters of a circle, stroke back.
PathPoint SecondPath(float u) {
  const float q = u * 1.25f;
  if (q < 0.25f) return PathPoint{-1.0f, 2.0f - 8.0f * q};
  if (q > 1.0f) return PathPoint{4.0f * (1.0f - q), 1.0f};
  const float angle = -2.0f * q * kPiPath;
  return PathPoint{SinF(angle), CosF(angle)};
}

// Stroke down, then a half circle.
PathPoint ThirdPath(float w) {
  if (w < 0.25f) return PathPoint{-1.0f, 1.0f - 4.0f * w};
  const float angle = -2.0f * w * kPiPath;
  return PathPoint{SinF(angle), CosF(angle)};
}
}  // namespace

void EffectPeluLogo::Reset() {
  minRunFrames = 200;
  maxRunFrames = 201;
}

void EffectPeluLogo::Apply() {
  const int32_t d = clock.FrameCount() - startFrame;
  if (d < kEmblemStart) {
    DrawBand(d);
  } else if (d < kDotStart) {
    DrawEmblem(d);
  } else if (d < kSequenceEnd) {
    DrawDot(d);
  }
}

// The line's two ends slide along separate edges, p1 to p2 and p3 to p4, so the line sweeps out a
// slanted four-sided area. At d = 25 both ends are halfway.
void EffectPeluLogo::DrawBand(int32_t d) const {
  const float a = aspectFactor;
  const float s = minExtent;
  const float t = static_cast<float>(d) / 50.0f;
  const Point p1{centreX - 0.502f * a * s, centreY - 0.133f * s};
  const Point p2{centreX + 0.544f * a * s, centreY - 0.08f * s};
  const Point p3{centreX - 0.262f * a * s, centreY + 0.291f * s};
  const Point p4{centreX + 0.35f * a * s, centreY + 0.223f * s};
  const Point e0 = Blend(p1, p2, t);
  const Point e1 = Blend(p3, p4, t);
  water->DisturbLine(e0.x, e0.y, e1.x, e1.y, 2.0f, 1.4f, 0.05f, kLogoBandColour);
}

void EffectPeluLogo::DrawEmblem(int32_t d) const {
  const float a = aspectFactor;
  const float u = static_cast<float>(d - kEmblemStart) / 50.0f;
  // A shrunk frame, shifted by 10 / S' (not by a fixed fraction of it).
  const float s = minExtent * 0.78f;
  const float cx = centreX + 10.0f / s;
  const float cy = centreY + 10.0f / s;

  const PathPoint one = FirstPath(u);
  const PathPoint two = SecondPath(u);
  const float w = u * 0.75f;
  const PathPoint three = ThirdPath(w);

  struct Mark {
    float x;
    float y;
    uint32_t colour;
  };
  const Mark marks[] = {
      {0.1f * (one.c + 1.0f) - 0.45f, -0.1f * one.s, kLogoGreenColour},
      {-0.45f - 0.1f * (one.c + 1.0f), -0.1f * one.s, kLogoGreenColour},
      {0.1f * one.c + 0.46f, 0.1f * one.s, kLogoPaleColour},
      {0.1f * two.c - 0.18f, -0.1f * two.s, kLogoGreenColour},
      {0.1f * three.c + 0.04f, 0.1f * three.s, kLogoPaleColour},
      {0.1f * three.c + 0.24f, 0.1f * three.s, kLogoPaleColour},
      {0.1f * three.c + 0.44f, 0.1f * three.s, kLogoPaleColour},
  };
  // The seventh mark belongs to the third path's opening stroke only.
  const int count = w < 0.25f ? 7 : 6;
  // The seventh mark must stay last in the array, since the shorter count drops it. It is drawn
  // for d = 50 to 66: at 66 w is 0.24, at 67 it is 0.255.
  for (int k = 0; k < count; ++k) {
    water->DisturbPoint(cx + a * s * marks[k].x, cy + s * marks[k].y, 0.6f, 0.6f, marks[k].colour);
  }
}

void EffectPeluLogo::DrawDot(int32_t d) const {
  const float a = aspectFactor;
  const float s = minExtent;
  const float v = static_cast<float>(d - kDotStart) / 45.0f;
  // The size shrinks with the square of the remaining distance, from 0.75 at v = 0 towards 0.35,
  // while x moves from +0.4 towards -0.4 of the scaled side.
  const float h = (1.0f - v) * ((1.0f - v) * 0.4f) + 0.35f;
  water->DisturbPoint(centreX + a * s * (0.4f - 0.8f * v), centreY + 0.253f * s, h, h, kLogoDotColour);
}

}  // namespace rillora
