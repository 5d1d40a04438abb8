// GeClipMap: the canvas, its default fonts and text drawing.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "host.h"

namespace {

// Pixels of the canvas whose red is above 0.
int Drawn(BaseBitmap& bmp, Int32 x0, Int32 y0, Int32 x1, Int32 y1) {
  // Counts pixels in the half-open box x0 ≤ x < x1, y0 ≤ y < y1, asking GetPixel for red only, so
  // a pixel drawn with zero red is not counted.
  int n = 0;
  for (Int32 y = y0; y < y1; ++y) {
    for (Int32 x = x0; x < x1; ++x) {
      UInt32 r = 0;
      bmp.GetPixel(x, y, &r, nullptr, nullptr);
      n += r > 0 ? 1 : 0;
    }
  }
  return n;
}

TEST(GeClipMap, InitGivesAnOpaqueBlackCanvas) {
  AutoAlloc<GeClipMap> map;
  ASSERT_NE(map.Get(), nullptr);
  EXPECT_EQ(map->GetBitmap(), nullptr);
  // Init refuses a depth of 24 and a zero width; only the 8×4, 32-bit call succeeds here.
  EXPECT_NE(map->Init(8, 8, 24), IMAGERESULT::OK);
  EXPECT_NE(map->Init(0, 8, 32), IMAGERESULT::OK);
  ASSERT_EQ(map->Init(8, 4, 32), IMAGERESULT::OK);
  BaseBitmap* bmp = map->GetBitmap();
  ASSERT_NE(bmp, nullptr);
  EXPECT_EQ(bmp->GetBw(), 8);
  EXPECT_EQ(bmp->GetBh(), 4);
  // A count of zero means no pixel of the fresh canvas has any red.
  EXPECT_EQ(Drawn(*bmp, 0, 0, 8, 4), 0);
  // The canvas's 8-bit samples stay bytes.
  EXPECT_FALSE(bmp->HasFloatPixels());
  const UChar* p = bmp->GetBytePixels();
  ASSERT_NE(p, nullptr);
  // Byte 3 is the first pixel's fourth sample; 255 there is the opaque part of the test's name.
  EXPECT_EQ(p[3], 255);
}

TEST(GeClipMap, DefaultFontsAreTheDejaVuFaces) {
  BaseContainer sans, mono;
  ASSERT_TRUE(GeClipMap::GetDefaultFont(GE_FONT_DEFAULT::SYSTEM, &sans));
  ASSERT_TRUE(GeClipMap::GetDefaultFont(GE_FONT_DEFAULT::MONOSPACED, &mono));
  // A null container is refused rather than filled.
  EXPECT_FALSE(GeClipMap::GetDefaultFont(GE_FONT_DEFAULT::SYSTEM, nullptr));

  AutoAlloc<GeClipMap> map;
  ASSERT_EQ(map->Init(400, 100, 32), IMAGERESULT::OK);
  ASSERT_TRUE(map->SetFont(&mono, 20.0));
  // Monospaced: every character advances alike; DejaVu Sans Mono's advance is 0.602 em.
  EXPECT_EQ(map->GetTextWidth("iiiiiiiiii"), map->GetTextWidth("WWWWWWWWWW"));
  // Ten characters at 20 px with a 0.602 em advance: 10 × 0.602 × 20 = 120.4 pixels, within one
  // pixel for rounding.
  EXPECT_NEAR(map->GetTextWidth("WWWWWWWWWW"), 120.4, 1.0);
  const Int32 monoHeight = map->GetTextHeight();
  // The monospaced line height is kept as the yardstick for the 40-pixel sans font further down.
  EXPECT_NEAR(monoHeight, 23.3, 1.0);
  ASSERT_TRUE(map->SetFont(&sans, 20.0));
  EXPECT_LT(map->GetTextWidth("iiiiiiiiii"), map->GetTextWidth("WWWWWWWWWW"));
  ASSERT_TRUE(map->SetFont(&sans, 40.0));
  // Doubling the size from 20 to 40 about doubles the height, even across faces, within 2 pixels.
  EXPECT_NEAR(map->GetTextHeight(), 2 * monoHeight, 2.0) << "the size is in pixels";
  EXPECT_EQ(map->GetTextWidth(""), 0);

  // Sizes the canvas cannot draw are refused, and the font stays.
  for (Float size : {1e6, 401.0, std::numeric_limits<Float>::infinity(), std::nan("")}) {
    // After each refused size the height still matches the 40-pixel font, so a failed SetFont
    // keeps the previous one; 400 is accepted just below, so 401 is the first size shown refused.
    EXPECT_FALSE(map->SetFont(&sans, size)) << size;
    EXPECT_NEAR(map->GetTextHeight(), 2 * monoHeight, 2.0);
  }
  EXPECT_TRUE(map->SetFont(&sans, 400.0));
  ASSERT_TRUE(map->SetFont(&sans, 40.0));

  // A description naming no font leaves the font as it was.
  const Int32 width = map->GetTextWidth("Orbelo");
  // An empty container names no font; SetFont answers false and the width measured before still
  // holds.
  BaseContainer none;
  EXPECT_FALSE(map->SetFont(&none, 10.0));
  EXPECT_EQ(map->GetTextWidth("Orbelo"), width);
}

TEST(GeClipMap, TextAtDrawsBelowAndRightOfItsCorner) {
  AutoAlloc<GeClipMap> map;
  ASSERT_EQ(map->Init(200, 80, 32), IMAGERESULT::OK);
  BaseContainer font;
  ASSERT_TRUE(GeClipMap::GetDefaultFont(GE_FONT_DEFAULT::SYSTEM, &font));
  // The bitmap is read only after EndDraw, once the text is on it.
  map->BeginDraw();
  map->SetFont(&font, 20.0);
  map->SetColor(255, 0, 0, 255);
  const Int32 w = map->GetTextWidth("Hello");
  const Int32 h = map->GetTextHeight();
  // (50, 30) is the top-left corner of the text's box, not a baseline: the count below looks only
  // from that corner, w wide and h tall.
  map->TextAt(50, 30, "Hello");
  map->EndDraw();
  BaseBitmap& bmp = *map->GetBitmap();
  const int inside = Drawn(bmp, 50, 30, 50 + w, 30 + h);
  EXPECT_GT(inside, 50);
  // Counting the whole canvas and getting the same number proves no red fell outside the text's
  // box.
  EXPECT_EQ(Drawn(bmp, 0, 0, 200, 80), inside) << "nothing outside the text's box";
  UInt32 r = 0, g = 0, b = 0;
  for (Int32 y = 30; y < 30 + h; ++y) {
    for (Int32 x = 50; x < 50 + w; ++x) {
      bmp.GetPixel(x, y, &r, &g, &b);
      ASSERT_EQ(g + b, 0u) << "red text on black";
    }
  }
  // Drawing after EndDraw shows in the next GetBitmap.
  map->TextAt(0, 0, "X");
  EXPECT_GT(Drawn(*map->GetBitmap(), 0, 0, 30, 30), 0);
}

TEST(GeClipMap, TranslucentTextOverlapsOverTheOpaqueBlack) {
  AutoAlloc<GeClipMap> map;
  ASSERT_EQ(map->Init(120, 60, 32), IMAGERESULT::OK);
  BaseContainer font;
  ASSERT_TRUE(GeClipMap::GetDefaultFont(GE_FONT_DEFAULT::SYSTEM, &font));
  map->BeginDraw();
  map->SetFont(&font, 40.0);
  map->SetColor(255, 0, 0, 128);
  // The same block glyphs twice, one glyph apart: the middle is covered by both.
  map->TextAt(10, 5, "\u2588\u2588");
  // The second pair starts one glyph width to the right, so the first pair's second glyph and the
  // second pair's first lie on each other.
  map->TextAt(10 + map->GetTextWidth("\u2588"), 5, "\u2588\u2588");
  map->EndDraw();
  const UChar* p = map->GetBitmap()->GetBytePixels();
  ASSERT_NE(p, nullptr);
  int once = 0, twice = 0;
  // Each pixel is four bytes read as red, green, blue and alpha; all 120 × 60 pixels are walked.
  for (size_t i = 0; i < size_t{120} * 60; ++i, p += 4) {
    ASSERT_EQ(p[3], 255) << "the canvas stays opaque, pixel " << i;
    ASSERT_EQ(p[1] + p[2], 0) << "red over black, pixel " << i;
    // One layer at alpha 128 over black gives red 128.
    once += p[0] == 128 ? 1 : 0;
    // 128 + 128 x (1 - 128 / 255), rounded.
    twice += p[0] == 192 ? 1 : 0;
    // 192 is the most two layers reach, so no pixel may go above it.
    ASSERT_LE(p[0], 192) << "pixel " << i;
  }
  EXPECT_GT(once, 0) << "where only one text lies";
  EXPECT_GT(twice, 500) << "where both do";
}

}  // namespace
