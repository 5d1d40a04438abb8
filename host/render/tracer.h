// The scene tracer of the host renderer: spheres, boxes, ground planes and a sky, with
// flat colours or checkers and simple diffuse shading.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "c4d.h"
#include "image_io.h"

namespace host {

// Linear RGBA.
using Rgba = std::array<Float32, 4>;

class SceneTracer {
 public:
  // Collects the shapes and the sky of the document as they stand now. A sky image is read
  // once and kept while the sky names the same file. False with an error line when the sky
  // image cannot be read.
  bool Update(BaseDocument* doc, std::string& error);

  // What a ray from origin along direction (any length) sees: a shaded hit (alpha 1), the
  // sky (alpha 1), or black with alpha 0 without a sky or for a zero direction. Read-only,
  // so any number of threads may trace at once.
  Rgba Trace(const Vector& origin, const Vector& direction) const;
  // The same, with the distance along the unit direction to the hit (infinity for the sky
  // and for nothing).
  Rgba Trace(const Vector& origin, const Vector& direction, Float& distance) const;
  // Trace of rays[i] into colors[i] for each of count rays, a zero ray transparent black.
  void Trace(const Ray* rays, Rgba* colors, std::size_t count) const;

 private:
  enum class ShapeKind { Sphere, Cube, Plane };
  struct Shape {
    ShapeKind kind = ShapeKind::Sphere;
    Matrix mg;          // the object's global matrix
    Matrix inverse;     // world to object space
    Float radius = 0;   // sphere
    Vector half;        // cube: half the edge lengths
    Vector normal;      // plane: unit normal in world space
    Vector color;
    bool checker = false;
    Vector checkerColor;
    Float checkerSize = 0;
  };
  struct Hit {
    Float t = 0;
    Vector normal;  // outward unit normal, world space
    const Shape* shape = nullptr;
  };

  // Walks the object tree in pre-order; an object whose render mode is off is left out, its
  // children are not. The first sky found names the sky image.
  void Collect(BaseObject* first, std::optional<Filename>& skyFile);
  void Add(BaseObject* op, std::optional<Filename>& skyFile);
  static bool Intersect(const Shape& shape, const Vector& origin, const Vector& dir, Hit& hit);
  static Vector Surface(const Hit& hit, const Vector& point);

  std::vector<Shape> shapes_;
  bool hasSky_ = false;
  std::string skyPath_;
  std::unique_ptr<const Image> skyImage_;
};

}  // namespace host
