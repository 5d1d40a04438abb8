/*
 * Drives render starts through the SceneTest fixture and checks which camera the video post finds,
 * what it prints and what it prepares for the render. Each test adds cameras with AddCamera and
 * changes the tag, video post or document settings. It then calls StartRender and compares Lines()
 * with the expected console output built from the message constants. It also reads the video
 * post's public fields and hooks. Under ORBELO_LEGACY_API the banner and cube-setting lists are
 * empty, so the same expectations hold in both builds.
 */
#include <gtest/gtest.h>

#include "scene_fixture.h"

namespace {

using plugin_test::Lines;
using Strings = std::vector<std::string>;

// Every expected console line starts with this prefix, so each message constant below is built
// from it.
const std::string kPrefix = "--- Orbelo: ";
const std::string kNoCamera = kPrefix + "No Orbelo camera found! Create a camera on the Plugins Menu.";
const std::string kNoTag = kPrefix + "No Orbelo tag found! Add a Orbelo tag to the active camera.";
const std::string kAlpha = kPrefix + "Alpha channel disabled for Stereoscopic render";
#ifdef ORBELO_LEGACY_API
// The legacy build prints neither the starting banner nor the cube-setting line, so both are empty
// lists and Join adds nothing for them.
const Strings kStarting;
const Strings kCubeSetting;
#else
const Strings kStarting{kPrefix + "------- STARTING -------"};
const Strings kCubeSetting{kPrefix + "> CUBEMAP SETTING stereo [1]"};
#endif

// Concatenates the lists in argument order, keeping duplicates. Join({kStarting, {kNoTag}}) gives
// the banner, when there is one, followed by the no-tag line.
Strings Join(std::initializer_list<Strings> parts) {
  Strings all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

class RenderStart : public plugin_test::SceneTest {};

// The view camera is set to an untagged camera while a tagged one exists. The render must not fall
// back to the tagged camera, so it prints the missing-tag line, stays inactive and reports no
// render info.
TEST_F(RenderStart, UntaggedViewCameraIsNotReplacedByATaggedOne) {
  BaseObject* untagged = AddCamera(nullptr, false);
  AddCamera();
  doc->GetRenderBaseDraw()->SetSceneCamera(untagged);
  StartRender();
  EXPECT_EQ(Lines(), Join({kStarting, {kNoTag}}));
  EXPECT_FALSE(VideoPost().active);
  EXPECT_EQ(VideoPost().GetRenderInfo(VideoPostNode()), VIDEOPOSTINFO::NONE);
}

TEST_F(RenderStart, SearchIsDepthFirstAndSkipsDisabledTags) {
  // Camera a is created with its third argument false and b as its child, then a third top-level
  // camera follows. The search ends on b, so it looks into a's children before moving to the next
  // top-level camera.
  BaseObject* a = AddCamera(nullptr, true, false);
  BaseObject* b = AddCamera(a);
  AddCamera();
  StartRender();
  EXPECT_EQ(Lines(), kStarting);
  EXPECT_TRUE(VideoPost().active);
  EXPECT_EQ(VideoPost().camera, b);
  EXPECT_TRUE(VideoPost().sceneCameraSet);
  // An active render reports exactly these three flags; an inactive one reports NONE, as the first
  // test shows.
  EXPECT_EQ(VideoPost().GetRenderInfo(VideoPostNode()),
            VIDEOPOSTINFO::EXECUTELINE | VIDEOPOSTINFO::EXECUTEPIXEL | VIDEOPOSTINFO::CUSTOMLENS);
}

// A camera with rendering switched off counts as absent, so the no-camera line is printed rather
// than the no-tag one.
TEST_F(RenderStart, CameraSwitchedOffForRenderingIsNotFound) {
  AddCamera()->SetRenderMode(MODE_OFF);
  StartRender();
  EXPECT_EQ(Lines(), Join({kStarting, {kNoCamera}}));
  EXPECT_FALSE(VideoPost().active);
}

// Each row sets projection, cube layout, stereo output and the document's stereo switch. It then
// checks the pass count, whether the running render is stereo, whether alpha survives and the
// console lines. Row {3, 0, false, 0, 6, true, ...} is mono, yet it has 6 passes, runs with stereo
// on and drops alpha. It prints only the cube-setting line, because the alpha line appears only in
// the stereo rows.
TEST_F(RenderStart, PassCountsAndRunningSettings) {
  struct Case {
    Int32 projection;
    Int32 layout;
    Bool stereo;
    Int32 output;
    Int32 passes;
    Bool runningStereo;
    Strings lines;
  };
  const Case cases[] = {
      {0, 0, true, 1, 2, true, Join({kStarting, {kAlpha}})},
      {0, 0, true, 3, 1, true, Join({kStarting, {kAlpha}})},
      {1, 0, false, 0, 1, false, kStarting},
      {2, 0, true, 2, 2, true, Join({kStarting, {kAlpha}})},
      {3, 0, false, 0, 6, true, Join({kStarting, kCubeSetting})},
      {3, 0, true, 0, 12, true, Join({kStarting, {kAlpha}, kCubeSetting})},
      {3, 6, false, 0, 1, false, kStarting},
      {3, 6, true, 1, 2, true, Join({kStarting, {kAlpha}})},
      {3, 3, true, 3, 6, true, Join({kStarting, {kAlpha}, kCubeSetting})},
  };
  // One camera serves all rows. Each row's expected lines contain only one banner, so each start
  // is compared against its own output alone.
  BaseObject* cam = AddCamera();
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "projection " << c.projection << " layout " << c.layout << " stereo "
                                      << c.stereo << " output " << c.output);
    TagData(cam).SetInt32(ORBELOTAG_PROJECTION, c.projection);
    VideoPostData().SetInt32(ORBELOVP_CUBE_LAYOUT, c.layout);
    VideoPostData().SetInt32(ORBELOVP_STEREO_OUTPUT, c.output);
    Settings().SetBool(HOST_RENDER_STEREO, c.stereo);
    Settings().SetBool(HOST_RENDER_ALPHA, true);
    // The running render's settings are read apart from the document's. The last two checks
    // require that the stereo and alpha changes stay on the render's copy.
    const plugin_test::FakeRender& running = StartRender();
    EXPECT_TRUE(VideoPost().active);
    EXPECT_EQ(VideoPost().passCount, c.passes);
    EXPECT_EQ(VideoPost().stereo, c.stereo);
    EXPECT_EQ(running.Settings().GetBool(HOST_RENDER_STEREO), c.runningStereo);
    // Alpha survives only for a mono start with a pass count other than 6 or 12. For example,
    // projection 3 with layout 6 and stereo off (1 pass) keeps it.
    EXPECT_EQ(running.Settings().GetBool(HOST_RENDER_ALPHA), !(c.stereo || c.passes == 6 || c.passes == 12));
    EXPECT_EQ(Lines(), c.lines);
    EXPECT_EQ(Settings().GetBool(HOST_RENDER_STEREO), c.stereo) << "the document's settings stay";
    EXPECT_TRUE(Settings().GetBool(HOST_RENDER_ALPHA)) << "the document's settings stay";
  }
}

// An editor render counts one pass and no eyes for each of the four projections, even with stereo
// switched on in the document.
TEST_F(RenderStart, EditorRenderCountsOnePass) {
  BaseObject* cam = AddCamera();
  Settings().SetBool(HOST_RENDER_STEREO, true);
  for (Int32 projection = 0; projection < 4; ++projection) {
    TagData(cam).SetInt32(ORBELOTAG_PROJECTION, projection);
    StartRender(true);
    EXPECT_TRUE(VideoPost().editorRender);
    EXPECT_EQ(VideoPost().passCount, 1) << projection;
    EXPECT_EQ(VideoPost().eyeCount, 0) << projection;
  }
}

// Rows show that with query 0 only the editor switch decides activation, and with query 1 only the
// alternative switch does; the other switch is ignored.
TEST_F(RenderStart, EditorRenderSwitchesFollowTheViewQuery) {
  BaseObject* cam = AddCamera();
  struct Case {
    Int32 query;
    Bool editorSwitch;
    Bool altSwitch;
    Bool active;
  };
  const Case cases[] = {{0, false, true, false}, {0, true, false, true}, {1, true, false, false}, {1, false, true, true}};
  for (const auto& c : cases) {
    TagData(cam).SetBool(ORBELOTAG_EDITOR_RENDER, c.editorSwitch);
    TagData(cam).SetBool(ORBELOTAG_EDITOR_RENDER_ALT, c.altSwitch);
    doc->GetActiveBaseDraw()->SetRenderRegionMode(c.query);
    StartRender(true);
    EXPECT_EQ(VideoPost().active, c.active) << "query " << c.query;
    // Every row, active or not, expects just the banner, so a switched-off editor render prints no
    // missing-camera or other line.
    EXPECT_EQ(Lines(), kStarting) << "a switched-off editor render prints nothing";
  }
  // Both the editor switch and query 0 would switch off an editor render, yet a normal render
  // still activates.
  TagData(cam).SetBool(ORBELOTAG_EDITOR_RENDER, false);
  doc->GetActiveBaseDraw()->SetRenderRegionMode(0);
  StartRender(false);
  EXPECT_TRUE(VideoPost().active) << "the switches act only on editor renders";
}

// When the render view already uses the tagged camera, the editor render leaves sceneCameraSet
// false; with no scene camera it sets it.
TEST_F(RenderStart, EditorRenderWithoutCameraLinkSetsTheSceneCamera) {
  BaseObject* cam = AddCamera();
  doc->GetRenderBaseDraw()->SetSceneCamera(cam);
  StartRender(true);
  EXPECT_FALSE(VideoPost().sceneCameraSet);
  doc->GetRenderBaseDraw()->SetSceneCamera(nullptr);
  StartRender(true);
  EXPECT_TRUE(VideoPost().sceneCameraSet);
}

// Uses the default separation of 6.5. Eye 0 sits 3.25 along the negative first axis of the camera
// and eyes 1 and 2 sit 3.25 along the positive one. Each eye keeps the camera's rotation and is
// named by its index.
TEST_F(RenderStart, EyeCamerasSitHalfASeparationAside) {
  BaseObject* cam = AddCamera();
  cam->SetAbsPos(Vector(10, 20, 30));
  cam->SetAbsRot(Vector(PI05, 0, 0));
  StartRender();
  OrbeloVP& vp = VideoPost();
  const Matrix mg = cam->GetMg();
  struct Case {
    Int32 index;
    Float offset;
    const char* name;
  };
  for (const Case& c : {Case{0, -3.25, "0"}, Case{1, 3.25, "1"}, Case{2, 3.25, "2"}}) {
    StereoCameraInfo info;
    ASSERT_TRUE(vp.StereoGetCameraInfo(VideoPostNode(), doc.get(), nullptr, nullptr, c.index, info));
    const Vector expected = mg.off + mg.sqmat.v1 * c.offset;
    EXPECT_NEAR((info.m.off - expected).GetLength(), 0.0, 1e-12) << c.index;
    EXPECT_EQ(info.m.sqmat, mg.sqmat);
    EXPECT_EQ(info.strName, String(c.name));
  }
  // Indices 3 and -1 return false and leave the info untouched, shown by the preset name
  // surviving.
  StereoCameraInfo untouched;
  untouched.strName = "x";
  EXPECT_FALSE(vp.StereoGetCameraInfo(VideoPostNode(), doc.get(), nullptr, nullptr, 3, untouched));
  EXPECT_FALSE(vp.StereoGetCameraInfo(VideoPostNode(), doc.get(), nullptr, nullptr, -1, untouched));
  EXPECT_EQ(untouched.strName, String("x"));
}

// Before any render start, the video post reports no render info and no editor eye cameras, and it
// accepts both engine ids given here, 0 included.
TEST_F(RenderStart, HooksBeforeAnyRender) {
  AddCamera();
  OrbeloVP& vp = VideoPost();
  EXPECT_EQ(vp.GetRenderInfo(VideoPostNode()), VIDEOPOSTINFO::NONE);
  EXPECT_EQ(vp.StereoGetCameraCountEditor(VideoPostNode(), doc.get(), nullptr), 0);
  EXPECT_TRUE(vp.RenderEngineCheck(VideoPostNode(), 0));
  EXPECT_TRUE(vp.RenderEngineCheck(VideoPostNode(), 1023342));
}

// After a start, switching the scene camera to an untagged one makes the count 0 at once. The
// render keeps the camera chosen at the start, with its tag data, until Notify(false, true). After
// that, a further count sets camera to the new scene camera.
TEST_F(RenderStart, SearchDuringARenderLeavesTheRenderCameraInPlace) {
  BaseObject* cam = AddCamera();
  StartRender();
  ASSERT_TRUE(VideoPost().active);
  BaseObject* other = AddCamera(nullptr, false);
  doc->GetRenderBaseDraw()->SetSceneCamera(other);
  EXPECT_EQ(VideoPost().StereoGetCameraCountRenderer(VideoPostNode(), doc.get(), doc->GetActiveRenderData()), 0)
      << "the count sees the changed scene";
  EXPECT_EQ(VideoPost().camera, cam) << "the render threads keep the camera of the render start";
  EXPECT_NE(VideoPost().tagData, nullptr);
  Notify(false, true);
  VideoPost().StereoGetCameraCountRenderer(VideoPostNode(), doc.get(), doc->GetActiveRenderData());
  EXPECT_EQ(VideoPost().camera, other) << "after the render the search publishes again";
}

}  // namespace
