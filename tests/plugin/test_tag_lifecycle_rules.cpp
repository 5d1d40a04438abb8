// The camera tag's own life: where it puts the video post, the icons it shows, and the
// values its evaluation derives (pad map, full panorama, stereo labels).
#include <gtest/gtest.h>

#include <string>

#include "attributes.h"
#include "scene_fixture.h"

namespace {

constexpr Int32 kOtherVideoPost = 1099901;

class OtherVideoPost : public VideoPostData {
 public:
  static NodeData* Alloc() { return new OtherVideoPost; }
};

class TagLife : public plugin_test::SceneTest {
 protected:
  // The colours of the top-left 32 x 32 pixels, as the icon shows them.
  static bool SameIcon(const BaseBitmap& a, const BaseBitmap& b) {
    if (a.GetBw() < 32 || a.GetBh() < 32 || b.GetBw() < 32 || b.GetBh() < 32) return false;
    for (Int32 y = 0; y < 32; ++y)
      for (Int32 x = 0; x < 32; ++x) {
        UInt32 ar = 0, ag = 0, ab = 0, br = 0, bg = 0, bb = 0;
        a.GetPixel(x, y, &ar, &ag, &ab);
        b.GetPixel(x, y, &br, &bg, &bb);
        if (ar != br || ag != bg || ab != bb) return false;
      }
    return true;
  }
  static host::BitmapPtr ResourceImage(const char* name) {
    host::BitmapPtr bmp(BaseBitmap::Alloc());
    EXPECT_EQ(bmp->Init(GeGetPluginResourcePath() + Filename(name), -1), IMAGERESULT::OK) << name;
    return bmp;
  }
};

TEST_F(TagLife, VideoPostGoesInFrontOfTheOthers) {
  ASSERT_TRUE(RegisterVideoPostPlugin(kOtherVideoPost, "Other", 0, OtherVideoPost::Alloc, "VPother", 0, 0));
  RenderData* rd = doc->GetActiveRenderData();
  rd->InsertVideoPost(BaseVideoPost::Alloc(kOtherVideoPost));
  ASSERT_EQ(rd->GetFirstVideoPost()->GetType(), kOtherVideoPost);
  AddCamera();
  ASSERT_NE(rd->GetFirstVideoPost(), nullptr);
  EXPECT_EQ(rd->GetFirstVideoPost()->GetType(), ID_ORBELOVP);
  ASSERT_NE(rd->GetFirstVideoPost()->GetNext(), nullptr);
  EXPECT_EQ(rd->GetFirstVideoPost()->GetNext()->GetType(), kOtherVideoPost);
}

// The icon shows the on picture while the tag is on and its camera renders, else the off one.
TEST_F(TagLife, IconsAreTheOnAndOffPictures) {
  BaseObject* camera = AddCamera();
  BaseTag* tag = camera->GetTag(ID_ORBELOTAG);
  const host::BitmapPtr onFile = ResourceImage("orbelotag.tif");
  const host::BitmapPtr offFile = ResourceImage("orbelotag_off.tif");
  ASSERT_FALSE(SameIcon(*onFile, *offFile)) << "the two icon files must differ for this test";
  host::BitmapPtr shown = host::CustomIcon(tag);
  ASSERT_TRUE(shown);
  EXPECT_TRUE(SameIcon(*shown, *onFile));
  TagData(camera).SetBool(ORBELOTAG_ENABLE, false);
  shown = host::CustomIcon(tag);
  ASSERT_TRUE(shown);
  EXPECT_TRUE(SameIcon(*shown, *offFile));
}

TEST_F(TagLife, PadMapIsTheDomeOnlyForTheFishProjection) {
  BaseContainer& t = TagData(AddCamera());
  for (Int32 projection : {1, 0, 2, 3, 1, 3}) {
    t.SetInt32(ORBELOTAG_PROJECTION, projection);
    t.SetVector(ORBELOTAG_XYPAD, Vector(0.25, 0.75, projection == 1 ? 0.0 : 1.0));
    host::EvaluateDocument(doc.get());
    EXPECT_EQ(t.GetVector(ORBELOTAG_XYPAD), Vector(0.25, 0.75, projection == 1 ? 1.0 : 0.0)) << projection;
  }
}

// Full means whole degrees of 360 by 180, the fraction cut off: 360.7 degrees is full,
// 359.6 is not.
TEST_F(TagLife, FullPanoramaTruncatesTheDegrees) {
  BaseContainer& t = TagData(AddCamera());
  const Float degree = 57.295780181884766;
  const struct {
    Float horizontal, vertical;  // degrees
    const char* label;
  } cases[] = {{360.7, 180.3, "2:1 "}, {359.6, 180.3, " (custom)"}, {360.3, 180.9, "2:1 "}, {360.3, 179.6, " (custom)"}};
  t.SetInt32(ORBELOTAG_PROJECTION, 0);
  t.SetBool(ORBELOTAG_PANO_RANGE, true);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.horizontal) + " x " + std::to_string(c.vertical));
    t.SetFloat(ORBELOTAG_PANO_FOV, c.horizontal / degree);
    t.SetFloat(ORBELOTAG_PANO_LAT_LOW, -c.vertical / degree / 2.0);
    t.SetFloat(ORBELOTAG_PANO_LAT_HIGH, c.vertical / degree / 2.0);
    host::EvaluateDocument(doc.get());
    EXPECT_EQ(t.GetString(ORBELOTAG_ASPECT_LABEL), String(c.label));
  }
}

// The stereo values follow the stereo switch of the document the host shows, not of the
// tag's own document.
TEST_F(TagLife, StereoLabelsFollowTheActiveDocument) {
  BaseContainer& t = TagData(AddCamera());
  VideoPostData().SetInt32(ORBELOVP_STEREO_OUTPUT, ORBELOVP_STEREO_ANAGLYPH);
  host::DocumentPtr shown = host::NewDocument();
  host::SetActiveDocument(shown.get());
  shown->GetActiveRenderData()->GetDataInstance()->SetBool(HOST_RENDER_STEREO, true);
  Settings().SetBool(HOST_RENDER_STEREO, false);
  host::EvaluateDocument(doc.get());
  EXPECT_EQ(t.GetFloat(ORBELOTAG_STEREO_ASPECT), 1.0);
  EXPECT_EQ(t.GetString(ORBELOTAG_STEREO_ASPECT_LABEL), String("1:1 (merged)"));

  shown->GetActiveRenderData()->GetDataInstance()->SetBool(HOST_RENDER_STEREO, false);
  Settings().SetBool(HOST_RENDER_STEREO, true);
  host::EvaluateDocument(doc.get());
  EXPECT_EQ(t.GetFloat(ORBELOTAG_STEREO_ASPECT), 0.0);
  EXPECT_EQ(t.GetString(ORBELOTAG_STEREO_ASPECT_LABEL), String(""));
  host::SetActiveDocument(doc.get());
}

}  // namespace
