/*
 * Exercises host::ReadImage and host::WriteImage on PNG and TIFF files. It covers float round
 * trips, layouts written directly through libpng and libtiff, hand-built files whose headers claim
 * more than their data holds, special files, and writes that must leave an earlier file in place.
 * Fixture tests each get a fresh temporary folder from ImageIoTest, and helpers such as MakeImage,
 * NoiseImage, Junk, HandMadeTiff and HandMadePng build their inputs. Failures are judged by a
 * one-line error that starts with the path and a colon, and often also by the output image and the
 * folder being left as they were.
 */
#include "image_io.h"
#include "printable.h"

#include <gtest/gtest.h>
#include <png.h>
#include <tiffio.h>

#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Gives each fixture test its own folder under the system temp directory; the process id and test
// name in the folder name keep tests and parallel test processes apart.
class ImageIoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() / ("orbelo_image_io_" + std::to_string(::getpid()) + "_" + info->name());
    fs::create_directories(dir_);
  }
  // remove_all takes the folder and whatever a test left in it.
  void TearDown() override { fs::remove_all(dir_); }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  // A missing or unreadable file gives an empty vector, since the failed stream yields no
  // characters.
  static std::vector<char> Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // Overwrites path with bytes; the stream is a temporary, so the file is closed at the end of the
  // statement.
  static void Spit(const std::string& path, const std::vector<char>& bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }

  fs::path dir_;
};

// Sample i is values[i % values.size()]: a list of four sets every pixel's RGBA alike, while a
// list of seven shifts across channels and pixels. values must not be empty.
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
  host::FloatImage image = MakeImage(width, height, {0.0f});
  std::uint32_t state = 12345;
  for (float& v : image.rgba) {
    // A linear congruential step; the top 8 bits of the state over 255 give whole 8-bit levels in
    // [0, 1], which is why PNG round trips of this noise come back exact.
    state = state * 1664525u + 1013904223u;
    v = static_cast<float>(state >> 24) / 255.0f;
  }
  return image;
}

// Names of the entries directly in folder, used to check that no temporary file was left beside
// the target.
std::set<std::string> FolderNames(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// Bytes that neither compress nor decode.
std::vector<char> Junk(std::size_t size) {
  // The same generator as NoiseImage with another seed, so the junk is the same on every run.
  std::vector<char> bytes(size);
  std::uint32_t state = 987654321;
  for (char& b : bytes) {
    state = state * 1664525u + 1013904223u;
    b = static_cast<char>(state >> 24);
  }
  return bytes;
}

// ---- files built by hand, claiming sizes their data does not hold ----------

void PutLe(std::vector<char>& out, std::uint32_t value, int bytes) {
  // Appends the low `bytes` bytes of value, least significant first: 0x0102 with bytes 2 gives 02
  // 01.
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}

// Most significant byte first, as PNG stores lengths, dimensions and CRCs.
void PutBe32(std::vector<char>& out, std::uint32_t value) {
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<char>(value >> (8 * i)));
}

// One directory entry; values are written as SHORTs of 2 bytes when isShort, else as LONGs of 4.
struct TiffEntry {
  std::uint16_t tag;
  std::vector<std::uint32_t> values;
  bool isShort = false;
};

// A little-endian TIFF: header, one directory, the values that do not fit in it, then data.
// Strip and tile offsets are given from the start of data.
std::vector<char> HandMadeTiff(std::vector<TiffEntry> entries, const std::vector<char>& data) {
  // A TIFF directory lists its entries by ascending tag, so the entries are sorted first; they are
  // taken by value, so the caller's list is untouched.
  std::sort(entries.begin(), entries.end(), [](const TiffEntry& a, const TiffEntry& b) { return a.tag < b.tag; });
  auto size = [](const TiffEntry& e) { return e.values.size() * (e.isShort ? 2 : 4); };
  // The header takes 8 bytes, the entry count 2, each entry 12 and the next-directory offset 4.
  // With 10 entries, for example, out-of-line arrays start at 8 + 2 + 120 + 4 = 134.
  const auto arraysStart = static_cast<std::uint32_t>(8 + 2 + 12 * entries.size() + 4);
  std::uint32_t dataStart = arraysStart;
  // Data starts after every array too large for an entry's 4-byte value slot.
  for (const TiffEntry& e : entries) {
    if (size(e) > 4) dataStart += static_cast<std::uint32_t>(size(e));
  }
  std::vector<char> out = {'I', 'I', 42, 0};
  PutLe(out, 8, 4);
  PutLe(out, static_cast<std::uint32_t>(entries.size()), 2);
  std::vector<char> arrays;
  for (TiffEntry& e : entries) {
    // Strip and tile offsets arrive relative to the data and are moved here to file positions.
    if (e.tag == TIFFTAG_STRIPOFFSETS || e.tag == TIFFTAG_TILEOFFSETS) {
      for (std::uint32_t& v : e.values) v += dataStart;
    }
    PutLe(out, e.tag, 2);
    PutLe(out, e.isShort ? TIFF_SHORT : TIFF_LONG, 2);
    PutLe(out, static_cast<std::uint32_t>(e.values.size()), 4);
    std::vector<char> value;
    for (const std::uint32_t v : e.values) PutLe(value, v, e.isShort ? 2 : 4);
    // Values over 4 bytes go to the arrays block, and the entry holds their offset; smaller ones
    // are padded with zeros into the entry itself. Two SHORTs fit inline, for example, but two
    // LONGs do not.
    if (value.size() > 4) {
      PutLe(out, arraysStart + static_cast<std::uint32_t>(arrays.size()), 4);
      arrays.insert(arrays.end(), value.begin(), value.end());
    } else {
      value.resize(4, 0);
      out.insert(out.end(), value.begin(), value.end());
    }
  }
  PutLe(out, 0, 4);  // no further directory
  out.insert(out.end(), arrays.begin(), arrays.end());
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

// Describes the header MakeGrayTiff writes; compression is a TIFF compression code, and tile is
// both the tile's width and its height.
struct GrayTiff {
  std::uint32_t width;
  std::uint32_t height;
  std::uint16_t compression;
  std::uint32_t tile;          // 0: one strip
  std::uint32_t dataBytes;     // shared evenly between the tiles
  std::uint32_t lastByteCount; // what the header says the last strip or tile holds; 0: its share
};

// An 8-bit gray TIFF whose data is junk of the given size.
std::vector<char> MakeGrayTiff(const GrayTiff& t) {
  std::vector<TiffEntry> entries = {{TIFFTAG_IMAGEWIDTH, {t.width}},
                                    {TIFFTAG_IMAGELENGTH, {t.height}},
                                    {TIFFTAG_BITSPERSAMPLE, {8}, true},
                                    {TIFFTAG_COMPRESSION, {t.compression}, true},
                                    {TIFFTAG_PHOTOMETRIC, {PHOTOMETRIC_MINISBLACK}, true},
                                    {TIFFTAG_SAMPLESPERPIXEL, {1}, true}};
  // Tiles across and down, rounded up: 4096 wide in 256-pixel tiles gives 16, and 64 wide in
  // 32-pixel tiles gives 2. A strip image counts as one.
  const std::uint32_t across = t.tile == 0 ? 1 : (t.width + t.tile - 1) / t.tile;
  const std::uint32_t down = t.tile == 0 ? 1 : (t.height + t.tile - 1) / t.tile;
  // At least one strip or tile, even when a zero side leaves no tiles.
  const std::uint32_t count = std::max<std::uint32_t>(across * down, 1);
  std::vector<std::uint32_t> offsets;
  std::vector<std::uint32_t> byteCounts;
  for (std::uint32_t i = 0; i < count; ++i) {
    // Each strip or tile gets dataBytes / count bytes in turn, and any remainder lies past the
    // last one. For example, 25600 bytes over 16 × 16 tiles gives 100 each.
    offsets.push_back(i * (t.dataBytes / count));
    byteCounts.push_back(t.dataBytes / count);
  }
  // A non-zero lastByteCount replaces only the last count, which lets it reach past the end of the
  // file.
  if (t.lastByteCount != 0) byteCounts.back() = t.lastByteCount;
  if (t.tile == 0) {
    entries.push_back({TIFFTAG_STRIPOFFSETS, offsets});
    // One strip holding every row.
    entries.push_back({TIFFTAG_ROWSPERSTRIP, {t.height}});
    entries.push_back({TIFFTAG_STRIPBYTECOUNTS, byteCounts});
  } else {
    entries.push_back({TIFFTAG_TILEWIDTH, {t.tile}});
    entries.push_back({TIFFTAG_TILELENGTH, {t.tile}});
    entries.push_back({TIFFTAG_TILEOFFSETS, offsets});
    entries.push_back({TIFFTAG_TILEBYTECOUNTS, byteCounts});
  }
  // The data is junk, so any strip or tile the reader tried to decode would fail.
  return HandMadeTiff(entries, Junk(t.dataBytes));
}

// A chunk is its length, type, data and a CRC; the CRC covers the type and data but not the
// length, which is why start is marked after the length is written.
void AppendPngChunk(std::vector<char>& png, const char* type, const std::vector<char>& data) {
  PutBe32(png, static_cast<std::uint32_t>(data.size()));
  const std::size_t start = png.size();
  png.insert(png.end(), type, type + 4);
  png.insert(png.end(), data.begin(), data.end());
  PutBe32(png, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(png.data() + start),
                                                static_cast<uInt>(png.size() - start))));
}

// A PNG of IHDR, the given IDAT chunks and IEND.
std::vector<char> HandMadePng(std::uint32_t width, std::uint32_t height, int depth, int colourType,
                              const std::vector<std::vector<char>>& idats) {
  std::vector<char> png = {'\x89', 'P', 'N', 'G', '\r', '\n', '\x1a', '\n'};
  std::vector<char> header;
  PutBe32(header, width);
  PutBe32(header, height);
  // After depth and colour type, IHDR's last three bytes are the compression, filter and interlace
  // methods, all 0.
  header.insert(header.end(), {static_cast<char>(depth), static_cast<char>(colourType), 0, 0, 0});
  AppendPngChunk(png, "IHDR", header);
  for (const std::vector<char>& idat : idats) AppendPngChunk(png, "IDAT", idat);
  AppendPngChunk(png, "IEND", {});
  return png;
}

// Compresses raw with zlib at level 9 into a buffer of compressBound size, then trims it to the
// size compress2 reports.
std::vector<char> Deflated(const std::vector<char>& raw) {
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::vector<char> out(size);
  compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
            static_cast<uLong>(raw.size()), 9);
  out.resize(size);
  return out;
}

// Reads path as stored and as floats: the storage must be bytes exactly when expected, and
// the float read the same values, a byte b as b / 255.0f.
void ExpectStorage(const std::string& path, bool bytes) {
  host::Image image;
  host::FloatImage floats;
  std::string error;
  ASSERT_TRUE(host::ReadImage(path, image, error)) << error;
  ASSERT_TRUE(host::ReadImage(path, floats, error)) << error;
  EXPECT_TRUE(image.IsValid()) << path;
  EXPECT_EQ(image.IsBytes(), bytes) << path;
  ASSERT_EQ(image.width, floats.width);
  ASSERT_EQ(image.height, floats.height);
  ASSERT_EQ(image.IsBytes() ? image.rgba8.size() : image.rgbaF.size(), floats.rgba.size());
  for (std::size_t i = 0; i < floats.rgba.size(); ++i) {
    // Equality is exact: the float reader must give b / 255.0f, or the very float stored.
    const float v = image.IsBytes() ? image.rgba8[i] / 255.0f : image.rgbaF[i];
    ASSERT_EQ(v, floats.rgba[i]) << path << " value " << i;
  }
}

TEST_F(ImageIoTest, PngRoundTripQuantisesAndClamps) {
  // Seven values cycle through channels so every channel and pixel differ.
  const std::vector<float> written = {0.0f, 0.5f, 1.0f, -1.0f, 2.0f, 0.25f, 0.999f};
  // Each value after 8-bit rounding and clamping: 0.5 × 255 = 127.5 rounds to 128, 0.25 gives
  // 63.75 and rounds to 64, 0.999 gives 254.745 and rounds to 255, and -1 and 2 clamp to 0 and 1.
  const std::vector<float> expected = {0.0f, 128 / 255.0f, 1.0f, 0.0f, 1.0f, 64 / 255.0f, 1.0f};
  // 15 pixels give 60 values; with a cycle of seven, every value lands in each channel.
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

TEST_F(ImageIoTest, FloatTiffRoundTripIsBitExact) {
  // Signed zero, a subnormal (1e-40), large magnitudes and a value near the float maximum,
  // compared below by bit pattern, so even -0.0 against 0.0 would show.
  const std::vector<float> written = {0.0f,     -0.0f,  1.0f,      -3.5f,
                                      1234.5f,  1e-30f, 1e-40f,    0.1f,
                                      65504.0f, -1e20f, 0.333333f, 3.4e38f,
                                      7.25f};
  const host::FloatImage image = MakeImage(7, 3, written);
  std::string error;
  // Both a lower-case .tif and an upper-case .TIFF name are written and read as TIFF.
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

TEST_F(ImageIoTest, NonFiniteFloatSamplesReadAsZero) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const host::FloatImage image = MakeImage(2, 1, {inf, -inf, nan, 1.0f, 0.5f, 0.25f, 0.125f, inf});
  std::string error;
  ASSERT_TRUE(host::WriteImage(Path("nonfinite.tif"), image, error)) << error;
  host::FloatImage read;
  ASSERT_TRUE(host::ReadImage(Path("nonfinite.tif"), read, error)) << error;
  // Infinities and NaN read back as 0, positive or negative, while the finite values pass through.
  EXPECT_EQ(read.rgba, (std::vector<float>{0, 0, 0, 1, 0.5f, 0.25f, 0.125f, 0}));
}

TEST_F(ImageIoTest, ALimitOfPixelsIsJudgedBeforeDecoding) {
  const host::FloatImage image = MakeImage(8, 8, {0.5f, 0.5f, 0.5f, 1.0f});
  std::string error;
  for (const char* name : {"limit.tif", "limit.png"}) {
    ASSERT_TRUE(host::WriteImage(Path(name), image, error)) << error;
    host::Image read;
    // The optional last argument caps width × height: 64 admits the 8×8 image exactly, and 63
    // refuses it with both sizes in the message.
    EXPECT_TRUE(host::ReadImage(Path(name), read, error, 64)) << error;
    EXPECT_FALSE(host::ReadImage(Path(name), read, error, 63));
    EXPECT_EQ(error, Path(name) + ": 8x8 pixels exceed the limit of 63 pixels");
  }
}

// ---- writing ---------------------------------------------------------------

// What PNG output has always held for a value: std::lround(clamp(v, 0, 1) * 255.0f), NaN as 0.
std::uint8_t ReferenceByte(float v) {
  // NaN is mapped to 0 first, because std::clamp would pass a NaN through unchanged.
  const float clamped = std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f);
  // The multiply is done in float before lround, which rounds halves away from zero: 0.5f gives
  // 127.5 and so 128.
  return static_cast<std::uint8_t>(std::lround(clamped * 255.0f));
}

TEST_F(ImageIoTest, PngBytesRoundAsTheyAlwaysHave) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float value;
    std::uint8_t byte;
  };
  // denorm_min and the smallest normal float, times 255, are far under half a level and give 0;
  // the float just below 1 still gives 255.
  const Case cases[] = {
      {0.0f, 0},
      {-0.0f, 0},
      {-1.0f, 0},
      {-inf, 0},
      {nan, 0},
      {-nan, 0},
      {std::numeric_limits<float>::denorm_min(), 0},
      {std::numeric_limits<float>::min(), 0},
      {1.0f, 255},
      {std::nextafter(1.0f, 0.0f), 255},
      {1.0f + 1e-6f, 255},
      {2.0f, 255},
      {inf, 255},
      {std::numeric_limits<float>::max(), 255},
      {0.5f, 128},  // 127.5 exactly: halves round up
      {0.25f, 64},  // 63.75
      {100 / 255.0f, 100},
      {254.5f / 255.0f, 255},
      {1.5f / 255.0f, 2},
      {0.5f / 255.0f, 1},
  };
  std::vector<float> values;
  std::vector<std::uint8_t> expected;
  for (const Case& c : cases) {
    values.push_back(c.value);
    expected.push_back(c.byte);
  }
  // Around every half step, where rounding decides, a few floats to each side.
  for (int k = 0; k < 255; ++k) {
    // Starts 8 floats below each half step (k + 0.5) / 255 and walks 17 floats up through it, so
    // 255 × 17 = 4335 values probe the rounding, with their bytes taken from ReferenceByte.
    float v = (k + 0.5f) / 255.0f;
    for (int i = 0; i < 8; ++i) v = std::nextafter(v, 0.0f);
    for (int i = 0; i < 17; ++i, v = std::nextafter(v, 1.0f)) {
      values.push_back(v);
      expected.push_back(ReferenceByte(v));
    }
  }
  // Pads to whole RGBA pixels in one row: 20 table cases plus 4335 make 4355 values, and one zero
  // makes 4356, or 1089 pixels.
  while (values.size() % 4 != 0) {
    values.push_back(0.0f);
    expected.push_back(0);
  }
  const int pixels = static_cast<int>(values.size() / 4);
  std::string error;
  ASSERT_TRUE(host::WriteImage(Path("bytes.png"), MakeImage(pixels, 1, values), error)) << error;
  host::Image read;
  ASSERT_TRUE(host::ReadImage(Path("bytes.png"), read, error)) << error;
  ASSERT_TRUE(read.IsBytes());
  ASSERT_EQ(read.rgba8.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(int(read.rgba8[i]), int(expected[i])) << "value " << i << ": " << values[i];
    // This check keeps the hand-written table in step with ReferenceByte.
    EXPECT_EQ(int(expected[i]), int(ReferenceByte(values[i]))) << "value " << i << ": " << values[i];
  }
}

// Rows the caller keeps, or builds in the writer's scratch, give the same file as one whole
// image; each row is asked for once, from the top, and the caller's rows are left as they were
// although libtiff encodes its buffer in place.
TEST_F(ImageIoTest, RowsWriteTheSameFileAsAWholeImage) {
  constexpr int kWidth = 37;
  constexpr int kHeight = 23;
  host::FloatImage frame = NoiseImage(kWidth, kHeight);
  // Every seventh sample is stretched to [-1, 2], so clamping is also exercised through rows.
  for (std::size_t i = 0; i < frame.rgba.size(); i += 7) frame.rgba[i] = frame.rgba[i] * 3.0f - 1.0f;
  const std::vector<float> before = frame.rgba;
  const std::size_t perRow = std::size_t(kWidth) * 4;
  for (const char* ext : {".png", ".tif"}) {
    std::string error;
    const std::string whole = Path(std::string("whole") + ext);
    ASSERT_TRUE(host::WriteImage(whole, frame, error)) << error;
    for (const bool intoScratch : {false, true}) {
      std::vector<int> asked;
      // The callback gets the row index and the writer's scratch, one row of samples long, and
      // returns that row: either straight from the caller's frame or copied into scratch.
      const host::ImageRows rows{kWidth, kHeight, [&](int y, std::vector<float>& scratch) -> const float* {
                                   asked.push_back(y);
                                   EXPECT_EQ(scratch.size(), perRow);
                                   const float* src = frame.rgba.data() + perRow * y;
                                   if (!intoScratch) return src;
                                   std::copy_n(src, perRow, scratch.begin());
                                   return scratch.data();
                                 }};
      const std::string path = Path(std::string(intoScratch ? "scratch" : "rows") + ext);
      ASSERT_TRUE(host::WriteImage(path, rows, error)) << error;
      // Byte-identical files, whichever way the rows arrived.
      EXPECT_TRUE(Slurp(path) == Slurp(whole)) << path;
      std::vector<int> order(kHeight);
      for (int y = 0; y < kHeight; ++y) order[y] = y;
      // Rows are asked for once each, in order from 0 to 22.
      EXPECT_EQ(asked, order) << path;
      EXPECT_TRUE(frame.rgba == before) << path << ": the caller's rows were changed";
    }
  }
}

// The same rows make the same file, whatever the memory the writer's buffers come from held
// before: each write here gets its blocks filled with a different byte by the allocator.
TEST_F(ImageIoTest, PngOfTheSameRowsIsTheSameFile) {
  const host::FloatImage image = NoiseImage(700, 900);
  // From the heap, where the filling applies, rather than fresh zero pages. A sanitizer's
  // allocator takes neither setting.
  if (mallopt(M_MMAP_THRESHOLD, 64 << 20) != 1) GTEST_SKIP() << "the allocator cannot fill blocks";
  std::vector<std::vector<char>> files;
  for (const int fill : {0x11, 0x5a, 0xee}) {
    // Each round fills new blocks according to a different byte and turns the filling off at once,
    // before the test's own allocations.
    mallopt(M_PERTURB, fill);
    std::string error;
    const bool written = host::WriteImage(Path("frame.png"), image, error);
    mallopt(M_PERTURB, 0);
    ASSERT_TRUE(written) << error;
    files.push_back(Slurp(Path("frame.png")));
  }
  // Puts the mmap threshold back to 128 KiB.
  mallopt(M_MMAP_THRESHOLD, 128 << 10);
  EXPECT_TRUE(files[0] == files[1]);
  EXPECT_TRUE(files[1] == files[2]);
}

// Rows marked opaque are written as opaque whatever their alpha samples hold: a renderer
// leaves them unset.
TEST_F(ImageIoTest, OpaqueRowsWriteAnAlphaOfOneWithoutReadingIt) {
  constexpr int kWidth = 9;
  constexpr int kHeight = 4;
  host::FloatImage frame = NoiseImage(kWidth, kHeight);
  // Alpha alternates by pixel between 0 and 0.5 (index 3 gives 0, 7 gives 0.5, 11 gives 0), so any
  // alpha read from the rows would come back below 1.
  for (std::size_t i = 3; i < frame.rgba.size(); i += 4) frame.rgba[i] = i % 8 == 3 ? 0.0f : 0.5f;
  const std::size_t perRow = std::size_t(kWidth) * 4;
  for (const char* name : {"opaque.png", "opaque.tif"}) {
    for (const bool inMemory : {false, true}) {
      // The fourth argument says whether the rows stay in memory; both settings must honour
      // opaque.
      host::ImageRows rows{kWidth, kHeight, [&](int y, std::vector<float>&) { return frame.rgba.data() + perRow * y; },
                           inMemory};
      rows.opaque = true;
      std::string error;
      ASSERT_TRUE(host::WriteImage(Path(name), rows, error)) << error;
      host::FloatImage read;
      ASSERT_TRUE(host::ReadImage(Path(name), read, error)) << error;
      ASSERT_EQ(read.rgba.size(), frame.rgba.size());
      // The noise's colours are whole levels, so the PNG keeps them exactly too.
      for (std::size_t i = 0; i < read.rgba.size(); ++i) {
        // Every fourth value, the alpha, must read 1; colours must match exactly.
        ASSERT_EQ(read.rgba[i], i % 4 == 3 ? 1.0f : frame.rgba[i]) << name << " value " << i;
      }
    }
  }
}

// A frame of several strips, each compressed on its own and joined into one stream, reads
// back exactly; an alpha channel that is opaque everywhere is left out where the rows are in
// memory, and kept where the writer may ask each row only once.
TEST_F(ImageIoTest, PngOfManyStripsReadsBackExactlyAndDropsAnOpaqueAlpha) {
  constexpr int kWidth = 301;
  constexpr int kHeight = 700;
  constexpr unsigned char kRgb = 2, kRgba = 6;
  struct Case {
    const char* name;
    bool opaque;
    bool inMemory;
    unsigned char colourType;
  };
  // The opaque frame held in memory is written as RGB. The translucent one keeps RGBA, and so does
  // the opaque one whose rows are asked for only as written.
  const Case cases[] = {
      {"opaque.png", true, true, kRgb},
      {"translucent.png", false, true, kRgba},
      {"rows.png", true, false, kRgba},
  };
  for (const Case& c : cases) {
    host::FloatImage image = NoiseImage(kWidth, kHeight);
    for (std::size_t i = 3; i < image.rgba.size(); i += 4) image.rgba[i] = 1.0f;
    // Only the last pixel is translucent, and by less than half a level is not.
    image.rgba[image.rgba.size() - 5] = 254.6f / 255.0f;
    // 254.4 rounds to level 254, so in the translucent case this one pixel keeps the alpha
    // channel.
    if (!c.opaque) image.rgba.back() = 254.4f / 255.0f;
    const std::size_t perRow = std::size_t(kWidth) * 4;
    const host::ImageRows rows{kWidth, kHeight,
                               [&](int y, std::vector<float>&) { return image.rgba.data() + perRow * y; }, c.inMemory};
    std::string error;
    ASSERT_TRUE(host::WriteImage(Path(c.name), rows, error)) << error;
    const std::vector<char> file = Slurp(Path(c.name));
    ASSERT_GT(file.size(), 25u);
    // Byte 25 is IHDR's colour type: the 8 signature bytes, 4 length, 4 type, 4 width, 4 height
    // and 1 depth come before it. 2 is RGB and 6 is RGBA.
    EXPECT_EQ(static_cast<unsigned char>(file[25]), c.colourType) << c.name;
    host::Image read;
    ASSERT_TRUE(host::ReadImage(Path(c.name), read, error)) << error;
    ASSERT_TRUE(read.IsBytes()) << c.name;
    ASSERT_EQ(read.rgba8.size(), image.rgba.size());
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < image.rgba.size(); ++i) {
      // The expected byte is the clamped value times 255, rounded by lround; a single mismatch
      // anywhere in the 700 rows fails.
      wrong += read.rgba8[i] != std::lround(std::clamp(image.rgba[i], 0.0f, 1.0f) * 255.0f);
    }
    EXPECT_EQ(wrong, 0u) << c.name;
  }
}

TEST_F(ImageIoTest, RowsThatStopFailTheWriteAndKeepThePreviousFile) {
  for (const std::string name : {"keep.png", "keep.tif"}) {
    const std::string path = Path(name);
    std::string error;
    ASSERT_TRUE(host::WriteImage(path, NoiseImage(16, 16), error)) << error;
    const std::vector<char> previous = Slurp(path);
    const host::FloatImage next = NoiseImage(8, 8);
    const host::ImageRows rows{8, 8, [&](int y, std::vector<float>&) -> const float* {
                                 // Row 5 comes back null, which must stop the write; 32 is one row
                                 // of 8 pixels × 4 samples.
                                 return y == 5 ? nullptr : next.rgba.data() + std::size_t(y) * 32;
                               }};
    EXPECT_FALSE(host::WriteImage(path, rows, error));
    EXPECT_EQ(error, path + ": no pixels for row 5");
    // The old 16×16 file is intact, and it is the only name in the folder, so no partly written
    // file was left.
    EXPECT_TRUE(Slurp(path) == previous) << name;
    EXPECT_EQ(FolderNames(dir_), std::set<std::string>{name});
    fs::remove(path);
  }
}

TEST_F(ImageIoTest, RowsOfNoSizeOrBeyondTheLimitsAreRefusedBeforeAnyIsAsked) {
  const std::string side = " pixels exceed the limit of 65536 pixels per side";
  // 268435456 is 16384 × 16384; 16385 × 16384 exceeds it by 16384.
  const std::string over = " pixels exceed the limit of 268435456 pixels";
  struct Case {
    const char* name;
    int width;
    int height;
    bool withRows;
    std::string reason;
  };
  const Case cases[] = {
      {"flat.png", 4, 0, true, "invalid image (4x0)"},
      {"narrow.tif", -1, 4, true, "invalid image (-1x4)"},
      {"blank.png", 4, 4, false, "invalid image (4x4 without rows)"},
      {"huge.tif", 100000, 100000, true, "100000x100000" + side},
      {"many.png", 16385, 16384, true, "16385x16384" + over},
      {"picture.bmp", 4, 4, true, "unsupported extension '.bmp' (use .png, .tif or .tiff)"},
  };
  for (const Case& c : cases) {
    bool asked = false;
    // The callback starts null, and only cases with rows get one, so the "without rows" case is
    // the null callback.
    host::ImageRows rows{c.width, c.height, nullptr};
    if (c.withRows) {
      rows.row = [&asked](int, std::vector<float>& scratch) -> const float* {
        asked = true;
        return scratch.data();
      };
    }
    std::string error;
    EXPECT_FALSE(host::WriteImage(Path(c.name), rows, error)) << c.name;
    EXPECT_EQ(error, Path(c.name) + ": " + c.reason);
    // Each refusal must come before any row is asked for and before a file is created.
    EXPECT_FALSE(asked) << c.name;
    EXPECT_FALSE(fs::exists(Path(c.name))) << c.name;
  }
}

// ---- PNG layouts written with libpng's simplified API ----------------------

struct PngCase {
  // format is a libpng simplified-API format code; bytesPerSample is 1 or 2 and channels 1 to 4.
  const char* name;
  std::uint32_t format;
  int bytesPerSample;
  int channels;
};

class PngLayoutTest : public ImageIoTest, public ::testing::WithParamInterface<PngCase> {};

TEST_P(PngLayoutTest, ReadsSamplesAsRgba) {
  const PngCase& c = GetParam();
  constexpr int kWidth = 6;
  constexpr int kHeight = 4;
  const int max = c.bytesPerSample == 1 ? 255 : 65535;
  // A fixed level in [0, max] for each position and channel, so every sample can be checked
  // without storing the input.
  auto level = [&](int x, int y, int s) { return ((x * 37 + y * 101 + s * 53) * 97) % (max + 1); };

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
  // With 0 as the third argument, 16-bit data stays 16-bit; row stride 0 takes packed rows, and
  // null means no colour map.
  ASSERT_TRUE(png_image_write_to_file(&png, path.c_str(), 0, pixels, 0, nullptr)) << png.message;

  host::FloatImage read;
  std::string error;
  ASSERT_TRUE(host::ReadImage(path, read, error)) << error;
  ASSERT_EQ(read.width, kWidth);
  ASSERT_EQ(read.height, kHeight);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const float* px = &read.rgba[(std::size_t(y) * kWidth + x) * 4];
      // Gray layouts must spread sample 0 over all three colours; with 2 or 4 channels the last is
      // alpha, otherwise alpha reads 1.
      const bool gray = c.channels <= 2;
      for (int ch = 0; ch < 3; ++ch) {
        EXPECT_FLOAT_EQ(px[ch], float(level(x, y, gray ? 0 : ch)) / float(max))
            << x << "," << y << " ch " << ch;
      }
      const bool alpha = c.channels == 2 || c.channels == 4;
      EXPECT_FLOAT_EQ(px[3], alpha ? float(level(x, y, c.channels - 1)) / float(max) : 1.0f) << x << "," << y;
    }
  }
  // 8-bit layouts must be held as bytes and the 16-bit one as floats.
  ExpectStorage(path, c.bytesPerSample == 1);
}

INSTANTIATE_TEST_SUITE_P(Layouts, PngLayoutTest,
                         ::testing::Values(PngCase{"gray8", PNG_FORMAT_GRAY, 1, 1},
                                           PngCase{"grayalpha8", PNG_FORMAT_GA, 1, 2},
                                           PngCase{"rgb8", PNG_FORMAT_RGB, 1, 3},
                                           PngCase{"rgba8", PNG_FORMAT_RGBA, 1, 4},
                                           PngCase{"gray16", PNG_FORMAT_LINEAR_Y, 2, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ImageIoTest, ReadsPalettePng) {
  // Three RGB entries; the simplified API takes the indices as pixels and this array as the map.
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
      // Each pixel's colour is the map entry its index picks; the map has no alpha, so alpha reads
      // 1.
      EXPECT_FLOAT_EQ(read.rgba[i * 4 + ch], colourMap[indices[i] * 3 + ch] / 255.0f) << i;
    }
    EXPECT_FLOAT_EQ(read.rgba[i * 4 + 3], 1.0f);
  }
  ExpectStorage(path, true);
}

// Interlaced rows arrive in seven passes, so they take another way through the reader, for
// bytes and for 16-bit samples alike.
TEST_F(ImageIoTest, ReadsInterlacedPng) {
  constexpr int kWidth = 11;
  constexpr int kHeight = 7;
  for (const int depth : {8, 16}) {
    const int max = (1 << depth) - 1;
    auto level = [max](int x, int y, int c) { return ((x * 23 + y * 41 + c * 67) * 97) % (max + 1); };
    std::vector<png_byte> pixels;
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        for (int c = 0; c < 3; ++c) {
          // 16-bit samples go high byte first, the order in which PNG stores them.
          if (depth == 16) pixels.push_back(static_cast<png_byte>(level(x, y, c) >> 8));
          pixels.push_back(static_cast<png_byte>(level(x, y, c)));
        }
      }
    }
    // Bytes per row: 11 × 3 at depth 8 is 33, and at depth 16 it is 66.
    const std::size_t rowBytes = std::size_t(kWidth) * 3 * (depth / 8);
    std::vector<png_bytep> rows;
    for (int y = 0; y < kHeight; ++y) rows.push_back(pixels.data() + rowBytes * y);
    const std::string path = Path("interlaced" + std::to_string(depth) + ".png");
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, file);
    png_set_IHDR(png, info, kWidth, kHeight, depth, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_ADAM7,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // Makes png_write_image spread the full rows over the seven passes itself.
    png_set_interlace_handling(png);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);

    host::FloatImage read;
    std::string error;
    ASSERT_TRUE(host::ReadImage(path, read, error)) << error;
    ASSERT_EQ(read.width, kWidth);
    ASSERT_EQ(read.height, kHeight);
    ASSERT_EQ(read.rgba.size(), std::size_t(kWidth) * kHeight * 4);
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        const float* px = &read.rgba[(std::size_t(y) * kWidth + x) * 4];
        for (int c = 0; c < 3; ++c) {
          EXPECT_FLOAT_EQ(px[c], float(level(x, y, c)) / float(max)) << depth << ": " << x << "," << y << " ch " << c;
        }
        EXPECT_FLOAT_EQ(px[3], 1.0f) << depth << ": " << x << "," << y;
      }
    }
    // The 8-bit image must be held as bytes, the 16-bit one as floats.
    ExpectStorage(path, depth == 8);
  }
}

// ---- TIFF layouts written directly with libtiff ----------------------------

struct TiffCase {
  // bits per sample, a SAMPLEFORMAT code, samples per pixel, a PHOTOMETRIC code, a PLANARCONFIG
  // code, whether tiled, and a COMPRESSION code.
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
  // Float samples are not scaled and span negatives and values above 1: x 20, y 0, s 2 gives 15 +
  // 6.5 − 2 = 19.5.
  if (c.format == SAMPLEFORMAT_IEEEFP) return x * 0.75 - y * 0.5 + s * 3.25 - 2.0;
  const int max = (1 << c.bits) - 1;
  // Integers wrap at max + 1: 256 levels for 8 bits and 65536 for 16.
  return ((x * 37 + y * 101 + s * 53) * 97) % (max + 1);
}

// index counts samples, not bytes: an 8-bit sample goes at index, a 16-bit one at 2 × index and a
// float at 4 × index, in host byte order.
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
  // With 2 or 4 samples, the last is marked as unassociated alpha.
  if (c.samples == 2 || c.samples == 4) {
    const std::uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
  }
  // With separate planes, each plane holds one sample per pixel and is written in full before the
  // next; contiguous data is one plane holding all samples.
  const int planes = c.planar == PLANARCONFIG_SEPARATE ? c.samples : 1;
  const int perPixel = c.samples / planes;
  if (c.tiled) {
    constexpr int kTile = 16;
    TIFFSetField(tif, TIFFTAG_TILEWIDTH, kTile);
    TIFFSetField(tif, TIFFTAG_TILELENGTH, kTile);
    // TIFFTileSize depends on the fields set above, so they must come first.
    std::vector<unsigned char> tile(static_cast<std::size_t>(TIFFTileSize(tif)));
    for (int plane = 0; plane < planes; ++plane) {
      for (int ty = 0; ty < height; ty += kTile) {
        for (int tx = 0; tx < width; tx += kTile) {
          // Cleared for each tile so the part beyond the image is zero: 21 columns leave the
          // second tile column with 5 used and 11 spare.
          std::fill(tile.begin(), tile.end(), 0);
          for (int y = ty; y < std::min(height, ty + kTile); ++y) {
            for (int x = tx; x < std::min(width, tx + kTile); ++x) {
              for (int s = 0; s < perPixel; ++s) {
                const std::size_t index = (std::size_t(y - ty) * kTile + (x - tx)) * perPixel + s;
                // The sample number is plane + s: with separate planes s is always 0 and the plane
                // picks the channel.
                PutSample(c, tile, index, TiffSample(c, x, y, plane + s));
              }
            }
          }
          ASSERT_GE(TIFFWriteTile(tif, tile.data(), tx, ty, 0, std::uint16_t(plane)), 0);
        }
      }
    }
  } else {
    // 18 rows at 5 per strip make 4 strips, the last holding 3.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 5);
    std::vector<unsigned char> line(static_cast<std::size_t>(TIFFScanlineSize(tif)));
    for (int plane = 0; plane < planes; ++plane) {
      for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
          for (int s = 0; s < perPixel; ++s) {
            PutSample(c, line, std::size_t(x) * perPixel + s, TiffSample(c, x, y, plane + s));
          }
        }
        // Scanlines go in order within each plane, and the plane loop is outermost so each plane
        // is finished before the next.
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
  // Integers are divided by their maximum, 65535 for 16 bits for example; floats are compared as
  // stored.
  const double max = isFloat ? 1.0 : double((1 << c.bits) - 1);
  const bool gray = c.samples <= 2;
  // With MINISWHITE, 0 is white, so the expected colour is 1 − v.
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
  // Only the 8-bit layouts must be held as bytes.
  ExpectStorage(path, c.bits == 8);
}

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

TEST_F(ImageIoTest, ReadsPaletteTiff) {
  const std::string path = Path("palette.tif");
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(tif, nullptr);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 3u);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 1u);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE);
  // An 8-bit palette image needs 256 entries per colour, each 16-bit.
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
  // Index 1 is red; index 2 is green with blue 32896 / 65535 = 128 / 255; index 0 is black. Alpha
  // is 1 throughout.
  const std::vector<float> expected = {1, 0, 0, 1, 0, 1, 128 / 255.0f, 1, 0, 0, 0, 1};
  ASSERT_EQ(read.rgba.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_FLOAT_EQ(read.rgba[i], expected[i]) << i;
  ExpectStorage(path, true);
}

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
  // The first pixel is 100, 50, 0 with alpha 200; the second is zero everywhere, alpha included.
  std::uint8_t row[] = {100, 50, 0, 200, 0, 0, 0, 0};
  ASSERT_GE(TIFFWriteScanline(tif, row, 0, 0), 0);
  TIFFClose(tif);

  host::FloatImage read;
  std::string error;
  ASSERT_TRUE(host::ReadImage(path, read, error)) << error;
  // 100 / 200 = 0.5 and 50 / 200 = 0.25, since colour and alpha share the 0–255 scale; alpha 0
  // leaves the colour 0.
  const std::vector<float> expected = {0.5f, 0.25f, 0.0f, 200 / 255.0f, 0, 0, 0, 0};
  ASSERT_EQ(read.rgba.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_FLOAT_EQ(read.rgba[i], expected[i]) << i;
  // Divided by alpha, the samples are no longer bytes.
  ExpectStorage(path, false);
}

// ---- failures --------------------------------------------------------------

enum class Damage {
  TruncatedPng,
  FlippedPngData,
  PngSignatureThenJunk,
  TextFile,
  EmptyFile,
  TruncatedTiff,
  ZeroWidthPng,
  ZeroHeightTiff
};

struct DamageCase {
  const char* name;
  Damage damage;
  const char* fileName;
  // Only a part of the message, found anywhere in it.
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
      // Inverts 16 bytes in the middle of a file made mostly of compressed noise.
      for (std::size_t i = bytes.size() / 2; i < bytes.size() / 2 + 16; ++i)
        bytes[i] = static_cast<char>(~bytes[i]);
      break;
    case Damage::PngSignatureThenJunk:
      bytes = {'\x89', 'P', 'N', 'G', '\r', '\n', '\x1a', '\n'};
      // The real signature followed by 200 bytes of the pattern i × 7.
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
    case Damage::ZeroWidthPng:
      // A zero width with 4 zero bytes of compressed data.
      bytes = HandMadePng(0, 4, 8, PNG_COLOR_TYPE_GRAY, {Deflated(std::vector<char>(4))});
      break;
    case Damage::ZeroHeightTiff:
      // A height of 0, with one strip of 16 junk bytes.
      bytes = MakeGrayTiff({16, 0, COMPRESSION_NONE, 0, 16, 0});
      break;
  }
  Spit(path, bytes);

  // Prefilled as 1×1, so the checks below can see whether a failed read touched it.
  host::FloatImage out = MakeImage(1, 1, {0.25f});
  error.clear();
  EXPECT_FALSE(host::ReadImage(path, out, error));
  // rfind from position 0 tests that the error starts with the path and a colon.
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
                      DamageCase{"truncated_tiff", Damage::TruncatedTiff, "cut.tif", "TIFF"},
                      DamageCase{"zero_width_png", Damage::ZeroWidthPng, "flat.png", "damaged PNG"},
                      DamageCase{"zero_height_tiff", Damage::ZeroHeightTiff, "flat.tif", "TIFF"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ImageIoTest, MissingFileNamesFileAndReason) {
  const std::string path = Path("nowhere.png");
  host::FloatImage out;
  std::string error;
  EXPECT_FALSE(host::ReadImage(path, out, error));
  // The reason in brackets is the system's text for the failed open.
  EXPECT_EQ(error, path + ": cannot open (No such file or directory)");
}

TEST_F(ImageIoTest, WriteRejectsUnknownExtensionAndBadImage) {
  const host::FloatImage good = MakeImage(2, 2, {0.5f});
  host::FloatImage shortData = good;
  // 15 values for a 2×2 image that needs 16.
  shortData.rgba.pop_back();
  const host::FloatImage empty;
  struct Case {
    std::string name;
    const host::FloatImage* image;
    const char* reason;
  };
  // "dir.png/picture" shows that the extension is looked for in the last component of the name
  // only.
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
    // A refused write creates no file.
    EXPECT_FALSE(fs::exists(path)) << c.name;
  }
}

TEST_F(ImageIoTest, WriteIntoMissingDirectoryFails) {
  for (const char* name : {"absent/out.png", "absent/out.tif"}) {
    const std::string path = Path(name);
    std::string error;
    EXPECT_FALSE(host::WriteImage(path, MakeImage(1, 1, {1.0f}), error)) << name;
    // Only the path prefix is checked.
    EXPECT_EQ(error.rfind(path + ": ", 0), 0u) << error;
  }
}

// ---- files that are not regular files --------------------------------------

// A call stuck opening a FIFO goes on once the other end is opened. A reader is let through by
// a writer that closes at once (end of file); a writer by a reader that stays open until the
// call is done, so that its bytes have somewhere to go.
class FifoUnblocker {
 public:
  // Tries for up to 200 × 10 ms = 2 s, because the call may not have opened yet; a non-blocking
  // open for writing fails while no reader has the FIFO open.
  FifoUnblocker(const std::string& path, bool callWrites) {
    // The call may not have reached its open yet.
    for (int attempt = 0; attempt < 200 && fd_ < 0; ++attempt) {
      fd_ = ::open(path.c_str(), (callWrites ? O_RDONLY : O_WRONLY) | O_NONBLOCK);
      if (fd_ < 0) ::usleep(10000);
    }
    // On the reader side, closing at once gives the stuck read an end of file.
    if (!callWrites && fd_ >= 0) ::close(std::exchange(fd_, -1));
  }
  FifoUnblocker(const FifoUnblocker&) = delete;
  FifoUnblocker& operator=(const FifoUnblocker&) = delete;
  ~FifoUnblocker() {
    if (fd_ >= 0) ::close(fd_);
  }

 private:
  // -1 while no end is held.
  int fd_ = -1;
};

enum class Special { Fifo, Directory, DevNull };

struct SpecialCase {
  const char* name;
  Special kind;
  bool write;
};

class SpecialFileTest : public ImageIoTest, public ::testing::WithParamInterface<SpecialCase> {};

TEST_P(SpecialFileTest, IsRefusedWithoutWaiting) {
  const SpecialCase& c = GetParam();
  std::string path;
  switch (c.kind) {
    case Special::Fifo:
      // A TIFF, which is written with seeks; a PNG streams into a FIFO.
      path = Path("pipe.tif");
      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
      break;
    case Special::Directory:
      path = Path("folder.png");
      fs::create_directory(path);
      break;
    case Special::DevNull:
      // Written through a link, as an image name needs its extension.
      path = c.write ? Path("null.tif") : "/dev/null";
      if (c.write) fs::create_symlink("/dev/null", path);
      break;
  }
  host::FloatImage image = MakeImage(1, 1, {0.5f});
  std::string error;
  // Runs in another thread, so a call stuck opening the path can be timed out instead of hanging
  // the test.
  auto call = std::async(std::launch::async, [&] {
    return c.write ? host::WriteImage(path, image, error) : host::ReadImage(path, image, error);
  });
  std::optional<FifoUnblocker> unblocker;
  // Only after 5 s stuck does the test record a failure and open the other end to let the call
  // finish.
  if (call.wait_for(std::chrono::seconds(5)) == std::future_status::timeout) {
    ADD_FAILURE() << "still waiting on " << path << " after 5 s";
    unblocker.emplace(path, c.write);
  }
  EXPECT_FALSE(call.get());
  // The reader held for a writing call is closed only after get, once the call is done.
  unblocker.reset();
  EXPECT_EQ(error, path + ": not a regular file");
  // A refused call leaves the image as it was.
  EXPECT_EQ(image.width, 1) << "output must stay untouched on failure";
  if (c.kind == Special::Directory) {
    EXPECT_TRUE(fs::is_directory(path));
  }
  if (c.kind == Special::DevNull && c.write) {
    // The write through the link must not have replaced /dev/null itself.
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
  }
}

INSTANTIATE_TEST_SUITE_P(Files, SpecialFileTest,
                         ::testing::Values(SpecialCase{"read_fifo", Special::Fifo, false},
                                           SpecialCase{"write_fifo", Special::Fifo, true},
                                           SpecialCase{"read_directory", Special::Directory, false},
                                           SpecialCase{"write_directory", Special::Directory, true},
                                           SpecialCase{"read_dev_null", Special::DevNull, false},
                                           SpecialCase{"write_link_to_dev_null", Special::DevNull, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- claimed sizes against the data ----------------------------------------

struct ClaimCase {
  const char* name;
  const char* fileName;
  // A function building the file's bytes; the captureless lambdas below convert to it.
  std::vector<char> (*make)();
  const char* reason;  // the whole reason after "PATH: "
};

class ClaimedSizeTest : public ImageIoTest, public ::testing::WithParamInterface<ClaimCase> {};

TEST_P(ClaimedSizeTest, IsRefusedBeforeDecoding) {
  const ClaimCase& c = GetParam();
  const std::string path = Path(c.fileName);
  Spit(path, c.make());
  host::FloatImage out = MakeImage(1, 1, {0.25f});
  std::string error;
  EXPECT_FALSE(host::ReadImage(path, out, error));
  EXPECT_EQ(error, path + ": " + c.reason);
  EXPECT_EQ(out.width, 1) << "output must stay untouched on failure";
}

// For the past-the-end tile, 10 entries put arrays at 134 and the four offsets and four counts add
// 32, so data starts at 166 and the file is 566 bytes; tile 3 starts at 166 + 3 × 100 = 466 and
// claims 5000 bytes, ending at 5466. The strip files have 9 inline entries, so data starts at 122
// and the files are 542 bytes. The PNG's two chunks hold 300 + 120 = 420 bytes.
INSTANTIATE_TEST_SUITE_P(
    Files, ClaimedSizeTest,
    ::testing::Values(
        // libtiff cuts a single raw strip into rows, the first of which ends past the data.
        ClaimCase{"tiff_raw_strip_too_short", "short.tif",
                  [] { return MakeGrayTiff({60000, 1000, COMPRESSION_NONE, 0, 420, 0}); },
                  "truncated TIFF: claims 60000x1000 pixels but strip 0 ends at byte 60122 of a 542-byte file"},
        ClaimCase{"tiff_raw_tiles_too_short", "rawtiles.tif",
                  [] { return MakeGrayTiff({4096, 4096, COMPRESSION_NONE, 256, 25600, 0}); },
                  "claims 4096x4096 pixels but holds only 25600 bytes of image data"},
        ClaimCase{"tiff_deflate_strip_too_short", "deflate.tif",
                  [] { return MakeGrayTiff({60000, 1000, COMPRESSION_ADOBE_DEFLATE, 0, 420, 0}); },
                  "claims 60000x1000 pixels but holds only 420 bytes of image data"},
        ClaimCase{"tiff_tiles_too_short", "tiles.tif",
                  [] { return MakeGrayTiff({4096, 4096, COMPRESSION_LZW, 256, 2560, 0}); },
                  "claims 4096x4096 pixels but holds only 2560 bytes of image data"},
        ClaimCase{"tiff_strip_past_the_end", "past.tif",
                  [] { return MakeGrayTiff({60000, 1000, COMPRESSION_ADOBE_DEFLATE, 0, 420, 1000000}); },
                  "truncated TIFF: claims 60000x1000 pixels but strip 0 ends at byte 1000122 of a 542-byte file"},
        ClaimCase{"tiff_tile_past_the_end", "tilepast.tif",
                  [] { return MakeGrayTiff({64, 64, COMPRESSION_LZW, 32, 400, 5000}); },
                  "truncated TIFF: claims 64x64 pixels but tile 3 ends at byte 5466 of a 566-byte file"},
        ClaimCase{"tiff_over_the_pixel_limit", "many.tif",
                  [] { return MakeGrayTiff({16385, 16384, COMPRESSION_ADOBE_DEFLATE, 0, 70000, 0}); },
                  "16385x16384 pixels exceed the limit of 268435456 pixels"},
        ClaimCase{"tiff_over_the_side_limit", "wide.tif",
                  [] { return MakeGrayTiff({70000, 1, COMPRESSION_NONE, 0, 70000, 0}); },
                  "70000x1 pixels exceed the limit of 65536 pixels per side"},
        ClaimCase{"png_idat_too_short", "short.png",
                  [] { return HandMadePng(60000, 1000, 8, PNG_COLOR_TYPE_RGB_ALPHA, {Junk(300), Junk(120)}); },
                  "claims 60000x1000 pixels but holds only 420 bytes of image data"},
        ClaimCase{"png_over_the_pixel_limit", "many.png",
                  [] { return HandMadePng(16385, 16384, 8, PNG_COLOR_TYPE_GRAY, {Junk(270000)}); },
                  "16385x16384 pixels exceed the limit of 268435456 pixels"},
        ClaimCase{"png_over_the_side_limit", "wide.png",
                  [] { return HandMadePng(70000, 1, 8, PNG_COLOR_TYPE_GRAY, {Deflated(std::vector<char>(70001))}); },
                  "70000x1 pixels exceed the limit of 65536 pixels per side"}),
    [](const auto& info) { return std::string(info.param.name); });

// The bound on what compressed data may claim must hold for real images at their best
// compression: a flat sky-sized image.
TEST_F(ImageIoTest, FlatSkySizedImagesReadBack) {
  // Values that 8 bits hold exactly.
  const host::FloatImage flat = MakeImage(4096, 2048, {51 / 255.0f, 102 / 255.0f, 153 / 255.0f, 1.0f});
  for (const char* name : {"flat.png", "flat.tif"}) {
    std::string error;
    ASSERT_TRUE(host::WriteImage(Path(name), flat, error)) << error;
    host::FloatImage read;
    ASSERT_TRUE(host::ReadImage(Path(name), read, error)) << error;
    ASSERT_EQ(read.width, 4096);
    ASSERT_EQ(read.height, 2048);
    ASSERT_EQ(read.rgba.size(), flat.rgba.size());
    // Checks the first pixel, the one at row 1024 and column 2048, and the last.
    for (const std::size_t pixel : {std::size_t{0}, std::size_t{4096} * 1024 + 2048, flat.rgba.size() / 4 - 1}) {
      for (std::size_t ch = 0; ch < 4; ++ch) {
        EXPECT_FLOAT_EQ(read.rgba[pixel * 4 + ch], flat.rgba[pixel * 4 + ch]) << name << " " << pixel;
      }
    }
  }
}

// ---- size limits -----------------------------------------------------------

TEST(ImageSize, LimitsAreThoseOfTheLargestImagesTheHostMakes) {
  // The limit named is the one that failed, the side's where both did.
  const std::string side = " pixels exceed the limit of 65536 pixels per side";
  const std::string over = " pixels exceed the limit of 268435456 pixels";
  struct Case {
    std::int64_t width;
    std::int64_t height;
    std::string problem;
  };
  // 65536 × 4096 is 268435456, exactly the total limit, and is allowed; 16385 × 16384 is 16384
  // over it. An empty answer means the size is accepted.
  const Case cases[] = {
      {16384, 8192, ""},                   // panorama
      {8192, 8192, ""},                    // dome master
      {16384, 16384, ""},                  // every pixel allowed
      {65536, 4096, ""},                   // the widest side
      {1, 65536, ""},
      {65537, 1, "65537x1" + side},
      {1, 65537, "1x65537" + side},
      {16385, 16384, "16385x16384" + over},
      {100000, 100000, "100000x100000" + side},
      {0, 5, "0x5 is not an image size"},
      {5, -1, "5x-1 is not an image size"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(host::ImageSizeProblem(c.width, c.height), c.problem) << c.width << "x" << c.height;
  }
}

// The size is judged before anything is allocated for it, so a claimed size with a tiny
// pixel vector shows which check answers.
TEST_F(ImageIoTest, WriteJudgesTheSizeBeforeThePixels) {
  struct Case {
    const char* name;
    int width;
    int height;
    const char* reason;
  };
  const Case cases[] = {
      {"pano.png", 16384, 8192, "invalid image (16384x8192 with 4 values)"},
      {"dome.tif", 8192, 8192, "invalid image (8192x8192 with 4 values)"},
      {"huge.png", 100000, 100000, "100000x100000 pixels exceed the limit of 65536 pixels per side"},
      {"tall.tif", 1, 65537, "1x65537 pixels exceed the limit of 65536 pixels per side"},
      {"many.png", 16385, 16384, "16385x16384 pixels exceed the limit of 268435456 pixels"},
  };
  for (const Case& c : cases) {
    host::FloatImage image;
    image.width = c.width;
    image.height = c.height;
    // Only four values, so sizes within the limits fail on the pixel count and the others fail on
    // the size.
    image.rgba.assign(4, 0.5f);
    std::string error;
    EXPECT_FALSE(host::WriteImage(Path(c.name), image, error)) << c.name;
    EXPECT_EQ(error, Path(c.name) + ": " + c.reason);
    EXPECT_FALSE(fs::exists(Path(c.name))) << c.name;
  }
}

TEST_F(ImageIoTest, WidestSideWritesAndReadsBack) {
  host::FloatImage image = MakeImage(65536, 2, {0.0f});
  // (i × 7) % 256 over 255 is always a whole level, so PNG reads it back exactly.
  for (std::size_t i = 0; i < image.rgba.size(); ++i) image.rgba[i] = static_cast<float>((i * 7) % 256) / 255.0f;
  for (const char* name : {"wide.png", "wide.tif"}) {
    std::string error;
    ASSERT_TRUE(host::WriteImage(Path(name), image, error)) << error;
    host::FloatImage read;
    ASSERT_TRUE(host::ReadImage(Path(name), read, error)) << error;
    ASSERT_EQ(read.width, 65536);
    ASSERT_EQ(read.height, 2);
    ASSERT_EQ(read.rgba.size(), image.rgba.size());
    // Checks the first value, channel 2 of the last pixel in the first row (65535 × 4 + 2), and
    // the last value.
    for (const std::size_t i : {std::size_t{0}, std::size_t{65535} * 4 + 2, image.rgba.size() - 1}) {
      EXPECT_FLOAT_EQ(read.rgba[i], image.rgba[i]) << name << " value " << i;
    }
  }
}

// ---- failed writes keep the old file ---------------------------------------

// Makes writes past the given size fail with EFBIG, as a full disk fails them, without needing
// a small filesystem.
class FileSizeLimit {
 public:
  // Lowers the soft file-size limit and ignores SIGXFSZ, so a write past it fails with EFBIG
  // instead of ending the process; the destructor restores both.
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    previous_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previous_);
  }

 private:
  rlimit saved_{};
  // The handler in place before, put back by the destructor.
  void (*previous_)(int) = SIG_DFL;
};

struct FailedWriteCase {
  const char* name;
  const char* fileName;
  bool diskFull;  // else the new image is invalid
};

class FailedWriteTest : public ImageIoTest, public ::testing::WithParamInterface<FailedWriteCase> {};

TEST_P(FailedWriteTest, KeepsThePreviousFileAndNoTemporary) {
  const FailedWriteCase& c = GetParam();
  const std::string path = Path(c.fileName);
  std::string error;
  ASSERT_TRUE(host::WriteImage(path, NoiseImage(16, 16), error)) << error;
  const std::vector<char> before = Slurp(path);

  host::FloatImage next = NoiseImage(256, 256);
  // Dropping one value makes the 256×256 image invalid.
  if (!c.diskFull) next.rgba.pop_back();
  bool written = true;
  {
    std::optional<FileSizeLimit> limit;
    // 64 KiB is far less than a 256×256 frame of noise that barely compresses needs.
    if (c.diskFull) limit.emplace(64 * 1024);
    written = host::WriteImage(path, next, error);
  }
  EXPECT_FALSE(written);
  EXPECT_EQ(error.rfind(path + ": ", 0), 0u) << error;
  EXPECT_TRUE(Slurp(path) == before) << "the previous image must be kept";
  // Only the target's name remains: no temporary beside it.
  EXPECT_EQ(FolderNames(dir_), std::set<std::string>{c.fileName});
}

INSTANTIATE_TEST_SUITE_P(Writes, FailedWriteTest,
                         ::testing::Values(FailedWriteCase{"png_disk_full", "keep.png", true},
                                           FailedWriteCase{"tiff_disk_full", "keep.tif", true},
                                           FailedWriteCase{"png_invalid_image", "keep.png", false},
                                           FailedWriteCase{"tiff_invalid_image", "keep.tif", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ImageIoTest, WriteReplacesTheFileALinkNames) {
  for (const std::string ext : {".png", ".tif"}) {
    const std::string real = Path("real" + ext);
    const std::string link = Path("link" + ext);
    std::string error;
    ASSERT_TRUE(host::WriteImage(real, MakeImage(1, 1, {0.0f}), error)) << error;
    fs::create_symlink(real, link);
    // Writing through the link replaces the file it names, and the link itself stays a link.
    ASSERT_TRUE(host::WriteImage(link, MakeImage(3, 2, {1.0f}), error)) << error;
    EXPECT_TRUE(fs::is_symlink(link)) << link;
    host::FloatImage read;
    ASSERT_TRUE(host::ReadImage(real, read, error)) << error;
    EXPECT_EQ(read.width, 3) << real;
    // Only the two names remain: no temporary beside them.
    EXPECT_EQ(FolderNames(dir_), (std::set<std::string>{"real" + ext, "link" + ext}));
    fs::remove(real);
    fs::remove(link);
  }
}

// ---- file names in error lines ---------------------------------------------

TEST(Printable, EscapesWhatWouldNotPrintAsItself) {
  struct Case {
    std::string path;
    std::string shown;
  };
  const Case cases[] = {
      {"/tmp/sky.png", "/tmp/sky.png"},
      {"/tmp/\xc3\xa9t\xc3\xa9/\xe5\xa4\xa9\xe7\xa9\xba \xf0\x9f\x8c\x85.png",
       "/tmp/\xc3\xa9t\xc3\xa9/\xe5\xa4\xa9\xe7\xa9\xba \xf0\x9f\x8c\x85.png"},  // valid UTF-8 stays
      {std::string("a\0b", 3), "a\\x00b"},
      {"a\nb\tc\x1b[2Jd\x7f", "a\\x0ab\\x09c\\x1b[2Jd\\x7f"},
      {"\xff\xfe.png", "\\xff\\xfe.png"},
      {"\xc0\xaf", "\\xc0\\xaf"},                        // overlong '/'
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},               // surrogate
      {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},      // past U+10FFFF
      {"ab\xe5\xa4", "ab\\xe5\\xa4"},                    // cut short at the end
      {"\xe5\xa4x", "\\xe5\\xa4x"},                      // cut short by a letter
      {"\xc2\x85", "\\xc2\\x85"},                        // C1 next line
      {"a\xe2\x80\xa8" "b", "a\\xe2\\x80\\xa8b"},        // line separator
      {"\xe2\x80\xae" "gnp.exe", "\\xe2\\x80\\xaegnp.exe"},  // right-to-left override
      {"a\\b", "a\\b"},                                // a backslash is printable
  };
  for (const Case& c : cases) {
    // Bytes that do not print as themselves become \x and two lower-case hex digits, each byte on
    // its own; a backslash stays as it is, so a second pass changes nothing.
    EXPECT_EQ(host::Printable(c.path), c.shown);
    // Lines escaped where they are made may be escaped again where they are printed.
    EXPECT_EQ(host::Printable(c.shown), c.shown);
  }
}

TEST_F(ImageIoTest, ErrorLinesShowNamesEscaped) {
  struct Case {
    std::string name;
    std::string shown;
  };
  const Case cases[] = {
      {"line\nbreak.png", "line\\x0abreak.png"},
      {"\xff\xfe.tif", "\\xff\\xfe.tif"},
      {"esc\x1b[31m.png", "esc\\x1b[31m.png"},
      {"\xc3\xa9t\xc3\xa9.png", "\xc3\xa9t\xc3\xa9.png"},
  };
  for (const Case& c : cases) {
    const std::string path = Path(c.name);
    Spit(path, {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'});
    host::FloatImage out;
    std::string error;
    EXPECT_FALSE(host::ReadImage(path, out, error));
    // The same escaped name appears in the read error and, with .bmp added, in the write error.
    EXPECT_EQ(error, dir_.string() + "/" + c.shown + ": not a PNG or TIFF file");
    EXPECT_FALSE(host::WriteImage(path + ".bmp", MakeImage(1, 1, {1.0f}), error));
    EXPECT_EQ(error, dir_.string() + "/" + c.shown + ".bmp: unsupported extension '.bmp' (use .png, .tif or .tiff)");
  }
}

// The system's calls end a name at its first NUL, which would name another file.
TEST_F(ImageIoTest, NameWithNulIsRefused) {
  std::string error;
  ASSERT_TRUE(host::WriteImage(Path("good.png"), MakeImage(1, 1, {1.0f}), error)) << error;
  const std::string nul(1, '\0');
  host::FloatImage out;
  EXPECT_FALSE(host::ReadImage(Path("good.png") + nul + ".tif", out, error));
  EXPECT_EQ(error, Path("good.png") + "\\x00.tif: file name contains a NUL byte");
  EXPECT_FALSE(host::WriteImage(Path("out") + nul + ".png", MakeImage(1, 1, {1.0f}), error));
  EXPECT_EQ(error, Path("out") + "\\x00.png: file name contains a NUL byte");
  // Neither the name cut at the NUL was read nor "out" created: only good.png exists.
  EXPECT_EQ(FolderNames(dir_), std::set<std::string>{"good.png"});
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
    // RES_DIR names the folder holding the shipped images.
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
  // The alpha of pixel (x, y) sits at (y × width + x) × 4 + 3.
  auto alpha = [&](int x, int y) { return logo.rgba[(std::size_t(y) * logo.width + x) * 4 + 3]; };
  EXPECT_EQ(alpha(0, 0), 0.0f);
  EXPECT_EQ(alpha(255, 255), 0.0f);
  // Corners fully transparent and the centre fully opaque.
  EXPECT_EQ(alpha(128, 128), 1.0f);
}

}  // namespace
