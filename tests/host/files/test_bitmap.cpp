// BaseBitmap: sizes, 8-bit pixels, line access in every colour mode, range refusal, files.
#include <gtest/gtest.h>
#include <stb_image_resize.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host.h"
#include "image_io.h"
#include "../temp_dir.h"

namespace {

// The float RGBA of pixel x of line y, bytes or floats.
std::vector<float> Pixel(const BaseBitmap& bmp, Int32 x, Int32 y) {
  // Reads the whole line through GetFloatRow, which answers float RGBA whether the bitmap holds
  // bytes or floats, then slices out the four values of pixel x; x is not checked, so callers keep
  // it within 0 to width-1, and a refused line only records a failure and still returns the slice.
  std::vector<float> row(static_cast<size_t>(bmp.GetBw()) * 4);
  EXPECT_TRUE(bmp.GetFloatRow(y, row.data()));
  return {row.begin() + x * 4, row.begin() + x * 4 + 4};
}

// Writes four floats (16 bytes) straight into the float buffer, taken as rows of width pixels with
// four floats each and no padding: pixel (1, 1) of a 4-wide image starts at float (1 * 4 + 1) * 4
// = 20. rgba must hold four values.
void SetFloatPixel(BaseBitmap& bmp, Int32 x, Int32 y, std::vector<float> rgba) {
  std::memcpy(bmp.GetFloatPixels() + (static_cast<size_t>(y) * bmp.GetBw() + x) * 4, rgba.data(), 16);
}

// The native in-memory bytes of the floats, so the float colour modes can be fed through the same
// byte buffers as the 8-bit ones.
std::vector<UChar> FloatBytes(std::initializer_list<float> values) {
  std::vector<UChar> bytes(values.size() * sizeof(float));
  std::memcpy(bytes.data(), values.begin(), bytes.size());
  return bytes;
}

TEST(BaseBitmap, InitMakesABlackOpaqueImage) {
  AutoAlloc<BaseBitmap> bmp;
  // A 32-bit image starts with every pixel black and fully opaque.
  ASSERT_EQ(bmp->Init(3, 2, 32), IMAGERESULT::OK);
  EXPECT_EQ(bmp->GetBw(), 3);
  EXPECT_EQ(bmp->GetBh(), 2);
  EXPECT_EQ(bmp->GetBt(), 32);
  for (Int32 y = 0; y < 2; ++y) {
    for (Int32 x = 0; x < 3; ++x) EXPECT_EQ(Pixel(*bmp, x, y), (std::vector<float>{0, 0, 0, 1}));
  }
  // A 0 x 0 image is accepted, and with no depth given the bitmap reports 24 bits.
  ASSERT_EQ(bmp->Init(0, 0), IMAGERESULT::OK);
  EXPECT_EQ(bmp->GetBw(), 0);
  EXPECT_EQ(bmp->GetBt(), 24);
  EXPECT_NE(bmp->Init(-1, 4), IMAGERESULT::OK);
}

TEST(BaseBitmap, EightBitPixelsAreClampedAndRounded) {
  AutoAlloc<BaseBitmap> bmp;
  ASSERT_EQ(bmp->Init(2, 2), IMAGERESULT::OK);
  // 300 and -5 are clamped to 255 and 0; 128 is kept and reads back as the float 128/255.
  bmp->SetPixel(1, 0, 300, -5, 128);
  UInt32 r = 1, g = 1, b = 1;
  bmp->GetPixel(1, 0, &r, &g, &b);
  EXPECT_EQ(r, 255u);
  EXPECT_EQ(g, 0u);
  EXPECT_EQ(b, 128u);
  EXPECT_FLOAT_EQ(Pixel(*bmp, 1, 0)[2], 128.0f / 255.0f);

  // Float values are clamped and rounded when read as bytes: 0.5 * 255 = 127.5 rounds to 128, 1.7
  // gives 255, -0.2 gives 0.
  SetFloatPixel(*bmp, 0, 1, {0.5f, 1.7f, -0.2f, 1.0f});
  bmp->GetPixel(0, 1, &r, &g, &b);
  EXPECT_EQ(r, 128u);
  EXPECT_EQ(g, 255u);
  EXPECT_EQ(b, 0u);

  // Outside the image: black answers, writes go nowhere.
  bmp->GetPixel(2, 0, &r, &g, &b);
  // The sum is zero only if all three channels are.
  EXPECT_EQ(r + g + b, 0u);
  bmp->SetPixel(-1, 0, 255, 255, 255);
  bmp->SetPixel(0, 2, 255, 255, 255);
  // Every pixel except the two written above must still be black and opaque, so neither
  // out-of-range SetPixel reached the buffer.
  for (Int32 y = 0; y < 2; ++y) {
    for (Int32 x = 0; x < 2; ++x) {
      if (!(x == 1 && y == 0) && !(x == 0 && y == 1)) {
        EXPECT_EQ(Pixel(*bmp, x, y), (std::vector<float>{0, 0, 0, 1}));
      }
    }
  }
}

// One colour mode, with two pixels of input bytes and the float RGBA the bitmap must hold after
// they are written.
struct ColourModeCase {
  const char* name;
  COLORMODE mode;
  Int32 size;                  // bytes of one pixel in the buffer
  std::vector<UChar> written;  // two pixels, size bytes each
  std::vector<float> first;    // float RGBA of the two pixels after the write
  std::vector<float> second;
};

TEST(BaseBitmap, LinesInEveryColourMode) {
  const float k51 = 51.0f / 255.0f, k102 = 102.0f / 255.0f, k153 = 153.0f / 255.0f, k204 = 204.0f / 255.0f;
  // RGB and RGBf carry no alpha, so their expected alpha is the 0.25 set beforehand. ARGB bytes
  // come alpha first: 255, 51, 102, 153 gives (51/255, 102/255, 153/255, 1). The float modes are
  // not clamped, so 2.5 and -0.5 survive.
  const std::vector<ColourModeCase> cases = {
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
    // The gaps are filled with 0xEE; a reader that ignored inc would take them as pixel data.
    std::vector<UChar> in(static_cast<size_t>(inc) * 2, 0xEE);
    std::memcpy(in.data(), c.written.data(), static_cast<size_t>(c.size));
    std::memcpy(in.data() + inc, c.written.data() + c.size, static_cast<size_t>(c.size));
    ASSERT_TRUE(bmp->SetPixelCnt(1, 1, 2, in.data(), inc, c.mode, PIXELCNT::NONE));
    EXPECT_EQ(Pixel(*bmp, 1, 1), c.first);
    EXPECT_EQ(Pixel(*bmp, 2, 1), c.second);
    EXPECT_EQ(Pixel(*bmp, 0, 1), (std::vector<float>{0, 0, 0, 0.25f}));
    EXPECT_EQ(Pixel(*bmp, 3, 1), (std::vector<float>{0, 0, 0, 0.25f}));
    EXPECT_EQ(Pixel(*bmp, 1, 0), (std::vector<float>{0, 0, 0, 1}));

    // The gaps are filled with 0x11, so a reader that wrote into them is caught below.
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
    // 64 bytes hold the widest request, three pixels at a stride of 16.
    std::vector<UChar> buffer(64, 0x5A);
    for (COLORMODE mode : {COLORMODE::RGB, COLORMODE::ARGB, COLORMODE::RGBf, COLORMODE::ARGBf}) {
      EXPECT_FALSE(bmp->GetPixelCnt(c.x, c.y, c.cnt, buffer.data(), 16, mode, PIXELCNT::NONE));
      // A refused read must leave the caller's buffer untouched.
      EXPECT_EQ(buffer, std::vector<UChar>(64, 0x5A));
      std::vector<UChar> white(64, 0xFF);
      // Refused writes are checked together once the loop ends: the whole image must still be
      // black and opaque.
      EXPECT_FALSE(bmp->SetPixelCnt(c.x, c.y, c.cnt, white.data(), 16, mode, PIXELCNT::NONE));
    }
  }
  for (Int32 y = 0; y < 2; ++y) {
    for (Int32 x = 0; x < 4; ++x) EXPECT_EQ(Pixel(*bmp, x, y), (std::vector<float>{0, 0, 0, 1}));
  }
  // The whole line is in range.
  std::vector<UChar> line(12);
  // The boundary case: all four pixels of the last line, 12 bytes in RGB.
  EXPECT_TRUE(bmp->GetPixelCnt(0, 1, 4, line.data(), 3, COLORMODE::RGB, PIXELCNT::NONE));
}

using host_test::TempDir;

TEST(BaseBitmap, LoadsFilesAndReportsWhyNot) {
  // Two float TIFFs that differ only in pixel 1's alpha, plus a .png that holds text. A file with
  // a known extension but unreadable content answers WRONGTYPE, and a file that does not exist
  // answers NOTEXISTING.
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
    // AutoBitmap holds a bitmap exactly when the load succeeds.
    EXPECT_EQ(autoBmp.Get() != nullptr, c.result == IMAGERESULT::OK);
    if (c.result != IMAGERESULT::OK) continue;
    EXPECT_EQ(bmp->GetBt(), c.depth);
    EXPECT_EQ(bmp->GetBw(), 2);
    EXPECT_EQ(bmp->GetBh(), 1);
    // The float TIFF keeps 0.5 exactly, so pixel 1 compares with no tolerance.
    EXPECT_EQ(Pixel(*bmp, 1, 0), (std::vector<float>{0, 0.5f, 1, c.alpha}));
    EXPECT_EQ(autoBmp.Get()->GetBw(), 2);
  }
}

TEST(BaseBitmap, EightBitFilesStayBytesAndLoadsShareUntilWritten) {
  TempDir dir;
  host::FloatImage image;
  image.width = 2;
  image.height = 1;
  // An 8-bit PNG with alpha 0.4 on pixel 1, which is stored as 0.4 * 255 = 102.
  image.rgba = {1, 0, 0, 1, 0, 1, 0, 0.4f};
  std::string error;
  ASSERT_TRUE(host::WriteImage(dir.File("bytes.png"), image, error)) << error;
  AutoAlloc<BaseBitmap> first, second;
  ASSERT_EQ(first->Init(Filename(dir.File("bytes.png"))), IMAGERESULT::OK);
  ASSERT_EQ(second->Init(Filename(dir.File("bytes.png"))), IMAGERESULT::OK);
  // An 8-bit file stays in byte form and is not widened to floats, but it still reports 32 bits
  // with an internal channel for its alpha.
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
  // second was loaded before the writes and third after them. Both must still show the file's red
  // pixel and alpha 102, so whatever the loads share, writes stay in first.
  for (BaseBitmap* bmp : {second.Get(), third.Get()}) {
    EXPECT_EQ(Pixel(*bmp, 0, 0), (std::vector<float>{1, 0, 0, 1}));
    bmp->GetAlphaPixel(bmp->GetInternalChannel(), 1, 0, &alpha);
    EXPECT_EQ(alpha, 102);
  }
  EXPECT_EQ(Pixel(*first, 0, 0), (std::vector<float>{0, 0, 1, 1}));
}

// A plug-in's image is held to the host's own limits, whatever the frame it is for: one of more
// than 4096 x 4096 pixels loads with no render under way.
TEST(BaseBitmap, ImagesAreJudgedByTheHostsOwnLimits) {
  TempDir dir;
  const std::vector<float> grey(4097 * 4, 0.5f);
  // 4097 x 4096 pixels, one more than 4096 across. Every row comes from the same grey buffer, and
  // the callback ignores its row number and scratch vector.
  const host::ImageRows rows{4097, 4096, [&](int, std::vector<float>&) { return grey.data(); }, false};
  std::string error;
  ASSERT_TRUE(host::WriteImage(dir.File("big.png"), rows, error)) << error;
  // With no active document, no frame or render limits apply, so only the host's own limits judge
  // the image.
  SetActiveDocument(nullptr);
  AutoAlloc<BaseBitmap> bmp;
  ASSERT_EQ(bmp->Init(Filename(dir.File("big.png"))), IMAGERESULT::OK);
  EXPECT_EQ(bmp->GetBw(), 4097);
}

TEST(BaseBitmap, CopiesAreIndependent) {
  AutoAlloc<BaseBitmap> bmp;
  // 96 bits is the float depth, and the clone must keep it.
  ASSERT_EQ(bmp->Init(2, 1, 96), IMAGERESULT::OK);
  bmp->SetPixel(0, 0, 10, 20, 30);
  BaseBitmap* clone = bmp->GetClone();
  ASSERT_NE(clone, nullptr);
  EXPECT_EQ(clone->GetBt(), 96);
  EXPECT_EQ(Pixel(*clone, 0, 0), Pixel(*bmp, 0, 0));
  // Changing the original after cloning must not reach the clone; the clone keeps the red value
  // 10.
  bmp->SetPixel(0, 0, 0, 0, 0);
  UInt32 r = 0;
  // GetPixel accepts null for channels the caller does not want.
  clone->GetPixel(0, 0, &r, nullptr, nullptr);
  EXPECT_EQ(r, 10u);
  AutoAlloc<BaseBitmap> target;
  EXPECT_TRUE(clone->CopyTo(target));
  EXPECT_EQ(target->GetBw(), 2);
  // CopyTo refuses a null target.
  EXPECT_FALSE(clone->CopyTo(nullptr));
  // Free takes the pointer by reference and sets it to null.
  BaseBitmap::Free(clone);
  EXPECT_EQ(clone, nullptr);
}

// One action on a fresh 2 x 1 bitmap, and whether it must change the revision.
struct RevisionCase {
  const char* label;
  void (*act)(BaseBitmap& bmp);
  bool changes;
};

// What was made from an image (a scaled copy on screen) is current while its revision stays.
TEST(BaseBitmap, EveryWriteAndNoReadGivesANewRevision) {
  // Every write counts, including taking the writable float pointer, a re-Init and being copied
  // onto. The "reads" case casts to const so that the read-only GetFloatPixels overload is chosen;
  // the non-const one counts as a write.
  const RevisionCase cases[] = {
      {"SetPixel", [](BaseBitmap& b) { b.SetPixel(0, 0, 1, 2, 3); }, true},
      {"SetPixelCnt",
       [](BaseBitmap& b) {
         const UChar rgb[3] = {1, 2, 3};
         b.SetPixelCnt(0, 0, 1, rgb, 3, COLORMODE::RGB, PIXELCNT::NONE);
       },
       true},
      {"writable float pixels", [](BaseBitmap& b) { b.GetFloatPixels()[0] = 0.5f; }, true},
      {"Init", [](BaseBitmap& b) { b.Init(3, 3); }, true},
      {"channel write", [](BaseBitmap& b) { b.SetAlphaPixel(b.AddChannel(true, false), 0, 0, 7); }, true},
      {"copied onto", [](BaseBitmap& b) {
         AutoAlloc<BaseBitmap> other;
         other->Init(1, 1);
         other->CopyTo(&b);
       },
       true},
      {"reads", [](BaseBitmap& b) {
         UInt32 r = 0;
         b.GetPixel(0, 0, &r, nullptr, nullptr);
         std::vector<float> row(8);
         b.GetFloatRow(0, row.data());
         static_cast<const BaseBitmap&>(b).GetFloatPixels();
       },
       false},
      {"copied from", [](BaseBitmap& b) {
         BaseBitmap* clone = b.GetClone();
         BaseBitmap::Free(clone);
       },
       false},
  };
  for (const RevisionCase& c : cases) {
    SCOPED_TRACE(c.label);
    AutoAlloc<BaseBitmap> bmp;
    ASSERT_EQ(bmp->Init(2, 1), IMAGERESULT::OK);
    // Read after Init, so the Init of the setup does not count as the action.
    const UInt64 before = bmp->GetRevision();
    c.act(*bmp);
    EXPECT_EQ(bmp->GetRevision() != before, c.changes);
  }
  // Two fresh images made the same way must still get different revisions.
  AutoAlloc<BaseBitmap> a;
  AutoAlloc<BaseBitmap> b;
  ASSERT_EQ(a->Init(1, 1), IMAGERESULT::OK);
  ASSERT_EQ(b->Init(1, 1), IMAGERESULT::OK);
  EXPECT_NE(a->GetRevision(), b->GetRevision()) << "no two images share one";
}

TEST(BaseBitmap, InternalAlphaChannel) {
  AutoAlloc<BaseBitmap> bmp;
  ASSERT_EQ(bmp->Init(3, 2, 32), IMAGERESULT::OK);
  UInt16 value = 0;
  // With no internal channel, the channel pointer is null and GetAlphaPixel on it answers 255.
  bmp->GetAlphaPixel(bmp->GetInternalChannel(), 1, 1, &value);
  EXPECT_EQ(bmp->GetInternalChannel(), nullptr);
  EXPECT_EQ(value, 255) << "no channel reads as opaque";

  // AddChannel(true, false) makes the internal channel; calling it again answers the same channel.
  BaseBitmap* alpha = bmp->AddChannel(true, false);
  ASSERT_NE(alpha, nullptr);
  EXPECT_EQ(bmp->AddChannel(true, false), alpha) << "one internal channel";
  EXPECT_EQ(bmp->GetInternalChannel(), alpha);
  bmp->GetAlphaPixel(alpha, 2, 1, &value);
  EXPECT_EQ(value, 255) << "a new channel is opaque";
  // 300 is clamped to 255 and -4 to 0. Column 3 is outside the 3-wide image, so that write goes
  // nowhere, and reads outside the image answer 255.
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
  // The clone gets a channel object of its own, holding the same values.
  EXPECT_NE(clone->GetInternalChannel(), alpha);
  clone->GetAlphaPixel(clone->GetInternalChannel(), 2, 1, &value);
  EXPECT_EQ(value, 77);
  AutoAlloc<BaseBitmap> plain;
  ASSERT_EQ(plain->Init(1, 1), IMAGERESULT::OK);
  // Copying a bitmap with no channel onto the clone removes the clone's channel.
  ASSERT_TRUE(plain->CopyTo(clone));
  EXPECT_EQ(clone->GetInternalChannel(), nullptr);
  BaseBitmap::Free(clone);
  // A re-Init also drops the channel.
  ASSERT_EQ(bmp->Init(2, 2), IMAGERESULT::OK);
  EXPECT_EQ(bmp->GetInternalChannel(), nullptr) << "a new image has no channel";
}

TEST(BaseBitmap, FileAlphaBecomesTheInternalChannel) {
  TempDir dir;
  host::FloatImage image;
  image.width = 2;
  image.height = 1;
  // Alpha 0.2 is stored in the PNG as 0.2 * 255 = 51; the opaque pixel gives 255.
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
  // The relative name is resolved against the path of the document made here. "../images/pic.png"
  // from dir/scenes leads to dir/images/pic.png; a name with nothing behind it answers
  // NOTEXISTING.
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
  // A 4 x 2 source: the left half is 0.2 and opaque, the right half is 0.8 with alpha 0.5, and the
  // internal channel is 100 everywhere.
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
  // Corners are inclusive: source (0, 0)-(3, 1) goes onto all of the 16 x 3 target. Row 1 crosses
  // the 0.2-to-0.8 edge, where Catmull-Rom dips below and rises above the two levels.
  ASSERT_TRUE(src->ScaleBicubic(dst, 0, 0, 3, 1, 0, 0, 15, 2));
  float low = 1.0f, high = 0.0f;
  for (Int32 x = 0; x < 16; ++x) {
    low = std::min(low, Pixel(*dst, x, 1)[0]);
    high = std::max(high, Pixel(*dst, x, 1)[0]);
  }
  EXPECT_LT(low, 0.2f - 1e-3f);
  EXPECT_GT(high, 0.8f + 1e-3f);
  // The target's corners sit far from the edge in constant areas, so they keep 0.2 and 0.8 and
  // alpha 0.5. A constant channel of 100 also stays 100.
  EXPECT_NEAR(Pixel(*dst, 0, 0)[0], 0.2f, 1e-5);
  EXPECT_NEAR(Pixel(*dst, 15, 2)[0], 0.8f, 1e-5);
  EXPECT_NEAR(Pixel(*dst, 15, 2)[3], 0.5f, 1e-5);
  UInt16 value = 0;
  dst->GetAlphaPixel(dst->GetInternalChannel(), 7, 1, &value);
  EXPECT_EQ(value, 100);

  // Onto a part of the target only.
  ASSERT_EQ(dst->Init(8, 8, 32), IMAGERESULT::OK);
  // Source (0, 0)-(1, 1) is all 0.2, and it is scaled onto (2, 2)-(5, 5) of the fresh 8 x 8
  // target. Columns 1 and 6 lie outside that rectangle and stay black.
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


// An image of a few million values is scaled in strips of rows on the host's threads, each
// strip reading only the source rows its filter reaches; the result must be what one resize of
// the whole rectangle gives, for byte and float sources and targets, shrinking (strongly too)
// and enlarging, from and onto parts of the images.
TEST(BaseBitmap, ScaleBicubicInStripsGivesOneResize) {
  TempDir dir;
  // A smooth wave with fine detail, plus blocks of 97 x 89 pixels offset by plus or minus 0.05.
  // The result is clamped to 0..1 so an 8-bit PNG holds it without clipping.
  const auto pattern = [](Int32 x, Int32 y, int c) {
    const float smooth = 0.5f + 0.4f * std::sin(x * 0.031f + c) * std::cos(y * 0.017f);
    const float fine = 0.08f * std::sin(x * 0.9f + y * 1.3f);
    return std::clamp(smooth + fine + ((x / 97 + y / 89) % 2 ? 0.05f : -0.05f), 0.0f, 1.0f);
  };
  // A bitmap of that pattern: loaded from an 8-bit PNG (bytes), or made as floats.
  const auto make = [&](Int32 w, Int32 h, bool bytes, const char* name, AutoAlloc<BaseBitmap>& bmp) {
    // FloatImage is filled in the order width, height, values; alpha is 1 everywhere.
    host::FloatImage image{w, h, std::vector<float>(static_cast<size_t>(w) * h * 4)};
    for (Int32 y = 0; y < h; ++y)
      for (Int32 x = 0; x < w; ++x)
        for (int c = 0; c < 4; ++c) image.rgba[(static_cast<size_t>(y) * w + x) * 4 + c] = c == 3 ? 1.0f : pattern(x, y, c);
    if (bytes) {
      std::string error;
      ASSERT_TRUE(host::WriteImage(dir.File(name), image, error)) << error;
      ASSERT_EQ(bmp->Init(Filename(dir.File(name))), IMAGERESULT::OK);
      // The byte path must really hold bytes, or the case would test floats twice.
      ASSERT_NE(bmp->GetBytePixels(), nullptr);
    } else {
      ASSERT_EQ(bmp->Init(w, h, 32), IMAGERESULT::OK);
      std::copy(image.rgba.begin(), image.rgba.end(), bmp->GetFloatPixels());
    }
  };
  const struct {
    const char* name;
    Int32 sw, sh;
    bool sourceBytes;
    Int32 x1, y1, x2, y2;  // the source rectangle
    Int32 dw, dh;
    bool targetBytes;
    Int32 dx1, dy1, dx2, dy2;  // the target rectangle
    // Tolerance for float targets is small rounding only. A byte target may differ by one step of
    // 1/255 beyond the rounded reference.
    float tolerance;
  } cases[] = {
      {"bytes shrunk into floats", 1300, 1200, true, 0, 0, 1299, 1199, 300, 280, false, 0, 0, 299, 279, 2e-5f},
      {"bytes enlarged from a part onto a part", 600, 400, true, 100, 50, 499, 349, 1910, 1410, false, 5, 7, 1904, 1406,
       2e-5f},
      {"floats shrunk by an odd factor", 1500, 1000, false, 0, 0, 1499, 999, 500, 333, false, 0, 0, 499, 332, 2e-5f},
      // The filter reaches 32 source rows each way: far past a margin of a few rows.
      {"floats shrunk sixteen times", 300, 4096, false, 0, 0, 299, 4095, 300, 256, false, 0, 0, 299, 255, 2e-5f},
      {"bytes shrunk into bytes", 1400, 1300, true, 0, 0, 1399, 1299, 400, 380, true, 0, 0, 399, 379,
       1.0f / 255.0f + 1e-6f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AutoAlloc<BaseBitmap> src;
    AutoAlloc<BaseBitmap> dst;
    make(c.sw, c.sh, c.sourceBytes, "source.png", src);
    if (c.targetBytes) {
      make(c.dw, c.dh, true, "target.png", dst);
    } else {
      ASSERT_EQ(dst->Init(c.dw, c.dh, 32), IMAGERESULT::OK);
    }
    ASSERT_TRUE(src->ScaleBicubic(dst, c.x1, c.y1, c.x2, c.y2, c.dx1, c.dy1, c.dx2, c.dy2));

    // One resize of the source rectangle's float values.
    const Int32 rw = c.x2 - c.x1 + 1, rh = c.y2 - c.y1 + 1, tw = c.dx2 - c.dx1 + 1, th = c.dy2 - c.dy1 + 1;
    // in holds just the source rectangle, packed; row holds a full source line as GetFloatRow
    // writes it.
    std::vector<float> in(static_cast<size_t>(rw) * rh * 4), row(static_cast<size_t>(c.sw) * 4);
    for (Int32 y = 0; y < rh; ++y) {
      ASSERT_TRUE(src->GetFloatRow(c.y1 + y, row.data()));
      std::copy_n(row.begin() + c.x1 * 4, rw * 4, in.begin() + static_cast<std::ptrdiff_t>(y) * rw * 4);
    }
    std::vector<float> expected(static_cast<size_t>(tw) * th * 4);
    // The reference resizes the whole rectangle in one call with four channels, clamped edges,
    // Catmull-Rom and a linear colour space, with no alpha weighting. It answers nonzero on
    // success.
    ASSERT_NE(stbir_resize_float_generic(in.data(), rw, rh, 0, expected.data(), tw, th, 0, 4, STBIR_ALPHA_CHANNEL_NONE,
                                         0, STBIR_EDGE_CLAMP, STBIR_FILTER_CATMULLROM, STBIR_COLORSPACE_LINEAR, nullptr),
              0);
    float worst = 0.0f;
    std::vector<float> out(static_cast<size_t>(c.dw) * 4);
    for (Int32 y = 0; y < th; ++y) {
      ASSERT_TRUE(dst->GetFloatRow(c.dy1 + y, out.data()));
      for (Int32 x = 0; x < tw; ++x) {
        // Only colour is compared; alpha is 1 throughout.
        for (int k = 0; k < 3; ++k) {
          float want = expected[(static_cast<size_t>(y) * tw + x) * 4 + k];
          // A byte target stores clamped values rounded to the nearest 1/255, so the reference is
          // put through the same steps first.
          if (c.targetBytes) want = std::round(std::clamp(want, 0.0f, 1.0f) * 255.0f) / 255.0f;
          // The target row is read at full width, so the rectangle's pixels start at column dx1.
          worst = std::max(worst, std::abs(out[static_cast<size_t>(c.dx1 + x) * 4 + k] - want));
        }
      }
    }
    EXPECT_LE(worst, c.tolerance);
    // Outside the target rectangle nothing changed.
    if (c.dx1 > 0) {
      // Pixel 0 of the first target row lies left of the rectangle and must still be black and
      // opaque.
      ASSERT_TRUE(dst->GetFloatRow(c.dy1, out.data()));
      EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + 4), (std::vector<float>{0, 0, 0, 1}));
    }
  }
}
}  // namespace
