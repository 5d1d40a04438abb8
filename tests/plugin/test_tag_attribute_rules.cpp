// The camera tag's attribute rules element by element: which elements are editable for which
// projection and ratios, what marks the video post for a new layout, the resolution buttons
// under stereo, and the reactions that follow a set parameter at once.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "attributes.h"
#include "scene_fixture.h"

namespace {

class TagRules : public plugin_test::SceneTest {
 protected:
  void SetUp() override {
    SceneTest::SetUp();
    host::LoadDescriptions(PLUGIN_FOLDER);
    host::SetMessageAnswer(false);
    camera = AddCamera();
    tag = camera->GetTag(ID_ORBELOTAG);
    host::EvaluateDocument(doc.get());
    host::ClearRequests();
    host::ClearConsole();
  }
  void TearDown() override {
    host::SetMessageAnswer(false);
    SceneTest::TearDown();
  }
  BaseContainer& Tag() const { return *tag->GetDataInstance(); }
  // Element id to whether the attribute manager lets the user edit it.
  std::map<Int32, bool> Enabled() const {
    std::vector<host::DescribedElement> elements;
    std::string error;
    EXPECT_TRUE(host::DescribeNode(tag, elements, error)) << error;
    std::map<Int32, bool> enabled;
    for (const auto& e : elements) enabled[e.id] = e.enabled;
    return enabled;
  }
  void SetRenderSize(Float w, Float h) {
    Settings().SetFloat(HOST_RENDER_WIDTH, w);
    Settings().SetFloat(HOST_RENDER_HEIGHT, h);
  }

  BaseObject* camera = nullptr;
  BaseTag* tag = nullptr;
};

// Elements that only one projection uses, with the projection and whether they also need
// the partial range.
TEST_F(TagRules, ProjectionElementsAreEditableOnlyForTheirProjection) {
  struct Rule {
    Int32 id;
    Int32 projection;  // -1: never
    bool range;
  };
  const Rule rules[] = {{1008, 1, false}, {1009, 1, false}, {1011, 0, false}, {1012, 0, true}, {1013, -1, false},
                        {1014, 0, true},  {1015, 0, true},  {1017, 2, false}, {1018, 2, false}, {1019, 2, false},
                        {1020, 2, false}, {1022, 3, false}};
  for (const bool on : {true, false}) {
    for (Int32 projection = 0; projection < 4; ++projection) {
      for (const bool range : {false, true}) {
        SCOPED_TRACE(std::to_string(projection) + (range ? " range" : "") + (on ? "" : " tag off"));
        Tag().SetBool(ORBELOTAG_ENABLE, on);
        Tag().SetInt32(ORBELOTAG_PROJECTION, projection);
        Tag().SetBool(ORBELOTAG_PANO_RANGE, range);
        const auto enabled = Enabled();
        for (const Rule& r : rules) {
          const bool expected = on && r.projection == projection && (range || !r.range);
          EXPECT_EQ(enabled.at(r.id), expected) << r.id;
        }
        // The switch itself follows only the video post.
        EXPECT_TRUE(enabled.at(ORBELOTAG_ENABLE));
        EXPECT_EQ(enabled.at(ORBELOTAG_PROJECTION), on);
      }
    }
  }
}

// The ratio elements need a ratio above 0; the video post's value field its switch.
TEST_F(TagRules, RatioAndMirrorElementsNeedTheirValues) {
  struct Case {
    const char* name;
    Int32 layout;  // of the cube map
    bool stereo;
    bool vpSwitch;
    bool mono, stereoRatio;
  };
  const Case cases[] = {
      {"cross, mono", 0, false, false, true, false},
      {"cross, stereo", 0, true, true, true, true},
      {"no such layout", 7, true, false, false, false},
  };
  Tag().SetInt32(ORBELOTAG_PROJECTION, 3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VideoPostData().SetInt32(ORBELOVP_CUBE_LAYOUT, c.layout);
    VideoPostData().SetBool(ORBELOVP_SWITCH, c.vpSwitch);
    Tag().SetBool(ORBELOTAG_VP_SWITCH, !c.vpSwitch);
    Settings().SetBool(HOST_RENDER_STEREO, c.stereo);
    const auto enabled = Enabled();
    for (Int32 id : {ORBELOTAG_ASPECT, ORBELOTAG_SET_HEIGHT, ORBELOTAG_SET_WIDTH})
      EXPECT_EQ(enabled.at(id), c.mono) << id;
    EXPECT_EQ(enabled.at(ORBELOTAG_STEREO_ASPECT), c.stereoRatio);
    EXPECT_EQ(enabled.at(ORBELOTAG_VP_VALUE), c.vpSwitch);
  }
}

// The stereo switch and both video-post mirrors mark the video post for a new description.
TEST_F(TagRules, MirroredSwitchesMarkTheVideoPost) {
  const struct {
    Int32 id;
    GeData value;
  } cases[] = {{ORBELOTAG_STEREO, GeData(true)},
               {ORBELOTAG_VP_SWITCH, GeData(true)},
               {ORBELOTAG_VP_VALUE, GeData(Int32(3))}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const UInt32 dirty = VideoPostNode()->GetDirty(DIRTYFLAGS::DESCRIPTION);
    ASSERT_TRUE(host::SetParameterAsUser(tag, c.id, c.value));
    EXPECT_GT(VideoPostNode()->GetDirty(DIRTYFLAGS::DESCRIPTION), dirty);
  }
  const UInt32 dirty = VideoPostNode()->GetDirty(DIRTYFLAGS::DESCRIPTION);
  ASSERT_TRUE(host::SetParameterAsUser(tag, ORBELOTAG_EYE_SEPARATION, GeData(7.0)));
  EXPECT_EQ(VideoPostNode()->GetDirty(DIRTYFLAGS::DESCRIPTION), dirty);
}

// With stereo on the buttons aim at the stereo ratio: a fisheye side by side is 2:1.
TEST_F(TagRules, ResolutionButtonsAimAtTheStereoRatioWhileStereoIsOn) {
  Settings().SetBool(HOST_RENDER_STEREO, true);
  VideoPostData().SetInt32(ORBELOVP_STEREO_OUTPUT, ORBELOVP_STEREO_SIDE_BY_SIDE);
  VideoPostData().SetInt32(ORBELOVP_SBS_ORIENTATION, 0);
  host::EvaluateDocument(doc.get());
  ASSERT_EQ(Tag().GetFloat(ORBELOTAG_STEREO_ASPECT), 2.0);
  host::SetMessageAnswer(true);
  const struct {
    Int32 button;
    Float width, height;
  } cases[] = {{ORBELOTAG_SET_HEIGHT, 1920, 960}, {ORBELOTAG_SET_WIDTH, 2160, 1080}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.button);
    SetRenderSize(1920, 1080);
    ASSERT_TRUE(host::PressButton(tag, c.button));
    EXPECT_EQ(Settings().GetFloat(HOST_RENDER_WIDTH), c.width);
    EXPECT_EQ(Settings().GetFloat(HOST_RENDER_HEIGHT), c.height);
  }
  // Already 2:1: the notice that nothing changes.
  host::ClearRequests();
  SetRenderSize(2000, 1000);
  ASSERT_TRUE(host::PressButton(tag, ORBELOTAG_SET_HEIGHT));
  ASSERT_EQ(host::Requests().size(), 1u);
  EXPECT_EQ(host::Requests()[0].line, "message: " + GeLoadString(IDS_SETRES_SAME).GetStdString());
}

// The change message of a button is answered as its press.
TEST_F(TagRules, ChangeMessageActsAsAButtonPress) {
  SetRenderSize(1920, 1080);
  host::SetMessageAnswer(true);
  DescriptionCommand command{DescID(ORBELOTAG_SET_HEIGHT)};
  EXPECT_TRUE(tag->Message(HOST_MSG_CHANGE, &command));
  EXPECT_EQ(Settings().GetFloat(HOST_RENDER_HEIGHT), 1920.0);
  ASSERT_EQ(host::Requests().size(), 2u) << "the question and the render settings' change message";
  EXPECT_EQ(host::Requests()[1].kind, host::RequestKind::NodeMessage);

  host::ClearRequests();
  DescriptionCommand settings{DescID(ORBELOTAG_FISH_RENDERSETTINGS)};
  EXPECT_TRUE(tag->Message(HOST_MSG_CHANGE, &settings));
  ASSERT_EQ(host::Requests().size(), 1u);
  EXPECT_EQ(host::Requests()[0].kind, host::RequestKind::Command);
}

// A new horizontal extent relabels at once, before any evaluation.
TEST_F(TagRules, SettingTheFieldOfViewRelabelsAtOnce) {
  Tag().SetInt32(ORBELOTAG_PROJECTION, 0);
  Tag().SetBool(ORBELOTAG_PANO_RANGE, true);
  host::EvaluateDocument(doc.get());
  ASSERT_EQ(Tag().GetString(ORBELOTAG_ASPECT_LABEL), String("2:1 "));
  ASSERT_TRUE(host::SetParameterAsUser(tag, ORBELOTAG_PANO_FOV, GeData(PI)));
  EXPECT_EQ(Tag().GetString(ORBELOTAG_ASPECT_LABEL), String(" (custom)"));
  EXPECT_DOUBLE_EQ(Tag().GetFloat(ORBELOTAG_ASPECT), 1.0);
}

// Every preset id but the Cubemap's switches the camera's 1007 off, the unset 0 included.
TEST_F(TagRules, PresetZeroSwitchesTheCameraSettingOff) {
  camera->GetDataInstance()->SetBool(1007, true);
  ASSERT_TRUE(tag->SetParameter(DescID(ORBELOTAG_PRESET), GeData(Int32(0)), DESCFLAGS_SET::NONE));
  EXPECT_FALSE(camera->GetDataInstance()->GetBool(1007, true));
  EXPECT_EQ(VideoPostData().GetInt32(ORBELOVP_OUTSIDE_MODE), 0);
}

}  // namespace
