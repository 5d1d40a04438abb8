/*
 * Drives the video post through frame sequences on a scene with one camera. Each test sets the
 * render size, stereo settings and the camera tag's projection, then calls Open. Open evaluates
 * the document, starts the render, clears the console and starts the sequence with FRAMESEQUENCE
 * true. Each RENDER call is one pass and sets the working area, face and eye. A sequence must be
 * ended with FRAMESEQUENCE false before Open is called again on the same render.
 */
#include <gtest/gtest.h>

#include "scene_fixture.h"

namespace {

using plugin_test::Lines;

class FrameSequence : public plugin_test::SceneTest {
 protected:
  BaseObject* cam = nullptr;

  // Every test gets a camera from AddCamera. TagData(cam) is where the projection is set.
  void SetUp() override {
    SceneTest::SetUp();
    cam = AddCamera();
  }
  // Width and height go into the render settings and are read when the sequence starts.
  void Size(Float w, Float h) {
    Settings().SetFloat(HOST_RENDER_WIDTH, w);
    Settings().SetFloat(HOST_RENDER_HEIGHT, h);
  }
  void Open(Bool editor = false) {
    host::EvaluateDocument(doc.get());
    StartRender(editor);
    ASSERT_TRUE(VideoPost().active);
    // The console is cleared just before the sequence starts, so Lines() checks see only what the
    // start printed.
    host::ClearConsole();
    ASSERT_EQ(Call(VIDEOPOSTCALL::FRAMESEQUENCE, true), RENDERRESULT::OK);
  }
  // Corners are floats, and some of them are derived values such as 881.843, so they are compared
  // within 1e-3.
  static void ExpectRect(const AreaRect& r, Vector xy1, Vector xy2) {
    EXPECT_NEAR(r.xy1.x, xy1.x, 1e-3);
    EXPECT_NEAR(r.xy1.y, xy1.y, 1e-3);
    EXPECT_NEAR(r.xy2.x, xy2.x, 1e-3);
    EXPECT_NEAR(r.xy2.y, xy2.y, 1e-3);
  }
};

TEST_F(FrameSequence, MonoFisheyeAreasAndDisc) {
  Size(1000, 800);
  Open();
  OrbeloVP& vp = VideoPost();
  // In a mono render the single channel and the single face both cover the whole 1000×800 frame,
  // from 0,0 to 999,799.
  ExpectRect(vp.channelAreas[0].rect, {0, 0, 0}, {999, 799, 0});
  ExpectRect(vp.faceAreas[0].rect, {0, 0, 0}, {999, 799, 0});
  // Every RENDER call must give the same values, so the checks repeat on a second pass.
  for (int pass = 0; pass < 2; ++pass) {
    Call(VIDEOPOSTCALL::RENDER, true);
    ExpectRect(vp.workingArea, {0, 0, 0}, {999, 799, 0});
    EXPECT_EQ(vp.discDiameter, 800);
    EXPECT_EQ(vp.discRadius, 400);
    // The disc fits the shorter side: 800, radius 400. The inset matches 400 − 400/√2 ≈ 117.157.
    EXPECT_NEAR(vp.cornerInset, 117.157, 1e-3);
    // The logo box starts one inset in from the last pixel: 999 − 117.157 = 881.843 and 799 −
    // 117.157 = 681.843.
    ExpectRect(vp.logoBox, {881.843, 681.843, 0}, {999, 799, 0});
    EXPECT_EQ(vp.pixelStep, Vector(1.0f / 1000.0f, 1.0f / 800.0f, 0));
    EXPECT_EQ(vp.uvMargin, 10);
  }
}

TEST_F(FrameSequence, SideBySideChannelsFollowTheEyes) {
  Settings().SetBool(HOST_RENDER_STEREO, true);
  VideoPostData().SetInt32(ORBELOVP_STEREO_OUTPUT, ORBELOVP_STEREO_SIDE_BY_SIDE);
  Size(2000, 1000);
  Open();
  OrbeloVP& vp = VideoPost();
  // Side by side, 2000 wide: each eye gets 1000 columns, 0–999 and 1000–1999, and the full 1000
  // rows.
  ExpectRect(vp.channelAreas[0].rect, {0, 0, 0}, {999, 999, 0});
  ExpectRect(vp.channelAreas[1].rect, {1000, 0, 0}, {1999, 999, 0});
  EXPECT_EQ(vp.channelAreas[0].face, 0);
  EXPECT_EQ(vp.channelAreas[0].strName, String("0"));
#ifndef ORBELO_LEGACY_API
  EXPECT_EQ(Lines(), (std::vector<std::string>{
                         "--- Orbelo: STEREO ch [0] start [0.00/0.00] end [999.00/999.00] size [1000,1000]",
                         "--- Orbelo: STEREO ch [1] start [1000.00/0.00] end [1999.00/999.00] size [1000,1000]"}));
#else
  EXPECT_TRUE(Lines().empty());
#endif
  Call(VIDEOPOSTCALL::FRAMESEQUENCE, false);

  // With the eyes swapped, channel 0 shows face 1 and channel 1 shows face 0.
  VideoPostData().SetBool(ORBELOVP_SWAP_EYES, true);
  VideoPostData().SetBool(ORBELOVP_FLIP_LEFT_X, true);
  Open();
  EXPECT_EQ(vp.channelAreas[0].face, 1);
  EXPECT_EQ(vp.channelAreas[1].face, 0);
  EXPECT_FALSE(vp.channelAreas[0].flipX);
  EXPECT_TRUE(vp.channelAreas[1].flipX) << "the flip follows the left eye into channel 1";
  Call(VIDEOPOSTCALL::FRAMESEQUENCE, false);

  // 2001 wide still gives channels of 1000 columns, because the odd width is split downward.
  Size(2001, 1000);
  Open();
  // The last column stays outside both channels.
  ExpectRect(vp.channelAreas[1].rect, {1000, 0, 0}, {1999, 999, 0});
}

TEST_F(FrameSequence, HorizontalCrossCellsAndPasses) {
  // Projection 3 lays the frame out as a horizontal cross of six square cube faces.
  TagData(cam).SetInt32(ORBELOTAG_PROJECTION, 3);
  Size(1024, 768);
  Open();
  OrbeloVP& vp = VideoPost();
  ASSERT_EQ(vp.passCount, 6);
  const Int32 faces[6] = {CUBE_FACE_U, CUBE_FACE_L, CUBE_FACE_F, CUBE_FACE_R, CUBE_FACE_B, CUBE_FACE_D};
  // 1024×768 gives 256-pixel cells, four across and three down. U is above F, D below it, and L,
  // F, R, B run along the middle row.
  const Vector corners[6] = {{256, 0, 0}, {0, 256, 0}, {256, 256, 0}, {512, 256, 0}, {768, 256, 0}, {256, 512, 0}};
  for (int n = 0; n < 6; ++n) {
    EXPECT_EQ(vp.faceAreas[n].face, faces[n]) << n;
    ExpectRect(vp.faceAreas[n].rect, corners[n], corners[n] + Vector(255, 255, 0));
  }
  // One pass per face, in the same order as faceAreas, and each working area is that face's cell.
  for (int pass = 0; pass < 6; ++pass) {
    Call(VIDEOPOSTCALL::RENDER, true);
    EXPECT_EQ(vp.passIndex, pass);
    EXPECT_EQ(vp.currentFace.face, faces[pass]);
    EXPECT_EQ(vp.currentEye.face, 0);
    ExpectRect(vp.workingArea, corners[pass], corners[pass] + Vector(255, 255, 0));
  }
}

TEST_F(FrameSequence, StereoCubeMapMovesTheFacesToTheSecondChannel) {
  TagData(cam).SetInt32(ORBELOTAG_PROJECTION, 3);
  Settings().SetBool(HOST_RENDER_STEREO, true);
  VideoPostData().SetInt32(ORBELOVP_STEREO_OUTPUT, ORBELOVP_STEREO_SIDE_BY_SIDE);
  Size(2048, 768);
  Open();
  OrbeloVP& vp = VideoPost();
  // Twelve passes: six faces per eye.
  ASSERT_EQ(vp.passCount, 12);
  for (int pass = 0; pass < 12; ++pass) {
    Call(VIDEOPOSTCALL::RENDER, true);
    AreaRect expected = vp.faceAreas[pass % 6].rect;
    // From pass 6 on, each cell moves by the 1024-column width of the first channel, and
    // currentEye becomes 1.
    if (pass >= 6) expected.Offset(Vector(1024, 0, 0));
    ExpectRect(vp.workingArea, expected.xy1, expected.xy2);
    EXPECT_EQ(vp.currentEye.face, pass / 6);
  }
}

TEST_F(FrameSequence, EditorRenderCropsToTheAspectAndStaysMono) {
  TagData(cam).SetInt32(ORBELOTAG_PROJECTION, 0);
  Settings().SetBool(HOST_RENDER_STEREO, true);
  Size(1000, 1000);
  // An editor render ignores the stereo setting.
  Open(true);
  OrbeloVP& vp = VideoPost();
  EXPECT_FALSE(vp.stereo);
  // For projection 0 the 1000×1000 editor frame is cropped to 1000×500, centred on rows 250–749.
  ExpectRect(vp.frameArea, {0, 250, 0}, {999, 749, 0});
#ifndef ORBELO_LEGACY_API
  ASSERT_FALSE(Lines().empty());
  EXPECT_EQ(Lines()[0], "--- Orbelo: PREVIEW start [0.00/250.00] end [999.00/749.00] size [1000,500]");
#endif
  for (int pass = 0; pass < 2; ++pass) {
    Call(VIDEOPOSTCALL::RENDER, true);
    ExpectRect(vp.workingArea, {0, 250, 0}, {999, 749, 0});
  }
  Call(VIDEOPOSTCALL::FRAMESEQUENCE, false);

  TagData(cam).SetInt32(ORBELOTAG_PROJECTION, 3);
  Size(1200, 1000);
  Open(true);
  // A cube map previews one square face.
  ExpectRect(vp.frameArea, {100, 0, 0}, {1099, 999, 0});
}

TEST_F(FrameSequence, PassIndexWrapsEveryFrame) {
  Settings().SetBool(HOST_RENDER_STEREO, true);
  // Anaglyph stereo takes two passes per frame, and passIndex goes back to 0 at the start of each
  // frame.
  VideoPostData().SetInt32(ORBELOVP_STEREO_OUTPUT, ORBELOVP_STEREO_ANAGLYPH);
  Size(64, 32);
  Open();
  std::vector<Int32> indices;
  for (int frame = 0; frame < 3; ++frame) {
    for (int pass = 0; pass < 2; ++pass) {
      Call(VIDEOPOSTCALL::RENDER, true);
      indices.push_back(VideoPost().passIndex);
    }
  }
  EXPECT_EQ(indices, (std::vector<Int32>{0, 1, 0, 1, 0, 1}));
}

TEST_F(FrameSequence, MaskAndLogoFallBackWhenTheyCannotBeUsed) {
  VideoPostData().SetInt32(ORBELOVP_OUTSIDE_MODE, ORBELOVP_OUTSIDE_MASK);
  VideoPostData().SetBool(ORBELOVP_OVERLAY, true);
  VideoPostData().SetInt32(ORBELOVP_LOGO_MODE, ORBELOVP_LOGO_USER);
  Size(64, 64);
  // Mask and user logo are both requested, but the editor render falls back to black and no logo.
  Open(true);
  EXPECT_EQ(VideoPost().outsideMode, ORBELOVP_OUTSIDE_BLACK) << "no mask in editor renders";
  EXPECT_EQ(VideoPost().logoMode, ORBELOVP_LOGO_NONE) << "no overlays in editor renders";
  Call(VIDEOPOSTCALL::FRAMESEQUENCE, false);

  // The final render has no mask or logo file set, so it falls back the same way.
  Open();
  EXPECT_EQ(VideoPost().outsideMode, ORBELOVP_OUTSIDE_BLACK) << "an empty mask name";
  EXPECT_EQ(VideoPost().logoMode, ORBELOVP_LOGO_NONE) << "an empty logo name";
#ifndef ORBELO_LEGACY_API
  EXPECT_EQ(Lines(), (std::vector<std::string>{"--- Orbelo: >>> Logo 0 0 cpp 3", "--- Orbelo: >>> Mask 0 0 cpp 3"}));
#endif
  Call(VIDEOPOSTCALL::FRAMESEQUENCE, false);

  VideoPostData().SetInt32(ORBELOVP_LOGO_MODE, ORBELOVP_LOGO_BUILTIN);
  // With the builtin logo and a real image as the mask file, both settings stay, and the logo
  // bitmap gets a width.
  VideoPostData().SetFilename(ORBELOVP_MASK_FILE, Filename(std::string(PLUGIN_FOLDER) + "/res/Orbelo.png"));
  Open();
  EXPECT_EQ(VideoPost().outsideMode, ORBELOVP_OUTSIDE_MASK);
  EXPECT_EQ(VideoPost().logoMode, ORBELOVP_LOGO_BUILTIN);
  EXPECT_GT(VideoPost().logoBitmap->GetBw(), 0);
}

TEST_F(FrameSequence, SceneCameraIsLinkedForTheSequenceOnly) {
  Size(32, 32);
  Open();
  // While the sequence runs, the render view's scene camera is the scene's camera, and ending the
  // sequence removes the link.
  ASSERT_TRUE(VideoPost().sceneCameraSet);
  EXPECT_EQ(doc->GetRenderBaseDraw()->GetSceneCamera(doc.get()), cam);
  Call(VIDEOPOSTCALL::FRAMESEQUENCE, false);
  EXPECT_FALSE(doc->GetRenderBaseDraw()->HasCameraLink());
}

}  // namespace
