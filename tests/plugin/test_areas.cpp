/*
 * Checks the pixel-area geometry and cube layouts that the video post builds. AreaRect measures
 * use inclusive corners; PixelToUV maps the corners to 0 and 1, and maps a single row or column to
 * 0.5. ImageArea turns and mirrors UVs, and CubeFaceDirection gives unit directions per face. The
 * CubeLayout fixture inserts an OrbeloVP into the active render settings and then writes that
 * node's container. BuildCubeLayout then reads it into layoutCells and layoutSize, which
 * LayoutText renders as rows of face letters.
 */
#include <gtest/gtest.h>

#include <string>

#include "ImageArea.h"
#include "OrbeloIds.h"
#include "OrbeloVP.h"
#include "OrbeloVPParams.h"
#include "plugin_env.h"

namespace {

TEST(AreaRect, DerivedMeasures) {
  // xy2 is inclusive: 0 + 1920 − 1 = 1919. The centre is the midpoint 959.5, the aspect is 1920 /
  // 960 = 2, and the radius is half the shorter side, 480.
  const AreaRect r(Vector(0, 0, 0), 1920, 960);
  EXPECT_EQ(r.xy2, Vector(1919, 959, 0));
  EXPECT_EQ(r.center, Vector(959.5, 479.5, 0));
  EXPECT_EQ(r.width, 1920);
  EXPECT_EQ(r.height, 960);
  EXPECT_EQ(r.aspect, 2.0);
  EXPECT_EQ(r.radius, 480.0);
  EXPECT_EQ(r.minSide, 960);
}

// A single row or column has no ends to map: it sees the middle of the area.
TEST(AreaRect, OnePixelWideOrHighSeesTheCentre) {
  // Rows run from 4 to 8, so y = 6 gives v = (6 − 4) / 4 = 0.5, while the single column gives u =
  // 0.5. In the second case, x = 7 on columns 3 to 7 gives u = 1.
  EXPECT_EQ(AreaRect(Vector(3, 4, 0), 1, 5).PixelToUV(3, 6), Vector(0.5, 0.5, 0));
  EXPECT_EQ(AreaRect(Vector(3, 4, 0), 5, 1).PixelToUV(7, 4), Vector(1, 0.5, 0));
  EXPECT_EQ(AreaRect(Vector(0, 0, 0), 1, 1).PixelToUV(0, 0), Vector(0.5, 0.5, 0));
}

TEST(AreaRect, CornersMapToUVEndsAndAreContained) {
  // A width of 101 from x = 10 ends at 110, and a height of 51 from y = 20 ends at 70. So (110 −
  // 10) / 100 = 1 at the far corner, and both corners count as inside.
  AreaRect r(Vector(10, 20, 0), 101, 51);
  EXPECT_EQ(r.PixelToUV(10, 20), Vector(0, 0, 0));
  EXPECT_EQ(r.PixelToUV(110, 70), Vector(1, 1, 0));
  EXPECT_TRUE(r.Contains(Vector(10, 20, 0)));
  EXPECT_TRUE(r.Contains(Vector(110, 70, 0)));
  EXPECT_FALSE(r.Contains(Vector(9, 20, 0)));
  EXPECT_FALSE(r.Contains(Vector(110, 71, 0)));
  // Offset moves the corner and keeps the size.
  r.Offset(Vector(5, 5, 0));
  EXPECT_EQ(r.xy1, Vector(15, 25, 0));
  EXPECT_EQ(r.width, 101);
}

TEST(AreaRect, ZeroHeightHasNoAspect) {
  AreaRect r(Vector(), 10, 1);
  // With y1 at 0, setting y2 to -1 gives an inclusive height of -1 − 0 + 1 = 0. The aspect is then
  // 0 rather than a division by zero.
  r.SetY2(-1);
  EXPECT_EQ(r.height, 0);
  EXPECT_EQ(r.aspect, 0.0);
}

TEST(ImageArea, TurnsAndMirrors) {
  ImageArea a;
  a.rotation = 90;
  // At 90 degrees, (0.2, 0.3) is expected to become (0.3, 0.8); at 180 degrees with flipX, it is
  // expected to become (0.2, 0.7).
  EXPECT_NEAR(a.TransformUV(Vector(0.2, 0.3, 0)).x, 0.3, 1e-15);
  EXPECT_NEAR(a.TransformUV(Vector(0.2, 0.3, 0)).y, 0.8, 1e-15);
  a.rotation = 180;
  a.flipX = true;
  EXPECT_NEAR(a.TransformUV(Vector(0.2, 0.3, 0)).x, 0.2, 1e-15);
  EXPECT_NEAR(a.TransformUV(Vector(0.2, 0.3, 0)).y, 0.7, 1e-15);
}

TEST(CubeFaceDirection, FaceCentresAndCorners) {
  EXPECT_EQ(CubeFaceDirection(CUBE_FACE_F, Vector(0.5, 0.5, 0)), Vector(0, -1, 0));
  const Vector corner = CubeFaceDirection(CUBE_FACE_L, Vector(0, 0, 0));
  // A cube corner direction, once normalised, has each component of size 1/√3.
  const Float s = 1.0 / std::sqrt(3.0);
  EXPECT_NEAR(corner.x, -s, 1e-15);
  EXPECT_NEAR(corner.y, s, 1e-15);
  EXPECT_NEAR(corner.z, s, 1e-15);
  // Face numbers outside 0 to 5 give a zero vector.
  EXPECT_TRUE(CubeFaceDirection(6, Vector(0.5, 0.5, 0)).IsZero());
  EXPECT_TRUE(CubeFaceDirection(-1, Vector(0.5, 0.5, 0)).IsZero());
}

// The faces of a built layout as text, row by row from the top: "-" for an empty cell,
// a trailing "*" for a turned face.
std::string LayoutText(OrbeloVP& vp) {
  // The letters are indexed by face number, so face 2 prints as D, as the preview case below
  // relies on.
  static const char kLetters[] = "LRDUBF";
  std::string text;
  for (Int32 row = 0; row < static_cast<Int32>(vp.layoutSize.y); ++row) {
    if (row) text += " / ";
    for (Int32 column = 0; column < static_cast<Int32>(vp.layoutSize.x); ++column) {
      // layoutCells holds six rows per column, column by column. For example, column 2, row 1 is
      // entry 13.
      const ImageArea& cell = vp.layoutCells[column * 6 + row];
      if (column) text += ' ';
      text += cell.face < 0 ? '-' : kLetters[cell.face];
      if (cell.rotation) text += '*';
    }
  }
  return text;
}

class CubeLayout : public plugin_test::PluginTest {
 protected:
  OrbeloVP& MakeVideoPost() {
    // The node is kept so that the tests can write its container; BuildCubeLayout reads its
    // settings from there.
    vpNode = BaseVideoPost::Alloc(ID_ORBELOVP);
    EXPECT_NE(vpNode, nullptr);
    doc->GetActiveRenderData()->InsertVideoPost(vpNode);
    return *static_cast<OrbeloVP*>(vpNode->GetNodeData());
  }
  BaseVideoPost* vpNode = nullptr;
};

TEST_F(CubeLayout, EveryLayoutWithTheDefaults) {
  OrbeloVP& vp = MakeVideoPost();
  struct Case {
    Int32 layout;
    const char* rows;
    Vector size;
  };
  const Case cases[] = {
      {0, "- U - - / L F R B / - D - -", {4, 3, 0}},
      {1, "- U - / L F R / - D - / - B* -", {3, 4, 0}},
      {2, "R L U D F B", {6, 1, 0}},
      {3, "R L U / D F B", {3, 2, 0}},
      {4, "R / L / U / D / F / B", {1, 6, 0}},
      {5, "R D / L F / U B", {2, 3, 0}},
      {6, "F", {1, 1, 0}},
      {7, "", {0, 0, 0}},
  };
  // The same video post is rebuilt for each case, so each build must replace the cells and size of
  // the one before. Layout 7 leaves a 0 by 0 layout.
  for (const auto& c : cases) {
    vpNode->GetDataInstance()->SetInt32(ORBELOVP_CUBE_LAYOUT, c.layout);
    vp.BuildCubeLayout(false);
    EXPECT_EQ(LayoutText(vp), c.rows) << "layout " << c.layout;
    EXPECT_EQ(vp.layoutSize, c.size) << "layout " << c.layout;
  }
}

TEST_F(CubeLayout, CrossRotationMovesTheFrontFace) {
  OrbeloVP& vp = MakeVideoPost();
  struct Case {
    Int32 layout;
    Int32 rotation;
    const char* rows;
  };
  // Rotation rolls the ring of side faces: for layout 0, rotation 0 puts F in the first column,
  // and rotation 5 gives the same rows as the default. For layout 1, it rolls the rows instead.
  const Case cases[] = {
      {0, 0, "U - - - / F R B L / D - - -"},
      {0, 2, "- - U - / B L F R / - - D -"},
      {0, 5, "- U - - / L F R B / - D - -"},
      {1, 0, "L F R / - D - / - B* - / - U -"},
      {1, 2, "- B* - / - U - / L F R / - D -"},
  };
  for (const auto& c : cases) {
    vpNode->GetDataInstance()->SetInt32(ORBELOVP_CUBE_LAYOUT, c.layout);
    vpNode->GetDataInstance()->SetInt32(ORBELOVP_CROSS_ROTATION, c.rotation);
    vp.BuildCubeLayout(false);
    EXPECT_EQ(LayoutText(vp), c.rows) << "layout " << c.layout << " rotation " << c.rotation;
  }
}

TEST_F(CubeLayout, SingleFaceOutOfRangeAndPreview) {
  OrbeloVP& vp = MakeVideoPost();
  BaseContainer* data = vpNode->GetDataInstance();
  data->SetInt32(ORBELOVP_CUBE_LAYOUT, 6);
  // Face 9 is out of range and gives one empty cell, while the layout stays 1 by 1.
  data->SetInt32(ORBELOVP_CUBE_FACE, 9);
  vp.BuildCubeLayout(false);
  EXPECT_EQ(LayoutText(vp), "-");
  EXPECT_EQ(vp.layoutSize, Vector(1, 1, 0));

  data->SetInt32(ORBELOVP_CUBE_LAYOUT, 0);
  data->SetInt32(ORBELOVP_CUBE_FACE, 2);
  // With no tag data, the preview takes the video post's own face setting, here 2.
  vp.tagData = nullptr;
  vp.BuildCubeLayout(true);
  EXPECT_EQ(LayoutText(vp), "D") << "the preview without a tag shows the video post's face";
  BaseContainer tagData;
  tagData.SetInt32(1054, CUBE_FACE_U);
  vp.tagData = &tagData;
  vp.BuildCubeLayout(true);
  EXPECT_EQ(LayoutText(vp), "U") << "the preview shows the tag's preview face";
  // Cleared because tagData points at a local container that goes out of scope at the end of the
  // test.
  vp.tagData = nullptr;
}

}  // namespace
