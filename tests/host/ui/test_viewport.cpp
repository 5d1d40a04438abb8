// The host's view loop and rasteriser, with a tag that draws a line behind a box.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "host.h"

namespace {

// Registration id passed both to RegisterTagPlugin and to BaseTag::Alloc in SetUp, so the tag on
// the box is a Liner.
constexpr Int32 kLinerId = 1200001;
// At 160 by 120, the centre pixel (80, 60) is where the tests expect the box, and column 5 is
// where they expect the line to show beside it.
constexpr Int32 kWidth = 160;
constexpr Int32 kHeight = 120;

// The tests set these inputs before a draw, and Liner records what it saw during one. They are
// global because the host creates Liner through Alloc, so a test cannot reach the instance.
struct LinerSetup {
  Bool depth = true;
  Int32 transparency = 0;
  // Starts at HANDLES so that reading OBJECT afterwards shows that Draw really ran in that pass.
  DRAWPASS seenPass = DRAWPASS::HANDLES;
  BaseDocument* seenDocument = nullptr;
};
// Reassigned from a fresh LinerSetup in each SetUp, so no depth or transparency setting carries
// from one test into the next.
LinerSetup g_liner;

// Draws a thick red line 200 behind the origin, across the whole view.
class Liner : public TagData {
 public:
  static NodeData* Alloc() { return new Liner; }
  // Records the pass and document first, then sets depth, transparency, pen and width before the
  // single DrawLine. The first test expects SetPen at index 3 of six recorded calls, so the order
  // of these calls matters.
  Bool Draw(BaseTag*, BaseObject*, BaseDraw* bd, BaseDrawHelp* bh) override {
    g_liner.seenPass = bd->GetDrawPass();
    g_liner.seenDocument = bh->GetDocument();
    bd->SetDepth(g_liner.depth);
    bd->SetTransparency(g_liner.transparency);
    bd->SetPen(Vector(1, 0, 0));
    bd->SetDrawParam(DRAW_PARAMETER_LINEWIDTH, GeData(Int32(5)));
    // The line lies at z = 200, behind the 100-wide box, which spans z -50 to 50. Seen from the
    // eye at z = -300, the box stands between the eye and the line. Its x range of ±400 runs the
    // line across the view.
    bd->DrawLine(Vector(-400, 0, 200), Vector(400, 0, 200), NOCLIP_D);
    return true;
  }
};

class ViewportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Clearing the registry first lets RegisterTagPlugin succeed again for every test, even though
    // the same id is reused.
    host::ClearRegistry();
    host::SetConsoleEcho(false);
    g_liner = LinerSetup();
    ASSERT_TRUE(RegisterTagPlugin(kLinerId, "Liner", 0, &Liner::Alloc, "Tliner", nullptr, 0));
    doc_ = host::NewDocument();
    BaseObject* box = BaseObject::Alloc(host::Ocube);
    // A size of 100 makes the box span -50 to 50 on each axis, around the origin.
    box->GetDataInstance()->SetVector(host::PRIM_CUBE_SIZE, Vector(100, 100, 100));
    doc_->InsertObject(box, nullptr, nullptr);
    box->InsertTag(BaseTag::Alloc(kLinerId));
    options_.width = kWidth;
    options_.height = kHeight;
    // The eye sits on the negative z axis and looks at the origin, so it sees the box's front with
    // the line behind it.
    options_.eye = Vector(0, 0, -300);
    options_.target = Vector();
  }
  void TearDown() override {
    doc_.reset();
    host::ClearRegistry();
  }
  // Returns the image even when DrawView fails; the EXPECT reports the host's error text but lets
  // the test go on.
  host::ViewImage Draw() {
    host::ViewImage image;
    std::string error;
    EXPECT_TRUE(host::DrawView(doc_.get(), options_, image, error)) << error;
    return image;
  }
  static Vector Rgb(const host::ViewImage& image, Int32 x, Int32 y) {
    // rgba is row-major with four floats per pixel. For example, (5, 60) at width 160 starts at
    // (60 × 160 + 5) × 4 = 38420.
    const Float32* p = &image.rgba[(size_t(y) * size_t(image.width) + size_t(x)) * 4];
    return Vector(p[0], p[1], p[2]);
  }
  static bool IsRed(const Vector& c) { return c.x > 0.9 && c.y < 0.1 && c.z < 0.1; }

  host::DocumentPtr doc_;
  host::ViewOptions options_;
};

TEST_F(ViewportTest, TagsDrawInTheObjectPassWithTheDocument) {
  const host::ViewImage image = Draw();
  EXPECT_EQ(g_liner.seenPass, DRAWPASS::OBJECT);
  EXPECT_EQ(g_liner.seenDocument, doc_.get());
  // ASSERT rather than EXPECT, because back() and index 3 below need at least four calls to be
  // valid.
  ASSERT_EQ(image.calls.size(), 6u);
  EXPECT_EQ(image.calls.back().kind, host::DrawCallKind::DrawLine);
  EXPECT_EQ(image.calls.back().state.lineWidth, 5.0);
  EXPECT_EQ(host::FormatDrawCall(image.calls[3]), "SetPen (1, 0, 0) 0");
}

TEST_F(ViewportTest, DepthHidesTheLineBehindTheBoxOnlyWhenAsked) {
  struct Case {
    bool depth;
    bool redInFront;
  };
  // With depth on, the box hides the line at the centre pixel; with depth off, the line is drawn
  // over the box. Column 5 is expected to show the line in both cases.
  for (const Case& c : {Case{true, false}, Case{false, true}}) {
    g_liner.depth = c.depth;
    const host::ViewImage image = Draw();
    ASSERT_EQ(image.width, kWidth);
    EXPECT_EQ(IsRed(Rgb(image, kWidth / 2, kHeight / 2)), c.redInFront) << "depth " << c.depth;
    EXPECT_TRUE(IsRed(Rgb(image, 5, kHeight / 2))) << "beside the box the line shows, depth " << c.depth;
    EXPECT_FALSE(IsRed(Rgb(image, 5, 5))) << "away from the line";
  }
}

TEST_F(ViewportTest, TransparencyIsOpacity) {
  g_liner.depth = false;
  // Depth is off throughout, so the line is sampled at a pixel where nothing else is drawn over
  // it.
  const Vector opaque = Rgb(Draw(), 5, kHeight / 2);
  // The immediately invoked lambda leaves transparency at 255 after it returns; the next draw sets
  // it to -128.
  const Vector background = [&] {
    g_liner.transparency = 255;
    return Rgb(Draw(), 5, kHeight / 2);
  }();
  g_liner.transparency = -128;
  const Vector half = Rgb(Draw(), 5, kHeight / 2);
  EXPECT_TRUE(IsRed(opaque));
  // The tests expect -128 to blend the line halfway with what 255 leaves behind, within 0.03 per
  // channel.
  EXPECT_NEAR(half.x, (opaque.x + background.x) / 2, 0.03);
  EXPECT_NEAR(half.y, (opaque.y + background.y) / 2, 0.03);
}

TEST_F(ViewportTest, SceneCameraLinkStaysAndOversizeIsRefused) {
  BaseObject* cam = CameraObject::Alloc();
  doc_->InsertObject(cam, nullptr, nullptr);
  doc_->GetActiveBaseDraw()->SetSceneCamera(cam);
  Draw();
  EXPECT_TRUE(doc_->GetActiveBaseDraw()->HasCameraLink()) << "the view keeps its link after drawing";

  // A request of 2^20 by 2^20 pixels is expected to be refused, with an error containing "draw: ".
  options_.width = 1 << 20;
  options_.height = 1 << 20;
  host::ViewImage image;
  std::string error;
  EXPECT_FALSE(host::DrawView(doc_.get(), options_, image, error));
  EXPECT_NE(error.find("draw: "), std::string::npos);
}

TEST(DrawRecording, EveryCallReadsBackItsVectorsBitForBit) {
  host::DocumentPtr doc = host::NewDocument();
  BaseDraw* bd = doc->GetActiveBaseDraw();
  // The calls below are made in the object pass and read back afterwards with TakeDrawRecording.
  host::BeginDrawing(bd, DRAWPASS::OBJECT);
  // Corners shared between calls and within one, zeros of both signs and a NaN, which equal
  // compare would merge or never find.
  const Float nan = std::nan("1");
  const Vector quads[2][4] = {{Vector(0, 0, 0), Vector(1, 0, 0), Vector(1, 1, 0), Vector(0, 1, 0)},
                              {Vector(1, 0, 0), Vector(-0.0, 0, 0), Vector(nan, 1, 0), Vector(1, 0, 0)}};
  const Vector colors[4] = {Vector(1, 0, 0), Vector(0, 1, 0), Vector(1, 0, 0), Vector(0, 0, -0.0)};
  const Vector normals[4] = {Vector(0, 0, 1), Vector(0, 0, 1), Vector(0, 0, 1), Vector(0, 0, 1)};
  bd->DrawPoly(quads[0], colors, normals, 4, 0);
  bd->DrawLine(Vector(0, 0, 0), Vector(-0.0, -0.0, -0.0), 0);
  bd->SetPen(Vector(0.5, 0.5, 0.5));
  bd->DrawPoly(quads[1], nullptr, nullptr, 4, 0);
  bd->DrawBox(Matrix(), 7.5, Vector(1, 0, 0), true);
  // Compares bit patterns rather than values, so -0.0 and 0.0 stay distinct and a NaN matches
  // itself.
  const auto bits = [](const std::vector<Vector>& vs) {
    std::vector<std::uint64_t> out;
    for (const Vector& v : vs)
      for (const Float c : {v.x, v.y, v.z}) out.push_back(std::bit_cast<std::uint64_t>(c));
    return out;
  };
  const auto list = [](const Vector* v, size_t n) { return std::vector<Vector>(v, v + n); };
  const host::DrawRecording recording = host::TakeDrawRecording(bd);
  // Five entries: DrawPoly, DrawLine, SetPen, DrawPoly and DrawBox, so SetPen is recorded too, at
  // index 2.
  ASSERT_EQ(recording.size(), 5u);
  EXPECT_EQ(bits(recording[0].points), bits(list(quads[0], 4)));
  EXPECT_EQ(bits(recording[0].colors), bits(list(colors, 4)));
  EXPECT_EQ(bits(recording[0].normals), bits(list(normals, 4)));
  EXPECT_EQ(bits(recording[1].points), bits({Vector(0, 0, 0), Vector(-0.0, -0.0, -0.0)}));
  EXPECT_EQ(bits(recording[3].points), bits(list(quads[1], 4)));
  // The second polygon passed no colours, so each corner takes the grey pen set just before it.
  // Plain == is enough here, because these values have no NaN or signed zero.
  EXPECT_EQ(recording[3].colors, std::vector<Vector>(4, Vector(0.5, 0.5, 0.5))) << "the pen's colour";
  EXPECT_EQ(recording[3].normals, std::vector<Vector>(4, Vector())) << "no normals";
  EXPECT_EQ(recording[4].size, 7.5);
  EXPECT_TRUE(recording[4].wire);
  EXPECT_EQ(recording[4].colors, std::vector<Vector>{Vector(1, 0, 0)});
}

}  // namespace
