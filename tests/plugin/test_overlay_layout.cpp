// Where the overlays put each text line: the expected canvas is drawn here from the layout
// table with the host's fonts and metrics, blended as the overlay is, and compared with
// the rendered pass pixel for pixel.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "OrbeloVPOverlays.h"
#include "attributes.h"
#include "image_io.h"
#include "scene_fixture.h"

namespace {

// A pass buffer of float RGBA pixels, filled with one grey.
class PassBuffer final : public VPBuffer {
 public:
  // Each pixel holds four floats, starting at grey 0.2 with alpha 0.
  PassBuffer(Int32 width, Int32 height) : width_(width), height_(height) {
    for (Int32 i = 0; i < width * height; ++i) pixels_.insert(pixels_.end(), {0.2f, 0.2f, 0.2f, 0.0f});
  }
  // Reports 32-bit depth and 4 channels, the buffer format the overlay draw accepts; any other
  // query answers 0.
  Int32 GetInfo(VPGETINFO type) const override {
    switch (type) {
      case VPGETINFO::XRESOLUTION: return width_;
      case VPGETINFO::YRESOLUTION: return height_;
      case VPGETINFO::BITDEPTH: return 32;
      case VPGETINFO::CPP: return 4;
    }
    return 0;
  }
  // Refuses any span leaving the buffer, then copies cnt * 4 floats; the depth and flag arguments
  // are ignored.
  Bool GetLine(Int32 x, Int32 y, Int32 cnt, void* data, Int32, Bool) const override {
    if (y < 0 || y >= height_ || x < 0 || x + cnt > width_) return false;
    std::copy_n(&pixels_[Index(x, y)], static_cast<size_t>(cnt) * 4, static_cast<float*>(data));
    return true;
  }
  Bool SetLine(Int32 x, Int32 y, Int32 cnt, const void* data, Int32, Bool) override {
    if (y < 0 || y >= height_ || x < 0 || x + cnt > width_) return false;
    std::copy_n(static_cast<const float*>(data), static_cast<size_t>(cnt) * 4, &pixels_[Index(x, y)]);
    return true;
  }
  const std::vector<float>& Pixels() const { return pixels_; }
  Int32 Width() const { return width_; }

 private:
  // Float offset of a pixel: (y * width + x) * 4, so (1, 0) starts at 4.
  size_t Index(Int32 x, Int32 y) const { return (static_cast<size_t>(y) * width_ + x) * 4; }
  Int32 width_, height_;
  std::vector<float> pixels_;
};

class BufferRender final : public plugin_test::FakeRender {
 public:
  BufferRender(BaseContainer settings, VPBuffer* buffer) : FakeRender(std::move(settings)), buffer_(buffer) {}
  // Only the main RGBA buffer (subid -1) is served; every other request gets null.
  VPBuffer* GetBuffer(Int32 id, Int32 subid) override { return id == VPBUFFER_RGBA && subid == -1 ? buffer_ : nullptr; }

 private:
  VPBuffer* buffer_;
};

// A solid 4 x 4 image file of the given colour.
std::string SolidImage(const char* name, std::vector<float> rgba) {
  host::FloatImage image;
  image.width = 4;
  image.height = 4;
  for (Int32 i = 0; i < 16; ++i) image.rgba.insert(image.rgba.end(), rgba.begin(), rgba.end());
  // A fixed name in the temporary folder, so each call overwrites the file the previous one wrote.
  const std::string path = (std::filesystem::temp_directory_path() / name).string();
  std::string error;
  EXPECT_TRUE(host::WriteImage(path, image, error)) << error;
  return path;
}

void UseFont(GeClipMap& canvas, GE_FONT_DEFAULT kind, Float size) {
  BaseContainer font;
  // If no default font is found, the canvas keeps the font it had.
  if (GeClipMap::GetDefaultFont(kind, &font)) canvas.SetFont(&font, size);
}

struct Texts {
  bool credits, info, timecode, frame;
  bool productName;
};

// The canvas of side D as the layout table places the texts, turned white with the drawn
// red as alpha.
host::BitmapPtr ExpectedCanvas(const OrbeloVP& vp, const Texts& t, const std::vector<String>& info) {
  // Side is the disc diameter truncated to whole pixels, and the margin m is 0.5% of it, e.g. d =
  // 400 gives m = 2. Body text is sized d / 100 * textSize.
  const Float d = vp.discDiameter;
  const Float c = vp.cornerInset;
  const Int32 side = static_cast<Int32>(d);
  const Int32 m = static_cast<Int32>(d * static_cast<Float>(0.005f));
  AutoAlloc<GeClipMap> canvas;
  EXPECT_EQ(canvas->Init(side, side, 32), IMAGERESULT::OK);
  canvas->BeginDraw();
  canvas->SetColor(255, 255, 255, 255);
  UseFont(*canvas, GE_FONT_DEFAULT::SYSTEM, d / 100.0 * vp.textSize);
  if (t.credits) {
    Int32 y = m;
    for (const String& line : SplitString(vp.creditsText)) {
      canvas->TextAt(m, y, line);
      y += canvas->GetTextHeight();
    }
  }
  if (t.info) {
    Int32 y = m;
    for (const String& line : info) {
      // Information lines are right-aligned so that each ends m pixels from the right edge.
      canvas->TextAt(static_cast<Int32>(d - m - canvas->GetTextWidth(line)), y, line);
      y += canvas->GetTextHeight();
    }
  }
  if (t.timecode || t.frame) {
    UseFont(*canvas, GE_FONT_DEFAULT::MONOSPACED, d / 30.0);
    const Int32 h = canvas->GetTextHeight();
    // The bottom text line sits 2m plus one text height above the bottom edge. The timecode takes
    // it when shown and the frame number goes one line higher; otherwise the frame number takes
    // the bottom line.
    Int32 y = static_cast<Int32>(d - 2 * m) - h;
    if (t.timecode) {
      canvas->TextAt(3 * m, y, String(FormatTimecode(vp.shownTime, vp.frameRate)));
      y -= h;
    }
    if (t.frame) canvas->TextAt(3 * m, y, String(FormatFrameNumber(vp.shownTime.GetFrame(vp.frameRate))));
  }
  if (t.productName) {
    UseFont(*canvas, GE_FONT_DEFAULT::SYSTEM, d / 75.0);
    const String name("Orbelo");
    // The name is centred in the corner column from d - c to d, and set one margin plus one text
    // height above the bottom.
    canvas->TextAt(static_cast<Int32>((d - c) + (c - canvas->GetTextWidth(name)) * 0.5),
                   static_cast<Int32>(d - m - canvas->GetTextHeight()), name);
  }
  canvas->EndDraw();
  // Text was drawn white on black, so red holds each pixel's coverage. Every pixel is made white
  // and red becomes alpha, giving white text whose strength lies only in alpha.
  host::BitmapPtr white(canvas->GetBitmap()->GetClone());
  BaseBitmap* alpha = white->AddChannel(true, false);
  for (Int32 y = 0; y < side; ++y)
    for (Int32 x = 0; x < side; ++x) {
      UInt32 r = 0, g = 0, b = 0;
      white->GetPixel(x, y, &r, &g, &b);
      white->SetPixel(x, y, 255, 255, 255);
      white->SetAlphaPixel(alpha, x, y, static_cast<Int32>(r));
    }
  return white;
}

struct LayoutCase {
  const char* name;
  Int32 width, height;
  Float textSize;
  const char* credits;
  Texts texts;
  Int32 logoMode;
  // The mask image is a solid red file.
  bool mask;  // a mask image with the outside mode 1
  // The loaded logo or mask emptied after the sequence start, so that its blend fails.
  bool failedLogo, failedMask;
};

class OverlayLayout : public plugin_test::SceneTest {
 protected:
  // Settings are written first, then the document is evaluated and the render built around the
  // given buffer. FRAMESEQUENCE opens the sequence and loads the logo and mask; only after that
  // can they be emptied for the failure cases. Both halves of the RENDER call then run.
  void Render(const LayoutCase& c, PassBuffer& buffer) {
    AddCamera();
    BaseContainer& vp = VideoPostData();
    vp.SetBool(ORBELOVP_OVERLAY, true);
    vp.SetBool(ORBELOVP_SHOW_CREDITS, c.texts.credits);
    vp.SetBool(ORBELOVP_SHOW_INFO, c.texts.info);
    vp.SetBool(ORBELOVP_SHOW_TIMECODE, c.texts.timecode);
    vp.SetBool(ORBELOVP_SHOW_FRAME, c.texts.frame);
    vp.SetFloat(ORBELOVP_TEXT_SIZE, c.textSize);
    vp.SetString(ORBELOVP_CREDITS_TEXT, String(c.credits));
    vp.SetInt32(ORBELOVP_LOGO_MODE, c.logoMode);
    if (c.logoMode == ORBELOVP_LOGO_USER)
      vp.SetFilename(ORBELOVP_LOGO_FILE, Filename(SolidImage("orbelo_layout_logo.tif", {0, 1, 0, 1})));
    if (c.mask) {
      vp.SetInt32(ORBELOVP_OUTSIDE_MODE, ORBELOVP_OUTSIDE_MASK);
      vp.SetFilename(ORBELOVP_MASK_FILE, Filename(SolidImage("orbelo_layout_mask.tif", {1, 0, 0, 1})));
    }
    Settings().SetFloat(HOST_RENDER_WIDTH, c.width);
    Settings().SetFloat(HOST_RENDER_HEIGHT, c.height);
    // 1237 / 30 seconds, so the time and frame lines show a non-zero frame.
    doc->SetTime(BaseTime(1237.0, 30.0));
    host::EvaluateDocument(doc.get());
    render = std::make_unique<BufferRender>(Settings(), &buffer);
    Notify(true, true);
    VideoPost().AllocateBuffers(VideoPostNode(), render.get(), doc.get());
    ASSERT_TRUE(VideoPost().active);
    ASSERT_EQ(Call(VIDEOPOSTCALL::FRAMESEQUENCE, true), RENDERRESULT::OK);
    if (c.failedLogo) VideoPost().logoBitmap->Init(0, 0, 24);
    if (c.failedMask) VideoPost().maskBitmap->Init(0, 0, 24);
    ASSERT_EQ(Call(VIDEOPOSTCALL::RENDER, true), RENDERRESULT::OK);
    ASSERT_EQ(Call(VIDEOPOSTCALL::RENDER, false), RENDERRESULT::OK);
  }
};

TEST_F(OverlayLayout, EveryTextLineStandsWhereTheLayoutPutsIt) {
  const LayoutCase cases[] = {
      {"square, every text, built-in logo", 400, 400, 1.5, "TITLE\nDirected by\nMusic by",
       {true, true, true, true, true}, ORBELOVP_LOGO_BUILTIN, false, false, false},
      {"portrait, frame number alone, user logo, failed mask", 200, 400, 1.0, "ONE\nTWO",
       {true, false, false, true, false}, ORBELOVP_LOGO_USER, true, false, true},
      {"landscape, time code alone, failed user logo", 320, 160, 1.0, "", {false, false, true, false, false},
       ORBELOVP_LOGO_USER, false, true, false},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh document per case, so settings from the previous case cannot carry over.
    doc = host::NewDocument();
    PassBuffer rendered(c.width, c.height);
    // The information block ends in the time of the render; these two stamps bracket it, which may
    // cross a second boundary.
    const std::string before = FormatDateTime();
    Render(c, rendered);
    const std::string after = FormatDateTime();
    const OrbeloVP& vp = VideoPost();
    // The disc's diameter is the shorter side, e.g. 160 for 320 x 160.
    ASSERT_EQ(vp.discDiameter, std::min(c.width, c.height));

    // The logo as the overlay blends it: the corner box stretched by the frame's aspect.
    const Float aspect = Float(c.width) / c.height;
    AreaRect box = vp.logoBox;
    // Landscape widens the box leftwards by the aspect, keeping its right edge; at 320 x 160 the
    // width doubles. Portrait extends it upwards instead.
    if (aspect > 1.0) box.SetX1(box.xy2.x - box.width * aspect);
    if (aspect < 1.0) box.SetY1(box.xy2.y - box.height / aspect);
    const bool logoDrawn = c.logoMode != ORBELOVP_LOGO_NONE && !c.failedLogo;

    // The information block ends in the time of the render, which lies between the two.
    std::vector<float> expected;
    // First tries the stamp taken before the render, then the one after. It stops on a match, when
    // no information is shown, or when both stamps are equal and a second try would draw the same.
    for (const std::string& date : {before, after}) {
      std::vector<String> info = SplitString(InformationText(vp));
      info.back() = String(date);
      PassBuffer drawn(c.width, c.height);
      // The logo goes down first so the texts blend over it.
      if (logoDrawn) {
        ASSERT_TRUE(VideoPost().DrawBitmapToVPBuffer(VideoPost().logoBitmap, &drawn, box, false));
      }
      host::BitmapPtr canvas = ExpectedCanvas(vp, c.texts, info);
      ASSERT_TRUE(VideoPost().DrawBitmapToVPBuffer(canvas.get(), &drawn, vp.workingArea, false));
      expected = drawn.Pixels();
      if (expected == rendered.Pixels() || !c.texts.info || before == after) break;
    }
    const auto mismatch = std::mismatch(expected.begin(), expected.end(), rendered.Pixels().begin());
    if (mismatch.first != expected.end()) {
      // Four floats per pixel, so the element index divided by 4 gives the pixel, split into x and
      // y by the width.
      const size_t pixel = static_cast<size_t>(mismatch.first - expected.begin()) / 4;
      ADD_FAILURE() << "the overlay differs from the layout first at " << pixel % c.width << "," << pixel / c.width;
    }
    // Closes the sequence before the next case replaces the document.
    Call(VIDEOPOSTCALL::FRAMESEQUENCE, false);
  }
}

}  // namespace
