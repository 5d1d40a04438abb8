/*
 * Builds the wire lines and shaded quads of a cylinder or sphere-band gizmo and hands them to a
 * BaseDraw. BuildCylinder and BuildSphereBand skip work when their inputs match the last build.
 * Otherwise Adopt either reuses lists that another gizmo on the same thread built from
 * bit-identical inputs, or clears, runs the matching Make function and publishes the result in a
 * per-thread registry of weak pointers. Lists are shared through shared_ptr, and Own sends edits
 * to a published or shared geometry to a private copy. DrawLines and DrawPolygons only read the
 * held lists.
 */
#include "OrbeloTagGizmo.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <map>

#include "utilities.h"

// Fine steps of 10° trace the rings and fill the quads; coarse steps of 45° place the meridians
// and the cylinder's vertical lines.
const Float GIZMO_STEP_FINE = DegToRad(10.0);
const Float GIZMO_STEP_COARSE = DegToRad(45.0);

namespace {

// A window of extent a centred on the -y axis. More than a full turn draws the same circle,
// so the extent is held to one turn: the walks stay short whatever a scene asks for.
struct Window {
  Float lo = 0.0;
  Float hi = 0.0;
};
Window CentredWindow(Float extent) {
  const Float a = std::min(extent, PI2);
  // Example: an extent of PI/2 gives the window -3PI/4 to -PI/4.
  return {-PI05 + a * -0.5, -PI05 + a * 0.5};
}

// The inputs a geometry was built from, by their bits: equal bits build equal lists.
struct GeometryKey {
  Int32 shape = 0;
  std::array<std::uint64_t, 7> numbers{};
  // Compares the shape and then the bit patterns, so -0.0 and 0.0 make different keys, while a NaN
  // matches itself.
  auto operator<=>(const GeometryKey&) const = default;
};

GeometryKey KeyOf(GizmoLines::Shape shape, Float a, Float b, Float c, Float d, const Vector& color) {
  GeometryKey key;
  key.shape = static_cast<Int32>(shape);
  const Float numbers[7] = {a, b, c, d, color.x, color.y, color.z};
  for (size_t i = 0; i < key.numbers.size(); ++i) key.numbers[i] = std::bit_cast<std::uint64_t>(numbers[i]);
  return key;
}

// The geometries built on this thread that some gizmo still holds. Per thread, so that the
// drawing needs no lock.
struct Published {
  // Weak pointers, so the registry keeps no geometry alive; entries of released lists stay until a
  // sweep.
  std::map<GeometryKey, std::weak_ptr<GizmoLines::Lists>> lists;
  size_t sweepAt = 64;  // entries from which the expired ones are dropped
};
Published& PublishedLists() {
  thread_local Published published;
  return published;
}

}  // namespace

const GizmoLines::Lists& GizmoLines::Held() const {
  static const Lists kEmpty;
  // A gizmo with no lists draws from one shared empty set.
  return lists ? *lists : kEmpty;
}

GizmoLines::Lists& GizmoLines::Own() {
  if (!lists) {
    lists = std::make_shared<Lists>();
  } else if (published || lists.use_count() > 1) {
    lists = std::make_shared<Lists>(*lists);
  }
  published = false;
  return *lists;
}

template <class Build>
void GizmoLines::Adopt(Shape made, const Vector& color, Build build) {
  // The cylinder key leaves out the latitudes and the band key the height; colour is part of both.
  const GeometryKey key = made == Shape::Cylinder ? KeyOf(made, radius, angle, height, 0.0, color)
                                                  : KeyOf(made, radius, angle, latitudeLow, latitudeHigh, color);
  Published& registry = PublishedLists();
  const auto found = registry.lists.find(key);
  if (found != registry.lists.end()) {
    // A registry entry that some gizmo still holds is taken as it is, and nothing is built.
    if (std::shared_ptr<Lists> held = found->second.lock()) {
      lists = std::move(held);
      published = true;
      return;
    }
  }
  Clear();
  build();
  Lists& own = Own();
  // Built once, kept long: no room beyond the geometry.
  for (std::vector<Vector>* list : {&own.linePairs, &own.quadPoints, &own.quadColors, &own.quadNormals})
    list->shrink_to_fit();
  published = true;
  // Once the registry reaches sweepAt entries, expired ones are dropped and the threshold becomes
  // twice the survivors, at least 64; 80 survivors move it to 160.
  if (registry.lists.size() >= registry.sweepAt) {
    std::erase_if(registry.lists, [](const auto& entry) { return entry.second.expired(); });
    registry.sweepAt = std::max<size_t>(64, 2 * registry.lists.size());
  }
  registry.lists[key] = lists;
}

void GizmoLines::Clear() {
  lists.reset();
  published = false;
}

void GizmoLines::AddSegments(const std::vector<Vector>& points) {
  for (size_t i = 0; i + 1 < points.size(); ++i) {
    // Equal neighbouring points are skipped, so no zero-length segment is stored.
    if (points[i] == points[i + 1]) continue;
    Lists& own = Own();
    own.linePairs.push_back(points[i]);
    own.linePairs.push_back(points[i + 1]);
  }
}

void GizmoLines::AddQuad(const Vector& a, const Vector& b, const Vector& c, const Vector& d, const Vector& color,
                         Bool flat) {
  Lists& own = Own();
  for (const Vector* corner : {&a, &b, &c, &d}) {
    Vector normal = *corner;
    // flat drops the normal's z so that cylinder normals point straight out from the axis.
    if (flat) normal.z = 0.0;
    own.quadPoints.push_back(*corner);
    own.quadColors.push_back(color);
    own.quadNormals.push_back(normal.GetNormalized());
  }
}

Float GizmoLines::GridStep(Float x, Float lo, Float hi, Float step) {
  // From lo, the first step snaps to the next multiple of step: lo = -2.0 with step 0.785 has r =
  // 0.429 and moves to -1.571. A lo already on the grid moves a full step.
  if (x == lo) {
    const Float r = std::fabs(std::fmod(x, step));
    if (r < 0.001) {
      x += step;
    } else if (x < 0.0) {
      x += r;
    } else {
      x += step - r;
    }
  } else if (x == hi) {
    // From hi, the step overshoots and ends Walk's loop.
    return x + step;
  } else {
    x += step;
  }
  // Other steps clamp at hi, so the last sample lands exactly on it.
  return x > hi ? hi : x;
}

std::vector<Float> GizmoLines::Walk(Float lo, Float hi, Float step) {
  std::vector<Float> samples;
  // Samples run from lo to hi inclusive; the window -3PI/4 to -PI/4 at 45° gives -3PI/4, -PI/2 and
  // -PI/4.
  for (Float x = lo; x <= hi;) {
    samples.push_back(x);
    const Float next = GridStep(x, lo, hi, step);
    // A step too small to move x (an empty window, or one far from zero) ends the walk
    // instead of repeating the sample for ever.
    if (!(next > x)) break;
    x = next;
  }
  return samples;
}

void GizmoLines::BuildCylinder(Float r, Float a, Float h, const Vector& color) {
  // Matching inputs after a build leave the held lists as they are.
  if (built && shape == Shape::Cylinder && r == radius && a == angle && h == height) return;
  radius = r;
  angle = a;
  height = h;
  shape = Shape::Cylinder;
  built = true;
  Adopt(shape, color, [&] { MakeCylinder(r, a, h, color); });
}

void GizmoLines::MakeCylinder(Float r, Float a, Float h, const Vector& color) {
  // A zero angle or height builds nothing and leaves the lists empty after Clear.
  if (a == 0.0 || h == 0.0) return;
  const Float half = h * 0.5;
  const Window window = CentredWindow(a);
  auto p = [r](Float t, Float z) { return Vector(r * std::cos(t), r * std::sin(t), z); };

  for (Float x : Walk(window.lo, window.hi, GIZMO_STEP_COARSE)) AddSegments({p(x, -half), p(x, half)});
  const std::vector<Float> around = Walk(window.lo, window.hi, GIZMO_STEP_FINE);
  // Runs for z = -half and z = half, giving the bottom and top rings.
  for (Float z = -half; z <= half; z += h) {
    std::vector<Vector> ring;
    for (Float y : around) ring.push_back(p(y, z));
    AddSegments(ring);
  }
  for (size_t i = 0; i + 1 < around.size(); ++i) {
    const Float y = around[i], y2 = around[i + 1];
    AddQuad(p(y, -half), p(y2, -half), p(y2, half), p(y, half), color, true);
  }
}

void GizmoLines::BuildSphereBand(Float r, Float range, Float low, Float high, const Vector& color) {
  if (built && shape == Shape::SphereBand && r == radius && range == angle && low == latitudeLow &&
      high == latitudeHigh) {
    return;
  }
  radius = r;
  angle = range;
  latitudeLow = low;
  latitudeHigh = high;
  shape = Shape::SphereBand;
  built = true;
  Adopt(shape, color, [&] { MakeSphereBand(r, range, low, high, color); });
}

void GizmoLines::MakeSphereBand(Float r, Float range, Float low, Float high, const Vector& color) {
  // A zero range or an empty latitude span builds nothing.
  if (range == 0.0 || low >= high) return;

  // Beyond the poles the band only covers the sphere again.
  const Float lower = std::max(low, -PI05);
  const Float upper = std::min(high, PI05);
  const Window window = CentredWindow(range);
  auto point = [r](Float lat, Float lon) { return LatLongToDirection(lat, lon) * r; };
  const std::vector<Float> longitudes = Walk(window.lo, window.hi, GIZMO_STEP_FINE);
  const std::vector<Float> latitudes = Walk(lower, upper, GIZMO_STEP_FINE);
  auto circle = [&](Float lat) {
    std::vector<Vector> points;
    for (Float lon : longitudes) points.push_back(point(lat, lon));
    AddSegments(points);
  };

  for (Float lon : Walk(window.lo, window.hi, GIZMO_STEP_COARSE)) {
    std::vector<Vector> meridian;
    for (Float lat : latitudes) meridian.push_back(point(lat, lon));
    AddSegments(meridian);
  }
  // Edge circles are drawn only at latitudes short of a pole, where a circle would shrink to a
  // point.
  if (upper < PI05) circle(upper);
  if (lower > -PI05) circle(lower);
  // Quads join each pair of neighbouring fine latitudes and longitudes; their normals are the
  // corner points themselves, normalized.
  for (size_t i = 0; i + 1 < latitudes.size(); ++i) {
    for (size_t j = 0; j + 1 < longitudes.size(); ++j) {
      const Float lat = latitudes[i], lat2 = latitudes[i + 1];
      const Float lon = longitudes[j], lon2 = longitudes[j + 1];
      AddQuad(point(lat, lon), point(lat, lon2), point(lat2, lon2), point(lat2, lon), color, false);
    }
  }
}

void GizmoLines::DrawLines(BaseDraw* bd) const {
  const std::vector<Vector>& linePairs = LinePairs();
  // linePairs holds start and end points alternately.
  for (size_t k = 0; k + 1 < linePairs.size(); k += 2) bd->DrawLine(linePairs[k], linePairs[k + 1], 0);
}

void GizmoLines::DrawPolygons(BaseDraw* bd) const {
  const Lists& held = Held();
  // Each group of four entries across the three lists describes one quad; AddQuad grows the lists
  // together.
  for (size_t k = 0; k + 3 < held.quadPoints.size(); k += 4)
    bd->DrawPoly(&held.quadPoints[k], &held.quadColors[k], &held.quadNormals[k], 4, 0);
}
