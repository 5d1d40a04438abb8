// The overlays of fisheye renders: blending into the pass buffer, its refusals, the render-close
// step's geometry and texts, and the text helpers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "OrbeloVPOverlays.h"
#include "image_io.h"
#include "scene_fixture.h"

namespace {

using plugin_test::Lines;

// DD/MM/YYYY HH:MM:SS: digits where the pattern has 'd', the other characters as they are.
bool IsDateTime(const std::string& text) {
  // Each 'd' must be an ASCII digit and every other character must match exactly; any other length
  // is rejected outright.
  const std::string pattern = "dd/dd/dddd dd:dd:dd";
  if (text.size() != pattern.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (pattern[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(text[i])) : text[i] != pattern[i]) return false;
  }
  return true;
}

// A pass buffer of float pixels, filled with one colour.
class TestBuffer final : public VPBuffer {
 public:
  // Keeps the first cpp values of fill per pixel, so cpp 3 drops alpha. fill_ is kept so Untouched
  // can compare against it later.
  TestBuffer(Int32 width, Int32 height, Int32 cpp = 4, std::vector<float> fill = {0.2f, 0.2f, 0.2f, 0.0f})
      : width_(width), height_(height), cpp_(cpp), fill_(fill) {
    for (Int32 i = 0; i < width * height; ++i) pixels_.insert(pixels_.end(), fill.begin(), fill.begin() + cpp);
  }
  Int32 GetInfo(VPGETINFO type) const override {
    switch (type) {
      case VPGETINFO::XRESOLUTION: return width_;
      case VPGETINFO::YRESOLUTION: return height_;
      case VPGETINFO::BITDEPTH: return 32;
      case VPGETINFO::CPP: return cpp_;
    }
    return 0;
  }
  // Copies cnt * cpp_ floats after refusing any span that leaves the buffer.
  Bool GetLine(Int32 x, Int32 y, Int32 cnt, void* data, Int32, Bool) const override {
    if (y < 0 || y >= height_ || x < 0 || x + cnt > width_) return false;
    std::copy_n(&pixels_[Index(x, y)], static_cast<size_t>(cnt * cpp_), static_cast<float*>(data));
    return true;
  }
  Bool SetLine(Int32 x, Int32 y, Int32 cnt, const void* data, Int32, Bool) override {
    if (y < 0 || y >= height_ || x < 0 || x + cnt > width_) return false;
    std::copy_n(static_cast<const float*>(data), static_cast<size_t>(cnt * cpp_), &pixels_[Index(x, y)]);
    return true;
  }
  std::vector<float> At(Int32 x, Int32 y) const {
    return {&pixels_[Index(x, y)], &pixels_[Index(x, y)] + cpp_};
  }
  // True when the pixel still holds its first cpp fill values exactly.
  bool Untouched(Int32 x, Int32 y) const {
    return std::equal(fill_.begin(), fill_.begin() + cpp_, pixels_.begin() + static_cast<std::ptrdiff_t>(Index(x, y)));
  }
  Int32 Width() const { return width_; }
  Int32 Height() const { return height_; }

 private:
  size_t Index(Int32 x, Int32 y) const { return (static_cast<size_t>(y) * width_ + x) * cpp_; }
  Int32 width_, height_, cpp_;
  std::vector<float> fill_;
  std::vector<float> pixels_;
};

class BufferRender final : public plugin_test::FakeRender {
 public:
  BufferRender(BaseContainer settings, VPBuffer* buffer) : FakeRender(std::move(settings)), buffer_(buffer) {}
  // Serves only the main RGBA buffer (subid -1); a null buffer passes through, which the
  // missing-buffer test relies on.
  VPBuffer* GetBuffer(Int32 id, Int32 subid) override { return id == VPBUFFER_RGBA && subid == -1 ? buffer_ : nullptr; }

 private:
  VPBuffer* buffer_;
};

// A solid image file of the given colour (RGBA) in the temporary folder.
std::string SolidImage(const std::string& name, Int32 w, Int32 h, std::vector<float> rgba) {
  host::FloatImage image;
  image.width = w;
  image.height = h;
  // Repeats one RGBA value for every pixel, so the logo or mask has the same colour wherever it is
  // sampled.
  for (Int32 i = 0; i < w * h; ++i) image.rgba.insert(image.rgba.end(), rgba.begin(), rgba.end());
  const std::string path = (std::filesystem::temp_directory_path() / name).string();
  std::string error;
  EXPECT_TRUE(host::WriteImage(path, image, error)) << error;
  return path;
}

class Overlays : public plugin_test::SceneTest {
 protected:
  BaseObject* cam = nullptr;

  // Overlays are switched on for every test here; tests turn individual texts or the logo off.
  void SetUp() override {
    SceneTest::SetUp();
    cam = AddCamera();
    VideoPostData().SetBool(ORBELOVP_OVERLAY, true);
  }
  void Size(Float w, Float h) {
    Settings().SetFloat(HOST_RENDER_WIDTH, w);
    Settings().SetFloat(HOST_RENDER_HEIGHT, h);
  }
  void TextsOff() {
    for (Int32 id : {ORBELOVP_SHOW_INFO, ORBELOVP_SHOW_TIMECODE, ORBELOVP_SHOW_FRAME, ORBELOVP_SHOW_CREDITS})
      VideoPostData().SetBool(id, false);
  }
  void UserLogo(const std::string& file) {
    VideoPostData().SetInt32(ORBELOVP_LOGO_MODE, ORBELOVP_LOGO_USER);
    VideoPostData().SetFilename(ORBELOVP_LOGO_FILE, Filename(file));
  }
  // Render start and frame-sequence open with a buffer of the frame's size.
  void Open(VPBuffer* with) {
    // The document is evaluated before the render is built, and the buffer (possibly null) is
    // handed to the render. Clearing the console after the sequence opens leaves Lines() with only
    // what the passes print.
    host::EvaluateDocument(doc.get());
    render = std::make_unique<BufferRender>(Settings(), with);
    Notify(true, true);
    VideoPost().AllocateBuffers(VideoPostNode(), render.get(), doc.get());
    ASSERT_TRUE(VideoPost().active);
    ASSERT_EQ(Call(VIDEOPOSTCALL::FRAMESEQUENCE, true), RENDERRESULT::OK);
    host::ClearConsole();
  }
  // The result comes from the closing RENDER call.
  RENDERRESULT Pass() {
    Call(VIDEOPOSTCALL::RENDER, true);
    return Call(VIDEOPOSTCALL::RENDER, false);
  }
  static long Count(const std::vector<std::string>& lines, const std::string& line) {
    return std::count(lines.begin(), lines.end(), "--- Orbelo: " + line);
  }
};

#ifdef ORBELO_LEGACY_API
// The legacy build prints no diagnostic lines, so counts of printed lines are expected to be 0
// there.
constexpr bool kCurrent = false;
#else
constexpr bool kCurrent = true;
#endif

// Disc diameter 1000, so the corner inset is 500 (1 - sin 45°) = 146.447. The logo, resized to 295
// x 148, covers columns 1705 to 1999 and rows 852 to 999.
TEST_F(Overlays, LogoFillsTheCornerStretchedByTheFrameAspect) {
  Size(2000, 1000);
  TextsOff();
  UserLogo(SolidImage("orbelo_overlay_green.tif", 4, 4, {0, 1, 0, 1}));
  TestBuffer buffer(2000, 1000);
  Open(&buffer);
  // Two passes, so the second must reuse the scaled copy rather than resize again.
  for (int pass = 0; pass < 2; ++pass) ASSERT_EQ(Pass(), RENDERRESULT::OK);

  EXPECT_NEAR(VideoPost().cornerInset, 146.447, 1e-3);
  for (auto [x, y] : {std::pair{1705, 852}, {1999, 999}, {1705, 999}, {1999, 852}, {1850, 900}}) {
    const std::vector<float> p = buffer.At(x, y);
    EXPECT_NEAR(p[0], 0.0f, 1e-4) << x << "," << y;
    EXPECT_NEAR(p[1], 1.0f, 1e-4) << x << "," << y;
    EXPECT_NEAR(p[3], 1.0f, 1e-4);
  }
  // Column 1704 and row 851 are just outside the logo; the centre and origin carry no text since
  // all texts are off.
  for (auto [x, y] : {std::pair{1704, 900}, {1800, 851}, {0, 0}, {1000, 500}}) EXPECT_TRUE(buffer.Untouched(x, y)) << x << "," << y;
  // The logo is scaled once per sequence, the copy kept for the next pass.
  EXPECT_EQ(Count(Lines(), "Resized source 4 4 > 295 148"), kCurrent ? 1 : 0);
  // The stored logo is the scaled copy, 295 wide.
  EXPECT_EQ(VideoPost().logoBitmap->GetBw(), 295);
}

TEST_F(Overlays, SquareFrameKeepsTheLogoBoxAndTheCanvasSize) {
  Size(1024, 1024);
  UserLogo(SolidImage("orbelo_overlay_green_square.tif", 147, 147, {0, 1, 0, 1}));
  TestBuffer buffer(1024, 1024);
  Open(&buffer);
  ASSERT_EQ(Pass(), RENDERRESULT::OK);
  // Corner 512 (1 - sin 45°) = 149.96: the box from 873.04, blended from column 873 on.
  EXPECT_NEAR(buffer.At(873, 1000)[1], 1.0f, 1e-4);
  EXPECT_NEAR(buffer.At(1023, 873)[1], 1.0f, 1e-4);
  EXPECT_TRUE(buffer.Untouched(872, 1000));
  EXPECT_TRUE(buffer.Untouched(1000, 872));
  // In a square frame the canvas already matches the frame, so no resize of a 1024 source may be
  // printed.
  for (const std::string& line : Lines()) EXPECT_EQ(line.find("Resized source 1024"), std::string::npos) << line;
}

TEST_F(Overlays, TextsAreWhiteWithTheDrawnAlphaInTheirCorners) {
  Size(2000, 1000);
  VideoPostData().SetInt32(ORBELOVP_LOGO_MODE, ORBELOVP_LOGO_NONE);
  TestBuffer buffer(2000, 1000);
  Open(&buffer);
  ASSERT_EQ(Pass(), RENDERRESULT::OK);

  // Drawn pixels per region: top left credits, top right information, bottom left time code
  // and frame number; nothing over the middle of the disc.
  struct Region {
    const char* name;
    Int32 x0, y0, x1, y1;
    bool drawn;
  };
  const Region regions[] = {{"credits", 0, 0, 400, 100, true},
                            {"information", 1600, 0, 2000, 100, true},
                            {"time code", 0, 900, 500, 1000, true},
                            {"middle", 500, 200, 1500, 800, false}};
  // Counts pixels with non-zero alpha; each must be white over the 0.2 grey, e.g. alpha 0.5 gives
  // 0.2 + 0.8 * 0.5 = 0.6 in every channel.
  for (const Region& r : regions) {
    int drawn = 0;
    for (Int32 y = r.y0; y < r.y1; ++y) {
      for (Int32 x = r.x0; x < r.x1; ++x) {
        const std::vector<float> p = buffer.At(x, y);
        if (p[3] == 0.0f) continue;
        ++drawn;
        // White over the grey background, by the text's alpha.
        ASSERT_NEAR(p[0], 0.2f + 0.8f * p[3], 1e-4) << r.name << " " << x << "," << y;
        ASSERT_EQ(p[0], p[1]);
        ASSERT_EQ(p[0], p[2]);
      }
    }
    // More than 100 drawn pixels counts as text present, so a few stray edge pixels cannot pass
    // for it.
    EXPECT_EQ(drawn > 100, r.drawn) << r.name << ": " << drawn << " pixels";
  }
  // The canvas is scaled at every pass.
  ASSERT_EQ(Pass(), RENDERRESULT::OK);
  // One resize of the 1000 x 1000 canvas to the 2000 x 1000 frame per pass, two in all.
  EXPECT_EQ(Count(Lines(), "Resized source 1000 1000 > 2000 1000"), kCurrent ? 2 : 0);
}

// 90 frames at 30 fps is 3 seconds; counting both ends gives 91 frames.
TEST_F(Overlays, InformationBlockOfAThreeSecondDocument) {
  doc->SetFps(30);
  doc->SetMinTime(BaseTime(0.0));
  doc->SetMaxTime(BaseTime(90.0, 30.0));
  doc->SetDocumentName(Filename("/scenes/dome show.c4d"));
  Settings().SetFloat(HOST_RENDER_FRAMERATE, 30.0);
  Size(400, 200);
  TestBuffer buffer(400, 200);
  Open(&buffer);
  Call(VIDEOPOSTCALL::RENDER, true);
  const std::vector<String> lines = SplitString(InformationText(VideoPost()));
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], String("dome show.c4d"));
  EXPECT_EQ(lines[1], String("Resolution: 400 x 200"));
  EXPECT_EQ(lines[2], String("Total Time: 000:03.00"));
  EXPECT_EQ(lines[3], String("Total Frames: 000091"));
  EXPECT_EQ(lines[4], String("Frame Rate: 30.00"));
  EXPECT_TRUE(IsDateTime(lines[5].GetStdString())) << lines[5].GetStdString();

  // A document name with no file part shows as "<Document>".
  VideoPost().documentName = Filename("/scenes/");
  EXPECT_EQ(SplitString(InformationText(VideoPost()))[0], String("<Document>"));
}

// From -2^31 to 2^31 - 1 seconds at 1 fps gives 2^32 frames, one more than 32 bits can hold, so
// the total must not wrap.
TEST_F(Overlays, InformationBlockAtTheLimitsOfFramesAndRates) {
  doc->SetMinTime(BaseTime(-2147483648.0));
  doc->SetMaxTime(BaseTime(2147483647.0));
  Settings().SetFloat(HOST_RENDER_FRAMERATE, 1.0);
  Size(64, 64);
  TestBuffer buffer(64, 64);
  Open(&buffer);
  Call(VIDEOPOSTCALL::RENDER, true);
  EXPECT_EQ(SplitString(InformationText(VideoPost()))[3], String("Total Frames: 4294967296"));
  // A huge frameRate must neither change the total nor make the closing render fail.
  VideoPost().frameRate = 1e308;
  EXPECT_EQ(SplitString(InformationText(VideoPost()))[3], String("Total Frames: 4294967296"));
  EXPECT_EQ(Call(VIDEOPOSTCALL::RENDER, false), RENDERRESULT::OK);
}

// At text size 1e6 the texts cannot fit the canvas and are left out, so no pixel changes; timecode
// and frame are switched off as well.
TEST_F(Overlays, TextsTooLargeForTheCanvasAreLeftOut) {
  Size(200, 200);
  VideoPostData().SetInt32(ORBELOVP_LOGO_MODE, ORBELOVP_LOGO_NONE);
  VideoPostData().SetFloat(ORBELOVP_TEXT_SIZE, 1e6);
  VideoPostData().SetBool(ORBELOVP_SHOW_TIMECODE, false);
  VideoPostData().SetBool(ORBELOVP_SHOW_FRAME, false);
  TestBuffer buffer(200, 200);
  Open(&buffer);
  ASSERT_EQ(Pass(), RENDERRESULT::OK);
  for (Int32 y = 0; y < 200; ++y)
    for (Int32 x = 0; x < 200; ++x) ASSERT_TRUE(buffer.Untouched(x, y)) << x << "," << y;
}

// Setting x2 to -1 after RENDER opens leaves the working area with no pixels; the close must still
// succeed and draw nothing.
TEST_F(Overlays, AnAreaWithoutPixelsIsSkipped) {
  Size(64, 64);
  TestBuffer buffer(64, 64);
  Open(&buffer);
  Call(VIDEOPOSTCALL::RENDER, true);
  // An eye of a side-by-side frame one pixel wide.
  VideoPost().workingArea.SetX2(-1.0);
  EXPECT_EQ(Call(VIDEOPOSTCALL::RENDER, false), RENDERRESULT::OK);
  EXPECT_TRUE(buffer.Untouched(0, 0));
}

// The mask is still due there, and its draw refuses the area with its line.
TEST_F(Overlays, AnAreaWithoutPixelsGivesTheMasksInvalidAreaLine) {
  Size(64, 64);
  TextsOff();
  VideoPostData().SetInt32(ORBELOVP_LOGO_MODE, ORBELOVP_LOGO_NONE);
  VideoPostData().SetInt32(ORBELOVP_OUTSIDE_MODE, ORBELOVP_OUTSIDE_MASK);
  VideoPostData().SetFilename(ORBELOVP_MASK_FILE, Filename(SolidImage("orbelo_overlay_red.tif", 8, 8, {1, 0, 0, 1})));
  TestBuffer buffer(64, 64);
  Open(&buffer);
  Call(VIDEOPOSTCALL::RENDER, true);
  VideoPost().workingArea.SetX2(-1.0);
  EXPECT_EQ(Call(VIDEOPOSTCALL::RENDER, false), RENDERRESULT::OK);
  EXPECT_EQ(Lines(), kCurrent ? std::vector<std::string>{"--- Orbelo: OrbeloVP::DrawBitmapToVPBuffer() Invalid area xy1 0 0 "
                                                         "xy2 -1 63 > wh 64 64"}
                              : std::vector<std::string>{});
  EXPECT_TRUE(buffer.Untouched(0, 0));
}

// With the default projection the red mask covers every checked pixel, corners and centre, fully
// opaque. After the sequence closes and the camera is switched to panorama, nothing is drawn and
// nothing is printed.
TEST_F(Overlays, MaskOnlyInFishProjection) {
  Size(64, 32);
  TextsOff();
  VideoPostData().SetInt32(ORBELOVP_LOGO_MODE, ORBELOVP_LOGO_NONE);
  VideoPostData().SetInt32(ORBELOVP_OUTSIDE_MODE, ORBELOVP_OUTSIDE_MASK);
  VideoPostData().SetFilename(ORBELOVP_MASK_FILE, Filename(SolidImage("orbelo_overlay_red.tif", 8, 8, {1, 0, 0, 1})));
  {
    TestBuffer buffer(64, 32);
    Open(&buffer);
    ASSERT_EQ(Pass(), RENDERRESULT::OK);
    for (auto [x, y] : {std::pair{0, 0}, {63, 31}, {32, 16}}) {
      EXPECT_NEAR(buffer.At(x, y)[0], 1.0f, 1e-4);
      EXPECT_NEAR(buffer.At(x, y)[1], 0.0f, 1e-4);
      EXPECT_EQ(buffer.At(x, y)[3], 1.0f);
    }
    Call(VIDEOPOSTCALL::FRAMESEQUENCE, false);
  }
  TagData(cam).SetInt32(ORBELOTAG_PROJECTION, ORBELOTAG_PROJECTION_PANORAMA);
  TestBuffer buffer(64, 32);
  Open(&buffer);
  ASSERT_EQ(Pass(), RENDERRESULT::OK);
  EXPECT_TRUE(buffer.Untouched(0, 0));
  EXPECT_TRUE(Lines().empty());
}

// With overlays on, a missing buffer is reported as out of memory; with overlays off there is
// nothing to draw, so the same missing buffer is fine.
TEST_F(Overlays, MissingBufferIsOutOfMemoryOnlyWithWorkToDo) {
  Size(64, 64);
  Open(nullptr);
  EXPECT_EQ(Pass(), RENDERRESULT::OUTOFMEMORY);
  Call(VIDEOPOSTCALL::FRAMESEQUENCE, false);

  VideoPostData().SetBool(ORBELOVP_OVERLAY, false);
  Open(nullptr);
  EXPECT_EQ(Pass(), RENDERRESULT::OK);
}

class Blend : public Overlays {
 protected:
  void SetUp() override {
    Overlays::SetUp();
    // A 2 x 2 white source; with no alpha channel, its blend tests rely on each pixel's own alpha.
    ASSERT_EQ(bitmap->Init(2, 2, 32), IMAGERESULT::OK);
    for (Int32 y = 0; y < 2; ++y)
      for (Int32 x = 0; x < 2; ++x) bitmap->SetPixel(x, y, 255, 255, 255);
  }
  static AreaRect Rect(Float x1, Float y1, Float x2, Float y2) {
    AreaRect r;
    r.SetXY1(x1, y1);
    r.SetXY2(x2, y2);
    return r;
  }
  AutoAlloc<BaseBitmap> bitmap;
};

// Each refusal returns false and leaves both buffers at their fill. Areas are inclusive pixel
// coordinates, so xy2 = 8 on an 8-wide buffer is already past column 7.
TEST_F(Blend, RefusalsLeaveTheBufferAlone) {
  TestBuffer rgba(8, 8);
  TestBuffer rgb(8, 8, 3);
  AutoAlloc<BaseBitmap> empty;
  const struct {
    const char* name;
    VPBuffer* buffer;
    BaseBitmap* source;
    AreaRect area;
    const char* line;  // printed by both builds when marked so
    bool bothBuilds;
  } cases[] = {
      {"no buffer", nullptr, bitmap, Rect(0, 0, 1, 1), "OrbeloVP::DrawBitmapToVPBuffer() Invalid VPBuffer", false},
      {"past the right edge", &rgba, bitmap, Rect(6, 0, 8, 1),
       "OrbeloVP::DrawBitmapToVPBuffer() Invalid area xy1 6 0 xy2 8 1 > wh 8 8", false},
      {"before the top", &rgba, bitmap, Rect(0, -1, 1, 1),
       "OrbeloVP::DrawBitmapToVPBuffer() Invalid area xy1 0 -1 xy2 1 1 > wh 8 8", false},
      {"inverted", &rgba, bitmap, Rect(3, 0, 2, 1),
       "OrbeloVP::DrawBitmapToVPBuffer() Invalid area xy1 3 0 xy2 2 1 > wh 8 8", false},
      {"three channels", &rgb, bitmap, Rect(0, 0, 1, 1), "OrbeloVP::DrawBitmapToVPBuffer() Invalid buffer Bt 32 cpp 3",
       true},
      {"empty bitmap", &rgba, empty, Rect(0, 0, 1, 1), "OrbeloVP::DrawBitmapToVPBuffer() Invalid bitmap wh 0 0", false},
      {"no bitmap", &rgba, nullptr, Rect(0, 0, 1, 1), "OrbeloVP::DrawBitmapToVPBuffer() Invalid bitmap wh 0 0", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host::ClearConsole();
    EXPECT_FALSE(VideoPost().DrawBitmapToVPBuffer(c.source, c.buffer, c.area, true));
    // The current build prints every refusal line; the legacy build prints only the three-channel
    // one.
    const bool printed = kCurrent || c.bothBuilds;
    EXPECT_EQ(Lines(), printed ? std::vector<std::string>{std::string("--- Orbelo: ") + c.line}
                               : std::vector<std::string>{});
    for (Int32 y = 0; y < 8; ++y)
      for (Int32 x = 0; x < 8; ++x) {
        EXPECT_TRUE(rgba.Untouched(x, y));
        EXPECT_TRUE(rgb.Untouched(x, y));
      }
  }
}

// Alpha 51 is 0.2. Over the opaque pixel (0, 0.5, 1) white gives (0.2, 0.6, 1), and alpha stays
// max(1, 0.2) = 1. Over grey 0.2 with alpha 0: 0.2 * 0.8 + 0.2 = 0.36 and alpha 0.2. Rect(1, 1, 2,
// 2) covers pixels 1 to 2, so (0, 0) and (3, 3) stay untouched.
TEST_F(Blend, ChannelAlphaOverOpaqueAndTransparentPixels) {
  BaseBitmap* alpha = bitmap->AddChannel(true, false);
  ASSERT_NE(alpha, nullptr);
  for (Int32 y = 0; y < 2; ++y)
    for (Int32 x = 0; x < 2; ++x) bitmap->SetAlphaPixel(alpha, x, y, 51);
  TestBuffer opaque(4, 4, 4, {0.0f, 0.5f, 1.0f, 1.0f});
  TestBuffer clear(4, 4);
  for (TestBuffer* buffer : {&opaque, &clear}) {
    ASSERT_TRUE(VideoPost().DrawBitmapToVPBuffer(bitmap, buffer, Rect(1, 1, 2, 2), false));
  }
  const std::vector<float> o = opaque.At(2, 2);
  EXPECT_NEAR(o[0], 0.2f, 1e-6);
  EXPECT_NEAR(o[1], 0.6f, 1e-6);
  EXPECT_NEAR(o[2], 1.0f, 1e-6);
  EXPECT_EQ(o[3], 1.0f);
  EXPECT_NEAR(clear.At(1, 1)[0], 0.36f, 1e-6);
  EXPECT_NEAR(clear.At(1, 1)[3], 0.2f, 1e-6);
  EXPECT_TRUE(clear.Untouched(0, 0));
  EXPECT_TRUE(clear.Untouched(3, 3));
}

TEST_F(Blend, PixelsOfAlphaZeroStayAsTheyWereAndTheOthersBlend) {
  // Runs of alpha with gaps of a few pixels and of many, a row without any, runs that reach
  // the last column from the left, and the faintest alphas (1 to 7 of 255, as antialiased
  // edges have), at a column offset into a buffer whose every value differs.
  constexpr Int32 kW = 100, kH = 4;
  // Row 1 has no alpha at all, row 3 has the faint values 1 to 7 (plus 1 at column 50), and rows 0
  // and 2 end in runs that reach column 99.
  const auto alphaAt = [](Int32 x, Int32 y) {
    switch (y) {
      case 0: return x == 0 || x == 3 || x == 9 || (x >= 60 && x < 63) || x == kW - 1 ? 40 + x : 0;
      case 2: return (x >= kW - 20 && x < kW - 15) || x >= kW - 5 ? 40 + x : 0;
      case 3: return x >= 10 && x < 17 ? x - 9 : x == 50 ? 1 : x >= kW - 7 ? x - (kW - 8) : 0;
      default: return 0;
    }
  };
  for (const bool channel : {true, false}) {
    SCOPED_TRACE(channel ? "alpha channel" : "source alpha");
    AutoAlloc<BaseBitmap> source;
    ASSERT_EQ(source->Init(kW, kH, 32), IMAGERESULT::OK);
    // Run once with an alpha channel and once with alpha carried in each pixel's A value.
    BaseBitmap* alpha = channel ? source->AddChannel(true, false) : nullptr;
    for (Int32 y = 0; y < kH; ++y) {
      std::vector<Float32> argb;
      for (Int32 x = 0; x < kW; ++x) {
        const Float32 a = static_cast<Float32>(alphaAt(x, y)) / 255.0f;
        // ARGBf order: A is the pattern's alpha only when there is no channel, otherwise 1.
        argb.insert(argb.end(), {channel ? 1.0f : a, 0.01f * static_cast<Float32>(x), 0.5f, 1.0f - 0.002f * x});
        if (alpha) source->SetAlphaPixel(alpha, x, y, alphaAt(x, y));
      }
      ASSERT_TRUE(source->SetPixelCnt(0, y, kW, reinterpret_cast<const UChar*>(argb.data()), 16, COLORMODE::ARGBf,
                                      PIXELCNT::NONE));
    }
    TestBuffer buffer(kW + 2, kH + 1);
    std::vector<std::vector<float>> before(static_cast<size_t>(kH + 1));
    for (Int32 y = 0; y <= kH; ++y) {
      for (Int32 x = 0; x < kW + 2; ++x) {
        // Every buffer value differs, so a pixel written to the wrong place shows up.
        const float v = 0.001f * static_cast<float>(y * (kW + 2) + x);
        before[static_cast<size_t>(y)].insert(before[static_cast<size_t>(y)].end(), {v, 0.5f - v, 0.25f, x % 2 ? 1.0f : 0.0f});
      }
      ASSERT_TRUE(buffer.SetLine(0, y, kW + 2, before[static_cast<size_t>(y)].data(), 32, true));
    }
    // Columns 1 to 100 and rows 0 to 3 inclusive match the 100 x 4 source exactly. Column 0,
    // column 101 and row 4 lie outside and must keep their values.
    ASSERT_TRUE(VideoPost().DrawBitmapToVPBuffer(source, &buffer, Rect(1, 0, kW, kH - 1), false));
    for (Int32 y = 0; y <= kH; ++y) {
      for (Int32 x = 0; x < kW + 2; ++x) {
        const float* was = &before[static_cast<size_t>(y)][static_cast<size_t>(x) * 4];
        const std::vector<float> now = buffer.At(x, y);
        const bool inside = x >= 1 && x <= kW && y < kH;
        const Int32 a255 = inside ? alphaAt(x - 1, y) : 0;
        if (a255 == 0) {
          EXPECT_EQ(now, std::vector<float>(was, was + 4)) << x << " " << y;
          continue;
        }
        const float a = static_cast<float>(a255) / 255.0f;
        const float s[3] = {0.01f * static_cast<float>(x - 1), 0.5f, 1.0f - 0.002f * static_cast<float>(x - 1)};
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(now[k], was[k] * (1.0f - a) + s[k] * a, 1e-6) << x << " " << y;
        // Alpha is never lowered: the result is the larger of the old alpha and the source's.
        EXPECT_EQ(now[3], std::max(was[3], a)) << x << " " << y;
      }
    }
  }
}

// Inclusive area 0 to 5.9 by 0 to 3.2 gives a 6 x 4 bitmap. With the last argument true the bitmap
// itself keeps that size, so the second call needs no resize and only one line is printed.
TEST_F(Blend, KeptResizeScalesOnce) {
  TestBuffer buffer(8, 8);
  host::ClearConsole();
  ASSERT_TRUE(VideoPost().DrawBitmapToVPBuffer(bitmap, &buffer, Rect(0, 0, 5.9, 3.2), true));
  EXPECT_EQ(bitmap->GetBw(), 6);
  EXPECT_EQ(bitmap->GetBh(), 4);
  ASSERT_TRUE(VideoPost().DrawBitmapToVPBuffer(bitmap, &buffer, Rect(0, 0, 5.9, 3.2), true));
  EXPECT_EQ(Lines(), kCurrent ? std::vector<std::string>{"--- Orbelo: Resized source 2 2 > 6 4"}
                              : std::vector<std::string>{});
  EXPECT_NEAR(buffer.At(5, 3)[0], 1.0f, 1e-4);
  EXPECT_TRUE(buffer.Untouched(6, 3));
  EXPECT_TRUE(buffer.Untouched(5, 4));
}

// 65.5 s at 25 fps is 1 minute, 5 seconds and 0.5 * 25 = 12.5 frames, truncated to 12.
TEST(OverlayTexts, TimecodeAndFrameNumber) {
  const struct {
    BaseTime time;
    Float fps;
    const char* text;
  } timecodes[] = {
      {BaseTime(65.5), 25.0, "001:05.12"},
      {BaseTime(0.0), 25.0, "000:00.00"},
      {BaseTime(90.0, 30.0), 30.0, "000:03.00"},
      {BaseTime(6000.0), 30.0, "100:00.00"},
      {BaseTime(60000.0), 30.0, "1000:00.00"},
      // Negative times: truncated fields, the sign after the fill.
      {BaseTime(-1.5), 25.0, "000:-1.-13"},
      {BaseTime(-65.5), 25.0, "0-1:-5.-13"},
      // Beyond 64 bits the seconds saturate; no time or rate is undefined.
      {BaseTime(1e308), 25.0, "153722867280912930:07.-9223372036854775808"},
      {BaseTime(-1e308), 25.0, "-153722867280912930:-8.9223372036854775807"},
      {BaseTime(9.3e18), 1.0, "153722867280912930:07.-9223372034707292160"},
  };
  for (const auto& c : timecodes) EXPECT_EQ(FormatTimecode(c.time, c.fps), c.text) << c.time.Get();

  const struct {
    Int64 frame;
    const char* text;
  } frames[] = {{42, "000042"},          {0, "000000"},           {1234567, "1234567"},
                {-42, "000-42"},         {INT32_MIN, "-2147483648"}, {Int64{1} << 32, "4294967296"}};
  for (const auto& c : frames) EXPECT_EQ(FormatFrameNumber(c.frame), c.text) << c.frame;
}

TEST(OverlayTexts, DateTime) {
  // std::tm counts months from 0 and years from 1900, so month 2 of year 124 is March 2024.
  std::tm t{};
  t.tm_mday = 5;
  t.tm_mon = 2;
  t.tm_year = 124;
  t.tm_hour = 7;
  t.tm_min = 8;
  t.tm_sec = 9;
  EXPECT_EQ(FormatDateTime(t), "05/03/2024 07:08:09");
  EXPECT_TRUE(IsDateTime(FormatDateTime())) << FormatDateTime();
}

// Every newline ends a piece, so n newlines give n + 1 pieces, empty ones included.
TEST(OverlayTexts, SplitKeepsEmptyPieces) {
  const struct {
    const char* text;
    std::vector<std::string> pieces;
  } cases[] = {
      {"TITLE\nDirected by", {"TITLE", "Directed by"}},
      {"", {""}},
      {"a\n", {"a", ""}},
      {"\n\nb", {"", "", "b"}},
      {"one", {"one"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> got;
    for (const String& s : SplitString(String(c.text))) got.push_back(s.GetStdString());
    EXPECT_EQ(got, c.pieces) << c.text;
  }
}

}  // namespace
