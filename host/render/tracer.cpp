/*
 * Turns the document's object tree into a flat list of shapes and an optional sky, then answers
 * rays against that list. Update clears and refills the list through Collect and Add and rereads
 * the sky image only when its resolved path changes, so it must run before any Trace. Each ray is
 * tested against every shape with Intersect; the nearest hit is coloured by Surface and lit by a
 * fixed light, and a miss falls back to the sky image or the direction-coded sky. The batch Trace
 * takes a blocked path when the sky image is all there is.
 */
#include "tracer.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "host.h"
#include "sky.h"

namespace host {
namespace {

// Hits closer than this along the ray are the ray's own start.
constexpr Float kMinDistance = 1e-6;
// Checker cells are looked up this fraction of a cell inside the surface, so faces lying on a
// cell boundary do not flicker between two cells.
constexpr Float kCheckerInset = 1e-4;
// The light direction is of unit length, so its dot product with a unit normal is the cosine used
// for shading.
const Vector kLight = Vector(-0.4, 1.0, -0.6).GetNormalized();

// Axis 0 is x and 1 is y; any other value reads z.
Float Component(const Vector& v, int axis) { return axis == 0 ? v.x : axis == 1 ? v.y : v.z; }

// The direction scaled to unit length; false for a zero or non-finite one.
bool UnitDirection(const Vector& direction, Vector& dir) {
  const Float length = direction.GetLength();
  // The negated comparison also rejects a NaN length, which would slip through a plain length <= 0
  // test.
  if (!(length > 0.0) || !std::isfinite(length)) return false;
  dir = direction / length;
  return true;
}

std::string ResolvePath(const Filename& file, const BaseDocument* doc) {
  const std::string& path = file.GetStdString();
  // Only called with a non-empty file name; a name starting with '/' or a document with no path is
  // taken as it is.
  if (path.front() == '/' || doc->GetDocumentPath().IsEmpty()) return path;
  return (doc->GetDocumentPath() + file).GetStdString();
}

}  // namespace

bool SceneTracer::Update(BaseDocument* doc, std::string& error) {
  // The list is rebuilt from scratch on each call, so removed objects disappear.
  shapes_.clear();
  std::optional<Filename> skyFile;
  Collect(doc->GetFirstObject(), skyFile);
  // A sky object with an empty file still counts, and Trace then draws the direction-coded sky.
  hasSky_ = skyFile.has_value();
  if (!hasSky_ || skyFile->IsEmpty()) {
    skyImage_.reset();
    skyPath_.clear();
    return true;
  }
  const std::string path = ResolvePath(*skyFile, doc);
  // The same file as last time keeps the image already read.
  if (skyImage_ && path == skyPath_) return true;
  auto image = std::make_unique<Image>();
  if (!ReadImage(path, *image, error)) {
    // On a failed read the old image is dropped too; hasSky_ stays true, so Trace shows the
    // direction-coded sky.
    skyImage_.reset();
    skyPath_.clear();
    return false;
  }
  skyImage_ = std::move(image);
  skyPath_ = path;
  return true;
}

void SceneTracer::Collect(BaseObject* first, std::optional<Filename>& skyFile) {
  for (BaseObject* op = first; op; op = op->GetNext()) {
    if (op->GetRenderMode() != MODE_OFF) Add(op, skyFile);
    // Children are walked even when their parent is off.
    Collect(op->GetDown(), skyFile);
  }
}

void SceneTracer::Add(BaseObject* op, std::optional<Filename>& skyFile) {
  const BaseContainer& bc = *op->GetDataInstance();
  const Int32 type = op->GetType();
  if (type == Osky) {
    // Only the first sky in pre-order names the file; later skies are ignored and never become
    // shapes.
    if (!skyFile) skyFile = bc.GetFilename(SKY_IMAGE);
    return;
  }
  if (type != Osphere && type != Ocube && type != Oplane) return;

  Shape shape;
  shape.mg = op->GetMg();
  // A matrix that cannot be inverted leaves the object out.
  if (!InvertMatrix(shape.mg, shape.inverse)) return;
  if (type == Osphere) {
    shape.kind = ShapeKind::Sphere;
    shape.radius = bc.GetFloat(PRIM_SPHERE_RADIUS, 100.0);
    if (!(shape.radius > 0.0)) return;
  } else if (type == Ocube) {
    shape.kind = ShapeKind::Cube;
    shape.half = bc.GetVector(PRIM_CUBE_SIZE, Vector(200.0)) * 0.5;
    if (!(shape.half.x > 0.0 && shape.half.y > 0.0 && shape.half.z > 0.0)) return;
  } else {
    shape.kind = ShapeKind::Plane;
    // The plane passes through the object's position with its normal along the object's Y axis.
    shape.normal = shape.mg.sqmat.v2.GetNormalized();
  }
  shape.color = bc.GetVector(OBJ_COLOR, Vector(0.8));
  shape.checkerSize = bc.GetFloat(OBJ_CHECKER_SIZE, 50.0);
  // The checker needs a positive cell size, so Surface never divides by zero.
  shape.checker = bc.GetBool(OBJ_CHECKER) && shape.checkerSize > 0.0;
  shape.checkerColor = bc.GetVector(OBJ_CHECKER_COLOR, Vector(0.2));
  shapes_.push_back(shape);
}

bool SceneTracer::Intersect(const Shape& shape, const Vector& origin, const Vector& dir, Hit& hit) {
  switch (shape.kind) {
    case ShapeKind::Sphere: {
      const Vector oc = origin - shape.mg.off;
      // The direction is of unit length, so the quadratic's leading term is 1 and b is half its
      // middle term: a ray from (0, 0, -300) along +Z at a sphere of radius 100 at the origin
      // gives b = -300, disc = 10000 and t = 200.
      const Float b = Dot(oc, dir);
      const Float disc = b * b - (Dot(oc, oc) - shape.radius * shape.radius);
      if (disc < 0.0) return false;
      const Float s = std::sqrt(disc);
      Float t = -b - s;
      // When the near root lies at or behind the start, as from inside the sphere, the far root is
      // the hit.
      if (t <= kMinDistance) t = -b + s;
      if (t <= kMinDistance) return false;
      hit.t = t;
      hit.normal = (oc + dir * t) / shape.radius;
      return true;
    }
    case ShapeKind::Cube: {
      // Slabs in object space; the object-space ray keeps the world ray's parameter.
      const Vector lo = shape.inverse * origin;
      const Vector ld = shape.inverse.sqmat * dir;
      Float tNear = -INFINITY, tFar = INFINITY;
      int nearAxis = 0, farAxis = 0;
      for (int axis = 0; axis < 3; ++axis) {
        const Float o = Component(lo, axis), d = Component(ld, axis), h = Component(shape.half, axis);
        if (d == 0.0) {
          // A ray parallel to a slab misses when it starts outside it.
          if (std::abs(o) > h) return false;
          continue;
        }
        Float t1 = (-h - o) / d, t2 = (h - o) / d;
        if (t1 > t2) std::swap(t1, t2);
        if (t1 > tNear) {
          tNear = t1;
          nearAxis = axis;
        }
        if (t2 < tFar) {
          tFar = t2;
          farAxis = axis;
        }
      }
      if (tNear > tFar) return false;
      int axis = nearAxis;
      Float t = tNear;
      // The entry face's normal points against the local direction along that axis.
      Float side = Component(ld, axis) > 0.0 ? -1.0 : 1.0;
      // With the box entered behind the start, as from inside, the exit face is the hit and its
      // normal flips to point along the ray.
      if (t <= kMinDistance) {
        axis = farAxis;
        t = tFar;
        side = -(Component(ld, axis) > 0.0 ? -1.0 : 1.0);
      }
      if (t <= kMinDistance) return false;
      // Normals turn with the inverse transpose: row `axis` of the inverse.
      const SqMat3& inv = shape.inverse.sqmat;
      hit.t = t;
      hit.normal = (Vector(Component(inv.v1, axis), Component(inv.v2, axis), Component(inv.v3, axis)) * side)
                       .GetNormalized();
      return true;
    }
    case ShapeKind::Plane: {
      const Float denom = Dot(shape.normal, dir);
      // A ray parallel to the plane, or lying in it, misses.
      if (denom == 0.0) return false;
      const Float t = Dot(shape.mg.off - origin, shape.normal) / denom;
      if (t <= kMinDistance) return false;
      hit.t = t;
      hit.normal = shape.normal;
      return true;
    }
  }
  // Reached only for a kind outside the three cases.
  return false;
}

Vector SceneTracer::Surface(const Hit& hit, const Vector& point) {
  const Shape& shape = *hit.shape;
  if (!shape.checker) return shape.color;
  const Float size = shape.checkerSize;
  // The point moves a small fraction of a cell inward, against the outward normal, before it goes
  // into object space.
  const Vector local = shape.inverse * (point - hit.normal * (size * kCheckerInset));
  const Float cells = std::floor(local.x / size) + std::floor(local.y / size) + std::floor(local.z / size);
  // fmod keeps the sign, so a negative odd sum gives -1 and also takes the checker colour; -2
  // gives 0 and the base colour.
  return std::fmod(cells, 2.0) == 0.0 ? shape.color : shape.checkerColor;
}

Rgba SceneTracer::Trace(const Vector& origin, const Vector& direction) const {
  Float distance = 0.0;
  return Trace(origin, direction, distance);
}

Rgba SceneTracer::Trace(const Vector& origin, const Vector& direction, Float& distance) const {
  // The distance is set first, so it is infinity on every path that misses.
  distance = std::numeric_limits<Float>::infinity();
  Vector dir;
  if (!UnitDirection(direction, dir)) return {0.0f, 0.0f, 0.0f, 0.0f};

  Hit nearest;
  for (const Shape& shape : shapes_) {
    Hit hit;
    // The comparison is strict, so on equal distances the shape listed first wins.
    if (Intersect(shape, origin, dir, hit) && (!nearest.shape || hit.t < nearest.t)) {
      nearest = hit;
      nearest.shape = &shape;
    }
  }
  if (nearest.shape) {
    distance = nearest.t;
    const Vector point = origin + dir * nearest.t;
    // The normal is turned towards the viewer, so back faces are lit like front faces.
    const Vector facing = Dot(nearest.normal, dir) > 0.0 ? -nearest.normal : nearest.normal;
    // A quarter of the colour always shows; a face turned straight at the light gets all of it.
    const Vector c = Surface(nearest, point) * (0.25 + 0.75 * std::max(0.0, Dot(facing, kLight)));
    return {Float32(c.x), Float32(c.y), Float32(c.z), 1.0f};
  }
  if (!hasSky_) return {0.0f, 0.0f, 0.0f, 0.0f};
  const Rgb sky =
      skyImage_ ? SampleEquirectUnit(*skyImage_, dir.x, dir.y, dir.z) : DirectionCodedSky(dir.x, dir.y, dir.z);
  return {Float32(sky.r), Float32(sky.g), Float32(sky.b), 1.0f};
}

void SceneTracer::Trace(const Ray* rays, Rgba* colors, std::size_t count) const {
  // Shapes in the scene, or no sky image, send each ray through the single-ray Trace.
  if (!shapes_.empty() || !skyImage_) {
    for (std::size_t i = 0; i < count; ++i) colors[i] = Trace(rays[i].p, rays[i].v);
    return;
  }
  // Nothing but the sky image: each ray is its direction's lookup, made in steps over a few
  // rays at a time, so that the processor works on neighbouring rays side by side. Zero rays
  // (half of a side-by-side pass) drop out in the first step.
  const EquirectSampler sky(*skyImage_);
  constexpr std::size_t kStep = 64;
  for (std::size_t first = 0; first < count; first += kStep) {
    const std::size_t n = std::min(kStep, count - first);
    std::size_t seen[kStep];
    double dx[kStep], dy[kStep], dz[kStep];
    std::size_t m = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const Vector& v = rays[first + i].v;
      const bool zero = v.x == 0.0 && v.y == 0.0 && v.z == 0.0;
      Vector dir;
      if (zero || !UnitDirection(v, dir)) {
        colors[first + i] = {0.0f, 0.0f, 0.0f, 0.0f};
        continue;
      }
      // seen maps each packed entry back to its ray's slot in colors.
      seen[m] = first + i;
      dx[m] = dir.x;
      dy[m] = dir.y;
      dz[m] = dir.z;
      ++m;
    }
    double longitude[kStep], latitude[kStep];
    for (std::size_t j = 0; j < m; ++j) {
      longitude[j] = EquirectSampler::Longitude(dx[j], dz[j]);
      latitude[j] = EquirectSampler::Latitude(dy[j]);
    }
    for (std::size_t j = 0; j < m; ++j) {
      const Rgb c = sky.At(longitude[j], latitude[j]);
      colors[seen[j]] = {Float32(c.r), Float32(c.g), Float32(c.b), 1.0f};
    }
  }
}

}  // namespace host
