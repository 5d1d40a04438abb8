/*
 * Tests the tag's viewport drawing by reading back what the host recorded for the active BaseDraw.
 * Draw starts a pass and calls the tag's Draw once, while DrawAgain draws into a pass already
 * started, so a test can set draw parameters first. The calls are checked three ways: as a word
 * sequence through Outline, by kind through Of, and through the draw state stored with each call.
 * The camera gets a fixed position and rotation, so expected frames can be built from its global
 * matrix. The falloff shader slot is checked after drawing and across two threads, and the video
 * post's face and eye counts across a render.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "host.h"
#include "scene_fixture.h"
#include "utilities.h"

namespace {

using host::DrawCall;
using host::DrawCallKind;

// Colours the drawing uses: the gizmo colour, red and cyan for the two eyes, and white for the
// centre sphere and the tick pen.
const Vector kGizmo(0.8, 0.7, 0.0);
const Vector kRed(1, 0, 0);
const Vector kCyan(0, 1, 1);
const Vector kWhite(1, 1, 1);

#ifdef ORBELO_LEGACY_API
// These values differ between API builds. Lines flagged kNoClip are the only ones the stereo tests
// count as eye markers.
constexpr Int32 kCubeSurface = -240;
constexpr Int32 kNoClip = 1;
#else
constexpr Int32 kCubeSurface = 240;
constexpr Int32 kNoClip = 2048;
#endif

using plugin_test::ExpectNear;

// Matrices are compared through their offset and all three axes, each with plugin_test's vector
// overload.
void ExpectNear(const Matrix& a, const Matrix& b) {
  ExpectNear(a.off, b.off);
  ExpectNear(a.sqmat.v1, b.sqmat.v1);
  ExpectNear(a.sqmat.v2, b.sqmat.v2);
  ExpectNear(a.sqmat.v3, b.sqmat.v3);
}

// The calls as words, with runs of lines and polygons folded into one word with their count.
std::string Outline(const std::vector<DrawCall>& calls) {
  // The array is indexed by casting DrawCallKind, so its order must follow the enum's order.
  static const char* const kNames[] = {"pass", "link",  "get",   "set",  "pen",    "matrix",
                                       "transparency", "depth", "line", "poly", "box", "sphere"};
  std::string text;
  // For example, the kinds get, get, line, line, line, poly give "get get line*3 poly*1": only
  // line and poly runs are folded, and every other call stays its own word.
  for (size_t i = 0; i < calls.size();) {
    size_t j = i;
    while (j < calls.size() && calls[j].kind == calls[i].kind) ++j;
    const bool run = calls[i].kind == DrawCallKind::DrawLine || calls[i].kind == DrawCallKind::DrawPoly;
    // A run writes one word and the loop ends after it; any other group writes one word per call.
    for (size_t k = i; k < (run ? i + 1 : j); ++k) {
      if (!text.empty()) text += " ";
      text += kNames[static_cast<int>(calls[i].kind)];
      if (run) text.append("*").append(std::to_string(j - i));
    }
    i = j;
  }
  return text;
}

// Returns pointers into calls, which stay valid only while that vector is not changed.
std::vector<const DrawCall*> Of(const std::vector<DrawCall>& calls, DrawCallKind kind) {
  std::vector<const DrawCall*> found;
  for (const DrawCall& call : calls)
    if (call.kind == kind) found.push_back(&call);
  return found;
}

class TagDraw : public plugin_test::SceneTest {
 protected:
  void SetUp() override {
    SceneTest::SetUp();
    cam = AddCamera();
    // A rotated, offset camera keeps the frame checks from passing by chance with the identity
    // matrix.
    cam->SetAbsPos(Vector(10, 20, -30));
    cam->SetAbsRot(Vector(0.3, -0.2, 0.1));
    bd = doc->GetActiveBaseDraw();
  }
  BaseTag* Tag() const { return cam->GetTag(ID_ORBELOTAG); }
  // Returns the host's recording for bd, so a later Draw overwrites what an earlier reference
  // showed.
  const std::vector<DrawCall>& Draw(DRAWPASS pass = DRAWPASS::OBJECT) {
    host::BeginDrawing(bd, pass);
    DrawAgain();
    return host::DrawCalls(bd);
  }
  // Draws into the calls recorded so far.
  void DrawAgain() { EXPECT_TRUE(static_cast<::TagData*>(Tag()->GetNodeData())->Draw(Tag(), cam, bd, nullptr)); }
  void Stereo() { Settings().SetBool(HOST_RENDER_STEREO, true); }

  BaseObject* cam = nullptr;
  BaseDraw* bd = nullptr;
};

// Each early return records only the pass query, plus the scene camera query when the view is
// linked. The line width must stay at 1.
TEST_F(TagDraw, EarlyReturnsDrawNothingAndChangeNoParameter) {
  struct Case {
    const char* what;
    DRAWPASS pass;
    bool enabled;
    bool linked;
    const char* outline;
  };
  const Case cases[] = {
      {"another pass", DRAWPASS::HANDLES, true, false, "pass"},
      {"tag off", DRAWPASS::OBJECT, false, false, "pass"},
      {"view through a scene camera", DRAWPASS::OBJECT, true, true, "pass link"},
  };
  for (const Case& c : cases) {
    TagData(cam).SetBool(ORBELOTAG_ENABLE, c.enabled);
    // Linking the view to the tag's own camera triggers the third early return.
    bd->SetSceneCamera(c.linked ? cam : nullptr);
    EXPECT_EQ(Outline(Draw(c.pass)), c.outline) << c.what;
    EXPECT_EQ(host::CurrentDrawState(bd).lineWidth, 1.0) << c.what;
  }
}

TEST_F(TagDraw, FishCapWireThenTransparentSurfaceAboutTheViewingAxis) {
  host::BeginDrawing(bd, DRAWPASS::OBJECT);
  // Set after the pass begins, so the outline opens with "set". The final set calls must restore
  // the 7.
  bd->SetDrawParam(2, GeData(Int32(7)));
  DrawAgain();
  const auto& calls = host::DrawCalls(bd);
  EXPECT_EQ(Outline(calls),
            "set pass link get get pen matrix transparency line*137 depth transparency poly*370 transparency matrix set "
            "set depth");
  // Counting from the leading set: pass, link, two gets, then the pen at index 5 and the matrix at
  // index 6.
  EXPECT_EQ(calls[5].colors[0], kGizmo);
  EXPECT_EQ(calls[6].object, cam);
  EXPECT_EQ(calls[6].matrix, cam->GetMg()) << "the cap keeps the camera's frame";
  const auto polys = Of(calls, DrawCallKind::DrawPoly);
  // The surface is drawn with transparency -240 and depth off. The wire lines before it keep depth
  // on.
  EXPECT_EQ(polys[0]->state.transparency, -240);
  EXPECT_FALSE(polys[0]->state.depth);
  EXPECT_TRUE(Of(calls, DrawCallKind::DrawLine)[0]->state.depth);
  const auto sets = Of(calls, DrawCallKind::SetMatrix);
  // The last matrix set returns the view to the identity matrix with no object.
  EXPECT_EQ(sets.back()->object, nullptr);
  EXPECT_EQ(sets.back()->matrix, Matrix());
  // The parameters go back to what they were; depth is on again.
  EXPECT_EQ(calls[calls.size() - 3].value.GetFloat(), 1.0);
  EXPECT_EQ(calls[calls.size() - 2].value.GetInt32(), 7);
  EXPECT_TRUE(host::CurrentDrawState(bd).depth);
  EXPECT_EQ(host::CurrentDrawState(bd).transparency, 0);
}

// The panorama and the cylinder turn the camera frame by PI05 about X. A vertical cylinder also
// turns by PI05 about Y. The line and polygon counts tell the shapes apart.
TEST_F(TagDraw, EachProjectionTurnsItsGizmo) {
  const Matrix mg = cam->GetMg();
  struct Case {
    const char* what;
    Int32 projection;
    Int32 vertical;
    Matrix frame;
    size_t lines;
    size_t polys;
  };
  const Case cases[] = {
      {"full panorama", ORBELOTAG_PROJECTION_PANORAMA, 0, mg * MatrixRotX(PI05), 190, 703},
      {"cylinder", ORBELOTAG_PROJECTION_CYLINDRICAL, 0, mg * MatrixRotX(PI05), 84, 37},
      {"vertical cylinder", ORBELOTAG_PROJECTION_CYLINDRICAL, 1, mg * MatrixRotX(PI05) * MatrixRotY(PI05), 84, 37},
  };
  for (const Case& c : cases) {
    TagData(cam).SetInt32(ORBELOTAG_PROJECTION, c.projection);
    TagData(cam).SetInt32(ORBELOTAG_CYL_VERTICAL, c.vertical);
    const auto& calls = Draw();
    EXPECT_EQ(Of(calls, DrawCallKind::SetMatrix)[0]->matrix, c.frame) << c.what;
    EXPECT_EQ(Of(calls, DrawCallKind::DrawLine).size(), c.lines) << c.what;
    EXPECT_EQ(Of(calls, DrawCallKind::DrawPoly).size(), c.polys) << c.what;
  }
  // The cylinder stands at the tag's radius.
  TagData(cam).SetFloat(ORBELOTAG_CYL_RADIUS, 40.0);
  const auto& calls = Draw();
  // Index 7 is the first line: it comes after pass, link, get, get, pen, matrix and transparency.
  // Its first point lies 40 from the axis in the gizmo's local XY plane.
  EXPECT_NEAR(std::hypot(calls[7].points[0].x, calls[7].points[0].y), 40.0, 1e-9);
}

TEST_F(TagDraw, CubeMapDrawsAWireBoxAndATransparentOne) {
  TagData(cam).SetInt32(ORBELOTAG_PROJECTION, ORBELOTAG_PROJECTION_CUBEMAP);
  const auto& calls = Draw();
  // Unlike the fish, the cube map uses one box call for the wire and one for the surface, with no
  // line or polygon runs.
  EXPECT_EQ(Outline(calls), "pass link get get pen matrix transparency box depth transparency box transparency matrix "
                            "set set depth");
  const auto boxes = Of(calls, DrawCallKind::DrawBox);
  EXPECT_TRUE(boxes[0]->wire);
  EXPECT_EQ(boxes[0]->state.transparency, 0);
  EXPECT_FALSE(boxes[1]->wire);
  // The wire box is opaque and the solid box carries kCubeSurface. Both are 70 in size, drawn in
  // the frame already set, in the gizmo colour.
  EXPECT_EQ(boxes[1]->state.transparency, kCubeSurface);
  for (const DrawCall* box : boxes) {
    EXPECT_EQ(box->size, 70.0);
    EXPECT_EQ(box->matrix, Matrix());
    EXPECT_EQ(box->colors[0], kGizmo);
  }
}

TEST_F(TagDraw, StereoShowsBothEyesWhereTheRendererPutsThem) {
  Stereo();
  const auto& calls = Draw();
  const auto spheres = Of(calls, DrawCallKind::DrawSphere);
  ASSERT_EQ(spheres.size(), 3u);
  EXPECT_EQ(spheres[0]->colors[0], kWhite);
  EXPECT_EQ(spheres[1]->colors[0], kRed);
  EXPECT_EQ(spheres[2]->colors[0], kCyan);
  const Matrix mg = cam->GetMg();
  ExpectNear(spheres[0]->state.matrix.off, mg.off);
  // Method 2 straight ahead keeps the baseline: half a separation to each side.
  ExpectNear(spheres[1]->state.matrix.off, mg * Vector(-3.25, 0, 0));
  ExpectNear(spheres[2]->state.matrix.off, mg * Vector(3.25, 0, 0));

  std::vector<const DrawCall*> lines;
  for (const DrawCall* line : Of(calls, DrawCallKind::DrawLine))
    if (line->flags == kNoClip) lines.push_back(line);
  // In order, the flagged lines are: the centre marker (width 5), the aim line (width 1), then
  // marker, sight and tick for each eye.
  ASSERT_EQ(lines.size(), 8u) << "marker and aim line, then marker, sight and tick per eye";
  const Vector aim = mg * Vector(0, 0, 1000);
  // The aim line ends 1000 straight ahead of the camera, in world space after its state matrix is
  // applied.
  ExpectNear(lines[1]->state.matrix * lines[1]->points[1], aim);
  EXPECT_EQ(lines[0]->state.lineWidth, 5.0);
  EXPECT_EQ(lines[1]->state.lineWidth, 1.0);
  for (size_t eye = 0; eye < 2; ++eye) {
    // The eye lines start at index 2, so eye 0 uses indices 2 to 4 and eye 1 uses indices 5 to 7.
    const DrawCall* sight = lines[3 + 3 * eye];
    ExpectNear(sight->state.matrix * sight->points[1], aim, 1e-6);
    const DrawCall* tick = lines[4 + 3 * eye];
    EXPECT_EQ(tick->state.pen, kWhite);
    ExpectNear(tick->points[0], Vector(0, 0, 1000));
    // Each tick starts at the local aim point (0, 0, 1000) and is 35 long.
    EXPECT_NEAR((tick->points[1] - tick->points[0]).GetLength(), 35.0, 1e-9) << "half the gizmo radius";
  }
}

TEST_F(TagDraw, EyesNeedTwoCamerasAndAFalloffAboveZero) {
  Stereo();
  // A black colour shader gives a falloff of 0, which hides the eyes.
  BaseShader* black = BaseShader::Alloc(host::Xcolor);
  black->GetDataInstance()->SetVector(host::SHADER_COLOR, Vector(0.0));
  doc->InsertShader(black);
  struct Case {
    const char* what;
    std::function<void()> set;
    size_t spheres;
    size_t lines;
  };
  const Case cases[] = {
      {"direction off: the gizmo only", [&] { TagData(cam).SetBool(ORBELOTAG_USE_DIRECTION, false); }, 0, 0},
      {"one eye at a time", [&] { VideoPostData().SetInt32(ORBELOVP_STEREO_OUTPUT, ORBELOVP_STEREO_SINGLE_EYE); }, 1, 2},
      {"falloff 0 hides the eyes",
       [&] {
         TagData(cam).SetBool(ORBELOTAG_STEREO_FALLOFF, true);
         TagData(cam).SetLink(ORBELOTAG_STEREO_FALLOFF_SHADER, black);
       },
       1, 2},
      {"no convergence: no aim line, sights or ticks", [&] { TagData(cam).SetInt32(ORBELOTAG_CONVERGENCE, 0); }, 3, 3},
      {"a cube map's twelve cameras", [&] {
         TagData(cam).SetInt32(ORBELOTAG_PROJECTION, ORBELOTAG_PROJECTION_CUBEMAP);
       }, 3, 8},
  };
  for (const Case& c : cases) {
    // Every case starts from the same baseline: direction on, falloff off, convergence 1, fish
    // projection and stereo output 0. Only its own change then applies.
    TagData(cam).SetBool(ORBELOTAG_USE_DIRECTION, true);
    TagData(cam).SetBool(ORBELOTAG_STEREO_FALLOFF, false);
    TagData(cam).SetInt32(ORBELOTAG_CONVERGENCE, 1);
    TagData(cam).SetInt32(ORBELOTAG_PROJECTION, ORBELOTAG_PROJECTION_FISH);
    VideoPostData().SetInt32(ORBELOVP_STEREO_OUTPUT, 0);
    c.set();
    const auto& calls = Draw();
    size_t flagged = 0;
    for (const DrawCall* line : Of(calls, DrawCallKind::DrawLine)) flagged += line->flags == kNoClip;
    EXPECT_EQ(Of(calls, DrawCallKind::DrawSphere).size(), c.spheres) << c.what;
    EXPECT_EQ(flagged, c.lines) << c.what;
  }
  // After drawing with a falloff shader, the shared slot is empty again.
  EXPECT_EQ(GetFalloffShader(), nullptr) << "the drawing released the shader";
}

TEST_F(TagDraw, DomeDrawsInTheTurnedCameraFrame) {
  Stereo();
  TagData(cam).SetInt32(ORBELOTAG_FISH_TYPE, 1);
  const auto& calls = Draw();
  const auto spheres = Of(calls, DrawCallKind::DrawSphere);
  ASSERT_EQ(spheres.size(), 3u);
  // In the dome, the centre sphere sits in the camera frame turned by -PI05 about X.
  ExpectNear(spheres[0]->state.matrix, cam->GetMg() * MatrixRotX(-PI05));
}

TEST_F(TagDraw, DrawingDuringARenderKeepsItsPassCounts) {
  TagData(cam).SetInt32(ORBELOTAG_PROJECTION, ORBELOTAG_PROJECTION_CUBEMAP);
  // The running render sets 6 faces and 1 eye. Turning stereo on and drawing mid-render must leave
  // both counts alone.
  StartRender();
  ASSERT_EQ(VideoPost().faceCount, 6);
  ASSERT_EQ(VideoPost().eyeCount, 1);
  Stereo();
  EXPECT_EQ(Of(Draw(), DrawCallKind::DrawSphere).size(), 3u);
  EXPECT_EQ(VideoPost().faceCount, 6);
  EXPECT_EQ(VideoPost().eyeCount, 1) << "the running render's merge still reads one eye";
  // After Notify ends the render, the next draw writes the stereo eye count of 2.
  Notify(false, true);
  Draw();
  EXPECT_EQ(VideoPost().eyeCount, 2) << "after the render the count is written again";
}

// The falloff slot is held by one caller from fetch to free. A second fetch on another thread must
// block until the first holder frees it.
TEST_F(TagDraw, FalloffSlotIsHeldByOneCallerAtATime) {
  BaseShader* grey = BaseShader::Alloc(host::Xcolor);
  doc->InsertShader(grey);
  TagData(cam).SetLink(ORBELOTAG_STEREO_FALLOFF_SHADER, grey);
  const BaseContainer& c = TagData(cam);
  FetchFalloffShader(c, doc.get());
  std::atomic<bool> freed{false};
  std::atomic<bool> started{false};
  std::thread other([&] {
    started = true;
    FetchFalloffShader(c, doc.get());
    EXPECT_TRUE(freed.load()) << "the second fetch waited for the first free";
    EXPECT_EQ(GetFalloffShader(), grey);
    FreeFalloffShader();
  });
  while (!started) std::this_thread::yield();
  // The pause gives the other thread time to reach its fetch and block. freed is set before the
  // free, so a fetch that did not wait would see false.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  freed = true;
  FreeFalloffShader();
  other.join();
  // Both holders have freed the slot, so it ends empty.
  EXPECT_EQ(GetFalloffShader(), nullptr);
}

}  // namespace
