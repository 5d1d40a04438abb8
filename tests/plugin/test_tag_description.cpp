// The camera tag in the attribute manager, driven through the host's parameter path.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include "attributes.h"
#include "scene_fixture.h"

namespace {

using plugin_test::Lines;

// The fixture loads the descriptions and makes every host question answer no. It adds a camera and
// takes its ID_ORBELOTAG tag, then evaluates once. Requests and console lines made during setup
// are cleared, so each test sees only its own.
class TagAttributes : public plugin_test::SceneTest {
 protected:
  void SetUp() override {
    SceneTest::SetUp();
    host::LoadDescriptions(PLUGIN_FOLDER);
    host::SetMessageAnswer(false);
    // ChangeNotice expects the render settings to be named "Main".
    doc->GetActiveRenderData()->SetName("Main");
    camera = AddCamera();
    tag = camera->GetTag(ID_ORBELOTAG);
    // The document is evaluated before clearing, so requests from the first evaluation are not
    // counted.
    host::EvaluateDocument(doc.get());
    host::ClearRequests();
    host::ClearConsole();
  }
  void TearDown() override {
    // The answer is host state, so a test that answered yes is reset before the base teardown.
    host::SetMessageAnswer(false);
    SceneTest::TearDown();
  }
  BaseContainer& Tag() const { return *tag->GetDataInstance(); }
  // This goes through the user-interaction path. A refused set fails the test, but ASSERT_TRUE
  // returns only from this helper.
  void Set(Int32 id, const GeData& v) { ASSERT_TRUE(host::SetParameterAsUser(tag, id, v)); }
  // The whole node is described on each call, so the result reflects container values set just
  // before. An unknown id adds a failure and yields a default element.
  host::DescribedElement Element(Int32 id) const {
    std::vector<host::DescribedElement> elements;
    std::string error;
    EXPECT_TRUE(host::DescribeNode(tag, elements, error)) << error;
    for (const auto& e : elements)
      if (e.id == id) return e;
    ADD_FAILURE() << "no element " << id;
    return {};
  }
  std::vector<std::string> RequestLines() const {
    std::vector<std::string> lines;
    for (const auto& r : host::Requests()) lines.push_back(r.line);
    return lines;
  }
  void SetRenderSize(Float w, Float h) {
    Settings().SetFloat(HOST_RENDER_WIDTH, w);
    Settings().SetFloat(HOST_RENDER_HEIGHT, h);
  }
  // The change message, without data, that tells the render settings of a new resolution.
  static std::string ChangeNotice() {
    // The name in this line must match the one SetUp gives the active render settings.
    return "node message: 7 to render settings \"Main\"";
  }

  BaseObject* camera = nullptr;
  BaseTag* tag = nullptr;
};

// cameraSwitchOff means the camera container's 1007 must read false after the preset. outsideMode
// is the ORBELOVP_OUTSIDE_MODE expected afterwards.
struct PresetCase {
  Int32 preset;
  bool cameraSwitchOff;
  Int32 outsideMode;
};

// Fisheye and little planet switch 1007 off, and the cube map leaves it on. Only little planet
// sets outside mode 2.
TEST_F(TagAttributes, PresetEffectsThroughTheParameterPath) {
  const PresetCase cases[] = {{ID_ORBELOCREATE_FISHEYE, true, 0},
                              {ID_ORBELOCREATE_CUBEMAP, false, 0},
                              {ID_ORBELOCREATE_LITTLEPLANET, true, 2}};
  for (const PresetCase& c : cases) {
    SCOPED_TRACE(c.preset);
    // Both values are reset each round, so each outcome comes from that round's preset alone.
    camera->GetDataInstance()->SetBool(1007, true);
    VideoPostData().SetInt32(ORBELOVP_OUTSIDE_MODE, 0);
    // As a create command sets it: the plain parameter path, no user interaction.
    ASSERT_TRUE(tag->SetParameter(DescID(ORBELOTAG_PRESET), GeData(c.preset), DESCFLAGS_SET::NONE));
    EXPECT_EQ(camera->GetDataInstance()->GetBool(1007), !c.cameraSwitchOff);
    EXPECT_EQ(VideoPostData().GetInt32(ORBELOVP_OUTSIDE_MODE), c.outsideMode);
  }
}

// pad is the vector written to ORBELOTAG_XYPAD, and stored is what the tag holds after the set.
struct PadCase {
  const char* name;
  Int32 projection;
  Int32 fishType;
  Vector pad;
  Float pitch;
  Float heading;
  Vector stored;
};

// For a panorama, x 0.75 gives heading PI05, x 0 gives PI, and y 0.25 gives pitch PI/4. For a
// fish, x 0.75 gives heading PI/4. For a dome, x 0.75 gives pitch PI/4 and heading PI05. A pad of
// (-1, -1) resets to the centre, or to the lower edge for a dome, with both angles at 0.
TEST_F(TagAttributes, PadPointBecomesPitchAndHeading) {
  const PadCase cases[] = {
      {"panorama right", 0, 0, {0.75, 0.5, 0}, 0.0, PI05, {0.75, 0.5, 0}},
      {"panorama up", 0, 0, {0.5, 0.25, 0}, PI / 4, 0.0, {0.5, 0.25, 0}},
      {"panorama behind", 0, 0, {0.0, 0.5, 0}, 0.0, PI, {0.0, 0.5, 0}},
      {"fish right", 1, 0, {0.75, 0.5, 1}, 0.0, PI / 4, {0.75, 0.5, 1}},
      {"dome right", 1, 1, {0.75, 0.5, 1}, PI / 4, PI05, {0.75, 0.5, 1}},
      {"fish centre", 1, 0, {0.5, 0.5, 1}, 0.0, 0.0, {0.5, 0.5, 1}},
      {"dome lower edge", 1, 1, {0.5, 1.0, 1}, 0.0, 0.0, {0.5, 1.0, 1}},
      {"dome reset", 1, 1, {-1, -1, 1}, 0.0, 0.0, {0.5, 1.0, 1}},
      {"panorama reset", 0, 0, {-1, -1, 0}, 0.0, 0.0, {0.5, 0.5, 0}},
  };
  for (const PadCase& c : cases) {
    SCOPED_TRACE(c.name);
    Tag().SetInt32(ORBELOTAG_PROJECTION, c.projection);
    Tag().SetInt32(ORBELOTAG_FISH_TYPE, c.fishType);
    // The 9.0 seeds show that both angles were written, even where the expected value is 0.
    Tag().SetFloat(ORBELOTAG_DIRECTION_PITCH, 9.0);
    Tag().SetFloat(ORBELOTAG_DIRECTION_HEADING, 9.0);
    host::ClearRequests();
    Set(ORBELOTAG_XYPAD, GeData(c.pad));
    EXPECT_NEAR(Tag().GetFloat(ORBELOTAG_DIRECTION_PITCH), c.pitch, 1e-12);
    EXPECT_NEAR(Tag().GetFloat(ORBELOTAG_DIRECTION_HEADING), c.heading, 1e-12);
    EXPECT_EQ(Tag().GetVector(ORBELOTAG_XYPAD), c.stored);
    // Each pad set leads to exactly one full redraw and no other request.
    EXPECT_EQ(RequestLines(), std::vector<std::string>{"redraw: full"});
  }
}

struct LatitudeCase {
  Int32 setId;
  Float low;
  Float high;
  Float expectLow;
  Float expectHigh;
};

// A user set keeps low at least one degree below high, within plus or minus PI05. Low 0.5 over
// high 0.3 becomes 0.3 - degree. Low 1.6 under high PI05 becomes PI05 - degree. High -1.6 over low
// -PI05 becomes -PI05 + degree. A pair already far enough apart stays as it is.
TEST_F(TagAttributes, LatitudesKeepOneDegreeApart) {
  const Float degree = 0.0174532923847437;
  const LatitudeCase cases[] = {
      {ORBELOTAG_PANO_LAT_LOW, 0.5, 0.3, 0.3 - degree, 0.3},
      {ORBELOTAG_PANO_LAT_LOW, 1.6, PI05, PI05 - degree, PI05},
      {ORBELOTAG_PANO_LAT_HIGH, -PI05, -1.6, -PI05, -PI05 + degree},
      {ORBELOTAG_PANO_LAT_LOW, -0.2, 0.3, -0.2, 0.3},
  };
  for (const LatitudeCase& c : cases) {
    Tag().SetFloat(ORBELOTAG_PANO_LAT_LOW, c.low);
    Tag().SetFloat(ORBELOTAG_PANO_LAT_HIGH, c.high);
    // The value set equals the one already stored, so any change comes from the spacing rule.
    Set(c.setId, GeData(c.setId == ORBELOTAG_PANO_LAT_LOW ? c.low : c.high));
    EXPECT_NEAR(Tag().GetFloat(ORBELOTAG_PANO_LAT_LOW), c.expectLow, 1e-15);
    EXPECT_NEAR(Tag().GetFloat(ORBELOTAG_PANO_LAT_HIGH), c.expectHigh, 1e-15);
  }
}

// Setting the switch twice leaves one protection tag, first in the camera's chain. Clearing it
// removes the tag.
TEST_F(TagAttributes, ProtectionTagAddedOnceAndRemoved) {
  auto count = [this] {
    Int32 n = 0;
    for (BaseTag* t = camera->GetFirstTag(); t; t = t->GetNext()) n += t->GetType() == Tprotection;
    return n;
  };
  Set(ORBELOTAG_PROTECT_CAMERA, GeData(true));
  Set(ORBELOTAG_PROTECT_CAMERA, GeData(true));
  EXPECT_EQ(count(), 1);
  EXPECT_EQ(camera->GetFirstTag()->GetType(), Tprotection);
  Set(ORBELOTAG_PROTECT_CAMERA, GeData(false));
  EXPECT_EQ(count(), 0);
}

// question says whether a yes/no question must be asked. Otherwise the single request is the
// unchanged-resolution notice.
struct ResolutionCase {
  const char* name;
  Int32 projection;
  Float width;
  Float height;
  Int32 button;
  bool yes;
  Float expectWidth;
  Float expectHeight;
  bool question;
};

// For a fish (1:1) at 1920 x 1080, height gives 1920 x 1920, width gives 1080 x 1080, and no
// changes nothing. A 2:1 panorama at 2000 x 1000 is already right. 1001 / 2 = 500.5 rounds up to
// 501. A zero height, an infinite width, or a result past Int32 changes nothing and gives the
// notice.
TEST_F(TagAttributes, ResolutionButtons) {
  const ResolutionCase cases[] = {
      {"fish height, yes", 1, 1920, 1080, ORBELOTAG_SET_HEIGHT, true, 1920, 1920, true},
      {"fish width, yes", 1, 1920, 1080, ORBELOTAG_SET_WIDTH, true, 1080, 1080, true},
      {"fish height, no", 1, 1920, 1080, ORBELOTAG_SET_HEIGHT, false, 1920, 1080, true},
      {"panorama already 2:1", 0, 2000, 1000, ORBELOTAG_SET_HEIGHT, true, 2000, 1000, false},
      {"panorama already 2:1, width", 0, 2000, 1000, ORBELOTAG_SET_WIDTH, true, 2000, 1000, false},
      {"half rounds up", 0, 1001, 1000, ORBELOTAG_SET_HEIGHT, true, 1001, 501, true},
      {"zero height", 1, 1920, 0, ORBELOTAG_SET_HEIGHT, true, 1920, 0, false},
      {"infinite width", 1, INFINITY, 1080, ORBELOTAG_SET_WIDTH, true, INFINITY, 1080, false},
      {"result beyond Int32", 1, 3e9, 1080, ORBELOTAG_SET_HEIGHT, true, 3e9, 1080, false},
  };
  for (const ResolutionCase& c : cases) {
    SCOPED_TRACE(c.name);
    Tag().SetInt32(ORBELOTAG_PROJECTION, c.projection);
    // Evaluating lets the tag take the new projection's ratio before the press.
    host::EvaluateDocument(doc.get());
    SetRenderSize(c.width, c.height);
    host::SetMessageAnswer(c.yes);
    host::ClearRequests();
    host::ClearConsole();
    EXPECT_TRUE(host::PressButton(tag, c.button));
    EXPECT_EQ(Settings().GetFloat(HOST_RENDER_WIDTH), c.expectWidth);
    EXPECT_EQ(Settings().GetFloat(HOST_RENDER_HEIGHT), c.expectHeight);
    const std::vector<std::string> requests = RequestLines();
    ASSERT_FALSE(requests.empty());
    // Only an accepted change is told to the render settings, after the question.
    if (c.question && c.yes) {
      EXPECT_EQ(requests, (std::vector<std::string>{requests[0], ChangeNotice()}));
    } else {
      EXPECT_EQ(requests.size(), 1u);
    }
    const std::string& line = requests[0];
    if (!c.question) {
      EXPECT_EQ(line, "message: " + GeLoadString(IDS_SETRES_SAME).GetStdString());
      // The notice prints nothing to the console.
      EXPECT_TRUE(Lines().empty());
    }
  }
}

// After a yes, the question reads both sizes and aspects. A console line follows except under
// ORBELO_LEGACY_API. One event is added.
TEST_F(TagAttributes, ResolutionQuestionAndConsoleLine) {
  SetRenderSize(1920, 1080);
  host::SetMessageAnswer(true);
  const Int32 events = host::EventAddCount();
  host::PressButton(tag, ORBELOTAG_SET_HEIGHT);
  ASSERT_EQ(host::Requests().size(), 2u);
  EXPECT_EQ(host::Requests()[0].line,
            "message: Change the render resolution from 1920 x 1080 (aspect 1.778) to 1920 x 1920 (aspect 1.000)? -> yes");
#ifdef ORBELO_LEGACY_API
  EXPECT_TRUE(Lines().empty());
#else
  EXPECT_EQ(Lines(), std::vector<std::string>{"--- Orbelo: SET RES [1920,1080] > [1920,1920] aspect [1.778]"});
#endif
  // The render settings hear of the change after the console line.
  EXPECT_EQ(host::Requests()[1].line, ChangeNotice());
  // A console index equal to the console line count means the notice was recorded after every
  // console line.
  EXPECT_EQ(host::Requests()[1].consoleIndex, Lines().size());
  EXPECT_EQ(host::EventAddCount(), events + 1);
}

TEST_F(TagAttributes, QuestionResourceWithOtherConversionsIsNotUsed) {
  // The process id keeps runs in separate directories.
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("orbelo_strings_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  for (const char* hostile : {"%s %n %d", "%d %d %f %d %d %f %s", "%*d %d %f %d %d %f", "%ld %d %f %d %d %f"}) {
    SCOPED_TRACE(hostile);
    std::ofstream(dir / "strings.json") << nlohmann::json{{"10012", hostile}, {"10013", "same"}}.dump();
    // Resources are reloaded from the temporary directory, so the press reads the written strings.
    ASSERT_TRUE(g_resource.Init(Filename(dir.string())));
    SetRenderSize(1920, 1080);
    host::ClearRequests();
    host::PressButton(tag, ORBELOTAG_SET_HEIGHT);
    ASSERT_EQ(host::Requests().size(), 1u);
    // The default wording is used for every candidate. The answer is no because of SetUp, so no
    // change notice follows.
    EXPECT_EQ(host::Requests()[0].line,
              "message: Change the render resolution from 1920 x 1080 (aspect 1.778) to 1920 x 1920 (aspect 1.000)? -> no");
  }
  std::filesystem::remove_all(dir);
  // The plugin's own strings are restored for later tests.
  ASSERT_TRUE(g_resource.Init(GeGetPluginResourcePath()));
}

// A user set lands in the render settings, not the tag. The tag's GetParameter reports the render
// settings' value.
TEST_F(TagAttributes, StereoSwitchMirrorsTheRenderSettings) {
  Set(ORBELOTAG_STEREO, GeData(true));
  EXPECT_TRUE(Settings().GetBool(HOST_RENDER_STEREO));
  EXPECT_FALSE(Tag().GetBool(ORBELOTAG_STEREO));
  GeData value;
  ASSERT_TRUE(tag->GetParameter(DescID(ORBELOTAG_STEREO), value, DESCFLAGS_GET::NONE));
  EXPECT_TRUE(value.GetBool());

  // A tag in no document: no render settings took the value, so the tag keeps it.
  BaseTag* loose = BaseTag::Alloc(ID_ORBELOTAG);
  ASSERT_NE(loose, nullptr);
  ASSERT_TRUE(loose->SetParameter(DescID(ORBELOTAG_STEREO), GeData(true), DESCFLAGS_SET::USERINTERACTION));
  EXPECT_TRUE(loose->GetDataInstance()->GetBool(ORBELOTAG_STEREO));
  ASSERT_TRUE(loose->GetParameter(DescID(ORBELOTAG_STEREO), value, DESCFLAGS_GET::NONE));
  EXPECT_TRUE(value.GetBool());
  // The loose tag was never inserted anywhere, so the test frees it.
  BaseTag::Free(loose);
}

// Both video-post mirrors land only in the video post data. Eye separation, zero parallax and
// convergence are copied to the camera, and convergence 5 gives placement 1. The tag also keeps
// its eye separation. A new projection marks the video post description dirty.
TEST_F(TagAttributes, MirrorsAndCameraCopies) {
  Set(ORBELOTAG_VP_SWITCH, GeData(true));
  Set(ORBELOTAG_VP_VALUE, GeData(Int32(7)));
  EXPECT_TRUE(VideoPostData().GetBool(ORBELOVP_SWITCH));
  EXPECT_EQ(VideoPostData().GetInt32(ORBELOVP_VALUE), 7);
  EXPECT_FALSE(Tag().GetBool(ORBELOTAG_VP_SWITCH));
  Set(ORBELOTAG_EYE_SEPARATION, GeData(8.0));
  Set(ORBELOTAG_ZERO_PARALLAX, GeData(500.0));
  Set(ORBELOTAG_CONVERGENCE, GeData(Int32(5)));
  const BaseContainer& cam = *camera->GetDataInstance();
  EXPECT_EQ(cam.GetFloat(HOST_CAMERA_EYE_SEPARATION), 8.0);
  EXPECT_EQ(cam.GetFloat(HOST_CAMERA_ZERO_PARALLAX), 500.0);
  EXPECT_EQ(cam.GetInt32(HOST_CAMERA_STEREO_PLACEMENT), 1);
  EXPECT_EQ(Tag().GetFloat(ORBELOTAG_EYE_SEPARATION), 8.0);
  const UInt32 dirty = VideoPostNode()->GetDirty(DIRTYFLAGS::DESCRIPTION);
  Set(ORBELOTAG_PROJECTION, GeData(Int32(3)));
  EXPECT_GT(VideoPostNode()->GetDirty(DIRTYFLAGS::DESCRIPTION), dirty);
}

// Only the group of the current projection is shown. The fish type is shown only for projection 1.
TEST_F(TagAttributes, HidingAndLabels) {
  for (Int32 projection = 0; projection < 4; ++projection) {
    Tag().SetInt32(ORBELOTAG_PROJECTION, projection);
    EXPECT_EQ(Element(ORBELOTAG_GROUP_PANO).hidden, projection != 0);
    EXPECT_EQ(Element(ORBELOTAG_GROUP_FISH).hidden, projection != 1);
    EXPECT_EQ(Element(ORBELOTAG_FISH_TYPE).hidden, projection != 1);
    EXPECT_EQ(Element(ORBELOTAG_GROUP_CYL).hidden, projection != 2);
    EXPECT_EQ(Element(ORBELOTAG_GROUP_CUBE).hidden, projection != 3);
  }
  EXPECT_EQ(Element(ORBELOTAG_ASPECT_TEXT).label, "4:3 (cross horizontal)");
  EXPECT_TRUE(Element(ORBELOTAG_HIDDEN).hidden);
  EXPECT_TRUE(Element(ORBELOTAG_VP_STATE_INFO).hidden);
  EXPECT_FALSE(Element(ORBELOTAG_XYPAD).hidden);
  // The XY pad is hidden once direction is off.
  Tag().SetBool(ORBELOTAG_USE_DIRECTION, false);
  EXPECT_TRUE(Element(ORBELOTAG_XYPAD).hidden);
}

// With the falloff on but stereo off, all listed elements are disabled. Stereo enables the subset
// in the second list. Convergence 0 disables zero parallax.
TEST_F(TagAttributes, EnablingFollowsStereoAndTheVideoPost) {
  Tag().SetBool(ORBELOTAG_STEREO_FALLOFF, true);
  for (Int32 id : {1025, 1026, 1027, 1028, 1029, 1030, 1031, 1032, 1033, 1034, 1035, 1036, 1037, 1038, 1053})
    EXPECT_FALSE(Element(id).enabled) << id;
  Settings().SetBool(HOST_RENDER_STEREO, true);
  for (Int32 id : {1025, 1026, 1027, 1030, 1031, 1034, 1035, 1037, 1053}) EXPECT_TRUE(Element(id).enabled) << id;
  Tag().SetInt32(ORBELOTAG_CONVERGENCE, 0);
  EXPECT_FALSE(Element(ORBELOTAG_ZERO_PARALLAX).enabled);

  // A disabled video post disables every element and shows its state info.
  VideoPostNode()->SetBit(BIT_VPDISABLED);
  std::vector<host::DescribedElement> elements;
  std::string error;
  ASSERT_TRUE(host::DescribeNode(tag, elements, error));
  for (const auto& e : elements) EXPECT_FALSE(e.enabled) << e.id;
  EXPECT_FALSE(Element(ORBELOTAG_VP_STATE_INFO).hidden);
}

TEST_F(TagAttributes, FalloffBitmapIsSolidRed) {
  const host::BitmapPtr bmp = host::ButtonBitmap(tag, ORBELOTAG_FALLOFF_BITMAP);
  ASSERT_TRUE(bmp);
  ASSERT_EQ(bmp->GetBw(), 50);
  ASSERT_EQ(bmp->GetBh(), 50);
  for (Int32 y = 0; y < 50; ++y)
    for (Int32 x = 0; x < 50; ++x) {
      UInt32 r = 0, g = 0, b = 0;
      bmp->GetPixel(x, y, &r, &g, &b);
      // The sum is 255 only for red 255 with green and blue 0, given channels of at most 255.
      ASSERT_EQ(r + 1000 * g + 1000000 * b, 255u) << x << "," << y;
    }
  // Only the falloff button has a bitmap. The XY pad returns none.
  EXPECT_FALSE(host::ButtonBitmap(tag, ORBELOTAG_XYPAD));
}

// Each icon is 32 x 32. A camera with render mode off gets a different bitmap. Turning the mode
// back on returns the same pointer as before. A disabled tag shows the off icon.
TEST_F(TagAttributes, CustomIconFollowsTheSwitchAndTheRenderMode) {
  auto icon = [this] {
    IconData data;
    GetCustomIconData request{&data, false};
    EXPECT_TRUE(tag->Message(MSG_GETCUSTOMICON, &request));
    EXPECT_TRUE(request.filled);
    EXPECT_EQ(data.w, 32);
    EXPECT_EQ(data.h, 32);
    return data.bmp;
  };
  BaseBitmap* on = icon();
  camera->SetRenderMode(MODE_OFF);
  BaseBitmap* off = icon();
  EXPECT_NE(on, off);
  camera->SetRenderMode(MODE_ON);
  EXPECT_EQ(icon(), on);
  Tag().SetBool(ORBELOTAG_ENABLE, false);
  EXPECT_EQ(icon(), off);
}

TEST_F(TagAttributes, UndoNotice) {
  DocumentInfoData undo{MSG_DOCUMENTINFO_TYPE_UNDO, doc.get()};
  DocumentInfoData other{1, doc.get()};
  // Both messages succeed. Only the undo type prints, and only outside ORBELO_LEGACY_API.
  EXPECT_TRUE(tag->Message(MSG_DOCUMENTINFO, &other));
  EXPECT_TRUE(tag->Message(MSG_DOCUMENTINFO, &undo));
#ifdef ORBELO_LEGACY_API
  EXPECT_TRUE(Lines().empty());
#else
  EXPECT_EQ(Lines(), std::vector<std::string>{"--- Orbelo: UNDO!"});
#endif
}

TEST_F(TagAttributes, RenderSettingsButtons) {
  // The cube's button records one command.
  EXPECT_TRUE(host::PressButton(tag, ORBELOTAG_CUBE_RENDERSETTINGS));
  EXPECT_EQ(RequestLines(), std::vector<std::string>{"command: 12161"});
  BaseTag* loose = BaseTag::Alloc(ID_ORBELOTAG);
  ASSERT_NE(loose, nullptr);
  host::DocumentPtr bare(BaseDocument::Alloc());
  // With a bare active document, a loose tag's fish button press returns false.
  host::SetActiveDocument(bare.get());
  EXPECT_FALSE(host::PressButton(loose, ORBELOTAG_FISH_RENDERSETTINGS));
  // The fixture's document is made active again before the tag is freed.
  host::SetActiveDocument(doc.get());
  BaseTag::Free(loose);
}

}  // namespace
