/*
 * Checks the mapping helpers from utilities.h on fixed inputs: fisheye and equirectangular
 * conversions between texture coordinates and directions, latitude/longitude directions, range
 * mapping, angle wrapping, degree conversion, the fisheye disc test and matrix inversion. Edge
 * cases include points just past the fisheye ring, z rounded past unit length, non-finite and huge
 * angles, and a singular matrix. Some round trips are pinned as they behave: the fisheye one flips
 * v, and the equirectangular one shifts u by 0.25 and flips v.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "utilities.h"

namespace {

// The tolerance is absolute and per component.
void ExpectVector(const Vector& actual, const Vector& expected, double tolerance = 1e-12) {
  EXPECT_NEAR(actual.x, expected.x, tolerance);
  EXPECT_NEAR(actual.y, expected.y, tolerance);
  EXPECT_NEAR(actual.z, expected.z, tolerance);
}

// This turn brings raw equirectangular directions into the frame the cases use; the raw centre (0,
// -1, 0) becomes (0, 0, 1).
const Matrix kQuarterTurn = MatrixRotX(PI05);

TEST(FisheyeUVToDirection, HalfSphereLooksForwardUpAndRight) {
  // At a PI field of view, the centre looks forward, v = 0 looks up and u = 1 looks right.
  ExpectVector(FisheyeUVToDirection(Vector(0.5, 0.5, 0), PI, true), Vector(0, 0, 1));
  ExpectVector(FisheyeUVToDirection(Vector(0.5, 0.0, 0), PI, true), Vector(0, 1, 0));
  ExpectVector(FisheyeUVToDirection(Vector(1.0, 0.5, 0), PI, true), Vector(1, 0, 0));
}

TEST(FisheyeUVToDirection, ClipsJustBeyondTheRing) {
  // The clip allows up to 1.005 but not 1.0051, and a clipped point returns the zero vector.
  EXPECT_FALSE(FisheyeUVToDirection(Vector(1.005, 0.5, 0), PI, true).IsZero());
  EXPECT_TRUE(FisheyeUVToDirection(Vector(1.0051, 0.5, 0), PI, true).IsZero());
  EXPECT_TRUE(FisheyeUVToDirection(Vector(0, 0, 0), PI, true).IsZero());
  const Vector corner = FisheyeUVToDirection(Vector(0, 0, 0), PI, false);
  EXPECT_LT(corner.z, 0.0) << "without the clip the corner looks behind the camera";
}

TEST(DirectionToFisheyeUV, CentreForEveryFieldOfView) {
  for (Float fov : {0.5, PI, PI2}) ExpectVector(DirectionToFisheyeUV(Vector(0, 0, 1), fov), Vector(0.5, 0.5, 0.5));
}

TEST(DirectionToFisheyeUV, RoundTripFlipsV) {
  // Only u and v are compared: u returns as 0.3 and v as 1 - 0.2 = 0.8.
  const Vector back = DirectionToFisheyeUV(FisheyeUVToDirection(Vector(0.3, 0.2, 0), PI, true), PI);
  ExpectVector(Vector(back.x, back.y, 0), Vector(0.3, 0.8, 0), 1e-12);
}

TEST(EquirectUVToDirection, CentreAndEdgesAfterTheQuarterTurn) {
  ExpectVector(EquirectUVToDirection(Vector(0.5, 0.5, 0)), Vector(0, -1, 0));
  struct Case {
    Vector uv;
    Vector direction;
  };
  const Case cases[] = {
      {{0.5, 0.5, 0}, {0, 0, 1}},  {{0.75, 0.5, 0}, {1, 0, 0}}, {{0.25, 0.5, 0}, {-1, 0, 0}},
      {{0.0, 0.5, 0}, {0, 0, -1}}, {{0.5, 0.0, 0}, {0, 1, 0}},
  };
  for (const auto& c : cases) ExpectVector(kQuarterTurn.sqmat * EquirectUVToDirection(c.uv), c.direction, 1e-12);
}

TEST(DirectionToEquirectUV, IsShiftedAgainstTheForwardMapping) {
  // (0.1, 0.2) comes back as (0.35, 0.8), that is u + 0.25 and 1 - v.
  ExpectVector(DirectionToEquirectUV(EquirectUVToDirection(Vector(0.1, 0.2, 0))), Vector(0.35, 0.8, 0), 1e-12);
}

TEST(DirectionToEquirectUV, RoundedZAboveOneStaysValid) {
  // A z one rounding step past ±1 must still give v exactly 1 or 0.
  const Vector uv = DirectionToEquirectUV(Vector(0, 0, 1.0000000000000002));
  EXPECT_EQ(uv.y, 1.0);
  const Vector below = DirectionToEquirectUV(Vector(0, 0, -1.0000000000000002));
  EXPECT_EQ(below.y, 0.0);
}

TEST(LatLongToDirection, MeasuresFromTheXYPlane) {
  ExpectVector(LatLongToDirection(0, 0), Vector(1, 0, 0));
  // The tolerance absorbs cos(PI05), which is about 6e-17 rather than zero.
  ExpectVector(LatLongToDirection(PI05, 0), Vector(0, 0, 1), 1e-15);
  ExpectVector(LatLongToDirection(0, PI05), Vector(0, 1, 0), 1e-15);
}

TEST(RangeMap, Table) {
  struct Case {
    Float x, a, b, c, d;
    Bool clamp;
    Float expected;
  };
  // A zero-width input range (2 to 2) returns c. 1.5 on 0..1 to 0..10 gives 15, or 10 clamped.
  // Clamping also holds for a reversed target: 1.5 gives 0 and -0.5 gives 10.
  const Case cases[] = {
      {5, 2, 2, 7, 9, false, 7},     {1.5, 0, 1, 0, 10, false, 15}, {1.5, 0, 1, 0, 10, true, 10},
      {1.5, 0, 1, 10, 0, true, 0},   {-0.5, 0, 1, 10, 0, true, 10}, {-1, 0, 1, 0, 10, true, 0},
      {0.5, 0, 1, -1, 1, false, 0},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(RangeMap(c.x, c.a, c.b, c.c, c.d, c.clamp), c.expected) << c.x;
}

TEST(WrapAngle, OrdinaryAngles) {
  // Results lie in [0, PI2), so PI2 itself wraps to 0.
  EXPECT_DOUBLE_EQ(WrapAngle(-0.1), PI2 - 0.1);
  EXPECT_DOUBLE_EQ(WrapAngle(PI2), 0.0);
  EXPECT_NEAR(WrapAngle(2 * PI2 + 1.0), 1.0, 1e-12);
  EXPECT_DOUBLE_EQ(WrapAngle(1.0), 1.0);
}

TEST(WrapAngle, ReturnsAtOnceForHugeAndNonFiniteAngles) {
  EXPECT_TRUE(std::isnan(WrapAngle(std::numeric_limits<Float>::infinity())));
  EXPECT_TRUE(std::isnan(WrapAngle(-std::numeric_limits<Float>::infinity())));
  EXPECT_TRUE(std::isnan(WrapAngle(std::numeric_limits<Float>::quiet_NaN())));
  // Huge finite angles, where one turn is far below the float spacing, must still land in [0,
  // PI2).
  for (Float huge : {1e300, -1e300, 1e17, -4e9}) {
    const Float w = WrapAngle(huge);
    EXPECT_GE(w, 0.0) << huge;
    EXPECT_LT(w, PI2) << huge;
  }
}

TEST(DegToRad, UsesTheSinglePrecisionFactor) {
  // Exact equality: the expected values are 10 and 45 times the float-rounded PI/180, which part
  // from the double results after about eight digits.
  EXPECT_EQ(DegToRad(10), 0.1745329238474369);
  EXPECT_EQ(DegToRad(45), 0.7853981573134661);
}

TEST(IsOutsideFisheyeDisc, RadiusOneIsInside) {
  EXPECT_FALSE(IsOutsideFisheyeDisc(Vector(0.5, 0.5, 0)));
  // The corner lies outside while exactly 1 is inside. This test is stricter than the 1.005
  // allowance of FisheyeUVToDirection.
  EXPECT_TRUE(IsOutsideFisheyeDisc(Vector(0, 0, 0)));
  EXPECT_FALSE(IsOutsideFisheyeDisc(Vector(1, 0.5, 0)));
  EXPECT_TRUE(IsOutsideFisheyeDisc(Vector(1.0001, 0.5, 0)));
}

TEST(InvertMatrix, InvertsAndFallsBackToIdentity) {
  const Matrix m = MatrixMove(Vector(1, 2, 3)) * MatrixRotY(0.3) * MatrixRotX(-0.7);
  const Matrix product = InvertMatrix(m) * m;
  ExpectVector(product.off, Vector(), 1e-12);
  ExpectVector(product.sqmat.v1, Vector(1, 0, 0), 1e-12);
  ExpectVector(product.sqmat.v2, Vector(0, 1, 0), 1e-12);
  ExpectVector(product.sqmat.v3, Vector(0, 0, 1), 1e-12);
  // Zeroing v3 of the identity makes a singular matrix, whose inverse comes back as the identity.
  Matrix flat;
  flat.sqmat.v3 = Vector();
  EXPECT_EQ(InvertMatrix(flat), Matrix());
}

}  // namespace
