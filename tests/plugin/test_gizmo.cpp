/*
 * Checks GizmoLines, which builds line segments and quads for a partial sphere band or a cylinder
 * and draws them through a BaseDraw. The numeric tests cover the angular steps, Walk's samples,
 * GridStep's second sample, and the line and quad counts for normal, empty, reversed and huge
 * inputs. The cache tests show what gets reused. Equal inputs let gizmos share one built geometry,
 * a rebuild on the same gizmo with unchanged numbers keeps the lists, and appending or rebuilding
 * gives a gizmo lists of its own without changing what others see. The draw test checks that each
 * line and each quad becomes one host call.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "OrbeloTagGizmo.h"
#include "host.h"
#include "plugin_env.h"
#include "utilities.h"

namespace {

// Converts radians to degrees, so expected values can be written as degrees.
constexpr Float kRadToDeg = 180.0 / PI;
const Vector kColor(0.8, 0.7, 0.0);

// LinePairs holds two endpoints per segment and QuadPoints four corners per quad, so the counts
// are sizes divided by 2 and by 4.
size_t Lines(const GizmoLines& g) { return g.LinePairs().size() / 2; }
size_t Quads(const GizmoLines& g) { return g.QuadPoints().size() / 4; }

// Compares positions and normals only, not colours.
void ExpectSameGeometry(const GizmoLines& a, const GizmoLines& b) {
  EXPECT_EQ(a.LinePairs(), b.LinePairs());
  EXPECT_EQ(a.QuadPoints(), b.QuadPoints());
  EXPECT_EQ(a.QuadNormals(), b.QuadNormals());
}

// Every quad corner must have a colour and a normal, one for one.
void ExpectConsistentQuads(const GizmoLines& g) {
  EXPECT_EQ(g.QuadPoints().size() % 4, 0u);
  EXPECT_EQ(g.QuadColors().size(), g.QuadPoints().size());
  EXPECT_EQ(g.QuadNormals().size(), g.QuadPoints().size());
}

TEST(GizmoSteps, AreTheSinglePrecisionDegrees) {
  // Exact equality: the constants must come out bit for bit as these doubles, not merely close to
  // them.
  EXPECT_EQ(GIZMO_STEP_FINE, 0.1745329238474369);
  EXPECT_EQ(GIZMO_STEP_COARSE, 0.7853981573134661);
}

TEST(GizmoWalk, VisitsTheMultiplesOfTheStepBetweenItsEnds) {
  // From −100° to 100° with the coarse step, Walk returns both ends plus each multiple of the step
  // in between, about −90, −45, 0, 45 and 90 degrees. The middle values fall slightly short
  // because the step is not exact.
  const std::vector<Float> samples = GizmoLines::Walk(-100.0 / kRadToDeg, 100.0 / kRadToDeg, GIZMO_STEP_COARSE);
  const std::vector<Float> degrees = {-100.0, -89.9999993, -44.9999997, 0.0, 44.9999997, 89.9999993, 100.0};
  ASSERT_EQ(samples.size(), degrees.size());
  for (size_t i = 0; i < samples.size(); ++i) EXPECT_NEAR(samples[i] * kRadToDeg, degrees[i], 1e-6) << i;
  EXPECT_EQ(samples.back(), 100.0 / kRadToDeg) << "the last sample is hi exactly";
}

TEST(GizmoWalk, SecondSampleDependsOnHowNearLoIsToAMultiple) {
  const Float s = GIZMO_STEP_COARSE;
  struct Case {
    Float lo;
    Float second;
  };
  const Case cases[] = {
      {0.0, s},                   // on a multiple: a whole step
      {-2.0 * s - 0.0005, -s - 0.0005},  // within 0.001 of one toward zero: a whole step
      {-0.3, 0.0},                // negative: up to the next multiple
      {0.3, s},                   // positive: up to the next multiple
  };
  for (const Case& c : cases) {
    // The same lo is passed as both of the first two arguments, so the result is the sample that
    // follows lo when the walk up to 10.0 begins.
    EXPECT_NEAR(GizmoLines::GridStep(c.lo, c.lo, 10.0, s), c.second, 1e-12) << c.lo;
  }
  EXPECT_GT(GizmoLines::GridStep(10.0, -1.0, 10.0, s), 10.0) << "the step at hi ends the walk";
}

TEST(GizmoBand, DefaultFishCapHasItsFigures) {
  GizmoLines g;
  // A full turn from latitude 0 up to π/2.
  g.BuildSphereBand(70.0, PI2, 0.0, PI05, kColor);
  EXPECT_EQ(Lines(g), 137u);
  EXPECT_EQ(Quads(g), 370u);
  ExpectConsistentQuads(g);
  // Ten meridians of ten segments, then the lower rim of 37 at latitude 0.
  const Float lon = std::atan2(g.LinePairs()[0].y, g.LinePairs()[0].x);
  EXPECT_NEAR(std::remainder(lon * kRadToDeg + 270.0, 360.0), 0.0, 1e-9) << "first meridian at -270 degrees";
  // The first 100 segments are the meridians, so the rim's segments are 100 to 136. Each starts at
  // z 0 on radius 70.
  for (size_t k = 100; k < 137; ++k) {
    EXPECT_EQ(g.LinePairs()[2 * k].z, 0.0) << k;
    EXPECT_NEAR(g.LinePairs()[2 * k].GetLength(), 70.0, 1e-9) << k;
  }
  for (size_t i = 0; i < g.QuadPoints().size(); ++i) {
    // Each quad corner's normal is its position divided by the radius 70, so it points straight
    // out from the centre.
    EXPECT_NEAR((g.QuadNormals()[i] - g.QuadPoints()[i] / 70.0).GetLength(), 0.0, 1e-12) << "radial normal " << i;
  }
}

TEST(GizmoBand, FullPanoramaHasNoRim) {
  GizmoLines g;
  g.BuildSphereBand(70.0, PI2, -PI05, PI05, kColor);
  // Extending the band down to −π/2 gives 19 rows of the same 37 columns, against 10 rows for the
  // cap.
  EXPECT_EQ(Quads(g), 703u) << "19 rows of 37";
  EXPECT_EQ(Lines(g), 190u) << "10 meridians of 19 segments, no rim";
}

TEST(GizmoCylinder, DefaultHasItsFigures) {
  GizmoLines g;
  g.BuildCylinder(100.0, PI2, 100.0, kColor);
  // Height 100 places both rings at z ±50, and the normals are horizontal unit vectors.
  EXPECT_EQ(Lines(g), 84u) << "10 vertical edges and two rings of 37";
  EXPECT_EQ(Quads(g), 37u);
  ExpectConsistentQuads(g);
  for (const Vector& p : g.LinePairs()) EXPECT_EQ(std::fabs(p.z), 50.0);
  for (const Vector& n : g.QuadNormals()) {
    EXPECT_EQ(n.z, 0.0);
    EXPECT_NEAR(n.GetLength(), 1.0, 1e-12);
  }
}

TEST(GizmoCache, SameInputsKeepTheGeometryAndTheLastBitRebuilds) {
  GizmoLines g;
  g.BuildSphereBand(70.0, PI2, 0.0, PI05, kColor);
  const Vector* before = g.LinePairs().data();
  const std::vector<Vector> lines = g.LinePairs();
  g.BuildSphereBand(70.0, PI2, 0.0, PI05, Vector(1.0));
  // The same data pointer shows the lists were kept, not rebuilt with equal contents.
  EXPECT_EQ(g.LinePairs().data(), before);
  EXPECT_EQ(g.LinePairs(), lines);
  EXPECT_EQ(g.QuadColors().front(), kColor) << "a cache hit keeps even the colour";

  // The smallest possible change in radius forces a rebuild, so the inputs are compared exactly,
  // with no tolerance.
  g.BuildSphereBand(std::nextafter(70.0, 100.0), PI2, 0.0, PI05, kColor);
  EXPECT_NE(g.LinePairs(), lines);

  GizmoLines c;
  c.BuildCylinder(100.0, PI2, 100.0, kColor);
  const std::vector<Vector> edges = c.LinePairs();
  c.BuildCylinder(100.0, PI2, std::nextafter(100.0, 0.0), kColor);
  EXPECT_NE(c.LinePairs(), edges);
}

TEST(GizmoCache, EqualInputsShareOneGeometryThatNoGizmoChangesForTheOthers) {
  auto first = std::make_unique<GizmoLines>();
  first->BuildSphereBand(70.0, PI2, 0.0, PI05, kColor);
  GizmoLines second;
  second.BuildSphereBand(70.0, PI2, 0.0, PI05, kColor);
  // A second gizmo with equal inputs gets the very same list storage.
  EXPECT_EQ(second.QuadPoints().data(), first->QuadPoints().data()) << "built once";
  const std::vector<Vector> points = second.QuadPoints();
  const std::vector<Vector> normals = second.QuadNormals();

  GizmoLines tinted;
  tinted.BuildSphereBand(70.0, PI2, 0.0, PI05, Vector(1.0));
  EXPECT_EQ(tinted.QuadColors().front(), Vector(1.0)) << "another colour is another geometry";
  EXPECT_EQ(tinted.QuadPoints(), points);

  // Appending or rebuilding gives that gizmo lists of its own.
  first->AddQuad(Vector(1, 0, 0), Vector(0, 1, 0), Vector(0, 0, 1), Vector(1, 1, 1), kColor, false);
  EXPECT_EQ(first->QuadPoints().size(), points.size() + 4);
  EXPECT_EQ(second.QuadPoints(), points);
  first->BuildCylinder(100.0, PI2, 100.0, kColor);
  EXPECT_EQ(second.QuadPoints(), points);
  // Destroying the first builder leaves second's lists intact.
  first.reset();
  EXPECT_EQ(second.QuadPoints(), points) << "the lists outlive the gizmo that built them";
  EXPECT_EQ(second.QuadNormals(), normals);

  GizmoLines narrower;
  narrower.BuildSphereBand(70.0, PI, 0.0, PI05, kColor);
  // Half the extent gives 190 quads, 10 rows of 19, a separate geometry.
  EXPECT_EQ(Quads(narrower), 190u) << "other inputs build their own";
}

// Every input of a geometry keeps it apart from another's: a gizmo built while one differing
// only there is alive draws what it draws alone (two partial panoramas with the same lower
// edge, say).
TEST(GizmoCache, GizmosDifferingInOneInputShareNothing) {
  struct Inputs {
    bool band;
    // For a cylinder, lowOrHeight is the height and high is not used.
    Float radius, extent, lowOrHeight, high;
    Vector color;
  };
  const auto build = [](GizmoLines& g, const Inputs& in) {
    if (in.band) {
      g.BuildSphereBand(in.radius, in.extent, in.lowOrHeight, in.high, in.color);
    } else {
      g.BuildCylinder(in.radius, in.extent, in.lowOrHeight, in.color);
    }
  };
  const Inputs band{true, 70.0, PI, -0.5, 1.0, kColor};
  const Inputs cylinder{false, 100.0, PI, 100.0, 0.0, kColor};
  const struct {
    const char* what;
    Inputs base, other;
  } cases[] = {
      {"upper latitude", band, {true, 70.0, PI, -0.5, 0.6, kColor}},
      {"lower latitude", band, {true, 70.0, PI, -0.2, 1.0, kColor}},
      {"band radius", band, {true, 60.0, PI, -0.5, 1.0, kColor}},
      {"band range", band, {true, 70.0, PI05, -0.5, 1.0, kColor}},
      {"band colour", band, {true, 70.0, PI, -0.5, 1.0, Vector(1.0)}},
      {"cylinder radius", cylinder, {false, 90.0, PI, 100.0, 0.0, kColor}},
      {"cylinder angle", cylinder, {false, 100.0, PI05, 100.0, 0.0, kColor}},
      {"cylinder height", cylinder, {false, 100.0, PI, 80.0, 0.0, kColor}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Vector> lines, points, colors;
    {
      GizmoLines alone;
      build(alone, c.other);
      lines = alone.LinePairs();
      points = alone.QuadPoints();
      colors = alone.QuadColors();
    }
    GizmoLines base;
    build(base, c.base);
    // Guards the test itself: if the two inputs drew the same thing, sharing could not be
    // detected.
    ASSERT_TRUE(base.LinePairs() != lines || base.QuadColors() != colors) << "the inputs draw apart";
    GizmoLines other;
    build(other, c.other);
    EXPECT_EQ(other.LinePairs(), lines);
    EXPECT_EQ(other.QuadPoints(), points);
    EXPECT_EQ(other.QuadColors(), colors);
  }
}

// A gizmo that appends to the geometry it took leaves it as built for the gizmos built later
// from the same inputs, also when no other gizmo holds it any more.
TEST(GizmoCache, AppendingToTakenGeometryChangesItForNoOne) {
  auto builder = std::make_unique<GizmoLines>();
  builder->BuildSphereBand(70.0, PI, -0.5, 1.0, kColor);
  const std::vector<Vector> lines = builder->LinePairs();
  const std::vector<Vector> points = builder->QuadPoints();
  GizmoLines taker;
  taker.BuildSphereBand(70.0, PI, -0.5, 1.0, kColor);
  // After this reset, taker is the only holder of the built lists, and its appends must still not
  // change what later builds from the cache get.
  builder.reset();
  taker.AddSegments({Vector(1, 2, 3), Vector(4, 5, 6)});
  taker.AddQuad(Vector(1, 0, 0), Vector(0, 1, 0), Vector(0, 0, 1), Vector(1, 1, 1), kColor, false);
  EXPECT_EQ(taker.LinePairs().size(), lines.size() + 2);
  GizmoLines later;
  later.BuildSphereBand(70.0, PI, -0.5, 1.0, kColor);
  EXPECT_EQ(later.LinePairs(), lines);
  EXPECT_EQ(later.QuadPoints(), points);
}

TEST(GizmoCache, SwitchingShapeWithEqualNumbersRebuilds) {
  GizmoLines g;
  // The cylinder and the band below use the same leading numbers, so a cache that compared numbers
  // alone would hand one shape the other's lists.
  g.BuildCylinder(70.0, PI2, 100.0, kColor);
  g.BuildSphereBand(70.0, PI2, 0.0, PI05, kColor);
  g.BuildCylinder(70.0, PI2, 100.0, kColor);
  GizmoLines fresh;
  fresh.BuildCylinder(70.0, PI2, 100.0, kColor);
  ExpectSameGeometry(g, fresh);

  GizmoLines band;
  // The band's 0 and 100 match the cylinder's numbers in the same way, seen from the band's side.
  band.BuildSphereBand(70.0, PI2, 0.0, 100.0, kColor);
  band.BuildCylinder(70.0, PI2, 100.0, kColor);
  band.BuildSphereBand(70.0, PI2, 0.0, 100.0, kColor);
  GizmoLines freshBand;
  freshBand.BuildSphereBand(70.0, PI2, 0.0, 100.0, kColor);
  ExpectSameGeometry(band, freshBand);
}

TEST(GizmoEdges, EmptyAndReversedInputs) {
  struct Case {
    const char* what;
    bool cylinder;
    // For a band, a, b and c are the extent, low and high. For a cylinder they are the angle and
    // the height, and c is not used.
    Float a, b, c;
    size_t lines, quads;
  };
  const Case cases[] = {
      {"band of range 0", false, 0.0, 0.0, PI05, 0, 0},
      {"band with low = high", false, PI2, 0.5, 0.5, 0, 0},
      {"band with low above high", false, PI2, 1.0, 0.5, 0, 0},
      {"band of negative range", false, -1.0, 0.0, PI05, 0, 0},
      {"cylinder of angle 0", true, 0.0, 100.0, 0, 0, 0},
      {"cylinder of height 0", true, PI2, 0.0, 0, 0, 0},
      {"cylinder of negative angle", true, -1.0, 100.0, 0, 0, 0},
      {"cylinder of negative height: edges and surface, no rings", true, PI2, -100.0, 0, 10, 37},
  };
  for (const Case& c : cases) {
    GizmoLines g;
    if (c.cylinder) {
      g.BuildCylinder(100.0, c.a, c.b, kColor);
    } else {
      g.BuildSphereBand(70.0, c.a, c.b, c.c, kColor);
    }
    EXPECT_EQ(Lines(g), c.lines) << c.what;
    EXPECT_EQ(Quads(g), c.quads) << c.what;
    ExpectConsistentQuads(g);
  }
}

TEST(GizmoEdges, HugeInputsDrawTheFullPictureAtOnce) {
  GizmoLines sphere;
  sphere.BuildSphereBand(70.0, PI2, -PI05, PI05, kColor);
  GizmoLines circle;
  circle.BuildCylinder(100.0, PI2, 100.0, kColor);

  GizmoLines band;
  // Extents and latitudes far beyond a full turn and the poles come out equal to the full sphere,
  // so the inputs are clamped.
  band.BuildSphereBand(70.0, 1e300, -1e300, 1e300, kColor);
  ExpectSameGeometry(band, sphere);
  GizmoLines fish;
  // A low latitude far below −π/2 clamps to −π/2 and also gives the full sphere.
  fish.BuildSphereBand(70.0, PI2, PI05 - 1e12, PI05, kColor);
  ExpectSameGeometry(fish, sphere);
  GizmoLines cylinder;
  cylinder.BuildCylinder(100.0, 1e300, 100.0, kColor);
  ExpectSameGeometry(cylinder, circle);
  GizmoLines tall;
  tall.BuildCylinder(100.0, PI2, 1e300, kColor);
  // A huge height changes only the ring positions, so the count stays 84.
  EXPECT_EQ(Lines(tall), 84u);

  GizmoLines sliver;
  sliver.BuildSphereBand(70.0, 1e-20, 0.0, PI05, kColor);
  EXPECT_EQ(Quads(sliver), 0u) << "a window narrower than a bit of its centre has no columns";
}

TEST(GizmoLists, SegmentsSkipRepeatsAndQuadsGetNormals) {
  GizmoLines g;
  g.AddSegments({});
  // Empty input or a single point makes no segment.
  g.AddSegments({Vector(1, 2, 3)});
  EXPECT_TRUE(g.LinePairs().empty());
  // Consecutive points are joined. The repeated origin is dropped, but a 1e-300 difference in z
  // counts as a distinct point, so this gives two segments.
  g.AddSegments({Vector(0, 0, 0), Vector(0, 0, 0), Vector(1, 0, 0), Vector(1, 0, 1e-300)});
  EXPECT_EQ(g.LinePairs(), (std::vector<Vector>{Vector(0, 0, 0), Vector(1, 0, 0), Vector(1, 0, 0), Vector(1, 0, 1e-300)}));

  // With true, each corner's normal is its x,y direction at unit length, with z dropped: (3,4,9)
  // gives (0.6,0.8,0), and a corner on the z axis gives zero.
  g.AddQuad(Vector(0, 0, 5), Vector(3, 4, 9), Vector(0, 0, 0), Vector(0, 2, 0), kColor, true);
  EXPECT_EQ(g.QuadNormals(), (std::vector<Vector>{Vector(), Vector(0.6, 0.8, 0), Vector(), Vector(0, 1, 0)}));
  // With false, the first corner (0,0,5) ends up with the normal (0,0,1).
  g.AddQuad(Vector(0, 0, 5), Vector(3, 4, 0), Vector(), Vector(), kColor, false);
  EXPECT_EQ(g.QuadNormals()[4], Vector(0, 0, 1));
  ExpectConsistentQuads(g);
}

// PluginTest supplies the document whose active view receives the draw calls.
class GizmoDraw : public plugin_test::PluginTest {};

TEST_F(GizmoDraw, OneCallPerLineAndQuadWithTheListsAsTheyAre) {
  GizmoLines g;
  g.BuildCylinder(100.0, PI, 50.0, kColor);
  BaseDraw* bd = doc->GetActiveBaseDraw();
  host::BeginDrawing(bd, DRAWPASS::OBJECT);
  g.DrawLines(bd);
  g.DrawPolygons(bd);
  const auto& calls = host::DrawCalls(bd);
  // DrawLines issues one DrawLine per segment and DrawPolygons one DrawPoly per quad, and the host
  // records the calls in order, lines first.
  ASSERT_EQ(calls.size(), Lines(g) + Quads(g));
  for (size_t k = 0; k < Lines(g); ++k) {
    ASSERT_EQ(calls[k].kind, host::DrawCallKind::DrawLine);
    EXPECT_EQ(calls[k].points, (std::vector<Vector>{g.LinePairs()[2 * k], g.LinePairs()[2 * k + 1]}));
    EXPECT_EQ(calls[k].flags, 0);
  }
  for (size_t k = 0; k < Quads(g); ++k) {
    const host::DrawCall& call = calls[Lines(g) + k];
    ASSERT_EQ(call.kind, host::DrawCallKind::DrawPoly);
    // Slices out the four corner entries that belong to quad k.
    const auto at = [k](const std::vector<Vector>& v) { return std::vector<Vector>(v.begin() + 4 * k, v.begin() + 4 * k + 4); };
    EXPECT_EQ(call.points, at(g.QuadPoints()));
    EXPECT_EQ(call.colors, at(g.QuadColors()));
    EXPECT_EQ(call.normals, at(g.QuadNormals()));
    EXPECT_EQ(call.flags, 0);
  }
}

}  // namespace
