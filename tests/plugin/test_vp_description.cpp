// The video post in the attribute manager, driven through the host's parameter path.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "attributes.h"
#include "scene_fixture.h"

namespace {

using plugin_test::Lines;

class VideoPostAttributes : public plugin_test::SceneTest {
 protected:
  // The requests and the console are cleared last, so output from loading and from adding the
  // camera is not counted by the tests that check them.
  void SetUp() override {
    SceneTest::SetUp();
    host::LoadDescriptions(PLUGIN_FOLDER);
    camera = AddCamera();
    vp = VideoPostNode();
    host::ClearRequests();
    host::ClearConsole();
  }
  std::vector<host::DescribedElement> Describe() const {
    std::vector<host::DescribedElement> elements;
    std::string error;
    EXPECT_TRUE(host::DescribeNode(vp, elements, error)) << error;
    return elements;
  }
  // Each call describes the node again, so the element reflects the current parameter values. It
  // is returned by value because the list it came from is a temporary; a missing id gives a
  // default element.
  host::DescribedElement Element(Int32 id) const {
    for (const auto& e : Describe())
      if (e.id == id) return e;
    ADD_FAILURE() << "no element " << id;
    return {};
  }
  // An ASSERT in a void helper returns only from the helper, so a refused set does not stop the
  // calling test.
  void Set(Int32 id, const GeData& v) { ASSERT_TRUE(host::SetParameterAsUser(vp, id, v)); }

  BaseObject* camera = nullptr;
  BaseVideoPost* vp = nullptr;
};

// Images match only with equal sizes and bit-equal float RGBA rows, four floats per pixel. A row
// that cannot be read counts as a difference.
bool SameImage(const BaseBitmap& a, const BaseBitmap& b) {
  if (a.GetBw() != b.GetBw() || a.GetBh() != b.GetBh()) return false;
  std::vector<Float32> rowA(size_t(a.GetBw()) * 4), rowB(rowA.size());
  for (Int32 y = 0; y < a.GetBh(); ++y) {
    if (!a.GetFloatRow(y, rowA.data()) || !b.GetFloatRow(y, rowB.data()) || rowA != rowB) return false;
  }
  return true;
}

// Loads cubemap_<letter>.png from the plugin resources; the letter "none" gives the empty-cell
// icon.
host::BitmapPtr FaceIcon(const char* letter) {
  host::BitmapPtr bmp(BaseBitmap::Alloc());
  bmp->Init(GeGetPluginResourcePath() + Filename(std::string("cubemap_") + letter + ".png"), -1);
  return bmp;
}

// `cells` holds six characters per row for all six rows, and is indexed by cell id minus
// ORBELOVP_LAYOUT_CELL.
struct PreviewCase {
  Int32 layout;
  Int32 visibleRows;
  // Per visible cell, row by row: the face letter, '.' for the empty-cell icon, ' ' for no image.
  const char* cells;
};

TEST_F(VideoPostAttributes, CubeLayoutPreview) {
  const PreviewCase cases[] = {
      {0, 3, ".U..  "
             "LFRB  "
             ".D..  "},
      {2, 1, "RLUDFB"},
      {4, 6, "R     "
             "L     "
             "U     "
             "D     "
             "F     "
             "B     "},
      {6, 1, "F     "},
  };
  for (const PreviewCase& c : cases) {
    SCOPED_TRACE(c.layout);
    Set(ORBELOVP_CUBE_LAYOUT, GeData(c.layout));
    const auto elements = Describe();
    for (Int32 id = ORBELOVP_LAYOUT_CELL; id <= ORBELOVP_LAYOUT_CELL_LAST; ++id) {
      // Cells are numbered row by row, six to a row. For example, the cell at offset 13 is in row
      // 2.
      const Int32 row = (id - ORBELOVP_LAYOUT_CELL) / 6;
      const auto it = std::find_if(elements.begin(), elements.end(), [id](const auto& e) { return e.id == id; });
      ASSERT_NE(it, elements.end());
      EXPECT_EQ(it->hidden, row >= c.visibleRows) << id;
      // Rows past visibleRows must be hidden, and their images are not checked.
      if (row >= c.visibleRows) continue;
      const host::BitmapPtr bmp = host::ButtonBitmap(vp, id);
      ASSERT_TRUE(bmp) << id;
      const char cell = c.cells[id - ORBELOVP_LAYOUT_CELL];
      // A space means the button has an image of zero width.
      if (cell == ' ') {
        EXPECT_EQ(bmp->GetBw(), 0) << id;
      } else {
        const std::string letter = cell == '.' ? "none" : std::string(1, cell);
        EXPECT_TRUE(SameImage(*bmp, *FaceIcon(letter.c_str()))) << id << " should show " << letter;
      }
    }
  }
}

TEST_F(VideoPostAttributes, StereoOutputGroupsAndEnabling) {
  struct Case {
    Int32 output;
    bool separate, anaglyph, sbs, interlace;  // shown groups
  };
  // Each stereo output shows exactly one of the four groups and enables only the controls that
  // belong to it. Swap eyes is the one that is editable for every output except 3.
  for (const Case& c : {Case{0, false, true, false, false}, Case{1, false, false, true, false},
                        Case{2, false, false, false, true}, Case{3, true, false, false, false}}) {
    SCOPED_TRACE(c.output);
    Set(ORBELOVP_STEREO_OUTPUT, GeData(c.output));
    EXPECT_EQ(!Element(ORBELOVP_GROUP_SEPARATE).hidden, c.separate);
    EXPECT_EQ(!Element(ORBELOVP_GROUP_ANAGLYPH).hidden, c.anaglyph);
    EXPECT_EQ(!Element(ORBELOVP_GROUP_SBS).hidden, c.sbs);
    EXPECT_EQ(!Element(ORBELOVP_GROUP_INTERLACE).hidden, c.interlace);
    EXPECT_EQ(Element(ORBELOVP_SWAP_EYES).enabled, c.output != 3);
    EXPECT_EQ(Element(ORBELOVP_SINGLE_EYE).enabled, c.output == 3);
    EXPECT_EQ(Element(ORBELOVP_ANAGLYPH_METHOD).enabled, c.output == 0);
    EXPECT_EQ(Element(ORBELOVP_SBS_ORIENTATION).enabled, c.output == 1 || c.output == 2);
    EXPECT_EQ(Element(ORBELOVP_FLIP_RIGHT_Y).enabled, c.output == 1);
    EXPECT_EQ(Element(ORBELOVP_INTERLACE).enabled, c.output == 2);
  }
  // With anaglyph output, method 1 makes the gamma editable and the colour scheme not, here shown
  // with scheme 3.
  Set(ORBELOVP_STEREO_OUTPUT, GeData(Int32(0)));
  Set(ORBELOVP_ANAGLYPH_METHOD, GeData(Int32(1)));
  Set(ORBELOVP_ANAGLYPH_SCHEME, GeData(Int32(3)));
  EXPECT_TRUE(Element(ORBELOVP_ANAGLYPH_GAMMA).enabled);
  EXPECT_FALSE(Element(ORBELOVP_ANAGLYPH_SCHEME).enabled);
}

// The stereo group follows the host's render stereo switch and the cube group follows the tag's
// projection. This matches the table in the attribute rules.
TEST_F(VideoPostAttributes, GroupsOpenForTheTagsProjection) {
  TagData(camera).SetInt32(ORBELOTAG_PROJECTION, ORBELOTAG_PROJECTION_CUBEMAP);
  Settings().SetBool(HOST_RENDER_STEREO, true);
  EXPECT_FALSE(*Element(ORBELOVP_GROUP_FISH).open);
  EXPECT_TRUE(*Element(ORBELOVP_GROUP_CUBE).open);
  EXPECT_TRUE(*Element(ORBELOVP_GROUP_STEREO).open);
}

TEST_F(VideoPostAttributes, HeaderClickOpensTheWebPageOnlyFromTheUser) {
  // A direct SetParameter on the header raises no web request and prints nothing; only the button
  // press through the host does.
  ASSERT_TRUE(vp->SetParameter(DescID(ORBELOVP_HEADER), GeData(Int32(1)), DESCFLAGS_SET::NONE));
  EXPECT_TRUE(host::Requests().empty());
  EXPECT_TRUE(Lines().empty());
  ASSERT_TRUE(host::PressButton(vp, ORBELOVP_HEADER));
  ASSERT_EQ(host::Requests().size(), 1u);
  EXPECT_EQ(host::Requests()[0].line, std::string("web page: ") + ORBELO_WEB_PAGE);
#ifdef ORBELO_LEGACY_API
  EXPECT_TRUE(Lines().empty());
#else
  EXPECT_EQ(Lines(), std::vector<std::string>{"--- Orbelo: CLICKED ON HEADER BITMAP! flags [4]"});
#endif
  // The website button raises a second request, added to the one from the header.
  ASSERT_TRUE(host::PressButton(vp, ORBELOVP_WEBSITE));
  EXPECT_EQ(host::Requests().size(), 2u);
}

// The version text and the header image depend on the build. Only the non-legacy build forces the
// header button to a fixed size.
TEST_F(VideoPostAttributes, VersionTextAndHeaderOfEachBuild) {
  const host::DescribedElement version = Element(ORBELOVP_VERSION);
  ASSERT_TRUE(version.value);
  const host::DescribedElement header = Element(ORBELOVP_HEADER);
  const host::BitmapPtr image = host::ButtonBitmap(vp, ORBELOVP_HEADER);
  ASSERT_TRUE(image);
  host::BitmapPtr expected(BaseBitmap::Alloc());
#ifdef ORBELO_LEGACY_API
  EXPECT_EQ(version.value->GetString(), String("Version 2.2.1 build 008"));
  EXPECT_EQ(header.properties.GetDataPointer(BITMAPBUTTON_FORCE_SIZE), nullptr);
  expected->Init(GeGetPluginResourcePath() + Filename("header.png"), -1);
#else
  EXPECT_EQ(version.value->GetString(), String("Version 2.3.1 build 011"));
  EXPECT_EQ(header.properties.GetInt32(BITMAPBUTTON_FORCE_SIZE), 400);
  EXPECT_EQ(header.properties.GetInt32(BITMAPBUTTON_FORCE_SIZE_Y), 30);
  expected->Init(GeGetPluginResourcePath() + Filename("header2.png"), -1);
#endif
  EXPECT_TRUE(SameImage(*image, *expected));
}

TEST_F(VideoPostAttributes, StereoShiftAfterTheTagIsDeleted) {
  // The fish projection disables the stereo shift while the tag exists.
  TagData(camera).SetInt32(ORBELOTAG_PROJECTION, ORBELOTAG_PROJECTION_FISH);
  // The description refresh stores the tag in the video post.
  EXPECT_FALSE(Element(ORBELOVP_STEREO_SHIFT).enabled);
  BaseTag* tag = camera->GetTag(ID_ORBELOTAG);
  // After the tag is freed, the video post still holds the tag stored by the earlier description
  // refresh. The direct enabling query must then report the shift as enabled.
  BaseTag::Free(tag);
  GeData none;
  EXPECT_TRUE(VideoPost().GetDEnabling(vp, DescID(ORBELOVP_STEREO_SHIFT), none, DESCFLAGS_ENABLE::NONE, nullptr));
}

TEST_F(VideoPostAttributes, LayoutChangesReachTheTag) {
  BaseTag* tag = camera->GetTag(ID_ORBELOTAG);
  const UInt32 tagDirty = tag->GetDirty(DIRTYFLAGS::DESCRIPTION);
  const UInt32 vpDirty = vp->GetDirty(DIRTYFLAGS::DESCRIPTION);
  // Layout 5 gives a layout size of 2 by 3, and the change marks the descriptions of both the tag
  // and the video post.
  Set(ORBELOVP_CUBE_LAYOUT, GeData(Int32(5)));
  EXPECT_EQ(VideoPost().layoutSize, Vector(2, 3, 0));
  EXPECT_GT(tag->GetDirty(DIRTYFLAGS::DESCRIPTION), tagDirty);
  EXPECT_GT(vp->GetDirty(DIRTYFLAGS::DESCRIPTION), vpDirty);
  const Int32 events = host::EventAddCount();
  // The switch change adds exactly one event and makes the value editable.
  Set(ORBELOVP_SWITCH, GeData(true));
  EXPECT_EQ(host::EventAddCount(), events + 1);
  EXPECT_TRUE(Element(ORBELOVP_VALUE).enabled);
}

}  // namespace
