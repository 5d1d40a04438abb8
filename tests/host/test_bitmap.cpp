// BaseBitmap: sizes, 8-bit pixels, line access in every colour mode, range refusal, files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host.h"
#include "image_io.h"

namespace {

// The float RGBA of pixel x of line y.
std::vector<float> Pixel(const BaseBitmap& bmp, Int32 x, Int32 y) {
  // Float pixels are four floats each, with rows of GetBw pixels back to back, so pixel (1,1) of a
  // 4-wide image starts at float (1*4+1)*4 = 20. The size_t cast keeps the product from
  // overflowing Int32.
  const Float32* p = bmp.GetFloatPixels() + (static_cast<size_t>(y) * bmp.GetBw() + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

void SetFloatPixel(BaseBitmap& bmp, Int32 x, Int32 y, std::vector<float> rgba) {
  // Copies the four floats straight into the buffer, so values outside 0..1, such as 1.7 or -0.2,
  // are stored unclamped.
  std::memcpy(bmp.GetFloatPixels() + (static_cast<size_t>(y) * bmp.GetBw() + x) * 4, rgba.data(), 16);
}

// Gives the floats' raw bytes in native order, the form in which the float colour modes read and
// write them.
std::vector<UChar> FloatBytes(std::initializer_list<float> values) {
  std::vector<UChar> bytes(values.size() * sizeof(float));
  std::memcpy(bytes.data(), values.begin(), bytes.size());
  return bytes;
}

// A fresh image is black with alpha 1. A 0x0 image is accepted, Init without a depth gives 24, and
// a negative width is refused.
TEST(BaseBitmap, InitMakesABlackOpaqueImage) {
  AutoAlloc<BaseBitmap> bmp;
  ASSERT_EQ(bmp->Init(3, 2, 32), IMAGERESULT::OK);
  EXPECT_EQ(bmp->GetBw(), 3);
  EXPECT_EQ(bmp->GetBh(), 2);
  EXPECT_EQ(bmp->GetBt(), 32);
  for (Int32 y = 0; y < 2; ++y) {
    for (Int32 x = 0; x < 3; ++x) EXPECT_EQ(Pixel(*bmp, x, y), (std::vector<float>{0, 0, 0, 1}));
  }
  ASSERT_EQ(bmp->Init(0, 0), IMAGERESULT::OK);
  EXPECT_EQ(bmp->GetBw(), 0);
  EXPECT_EQ(bmp->GetBt(), 24);
  EXPECT_NE(bmp->Init(-1, 4), IMAGERESULT::OK);
}

// SetPixel clamps 300 to 255 and -5 to 0 and stores value/255. GetPixel scales back and rounds, so
// a stored 0.5 gives 127.5 and reads as 128, while 1.7 clamps to 255 and -0.2 to 0.
TEST(BaseBitmap, EightBitPixelsAreClampedAndRounded) {
  AutoAlloc<BaseBitmap> bmp;
  ASSERT_EQ(bmp->Init(2, 2), IMAGERESULT::OK);
  bmp->SetPixel(1, 0, 300, -5, 128);
  UInt32 r = 1, g = 1, b = 1;
  bmp->GetPixel(1, 0, &r, &g, &b);
  EXPECT_EQ(r, 255u);
  EXPECT_EQ(g, 0u);
  EXPECT_EQ(b, 128u);
  EXPECT_FLOAT_EQ(Pixel(*bmp, 1, 0)[2], 128.0f / 255.0f);

  SetFloatPixel(*bmp, 0, 1, {0.5f, 1.7f, -0.2f, 1.0f});
  bmp->GetPixel(0, 1, &r, &g, &b);
  EXPECT_EQ(r, 128u);
  EXPECT_EQ(g, 255u);
  EXPECT_EQ(b, 0u);

  // Outside the image: black answers, writes go nowhere.
  bmp->GetPixel(2, 0, &r, &g, &b);
  EXPECT_EQ(r + g + b, 0u);
  bmp->SetPixel(-1, 0, 255, 255, 255);
  bmp->SetPixel(0, 2, 255, 255, 255);
  for (Int32 y = 0; y < 2; ++y) {
    for (Int32 x = 0; x < 2; ++x) {
      // Skips the two pixels written above.
      if (!(x == 1 && y == 0) && !(x == 0 && y == 1)) {
        EXPECT_EQ(Pixel(*bmp, x, y), (std::vector<float>{0, 0, 0, 1}));
      }
    }
  }
}

// One colour mode: the bytes fed to SetPixelCnt and the float pixels they must produce.
struct ModeCase {
  const char* name;
  COLORMODE mode;
  Int32 size;                  // bytes of one pixel in the buffer
  std::vector<UChar> written;  // two pixels, size bytes each
  std::vector<float> first;    // float RGBA of the two pixels after the write
  std::vector<float> second;
};

// RGB leaves alpha alone, so the preset 0.25 shows through. ARGB takes alpha from the first byte,
// so 255,51,102,153 becomes (51,102,153)/255 with alpha 1. The float modes keep values outside
// 0..1, such as 2.5 and -0.5, as they are.
TEST(BaseBitmap, LinesInEveryColourMode) {
  const float k51 = 51.0f / 255.0f, k102 = 102.0f / 255.0f, k153 = 153.0f / 255.0f, k204 = 204.0f / 255.0f;
  const std::vector<ModeCase> cases = {
      {"RGB", COLORMODE::RGB, 3, {51, 102, 153, 255, 0, 204}, {k51, k102, k153, 0.25f}, {1, 0, k204, 0.25f}},
      {"ARGB", COLORMODE::ARGB, 4, {255, 51, 102, 153, 0, 255, 0, 204}, {k51, k102, k153, 1}, {1, 0, k204, 0}},
      {"RGBf", COLORMODE::RGBf, 12, FloatBytes({0.1f, 2.5f, -0.5f, 0.7f, 0.8f, 0.9f}), {0.1f, 2.5f, -0.5f, 0.25f},
       {0.7f, 0.8f, 0.9f, 0.25f}},
      {"ARGBf", COLORMODE::ARGBf, 16, FloatBytes({0.5f, 0.1f, 0.2f, 0.3f, 0.0f, 1.5f, 0.6f, 0.7f}),
       {0.1f, 0.2f, 0.3f, 0.5f}, {1.5f, 0.6f, 0.7f, 0.0f}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AutoAlloc<BaseBitmap> bmp;
    ASSERT_EQ(bmp->Init(4, 2), IMAGERESULT::OK);
    for (Int32 x = 0; x < 4; ++x) SetFloatPixel(*bmp, x, 1, {0.0f, 0.0f, 0.0f, 0.25f});

    // Pixels two bytes further apart than their size: the gap is never written.
    const Int32 inc = c.size + 2;
    std::vector<UChar> in(static_cast<size_t>(inc) * 2, 0xEE);
    std::memcpy(in.data(), c.written.data(), static_cast<size_t>(c.size));
    std::memcpy(in.data() + inc, c.written.data() + c.size, static_cast<size_t>(c.size));
    ASSERT_TRUE(bmp->SetPixelCnt(1, 1, 2, in.data(), inc, c.mode, PIXELCNT::NONE));
    EXPECT_EQ(Pixel(*bmp, 1, 1), c.first);
    EXPECT_EQ(Pixel(*bmp, 2, 1), c.second);
    EXPECT_EQ(Pixel(*bmp, 0, 1), (std::vector<float>{0, 0, 0, 0.25f}));
    EXPECT_EQ(Pixel(*bmp, 3, 1), (std::vector<float>{0, 0, 0, 0.25f}));
    EXPECT_EQ(Pixel(*bmp, 1, 0), (std::vector<float>{0, 0, 0, 1}));

    // Prefilled with a different byte, so gaps that GetPixelCnt leaves alone still read 0x11.
    std::vector<UChar> out(in.size(), 0x11);
    ASSERT_TRUE(bmp->GetPixelCnt(1, 1, 2, out.data(), inc, c.mode, PIXELCNT::NONE));
    for (Int32 i = 0; i < 2; ++i) {
      const UChar* got = out.data() + static_cast<size_t>(i) * inc;
      // The written values are exact in every mode, so they read back unchanged.
      EXPECT_EQ(std::memcmp(got, c.written.data() + i * c.size, static_cast<size_t>(c.size)), 0) << "pixel " << i;
      EXPECT_EQ(got[c.size], 0x11);
      EXPECT_EQ(got[c.size + 1], 0x11);
    }
  }
}

// Each case is refused in all four modes before any byte moves: reads leave the buffer as it was
// filled and writes leave the image black. "past the end" starts inside the line at x 2, but its 3
// pixels would run to x 4 of a 4-wide line.
TEST(BaseBitmap, OutOfRangeLinesAndColumnsAreRefused) {
  const struct {
    const char* name;
    Int32 x, y, cnt;
  } cases[] = {
      {"line above", 0, -1, 1}, {"line below", 0, 2, 1},  {"column before", -1, 0, 2},
      {"past the end", 2, 0, 3}, {"negative count", 0, 0, -1},
  };
  AutoAlloc<BaseBitmap> bmp;
  ASSERT_EQ(bmp->Init(4, 2), IMAGERESULT::OK);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<UChar> buffer(64, 0x5A);
    for (COLORMODE mode : {COLORMODE::RGB, COLORMODE::ARGB, COLORMODE::RGBf, COLORMODE::ARGBf}) {
      EXPECT_FALSE(bmp->GetPixelCnt(c.x, c.y, c.cnt, buffer.data(), 16, mode, PIXELCNT::NONE));
      EXPECT_EQ(buffer, std::vector<UChar>(64, 0x5A));
      std::vector<UChar> white(64, 0xFF);
      EXPECT_FALSE(bmp->SetPixelCnt(c.x, c.y, c.cnt, white.data(), 16, mode, PIXELCNT::NONE));
    }
  }
  for (Int32 y = 0; y < 2; ++y) {
    for (Int32 x = 0; x < 4; ++x) EXPECT_EQ(Pixel(*bmp, x, y), (std::vector<float>{0, 0, 0, 1}));
  }
  // The whole line is in range.
  std::vector<UChar> line(12);
  // The same call in range succeeds: 4 RGB pixels at 3 bytes each fill the 12-byte buffer.
  EXPECT_TRUE(bmp->GetPixelCnt(0, 1, 4, line.data(), 3, COLORMODE::RGB, PIXELCNT::NONE));
}

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "orbelo_bitmap_XXXXXX").string();
    // mkdtemp replaces the X's to make a unique folder; on failure the path stays empty and the
    // destructor removes nothing.
    path_ = mkdtemp(pattern.data()) ? pattern : std::string();
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  std::string File(const char* name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// The two 2x1 images differ only in the alpha of pixel 1. Loading gives depth 24 when every alpha
// is 1 and 32 when one is 0.5. Unreadable content answers WRONGTYPE, a missing file NOTEXISTING,
// and AutoBitmap holds a bitmap only when loading succeeds.
TEST(BaseBitmap, LoadsFilesAndReportsWhyNot) {
  TempDir dir;
  host::FloatImage opaque;
  opaque.width = 2;
  opaque.height = 1;
  opaque.rgba = {1, 0, 0, 1, 0, 0.5f, 1, 1};
  host::FloatImage translucent = opaque;
  translucent.rgba[7] = 0.5f;
  std::string error;
  ASSERT_TRUE(host::WriteImage(dir.File("opaque.tif"), opaque, error)) << error;
  ASSERT_TRUE(host::WriteImage(dir.File("translucent.tif"), translucent, error)) << error;
  std::ofstream(dir.File("junk.png")) << "not an image";

  const struct {
    const char* file;
    IMAGERESULT result;
    Int32 depth;
  } cases[] = {
      {"opaque.tif", IMAGERESULT::OK, 24},
      {"translucent.tif", IMAGERESULT::OK, 32},
      {"junk.png", IMAGERESULT::WRONGTYPE, 0},
      {"missing.png", IMAGERESULT::NOTEXISTING, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    AutoAlloc<BaseBitmap> bmp;
    EXPECT_EQ(bmp->Init(Filename(dir.File(c.file))), c.result);
    AutoBitmap autoBmp{Filename(dir.File(c.file))};
    EXPECT_EQ(autoBmp.Get() != nullptr, c.result == IMAGERESULT::OK);
    if (c.result != IMAGERESULT::OK) continue;
    EXPECT_EQ(bmp->GetBt(), c.depth);
    EXPECT_EQ(bmp->GetBw(), 2);
    EXPECT_EQ(bmp->GetBh(), 1);
    EXPECT_EQ(Pixel(*bmp, 1, 0), (std::vector<float>{0, 0.5f, 1, c.depth == 32 ? 0.5f : 1.0f}));
    EXPECT_EQ(autoBmp.Get()->GetBw(), 2);
  }
}

// A clone keeps depth 96 and the pixels but shares no storage, so clearing the original leaves the
// clone's red at 10. GetPixel accepts nullptr for unwanted channels, CopyTo refuses nullptr, and
// Free sets the pointer to nullptr.
TEST(BaseBitmap, CopiesAreIndependent) {
  AutoAlloc<BaseBitmap> bmp;
  ASSERT_EQ(bmp->Init(2, 1, 96), IMAGERESULT::OK);
  bmp->SetPixel(0, 0, 10, 20, 30);
  BaseBitmap* clone = bmp->GetClone();
  ASSERT_NE(clone, nullptr);
  EXPECT_EQ(clone->GetBt(), 96);
  EXPECT_EQ(Pixel(*clone, 0, 0), Pixel(*bmp, 0, 0));
  bmp->SetPixel(0, 0, 0, 0, 0);
  UInt32 r = 0;
  clone->GetPixel(0, 0, &r, nullptr, nullptr);
  EXPECT_EQ(r, 10u);
  AutoAlloc<BaseBitmap> target;
  EXPECT_TRUE(clone->CopyTo(target));
  EXPECT_EQ(target->GetBw(), 2);
  EXPECT_FALSE(clone->CopyTo(nullptr));
  BaseBitmap::Free(clone);
  EXPECT_EQ(clone, nullptr);
}

}  // namespace
