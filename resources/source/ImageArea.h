// Pixel rectangles of the render buffer and the regions one camera pass fills.
#pragma once

#include <algorithm>

#include "c4d.h"

// An inclusive pixel rectangle with its derived measures; every corner change recomputes them.
struct AreaRect {
  Vector xy1;
  Vector xy2;
  Vector size;
  Vector center;
  Int32 width = 0;
  Int32 height = 0;
  Float aspect = 0.0;
  Float radius = 0.0;
  Int32 minSide = 0;

  AreaRect() = default;
  AreaRect(const Vector& corner, Float w, Float h) : xy1(corner), xy2(corner.x + w - 1.0, corner.y + h - 1.0, 0.0) {
    Recompute();
  }

  void Recompute() {
    width = ClampToInt32(xy2.x - xy1.x + 1.0);
    height = ClampToInt32(xy2.y - xy1.y + 1.0);
    size = Vector(width, height, 0.0);
    const Float32 halfW = static_cast<Float32>(width) * 0.5f;
    const Float32 halfH = static_cast<Float32>(height) * 0.5f;
    center = Vector(xy1.x + halfW, xy1.y + halfH, 0.0) - Vector(0.5, 0.5, 0.0);
    minSide = std::min(width, height);
    radius = static_cast<Float32>(minSide) * 0.5f;
    aspect = height != 0 ? static_cast<Float>(width) / static_cast<Float>(height) : 0.0;
  }

  void SetXY1(Float x, Float y) { SetXY1(Vector(x, y, 0.0)); }
  void SetXY1(const Vector& v) { xy1 = v; Recompute(); }
  void SetX1(Float x) { xy1.x = x; Recompute(); }
  void SetY1(Float y) { xy1.y = y; Recompute(); }
  void SetXY2(Float x, Float y) { SetXY2(Vector(x, y, 0.0)); }
  void SetXY2(const Vector& v) { xy2 = v; Recompute(); }
  void SetX2(Float x) { xy2.x = x; Recompute(); }
  void SetY2(Float y) { xy2.y = y; Recompute(); }
  void Offset(const Vector& v) {
    xy1 += v;
    xy2 += v;
    Recompute();
  }

  Bool Contains(const Vector& p) const { return xy1.x <= p.x && p.x <= xy2.x && xy1.y <= p.y && p.y <= xy2.y; }
  // The first and last pixel of a row map to u = 0 and u = 1; a single pixel sees the centre.
  Vector PixelToUV(Float x, Float y) const {
    return {Along(x - xy1.x, width), Along(y - xy1.y, height), 0.0};
  }

 private:
  static Float Along(Float offset, Int32 pixels) {
    return pixels > 1 ? offset / static_cast<Float>(pixels - 1) : 0.5;
  }
};

// Cube faces, named by the letters of their icons.
enum : Int32 { CUBE_FACE_L = 0, CUBE_FACE_R = 1, CUBE_FACE_D = 2, CUBE_FACE_U = 3, CUBE_FACE_B = 4, CUBE_FACE_F = 5 };
constexpr Int32 CUBE_FACE_NONE = -1;

// A region of the frame: the stereo camera of its eye (in eye-channel areas), its rectangle,
// the cube face it shows (or the eye number in an eye channel), and how its content is turned
// and mirrored.
struct ImageArea : StereoCameraInfo {
  AreaRect rect;
  Int32 face = CUBE_FACE_NONE;
  Int32 rotation = 0;
  Bool flipX = false;
  Bool flipY = false;

  ImageArea() { Reset(); }

  // Empties the rectangle and the face; the camera information stays.
  void Reset() {
    rect = AreaRect();
    face = CUBE_FACE_NONE;
    rotation = 0;
    flipX = false;
    flipY = false;
  }

  Vector TransformUV(Vector uv) const {
    if (flipX) uv.x = 1.0 - uv.x;
    if (flipY) uv.y = 1.0 - uv.y;
    switch (rotation) {
      case 90: return {uv.y, 1.0 - uv.x, 0.0};
      case 180: return {1.0 - uv.x, 1.0 - uv.y, 0.0};
      case 270: return {1.0 - uv.y, uv.x, 0.0};
      default: return uv;
    }
  }
};

// Unit direction towards the point (u, v) of a cube face; the zero vector for no face.
inline Vector CubeFaceDirection(Int32 face, const Vector& uv) {
  const Float a = 2.0 * uv.x - 1.0;
  const Float b = 1.0 - 2.0 * uv.y;
  switch (face) {
    case CUBE_FACE_L: return Vector(-1.0, -a, b).GetNormalized();
    case CUBE_FACE_R: return Vector(1.0, a, b).GetNormalized();
    case CUBE_FACE_D: return Vector(a, -b, -1.0).GetNormalized();
    case CUBE_FACE_U: return Vector(a, b, 1.0).GetNormalized();
    case CUBE_FACE_B: return Vector(-a, 1.0, b).GetNormalized();
    case CUBE_FACE_F: return Vector(a, -1.0, b).GetNormalized();
    default: return {};
  }
}
