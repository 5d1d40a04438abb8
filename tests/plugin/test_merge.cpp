/*
 * Tests the video post's stereo merge, which copies rendered passes (one per cube face and eye)
 * into a single destination bitmap according to the projection, stereo output, cube layout,
 * interlace and anaglyph settings. The Merge fixture adds a camera. Open then sets the render
 * size, starts a render and runs the frame-sequence call, so the video post fills in passCount,
 * faceCount, faceAreas and channelAreas. Run fills one source bitmap per pass with a distinct
 * colour and a grey destination, then calls StereoMergeImages. Tests read destination pixels back
 * and compare them with pass colours, or with values computed from the same areas. The global
 * array allocators go through malloc so the nothrow form can be made to fail on demand.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>

#include "scene_fixture.h"
#include "utilities.h"

// Array allocations go through malloc so a test can make the merge's working storage fail.
namespace {
// While true, every nothrow array new returns null whatever the size; the throwing form is
// unaffected. It is set and cleared around one merge call in FailuresWriteNothing.
std::atomic<bool> failNothrowArrays{false};
}
void* operator new[](std::size_t size) {
  // A zero-byte request is raised to one byte so that even size 0 yields a distinct non-null
  // block, as operator new must.
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  if (failNothrowArrays) return nullptr;
  return std::malloc(size ? size : 1);
}
// Every array delete frees with std::free to match the malloc behind both array news above;
// freeing these blocks through another allocator would mix heaps.
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

using plugin_test::Lines;

// Lets BitmapPtr own bitmaps made by BaseBitmap::Alloc and release them through BaseBitmap::Free.
struct BitmapDeleter {
  void operator()(BaseBitmap* b) const { BaseBitmap::Free(b); }
};
using BitmapPtr = std::unique_ptr<BaseBitmap, BitmapDeleter>;

// Builds one row of w RGB float triples and writes it to every row; 12 is the byte stride of three
// 4-byte floats for COLORMODE::RGBf, so w = 2 gives a row of 6 floats.
BitmapPtr Filled(Int32 w, Int32 h, const Vector& colour) {
  BitmapPtr b(BaseBitmap::Alloc());
  b->Init(w, h, 96);
  std::vector<Float32> line(static_cast<size_t>(w) * 3);
  for (Int32 x = 0; x < w; ++x) {
    line[x * 3] = static_cast<Float32>(colour.x);
    line[x * 3 + 1] = static_cast<Float32>(colour.y);
    line[x * 3 + 2] = static_cast<Float32>(colour.z);
  }
  for (Int32 y = 0; y < h; ++y)
    b->SetPixelCnt(0, y, w, reinterpret_cast<const UChar*>(line.data()), 12, COLORMODE::RGBf, PIXELCNT::NONE);
  return b;
}

// Reads one pixel in the same RGBf layout Filled writes, so exact colours survive the round trip
// and EXPECT_EQ can compare them.
Vector Pixel(const BaseBitmap& b, Int32 x, Int32 y) {
  Float32 p[3];
  b.GetPixelCnt(x, y, 1, reinterpret_cast<UChar*>(p), 12, COLORMODE::RGBf, PIXELCNT::NONE);
  return Vector(p[0], p[1], p[2]);
}

// A distinct colour per pass.
Vector PassColour(Int32 pass) { return Vector(0.05 * (pass + 1), 0.5, 1.0 - 0.05 * pass); }

class Merge : public plugin_test::SceneTest {
 protected:
  void SetUp() override {
    SceneTest::SetUp();
    cam = AddCamera();
  }
  // The size goes into the render settings before StartRender, and the FRAMESEQUENCE call is what
  // lets the video post work out passes and areas; width and height are kept for the bitmaps Run
  // makes.
  void Open(Int32 w, Int32 h) {
    Settings().SetFloat(HOST_RENDER_WIDTH, w);
    Settings().SetFloat(HOST_RENDER_HEIGHT, h);
    StartRender();
    VideoPostStruct vps;
    vps.vp = VIDEOPOSTCALL::FRAMESEQUENCE;
    vps.doc = doc.get();
    vps.render = render.get();
    VideoPost().Execute(VideoPostNode(), &vps);
    width = w;
    height = h;
  }
  // Merges passes of the given colours (PassColour by default) into a grey destination.
  Bool Run(std::vector<Vector> colours = {}) {
    // With no colours given, pass n gets PassColour(n), so a pixel's colour tells which pass
    // reached it.
    if (colours.empty())
      for (Int32 i = 0; i < VideoPost().passCount; ++i) colours.push_back(PassColour(i));
    // Clearing lets Run repeat inside a loop; pointers only borrow from sources, which must stay
    // alive through the merge call.
    sources.clear();
    for (const Vector& c : colours) sources.push_back(Filled(width, height, c));
    // Grey 0.5 differs from every pass colour and from black, so pixels the merge clears or skips
    // can be told apart.
    dest = Filled(width, height, Vector(0.5));
    std::vector<const BaseBitmap*> pointers;
    for (auto& s : sources) pointers.push_back(s.get());
    // Cleared just before the merge so Lines() afterwards holds only what the merge printed.
    host::ClearConsole();
    return VideoPost().StereoMergeImages(VideoPostNode(), dest.get(), pointers.data(),
                                         static_cast<Int32>(pointers.size()));
  }
  // Tests call this before Open so the render start sees both the stereo switch and the output
  // mode.
  void Stereo(Int32 output) {
    Settings().SetBool(HOST_RENDER_STEREO, true);
    VideoPostData().SetInt32(ORBELOVP_STEREO_OUTPUT, output);
  }

  BaseObject* cam = nullptr;
  Int32 width = 0;
  Int32 height = 0;
  std::vector<BitmapPtr> sources;
  BitmapPtr dest;
};

#ifdef ORBELO_LEGACY_API
// The console lines every merge call prints: none in the legacy build.
const std::vector<std::string> kMergeLine;
#else
// The current build prints this one line on each merge call, also when the call then fails.
const std::vector<std::string> kMergeLine{"--- Orbelo: Stereo MERGE!"};
#endif

// Projection 3 gives six passes; at 16 x 12 the cross is a 4 x 3 grid of 4-pixel cells. Offsets 0
// and 3 test each cell's corners, so face 2 at cell (1, 1) must fill pixels 4 to 7 in both
// directions.
TEST_F(Merge, MonoCubeCrossPutsEachFaceInItsCell) {
  TagData(cam).SetInt32(ORBELOTAG_PROJECTION, 3);
  Open(16, 12);
  ASSERT_EQ(VideoPost().passCount, 6);
  ASSERT_TRUE(Run());
  EXPECT_EQ(Lines(), kMergeLine);
  // Cells of 4 x 4 in row order: U (1,0), L (0,1), F (1,1), R (2,1), B (3,1), D (1,2).
  const Int32 cells[6][2] = {{1, 0}, {0, 1}, {1, 1}, {2, 1}, {3, 1}, {1, 2}};
  for (Int32 n = 0; n < 6; ++n) {
    for (Int32 dy : {0, 3})
      for (Int32 dx : {0, 3}) {
        const Vector p = Pixel(*dest, cells[n][0] * 4 + dx, cells[n][1] * 4 + dy);
        EXPECT_NEAR((p - PassColour(n)).GetLength(), 0.0, 1e-6) << "face " << n;
      }
  }
  // Pixel (0, 0) lies in cell (0, 0) and (15, 11) in cell (3, 2), neither a face, so both must
  // turn black rather than keep the starting grey.
  EXPECT_EQ(Pixel(*dest, 0, 0), Vector(0.0)) << "empty cells stay black";
  EXPECT_EQ(Pixel(*dest, 15, 11), Vector(0.0));
}

// Side by side doubles the passes to 12, and passes 6 to 11 form the second eye. Each eye is a 16
// x 12 cross, so F of eye 1 is pass 6 + 2 = 8, sixteen columns to the right.
TEST_F(Merge, StereoCubeFillsTheSecondChannelFromPassSix) {
  TagData(cam).SetInt32(ORBELOTAG_PROJECTION, 3);
  Stereo(ORBELOVP_STEREO_SIDE_BY_SIDE);
  Open(32, 12);
  ASSERT_EQ(VideoPost().passCount, 12);
  ASSERT_TRUE(Run());
  EXPECT_NEAR((Pixel(*dest, 4 + 1, 4 + 1) - PassColour(2)).GetLength(), 0.0, 1e-6) << "F of channel 0";
  EXPECT_NEAR((Pixel(*dest, 16 + 4 + 1, 4 + 1) - PassColour(8)).GetLength(), 0.0, 1e-6) << "F of channel 1";
}

// Orientation 1 stacks the eyes: in the 8 x 8 frame rows 0 to 3 come from the first source (red)
// and rows 4 to 7 from the second (blue); rows 3 and 4 straddle the boundary.
TEST_F(Merge, SideBySideTopAndBottom) {
  TagData(cam).SetInt32(ORBELOTAG_PROJECTION, 0);
  Stereo(ORBELOVP_STEREO_SIDE_BY_SIDE);
  VideoPostData().SetInt32(ORBELOVP_SBS_ORIENTATION, 1);
  Open(8, 8);
  ASSERT_TRUE(Run({Vector(1, 0, 0), Vector(0, 0, 1)}));
  EXPECT_EQ(Pixel(*dest, 3, 0), Vector(1, 0, 0));
  EXPECT_EQ(Pixel(*dest, 3, 3), Vector(1, 0, 0));
  EXPECT_EQ(Pixel(*dest, 3, 4), Vector(0, 0, 1));
  EXPECT_EQ(Pixel(*dest, 3, 7), Vector(0, 0, 1));
}

// Pattern 1 alternates columns, 2 is a checkerboard and 0 alternates rows; pattern 7 is expected
// to give the same as 0.
TEST_F(Merge, InterlacePatterns) {
  TagData(cam).SetInt32(ORBELOTAG_PROJECTION, 0);
  Stereo(ORBELOVP_STEREO_INTERLACED);
  const Vector a(1, 0, 0), b(0, 1, 0);
  struct Case {
    Int32 pattern;
    Vector p00, p10, p01, p11;
  };
  for (const Case& c : {Case{1, a, b, a, b}, Case{2, a, b, b, a}, Case{0, a, a, b, b}, Case{7, a, a, b, b}}) {
    VideoPostData().SetInt32(ORBELOVP_INTERLACE, c.pattern);
    // Reopened per case so the new pattern is read at the sequence start.
    Open(4, 4);
    ASSERT_TRUE(Run({a, b}));
    EXPECT_EQ(Pixel(*dest, 0, 0), c.p00) << c.pattern;
    EXPECT_EQ(Pixel(*dest, 1, 0), c.p10) << c.pattern;
    EXPECT_EQ(Pixel(*dest, 0, 1), c.p01) << c.pattern;
    EXPECT_EQ(Pixel(*dest, 1, 1), c.p11) << c.pattern;
  }
}

// y1 and y2 are the weighted sums 0.299 r + 0.587 g + 0.114 b of the first and second colours.
TEST_F(Merge, AnaglyphSchemes) {
  TagData(cam).SetInt32(ORBELOTAG_PROJECTION, 0);
  Stereo(ORBELOVP_STEREO_ANAGLYPH);
  const Vector first(0.2, 0.4, 0.6), second(0.9, 0.5, 0.1);
  const Float y1 = 0.299 * 0.2 + 0.587 * 0.4 + 0.114 * 0.6;
  const Float y2 = 0.299 * 0.9 + 0.587 * 0.5 + 0.114 * 0.1;
  struct Case {
    Int32 method, scheme;
    Float gamma;
    Vector expected;
  };
  // Worked for scheme 3: 0.7 * 0.4 + 0.3 * 0.6 = 0.46 is the red; gamma 2 makes it sqrt(0.46), and
  // gamma 0.5 must leave it as at 1.0. Method 1 zeroes blue, and method 2 gives black at this
  // pixel.
  const Case cases[] = {
      {0, 1, 1.0, {0.2, 0.5, 0.1}},
      {0, 2, 1.0, {y1, 0.5, 0.1}},
      {0, 3, 1.0, {0.7 * 0.4 + 0.3 * 0.6, 0.5, 0.1}},
      {0, 3, 2.0, {std::sqrt(0.7 * 0.4 + 0.3 * 0.6), 0.5, 0.1}},
      {0, 3, 0.5, {0.7 * 0.4 + 0.3 * 0.6, 0.5, 0.1}},
      {0, 4, 1.0, {y1, y2, y2}},
      {0, 5, 1.0, {y1, 0.0, y2}},
      {1, 3, 2.0, {0.2, 0.5, 0.0}},
      {2, 3, 1.0, {0.0, 0.0, 0.0}},
  };
  for (const auto& c : cases) {
    VideoPostData().SetInt32(ORBELOVP_ANAGLYPH_METHOD, c.method);
    VideoPostData().SetInt32(ORBELOVP_ANAGLYPH_SCHEME, c.scheme);
    VideoPostData().SetFloat(ORBELOVP_ANAGLYPH_GAMMA, c.gamma);
    Open(4, 4);
    ASSERT_TRUE(Run({first, second}));
    EXPECT_NEAR((Pixel(*dest, 2, 2) - c.expected).GetLength(), 0.0, 1e-6)
        << "method " << c.method << " scheme " << c.scheme << " gamma " << c.gamma;
  }
}

// No projection is set, so the default one is used. Corner (0, 0) lies outside the disc and keeps
// the first eye's colour, while the centre (4, 4) turns black under method 2.
TEST_F(Merge, FisheyeAnaglyphKeepsTheFirstEyeOutsideTheDisc) {
  Stereo(ORBELOVP_STEREO_ANAGLYPH);
  VideoPostData().SetInt32(ORBELOVP_ANAGLYPH_METHOD, 2);
  Open(9, 9);
  ASSERT_TRUE(Run({Vector(0.3, 0.6, 0.9), Vector(1, 1, 1)}));
  EXPECT_NEAR((Pixel(*dest, 0, 0) - Vector(0.3, 0.6, 0.9)).GetLength(), 0.0, 1e-6);
  EXPECT_EQ(Pixel(*dest, 4, 4), Vector(0.0)) << "method 2 inside the disc";
}

// Every pixel of the merged frame shows the pass of the face and eye whose area holds it:
// side by side the first eye's channel wins, and pixels in no face or channel are black.
// The sizes do not divide into whole cells, so every boundary falls between pixels.
TEST_F(Merge, EveryPixelComesFromThePassWhoseAreaHoldsIt) {
  struct Case {
    Int32 projection;
    Int32 layout;
    Bool stereo;
    Int32 orientation;
    Int32 width, height;
  };
  // Every width and height is prime or otherwise not a multiple of the cell counts, so area edges
  // land at fractional coordinates.
  const Case cases[] = {
      {3, 0, false, 0, 37, 29}, {3, 1, false, 0, 29, 37}, {3, 2, false, 0, 61, 11}, {3, 3, false, 0, 37, 23},
      {3, 4, false, 0, 11, 61}, {3, 5, false, 0, 23, 37}, {3, 0, true, 0, 70, 45},  {3, 3, true, 1, 45, 70},
      {1, 0, true, 0, 41, 40},  {0, 0, true, 1, 30, 41},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "projection " << c.projection << " layout " << c.layout << " stereo "
                                      << c.stereo << " orientation " << c.orientation << " size " << c.width
                                      << " x " << c.height);
    TagData(cam).SetInt32(ORBELOTAG_PROJECTION, c.projection);
    VideoPostData().SetInt32(ORBELOVP_CUBE_LAYOUT, c.layout);
    VideoPostData().SetInt32(ORBELOVP_SBS_ORIENTATION, c.orientation);
    Settings().SetBool(HOST_RENDER_STEREO, c.stereo);
    VideoPostData().SetInt32(ORBELOVP_STEREO_OUTPUT, ORBELOVP_STEREO_SIDE_BY_SIDE);
    Open(c.width, c.height);
    ASSERT_TRUE(Run());
    const OrbeloVP& vp = VideoPost();
    for (Int32 y = 0; y < height; ++y) {
      for (Int32 x = 0; x < width; ++x) {
        const Vector point(x, y, 0);
        // In stereo a pixel belongs to no eye (-1) until a channel holds it. n runs from 1 down to
        // 0, so channel 0 is assigned last and wins where both channel rects contain the point.
        Int32 eye = c.stereo ? -1 : 0;
        for (Int32 n = 1; n >= 0 && c.stereo; --n)
          if (vp.channelAreas[n].rect.Contains(point)) eye = n;
        Vector expected;
        // Face rects are relative to their channel, so each is offset by the channel's top-left.
        // The first containing face wins; if none does, expected stays the zero vector, black.
        for (Int32 f = 0; f < vp.faceCount && eye >= 0; ++f) {
          AreaRect area = vp.faceAreas[f].rect;
          area.Offset(vp.channelAreas[eye].rect.xy1);
          if (!area.Contains(point)) continue;
          // eye * faceCount + f is the pass order Run coloured, e.g. eye 1 face 2 of a cube is
          // pass 8.
          expected = PassColour(eye * vp.faceCount + f);
          break;
        }
        // ASSERT stops at the first wrong pixel instead of reporting thousands.
        ASSERT_NEAR((Pixel(*dest, x, y) - expected).GetLength(), 0.0, 1e-6) << "pixel " << x << ", " << y;
      }
    }
  }
}

// Rows, columns or a checkerboard: every pixel takes its eye, also on odd sizes.
TEST_F(Merge, InterlaceTakesEveryPixelFromItsEye) {
  // 7 x 41 makes both dimensions odd, so the last row and column have no partner in the other eye.
  TagData(cam).SetInt32(ORBELOTAG_PROJECTION, 0);
  Stereo(ORBELOVP_STEREO_INTERLACED);
  const Vector a(1, 0, 0), b(0, 1, 0);
  for (const Int32 pattern : {0, 1, 2}) {
    VideoPostData().SetInt32(ORBELOVP_INTERLACE, pattern);
    Open(7, 41);
    ASSERT_TRUE(Run({a, b}));
    for (Int32 y = 0; y < height; ++y) {
      for (Int32 x = 0; x < width; ++x) {
        const Bool first = pattern == 1 ? x % 2 == 0 : pattern == 2 ? (x + y) % 2 == 0 : y % 2 == 0;
        ASSERT_EQ(Pixel(*dest, x, y), first ? a : b) << "pattern " << pattern << " pixel " << x << ", " << y;
      }
    }
  }
}

// A fisheye anaglyph keeps the first eye wherever the per-pixel disc test puts a pixel
// outside, and mixes the eyes everywhere else.
TEST_F(Merge, FisheyeAnaglyphFollowsTheDiscTestOfEveryPixel) {
  // With no projection set, the default projection is used; scheme 1 takes red from the first eye
  // and green and blue from the second.
  Stereo(ORBELOVP_STEREO_ANAGLYPH);
  VideoPostData().SetInt32(ORBELOVP_ANAGLYPH_SCHEME, 1);
  const Vector first(0.3, 0.6, 0.9), second(0.8, 0.4, 0.2);
  struct Size {
    Int32 width, height;
  };
  // 1 x 7 and 2 x 1 check frames narrower than a few pixels; the odd and swapped sizes move the
  // disc's edge across pixel centres.
  for (const Size& size : {Size{9, 9}, Size{10, 9}, Size{31, 17}, Size{17, 31}, Size{1, 7}, Size{2, 1},
                           Size{64, 33}, Size{33, 64}}) {
    Open(size.width, size.height);
    ASSERT_TRUE(Run({first, second}));
    for (Int32 y = 0; y < height; ++y) {
      for (Int32 x = 0; x < width; ++x) {
        // The expectation uses the same per-pixel test and UV mapping as the video post, so
        // boundary pixels must agree exactly.
        const Bool outside = IsOutsideFisheyeDisc(VideoPost().workingArea.PixelToUV(x, y));
        const Vector expected = outside ? first : Vector(first.x, second.y, second.z);
        ASSERT_NEAR((Pixel(*dest, x, y) - expected).GetLength(), 0.0, 1e-6)
            << size.width << " x " << size.height << " pixel " << x << ", " << y;
      }
    }
  }
}

// Each failing call must return false, print its error after the merge line, and leave the grey
// destination as it was.
TEST_F(Merge, FailuresWriteNothing) {
  TagData(cam).SetInt32(ORBELOTAG_PROJECTION, 3);
  Open(16, 12);
  const Vector grey(0.5);
  auto untouched = [&] {
    for (Int32 y = 0; y < height; ++y)
      for (Int32 x = 0; x < width; ++x)
        if (Pixel(*dest, x, y) != grey) return false;
    return true;
  };
  // Prefixes every expected error with the plugin's console tag and appends it after the merge
  // line.
  auto expectLines = [](std::vector<std::string> more) {
    std::vector<std::string> all = kMergeLine;
    for (auto& m : more) all.push_back("--- Orbelo: " + m);
    EXPECT_EQ(Lines(), all);
  };

  std::vector<Vector> colours;
  for (Int32 i = 0; i < 6; ++i) colours.push_back(PassColour(i));
  sources.clear();
  // Source 3 is 8 pixels wide, so the check reports channel 3 with its size 8/12.
  for (Int32 i = 0; i < 6; ++i) sources.push_back(Filled(i == 3 ? 8 : 16, 12, colours[i]));
  dest = Filled(16, 12, grey);
  std::vector<const BaseBitmap*> pointers;
  for (auto& s : sources) pointers.push_back(s.get());
  host::ClearConsole();
  EXPECT_FALSE(VideoPost().StereoMergeImages(VideoPostNode(), dest.get(), pointers.data(), 6));
  expectLines({"Merge error: channel [3] size differ [8/12]"});
  EXPECT_TRUE(untouched());

  sources[3] = Filled(16, 12, colours[3]);
  pointers[3] = sources[3].get();
  // The destination is 16 x 10 against 16 x 12 sources; untouched is not checked here since it
  // scans the 16 x 12 frame size.
  dest = Filled(16, 10, grey);
  host::ClearConsole();
  EXPECT_FALSE(VideoPost().StereoMergeImages(VideoPostNode(), dest.get(), pointers.data(), 6));
  expectLines({"Merge error: source size [16/12] != dest [16/10]"});

  dest = Filled(16, 12, grey);
  host::ClearConsole();
  // Passing 4 images while the cube needs 6 passes must be refused before anything is written.
  EXPECT_FALSE(VideoPost().StereoMergeImages(VideoPostNode(), dest.get(), pointers.data(), 4));
  expectLines({"Merge error: pass count [6] exceeds images [4]"});
  EXPECT_TRUE(untouched());

  // Armed only around this one call and disarmed before any assertion, so the test framework's own
  // array allocations never fail.
  failNothrowArrays = true;
  host::ClearConsole();
  const Bool merged = VideoPost().StereoMergeImages(VideoPostNode(), dest.get(), pointers.data(), 6);
  failNothrowArrays = false;
  EXPECT_FALSE(merged);
  expectLines({"Merge error: out of memory!"});
  EXPECT_TRUE(untouched());
}

// The default projection without stereo has a single pass, so there is nothing to merge; the call
// still prints the merge line but returns false.
TEST_F(Merge, NothingToMergeForOnePassOrEditorRenders) {
  Open(4, 4);
  ASSERT_EQ(VideoPost().passCount, 1);
  EXPECT_FALSE(Run({Vector(1.0)}));
  EXPECT_EQ(Lines(), kMergeLine);
}

}  // namespace
