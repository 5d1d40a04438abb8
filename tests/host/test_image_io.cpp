/*
 * Checks host::WriteImage and host::ReadImage: PNG output is rounded to 8 bits and clamped to
 * 0..1, float TIFF keeps every bit, and PNG or TIFF files of many layouts, written directly with
 * libpng and libtiff, read back as RGBA floats. Every ImageIoTest and the parameterized suites
 * built on it work in a folder of their own, named from the process id and the test name, which
 * TearDown removes. Damaged, missing or unwritable files must make both calls answer false with a
 * one-line message that starts with the path. On a failed read the output image is left as it was.
 * The last tests read the shipped resource images found under RES_DIR.
 */
#include "image_io.h"

#include <gtest/gtest.h>
#include <png.h>
#include <tiffio.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class ImageIoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The process id and the test name make the folder unique, so parallel processes and
    // parameterized instances never share files.
    dir_ = fs::temp_directory_path() / ("orbelo_image_io_" + std::to_string(::getpid()) + "_" + info->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  // Reads the whole file as raw bytes; a missing file gives an empty vector.
  static std::vector<char> Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  static void Spit(const std::string& path, const std::vector<char>& bytes) {
    // Writes the bytes in binary mode, replacing any earlier file of that name.
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }

  fs::path dir_;
};

// Fills the image by cycling through values, so float i is values[i % values.size()]; with 7
// values over a 5x3 image's 60 floats, float 9 gets values[2]. values must not be empty.
host::FloatImage MakeImage(int width, int height, const std::vector<float>& values) {
  host::FloatImage image;
  image.width = width;
  image.height = height;
  image.rgba.resize(std::size_t(width) * height * 4);
  for (std::size_t i = 0; i < image.rgba.size(); ++i) image.rgba[i] = values[i % values.size()];
  return image;
}

// Noisy pixels so the compressed data spans many bytes.
host::FloatImage NoiseImage(int width, int height) {
  // A 32-bit linear congruential step with a fixed seed, so the noise is the same on every run.
  // The top 8 bits give a level from 0 to 255, scaled to 0..1.
  host::FloatImage image = MakeImage(width, height, {0.0f});
  std::uint32_t state = 12345;
  for (float& v : image.rgba) {
    state = state * 1664525u + 1013904223u;
    v = static_cast<float>(state >> 24) / 255.0f;
  }
  return image;
}

// Each value is clamped and rounded to the nearest of 256 levels: 0.5 is 127.5 and becomes 128,
// 0.25 is 63.75 and becomes 64, 0.999 is 254.7 and becomes 255, -1 becomes 0 and 2 becomes 1. The
// read values follow the same 7-value cycle as the written ones.
TEST_F(ImageIoTest, PngRoundTripQuantisesAndClamps) {
  // Seven values cycle through channels so every channel and pixel differ.
  const std::vector<float> written = {0.0f, 0.5f, 1.0f, -1.0f, 2.0f, 0.25f, 0.999f};
  const std::vector<float> expected = {0.0f, 128 / 255.0f, 1.0f, 0.0f, 1.0f, 64 / 255.0f, 1.0f};
  const host::FloatImage image = MakeImage(5, 3, written);
  std::string error;
  ASSERT_TRUE(host::WriteImage(Path("round.png"), image, error)) << error;

  host::FloatImage read;
  ASSERT_TRUE(host::ReadImage(Path("round.png"), read, error)) << error;
  ASSERT_EQ(read.width, 5);
  ASSERT_EQ(read.height, 3);
  ASSERT_EQ(read.rgba.size(), image.rgba.size());
  for (std::size_t i = 0; i < read.rgba.size(); ++i) {
    EXPECT_FLOAT_EQ(read.rgba[i], expected[i % expected.size()]) << "value " << i;
  }
}

// The values include negative zero, a subnormal 1e-40, infinity and very large magnitudes.
// Comparing bit patterns catches a sign lost from -0, which a float equality check would miss. The
// upper-case ".TIFF" name shows the extension is matched without regard to case.
TEST_F(ImageIoTest, FloatTiffRoundTripIsBitExact) {
  const std::vector<float> written = {0.0f,     -0.0f,  1.0f,      -3.5f,
                                      1234.5f,  1e-30f, 1e-40f,    0.1f,
                                      65504.0f, -1e20f, 0.333333f, std::numeric_limits<float>::infinity(),
                                      7.25f};
  const host::FloatImage image = MakeImage(7, 3, written);
  std::string error;
  for (const char* name : {"exact.tif", "exact.TIFF"}) {
    ASSERT_TRUE(host::WriteImage(Path(name), image, error)) << error;
    host::FloatImage read;
    ASSERT_TRUE(host::ReadImage(Path(name), read, error)) << error;
    ASSERT_EQ(read.width, 7);
    ASSERT_EQ(read.height, 3);
    ASSERT_EQ(read.rgba.size(), image.rgba.size());
    for (std::size_t i = 0; i < read.rgba.size(); ++i) {
      EXPECT_EQ(std::bit_cast<std::uint32_t>(read.rgba[i]), std::bit_cast<std::uint32_t>(image.rgba[i]))
          << name << " value " << i << ": " << read.rgba[i] << " vs " << image.rgba[i];
    }
  }
}

// ---- PNG layouts written with libpng's simplified API ----------------------

struct PngCase {
  const char* name;
  std::uint32_t format;
  int bytesPerSample;
  int channels;
};

// Runs the shared fixture once for each PngCase listed in the instantiation below.
class PngLayoutTest : public ImageIoTest, public ::testing::WithParamInterface<PngCase> {};

TEST_P(PngLayoutTest, ReadsSamplesAsRgba) {
  const PngCase& c = GetParam();
  constexpr int kWidth = 6;
  constexpr int kHeight = 4;
  const int max = c.bytesPerSample == 1 ? 255 : 65535;
  // Spreads levels over the whole range and keeps them within it by taking the remainder by max +
  // 1; for 8-bit, pixel (1,0) sample 0 is 37*97 = 3589, which gives 5.
  auto level = [&](int x, int y, int s) { return ((x * 37 + y * 101 + s * 53) * 97) % (max + 1); };

  // Both buffers are filled, and the one matching bytesPerSample is passed to libpng.
  std::vector<std::uint16_t> wide;
  std::vector<std::uint8_t> narrow;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      for (int s = 0; s < c.channels; ++s) {
        wide.push_back(static_cast<std::uint16_t>(level(x, y, s)));
        narrow.push_back(static_cast<std::uint8_t>(level(x, y, s)));
      }
    }
  }
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = kWidth;
  png.height = kHeight;
  png.format = c.format;
  const void* pixels = c.bytesPerSample == 1 ? static_cast<const void*>(narrow.data()) : wide.data();
  const std::string path = Path(std::string(c.name) + ".png");
  // A row stride of 0 lets libpng derive it from width and format.
  ASSERT_TRUE(png_image_write_to_file(&png, path.c_str(), 0, pixels, 0, nullptr)) << png.message;

  host::FloatImage read;
  std::string error;
  ASSERT_TRUE(host::ReadImage(path, read, error)) << error;
  ASSERT_EQ(read.width, kWidth);
  ASSERT_EQ(read.height, kHeight);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const float* px = &read.rgba[(std::size_t(y) * kWidth + x) * 4];
      // Gray files repeat sample 0 in all three colour channels. Alpha comes from the last sample
      // when there are 2 or 4 channels and is 1 otherwise.
      const bool gray = c.channels <= 2;
      for (int ch = 0; ch < 3; ++ch) {
        EXPECT_FLOAT_EQ(px[ch], float(level(x, y, gray ? 0 : ch)) / float(max))
            << x << "," << y << " ch " << ch;
      }
      const bool alpha = c.channels == 2 || c.channels == 4;
      EXPECT_FLOAT_EQ(px[3], alpha ? float(level(x, y, c.channels - 1)) / float(max) : 1.0f) << x << "," << y;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, PngLayoutTest,
                         ::testing::Values(PngCase{"gray8", PNG_FORMAT_GRAY, 1, 1},
                                           PngCase{"grayalpha8", PNG_FORMAT_GA, 1, 2},
                                           PngCase{"rgb8", PNG_FORMAT_RGB, 1, 3},
                                           PngCase{"rgba8", PNG_FORMAT_RGBA, 1, 4},
                                           PngCase{"gray16", PNG_FORMAT_LINEAR_Y, 2, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// Each index picks a colour map entry: index 1 gives (0,128,255)/255 and alpha stays 1.
TEST_F(ImageIoTest, ReadsPalettePng) {
  const std::uint8_t colourMap[] = {255, 0, 0, 0, 128, 255, 10, 20, 30};
  const std::uint8_t indices[] = {0, 1, 2, 2, 1, 0};
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = 3;
  png.height = 2;
  png.format = PNG_FORMAT_RGB_COLORMAP;
  png.colormap_entries = 3;
  const std::string path = Path("palette.png");
  ASSERT_TRUE(png_image_write_to_file(&png, path.c_str(), 0, indices, 0, colourMap)) << png.message;

  host::FloatImage read;
  std::string error;
  ASSERT_TRUE(host::ReadImage(path, read, error)) << error;
  ASSERT_EQ(read.rgba.size(), 6u * 4);
  for (std::size_t i = 0; i < 6; ++i) {
    for (std::size_t ch = 0; ch < 3; ++ch) {
      EXPECT_FLOAT_EQ(read.rgba[i * 4 + ch], colourMap[indices[i] * 3 + ch] / 255.0f) << i;
    }
    EXPECT_FLOAT_EQ(read.rgba[i * 4 + 3], 1.0f);
  }
}

// ---- TIFF layouts written directly with libtiff ----------------------------

struct TiffCase {
  const char* name;
  std::uint16_t bits;
  std::uint16_t format;
  std::uint16_t samples;
  std::uint16_t photometric;
  std::uint16_t planar;
  bool tiled;
  std::uint16_t compression;
};

// Sample s of pixel (x, y) as stored in the file and as ReadImage should give it.
double TiffSample(const TiffCase& c, int x, int y, int s) {
  if (c.format == SAMPLEFORMAT_IEEEFP) return x * 0.75 - y * 0.5 + s * 3.25 - 2.0;
  const int max = (1 << c.bits) - 1;
  return ((x * 37 + y * 101 + s * 53) * 97) % (max + 1);
}

// index counts samples, not bytes: 16-bit samples go at index*2 and float samples at index*4, in
// native byte order.
void PutSample(const TiffCase& c, std::vector<unsigned char>& buffer, std::size_t index, double value) {
  if (c.bits == 8) {
    buffer[index] = static_cast<std::uint8_t>(value);
  } else if (c.bits == 16) {
    const auto v = static_cast<std::uint16_t>(value);
    std::memcpy(&buffer[index * 2], &v, 2);
  } else {
    const auto v = static_cast<float>(value);
    std::memcpy(&buffer[index * 4], &v, 4);
  }
}

// Writes width x height samples from TiffSample in the layout c describes, marking a second or
// fourth sample as unassociated alpha. With separate planes each plane carries one sample, so
// perPixel is 1 and the sample number is the plane. With contiguous samples the single plane
// carries all of them in order.
void WriteTiffCase(const std::string& path, const TiffCase& c, int width, int height) {
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(tif, nullptr);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, std::uint32_t(width));
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, std::uint32_t(height));
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, c.bits);
  TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, c.format);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, c.samples);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, c.photometric);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, c.planar);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, c.compression);
  if (c.samples == 2 || c.samples == 4) {
    const std::uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
  }
  const int planes = c.planar == PLANARCONFIG_SEPARATE ? c.samples : 1;
  const int perPixel = c.samples / planes;
  if (c.tiled) {
    constexpr int kTile = 16;
    TIFFSetField(tif, TIFFTAG_TILEWIDTH, kTile);
    TIFFSetField(tif, TIFFTAG_TILELENGTH, kTile);
    // Tiles are always full 16x16 blocks: a 21-wide image needs tiles at x 0 and 16, and the
    // second holds only 5 real columns, so it is zeroed first to pad the rest.
    std::vector<unsigned char> tile(static_cast<std::size_t>(TIFFTileSize(tif)));
    for (int plane = 0; plane < planes; ++plane) {
      for (int ty = 0; ty < height; ty += kTile) {
        for (int tx = 0; tx < width; tx += kTile) {
          std::fill(tile.begin(), tile.end(), 0);
          for (int y = ty; y < std::min(height, ty + kTile); ++y) {
            for (int x = tx; x < std::min(width, tx + kTile); ++x) {
              for (int s = 0; s < perPixel; ++s) {
                const std::size_t index = (std::size_t(y - ty) * kTile + (x - tx)) * perPixel + s;
                PutSample(c, tile, index, TiffSample(c, x, y, plane + s));
              }
            }
          }
          ASSERT_GE(TIFFWriteTile(tif, tile.data(), tx, ty, 0, std::uint16_t(plane)), 0);
        }
      }
    }
  } else {
    // Five rows per strip spread 18 rows over four strips, the last one partial.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 5);
    std::vector<unsigned char> line(static_cast<std::size_t>(TIFFScanlineSize(tif)));
    for (int plane = 0; plane < planes; ++plane) {
      for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
          for (int s = 0; s < perPixel; ++s) {
            PutSample(c, line, std::size_t(x) * perPixel + s, TiffSample(c, x, y, plane + s));
          }
        }
        ASSERT_GE(TIFFWriteScanline(tif, line.data(), std::uint32_t(y), std::uint16_t(plane)), 0);
      }
    }
  }
  TIFFClose(tif);
}

class TiffLayoutTest : public ImageIoTest, public ::testing::WithParamInterface<TiffCase> {};

TEST_P(TiffLayoutTest, ReadsSamplesAsRgba) {
  const TiffCase& c = GetParam();
  constexpr int kWidth = 21;  // not a multiple of the tile size
  constexpr int kHeight = 18;
  const std::string path = Path(std::string(c.name) + ".tif");
  WriteTiffCase(path, c, kWidth, kHeight);

  host::FloatImage read;
  std::string error;
  ASSERT_TRUE(host::ReadImage(path, read, error)) << error;
  ASSERT_EQ(read.width, kWidth);
  ASSERT_EQ(read.height, kHeight);
  ASSERT_EQ(read.rgba.size(), std::size_t(kWidth) * kHeight * 4);

  const bool isFloat = c.format == SAMPLEFORMAT_IEEEFP;
  // Float samples are compared unscaled, while integer samples are divided by their largest value,
  // e.g. 255 for 8 bits.
  const double max = isFloat ? 1.0 : double((1 << c.bits) - 1);
  const bool gray = c.samples <= 2;
  // Min-is-white data is inverted on read, so a stored 0 reads as 1.
  const bool invert = c.photometric == PHOTOMETRIC_MINISWHITE;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const float* px = &read.rgba[(std::size_t(y) * kWidth + x) * 4];
      for (int ch = 0; ch < 3; ++ch) {
        const double v = TiffSample(c, x, y, gray ? 0 : ch) / max;
        EXPECT_FLOAT_EQ(px[ch], float(invert ? 1.0 - v : v)) << x << "," << y << " ch " << ch;
      }
      const bool alpha = c.samples == 2 || c.samples == 4;
      EXPECT_FLOAT_EQ(px[3], alpha ? float(TiffSample(c, x, y, c.samples - 1) / max) : 1.0f) << x << "," << y;
    }
  }
}

// Short names that keep the case table below readable.
constexpr std::uint16_t kUint = SAMPLEFORMAT_UINT;
constexpr std::uint16_t kFloat = SAMPLEFORMAT_IEEEFP;
constexpr std::uint16_t kContig = PLANARCONFIG_CONTIG;
constexpr std::uint16_t kSeparate = PLANARCONFIG_SEPARATE;
constexpr std::uint16_t kRgb = PHOTOMETRIC_RGB;
constexpr std::uint16_t kBlack = PHOTOMETRIC_MINISBLACK;

INSTANTIATE_TEST_SUITE_P(
    Layouts, TiffLayoutTest,
    ::testing::Values(
        TiffCase{"rgb8", 8, kUint, 3, kRgb, kContig, false, COMPRESSION_NONE},
        TiffCase{"rgb8_lzw_planes", 8, kUint, 3, kRgb, kSeparate, false, COMPRESSION_LZW},
        TiffCase{"rgba16_tiles", 16, kUint, 4, kRgb, kContig, true, COMPRESSION_ADOBE_DEFLATE},
        TiffCase{"gray16", 16, kUint, 1, kBlack, kContig, false, COMPRESSION_NONE},
        TiffCase{"grayalpha8", 8, kUint, 2, kBlack, kContig, false, COMPRESSION_NONE},
        TiffCase{"white_is_zero8", 8, kUint, 1, PHOTOMETRIC_MINISWHITE, kContig, false, COMPRESSION_NONE},
        TiffCase{"float_rgb_tile_planes", 32, kFloat, 3, kRgb, kSeparate, true, COMPRESSION_NONE},
        TiffCase{"float_gray", 32, kFloat, 1, kBlack, kContig, false, COMPRESSION_LZW}),
    [](const auto& info) { return std::string(info.param.name); });

// The colour map holds 16-bit entries, so 65535 reads as 1 and 32896 as 128/255. The row's indices
// 1, 2, 0 give red, then (0,1,128/255), then black, each with alpha 1.
TEST_F(ImageIoTest, ReadsPaletteTiff) {
  const std::string path = Path("palette.tif");
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(tif, nullptr);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 3u);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 1u);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE);
  std::vector<std::uint16_t> red(256, 0), green(256, 0), blue(256, 0);
  red[1] = 65535;
  green[2] = 65535;
  blue[2] = 32896;  // 128 * 257
  TIFFSetField(tif, TIFFTAG_COLORMAP, red.data(), green.data(), blue.data());
  std::uint8_t row[] = {1, 2, 0};
  ASSERT_GE(TIFFWriteScanline(tif, row, 0, 0), 0);
  TIFFClose(tif);

  host::FloatImage read;
  std::string error;
  ASSERT_TRUE(host::ReadImage(path, read, error)) << error;
  const std::vector<float> expected = {1, 0, 0, 1, 0, 1, 128 / 255.0f, 1, 0, 0, 0, 1};
  ASSERT_EQ(read.rgba.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_FLOAT_EQ(read.rgba[i], expected[i]) << i;
}

// Associated alpha means the colour was multiplied by alpha, so the reader divides it back out:
// (100,50,0) over alpha 200 gives 0.5, 0.25 and 0. The fully transparent second pixel must come
// back as all zeros.
TEST_F(ImageIoTest, UnpremultipliesAssociatedAlphaTiff) {
  const std::string path = Path("associated.tif");
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(tif, nullptr);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 2u);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 1u);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 4);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  const std::uint16_t extra[] = {EXTRASAMPLE_ASSOCALPHA};
  TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
  std::uint8_t row[] = {100, 50, 0, 200, 0, 0, 0, 0};
  ASSERT_GE(TIFFWriteScanline(tif, row, 0, 0), 0);
  TIFFClose(tif);

  host::FloatImage read;
  std::string error;
  ASSERT_TRUE(host::ReadImage(path, read, error)) << error;
  const std::vector<float> expected = {0.5f, 0.25f, 0.0f, 200 / 255.0f, 0, 0, 0, 0};
  ASSERT_EQ(read.rgba.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_FLOAT_EQ(read.rgba[i], expected[i]) << i;
}

// ---- failures --------------------------------------------------------------

enum class Damage { TruncatedPng, FlippedPngData, PngSignatureThenJunk, TextFile, EmptyFile, TruncatedTiff };

struct DamageCase {
  const char* name;
  Damage damage;
  const char* fileName;
  const char* reason;  // expected part of the message
};

class DamagedFileTest : public ImageIoTest, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(DamagedFileTest, AnswersFalseWithOneLineNamingTheFile) {
  const DamageCase& c = GetParam();
  const std::string path = Path(c.fileName);
  std::string error;
  const host::FloatImage noise = NoiseImage(40, 30);
  std::vector<char> bytes;
  switch (c.damage) {
    case Damage::TruncatedPng:
      ASSERT_TRUE(host::WriteImage(Path("good.png"), noise, error)) << error;
      bytes = Slurp(Path("good.png"));
      bytes.resize(bytes.size() / 2);
      break;
    case Damage::FlippedPngData:
      ASSERT_TRUE(host::WriteImage(Path("good.png"), noise, error)) << error;
      bytes = Slurp(Path("good.png"));
      for (std::size_t i = bytes.size() / 2; i < bytes.size() / 2 + 16; ++i)
        bytes[i] = static_cast<char>(~bytes[i]);
      break;
    case Damage::PngSignatureThenJunk:
      bytes = {'\x89', 'P', 'N', 'G', '\r', '\n', '\x1a', '\n'};
      for (int i = 0; i < 200; ++i) bytes.push_back(static_cast<char>(i * 7));
      break;
    case Damage::TextFile: {
      const std::string text = "This is a text file, not an image.\n";
      bytes.assign(text.begin(), text.end());
      break;
    }
    case Damage::EmptyFile:
      break;
    case Damage::TruncatedTiff:
      ASSERT_TRUE(host::WriteImage(Path("good.tif"), noise, error)) << error;
      bytes = Slurp(Path("good.tif"));
      bytes.resize(bytes.size() / 2);
      break;
  }
  Spit(path, bytes);

  // The 1x1 image is prefilled so that any partial write on failure would show.
  host::FloatImage out = MakeImage(1, 1, {0.25f});
  error.clear();
  EXPECT_FALSE(host::ReadImage(path, out, error));
  // The message must start with the path followed by ": ".
  EXPECT_EQ(error.rfind(path + ": ", 0), 0u) << error;
  EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  EXPECT_EQ(out.width, 1) << "output must stay untouched on failure";
  EXPECT_EQ(out.rgba.size(), 4u);
}

INSTANTIATE_TEST_SUITE_P(
    Files, DamagedFileTest,
    ::testing::Values(DamageCase{"truncated_png", Damage::TruncatedPng, "cut.png", "truncated"},
                      DamageCase{"flipped_png_data", Damage::FlippedPngData, "flipped.png", "damaged PNG"},
                      DamageCase{"png_signature_then_junk", Damage::PngSignatureThenJunk, "junk.png", "PNG"},
                      DamageCase{"text_file", Damage::TextFile, "notes.png", "not a PNG or TIFF file"},
                      DamageCase{"empty_file", Damage::EmptyFile, "empty.tif", "empty file"},
                      DamageCase{"truncated_tiff", Damage::TruncatedTiff, "cut.tif", "TIFF"}),
    [](const auto& info) { return std::string(info.param.name); });

// The reason includes the system's text for the failed open, in parentheses.
TEST_F(ImageIoTest, MissingFileNamesFileAndReason) {
  const std::string path = Path("nowhere.png");
  host::FloatImage out;
  std::string error;
  EXPECT_FALSE(host::ReadImage(path, out, error));
  EXPECT_EQ(error, path + ": cannot open file (No such file or directory)");
}

// Bad writes must fail before any file is created. The extension comes only from the last path
// part, so "dir.png/picture" has none. A 2x2 image needs 16 values, so 15 is refused, and an empty
// image is reported as 0x0 with 0 values.
TEST_F(ImageIoTest, WriteRejectsUnknownExtensionAndBadImage) {
  const host::FloatImage good = MakeImage(2, 2, {0.5f});
  host::FloatImage shortData = good;
  shortData.rgba.pop_back();
  const host::FloatImage empty;
  struct Case {
    std::string name;
    const host::FloatImage* image;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"picture.bmp", &good, "unsupported extension '.bmp'"},
      {"picture", &good, "missing file extension"},
      {"dir.png/picture", &good, "missing file extension"},
      {"short.png", &shortData, "invalid image (2x2 with 15 values)"},
      {"empty.tif", &empty, "invalid image (0x0 with 0 values)"},
  };
  for (const Case& c : cases) {
    const std::string path = Path(c.name);
    std::string error;
    EXPECT_FALSE(host::WriteImage(path, *c.image, error)) << c.name;
    EXPECT_EQ(error.rfind(path + ": ", 0), 0u) << error;
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    EXPECT_FALSE(fs::exists(path)) << c.name;
  }
}

TEST_F(ImageIoTest, WriteIntoMissingDirectoryFails) {
  // A missing parent folder makes both formats fail with a message that starts with the path.
  for (const char* name : {"absent/out.png", "absent/out.tif"}) {
    const std::string path = Path(name);
    std::string error;
    EXPECT_FALSE(host::WriteImage(path, MakeImage(1, 1, {1.0f}), error)) << name;
    EXPECT_EQ(error.rfind(path + ": ", 0), 0u) << error;
  }
}

// ---- shipped resource images -----------------------------------------------

TEST(ResourceImages, EveryImageReadsWithItsSize) {
  struct Resource {
    const char* name;
    int width;
    int height;
  };
  const Resource resources[] = {
      {"orbelotag.tif", 32, 32},      {"orbelotag_off.tif", 32, 32},    {"orbelotag_fish.tif", 32, 32},
      {"orbelotag_pano.tif", 32, 32}, {"orbelotag_skybox.tif", 32, 32}, {"orbelotag_cylindrical.tif", 32, 32},
      {"help.tif", 32, 32},           {"c4dapp.tif", 32, 32},           {"cubemap_L.png", 48, 48},
      {"cubemap_R.png", 48, 48},      {"cubemap_D.png", 48, 48},        {"cubemap_U.png", 48, 48},
      {"cubemap_B.png", 48, 48},      {"cubemap_F.png", 48, 48},        {"cubemap_none.png", 48, 48},
      {"header.png", 400, 30},        {"header2.png", 400, 30},         {"Orbelo.png", 256, 256},
      {"side_F.png", 64, 64},         {"side_B.png", 64, 64},           {"side_L.png", 64, 64},
      {"side_R.png", 64, 64},         {"side_U.png", 64, 64},           {"side_D.png", 64, 64},
      {"map_dome.png", 256, 256},     {"map_pano.png", 512, 256},
  };
  for (const Resource& r : resources) {
    // RES_DIR is the resource folder the build passes in; a failed read stops the test at the
    // first file it cannot open.
    const std::string path = std::string(RES_DIR) + "/" + r.name;
    host::FloatImage image;
    std::string error;
    ASSERT_TRUE(host::ReadImage(path, image, error)) << error;
    EXPECT_EQ(image.width, r.width) << r.name;
    EXPECT_EQ(image.height, r.height) << r.name;
  }
}

TEST(ResourceImages, LogoIsTransparentAroundTheEmblem) {
  host::FloatImage logo;
  std::string error;
  ASSERT_TRUE(host::ReadImage(std::string(RES_DIR) + "/Orbelo.png", logo, error)) << error;
  ASSERT_EQ(logo.width, 256);
  // Alpha is the fourth float of pixel (x, y) in the row-major buffer.
  auto alpha = [&](int x, int y) { return logo.rgba[(std::size_t(y) * logo.width + x) * 4 + 3]; };
  // The corners must be fully transparent and the centre fully opaque, each exactly.
  EXPECT_EQ(alpha(0, 0), 0.0f);
  EXPECT_EQ(alpha(255, 255), 0.0f);
  EXPECT_EQ(alpha(128, 128), 1.0f);
}

}  // namespace
