// The gizmo's wire lines and quads point by point, and the eye drawing for directions off
// the viewing axis: the expected geometry is built here from the walks and formulas of the
// gizmo and compared with what the tag draws.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "OrbeloTagGizmo.h"
#include "host.h"
#include "scene_fixture.h"

namespace {

using host::DrawCall;
using host::DrawCallKind;
using plugin_test::ExpectNear;

#ifdef ORBELO_LEGACY_API
// Flag value that StereoLines matches to pick out the stereo part's lines; the legacy and current
// API builds use different values, so the filter follows the build.
constexpr Int32 kNoClip = 1;
#else
constexpr Int32 kNoClip = 2048;
#endif

// Expected output in the gizmo's order: lines holds segments as pairs of consecutive end points,
// and quads holds four corners per quad. Both are flat, so an index compares directly with
// LinePairs and QuadPoints.
struct Geometry {
  std::vector<Vector> lines;
  std::vector<Vector> quads;
};

// Latitude is measured from the XY plane and longitude around Z. For example, (r, 0, 0) gives (r,
// 0, 0) and latitude PI05 gives (0, 0, r).
Vector SpherePoint(Float r, Float latitude, Float longitude) {
  return r * Vector(std::cos(longitude) * std::cos(latitude), std::sin(longitude) * std::cos(latitude),
                    std::sin(latitude));
}

// n points become n-1 segments, each pushed as both end points, so inner points appear twice. The
// i + 1 guard keeps size_t from wrapping, so fewer than two points add nothing.
void Polyline(Geometry& g, const std::vector<Vector>& points) {
  for (size_t i = 0; i + 1 < points.size(); ++i) {
    g.lines.push_back(points[i]);
    g.lines.push_back(points[i + 1]);
  }
}

Geometry ExpectedBand(Float r, Float range, Float low, Float high) {
  Geometry g;
  // The longitude window is centred on -PI05. For example, range PI gives lo = -PI and hi = 0, and
  // range PI2 gives -3PI/2 to PI/2.
  const Float lo = -PI05 + range * -0.5, hi = -PI05 + range * 0.5;
  const std::vector<Float> longitudes = GizmoLines::Walk(lo, hi, GIZMO_STEP_FINE);
  const std::vector<Float> latitudes = GizmoLines::Walk(low, high, GIZMO_STEP_FINE);
  // Meridians use the coarse step, while the rims and quads below use the fine one.
  for (Float lambda : GizmoLines::Walk(lo, hi, GIZMO_STEP_COARSE)) {
    std::vector<Vector> meridian;
    for (Float phi : latitudes) meridian.push_back(SpherePoint(r, phi, lambda));
    Polyline(g, meridian);
  }
  // The top rim comes before the bottom one. A rim is skipped when its edge sits on a pole, where
  // it would collapse to a point: case {PI2, 0, PI05} has no top rim and {PI05, -PI05, 0.2} has no
  // bottom rim.
  for (const auto& [phi, drawn] : {std::pair{high, high < PI05}, {low, low > -PI05}}) {
    if (!drawn) continue;
    std::vector<Vector> rim;
    for (Float lambda : longitudes) rim.push_back(SpherePoint(r, phi, lambda));
    Polyline(g, rim);
  }
  // Latitude is the outer loop. Each grid cell yields corners (i,j), (i,j+1), (i+1,j+1), (i+1,j),
  // in that winding.
  for (size_t i = 0; i + 1 < latitudes.size(); ++i)
    for (size_t j = 0; j + 1 < longitudes.size(); ++j)
      for (const auto& [a, b] : {std::pair{i, j}, {i, j + 1}, {i + 1, j + 1}, {i + 1, j}})
        g.quads.push_back(SpherePoint(r, latitudes[a], longitudes[b]));
  return g;
}

// The cylinder uses the same -PI05-centred window, with z running from -half to half (height 80
// gives ±40). The order is coarse vertical edges, then the bottom ring, then the top ring, then
// one quad per fine step.
Geometry ExpectedCylinder(Float r, Float angle, Float height) {
  Geometry g;
  const Float lo = -PI05 + angle * -0.5, hi = -PI05 + angle * 0.5, half = height * 0.5;
  const auto p = [r](Float t, Float z) { return Vector(r * std::cos(t), r * std::sin(t), z); };
  for (Float x : GizmoLines::Walk(lo, hi, GIZMO_STEP_COARSE)) Polyline(g, {p(x, -half), p(x, half)});
  const std::vector<Float> around = GizmoLines::Walk(lo, hi, GIZMO_STEP_FINE);
  for (Float z : {-half, half}) {
    std::vector<Vector> ring;
    for (Float y : around) ring.push_back(p(y, z));
    Polyline(g, ring);
  }
  for (size_t i = 0; i + 1 < around.size(); ++i)
    for (const Vector& corner : {p(around[i], -half), p(around[i + 1], -half), p(around[i + 1], half), p(around[i], half)})
      g.quads.push_back(corner);
  return g;
}

// The size is asserted first so the loop cannot index past either vector. The ASSERT only leaves
// this helper, and SCOPED_TRACE tags each failing point with its label and index.
void ExpectSame(const std::vector<Vector>& got, const std::vector<Vector>& expected, const char* what) {
  ASSERT_EQ(got.size(), expected.size()) << what;
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(std::string(what) + " " + std::to_string(i));
    ExpectNear(got[i], expected[i], 1e-9);
  }
}

// The cases are a half-turn band, a full turn up to the north pole, and a quarter turn down to the
// south pole. The last Build argument is not part of the compared geometry.
TEST(GizmoShapes, PartialBandHasBothRimsAndQuadsInDrawingOrder) {
  const struct {
    Float range, low, high;
  } cases[] = {{PI, -PI / 4, PI / 3}, {PI2, 0.0, PI05}, {PI05, -PI05, 0.2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.range) + " " + std::to_string(c.low) + " " + std::to_string(c.high));
    GizmoLines gizmo;
    gizmo.BuildSphereBand(70, c.range, c.low, c.high, Vector(0.8, 0.7, 0));
    const Geometry expected = ExpectedBand(70, c.range, c.low, c.high);
    ExpectSame(gizmo.LinePairs(), expected.lines, "line");
    ExpectSame(gizmo.QuadPoints(), expected.quads, "quad corner");
  }
}

TEST(GizmoShapes, CylinderEdgesRingsAndQuadsInDrawingOrder) {
  GizmoLines gizmo;
  gizmo.BuildCylinder(120, 2.5, 80, Vector(0.8, 0.7, 0));
  const Geometry expected = ExpectedCylinder(120, 2.5, 80);
  ExpectSame(gizmo.LinePairs(), expected.lines, "line");
  ExpectSame(gizmo.QuadPoints(), expected.quads, "quad corner");
}

// The camera sits off the origin, yet the expected end points below leave its position out.
class EyeDrawing : public plugin_test::SceneTest {
 protected:
  void SetUp() override {
    SceneTest::SetUp();
    cam = AddCamera();
    cam->SetAbsPos(Vector(10, 20, -30));
    bd = doc->GetActiveBaseDraw();
    Settings().SetBool(HOST_RENDER_STEREO, true);
  }
  // The lines the stereo part draws (they alone pass the no-clip flag).
  std::vector<DrawCall> StereoLines() {
    BaseTag* tag = cam->GetTag(ID_ORBELOTAG);
    host::BeginDrawing(bd, DRAWPASS::OBJECT);
    // Draw must report success. The draw calls are then read back from the host's record for bd.
    EXPECT_TRUE(static_cast<::TagData*>(tag->GetNodeData())->Draw(tag, cam, bd, nullptr));
    std::vector<DrawCall> lines;
    for (const DrawCall& call : host::DrawCalls(bd))
      if (call.kind == DrawCallKind::DrawLine && call.flags == kNoClip) lines.push_back(call);
    return lines;
  }
  BaseObject* cam = nullptr;
  BaseDraw* bd = nullptr;
};

// A positive heading turns the marker to +x, a positive pitch up; the line is 20 long.
TEST_F(EyeDrawing, MarkerPointsAlongPitchAndHeading) {
  // Heading swings the direction from +z towards +x, and pitch raises it towards +y. For example,
  // {PI/4, PI/4} gives (cos45·sin45, sin45, cos45·cos45) = (0.5, 0.707, 0.5).
  const struct {
    Float pitch, heading;
    Vector direction;
  } cases[] = {{0.0, PI05, {1, 0, 0}},
               {0.0, -PI05, {-1, 0, 0}},
               {PI / 6, 0.0, {0, 0.5, std::sqrt(0.75)}},
               {-PI / 6, PI, {0, -0.5, -std::sqrt(0.75)}},
               {PI / 4, PI / 4, {0.5, std::sqrt(0.5), 0.5}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.pitch) + " " + std::to_string(c.heading));
    TagData(cam).SetFloat(ORBELOTAG_DIRECTION_PITCH, c.pitch);
    TagData(cam).SetFloat(ORBELOTAG_DIRECTION_HEADING, c.heading);
    const std::vector<DrawCall> lines = StereoLines();
    ASSERT_EQ(lines.size(), 8u);
    ExpectNear(lines[0].points[1], c.direction * 20.0, 1e-9);
    ExpectNear(lines[1].points[1], c.direction * 1000.0, 1e-6);
  }
}

// The cylindrical gizmo's radius sets the aim ticks: half of it.
TEST_F(EyeDrawing, CylinderTicksAreHalfItsRadius) {
  TagData(cam).SetInt32(ORBELOTAG_PROJECTION, ORBELOTAG_PROJECTION_CYLINDRICAL);
  TagData(cam).SetFloat(ORBELOTAG_CYL_RADIUS, 200.0);
  const std::vector<DrawCall> lines = StereoLines();
  ASSERT_EQ(lines.size(), 8u);
  for (size_t tick : {4u, 7u}) EXPECT_NEAR((lines[tick].points[1] - lines[tick].points[0]).GetLength(), 100.0, 1e-9);
}

// The aim point needs a separation above 0, the convergence and a zero-parallax distance
// above 0: a negative one (possible from a scene file) draws no line behind the camera.
TEST_F(EyeDrawing, NoAimPointWithoutSeparationOrDistanceAhead) {
  // Each case breaks exactly one condition: zero or negative separation, convergence off, or a
  // negative or zero distance. With stereo on the full set is 8 lines, so the aim point accounts
  // for the 5 missing ones.
  const struct {
    Float separation, zeroParallax;
    Int32 convergence;
  } cases[] = {{0.0, 1000.0, 1}, {-6.5, 1000.0, 1}, {6.5, 1000.0, 0}, {6.5, -1000.0, 1}, {6.5, 0.0, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.separation) + " " + std::to_string(c.zeroParallax) + " " +
                 std::to_string(c.convergence));
    TagData(cam).SetFloat(ORBELOTAG_EYE_SEPARATION, c.separation);
    TagData(cam).SetFloat(ORBELOTAG_ZERO_PARALLAX, c.zeroParallax);
    TagData(cam).SetInt32(ORBELOTAG_CONVERGENCE, c.convergence);
    EXPECT_EQ(StereoLines().size(), 3u) << "the markers of the camera and both eyes only";
  }
}

// The falloff is sampled in the viewing direction: a gradient from white to black shows
// the eyes looking up towards the white end and hides them looking down at the black one.
TEST_F(EyeDrawing, FalloffIsSampledAlongTheViewingDirection) {
  BaseShader* gradient = BaseShader::Alloc(host::Xgradient);
  gradient->GetDataInstance()->SetVector(host::GRADIENT_TOP, Vector(1.0));
  gradient->GetDataInstance()->SetVector(host::GRADIENT_BOTTOM, Vector(0.0));
  doc->InsertShader(gradient);
  TagData(cam).SetBool(ORBELOTAG_STEREO_FALLOFF, true);
  TagData(cam).SetLink(ORBELOTAG_STEREO_FALLOFF_SHADER, gradient);
  const struct {
    Float pitch;
    size_t lines;
  } cases[] = {{PI05, 8}, {0.0, 8}, {-PI05, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pitch);
    TagData(cam).SetFloat(ORBELOTAG_DIRECTION_PITCH, c.pitch);
    EXPECT_EQ(StereoLines().size(), c.lines);
  }
}

}  // namespace
