/*
 * Checks the eye-placement and falloff helpers against a started render. EyeMatrix prepares one
 * tagged camera with a fixed position, a rotation and a 6.5 separation, then starts a render.
 * Through Place it calls StereoEyeMatrix with the eye the video post reports, a ray direction, a
 * method number and optional dome, zero-parallax and falloff values. It reads back the aim and
 * axis written into the fixture's fields. Falloff feeds shaders inserted into the document to
 * SampleFalloffShader and the fetch/get/free functions, which hold one shader between a fetch and
 * a free.
 */
#include <gtest/gtest.h>

#include "host.h"
#include "scene_fixture.h"
#include "utilities.h"

namespace {

using plugin_test::Lines;

// Half of this, 3.25, is the distance of each eye from the camera in the cases below.
constexpr Float kSeparation = 6.5;

using plugin_test::ExpectNear;

class EyeMatrix : public plugin_test::SceneTest {
 protected:
  void SetUp() override {
    SceneTest::SetUp();
    cam = AddCamera();
    cam->SetAbsPos(Vector(100, 50, -20));
    // Non-zero rotation on all three components keeps the camera's axes apart from the world's, so
    // mixing up the two frames shows in the results.
    cam->SetAbsRot(Vector(0.4, -0.2, 0.1));
    TagData(cam).SetFloat(ORBELOTAG_EYE_SEPARATION, kSeparation);
    StartRender();
  }
  // Fails the test if the video post refuses the index; otherwise info holds that eye's world
  // matrix and name.
  StereoCameraInfo Eye(Int32 index) {
    StereoCameraInfo info;
    EXPECT_TRUE(VideoPost().StereoGetCameraInfo(VideoPostNode(), doc.get(), nullptr, nullptr, index, info));
    return info;
  }
  // Defaults: no dome, zero parallax 0 (no convergence) and falloff factor 1 (full separation).
  // The separation passed always matches the one set on the tag.
  Matrix Place(Int32 eye, const Vector& d, Int32 method, Bool dome = false, Float zp = 0.0, Float f = 1.0) {
    return StereoEyeMatrix(cam, Eye(eye), d, method, dome, zp, kSeparation, f, aim, axis);
  }
  // The eye's position in the camera's frame.
  Vector Local(const Matrix& e) const { return TransformDirection(InvertMatrix(cam->GetMg()), e.off - cam->GetMg().off); }

  BaseObject* cam = nullptr;
  // Outputs of the last Place. aim is in the camera's frame, since a test multiplies it by the
  // camera's global matrix to reach the world. Both stay zero whenever no convergence turn is
  // made.
  Vector aim;
  Vector axis;
};

// Method 0 returns the eye camera unchanged for every ray direction tried, so its baseline never
// turns.
TEST_F(EyeMatrix, FixedBaselineKeepsTheEyeCamera) {
  for (const Vector& d : {Vector(0, 0, 1), Vector(1, 0, 0), Vector(0.3, 0.5, -0.81).GetNormalized()}) {
    const Matrix e = Place(1, d, 0);
    ExpectNear(e.off, Eye(1).m.off);
    EXPECT_EQ(e.sqmat, Eye(1).m.sqmat);
  }
}

// Eye 1 sits half the separation from the camera, turned by the method and ray. With ray (1,0,0),
// method 1 puts it at (0,0,-h) and method 3 at (0,-h,0). For a ray 60 degrees from X in the XZ
// plane, method 1 turns it by -30 degrees and method 2 by -45. Method 2 with ray (0,0,1) leaves it
// at (h,0,0).
TEST_F(EyeMatrix, MethodsTurnTheBaseline) {
  const Float h = kSeparation / 2;
  struct Case {
    Int32 method;
    Vector d;
    Vector local;
  };
  const Float c6 = std::cos(-PI / 6), s6 = std::sin(-PI / 6);
  const Float c4 = std::cos(-PI / 4), s4 = std::sin(-PI / 4);
  const Case cases[] = {
      {1, {1, 0, 0}, {0, 0, -h}},
      {3, {1, 0, 0}, {0, -h, 0}},
      {2, {0.5, 0, 0.8660254037844386}, {h * c4, 0, h * s4}},
      {1, {0.5, 0, 0.8660254037844386}, {h * c6, 0, h * s6}},
      {2, {0, 0, 1}, {h, 0, 0}},
  };
  for (const auto& c : cases) {
    const Matrix e = Place(1, c.d, c.method);
    ExpectNear(Local(e), c.local);
    EXPECT_NEAR((e.sqmat.v1 - cam->GetMg().sqmat.v1).GetLength(), 0.0, 1e-12) << "the axes stay the camera's";
  }
}

// Falloff 0 puts both eyes on the camera position for every method. It also gives no convergence,
// even with zero parallax at 1000.
TEST_F(EyeMatrix, NoFalloffPutsBothEyesOnTheCamera) {
  for (Int32 eye : {0, 1}) {
    for (Int32 method : {0, 1, 2, 3}) {
      ExpectNear(Place(eye, Vector(0.6, 0, 0.8), method, false, 1000.0, 0.0).off, cam->GetMg().off);
      EXPECT_TRUE(aim.IsZero());
      EXPECT_TRUE(axis.IsZero());
    }
  }
}

// With zero parallax 1000 and ray (0,0,1), aim is (0,0,1000) in the camera's frame. The eye is
// turned so that its direction for the ray points from the eye at that aim in the world.
TEST_F(EyeMatrix, ConvergenceAimsAtTheZeroParallaxPoint) {
  const Vector d(0, 0, 1);
  const Matrix e = Place(1, d, 0, false, 1000.0);
  ExpectNear(aim, Vector(0, 0, 1000));
  EXPECT_FALSE(axis.IsZero());
  // The eye's view axis passes through the aim point in the world.
  const Vector target = cam->GetMg() * aim;
  const Vector toTarget = (target - e.off).GetNormalized();
  ExpectNear(toTarget, TransformDirection(e, d).GetNormalized(), 1e-9);
}

TEST_F(EyeMatrix, ConvergenceNeedsAnEyeNameAndPositiveValues) {
  const Vector d(0, 0, 1);
  // The names "2", "" and "10" each give no convergence, whereas the unchanged name of eye 1 does,
  // as the previous test shows.
  for (const char* name : {"2", "", "10"}) {
    StereoCameraInfo info = Eye(1);
    info.strName = name;
    StereoEyeMatrix(cam, info, d, 0, false, 1000.0, kSeparation, 1.0, aim, axis);
    EXPECT_TRUE(aim.IsZero()) << name;
    EXPECT_TRUE(axis.IsZero()) << name;
  }
  // A zero-parallax distance of 0 also leaves aim at zero.
  Place(1, d, 0, false, 0.0);
  EXPECT_TRUE(aim.IsZero());
  // A ray along the baseline needs no convergence turn.
  const Matrix along = Place(1, Vector(1, 0, 0), 0, false, 1000.0);
  EXPECT_NEAR((along.sqmat.v1 - Eye(1).m.sqmat.v1).GetLength(), 0.0, 1e-12);
  EXPECT_NEAR((along.sqmat.v3 - Eye(1).m.sqmat.v3).GetLength(), 0.0, 1e-12);
  // With zero rotation the ray is exactly parallel to the baseline, and the check tightens from
  // unchanged axes to no axis at all.
  cam->SetAbsRot(Vector());
  Place(1, Vector(1, 0, 0), 0, false, 1000.0);
  EXPECT_TRUE(axis.IsZero()) << "an exactly parallel ray has no convergence axis";
}

// With dome set, eye 0's second and third axes equal those of the camera turned by -PI/2 about X,
// for each method.
TEST_F(EyeMatrix, DomeAddsAQuarterTurn) {
  const Matrix quarter = MatrixRotX(-PI05);
  for (Int32 method : {0, 1, 2, 3}) {
    const Matrix e = Place(0, Vector(0, 0, 1), method, true);
    const SqMat3 expected = (cam->GetMg() * quarter).sqmat;
    EXPECT_NEAR((e.sqmat.v2 - expected.v2).GetLength(), 0.0, 1e-12) << method;
    EXPECT_NEAR((e.sqmat.v3 - expected.v3).GetLength(), 0.0, 1e-12) << method;
  }
}

class Falloff : public plugin_test::SceneTest {
 protected:
  // Shaders are inserted into the document so a tag can link to them.
  BaseShader* AddShader(Int32 type) {
    BaseShader* shader = BaseShader::Alloc(type);
    doc->InsertShader(shader);
    return shader;
  }
};

// Without a shader the factor is 1. A prepared gradient is also ignored while the falloff switch
// is off, its default.
TEST_F(Falloff, FactorIsOneWithoutShaderOrSwitch) {
  BaseContainer& t = TagData(AddCamera());
  EXPECT_EQ(SampleFalloffShader(t, Vector(0, 0, 1), nullptr), 1.0);
  BaseShader* gradient = AddShader(host::Xgradient);
  ASSERT_EQ(gradient->InitRender(InitRenderStruct(doc.get())), INITRENDERRESULT::OK);
  EXPECT_EQ(SampleFalloffShader(t, Vector(0, 0, 1), gradient), 1.0) << "falloff switched off";
  gradient->FreeRender();
}

// The gradient runs from 0 at the top to 1 at the bottom. Projection 0 builds the ray from an
// equirectangular (u, v) and expects v. Projection 1 with fish type 1 builds it from a fisheye (u,
// v) and expects 1 - v. Both rays get a quarter turn about X first, and the expectations hold with
// that turn.
TEST_F(Falloff, PanoramaAndDomeSampleWhereTheRayLooks) {
  BaseObject* cam = AddCamera();
  BaseContainer& t = TagData(cam);
  t.SetBool(ORBELOTAG_STEREO_FALLOFF, true);
  BaseShader* gradient = AddShader(host::Xgradient);
  gradient->GetDataInstance()->SetVector(host::GRADIENT_TOP, Vector(0.0));
  gradient->GetDataInstance()->SetVector(host::GRADIENT_BOTTOM, Vector(1.0));
  ASSERT_EQ(gradient->InitRender(InitRenderStruct(doc.get())), INITRENDERRESULT::OK);
  const Matrix quarter = MatrixRotX(PI05);
  for (Float v : {0.1, 0.35, 0.8}) {
    t.SetInt32(ORBELOTAG_PROJECTION, 0);
    const Vector pano = quarter.sqmat * EquirectUVToDirection(Vector(0.3, v, 0));
    EXPECT_NEAR(SampleFalloffShader(t, pano, gradient), v, 1e-6) << "panorama v " << v;
    t.SetInt32(ORBELOTAG_PROJECTION, 1);
    t.SetInt32(ORBELOTAG_FISH_TYPE, 1);
    const Vector dome = quarter.sqmat * FisheyeUVToDirection(Vector(0.45, v, 0), PI, true);
    EXPECT_NEAR(SampleFalloffShader(t, dome, gradient), 1.0 - v, 1e-6) << "dome v " << v;
  }
  gradient->FreeRender();
}

// A shader whose preparation fails is not kept: the getter returns null, sampling falls back to 1,
// and outside the legacy build the error code is printed.
TEST_F(Falloff, ShaderThatCannotBePreparedIsDropped) {
  BaseContainer& t = TagData(AddCamera());
  t.SetBool(ORBELOTAG_STEREO_FALLOFF, true);
  BaseShader* failing = AddShader(host::Xfail);
  t.SetLink(ORBELOTAG_STEREO_FALLOFF_SHADER, failing);
  // Clearing the console leaves the shader error as the only expected line.
  host::ClearConsole();
  FetchFalloffShader(t, doc.get());
  EXPECT_EQ(GetFalloffShader(), nullptr);
  EXPECT_EQ(SampleFalloffShader(t, Vector(0, 0, 1)), 1.0);
#ifdef ORBELO_LEGACY_API
  EXPECT_TRUE(Lines().empty());
#else
  EXPECT_EQ(Lines(), std::vector<std::string>{"--- Orbelo: Shader error [" +
                                              std::to_string(static_cast<int>(INITRENDERRESULT::UNKNOWNERROR)) + "]"});
#endif
  FreeFalloffShader();

  // A colour shader with value (0.25, 0, 0) prepares, is held until FreeFalloffShader and samples
  // as 0.25.
  BaseShader* colour = AddShader(host::Xcolor);
  colour->GetDataInstance()->SetVector(host::SHADER_COLOR, Vector(0.25, 0, 0));
  t.SetLink(ORBELOTAG_STEREO_FALLOFF_SHADER, colour);
  FetchFalloffShader(t, doc.get());
  EXPECT_EQ(GetFalloffShader(), colour);
  EXPECT_NEAR(SampleFalloffShader(t, Vector(0, 0, 1)), 0.25, 1e-12);
  FreeFalloffShader();
  EXPECT_EQ(GetFalloffShader(), nullptr);
}

}  // namespace
