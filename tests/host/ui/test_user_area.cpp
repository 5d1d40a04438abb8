// User areas drawn into their raster, fed scripted pointer input, dialogs and installed
// libraries.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "gui_host.h"
#include "host.h"

namespace {

// A non-zero origin lets tests tell global coordinates from local ones. Pointer polls report
// global positions, such as kLeft + 1, and Global2Local subtracts this origin.
constexpr Int32 kLeft = 24;
constexpr Int32 kTop = 160;

// An area whose drawing and input a test supplies.
class TestArea : public GeUserArea {
 public:
  // When unset, DrawMsg falls back to the base class's drawing, which fills the area with
  // COLOR_BG.
  std::function<void(TestArea&)> draw;
  // When unset, InputEvent reports the event as not handled.
  std::function<Bool(TestArea&, const BaseContainer&)> input;

  void DrawMsg(Int32 x1, Int32 y1, Int32 x2, Int32 y2, const BaseContainer& msg) override {
    if (draw) {
      draw(*this);
    } else {
      GeUserArea::DrawMsg(x1, y1, x2, y2, msg);
    }
  }
  Bool InputEvent(const BaseContainer& msg) override { return input ? input(*this, msg) : false; }
};

// Pixels are row-major with four floats each, in the order RGBA.
const float* Pixel(const host::FloatImage& image, int x, int y) {
  return image.rgba.data() + (size_t(y) * size_t(image.width) + size_t(x)) * 4;
}

// Alpha must be exactly 1, because unpainted pixels keep alpha 0. Each channel may differ by under
// one 8-bit step (1/255 ≈ 0.0039).
bool HasColour(const host::FloatImage& image, int x, int y, const Vector& c) {
  const float* p = Pixel(image, x, y);
  return p[3] == 1.0f && std::abs(p[0] - c.x) < 0.003 && std::abs(p[1] - c.y) < 0.003 && std::abs(p[2] - c.z) < 0.003;
}

TEST(UserArea, DefaultDrawingFillsTheAreaWithTheBackground) {
  TestArea area;
  host::PlaceUserArea(area, kLeft, kTop, 5, 3);
  area.Redraw();
  const host::FloatImage image = host::UserAreaImage(area);
  ASSERT_EQ(image.width, 5);
  ASSERT_EQ(image.height, 3);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 5; ++x) EXPECT_TRUE(HasColour(image, x, y, host::InterfaceColour(COLOR_BG))) << x << "," << y;
  }
}

// The clip region's corners are inclusive, so the area's pixels at x 1..8 and y 1..4 are drawn.
// The rectangle 0,0 to 9,5 would cover the whole 10x6 area, yet everything outside the region must
// keep alpha 0. The line pixels at x == 3 or y == 2 must show the pen colour only inside the
// region.
TEST(UserArea, ClippingKeepsRectanglesAndLinesInsideTheRegion) {
  TestArea area;
  area.draw = [](TestArea& a) {
    a.SetClippingRegion(1, 1, 8, 4);
    a.DrawSetPen(COLOR_BG);
    a.DrawRectangle(0, 0, 9, 5);
    a.DrawSetPen(COLOR_TEXTFOCUS);
    a.DrawLine(0, 2, 9, 2, 1.0, LINESTYLE::NORMAL);
    a.DrawLine(3, 0, 3, 5, 1.0, LINESTYLE::NORMAL);
  };
  host::PlaceUserArea(area, 0, 0, 10, 6);
  area.Redraw();
  const host::FloatImage image = host::UserAreaImage(area);
  const Vector bg = host::InterfaceColour(COLOR_BG);
  const Vector pen = host::InterfaceColour(COLOR_TEXTFOCUS);
  for (int y = 0; y < 6; ++y) {
    for (int x = 0; x < 10; ++x) {
      const bool inside = x >= 1 && x <= 8 && y >= 1 && y <= 4;
      if (!inside) {
        EXPECT_EQ(Pixel(image, x, y)[3], 0.0f) << x << "," << y;
      } else {
        EXPECT_TRUE(HasColour(image, x, y, x == 3 || y == 2 ? pen : bg)) << x << "," << y;
      }
    }
  }
}

// The target starts at x 2 and is 8 wide, so it covers columns 2..9. Its recorded call holds
// inclusive corners (2, 0) and (9, 3). The left source pixel (red) scales onto the left end of the
// target and the right source pixel (blue) onto the right end. Columns 1 and 10 stay unpainted.
TEST(UserArea, ABitmapIsScaledIntoItsTarget) {
  AutoAlloc<BaseBitmap> bmp;
  ASSERT_EQ(bmp->Init(2, 1), IMAGERESULT::OK);
  bmp->SetPixel(0, 0, 255, 0, 0);
  bmp->SetPixel(1, 0, 0, 0, 255);
  TestArea area;
  area.draw = [&bmp](TestArea& a) { a.DrawBitmap(bmp, 2, 0, 8, 4, 0, 0, 2, 1, BMP_NORMALSCALED); };
  host::PlaceUserArea(area, 0, 0, 12, 4);
  area.Redraw();
  const host::FloatImage image = host::UserAreaImage(area);
  EXPECT_EQ(Pixel(image, 1, 1)[3], 0.0f) << "left of the target";
  EXPECT_EQ(Pixel(image, 10, 1)[3], 0.0f) << "right of the target";
  EXPECT_TRUE(HasColour(image, 2, 2, {1, 0, 0}));
  EXPECT_TRUE(HasColour(image, 9, 2, {0, 0, 1}));
  EXPECT_EQ(host::UserAreaDrawCalls(area), (std::vector<host::UserAreaCall>{{host::DrawOp::Bitmap, 2, 0, 9, 3, 0}}));
}

TEST(UserArea, ARedrawShowsWhatTheBitmapHoldsNow) {
  AutoAlloc<BaseBitmap> bmp;
  ASSERT_EQ(bmp->Init(2, 1), IMAGERESULT::OK);
  bmp->SetPixel(0, 0, 255, 0, 0);
  bmp->SetPixel(1, 0, 0, 0, 255);
  Int32 width = 8;
  TestArea area;
  // The lambda captures the bitmap and width by reference, so painting uses whatever they hold at
  // that moment; widening the target to 12 puts the blue source pixel at column 11.
  area.draw = [&](TestArea& a) { a.DrawBitmap(bmp, 0, 0, width, 4, 0, 0, 2, 1, BMP_NORMALSCALED); };
  host::PlaceUserArea(area, 0, 0, 12, 4);
  area.Redraw();
  bmp->SetPixel(0, 0, 0, 255, 0);
  area.Redraw();
  EXPECT_TRUE(HasColour(host::UserAreaImage(area), 1, 2, {0, 1, 0})) << "the changed pixel";
  width = 12;
  area.Redraw();
  EXPECT_TRUE(HasColour(host::UserAreaImage(area), 11, 2, {0, 0, 1})) << "the new size";
}

// As a host's GUI does: however often a redraw is asked for, the area is painted once, when it
// is next shown, and not again until another redraw is asked for.
TEST(UserArea, RedrawsArePaintedOnceWhenTheAreaIsShown) {
  int paintings = 0;
  TestArea area;
  area.draw = [&paintings](TestArea& a) {
    ++paintings;
    a.DrawSetPen(COLOR_TEXTFOCUS);
    a.DrawRectangle(0, 0, 3, 3);
  };
  host::PlaceUserArea(area, 0, 0, 4, 4);
  area.Redraw();
  area.Redraw();
  area.Redraw();
  EXPECT_EQ(paintings, 0) << "a redraw only marks the area";
  EXPECT_TRUE(HasColour(host::UserAreaImage(area), 2, 2, host::InterfaceColour(COLOR_TEXTFOCUS)));
  EXPECT_EQ(paintings, 1);
  // With no request pending, neither PaintUserArea nor UserAreaImage calls the draw function
  // again.
  EXPECT_FALSE(host::PaintUserArea(area)) << "nothing was asked for since";
  host::UserAreaImage(area);
  EXPECT_EQ(paintings, 1);
  area.Redraw();
  EXPECT_TRUE(host::PaintUserArea(area));
  EXPECT_EQ(paintings, 2);

  TestArea unplaced;
  unplaced.draw = area.draw;
  unplaced.Redraw();
  // An unplaced area keeps its request, and it is painted once PlaceUserArea gives the area a
  // size.
  EXPECT_FALSE(host::PaintUserArea(unplaced)) << "no size yet";
  host::PlaceUserArea(unplaced, 0, 0, 4, 4);
  EXPECT_TRUE(host::PaintUserArea(unplaced)) << "the redraw waited for the area's size";
}

// An event loop paints between events: a drag that asks for a redraw at every step is painted
// once per press.
TEST(UserArea, FedInputIsPaintedBetweenPresses) {
  int paintings = 0;
  int redraws = 0;
  TestArea area;
  area.draw = [&paintings](TestArea&) { ++paintings; };
  // The handler polls the left button while it reads pressed, asking for a redraw each time. The
  // first press sees down, move and move before up, giving 3 redraws; the second sees down and
  // move, giving 2. That makes 5 redraws but only one painting per press.
  area.input = [&redraws](TestArea& a, const BaseContainer&) {
    BaseContainer state;
    while (a.GetInputState(BFM_INPUT_MOUSE, BFM_INPUT_MOUSELEFT, state) && state.GetInt32(BFM_INPUT_VALUE)) {
      a.Redraw();
      ++redraws;
    }
    return true;
  };
  host::PlaceUserArea(area, kLeft, kTop, 10, 10);
  std::string error;
  const auto events = host::ParsePointerScript("down 1,1; move 2,2; move 3,3; up; down 4,4; move 5,5; up", error);
  ASSERT_TRUE(events) << error;
  // FeedPointer returns one handler result per press in the script.
  EXPECT_EQ(host::FeedPointer(area, *events), (std::vector<bool>{true, true}));
  EXPECT_EQ(redraws, 5);
  EXPECT_EQ(paintings, 2);
}

// The scaled image is made again for a map that changed since: a row written, or another
// image, which may well take the freed one's address.
TEST(UserArea, AChangedBitmapIsScaledAgain) {
  BaseBitmap* bmp = BaseBitmap::Alloc();
  ASSERT_EQ(bmp->Init(2, 1), IMAGERESULT::OK);
  bmp->SetPixel(0, 0, 255, 0, 0);
  TestArea area;
  // The raw pointer is captured by reference, so after it is freed and reallocated, the draw
  // function uses the new bitmap.
  area.draw = [&bmp](TestArea& a) { a.DrawBitmap(bmp, 0, 0, 8, 4, 0, 0, 2, 1, BMP_NORMALSCALED); };
  host::PlaceUserArea(area, 0, 0, 8, 4);
  area.Redraw();
  EXPECT_TRUE(HasColour(host::UserAreaImage(area), 0, 2, {1, 0, 0}));
  const UChar green[6] = {0, 255, 0, 0, 255, 0};
  // Writes 2 pixels of 3 bytes each, RGB, into row 0, turning the left pixel green.
  ASSERT_TRUE(bmp->SetPixelCnt(0, 0, 2, green, 3, COLORMODE::RGB, PIXELCNT::NONE));
  area.Redraw();
  EXPECT_TRUE(HasColour(host::UserAreaImage(area), 0, 2, {0, 1, 0})) << "the row written";
  BaseBitmap::Free(bmp);
  bmp = BaseBitmap::Alloc();
  ASSERT_EQ(bmp->Init(2, 1), IMAGERESULT::OK);
  bmp->SetPixel(0, 0, 0, 0, 255);
  area.Redraw();
  EXPECT_TRUE(HasColour(host::UserAreaImage(area), 0, 2, {0, 0, 1})) << "another image";
  BaseBitmap::Free(bmp);
}

TEST(UserArea, GlobalCoordinatesTurnIntoTheAreasOwn) {
  TestArea area;
  host::PlaceUserArea(area, kLeft, kTop, 10, 10);
  Int32 x = kLeft + 6;
  Int32 y = kTop - 2;
  // The converted point may lie outside the area, here 2 rows above it; the call still returns
  // true and keeps the negative value.
  EXPECT_TRUE(area.Global2Local(&x, &y));
  EXPECT_EQ(x, 6);
  EXPECT_EQ(y, -2);
}

struct ScriptCase {
  const char* text;
  bool valid;
};

TEST(PointerScript, ParsesPressesMovesAndReleases) {
  std::string error;
  // Commands are separated by ';' with free whitespace around them. down, move, double and click
  // take x,y, and up takes no coordinates. Only press kinds may name a button (right or middle);
  // left is the default and cannot be named. double sets doubleClick and click sets
  // releasedAtPoll.
  const auto events = host::ParsePointerScript(" down 1,2; move -3,4 ;up; double 5,6; click 7,8 right; down 0,0 middle", error);
  ASSERT_TRUE(events) << error;
  using Kind = host::PointerEvent::Kind;
  ASSERT_EQ(events->size(), 6u);
  EXPECT_EQ((*events)[0].kind, Kind::Press);
  EXPECT_EQ((*events)[1].kind, Kind::Move);
  EXPECT_EQ((*events)[1].x, -3);
  EXPECT_EQ((*events)[2].kind, Kind::Release);
  EXPECT_TRUE((*events)[3].doubleClick);
  EXPECT_TRUE((*events)[4].releasedAtPoll);
  EXPECT_EQ((*events)[4].channel, BFM_INPUT_MOUSERIGHT);
  EXPECT_EQ((*events)[5].channel, BFM_INPUT_MOUSEMIDDLE);

  const auto edges = host::ParsePointerScript("down -16777216,16777216", error);
  ASSERT_TRUE(edges) << error;
  EXPECT_EQ((*edges)[0].x, -16777216) << "the limits themselves are pixels";
  // Each of these scripts must fail with a non-empty error. Coordinates beyond ±16777216 are
  // refused, as are values that do not fit an Int32.
  for (const char* bad : {"drag 1,2", "down 1", "down 1,2 left", "up 3,4", "move a,b", "down 1,2,3", "move 1,2 right",
                          "down 2147483600,5", "move 5,-16777217", "double 16777217,0", "down -2147483648,0",
                          "move 0,-2147483648", "down -2147483649,0"}) {
    error.clear();
    EXPECT_FALSE(host::ParsePointerScript(bad, error)) << bad;
    EXPECT_FALSE(error.empty()) << bad;
  }
}

TEST(PointerScript, PollsSeeThePressItsMovesAndTheButtonUp) {
  TestArea area;
  host::PlaceUserArea(area, kLeft, kTop, 10, 10);
  std::vector<std::vector<Int32>> polls;
  area.input = [&polls](TestArea& a, const BaseContainer& msg) {
    if (msg.GetInt32(BFM_INPUT_CHANNEL) != BFM_INPUT_MOUSELEFT) return false;
    BaseContainer state;
    // Polls report global positions and end once the button reads up. The release keeps the last
    // moved-to position, so l + 2, t + 2 is reported twice.
    while (a.GetInputState(BFM_INPUT_MOUSE, BFM_INPUT_MOUSELEFT, state)) {
      polls.push_back({state.GetInt32(BFM_INPUT_VALUE), state.GetInt32(BFM_INPUT_X), state.GetInt32(BFM_INPUT_Y)});
      if (!state.GetInt32(BFM_INPUT_VALUE)) break;
    }
    return true;
  };
  std::string error;
  const auto events =
      host::ParsePointerScript("down 1,1; move 2,2; up; move 9,9; down 4,4 right; up; click 5,5; down 6,6; down 7,7", error);
  ASSERT_TRUE(events) << error;
  EXPECT_EQ(host::FeedPointer(area, *events), (std::vector<bool>{true, false, true, true, true}));
  const Int32 l = kLeft, t = kTop;
  EXPECT_EQ(polls, (std::vector<std::vector<Int32>>{
                       {1, l + 1, t + 1}, {1, l + 2, t + 2}, {0, l + 2, t + 2},  // drag, then up
                       {0, l + 5, t + 5},                                       // released before the poll
                       {1, l + 6, t + 6}, {0, l + 6, t + 6},                    // a new press lets go
                       {1, l + 7, t + 7}, {0, l + 7, t + 7},                    // the script ends
                   }));
  BaseContainer state;
  EXPECT_FALSE(area.GetInputState(BFM_INPUT_MOUSE, BFM_INPUT_MOUSELEFT, state)) << "no input outside a feed";
}

class RecordingDialog : public GeDialog {
 public:
  Bool Command(Int32 id, const BaseContainer&) override {
    commands.push_back(id);
    return true;
  }
  std::vector<Int32> commands;
};

TEST(Dialog, TheDefaultMessageTurnsActionsIntoCommands) {
  RecordingDialog dialog;
  BaseContainer result;
  // The default Message passes an action's BFM_ACTION_ID to Command and returns its result; a
  // plain BFM_INPUT message returns false and records nothing.
  BaseContainer action(BFM_ACTION);
  action.SetInt32(BFM_ACTION_ID, 1000);
  EXPECT_TRUE(dialog.Message(action, result));
  EXPECT_FALSE(dialog.Message(BaseContainer(BFM_INPUT), result));
  EXPECT_EQ(dialog.commands, std::vector<Int32>{1000});
  EXPECT_FALSE(dialog.SendParentMessage(action)) << "a dialog without parent";
}

TEST(Dialog, AttachedAreasKnowTheirDialog) {
  RecordingDialog dialog;
  TestArea area;
  // An area can only be attached to a gadget that AddUserArea has already created, and adding a
  // second gadget with the same id is refused.
  EXPECT_FALSE(dialog.AttachUserArea(area, 5)) << "no gadget 5 yet";
  EXPECT_TRUE(dialog.AddUserArea(5, BFH_SCALEFIT | BFV_SCALEFIT, 30, 20));
  EXPECT_FALSE(dialog.AddUserArea(5, 0));
  EXPECT_TRUE(dialog.AddUserArea(6, BFH_SCALEFIT));
  EXPECT_TRUE(dialog.AttachUserArea(area, 5, USERAREAFLAGS::COREMESSAGE));
  EXPECT_EQ(host::UserAreaGadgets(dialog),
            (std::vector<host::UserAreaGadget>{{5, BFH_SCALEFIT | BFV_SCALEFIT, 30, 20, 4}, {6, BFH_SCALEFIT, 0, 0, 0}}))
      << "the first refusal changed nothing; gadget 6 has no area";
  EXPECT_EQ(area.GetDialog(), &dialog);
  // The attached area takes the gadget's requested 30x20 as its size.
  EXPECT_EQ(area.GetWidth(), 30);
  EXPECT_EQ(area.GetHeight(), 20);
}

TEST(Libraries, AnIdIsInstalledOnceUntilTheRegistryIsCleared) {
  // Clearing first keeps registrations made by other tests from affecting this one.
  host::ClearRegistry();
  CustomGuiLib a;
  CustomGuiLib b;
  C4DLibrary tooSmall;
  // Installation is refused when the given size is smaller than a library record. The first
  // install of an id succeeds and sets the library's version; a second install of the same id is
  // refused and leaves the first in place.
  EXPECT_FALSE(InstallLibrary(7, &tooSmall, 1, 2));
  EXPECT_TRUE(InstallLibrary(7, &a, 1000, sizeof(a)));
  EXPECT_FALSE(InstallLibrary(7, &b, 1000, sizeof(b)));
  EXPECT_EQ(host::FindLibrary(7), &a);
  EXPECT_EQ(a.version, 1000);
  host::ClearRegistry();
  EXPECT_EQ(host::FindLibrary(7), nullptr);
}

TEST(Libraries, UnloadingTheModuleDropsItsLibraryFirst) {
  // Console echo is turned off before the plugin module is loaded.
  host::SetConsoleEcho(false);
  host::ClearRegistry();
  std::string error;
  auto module = host::PluginModule::Load(CURRENT_PLUGIN_FOLDER, 2023200, error);
  ASSERT_NE(module, nullptr) << error;
  ASSERT_TRUE(module->Start());
  EXPECT_NE(host::FindLibrary(1036905), nullptr);
  // Resetting the module pointer unloads it, and afterwards neither the library nor the
  // registration under that id can be found.
  module.reset();
  EXPECT_EQ(host::FindLibrary(1036905), nullptr);
  EXPECT_EQ(host::FindRegistration(1036905), nullptr);
}

}  // namespace
