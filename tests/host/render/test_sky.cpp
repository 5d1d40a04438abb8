/*
 * Tests the sky helpers: the direction-coded sky colour and its decoding back to a unit direction,
 * bilinear equirectangular sampling with wrapping at the seam and black for degenerate input, and
 * identical sampling of an image kept as bytes and the same image kept as floats. The SkyFiles
 * fixture writes one pseudo-random byte image as PNG and TIFF and confirms that the reader keeps
 * the PNG as bytes and the TIFF as floats. Its tests then require the scene tracer and the bitmap
 * shader to give exactly equal results for the two files. A batch trace is also compared bit for
 * bit with single-ray traces over several scenes.
 */
#include "sky.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include "c4d.h"
#include "host.h"
#include "image_io.h"
#include "tracer.h"

namespace {

// Multiplier from degrees to radians.
constexpr double kDeg = std::numbers::pi / 180.0;

struct Direction {
  double x, y, z;
};

// Unit direction at the given latitude and longitude (degrees); longitude 0
// is +Z, 90 is +X.
Direction FromLatLong(double latitudeDeg, double longitudeDeg) {
  const double lat = latitudeDeg * kDeg;
  const double lon = longitudeDeg * kDeg;
  // For example, (0, 90) gives (1, 0, 0) and latitude 90 gives (0, 1, 0) at any longitude.
  return {std::cos(lat) * std::sin(lon), std::sin(lat), std::cos(lat) * std::cos(lon)};
}

struct SkyCase {
  const char* label;
  Direction d;
  // True where the direction lies on a grid line, whose colour sits 0.7 of the way from mid-grey
  // to the off-grid colour.
  bool onGrid;
};

TEST(DirectionCodedSky, ColourDecodesToDirectionOnAndOffGridLines) {
  // Cell centres at odd multiples of 7.5 place the lines on multiples of 15 degrees. The pairs
  // bracket a line's half-width: 0.25 and 0.35 degrees off a parallel, and 0.28 and 0.32 degrees
  // of longitude off a meridian at latitude 7.5, which is about 0.278 and 0.317 degrees of arc.
  const std::vector<SkyCase> cases = {
      {"+X", {1, 0, 0}, true},
      {"-X", {-1, 0, 0}, true},
      {"+Y", {0, 1, 0}, true},
      {"-Y", {0, -1, 0}, true},
      {"+Z", {0, 0, 1}, true},
      {"-Z", {0, 0, -1}, true},
      {"non-unit +Z", {0, 0, 5}, true},
      {"cell centre", FromLatLong(37.5, 22.5), false},
      {"cell centre, far side", FromLatLong(-52.5, -172.5), false},
      {"non-unit off grid", {0.3 * 7, 0.55 * 7, 0.8 * 7}, false},
      {"just inside a parallel", FromLatLong(30.25, 7.5), true},
      {"just outside a parallel", FromLatLong(30.35, 7.5), false},
      {"just inside a meridian", FromLatLong(7.5, 45.28), true},
      {"just outside a meridian", FromLatLong(7.5, 45.32), false},
      // A degree off a meridian is under 0.3 degrees of arc this close to the pole.
      {"near the pole beside a meridian", FromLatLong(82.5, 61.0), true},
      {"near the pole between meridians", FromLatLong(82.5, 52.5), false},
  };
  // Decoding must recover the normalised input, so the colour carries direction but not length,
  // even on grid lines.
  for (const SkyCase& c : cases) {
    const host::Rgb colour = host::DirectionCodedSky(c.d.x, c.d.y, c.d.z);
    double x, y, z;
    host::SkyColourToDirection(colour, x, y, z);
    const double length = std::sqrt(c.d.x * c.d.x + c.d.y * c.d.y + c.d.z * c.d.z);
    EXPECT_NEAR(x, c.d.x / length, 1e-9) << c.label;
    EXPECT_NEAR(y, c.d.y / length, 1e-9) << c.label;
    EXPECT_NEAR(z, c.d.z / length, 1e-9) << c.label;
    // Distance of the colour from mid-grey, as a fraction of the half range. Because grid lines
    // only shorten this distance, the direction is still readable from the colour.
    const double k =
        std::sqrt(std::pow(colour.r - 0.5, 2) + std::pow(colour.g - 0.5, 2) + std::pow(colour.b - 0.5, 2)) /
        0.5;
    EXPECT_NEAR(k, c.onGrid ? 0.7 : 1.0, 1e-12) << c.label;
  }
}

// A zero vector has no direction, so the sky gives black rather than grey or a NaN colour.
TEST(DirectionCodedSky, ZeroVectorIsBlack) {
  const host::Rgb colour = host::DirectionCodedSky(0, 0, 0);
  EXPECT_EQ(colour.r, 0.0);
  EXPECT_EQ(colour.g, 0.0);
  EXPECT_EQ(colour.b, 0.0);
}

// Equirectangular test image whose red channel is the column index and green
// the row index, so a bilinear sample reads back its pixel coordinates.
host::Image Ramp(int width, int height) {
  host::Image image;
  image.width = width;
  image.height = height;
  // Four floats per pixel, in row-major order.
  image.rgbaF.resize(std::size_t(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      float* px = &image.rgbaF[(std::size_t(y) * width + x) * 4];
      px[0] = float(x);
      px[1] = float(y);
      px[2] = 0.5f;
      px[3] = 1.0f;
    }
  }
  return image;
}

// Direction of texture coordinate (u, v) under the sky's equirectangular mapping.
Direction FromUv(double u, double v) { return FromLatLong((0.5 - v) * 180.0, (u - 0.5) * 360.0); }

struct EquirectCase {
  const char* label;
  Direction d;
  double column;  // expected red
  double row;     // expected green
};

TEST(SampleEquirect, MapsDirectionsToPixelCoordinates) {
  constexpr int kWidth = 6;  // +X (u = 0.75) falls on the centre of column 4
  constexpr int kHeight = 3;
  const host::Image image = Ramp(kWidth, kHeight);
  // Pixel centres lie at u = (i + 0.5) / width, so u reads column u * width - 0.5. For example, u
  // = 0.5 gives 2.5, an even blend of columns 2 and 3. Rows clamp at the poles: v = 0 would read
  // row -0.5 but yields 0.
  const std::vector<EquirectCase> cases = {
      {"+Z is the image centre", {0, 0, 1}, 2.5, 1.0},
      {"+X is the u = 0.75 column", {1, 0, 0}, 4.0, 1.0},
      {"-X is the u = 0.25 column", {-1, 0, 0}, 1.0, 1.0},
      {"+Y is the top row", {0, 1, 0}, 2.5, 0.0},
      {"-Y is the bottom row", {0, -1, 0}, 2.5, 2.0},
      {"non-unit input", {0, 0, 9}, 2.5, 1.0},
      {"interior blend", FromUv(0.3, 0.4), 0.3 * kWidth - 0.5, 0.4 * kHeight - 0.5},
      {"interior blend, lower right", FromUv(0.81, 0.77), 0.81 * kWidth - 0.5, 0.77 * kHeight - 0.5},
  };
  for (const EquirectCase& c : cases) {
    const host::Rgb s = host::SampleEquirect(image, c.d.x, c.d.y, c.d.z);
    EXPECT_NEAR(s.r, c.column, 1e-9) << c.label;
    EXPECT_NEAR(s.g, c.row, 1e-9) << c.label;
    EXPECT_NEAR(s.b, 0.5, 1e-9) << c.label;
  }
}

TEST(SampleEquirect, WrapsAcrossTheSeam) {
  constexpr int kWidth = 6;
  const host::Image image = Ramp(kWidth, 3);
  // Red is 0 in the first column and 5 in the last; across u = 0/1 they blend.
  const std::vector<EquirectCase> cases = {
      {"-Z sits on the seam", {0, 0, -1}, 2.5, 1.0},
      {"-Z from the left", {-1e-12, 0, -1}, 2.5, 1.0},
      {"quarter pixel right of the seam", FromUv(0.25 / kWidth, 0.5), 5.0 - 5.0 * 0.75, 1.0},
      {"quarter pixel left of the seam", FromUv(1.0 - 0.25 / kWidth, 0.5), 5.0 - 5.0 * 0.25, 1.0},
  };
  for (const EquirectCase& c : cases) {
    const host::Rgb s = host::SampleEquirect(image, c.d.x, c.d.y, c.d.z);
    EXPECT_NEAR(s.r, c.column, 1e-9) << c.label;
    EXPECT_NEAR(s.g, c.row, 1e-9) << c.label;
  }
}

// Each of these gives black: no pixels, a float buffer one value short, both byte and float
// buffers filled, zero width, and a zero direction.
TEST(SampleEquirect, EmptyOrMalformedImageOrZeroDirectionIsBlack) {
  const host::Image empty;
  const host::Image image = Ramp(4, 2);
  host::Image shortOfValues = image;
  shortOfValues.rgbaF.pop_back();
  host::Image both = image;
  both.rgba8.assign(both.rgbaF.size(), 255);
  host::Image sizeless = image;
  sizeless.width = 0;
  for (const host::Rgb s : {host::SampleEquirect(empty, 0, 0, 1), host::SampleEquirect(image, 0, 0, 0),
                            host::SampleEquirect(shortOfValues, 0, 0, 1), host::SampleEquirect(both, 0, 0, 1),
                            host::SampleEquirect(sizeless, 0, 0, 1)}) {
    EXPECT_EQ(s.r, 0.0);
    EXPECT_EQ(s.g, 0.0);
    EXPECT_EQ(s.b, 0.0);
  }
}

// Bytes that differ from pixel to pixel and channel to channel; the first pixel holds 0 and 255.
host::Image Bytes(int width, int height) {
  host::Image image;
  image.width = width;
  image.height = height;
  image.rgba8.resize(std::size_t(width) * height * 4);
  // Xorshift32 with a nonzero seed, since a zero state would stay zero. Each step keeps the low
  // byte.
  std::uint32_t state = 2463534242u;
  for (std::uint8_t& b : image.rgba8) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    b = static_cast<std::uint8_t>(state);
  }
  // Forces both extremes into the first pixel, so the top-left checks below test the conversions
  // of 0 and 255.
  image.rgba8[0] = 0;
  image.rgba8[1] = 255;
  return image;
}

// The same pixels as floats, each byte b as b / 255.0f: what reading an 8-bit file gave
// before bytes were kept.
host::FloatImage AsFloats(const host::Image& bytes) {
  host::FloatImage floats{bytes.width, bytes.height, {}};
  for (const std::uint8_t b : bytes.rgba8) floats.rgba.push_back(static_cast<float>(b) / 255.0f);
  return floats;
}

// Puts the float twin into Image's float buffer, so the same SampleEquirect call can read both
// storages.
host::Image FloatStorage(const host::FloatImage& floats) {
  host::Image image;
  image.width = floats.width;
  image.height = floats.height;
  image.rgbaF.assign(floats.rgba.begin(), floats.rgba.end());
  return image;
}

// Directions over the whole sphere, along the seam, at the poles and at every pixel centre.
std::vector<Direction> SampleDirections(int width, int height) {
  // Includes points 1e-12 either side of the seam and at both poles.
  std::vector<Direction> directions = {{0, 0, -1}, {-1e-12, 0, -1}, {1e-12, 0, -1}, {0, 1, 0},
                                       {0, -1, 0}, {1, 0, 0},       {0, 0, 1}};
  // Steps of 7.3 and 11.1 degrees do not divide the range evenly, so most points fall between
  // pixel centres.
  for (double lat = -90.0; lat <= 90.0; lat += 7.3) {
    for (double lon = -180.0; lon <= 180.0; lon += 11.1) directions.push_back(FromLatLong(lat, lon));
  }
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) directions.push_back(FromUv((x + 0.5) / width, (y + 0.5) / height));
  }
  return directions;
}

TEST(SampleEquirect, BytesSampleExactlyAsTheirFloats) {
  constexpr int kWidth = 9;
  constexpr int kHeight = 5;
  const host::Image bytes = Bytes(kWidth, kHeight);
  const host::Image floats = FloatStorage(AsFloats(bytes));
  for (const Direction& d : SampleDirections(kWidth, kHeight)) {
    const host::Rgb a = host::SampleEquirect(bytes, d.x, d.y, d.z);
    const host::Rgb b = host::SampleEquirect(floats, d.x, d.y, d.z);
    // Exact equality: sampling bytes must give the same floats as converting each byte with b /
    // 255.0f and then blending.
    EXPECT_EQ(a.r, b.r) << d.x << "," << d.y << "," << d.z;
    EXPECT_EQ(a.g, b.g) << d.x << "," << d.y << "," << d.z;
    EXPECT_EQ(a.b, b.b) << d.x << "," << d.y << "," << d.z;
  }
  // The centre of the top-left pixel reads its own bytes.
  const Direction corner = FromUv(0.5 / kWidth, 0.5 / kHeight);
  const host::Rgb s = host::SampleEquirect(bytes, corner.x, corner.y, corner.z);
  EXPECT_NEAR(s.r, 0.0, 1e-9);
  EXPECT_NEAR(s.g, 1.0, 1e-9);
  EXPECT_NEAR(s.b, bytes.rgba8[2] / 255.0, 1e-7);
}

// ---- an 8-bit file and its float twin, as the tracer and the bitmap shader see them --------

class SkyFiles : public ::testing::Test {
 protected:
  static constexpr int kWidth = 12;
  static constexpr int kHeight = 6;

  // The directory is unique per process and test name, so concurrent runs do not share files.
  // TearDown removes it.
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = std::filesystem::temp_directory_path() / ("orbelo_sky_" + std::to_string(::getpid()) + "_" + info->name());
    std::filesystem::create_directories(dir_);
    const host::FloatImage twin = AsFloats(Bytes(kWidth, kHeight));
    std::string error;
    ASSERT_TRUE(host::WriteImage(Path("sky.png"), twin, error)) << error;
    ASSERT_TRUE(host::WriteImage(Path("sky.tif"), twin, error)) << error;
    host::Image read;
    ASSERT_TRUE(host::ReadImage(Path("sky.png"), read, error)) << error;
    // These checks are preconditions for every test here: the PNG must come back as bytes and the
    // TIFF as floats, or the tests would compare one storage with itself.
    ASSERT_TRUE(read.IsBytes());
    ASSERT_TRUE(host::ReadImage(Path("sky.tif"), read, error)) << error;
    ASSERT_FALSE(read.IsBytes());
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  std::filesystem::path dir_;
};

TEST_F(SkyFiles, TracerSeesAnEightBitSkyAsItsFloatTwin) {
  host::DocumentPtr doc(BaseDocument::Alloc());
  BaseObject* sky = BaseObject::Alloc(host::Osky);
  doc->InsertObject(sky, nullptr, nullptr);
  host::SceneTracer bytes;
  host::SceneTracer floats;
  std::string error;
  // The filename is changed between the two Update calls, so each tracer is expected to take
  // whichever image is set at its own Update.
  sky->GetDataInstance()->SetFilename(host::SKY_IMAGE, Filename(Path("sky.png")));
  ASSERT_TRUE(bytes.Update(doc.get(), error)) << error;
  sky->GetDataInstance()->SetFilename(host::SKY_IMAGE, Filename(Path("sky.tif")));
  ASSERT_TRUE(floats.Update(doc.get(), error)) << error;
  for (const Direction& d : SampleDirections(kWidth, kHeight)) {
    const host::Rgba a = bytes.Trace(Vector(), Vector(d.x, d.y, d.z));
    const host::Rgba b = floats.Trace(Vector(), Vector(d.x, d.y, d.z));
    // Open sky must be fully opaque.
    EXPECT_EQ(a[3], 1.0f);
    for (int c = 0; c < 4; ++c) EXPECT_EQ(a[c], b[c]) << d.x << "," << d.y << "," << d.z << " ch " << c;
  }
}

// A run of rays is traced as each ray alone: the sky image's own loop, in steps of rays with
// the zero ones dropped, gives what the general tracer gives, bit for bit.
TEST_F(SkyFiles, RunOfRaysTracesAsEachRayAlone) {
  // Each scene is traced both as a batch and ray by ray.
  struct Scene {
    const char* label;
    std::string sky;  // empty: the direction-coded sky
    bool sphere;
  };
  const std::vector<Scene> scenes = {{"8-bit sky", Path("sky.png"), false},
                                     {"float sky", Path("sky.tif"), false},
                                     {"8-bit sky behind a sphere", Path("sky.png"), true},
                                     {"direction-coded sky", "", false}};
  // Long enough for several steps and a short last one; zero rays now and then, and a run of
  // them; directions of every length and a ray from off the origin.
  std::vector<Ray> rays;
  // k picks the variations: every 7th ray starts at x = 30, every 3rd has unit length while the
  // rest scale by 0.25 to 1.25, and every 11th ray plus rays 70 to 139 are zero.
  int k = 0;
  for (const Direction& d : SampleDirections(kWidth, kHeight)) {
    Ray ray;
    ray.p = Vector(k % 7 == 0 ? 30.0 : 0.0, 0.0, 0.0);
    ray.v = Vector(d.x, d.y, d.z) * (k % 3 == 0 ? 1.0 : 0.25 * (k % 5 + 1));
    if (k % 11 == 0 || (k >= 70 && k < 140)) ray.v = Vector();
    rays.push_back(ray);
    ++k;
  }
  // Guards that the run is long enough to pass through the zero stretch and beyond.
  ASSERT_GT(rays.size(), 200u);
  for (const Scene& scene : scenes) {
    host::DocumentPtr doc(BaseDocument::Alloc());
    BaseObject* sky = BaseObject::Alloc(host::Osky);
    doc->InsertObject(sky, nullptr, nullptr);
    if (!scene.sky.empty()) sky->GetDataInstance()->SetFilename(host::SKY_IMAGE, Filename(scene.sky));
    if (scene.sphere) {
      BaseObject* ball = BaseObject::Alloc(host::Osphere);
      // The sphere sits on +Z at distance 300, so some rays hit it and others see the sky.
      ball->SetMg(MatrixMove(Vector(0, 0, 300)));
      doc->InsertObject(ball, nullptr, nullptr);
    }
    host::SceneTracer tracer;
    std::string error;
    ASSERT_TRUE(tracer.Update(doc.get(), error)) << scene.label << ": " << error;
    // Output is pre-filled with 0.5, so a slot the batch trace fails to write will differ from the
    // single-ray result.
    std::vector<host::Rgba> run(rays.size(), host::Rgba{0.5f, 0.5f, 0.5f, 0.5f});
    tracer.Trace(rays.data(), run.data(), rays.size());
    for (size_t i = 0; i < rays.size(); ++i) {
      const host::Rgba alone = tracer.Trace(rays[i].p, rays[i].v);
      for (int c = 0; c < 4; ++c) {
        // Comparing bit patterns also catches differences that == would hide, such as -0 against
        // +0.
        EXPECT_EQ(std::bit_cast<std::uint32_t>(run[i][c]), std::bit_cast<std::uint32_t>(alone[c]))
            << scene.label << ", ray " << i << ", channel " << c;
      }
    }
  }
}

TEST_F(SkyFiles, BitmapShaderSamplesAnEightBitFileAsItsFloatTwin) {
  host::DocumentPtr doc(BaseDocument::Alloc());
  BaseShader* bytes = BaseShader::Alloc(host::Xbitmap);
  BaseShader* floats = BaseShader::Alloc(host::Xbitmap);
  doc->InsertShader(bytes);
  doc->InsertShader(floats);
  bytes->GetDataInstance()->SetFilename(host::SHADER_FILE, Filename(Path("sky.png")));
  floats->GetDataInstance()->SetFilename(host::SHADER_FILE, Filename(Path("sky.tif")));
  // Each shader must pass InitRender before Sample; FreeRender releases both at the end.
  ASSERT_EQ(bytes->InitRender(InitRenderStruct(doc.get())), INITRENDERRESULT::OK);
  ASSERT_EQ(floats->InitRender(InitRenderStruct(doc.get())), INITRENDERRESULT::OK);
  // Past 0 and 1 both wrap, so edges and corners blend across.
  for (double v = -0.25; v <= 1.25; v += 1.0 / 16) {
    for (double u = -0.25; u <= 1.25; u += 1.0 / 32) {
      ChannelData cd;
      cd.p = Vector(u, v, 0);
      const Vector a = bytes->Sample(&cd);
      const Vector b = floats->Sample(&cd);
      // Exact equality, as in the tracer test: the byte file must shade identically to its float
      // twin at every point, including points outside 0 to 1.
      EXPECT_EQ(a.x, b.x) << u << "," << v;
      EXPECT_EQ(a.y, b.y) << u << "," << v;
      EXPECT_EQ(a.z, b.z) << u << "," << v;
    }
  }
  bytes->FreeRender();
  floats->FreeRender();
}

}  // namespace
