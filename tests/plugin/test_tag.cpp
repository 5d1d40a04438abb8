/*
 * Checks the camera tag: the values a new tag holds and the order it writes them, the video post
 * it adds, and its expression priority. It also checks what evaluating the document writes into
 * the tag, the camera and the aspect-ratio fields. CameraTag adds a count of this plugin's video
 * posts in the active render data and a shortcut that evaluates the document. Most tests change
 * tag, video post or document settings, call Evaluate and read the tag's container. The last test
 * reinitialises the module from a copied folder with two images removed, then reinitialises it
 * from the original folder before checking results, so later tests load from the normal folder.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>

#include <filesystem>

#include "scene_fixture.h"

namespace {

using plugin_test::Lines;

class CameraTag : public plugin_test::SceneTest {
 protected:
  // Walks the active render data's video-post list and counts entries of this type, so a duplicate
  // insertion would show as 2.
  Int32 VideoPostCount() const {
    Int32 n = 0;
    for (BaseVideoPost* vp = doc->GetActiveRenderData()->GetFirstVideoPost(); vp; vp = vp->GetNext())
      n += vp->GetType() == ID_ORBELOVP;
    return n;
  }
  void Evaluate() { host::EvaluateDocument(doc.get()); }
};

TEST_F(CameraTag, FreshTagDefaults) {
  BaseContainer& t = TagData(AddCamera());
  // Projection defaults to 1, which the pad, aspect and editor-render tests rely on when they
  // leave it unset.
  EXPECT_EQ(t.GetInt32(ORBELOTAG_PROJECTION), 1);
  EXPECT_EQ(t.GetFloat(ORBELOTAG_FISH_FOV), PI);
  EXPECT_FALSE(t.GetBool(ORBELOTAG_PANO_RANGE));
  EXPECT_EQ(t.GetFloat(ORBELOTAG_PANO_FOV), PI2);
  EXPECT_EQ(t.GetFloat(ORBELOTAG_PANO_LAT_LOW), -PI05);
  EXPECT_EQ(t.GetFloat(ORBELOTAG_PANO_LAT_HIGH), PI05);
  EXPECT_EQ(t.GetFloat(ORBELOTAG_CYL_FOV), PI2);
  EXPECT_EQ(t.GetFloat(ORBELOTAG_CYL_HEIGHT), 100.0);
  EXPECT_EQ(t.GetFloat(ORBELOTAG_CYL_RADIUS), 100.0);
  EXPECT_EQ(t.GetFloat(ORBELOTAG_EYE_SEPARATION), 6.5);
  EXPECT_EQ(t.GetFloat(ORBELOTAG_ZERO_PARALLAX), 1000.0);
  EXPECT_EQ(t.GetInt32(ORBELOTAG_CONVERGENCE), 1);
  EXPECT_EQ(t.GetInt32(ORBELOTAG_FISH_TYPE), 0);
  EXPECT_EQ(t.GetInt32(ORBELOTAG_STEREO_METHOD), 2);
  EXPECT_TRUE(t.GetBool(ORBELOTAG_USE_DIRECTION));
  // The z of 0 is read before any evaluation; after one, the next tests show it becomes 1 for
  // projection 1.
  EXPECT_EQ(t.GetVector(ORBELOTAG_XYPAD), Vector(0.5, 0.5, 0));
  EXPECT_EQ(t.GetInt32(ORBELOTAG_PREVIEW_FACE), 5);
  EXPECT_FALSE(t.GetBool(ORBELOTAG_STEREO_FALLOFF));
  EXPECT_EQ(t.GetFloat(ORBELOTAG_STEREO_FALLOFF_VALUE), 0.5);
  EXPECT_EQ(t.GetLink(ORBELOTAG_STEREO_FALLOFF_SHADER, nullptr), nullptr);
  EXPECT_EQ(t.GetInt32(ORBELOTAG_PRESET), 0);
  EXPECT_TRUE(t.GetBool(ORBELOTAG_ENABLE));
  EXPECT_TRUE(t.GetBool(ORBELOTAG_EDITOR_RENDER));
  EXPECT_FALSE(t.GetBool(ORBELOTAG_EDITOR_RENDER_ALT));
}

// Ids must appear in exactly this container order, with the priority entry skipped wherever it
// sits. 1054 and 1053 are out of numeric order, so any change to the order in which defaults are
// written fails here.
TEST_F(CameraTag, WritesItsDefaultsInOrder) {
  const BaseContainer& t = TagData(AddCamera());
  const Int32 order[] = {1000, 1004, 1005, 1006, 1008, 1011, 1012, 1014, 1015, 1017, 1018, 1019, 1020, 1054, 1024,
                         1025, 1026, 1027, 1028, 1029, 1030, 1031, 1032, 1053, 1034, 1035, 1037, 1049, 1050};
  std::vector<Int32> ids;
  for (Int32 i = 0; i < t.GetCount(); ++i)
    if (t.GetIndexId(i) != HOST_EXPRESSION_PRIORITY) ids.push_back(t.GetIndexId(i));
  EXPECT_EQ(ids, std::vector<Int32>(std::begin(order), std::end(order)));
}

// The first tagged camera adds exactly one video post of this type, at the head of the list. A
// second camera leaves the count at 1.
TEST_F(CameraTag, InsertsTheVideoPostOnceAsTheFirst) {
  EXPECT_EQ(VideoPostCount(), 0);
  AddCamera();
  EXPECT_EQ(VideoPostCount(), 1);
  EXPECT_EQ(doc->GetActiveRenderData()->GetFirstVideoPost()->GetType(), ID_ORBELOVP);
  AddCamera();
  EXPECT_EQ(VideoPostCount(), 1);
}

// Alloc returns null while a bare document is active. The fixture's document is made active again
// afterwards so later steps use it.
TEST_F(CameraTag, CannotBeCreatedWithoutRenderSettings) {
  host::DocumentPtr bare(BaseDocument::Alloc());
  host::SetActiveDocument(bare.get());
  EXPECT_EQ(BaseTag::Alloc(ID_ORBELOTAG), nullptr);
  host::SetActiveDocument(doc.get());
}

TEST_F(CameraTag, SetsTheCameraDependentPriority) {
  BaseTag* tag = AddCamera()->GetTag(ID_ORBELOTAG);
  GeData value;
  ASSERT_TRUE(tag->GetParameter(DescID(HOST_EXPRESSION_PRIORITY), value, DESCFLAGS_GET::NONE));
  auto* priority = static_cast<PriorityData*>(value.GetCustomDataType(HOST_DTYPE_PRIORITY));
  ASSERT_NE(priority, nullptr);
  // The priority parameter holds PriorityData whose camera-dependent value reads 1.
  EXPECT_EQ(priority->GetPriorityValue(PRIORITYVALUE_CAMERADEPENDENT).GetInt32(), 1);
}

// Evaluation sets the protect switch to whether the camera has a protection tag, ignoring what was
// written. It sets the pad's z to 1 for projection 1 and 0 for projection 0. It copies the
// document's stereo switch into the camera's stereo mode as 1 or 0.
TEST_F(CameraTag, EvaluationMirrorsProtectionStereoAndPad) {
  BaseObject* cam = AddCamera();
  BaseContainer& t = TagData(cam);
  t.SetBool(ORBELOTAG_PROTECT_CAMERA, true);
  Evaluate();
  EXPECT_FALSE(t.GetBool(ORBELOTAG_PROTECT_CAMERA)) << "no protection tag on the camera";
  cam->InsertTag(BaseTag::Alloc(Tprotection));
  t.SetBool(ORBELOTAG_PROTECT_CAMERA, false);
  Evaluate();
  EXPECT_TRUE(t.GetBool(ORBELOTAG_PROTECT_CAMERA));

  EXPECT_EQ(t.GetVector(ORBELOTAG_XYPAD).z, 1.0);
  t.SetInt32(ORBELOTAG_PROJECTION, 0);
  Evaluate();
  EXPECT_EQ(t.GetVector(ORBELOTAG_XYPAD).z, 0.0);

  Settings().SetBool(HOST_RENDER_STEREO, true);
  Evaluate();
  EXPECT_EQ(cam->GetDataInstance()->GetInt32(HOST_CAMERA_STEREO_MODE), 1);
  Settings().SetBool(HOST_RENDER_STEREO, false);
  Evaluate();
  EXPECT_EQ(cam->GetDataInstance()->GetInt32(HOST_CAMERA_STEREO_MODE), 0);
}

// Each row evaluates one setup and checks the mono and stereo ratios with their labels. Projection
// 0 at 2π by π gives 2.0 labelled 2:1, and stereo output 1 with orientation 0 doubles it to 4:1
// (horizontal). With the range on, π by π/2 also gives 2.0 but is labelled custom; with the range
// off, the same extents give 2:1. Layout 7 and projection 4 give 0 and empty labels. Without
// stereo, the stereo ratio and label stay empty.
TEST_F(CameraTag, AspectRatiosAndLabels) {
  struct Case {
    Int32 projection;
    Int32 layout;
    Bool range;
    Float fov, low, high;
    Bool stereo;
    Int32 output, orientation;
    Float mono;
    const char* monoLabel;
    Float stereoRatio;
    const char* stereoLabel;
  };
  const Float kPi = PI;
  const Case cases[] = {
      {1, 0, false, PI2, -PI05, PI05, false, 0, 0, 1.0, "1:1 ", 0.0, ""},
      {0, 0, true, kPi, -kPi / 4, kPi / 4, false, 0, 0, 2.0, " (custom)", 0.0, ""},
      {0, 0, false, kPi, -kPi / 4, kPi / 4, false, 0, 0, 2.0, "2:1 ", 0.0, ""},
      {0, 0, true, PI2, -PI05, PI05, true, 1, 0, 2.0, "2:1 ", 4.0, "4:1 (horizontal)"},
      {0, 0, true, kPi, -kPi / 4, kPi / 4, true, 1, 0, 2.0, " (custom)", 4.0, " (horizontal)"},
      {3, 2, false, PI2, -PI05, PI05, true, 1, 1, 6.0, "6:1 (horizontal)", 3.0, "6:2 (vertical)"},
      {3, 5, false, PI2, -PI05, PI05, true, 0, 0, 2.0 / 3.0, "2:3 (vertical)", 2.0 / 3.0, "2:3 (merged)"},
      {3, 0, false, PI2, -PI05, PI05, false, 0, 0, 4.0 / 3.0, "4:3 (cross horizontal)", 0.0, ""},
      {3, 1, false, PI2, -PI05, PI05, true, 1, 0, 0.75, "3:4 (cross vertical)", 1.5, "6:4 (horizontal)"},
      {3, 3, false, PI2, -PI05, PI05, true, 3, 0, 1.5, "3:2 (horizontal)", 1.5, "3:2 (single channel)"},
      {3, 4, false, PI2, -PI05, PI05, true, 1, 1, 1.0 / 6.0, "1:6 (vertical)", 1.0 / 12.0, "1:12 (vertical)"},
      {3, 6, false, PI2, -PI05, PI05, true, 2, 0, 1.0, "1:1 (single channel)", 1.0, "1:1 (merged)"},
      {3, 7, false, PI2, -PI05, PI05, true, 1, 0, 0.0, "", 0.0, ""},
      {1, 0, false, PI2, -PI05, PI05, true, 1, 1, 1.0, "1:1 ", 0.5, "1:2 (vertical)"},
      {1, 0, false, PI2, -PI05, PI05, true, 1, 2, 1.0, "1:1 ", 1.0, "1:1 (merged)"},
      {2, 0, false, PI2, -PI05, PI05, false, 0, 0, PI2, " (custom)", 0.0, ""},
      {4, 0, false, PI2, -PI05, PI05, true, 1, 0, 0.0, "", 0.0, ""},
  };
  BaseContainer& t = TagData(AddCamera());
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "projection " << c.projection << " layout " << c.layout << " output "
                                      << c.output << "/" << c.orientation);
    t.SetInt32(ORBELOTAG_PROJECTION, c.projection);
    t.SetBool(ORBELOTAG_PANO_RANGE, c.range);
    t.SetFloat(ORBELOTAG_PANO_FOV, c.fov);
    t.SetFloat(ORBELOTAG_PANO_LAT_LOW, c.low);
    t.SetFloat(ORBELOTAG_PANO_LAT_HIGH, c.high);
    VideoPostData().SetInt32(ORBELOVP_CUBE_LAYOUT, c.layout);
    VideoPostData().SetInt32(ORBELOVP_STEREO_OUTPUT, c.output);
    VideoPostData().SetInt32(ORBELOVP_SBS_ORIENTATION, c.orientation);
    Settings().SetBool(HOST_RENDER_STEREO, c.stereo);
    Evaluate();
    EXPECT_NEAR(t.GetFloat(ORBELOTAG_ASPECT), c.mono, 1e-12);
    EXPECT_EQ(t.GetString(ORBELOTAG_ASPECT_LABEL).GetStdString(), c.monoLabel);
    EXPECT_NEAR(t.GetFloat(ORBELOTAG_STEREO_ASPECT), c.stereoRatio, 1e-12);
    EXPECT_EQ(t.GetString(ORBELOTAG_STEREO_ASPECT_LABEL).GetStdString(), c.stereoLabel);
    // The vertical extent written is high minus low when the range switch is on, otherwise π.
    EXPECT_EQ(t.GetFloat(ORBELOTAG_PANO_VFOV), c.range ? c.high - c.low : PI);
  }
}

// A zero cylinder height gives ratio 0 and an empty label. Equal latitude bounds likewise give
// ratio 0.
TEST_F(CameraTag, DegenerateExtentsGiveNoRatio) {
  BaseContainer& t = TagData(AddCamera());
  t.SetInt32(ORBELOTAG_PROJECTION, 2);
  t.SetFloat(ORBELOTAG_CYL_HEIGHT, 0.0);
  Evaluate();
  EXPECT_EQ(t.GetFloat(ORBELOTAG_ASPECT), 0.0);
  EXPECT_EQ(t.GetString(ORBELOTAG_ASPECT_LABEL).GetStdString(), "");
  t.SetInt32(ORBELOTAG_PROJECTION, 0);
  t.SetBool(ORBELOTAG_PANO_RANGE, true);
  t.SetFloat(ORBELOTAG_PANO_LAT_LOW, 0.2);
  t.SetFloat(ORBELOTAG_PANO_LAT_HIGH, 0.2);
  Evaluate();
  EXPECT_EQ(t.GetFloat(ORBELOTAG_ASPECT), 0.0);
}

// Fields of view a scene can hold but no lens has: never a full panorama, and no overflow
// on the way (the sanitizer build checks float-to-int conversions).
TEST_F(CameraTag, NonFiniteOrHugeFieldOfViewIsNoFullPanorama) {
  BaseContainer& t = TagData(AddCamera());
  t.SetInt32(ORBELOTAG_PROJECTION, 0);
  t.SetBool(ORBELOTAG_PANO_RANGE, true);
  // With the range on, none of these widths may produce a label containing 2:1.
  for (const Float fov : {std::nan(""), HUGE_VAL, -HUGE_VAL, 1e300, -1e300}) {
    SCOPED_TRACE(fov);
    t.SetFloat(ORBELOTAG_PANO_FOV, fov);
    Evaluate();
    EXPECT_EQ(t.GetString(ORBELOTAG_ASPECT_LABEL).GetStdString().find("2:1"), std::string::npos);
  }
}

// With the video post disabled, evaluation writes 0 to both ratios and empties the label. It still
// writes the vertical extent: 0.5 - (-1.0) = 1.5.
TEST_F(CameraTag, DisabledVideoPostClearsTheRatios) {
  BaseContainer& t = TagData(AddCamera());
  VideoPostNode()->SetBit(BIT_VPDISABLED);
  t.SetBool(ORBELOTAG_PANO_RANGE, true);
  t.SetFloat(ORBELOTAG_PANO_LAT_LOW, -1.0);
  t.SetFloat(ORBELOTAG_PANO_LAT_HIGH, 0.5);
  Settings().SetBool(HOST_RENDER_STEREO, true);
  Evaluate();
  EXPECT_EQ(t.GetFloat(ORBELOTAG_ASPECT), 0.0);
  EXPECT_EQ(t.GetFloat(ORBELOTAG_STEREO_ASPECT), 0.0);
  EXPECT_EQ(t.GetString(ORBELOTAG_ASPECT_LABEL).GetStdString(), "");
  EXPECT_EQ(t.GetFloat(ORBELOTAG_PANO_VFOV), 1.5) << "the vertical extent is still written";
}

// A plug-in folder without the off icon and a side image: a tag that is made reports both,
// in the order it loads them; a tag that cannot be made, for want of render settings to put
// the video post into, fails before it loads any image.
TEST_F(CameraTag, MissingImagesAreReportedByATagThatIsMadeOnly) {
  namespace fs = std::filesystem;
  AddCamera();
  // The process id keeps concurrent test processes out of each other's folder. Any copy left by an
  // earlier run is removed first.
  const fs::path copy = fs::temp_directory_path() / ("orbelo_tag_missing_image_" + std::to_string(getpid()));
  fs::remove_all(copy);
  fs::copy(PLUGIN_FOLDER, copy, fs::copy_options::recursive);
  fs::remove(copy / "res" / "orbelotag_off.tif");
  fs::remove(copy / "res" / "side_U.png");
  // Ending and reinitialising the module with the copy's path makes it load its images from there.
  c4d_main(C4DPL_ACTION_END, nullptr, nullptr, nullptr);
  const std::string folder = copy.string();
  C4DHostInterface moved{plugin_test::ModuleEnvironment::kApiVersion, folder.c_str()};
  ASSERT_EQ(c4d_main(C4DPL_ACTION_INIT, &moved, nullptr, nullptr), 1);
  // The bare document makes Alloc refuse; the console is cleared just before it, so refusedLines
  // holds only what the refused Alloc printed.
  host::DocumentPtr bare(BaseDocument::Alloc());
  host::SetActiveDocument(bare.get());
  host::ClearConsole();
  BaseTag* refused = BaseTag::Alloc(ID_ORBELOTAG);
  const std::vector<std::string> refusedLines = Lines();
  host::SetActiveDocument(doc.get());
  host::ClearConsole();
  BaseTag* tag = BaseTag::Alloc(ID_ORBELOTAG);
  const std::vector<std::string> lines = Lines();
  // The original module is reinitialised and the system-init message sent again before the
  // captured results are checked.
  c4d_main(C4DPL_ACTION_END, nullptr, nullptr, nullptr);
  C4DHostInterface original{plugin_test::ModuleEnvironment::kApiVersion, PLUGIN_FOLDER};
  ASSERT_EQ(c4d_main(C4DPL_ACTION_INIT, &original, nullptr, nullptr), 1);
  ASSERT_TRUE(PluginMessage(C4DPL_INIT_SYS, nullptr));
  EXPECT_EQ(refused, nullptr);
  EXPECT_EQ(refusedLines, std::vector<std::string>{});
  ASSERT_NE(tag, nullptr);
  BaseTag::Free(tag);
  fs::remove_all(copy);
  // Builds the expected error line for an image in the copy; only the path's text is used, so
  // removing the copy first does not matter.
  const auto missing = [&](const char* name) {
    return "--- Orbelo: >>> ERROR bmp not exist [" + (copy / "res" / name).string() + "]";
  };
  EXPECT_EQ(lines, (std::vector<std::string>{missing("orbelotag_off.tif"), missing("side_U.png")}));
}

}  // namespace
