// The video post's attribute rules element by element: its defaults, which elements are
// editable and shown for which settings, and what a changed parameter sets off.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "attributes.h"
#include "scene_fixture.h"

namespace {

class VideoPostRules : public plugin_test::SceneTest {
 protected:
  // The order is needed: descriptions must be loaded before Describe can resolve any element, and
  // the video post only exists once AddCamera has put it into the render data, so VideoPostNode is
  // read after it.
  void SetUp() override {
    SceneTest::SetUp();
    host::LoadDescriptions(PLUGIN_FOLDER);
    camera = AddCamera();
    vp = VideoPostNode();
  }
  // Runs the host's description step on the video post. A failed describe is reported with the
  // host's error text, but the list is still returned so that later Find calls name each missing
  // id.
  std::vector<host::DescribedElement> Describe() const {
    std::vector<host::DescribedElement> elements;
    std::string error;
    EXPECT_TRUE(host::DescribeNode(vp, elements, error)) << error;
    return elements;
  }
  // Linear search by id. On a miss it records a non-fatal failure and returns a function-local
  // static default element, so the caller gets a valid reference and can keep reading fields.
  static const host::DescribedElement& Find(const std::vector<host::DescribedElement>& elements, Int32 id) {
    for (const auto& e : elements)
      if (e.id == id) return e;
    static const host::DescribedElement none;
    ADD_FAILURE() << "no element " << id;
    return none;
  }
  // Returned by reference, so each SetInt32 or SetData in a test writes straight into the video
  // post's own container.
  BaseContainer& Vp() const { return VideoPostData(); }

  BaseObject* camera = nullptr;
  BaseVideoPost* vp = nullptr;
};

TEST_F(VideoPostRules, InitWritesTheCreditsTextAndTheTextSize) {
  EXPECT_EQ(Vp().GetString(ORBELOVP_CREDITS_TEXT), String("TITLE\nDirected by\nProduced by\nMusic by\nLicence"));
  EXPECT_EQ(Vp().GetFloat(ORBELOVP_TEXT_SIZE, -1.0), 1.0);
  // The defaults swap neighbouring pairs: slot 0 holds 1, slot 1 holds 0, slot 2 holds 3, and so
  // on; slot i is read at id ORBELOVP_FACE_SLOT + i.
  const Int32 slots[] = {1, 0, 3, 2, 5, 4};
  for (Int32 i = 0; i < 6; ++i) EXPECT_EQ(Vp().GetInt32(ORBELOVP_FACE_SLOT + i, -1), slots[i]) << i;
  EXPECT_EQ(Vp().GetInt32(ORBELOVP_CUBE_FACE, -1), 5);
  EXPECT_EQ(Vp().GetInt32(ORBELOVP_CROSS_ROTATION, -1), 1);
  EXPECT_EQ(Vp().GetInt32(ORBELOVP_ANAGLYPH_SCHEME, -1), 3);
}

// Each case sets some parameters and names elements with whether they are editable then.
TEST_F(VideoPostRules, OverlayElementsAreEditableByTheirSwitches) {
  struct Setting {
    Int32 id;
    GeData value;
  };
  struct Case {
    const char* name;
    std::vector<Setting> settings;
    std::vector<std::pair<Int32, bool>> enabled;
  };
  // The enabled list checks only the named elements; any other element is not checked in that
  // case.
  const Case cases[] = {
      {"outside black", {{ORBELOVP_OUTSIDE_MODE, GeData(Int32(0))}}, {{ORBELOVP_MASK_FILE, false}}},
      {"outside mask", {{ORBELOVP_OUTSIDE_MODE, GeData(Int32(1))}}, {{ORBELOVP_MASK_FILE, true}}},
      {"outside none", {{ORBELOVP_OUTSIDE_MODE, GeData(Int32(2))}}, {{ORBELOVP_MASK_FILE, false}}},
      {"overlay off",
       {{ORBELOVP_OVERLAY, GeData(false)}, {ORBELOVP_SHOW_CREDITS, GeData(true)},
        {ORBELOVP_SHOW_TIMECODE, GeData(true)}, {ORBELOVP_SHOW_FRAME, GeData(true)}},
       {{ORBELOVP_CREDITS_TEXT, false}, {ORBELOVP_TIME_OFFSET, false}, {ORBELOVP_SHOW_INFO, false},
        {ORBELOVP_TEXT_SIZE, false}, {ORBELOVP_LOGO_MODE, false}}},
      {"overlay and credits on",
       {{ORBELOVP_OVERLAY, GeData(true)}, {ORBELOVP_SHOW_CREDITS, GeData(true)}},
       {{ORBELOVP_CREDITS_TEXT, true}, {ORBELOVP_SHOW_INFO, true}, {ORBELOVP_LOGO_MODE, true}}},
      {"overlay on, credits off",
       {{ORBELOVP_OVERLAY, GeData(true)}, {ORBELOVP_SHOW_CREDITS, GeData(false)}},
       {{ORBELOVP_CREDITS_TEXT, false}, {ORBELOVP_SHOW_CREDITS, true}}},
      {"time code only",
       {{ORBELOVP_OVERLAY, GeData(true)}, {ORBELOVP_SHOW_TIMECODE, GeData(true)}, {ORBELOVP_SHOW_FRAME, GeData(false)}},
       {{ORBELOVP_TIME_OFFSET, true}}},
      {"frame number only",
       {{ORBELOVP_OVERLAY, GeData(true)}, {ORBELOVP_SHOW_TIMECODE, GeData(false)}, {ORBELOVP_SHOW_FRAME, GeData(true)}},
       {{ORBELOVP_TIME_OFFSET, true}}},
      {"neither time code nor frame",
       {{ORBELOVP_OVERLAY, GeData(true)}, {ORBELOVP_SHOW_TIMECODE, GeData(false)},
        {ORBELOVP_SHOW_FRAME, GeData(false)}},
       {{ORBELOVP_TIME_OFFSET, false}}},
      {"built-in logo", {{ORBELOVP_LOGO_MODE, GeData(Int32(0))}}, {{ORBELOVP_LOGO_FILE, false}}},
      {"user logo", {{ORBELOVP_LOGO_MODE, GeData(Int32(1))}}, {{ORBELOVP_LOGO_FILE, true}}},
      {"no logo", {{ORBELOVP_LOGO_MODE, GeData(Int32(2))}}, {{ORBELOVP_LOGO_FILE, false}}},
  };
  // The container is not reset between cases, so settings build up: the logo cases run with the
  // overlay left on from the cases before them. A case must set each switch its expectations
  // depend on.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const Setting& s : c.settings) Vp().SetData(s.id, s.value);
    const auto elements = Describe();
    for (const auto& [id, enabled] : c.enabled) EXPECT_EQ(Find(elements, id).enabled, enabled) << id;
  }
}

TEST_F(VideoPostRules, LayoutShowsOnlyItsOwnElements) {
  for (Int32 layout = 0; layout <= 6; ++layout) {
    SCOPED_TRACE(layout);
    Vp().SetInt32(ORBELOVP_CUBE_LAYOUT, layout);
    const auto elements = Describe();
    // Layouts 2 to 5 are the strips. For example, layout 3 shows and enables the six face slots
    // and hides the cube face and the cross rotation. Layout 6 alone shows the face choice, and
    // layouts 0 and 1 alone show the rotation.
    const bool strip = layout >= 2 && layout <= 5;
    EXPECT_EQ(Find(elements, ORBELOVP_CUBE_FACE).hidden, layout != 6);
    EXPECT_EQ(Find(elements, ORBELOVP_CROSS_ROTATION).hidden, layout > 1);
    EXPECT_EQ(Find(elements, ORBELOVP_GROUP_FACE_SLOTS).hidden, !strip);
    EXPECT_EQ(Find(elements, ORBELOVP_CUBE_FACE).enabled, layout == 6);
    EXPECT_EQ(Find(elements, ORBELOVP_CROSS_ROTATION).enabled, layout <= 1);
    for (Int32 i = 0; i < 6; ++i) EXPECT_EQ(Find(elements, ORBELOVP_FACE_SLOT + i).enabled, strip) << i;
    // This element stays hidden for every layout.
    EXPECT_TRUE(Find(elements, ORBELOVP_HIDDEN).hidden);
  }
}

TEST_F(VideoPostRules, GroupsOpenByTheTagsProjectionAndTheStereoSwitch) {
  struct Case {
    Int32 projection;
    bool stereo;
    bool fish, cube, stereoGroup;
  };
  const Case cases[] = {{0, false, false, false, false}, {1, true, true, false, true}, {2, false, false, false, false},
                        {3, false, false, true, false}};
  // The tag's projection and the host's render stereo switch are both written before each
  // describe, so the open state of each group is recomputed from the two together. For example,
  // projection 1 with stereo on opens the fish and stereo groups.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.projection);
    TagData(camera).SetInt32(ORBELOTAG_PROJECTION, c.projection);
    Settings().SetBool(HOST_RENDER_STEREO, c.stereo);
    const auto elements = Describe();
    // `open` is optional, and this checks that it is set before it is dereferenced.
    ASSERT_TRUE(Find(elements, ORBELOVP_GROUP_FISH).open);
    EXPECT_EQ(*Find(elements, ORBELOVP_GROUP_FISH).open, c.fish);
    EXPECT_EQ(*Find(elements, ORBELOVP_GROUP_CUBE).open, c.cube);
    EXPECT_EQ(*Find(elements, ORBELOVP_GROUP_STEREO).open, c.stereoGroup);
  }
}

// A slot or face change rebuilds the preview and redraws the video post only; the stereo
// output and its orientation mark the tag so that its labels are recomputed.
TEST_F(VideoPostRules, PostSetReactionsOfSlotsAndOutput) {
  BaseTag* tag = camera->GetTag(ID_ORBELOTAG);
  struct Case {
    Int32 id;
    GeData value;
    bool videoPostDirty, tagDirty, event;
  };
  const Case cases[] = {
      {ORBELOVP_CUBE_FACE, GeData(Int32(2)), true, false, true},
      {ORBELOVP_FACE_SLOT, GeData(Int32(4)), true, false, true},
      {ORBELOVP_FACE_SLOT + 5, GeData(Int32(0)), true, false, true},
      {ORBELOVP_CROSS_ROTATION, GeData(Int32(0)), true, false, true},
      {ORBELOVP_STEREO_OUTPUT, GeData(Int32(1)), false, true, false},
      {ORBELOVP_SBS_ORIENTATION, GeData(Int32(1)), false, true, false},
      {ORBELOVP_SWAP_EYES, GeData(true), false, false, false},
  };
  // Each case changes one parameter and checks three separate reactions. A stereo output change
  // only marks the tag, while the swap eyes change sets off none of the three.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    // The dirty counters and the event count are read before each change, so each case measures
    // only the reaction to its own change.
    const UInt32 vpDirty = vp->GetDirty(DIRTYFLAGS::DESCRIPTION);
    const UInt32 tagDirty = tag->GetDirty(DIRTYFLAGS::DESCRIPTION);
    const Int32 events = host::EventAddCount();
    // The host's user path is used so that the post-set reactions run, which a direct container
    // write would skip.
    ASSERT_TRUE(host::SetParameterAsUser(vp, c.id, c.value));
    EXPECT_EQ(vp->GetDirty(DIRTYFLAGS::DESCRIPTION) > vpDirty, c.videoPostDirty);
    EXPECT_EQ(tag->GetDirty(DIRTYFLAGS::DESCRIPTION) > tagDirty, c.tagDirty);
    EXPECT_EQ(host::EventAddCount() > events, c.event);
  }
}

// The preview follows a face or slot change at once, since the layout is rebuilt then.
TEST_F(VideoPostRules, FaceAndSlotChangesReachThePreview) {
  // The single-face layout is chosen first, so that the cube face setting is what fills the first
  // preview cell.
  ASSERT_TRUE(host::SetParameterAsUser(vp, ORBELOVP_CUBE_LAYOUT, GeData(Int32(ORBELOVP_LAYOUT_SINGLE_FACE))));
  ASSERT_TRUE(host::SetParameterAsUser(vp, ORBELOVP_CUBE_FACE, GeData(Int32(0))));
  EXPECT_EQ(VideoPost().layoutCells[0].face, 0);
  // The strip layout is set before the slot change, so that the slot value is what reaches the
  // preview cells.
  ASSERT_TRUE(host::SetParameterAsUser(vp, ORBELOVP_CUBE_LAYOUT, GeData(Int32(ORBELOVP_LAYOUT_STRIP_6X1))));
  ASSERT_TRUE(host::SetParameterAsUser(vp, ORBELOVP_FACE_SLOT + 2, GeData(Int32(5))));
  // Cells are kept column by column, six to a column: column 2 of row 0 is entry 12.
  EXPECT_EQ(VideoPost().layoutCells[12].face, 5);
}

}  // namespace
