// BaseBitmap: sizes, 8-bit pixels, line access in every colour mode, range refusal, files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host.h"
#include "image_io.h"

namespace {

// The float RGBA of pixel x of line y, bytes or floats.
std::vector<float> Pixel(const BaseBitmap& bmp, Int32 x, Int32 y) {
  std::vector<float> row(static_cast<size_t>(bmp.GetBw()) * 4);
  EXPECT_TRUE(bmp.GetFloatRow(y, row.data()));
  return {row.begin() + x * 4, row.begin() + x * 4 + 4};
}

void SetFloatPixel(BaseBitmap& bmp, Int32 x, Int32 y, std::vector<float> rgba) {
  std::memcpy(bmp.GetFloatPixels() + (static_cast<size_t>(y) * bmp.GetBw() + x) * 4, rgba.data(), 16);
}

std::vector<UChar> FloatBytes(std::initializer_list<float> values) {
  std::vector<UChar> bytes(values.size() * sizeof(float));
  std::memcpy(bytes.data(), values.begin(), bytes.size());
  return bytes;
}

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
      if (!(x == 1 && y == 0) && !(x == 0 && y == 1)) {
        EXPECT_EQ(Pixel(*bmp, x, y), (std::vector<float>{0, 0, 0, 1}));
      }
    }
  }
}

struct ModeCase {
  const char* name;
  COLORMODE mode;
  Int32 size;                  // bytes of one pixel in the buffer
  std::vector<UChar> written;  // two pixels, size bytes each
  std::vector<float> first;    // float RGBA of the two pixels after the write
  std::vector<float> second;
};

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
  EXPECT_TRUE(bmp->GetPixelCnt(0, 1, 4, line.data(), 3, COLORMODE::RGB, PIXELCNT::NONE));
}

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "orbelo_bitmap_XXXXXX").string();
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

  // A file keeps its channels: an RGBA file whose alpha is opaque everywhere is still 32 bits.
  const struct {
    const char* file;
    IMAGERESULT result;
    Int32 depth;
    float alpha;
  } cases[] = {
      {"opaque.tif", IMAGERESULT::OK, 32, 1.0f},
      {"translucent.tif", IMAGERESULT::OK, 32, 0.5f},
      {"junk.png", IMAGERESULT::WRONGTYPE, 0, 0.0f},
      {"missing.png", IMAGERESULT::NOTEXISTING, 0, 0.0f},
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
    EXPECT_EQ(Pixel(*bmp, 1, 0), (std::vector<float>{0, 0.5f, 1, c.alpha}));
    EXPECT_EQ(autoBmp.Get()->GetBw(), 2);
  }
}

TEST(BaseBitmap, EightBitFilesStayBytesAndLoadsShareUntilWritten) {
  TempDir dir;
  host::FloatImage image;
  image.width = 2;
  image.height = 1;
  image.rgba = {1, 0, 0, 1, 0, 1, 0, 0.4f};
  std::string error;
  ASSERT_TRUE(host::WriteImage(dir.File("bytes.png"), image, error)) << error;
  AutoAlloc<BaseBitmap> first, second;
  ASSERT_EQ(first->Init(Filename(dir.File("bytes.png"))), IMAGERESULT::OK);
  ASSERT_EQ(second->Init(Filename(dir.File("bytes.png"))), IMAGERESULT::OK);
  EXPECT_FALSE(first->HasFloatPixels());
  EXPECT_EQ(first->GetBt(), 32);
  ASSERT_NE(first->GetInternalChannel(), nullptr);
  UInt16 alpha = 0;
  first->GetAlphaPixel(first->GetInternalChannel(), 1, 0, &alpha);
  EXPECT_EQ(alpha, 102);
  // A write reaches only the bitmap written, and a later load sees the file as it is.
  first->SetPixel(0, 0, 0, 0, 255);
  first->SetAlphaPixel(first->GetInternalChannel(), 1, 0, 7);
  AutoAlloc<BaseBitmap> third;
  ASSERT_EQ(third->Init(Filename(dir.File("bytes.png"))), IMAGERESULT::OK);
  for (BaseBitmap* bmp : {second.Get(), third.Get()}) {
    EXPECT_EQ(Pixel(*bmp, 0, 0), (std::vector<float>{1, 0, 0, 1}));
    bmp->GetAlphaPixel(bmp->GetInternalChannel(), 1, 0, &alpha);
    EXPECT_EQ(alpha, 102);
  }
  EXPECT_EQ(Pixel(*first, 0, 0), (std::vector<float>{0, 0, 1, 1}));
}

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

TEST(BaseBitmap, InternalAlphaChannel) {
  AutoAlloc<BaseBitmap> bmp;
  ASSERT_EQ(bmp->Init(3, 2, 32), IMAGERESULT::OK);
  UInt16 value = 0;
  bmp->GetAlphaPixel(bmp->GetInternalChannel(), 1, 1, &value);
  EXPECT_EQ(bmp->GetInternalChannel(), nullptr);
  EXPECT_EQ(value, 255) << "no channel reads as opaque";

  BaseBitmap* alpha = bmp->AddChannel(true, false);
  ASSERT_NE(alpha, nullptr);
  EXPECT_EQ(bmp->AddChannel(true, false), alpha) << "one internal channel";
  EXPECT_EQ(bmp->GetInternalChannel(), alpha);
  bmp->GetAlphaPixel(alpha, 2, 1, &value);
  EXPECT_EQ(value, 255) << "a new channel is opaque";
  bmp->SetAlphaPixel(alpha, 2, 1, 77);
  bmp->SetAlphaPixel(alpha, 0, 0, 300);
  bmp->SetAlphaPixel(alpha, 1, 0, -4);
  bmp->SetAlphaPixel(alpha, 3, 0, 0);
  const struct {
    Int32 x, y;
    UInt16 value;
  } reads[] = {{2, 1, 77}, {0, 0, 255}, {1, 0, 0}, {0, 1, 255}, {3, 0, 255}, {-1, 0, 255}};
  for (const auto& r : reads) {
    bmp->GetAlphaPixel(alpha, r.x, r.y, &value);
    EXPECT_EQ(value, r.value) << r.x << "," << r.y;
  }
  // The colour and its own alpha stay as they were.
  EXPECT_EQ(Pixel(*bmp, 2, 1), (std::vector<float>{0, 0, 0, 1}));

  // Copies carry the channel; a copy without one loses the target's.
  BaseBitmap* clone = bmp->GetClone();
  ASSERT_NE(clone, nullptr);
  ASSERT_NE(clone->GetInternalChannel(), nullptr);
  EXPECT_NE(clone->GetInternalChannel(), alpha);
  clone->GetAlphaPixel(clone->GetInternalChannel(), 2, 1, &value);
  EXPECT_EQ(value, 77);
  AutoAlloc<BaseBitmap> plain;
  ASSERT_EQ(plain->Init(1, 1), IMAGERESULT::OK);
  ASSERT_TRUE(plain->CopyTo(clone));
  EXPECT_EQ(clone->GetInternalChannel(), nullptr);
  BaseBitmap::Free(clone);
  ASSERT_EQ(bmp->Init(2, 2), IMAGERESULT::OK);
  EXPECT_EQ(bmp->GetInternalChannel(), nullptr) << "a new image has no channel";
}

TEST(BaseBitmap, FileAlphaBecomesTheInternalChannel) {
  TempDir dir;
  host::FloatImage image;
  image.width = 2;
  image.height = 1;
  image.rgba = {1, 0, 0, 0.2f, 0, 1, 0, 1};
  std::string error;
  ASSERT_TRUE(host::WriteImage(dir.File("alpha.png"), image, error)) << error;
  AutoAlloc<BaseBitmap> bmp;
  ASSERT_EQ(bmp->Init(Filename(dir.File("alpha.png"))), IMAGERESULT::OK);
  ASSERT_NE(bmp->GetInternalChannel(), nullptr);
  UInt16 value = 0;
  bmp->GetAlphaPixel(bmp->GetInternalChannel(), 0, 0, &value);
  EXPECT_EQ(value, 51);
  bmp->GetAlphaPixel(bmp->GetInternalChannel(), 1, 0, &value);
  EXPECT_EQ(value, 255);
}

TEST(BaseBitmap, RelativeFilesAreFoundInTheActiveDocumentsFolder) {
  TempDir dir;
  host::FloatImage image;
  image.width = 3;
  image.height = 1;
  image.rgba = std::vector<float>(12, 1.0f);
  std::string error;
  std::filesystem::create_directories(dir.File("images"));
  std::filesystem::create_directories(dir.File("scenes"));
  ASSERT_TRUE(host::WriteImage(dir.File("images/pic.png"), image, error)) << error;
  host::DocumentPtr doc = host::NewDocument();
  doc->SetDocumentPath(Filename(dir.File("scenes")));
  AutoAlloc<BaseBitmap> bmp;
  EXPECT_EQ(bmp->Init(Filename("../images/pic.png")), IMAGERESULT::OK);
  EXPECT_EQ(bmp->GetBw(), 3);
  EXPECT_EQ(bmp->Init(Filename("../images/none.png")), IMAGERESULT::NOTEXISTING);
}

// The Catmull-Rom filter: constant images stay constant, an edge overshoots a little on
// both sides (which a linear or box filter never does), and the channel is scaled along.
TEST(BaseBitmap, ScaleBicubic) {
  AutoAlloc<BaseBitmap> src;
  ASSERT_EQ(src->Init(4, 2, 32), IMAGERESULT::OK);
  for (Int32 y = 0; y < 2; ++y) {
    for (Int32 x = 0; x < 4; ++x) SetFloatPixel(*src, x, y, x < 2 ? std::vector<float>{0.2f, 0.2f, 0.2f, 1.0f} : std::vector<float>{0.8f, 0.8f, 0.8f, 0.5f});
  }
  BaseBitmap* alpha = src->AddChannel(true, false);
  for (Int32 y = 0; y < 2; ++y)
    for (Int32 x = 0; x < 4; ++x) src->SetAlphaPixel(alpha, x, y, 100);

  AutoAlloc<BaseBitmap> dst;
  ASSERT_EQ(dst->Init(16, 3, 32), IMAGERESULT::OK);
  ASSERT_NE(dst->AddChannel(true, false), nullptr);
  ASSERT_TRUE(src->ScaleBicubic(dst, 0, 0, 3, 1, 0, 0, 15, 2));
  float low = 1.0f, high = 0.0f;
  for (Int32 x = 0; x < 16; ++x) {
    low = std::min(low, Pixel(*dst, x, 1)[0]);
    high = std::max(high, Pixel(*dst, x, 1)[0]);
  }
  EXPECT_LT(low, 0.2f - 1e-3f);
  EXPECT_GT(high, 0.8f + 1e-3f);
  EXPECT_NEAR(Pixel(*dst, 0, 0)[0], 0.2f, 1e-5);
  EXPECT_NEAR(Pixel(*dst, 15, 2)[0], 0.8f, 1e-5);
  EXPECT_NEAR(Pixel(*dst, 15, 2)[3], 0.5f, 1e-5);
  UInt16 value = 0;
  dst->GetAlphaPixel(dst->GetInternalChannel(), 7, 1, &value);
  EXPECT_EQ(value, 100);

  // Onto a part of the target only.
  ASSERT_EQ(dst->Init(8, 8, 32), IMAGERESULT::OK);
  ASSERT_TRUE(src->ScaleBicubic(dst, 0, 0, 1, 1, 2, 2, 5, 5));
  EXPECT_NEAR(Pixel(*dst, 3, 3)[0], 0.2f, 1e-5);
  EXPECT_EQ(Pixel(*dst, 1, 3), (std::vector<float>{0, 0, 0, 1}));
  EXPECT_EQ(Pixel(*dst, 6, 3), (std::vector<float>{0, 0, 0, 1}));

  // Rectangles outside either image are refused.
  EXPECT_FALSE(src->ScaleBicubic(dst, 0, 0, 4, 1, 0, 0, 7, 7));
  EXPECT_FALSE(src->ScaleBicubic(dst, 0, 0, 3, 1, 0, 0, 8, 7));
  EXPECT_FALSE(src->ScaleBicubic(dst, 2, 0, 1, 1, 0, 0, 7, 7));
  EXPECT_FALSE(src->ScaleBicubic(nullptr, 0, 0, 3, 1, 0, 0, 7, 7));
}

}  // namespace
