// The per-pixel hooks as the render threads call them: the custom lens at sample positions
// between pixel centres, outside the pass's area and for the stereo eyes, and the pixel hook
// that blackens what lies outside the fisheye disc or the preview crop.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "host.h"
#include "scene_fixture.h"
#include "utilities.h"

namespace {

using plugin_test::ExpectNear;

// The difference of two angles, brought into [-pi, pi].
Float AngleDifference(Float a, Float b) { return std::remainder(a - b, PI2); }

class Rays : public plugin_test::SceneTest {
 protected:
  void SetUp() override {
    SceneTest::SetUp();
    cam = AddCamera();
  }
  // The render as the host runs it, up to the pixels of the given pass.
  void Open(Int32 width, Int32 height, Int32 pass = 0, Bool editor = false) {
    Settings().SetFloat(HOST_RENDER_WIDTH, width);
    Settings().SetFloat(HOST_RENDER_HEIGHT, height);
    host::EvaluateDocument(doc.get());
    StartRender(editor);
    ASSERT_TRUE(VideoPost().active);
    Call(VIDEOPOSTCALL::FRAMESEQUENCE, true);
    Call(VIDEOPOSTCALL::FRAME, true);
    for (Int32 p = 0; p <= pass; ++p) Call(VIDEOPOSTCALL::RENDER, true);
  }
  Ray At(Float x, Float y) {
    Ray ray;
    ray.p = Vector(7.0);
    ray.v = Vector(7.0);
    VideoPost().CreateRay(&ray, x, y);
    return ray;
  }

  BaseObject* cam = nullptr;
};

// A full panorama's heading grows linearly from -pi at the first column to pi at the last,
// its elevation from pi/2 at the top row to -pi/2 at the bottom: samples between pixel
// centres lie in between, also within the boundary pixels. A single column or row sees the
// middle of the panorama.
TEST_F(Rays, SamplesBetweenPixelCentresLookInBetween) {
  TagData(cam).SetInt32(ORBELOTAG_PROJECTION, ORBELOTAG_PROJECTION_PANORAMA);
  struct Size {
    Int32 width, height;
  };
  for (const Size& size : {Size{65, 33}, Size{1, 9}, Size{9, 1}}) {
    Open(size.width, size.height);
    const Float w = size.width - 1;
    const Float h = size.height - 1;
    // Away from the poles, where the heading is undefined.
    for (const Float x : {-0.45, 0.3, w * 0.5 + 0.25, w * 0.3 - 0.1, w + 0.45}) {
      for (const Float y : {h > 0 ? 0.4 : -0.3, h * 0.5 - 0.25, h > 0 ? h - 0.4 : 0.45}) {
        SCOPED_TRACE(::testing::Message() << size.width << " x " << size.height << " at " << x << ", " << y);
        const Ray ray = At(x, y);
        ASSERT_NEAR(ray.v.GetLength(), 1.0, 1e-12);
        const Float heading = std::atan2(ray.v.x, ray.v.z);
        const Float elevation = std::asin(std::clamp(ray.v.y, -1.0, 1.0));
        EXPECT_NEAR(AngleDifference(heading, w > 0 ? PI2 * (x / w - 0.5) : 0.0), 0.0, 1e-9);
        EXPECT_NEAR(elevation, h > 0 ? PI05 - PI * (y / h) : 0.0, 1e-9);
      }
    }
    Call(VIDEOPOSTCALL::FRAME, false);
    Call(VIDEOPOSTCALL::FRAMESEQUENCE, false);
  }
}

// The stereo shift turns each eye's panorama by half the shift in pixels of its channel,
// the left eye one way and the right eye the other.
TEST_F(Rays, StereoShiftTurnsTheEyesApart) {
  BaseContainer& t = TagData(cam);
  t.SetInt32(ORBELOTAG_PROJECTION, ORBELOTAG_PROJECTION_PANORAMA);
  t.SetInt32(ORBELOTAG_STEREO_METHOD, 0);
  t.SetInt32(ORBELOTAG_CONVERGENCE, 0);
  Settings().SetBool(HOST_RENDER_STEREO, true);
  VideoPostData().SetInt32(ORBELOVP_STEREO_OUTPUT, ORBELOVP_STEREO_SIDE_BY_SIDE);
  constexpr Int32 kChannel = 40;
  for (const Int32 shift : {6, -4}) {
    VideoPostData().SetInt32(ORBELOVP_STEREO_SHIFT, shift);
    for (const Int32 eye : {0, 1}) {
      Open(2 * kChannel, 20, eye);
      for (const Int32 column : {0, 1, 17, kChannel - 1}) {
        SCOPED_TRACE(::testing::Message() << "shift " << shift << " eye " << eye << " column " << column);
        const Ray ray = At(eye * kChannel + column, 9);
        const Float u = column / Float(kChannel - 1) + (eye == 0 ? -0.5 : 0.5) * shift / kChannel;
        EXPECT_NEAR(AngleDifference(std::atan2(ray.v.x, ray.v.z), PI2 * (u - 0.5)), 0.0, 1e-6);
      }
      Call(VIDEOPOSTCALL::FRAME, false);
      Call(VIDEOPOSTCALL::FRAMESEQUENCE, false);
    }
  }
}

// Every pixel centre of a panorama pass gets, to the bit, the ray of its uv's mapping: full
// and partial, turned, and each eye with its shift and mirrorings; positions between centres too.
TEST_F(Rays, PixelCentresGetTheRaysOfTheirMapping) {
  struct Case {
    const char* label;
    Bool partial;
    Bool stereo;
    Int32 shift;
    Bool flipX;
    Bool flipY;
    Int32 pass;
  };
  const Case cases[] = {
      {"full", false, false, 0, false, false, 0},
      {"partial", true, false, 0, false, false, 0},
      {"left eye shifted", false, true, 7, false, false, 0},
      {"right eye shifted and mirrored", false, true, 7, true, true, 1},
      {"right eye of a partial panorama mirrored in x", true, true, -3, true, false, 1},
  };
  BaseContainer& t = TagData(cam);
  t.SetInt32(ORBELOTAG_PROJECTION, ORBELOTAG_PROJECTION_PANORAMA);
  t.SetInt32(ORBELOTAG_STEREO_METHOD, 0);
  t.SetInt32(ORBELOTAG_CONVERGENCE, 0);
  t.SetFloat(ORBELOTAG_PANO_FOV, 3.0);
  t.SetFloat(ORBELOTAG_PANO_LAT_LOW, -0.7);
  t.SetFloat(ORBELOTAG_PANO_LAT_HIGH, 1.1);
  cam->SetRelRot(Vector(0.4, -0.2, 0.1));
  VideoPostData().SetInt32(ORBELOVP_STEREO_OUTPUT, ORBELOVP_STEREO_SIDE_BY_SIDE);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    t.SetBool(ORBELOTAG_PANO_RANGE, c.partial);
    Settings().SetBool(HOST_RENDER_STEREO, c.stereo);
    VideoPostData().SetInt32(ORBELOVP_STEREO_SHIFT, c.shift);
    VideoPostData().SetBool(ORBELOVP_FLIP_RIGHT_X, c.flipX);
    VideoPostData().SetBool(ORBELOVP_FLIP_RIGHT_Y, c.flipY);
    Open(62, 21, c.pass);
    const OrbeloVP& vp = VideoPost();
    // With the fixed baseline and no convergence an eye's rays leave along its own axes.
    const Matrix m = c.stereo ? vp.currentEye.m : cam->GetMg();
    Int32 rays = 0;
    for (Int32 y = -1; y <= 21; ++y) {
      for (Int32 x = -1; x <= 62; ++x) {
        for (const Float dx : {0.0, 0.25}) {
          Vector uv = vp.SampleUV(x + dx, y);
          const Vector d = vp.MapUVToDirection(uv);
          const Ray ray = At(x + dx, y);
          if (ray.v.IsZero()) continue;
          ++rays;
          ASSERT_EQ(ray.v, m.sqmat * d) << x + dx << ", " << y;
          ASSERT_EQ(ray.p, m.off) << x + dx << ", " << y;
        }
      }
    }
    EXPECT_EQ(rays, (c.stereo ? 31 : 62) * 21 * 2);
    Call(VIDEOPOSTCALL::FRAME, false);
    Call(VIDEOPOSTCALL::FRAMESEQUENCE, false);
  }
}

// A cylinder sweeps its field of view across the columns, level, with the rays leaving from
// its height line from the top row down; an upright one sweeps it down the rows, its rays
// leaving from left to right.
TEST_F(Rays, CylindersSweepTheirFieldOfView) {
  BaseContainer& t = TagData(cam);
  t.SetInt32(ORBELOTAG_PROJECTION, ORBELOTAG_PROJECTION_CYLINDRICAL);
  t.SetFloat(ORBELOTAG_CYL_HEIGHT, 40.0);
  constexpr Int32 kWidth = 41;
  constexpr Int32 kHeight = 21;
  struct Case {
    Bool vertical;
    Float fov;
  };
  for (const Case& c : {Case{false, PI2}, Case{false, 2.5}, Case{true, PI2}, Case{true, 2.5}}) {
    t.SetInt32(ORBELOTAG_CYL_VERTICAL, c.vertical ? 1 : 0);
    t.SetFloat(ORBELOTAG_CYL_FOV, c.fov);
    Open(kWidth, kHeight);
    for (const Vector& at :
         {Vector(0, 0, 0), Vector(13, 5, 0), Vector(20, 10, 0), Vector(40, 20, 0), Vector(7.25, 18.5, 0)}) {
      SCOPED_TRACE(::testing::Message() << "vertical " << c.vertical << " fov " << c.fov << " at " << at.x << ", "
                                        << at.y);
      const Float u = at.x / (kWidth - 1);
      const Float v = at.y / (kHeight - 1);
      const Ray ray = At(at.x, at.y);
      if (c.vertical) {
        EXPECT_NEAR(ray.v.x, 0.0, 1e-12);
        EXPECT_NEAR(AngleDifference(std::atan2(ray.v.y, ray.v.z), c.fov * (0.5 - v)), 0.0, 1e-9);
        ExpectNear(ray.p, Vector(40.0 * (u - 0.5), 0, 0));
      } else {
        EXPECT_NEAR(ray.v.y, 0.0, 1e-12);
        EXPECT_NEAR(AngleDifference(std::atan2(ray.v.x, ray.v.z), c.fov * (u - 0.5)), 0.0, 1e-9);
        ExpectNear(ray.p, Vector(0, 40.0 * (0.5 - v), 0));
      }
    }
    Call(VIDEOPOSTCALL::FRAME, false);
    Call(VIDEOPOSTCALL::FRAMESEQUENCE, false);
  }
}

// A sample belongs to the pixel whose centre is nearest; where that pixel lies outside the
// pass's face, the ray is the zero ray, whatever the position.
TEST_F(Rays, PixelsOutsideThePassAreaGetTheZeroRay) {
  TagData(cam).SetInt32(ORBELOTAG_PROJECTION, ORBELOTAG_PROJECTION_CUBEMAP);
  // Horizontal cross of 16-pixel cells; pass 2 is the front face, columns and rows 16 to 31.
  Open(64, 48, 2);
  ASSERT_EQ(VideoPost().currentFace.face, CUBE_FACE_F);
  const Float inf = std::numeric_limits<Float>::infinity();
  const Float nan = std::numeric_limits<Float>::quiet_NaN();
  struct Case {
    Float x, y;
    Bool inside;
  };
  const Case cases[] = {
      {16.0, 16.0, true},   {31.0, 31.0, true},  {23.5, 23.5, true},   {15.5, 20.0, true},  {31.49, 31.49, true},
      {15.49, 20.0, false}, {31.5, 20.0, false}, {20.0, 15.4, false},  {20.0, 32.0, false}, {15.0, 20.0, false},
      {0.0, 0.0, false},    {-3.0, -3.0, false}, {1e300, 20.0, false}, {20.0, -inf, false}, {nan, 20.0, false},
  };
  for (const Case& c : cases) {
    const Ray ray = At(c.x, c.y);
    if (c.inside) {
      EXPECT_NEAR(ray.v.GetLength(), 1.0, 1e-12) << c.x << ", " << c.y;
    } else {
      EXPECT_TRUE(ray.v.IsZero()) << c.x << ", " << c.y;
      EXPECT_TRUE(ray.p.IsZero()) << c.x << ", " << c.y;
    }
  }
  // The front face looks along the camera's +Z at its centre.
  ExpectNear(At(23.5, 23.5).v, Vector(0, 0, 1));
}

// Each stereo ray leaves from the eye that StereoEyeMatrix places for its direction and
// looks along that eye's axes; a cylinder's rays leave from its height line, which runs from
// the top row down, or from the first column to the right when the cylinder stands upright.
TEST_F(Rays, StereoRaysLeaveFromTheirEye) {
  cam->SetAbsPos(Vector(100, 50, -20));
  cam->SetAbsRot(Vector(0.4, -0.2, 0.1));
  BaseContainer& t = TagData(cam);
  BaseShader* gradient = BaseShader::Alloc(host::Xgradient);
  gradient->GetDataInstance()->SetVector(host::GRADIENT_TOP, Vector(0.2));
  gradient->GetDataInstance()->SetVector(host::GRADIENT_BOTTOM, Vector(0.9));
  doc->InsertShader(gradient);
  t.SetLink(ORBELOTAG_STEREO_FALLOFF_SHADER, gradient);
  Settings().SetBool(HOST_RENDER_STEREO, true);
  VideoPostData().SetInt32(ORBELOVP_STEREO_OUTPUT, ORBELOVP_STEREO_SIDE_BY_SIDE);

  struct Case {
    Int32 projection;
    Int32 fishType;
    Int32 method;
    Bool convergence;
    Bool falloff;
    Bool vertical = false;
  };
  const Case cases[] = {
      {0, 0, 0, true, false},       {0, 0, 1, true, false}, {0, 0, 2, true, false}, {0, 0, 3, true, false},
      {1, 1, 0, true, false},       {1, 1, 1, true, false}, {1, 1, 2, true, false}, {1, 1, 3, true, false},
      {0, 0, 2, false, false},      {1, 1, 1, false, true}, {0, 0, 1, true, true},  {2, 0, 2, true, false},
      {2, 0, 1, true, false, true}, {3, 0, 3, true, false},
  };
  constexpr Int32 kWidth = 96;
  constexpr Int32 kHeight = 48;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "projection " << c.projection << " method " << c.method << " convergence "
                                      << c.convergence << " falloff " << c.falloff);
    t.SetInt32(ORBELOTAG_PROJECTION, c.projection);
    t.SetInt32(ORBELOTAG_FISH_TYPE, c.fishType);
    t.SetInt32(ORBELOTAG_STEREO_METHOD, c.method);
    t.SetInt32(ORBELOTAG_CONVERGENCE, c.convergence ? 1 : 0);
    t.SetBool(ORBELOTAG_STEREO_FALLOFF, c.falloff);
    t.SetInt32(ORBELOTAG_CYL_VERTICAL, c.vertical ? 1 : 0);
    const Int32 passes = c.projection == ORBELOTAG_PROJECTION_CUBEMAP ? 12 : 2;
    // The first pass of each eye.
    for (const Int32 pass : {0, passes / 2}) {
      Open(kWidth, kHeight, pass);
      OrbeloVP& vp = VideoPost();
      const AreaRect area = vp.workingArea;
      for (const Vector& at : {Vector(0.2, 0.3, 0), Vector(0.5, 0.5, 0), Vector(0.9, 0.6, 0), Vector(0.75, 1, 0)}) {
        const Float x = area.xy1.x + std::round(at.x * (area.width - 1));
        const Float y = area.xy1.y + std::round(at.y * (area.height - 1));
        Vector uv = area.PixelToUV(x, y);
        const Vector d = vp.MapUVToDirection(uv);
        if (d.IsZero()) continue;
        const Float f = SampleFalloffShader(t, d, vp.falloffShader);
        if (c.falloff) {
          EXPECT_LT(f, 1.0);
        }
        Vector aim;
        Vector axis;
        const Matrix e = StereoEyeMatrix(cam, vp.currentEye, d, c.method, c.fishType == 1 && c.projection == 1,
                                         vp.zeroParallax, vp.eyeSeparation, f, aim, axis);
        EXPECT_EQ(axis.IsZero(), !c.convergence);
        Vector o;
        if (c.projection == ORBELOTAG_PROJECTION_CYLINDRICAL) {
          if (c.vertical) {
            o.x = vp.cylinderHeight * (uv.x - 0.5);
          } else {
            o.y = vp.cylinderHeight * (0.5 - uv.y);
          }
        }
        const Ray ray = At(x, y);
        ExpectNear(ray.p, e.off + e.sqmat * o);
        ExpectNear(ray.v, e.sqmat * d);
      }
      Call(VIDEOPOSTCALL::FRAME, false);
      Call(VIDEOPOSTCALL::FRAMESEQUENCE, false);
    }
  }
}

using Pixels = Rays;

// Outside the disc of a fisheye with a black outside, and outside the crop of a preview, a
// pixel turns black and opaque; everything else stays as traced.
TEST_F(Pixels, BlackOutsideTheDiscAndThePreviewCrop) {
  struct Case {
    Int32 projection;
    Int32 outside;
    Bool editor;
    Int32 x, y, cpp;
    Bool black;
  };
  // 40 x 40 frames: the fisheye's disc fills them; a panorama's preview keeps rows 10 to 29.
  const Case cases[] = {
      {1, ORBELOVP_OUTSIDE_BLACK, false, 0, 0, 4, true},    {1, ORBELOVP_OUTSIDE_BLACK, false, 39, 20, 4, true},
      {1, ORBELOVP_OUTSIDE_BLACK, false, 20, 20, 4, false}, {1, ORBELOVP_OUTSIDE_BLACK, false, 2, 2, 3, true},
      {1, ORBELOVP_OUTSIDE_NONE, false, 0, 0, 4, false},    {0, ORBELOVP_OUTSIDE_BLACK, false, 0, 0, 4, false},
      {0, ORBELOVP_OUTSIDE_BLACK, true, 5, 2, 4, true},     {0, ORBELOVP_OUTSIDE_BLACK, true, 5, 30, 4, true},
      {0, ORBELOVP_OUTSIDE_BLACK, true, 5, 15, 4, false},   {1, ORBELOVP_OUTSIDE_NONE, true, 0, 0, 4, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "projection " << c.projection << " outside " << c.outside << " editor "
                                      << c.editor << " at " << c.x << ", " << c.y << " cpp " << c.cpp);
    TagData(cam).SetInt32(ORBELOTAG_PROJECTION, c.projection);
    VideoPostData().SetInt32(ORBELOVP_OUTSIDE_MODE, c.outside);
    Open(40, 40, 0, c.editor);
    Float32 colour[4] = {0.25f, 0.5f, 0.75f, 0.125f};
    PixelPost pp;
    pp.line = c.y;
    pp.col = colour;
    pp.cpp = c.cpp;
    VideoPost().ExecutePixel(VideoPostNode(), &pp, c.x, 0, 0);
    const Float32 alpha = c.black && c.cpp > 3 ? 1.0f : 0.125f;
    if (c.black) {
      EXPECT_EQ(std::vector<Float32>(colour, colour + 4), (std::vector<Float32>{0.0f, 0.0f, 0.0f, alpha}));
    } else {
      EXPECT_EQ(std::vector<Float32>(colour, colour + 4), (std::vector<Float32>{0.25f, 0.5f, 0.75f, 0.125f}));
    }
    Call(VIDEOPOSTCALL::FRAME, false);
    Call(VIDEOPOSTCALL::FRAMESEQUENCE, false);
  }
}

}  // namespace
