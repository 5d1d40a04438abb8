// The XY pad shown for the tag's pad parameter by the host's attribute manager: presses and
// drags on both maps, the value path to the tag, drawing and registration.
#include <string>
#include <vector>

#include "XYPad.h"
#include "gui_host.h"
#include "scene_fixture.h"

namespace host {
// gtest finds these PrintTo overloads in namespace host by argument lookup, and uses them to print
// gadgets and draw calls when an EXPECT_EQ fails.
void PrintTo(const UserAreaGadget& g, std::ostream* os) {
  *os << "{gadget " << g.id << ", flags " << g.flags << ", " << g.initw << " x " << g.inith << ", area flags "
      << g.areaFlags << "}";
}
void PrintTo(const UserAreaCall& c, std::ostream* os) {
  *os << "{op " << int(c.op) << ", " << c.x1 << ", " << c.y1 << ", " << c.x2 << ", " << c.y2 << ", pen " << c.pen << "}";
}
}  // namespace host

namespace plugin_test {
namespace {

using host::UserAreaCall;
using host::DrawOp;

class XYPadTest : public SceneTest {
 protected:
  // The pad for a new tag whose pad parameter holds value.
  host::CustomGuiElement& Pad(const Vector& value) {
    // Each call adds a new camera and replaces the element; assigning to the unique_ptr destroys
    // the previous pad.
    tag = AddCamera()->GetTag(ID_ORBELOTAG);
    tag->GetDataInstance()->SetVector(ORBELOTAG_XYPAD, value);
    std::string error;
    element = host::CustomGuiElement::Create(tag, ORBELOTAG_XYPAD, "XYPAD", error);
    EXPECT_NE(element, nullptr) << error;
    return *element;
  }
  // The area handles a whole press, including its drag, inside one input event and polls the rest.
  // So a script with a single press yields one result, for example {true}.
  std::vector<bool> Feed(const std::string& script) {
    std::string error;
    const auto events = host::ParsePointerScript(script, error);
    EXPECT_TRUE(events) << error;
    return events ? host::FeedPointer(*element->Area(), *events) : std::vector<bool>{};
  }
  // Every value the pad sent to the host, in order, read as vectors.
  std::vector<Vector> Actions() const {
    std::vector<Vector> values;
    for (const GeData& action : element->Actions()) values.push_back(action.GetVector());
    return values;
  }
  Vector Stored() const { return tag->GetDataInstance()->GetVector(ORBELOTAG_XYPAD); }
  // The pad is destroyed before the base teardown, while the scene and the tag it refers to still
  // exist.
  void TearDown() override {
    element.reset();
    SceneTest::TearDown();
  }

  BaseTag* tag = nullptr;
  std::unique_ptr<host::CustomGuiElement> element;
};

::testing::AssertionResult Near(const Vector& a, const Vector& b) {
  // x and y may differ by rounding, but z must match exactly because it chooses the map.
  if (std::abs(a.x - b.x) < 1e-6 && std::abs(a.y - b.y) < 1e-6 && a.z == b.z) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "(" << a.x << ", " << a.y << ", " << a.z << ") is not (" << b.x << ", "
                                       << b.y << ", " << b.z << ")";
}

constexpr Float kRim = 0.8535533905932737;  // (1 + cos 45 degrees) / 2

struct PressCase {
  const char* label;
  Vector start;
  const char* script;
  std::vector<Vector> actions;  // every value the pad sent, in order
};

TEST_F(XYPadTest, PressesAndDragsSendEveryStepAndStoreTheLast) {
  const Vector pano(0.3, 0.6, 0.0);
  const Vector dome(0.5, 0.5, 1.0);
  // The panorama area is 200 by 100 and the dome area is 100 by 100. For example, a press at
  // 100,50 gives (0.5, 0.5), x = 250 clamps to 1.0 and x = -30 clamps to 0. Each step is sent, and
  // the last value is sent once more on release. On the dome, a first press outside the disc sends
  // only the start value, and later drags outside the disc land on the rim.
  const PressCase cases[] = {
      {"panorama centre", pano, "down 100,50; up", {{0.5, 0.5, 0}, {0.5, 0.5, 0}}},
      {"panorama beyond the right edge", pano, "down 250,50; up", {{1.0, 0.5, 0}, {1.0, 0.5, 0}}},
      {"panorama drag left of the area", pano, "down 10,10; move -30,10; up",
       {{0.05, 0.1, 0}, {0.0, 0.1, 0}, {0.0, 0.1, 0}}},
      {"dome inside the disc", dome, "down 25,50; up", {{0.25, 0.5, 1}, {0.25, 0.5, 1}}},
      {"dome first press outside the disc", dome, "down 5,5; move 50,50; up", {dome}},
      {"dome drag along the rim", dome, "down 50,50; move 100,50; move 100,100; up",
       {dome, {1.0, 0.5, 1}, {kRim, kRim, 1}, {kRim, kRim, 1}}},
      {"dome drag back inside", dome, "down 50,50; move 100,100; move 60,40; up",
       {dome, {kRim, kRim, 1}, {0.6, 0.4, 1}, {0.6, 0.4, 1}}},
      {"button up before the first poll", pano, "click 100,50", {pano}},
      {"the script ends while the button is down", pano, "down 40,20", {{0.2, 0.2, 0}, {0.2, 0.2, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Pad(c.start);
    EXPECT_EQ(Feed(c.script), std::vector<bool>{true});
    const std::vector<Vector> actions = Actions();
    ASSERT_EQ(actions.size(), c.actions.size());
    for (size_t i = 0; i < actions.size(); ++i) EXPECT_TRUE(Near(actions[i], c.actions[i])) << "action " << i;
    EXPECT_TRUE(Near(Stored(), c.actions.back()));
    // Checks that the host hands the stored value back through the element's Value.
    EXPECT_EQ(element->Value().GetValue().GetVector(), Stored()) << "the host hands the stored value back";
  }
}

// A double click sends one action of (-1, -1) that keeps the map's z.
TEST_F(XYPadTest, DoubleClickAsksForTheResetWithOneAction) {
  Pad({0.3, 0.6, 1.0});
  EXPECT_EQ(Feed("double 20,20"), std::vector<bool>{true});
  EXPECT_EQ(Actions(), (std::vector<Vector>{{-1.0, -1.0, 1.0}}));
}

TEST_F(XYPadTest, DoubleClickWithTheButtonAlreadyUpChangesNothing) {
  Pad({0.3, 0.6, 1.0});
  host::PointerEvent press;
  press.x = 20;
  press.y = 20;
  press.doubleClick = true;
  // The button is already up when the area polls, so only the unchanged value is sent.
  press.releasedAtPoll = true;
  EXPECT_EQ(host::FeedPointer(*element->Area(), {press}), std::vector<bool>{true});
  EXPECT_EQ(Actions(), (std::vector<Vector>{{0.3, 0.6, 1.0}}));
}

TEST_F(XYPadTest, OtherButtonsAreNotHandled) {
  // A right or middle press is not handled, so nothing is sent or stored.
  for (const char* script : {"down 100,50 right; move 20,20; up", "down 100,50 middle; up"}) {
    SCOPED_TRACE(script);
    Pad({0.3, 0.6, 0.0});
    EXPECT_EQ(Feed(script), std::vector<bool>{false});
    EXPECT_TRUE(Actions().empty());
    EXPECT_EQ(Stored(), Vector(0.3, 0.6, 0.0));
  }
}

TEST_F(XYPadTest, AFailedPollEndsTheDragWithTheFinalAction) {
  Pad({0.3, 0.6, 0.0});
  // A raw left-button press is built by hand. With no pointer fed, the first poll fails, and the
  // press still ends with one action of the unchanged value.
  BaseContainer press(BFM_INPUT);
  press.SetInt32(BFM_INPUT_DEVICE, BFM_INPUT_MOUSE);
  press.SetInt32(BFM_INPUT_CHANNEL, BFM_INPUT_MOUSELEFT);
  press.SetInt32(BFM_INPUT_VALUE, 1);
  // No pointer is fed, so the area cannot poll.
  EXPECT_TRUE(element->Area()->InputEvent(press));
  EXPECT_EQ(Actions(), (std::vector<Vector>{{0.3, 0.6, 0.0}}));

  // The same container with a keyboard device is refused and sends nothing more.
  press.SetInt32(BFM_INPUT_DEVICE, BFM_INPUT_KEYBOARD);
  EXPECT_FALSE(element->Area()->InputEvent(press));
  EXPECT_EQ(Actions().size(), 1u);
}

TEST_F(XYPadTest, AnAreaWithoutDialogSendsNothing) {
  // An area with no dialog still updates its own value from the press, here to (0.5, 0.5), but it
  // has no element to send actions through.
  XYPadUserArea area;
  area.value = Vector(0.3, 0.6, 0.0);
  host::PlaceUserArea(area, 0, 0, 200, 100);
  host::PointerEvent down;
  down.x = 100;
  down.y = 50;
  EXPECT_EQ(host::FeedPointer(area, {down}), std::vector<bool>{true});
  EXPECT_EQ(area.value, Vector(0.5, 0.5, 0.0));
}

const Vector kMarker = host::InterfaceColour(COLOR_TEXTFOCUS);

// Pixels are stored row-major with four floats each, at index (y * width + x) * 4. Red and blue
// must match exactly, and green only within 0.003.
bool IsMarker(const host::FloatImage& image, int x, int y) {
  const float* p = image.rgba.data() + (size_t(y) * size_t(image.width) + size_t(x)) * 4;
  return p[0] == float(kMarker.x) && std::abs(p[1] - float(kMarker.y)) < 0.003f && p[2] == float(kMarker.z);
}

struct MarkerCase {
  const char* label;
  Vector value;
  int width;
  int cx;
  int cy;
};

TEST_F(XYPadTest, DrawsTheMapAndAPlusShapedMarker) {
  // A z above 0 picks the 100-wide dome map, and 0 or below, even -2, picks the 200-wide panorama.
  // The marker centre truncates value times (size - 1). For example, 0.5 * 199 = 99.5 gives x 99,
  // and 0.25 * 99 = 24.75 gives x 24.
  const MarkerCase cases[] = {
      {"dome centre", {0.5, 0.5, 1.0}, 100, 49, 49},
      {"panorama centre", {0.5, 0.5, 0.0}, 200, 99, 49},
      {"dome map for any z above 0", {0.25, 1.0, 0.5}, 100, 24, 99},
      {"panorama corner", {0.0, 0.0, -2.0}, 200, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Pad(c.value);
    const host::FloatImage image = element->Draw();
    ASSERT_EQ(image.width, c.width);
    ASSERT_EQ(image.height, 100);
    const Int32 x2 = c.width - 1;
    // The draw sequence is clip, background, map bitmap, then a vertical and a horizontal line
    // reaching 4 pixels either side of the centre.
    const std::vector<UserAreaCall> expected{
        {DrawOp::Clip, 0, 0, x2, 99, 0},
        {DrawOp::Rectangle, 0, 0, x2, 99, COLOR_BG},
        {DrawOp::Bitmap, 0, 0, x2, 99, COLOR_BG},
        {DrawOp::Line, c.cx, c.cy - 4, c.cx, c.cy + 4, COLOR_TEXTFOCUS},
        {DrawOp::Line, c.cx - 4, c.cy, c.cx + 4, c.cy, COLOR_TEXTFOCUS},
    };
    EXPECT_EQ(host::UserAreaDrawCalls(*element->Area()), expected);
    // Every pixel of both arms must be marker-coloured, and arm pixels outside the image are
    // skipped.
    for (int d = -4; d <= 4; ++d) {
      for (const auto& [x, y] : {std::pair{c.cx + d, c.cy}, std::pair{c.cx, c.cy + d}}) {
        if (x >= 0 && y >= 0 && x < c.width && y < 100) {
          EXPECT_TRUE(IsMarker(image, x, y)) << x << "," << y;
        }
      }
    }
    // Pixels one past an arm end, and one diagonal pixel, must not be marker-coloured, which pins
    // the plus shape and its length.
    for (const auto& [x, y] : {std::pair{c.cx + 5, c.cy}, std::pair{c.cx, c.cy - 5}, std::pair{c.cx + 1, c.cy + 1}}) {
      if (x >= 0 && y >= 0 && x < c.width && y < 100) {
        EXPECT_FALSE(IsMarker(image, x, y)) << x << "," << y;
      }
    }
  }
}

TEST_F(XYPadTest, TheMapFollowsTheValueTheHostSets) {
  Pad({0.5, 0.5, 0.0});
  EXPECT_EQ(element->Gui().CustomGuiWidth(), 200);
  // A value set by the host with z = 1 switches the gui from the 200-wide map to the 100-wide map.
  element->Gui().SetData(TriState<GeData>(GeData(Vector(0.5, 0.5, 1.0))));
  EXPECT_EQ(element->Gui().CustomGuiWidth(), 100);
  EXPECT_EQ(element->Gui().CustomGuiHeight(), 100);
  EXPECT_EQ(element->Draw().width, 100);
}

TEST_F(XYPadTest, WithoutMapsOnlyTheBackgroundAndTheMarkerAreDrawn) {
  // With the maps freed, no bitmap is drawn and the first pixel is the background colour. Presses
  // still map to values, here 25,50 on the dome to (0.25, 0.5).
  FreePadMaps();
  Pad({0.5, 0.5, 1.0});
  const host::FloatImage image = element->Draw();
  for (const UserAreaCall& call : host::UserAreaDrawCalls(*element->Area())) EXPECT_NE(call.op, DrawOp::Bitmap);
  const Vector bg = host::InterfaceColour(COLOR_BG);
  EXPECT_NEAR(image.rgba[0], bg.x, 0.003);
  EXPECT_TRUE(IsMarker(image, 49, 49));
  Feed("down 25,50; up");
  EXPECT_TRUE(Near(Stored(), {0.25, 0.5, 1.0}));
}

// One user area that scales with the attribute manager in both directions, starting at
// 100 x 100 and receiving the core messages.
TEST_F(XYPadTest, LaysOutOneScalingUserArea) {
  // The exact gadget id, flags, starting size and area flags are pinned here.
  const std::vector<host::UserAreaGadget> expected{{1000, 63, 100, 100, 4}};
  EXPECT_EQ(host::UserAreaGadgets(Pad({0.5, 0.5, 0.0}).Gui()), expected);
}

TEST_F(XYPadTest, RegistersItsLibraryAndGui) {
  const auto* lib = static_cast<const CustomGuiLib*>(host::FindLibrary(ID_XYPAD));
  ASSERT_NE(lib, nullptr);
  // The library must report version 1000 and its own struct size. The gui is registered under the
  // resource symbol XYPAD and accepts exactly one data type.
  EXPECT_EQ(lib->version, 1000);
  EXPECT_EQ(lib->size, Int32(sizeof(CustomGuiLib)));
  const host::Registration* reg = host::FindRegistration(ID_XYPAD);
  ASSERT_NE(reg, nullptr);
  EXPECT_EQ(reg->kind, host::PluginKind::CustomGui);
  EXPECT_EQ(reg->name, "XY Pad");
  EXPECT_EQ(reg->info, 2);
  EXPECT_STREQ(reg->customGui->GetResourceSym(), "XYPAD");
  Int32* types = nullptr;
  ASSERT_EQ(reg->customGui->GetResourceDataType(types), 1);
  EXPECT_EQ(types[0], 23) << "DTYPE_VECTOR";
}

TEST_F(XYPadTest, ARefusedLibraryOrRegistrationStopsTheStart) {
  C4DLibrary other;
  const std::vector<std::string> failed =
#ifdef ORBELO_LEGACY_API
      {"--- Orbelo: Version 2.2.1 (008) is ready!"};
#else
      {"--- Orbelo: RegisterOrbeloXYPad() failed"};
#endif
  // Two ways to fail are checked: the library id is already taken, or the registration is refused.
  // Either way PluginStart fails, the build's console line is printed, and no registration is
  // left.
  for (const bool libraryTaken : {true, false}) {
    SCOPED_TRACE(libraryTaken ? "library id taken" : "registration refused");
    // The registry and the console are cleared on each pass, so the first case's library and lines
    // do not affect the second.
    host::ClearRegistry();
    host::ClearConsole();
    if (libraryTaken) {
      ASSERT_TRUE(InstallLibrary(ID_XYPAD, &other, 1, sizeof(other)));
    } else {
      host::RefuseRegistration(ID_XYPAD);
    }
    EXPECT_FALSE(PluginStart());
    EXPECT_EQ(Lines(), failed);
    EXPECT_EQ(host::FindRegistration(ID_XYPAD), nullptr);
  }
}

}  // namespace
}  // namespace plugin_test
