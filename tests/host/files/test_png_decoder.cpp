/*
 * Checks the host's quick PNG decoder, DecodeCommonPng, against files written by libpng and files
 * built chunk by chunk. Pictures come from MakePicture and become files through LibpngFile, or
 * through HeaderChunk, PlainStream and JoinChunks, with SplitChunks and Replace editing libpng's
 * output. Each file is saved in a per-test temporary directory and decoded through Decode, which
 * also checks that the descriptor is left at offset 0. When the quick decoder declines a file,
 * ReadImage must return the same picture or an error carrying libpng's or zlib's reason.
 */
#include "png_decoder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "crafted_png.h"
#include "image_io.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<unsigned char>;

// 8-bit samples, channels per pixel, row-major: smooth ramps with noise, so that every filter
// predicts some pixels well and some badly.
struct Picture {
  int width = 0;
  int height = 0;
  int channels = 0;
  // Holds width * height * channels bytes, and the helpers index it as (y * width + x) * channels
  // + c.
  Bytes samples;
};

Picture MakePicture(int width, int height, int channels) {
  Picture p{width, height, channels, Bytes(std::size_t(width) * height * channels)};
  // The seed is fixed, so a given width and channel count always produce the same rows;
  // row_too_many relies on a taller picture starting with the same rows.
  std::uint32_t state = 2463534242u;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      for (int c = 0; c < channels; ++c) {
        // One xorshift32 step per sample; a nonzero seed keeps it from reaching zero.
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        // A ramp that wraps at 256: x = 1, y = 2, c = 1 gives 3 + 10 + 40 = 53. Samples whose
        // state is a multiple of 4 take the state's top byte instead.
        const int smooth = (x * 3 + y * 5 + c * 40) & 0xff;
        p.samples[(std::size_t(y) * width + x) * channels + c] =
            static_cast<unsigned char>((state % 4 == 0) ? state >> 24 : smooth);
      }
    }
  }
  return p;
}

// What ReadImage gives for the picture: RGBA, opaque where the picture has no alpha.
Bytes AsRgba(const Picture& p) {
  Bytes rgba;
  // Steps one pixel at a time: three-channel pixels get an opaque 255 after their samples, and
  // four-channel pixels are copied as they are.
  for (std::size_t i = 0; i < p.samples.size(); i += p.channels) {
    rgba.insert(rgba.end(), p.samples.begin() + i, p.samples.begin() + i + p.channels);
    if (p.channels == 3) rgba.push_back(255);
  }
  return rgba;
}

// Tests brace-initialise this positionally, as {filters, idatBytes} or with all four members, so
// the member order matters.
struct Encoding {
  int filters = PNG_ALL_FILTERS;
  std::size_t idatBytes = 8192;  // libpng's IDAT chunk size
  bool textChunks = false;       // tEXt and gAMA before the image data, tEXt after it
  int interlace = PNG_INTERLACE_NONE;
};

// libpng's output appended to out.
void WriteInto(png_structp png, Bytes& out) {
  // The capture-less lambda converts to libpng's plain function pointer. The output vector travels
  // as the io pointer, each write is appended to it, and no flush callback is given.
  png_set_write_fn(
      png, &out,
      [](png_structp s, png_bytep data, png_size_t n) {
        auto* bytes = static_cast<Bytes*>(png_get_io_ptr(s));
        bytes->insert(bytes->end(), data, data + n);
      },
      nullptr);
}

// The picture as libpng writes it.
Bytes LibpngFile(const Picture& p, const Encoding& e) {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  WriteInto(png, out);
  // Always 8 bits per sample: three channels become RGB and any other count becomes RGBA.
  png_set_IHDR(png, info, png_uint_32(p.width), png_uint_32(p.height), 8,
               p.channels == 3 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGBA, e.interlace, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  // The mask limits which row filters libpng may pick, so a single flag makes every row use that
  // one filter.
  png_set_filter(png, PNG_FILTER_TYPE_BASE, e.filters);
  // This buffer size decides how much compressed data goes into each IDAT, and so how the stream
  // is cut across chunks.
  png_set_compression_buffer_size(png, e.idatBytes);
  // Filled in even when text is off, because 'after' copies it.
  png_text before{};
  before.compression = PNG_TEXT_COMPRESSION_NONE;
  before.key = const_cast<char*>("Title");
  before.text = const_cast<char*>("sky");
  if (e.textChunks) {
    png_set_text(png, info, &before, 1);
    png_set_gAMA(png, info, 0.4);
  }
  // Writes the signature and IHDR, plus the first tEXt and the gAMA when textChunks is set, all
  // before any IDAT.
  png_write_info(png, info);
  std::vector<png_bytep> rows;
  // The row pointers point straight into the picture's samples, width * channels bytes apart.
  for (int y = 0; y < p.height; ++y)
    rows.push_back(const_cast<png_bytep>(p.samples.data() + std::size_t(y) * p.width * p.channels));
  png_write_image(png, rows.data());
  // This entry is set only after the image is written, so png_write_end places it after the IDAT
  // chunks.
  png_text after = before;
  after.key = const_cast<char*>("Comment");
  if (e.textChunks) png_set_text(png, info, &after, 1);
  // With nullptr, nothing is written after the image data except IEND.
  png_write_end(png, e.textChunks ? info : nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

// A chunk held only as type and data: JoinChunks recomputes the length and CRC, and badCrc makes
// it store a wrong CRC.
struct Chunk {
  std::string type;
  Bytes data;
  bool badCrc = false;
};

std::vector<Chunk> SplitChunks(const Bytes& file) {
  std::vector<Chunk> chunks;
  // Starts past the 8-byte signature. Each chunk takes 12 bytes besides its data (length, type,
  // CRC), and a tail shorter than that is dropped. Stored CRCs are not read, so every split chunk
  // has badCrc false.
  for (std::size_t at = 8; at + 12 <= file.size();) {
    // Big-endian length; the first byte is widened to 32 bits before it is shifted by 24.
    const std::uint32_t length = (std::uint32_t{file[at]} << 24) | (file[at + 1] << 16) | (file[at + 2] << 8) | file[at + 3];
    chunks.push_back({std::string(file.begin() + at + 4, file.begin() + at + 8),
                      Bytes(file.begin() + at + 8, file.begin() + at + 8 + length)});
    at += 12 + length;
  }
  return chunks;
}

void PutBe32(Bytes& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<unsigned char>(v >> shift));
}

Bytes JoinChunks(const std::vector<Chunk>& chunks) {
  // The standard PNG signature.
  Bytes file = {137, 80, 78, 71, 13, 10, 26, 10};
  for (const Chunk& c : chunks) {
    PutBe32(file, static_cast<std::uint32_t>(c.data.size()));
    const std::size_t start = file.size();
    file.insert(file.end(), c.type.begin(), c.type.end());
    file.insert(file.end(), c.data.begin(), c.data.end());
    // The CRC covers the type and data but not the length, as PNG requires.
    const auto crc = static_cast<std::uint32_t>(crc32(0, file.data() + start, static_cast<uInt>(file.size() - start)));
    // Flipping the lowest bit gives a value that cannot match the correct CRC.
    PutBe32(file, c.badCrc ? crc ^ 1u : crc);
  }
  return file;
}

// The picture's rows with filter None, as one zlib stream at the given window.
Bytes PlainStream(const Picture& p, int windowBits = 15) {
  Bytes raw;
  for (int y = 0; y < p.height; ++y) {
    // Filter type 0 before each row, so the inflated data is the samples plus one byte per row.
    raw.push_back(0);
    const auto row = p.samples.begin() + std::ptrdiff_t(y) * p.width * p.channels;
    raw.insert(raw.end(), row, row + p.width * p.channels);
  }
  z_stream z{};
  // Level 6 with memLevel 8. windowBits 9 gives the 512-byte window that smaller_window uses.
  deflateInit2(&z, 6, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
  // deflateBound makes the buffer big enough for one Z_FINISH call to complete the stream.
  Bytes out(deflateBound(&z, uLong(raw.size())));
  z.next_in = raw.data();
  z.avail_in = uInt(raw.size());
  z.next_out = out.data();
  z.avail_out = uInt(out.size());
  deflate(&z, Z_FINISH);
  // Trims the buffer to what deflate actually wrote.
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Builds an 8-bit IHDR with compression, filter and interlace all 0. A negative colourType picks 2
// (RGB) or 6 (RGBA) from the channel count. The result is a one-element list so callers can append
// the other chunks.
std::vector<Chunk> HeaderChunk(const Picture& p, int colourType = -1) {
  Bytes ihdr;
  PutBe32(ihdr, std::uint32_t(p.width));
  PutBe32(ihdr, std::uint32_t(p.height));
  const int type = colourType >= 0 ? colourType : (p.channels == 3 ? 2 : 6);
  ihdr.insert(ihdr.end(), {8, static_cast<unsigned char>(type), 0, 0, 0});
  return {{"IHDR", ihdr}};
}

// Gives each test its own directory under the system temp path and removes it, with every saved
// file, after the test.
class PngDecoderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The process id and test name keep concurrent runs and different tests out of each other's
    // directories.
    dir_ = fs::temp_directory_path() / ("orbelo_png_decoder_" + std::to_string(::getpid()) + "_" + info->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Save(const Bytes& file) {
    // Files are numbered in save order within a test, so names do not collide.
    std::string name = std::to_string(count_++);
    name.append(".png");
    const std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    return path;
  }

  // What the quick decoder makes of the file, with ReadImage's own limits.
  static bool Decode(const std::string& path, host::Image& image, std::int64_t maxPixels = host::kMaxImagePixels,
                     std::uint64_t maxInflated = ~std::uint64_t{0}) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    const auto size = static_cast<std::uint64_t>(fs::file_size(path));
    const bool decoded = host::DecodeCommonPng(fd, size, maxInflated, maxPixels, image);
    // Checked after success and failure alike, because libpng must read the same descriptor from
    // its start.
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 0) << "the descriptor must stay at the start for libpng";
    ::close(fd);
    return decoded;
  }

  fs::path dir_;
  int count_ = 0;
};

// Every combination of 3 or 4 channels, three sizes, six filter choices and two IDAT sizes, 72
// files in all. 64-byte IDATs cut the stream into many chunks, and 1 MiB keeps it in one.
TEST_F(PngDecoderTest, DecodesWhatLibpngWritesWithEveryFilter) {
  struct Filter {
    const char* name;
    int flags;
  };
  const Filter filters[] = {{"none", PNG_FILTER_NONE}, {"sub", PNG_FILTER_SUB},     {"up", PNG_FILTER_UP},
                            {"avg", PNG_FILTER_AVG},   {"paeth", PNG_FILTER_PAETH}, {"all", PNG_ALL_FILTERS}};
  struct Size {
    int width, height;
  };
  for (const int channels : {3, 4}) {
    for (const Size size : {Size{1, 1}, Size{2, 5}, Size{97, 33}}) {
      for (const Filter& f : filters) {
        for (const std::size_t idat : {std::size_t{64}, std::size_t{1} << 20}) {
          const Picture p = MakePicture(size.width, size.height, channels);
          // Only filters and idatBytes are given; the other Encoding members keep their defaults.
          const std::string path = Save(LibpngFile(p, {f.flags, idat}));
          std::string what = std::to_string(channels);
          what.append(" channels ").append(std::to_string(size.width)).append("x");
          what.append(std::to_string(size.height)).append(" ").append(f.name).append(" IDAT ").append(std::to_string(idat));
          host::Image image;
          ASSERT_TRUE(Decode(path, image)) << what;
          EXPECT_EQ(image.width, size.width) << what;
          EXPECT_EQ(image.height, size.height) << what;
          EXPECT_EQ(image.hasAlpha, channels == 4) << what;
          EXPECT_TRUE(image.IsValid()) << what;
          // This three-iterator std::equal reads as many expected bytes as the image holds, so it
          // does not compare lengths.
          EXPECT_TRUE(std::equal(image.rgba8.begin(), image.rgba8.end(), AsRgba(p).begin())) << what;
        }
      }
    }
  }
}

// libpng writes tEXt and gAMA before the IDAT chunks and another tEXt after them, and the quick
// decoder must pass over all three.
TEST_F(PngDecoderTest, SkipsTextAndGammaAroundTheImageData) {
  const Picture p = MakePicture(40, 20, 3);
  Encoding e;
  e.textChunks = true;
  const std::string path = Save(LibpngFile(p, e));
  host::Image image;
  ASSERT_TRUE(Decode(path, image));
  EXPECT_TRUE(std::equal(image.rgba8.begin(), image.rgba8.end(), AsRgba(p).begin()));
  // ReadImage gives the same, the gamma chunk left alone as libpng leaves it.
  host::Image read;
  std::string error;
  ASSERT_TRUE(host::ReadImage(path, read, error)) << error;
  EXPECT_EQ(read.rgba8, image.rgba8);
}

TEST_F(PngDecoderTest, TakesAStreamSplitAnywhereAcrossChunks) {
  const Picture p = MakePicture(33, 9, 4);
  const Bytes stream = PlainStream(p);
  // The zlib header's first byte alone, then its second with one more, the deflate data, and the
  // Adler-32 split after its first byte.
  std::vector<Chunk> chunks = HeaderChunk(p);
  chunks.push_back({"IDAT", Bytes(stream.begin(), stream.begin() + 1)});
  chunks.push_back({"IDAT", Bytes(stream.begin() + 1, stream.begin() + 3)});
  // An empty IDAT between the pieces must be taken as adding nothing.
  chunks.push_back({"IDAT", {}});
  // Ending at stream.end() - 3 leaves the first of the four Adler-32 bytes in this chunk.
  chunks.push_back({"IDAT", Bytes(stream.begin() + 3, stream.end() - 3)});
  chunks.push_back({"IDAT", Bytes(stream.end() - 3, stream.end())});
  chunks.push_back({"IEND", {}});
  host::Image image;
  ASSERT_TRUE(Decode(Save(JoinChunks(chunks)), image));
  EXPECT_TRUE(std::equal(image.rgba8.begin(), image.rgba8.end(), AsRgba(p).begin()));
}

TEST_F(PngDecoderTest, DecodesTheHostsOwnStripedFiles) {
  host::FloatImage frame;
  frame.width = 300;
  frame.height = 2000;  // many strips, joined by full flushes
  frame.rgba.resize(std::size_t(frame.width) * frame.height * 4);
  // Each value is k / 255.0f for an integer k; i = 1 gives 7919 % 256 = 239. The 8-bit round trip
  // is therefore expected to be exact, and the check below compares floats for equality.
  for (std::size_t i = 0; i < frame.rgba.size(); ++i) frame.rgba[i] = float((i * 7919) % 256) / 255.0f;
  const std::string path = (dir_ / "frame.png").string();
  std::string error;
  ASSERT_TRUE(host::WriteImage(path, frame, error)) << error;
  host::Image image;
  ASSERT_TRUE(Decode(path, image));
  // Stops at the first mismatch and reports its index.
  for (std::size_t i = 0; i < frame.rgba.size(); ++i) ASSERT_EQ(image.rgba8[i] / 255.0f, frame.rgba[i]) << i;
}

// A file the quick decoder leaves to libpng, and what ReadImage then gives: the picture, or a
// failure naming the reason libpng has.
struct LeftCase {
  const char* name;
  // Builds the file from the picture the test passes in.
  std::function<Bytes(const Picture&)> make;
  const char* failure;  // nullptr: ReadImage reads the picture
};

// Writes the picture with libpng, lets edit change the chunk list, then rejoins it. Every CRC is
// recomputed except on chunks marked badCrc.
Bytes Replace(const Picture& p, const std::function<void(std::vector<Chunk>&)>& edit, Encoding e = {}) {
  std::vector<Chunk> chunks = SplitChunks(LibpngFile(p, e));
  edit(chunks);
  return JoinChunks(chunks);
}

// A chunk of that type must be present. The reference points into the vector, so use it before the
// vector grows.
Chunk& First(std::vector<Chunk>& chunks, const char* type) {
  return *std::find_if(chunks.begin(), chunks.end(), [&](const Chunk& c) { return c.type == type; });
}

// Returns the position just past the first chunk of that type, so an insert there lands right
// after it; the type must be present.
std::vector<Chunk>::iterator After(std::vector<Chunk>& chunks, const char* type) {
  return std::find_if(chunks.begin(), chunks.end(), [&](const Chunk& c) { return c.type == type; }) + 1;
}

// A file of the header, the picture's plain rows as given, and IEND.
Bytes PlainFile(const Picture& p, const Bytes& stream) {
  std::vector<Chunk> chunks = HeaderChunk(p);
  chunks.push_back({"IDAT", stream});
  chunks.push_back({"IEND", {}});
  return JoinChunks(chunks);
}

// The picture's plain stream under another zlib header: method and window in cmf, the level and
// dictionary bits in flags, the check bits made right.
Bytes WithZlibHeader(const Picture& p, unsigned char cmf, unsigned char flags) {
  Bytes s = PlainStream(p);
  s[0] = cmf;
  // The check bits are the low five of the flag byte: adding this amount makes cmf * 256 + flags a
  // multiple of 31. For cmf 0x78 and flags 0xa0, 30880 leaves 4, so 27 is added to give 0xbb, and
  // the dictionary bit is kept.
  s[1] = static_cast<unsigned char>(flags + (31 - (cmf * 256u + flags) % 31) % 31);
  return PlainFile(p, s);
}

// Every file here must be declined by the quick decoder. failure is a substring expected in
// ReadImage's error, or nullptr when ReadImage must return the picture unchanged.
const LeftCase kLeftCases[] = {
    {"transparency_chunk",
     [](const Picture& p) {
       // An RGB tRNS holds three 16-bit samples, six bytes.
       return Replace(p, [](std::vector<Chunk>& c) { c.insert(After(c, "IHDR"), Chunk{"tRNS", {0, 1, 0, 2, 0, 3}}); });
     },
     nullptr},
    {"interlaced", [](const Picture& p) { return LibpngFile(p, {PNG_ALL_FILTERS, 8192, false, PNG_INTERLACE_ADAM7}); },
     nullptr},
    {"suggested_palette",
     [](const Picture& p) {
       // In an RGB file PLTE is only a suggested palette, so the pixels are unaffected.
       return Replace(p, [](std::vector<Chunk>& c) { c.insert(After(c, "IHDR"), Chunk{"PLTE", {1, 2, 3}}); });
     },
     nullptr},
    {"smaller_window", [](const Picture& p) { return PlainFile(p, PlainStream(p, 9)); }, nullptr},
    {"ancillary_crc_wrong",
     [](const Picture& p) {
       // tEXt is ancillary, so a bad CRC on it must not stop the image from being read.
       return Replace(p, [](std::vector<Chunk>& c) { c.insert(After(c, "IHDR"), Chunk{"tEXt", {'a', 0, 'b'}, true}); });
     },
     nullptr},
    {"idat_crc_wrong", [](const Picture& p) { return Replace(p, [](std::vector<Chunk>& c) { First(c, "IDAT").badCrc = true; }); },
     "CRC error"},
    {"header_crc_wrong",
     [](const Picture& p) { return Replace(p, [](std::vector<Chunk>& c) { First(c, "IHDR").badCrc = true; }); },
     "CRC error"},
    {"header_check_wrong",
     [](const Picture& p) {
       Bytes s = PlainStream(p);
       // Flipping a bit of the flag byte breaks the multiple-of-31 header check.
       s[1] ^= 1;
       return PlainFile(p, s);
     },
     "incorrect header check"},
    {"not_deflate", [](const Picture& p) { return WithZlibHeader(p, 0x77, 0x80); }, "unknown compression method"},
    {"window_over_32k", [](const Picture& p) { return WithZlibHeader(p, 0x88, 0x80); }, "invalid window size"},
    {"preset_dictionary", [](const Picture& p) { return WithZlibHeader(p, 0x78, 0xa0); }, "dictionary"},
    {"checksum_wrong",
     [](const Picture& p) {
       Bytes s = PlainStream(p);
       // The last byte belongs to the Adler-32 checksum of the inflated rows.
       s.back() ^= 1;
       return PlainFile(p, s);
     },
     "incorrect data check"},
    {"filter_out_of_range",
     [](const Picture& p) {
       Bytes raw;
       for (int y = 0; y < p.height; ++y) {
         // Row 1 gets filter type 5, while PNG defines only 0 to 4.
         raw.push_back(y == 1 ? 5 : 0);
         raw.insert(raw.end(), p.samples.begin() + std::ptrdiff_t(y) * p.width * p.channels,
                    p.samples.begin() + std::ptrdiff_t(y + 1) * p.width * p.channels);
       }
       // compress() writes a zlib stream at zlib's default level with the full window.
       uLongf size = compressBound(uLong(raw.size()));
       Bytes s(size);
       compress(s.data(), &size, raw.data(), uLong(raw.size()));
       s.resize(size);
       return PlainFile(p, s);
     },
     "filter"},
    {"rows_missing",
     [](const Picture& p) {
       Picture shorter = p;
       // The stream holds one row fewer than IHDR promises.
       shorter.height -= 1;
       shorter.samples.resize(std::size_t(shorter.height) * p.width * p.channels);
       return PlainFile(p, PlainStream(shorter));
     },
     "Not enough image data"},
    {"row_too_many",
     [](const Picture& p) {
       // Same seed, width and channels, so the first p.height rows equal p and ReadImage must
       // still return p; only the extra row is surplus.
       Picture taller = MakePicture(p.width, p.height + 1, p.channels);
       return PlainFile(p, PlainStream(taller));
     },
     nullptr},
    {"bytes_after_the_stream",
     [](const Picture& p) {
       Bytes s = PlainStream(p);
       // One byte after the Adler-32 checksum, still inside the IDAT.
       s.push_back(1);
       return PlainFile(p, s);
     },
     nullptr},
    {"no_end_chunk",
     [](const Picture& p) { return Replace(p, [](std::vector<Chunk>& c) { c.pop_back(); }); }, "truncated"},
    {"unknown_critical_chunk",
     [](const Picture& p) {
       // An upper-case first letter marks ZZZZ as critical, and a reader must refuse critical
       // chunks it does not know.
       return Replace(p, [](std::vector<Chunk>& c) { c.insert(After(c, "IHDR"), Chunk{"ZZZZ", {1}}); });
     },
     "unhandled critical chunk"},
};

class LeftToLibpngTest : public PngDecoderTest, public ::testing::WithParamInterface<LeftCase> {};

TEST_P(LeftToLibpngTest, ReadImageGivesLibpngsAnswer) {
  const LeftCase& c = GetParam();
  const Picture p = MakePicture(40, 6, 3);  // more data than a 512-byte window
  const std::string path = Save(c.make(p));
  host::Image quick;
  // A sentinel width: a declined decode must leave the image unwritten.
  quick.width = 7;
  EXPECT_FALSE(Decode(path, quick));
  EXPECT_EQ(quick.width, 7) << "the image must stay untouched";
  host::Image read;
  std::string error;
  if (c.failure == nullptr) {
    ASSERT_TRUE(host::ReadImage(path, read, error)) << error;
    ASSERT_TRUE(read.IsBytes());
    const Bytes expected = AsRgba(p);
    // The four-iterator std::equal also requires the lengths to match.
    EXPECT_TRUE(std::equal(read.rgba8.begin(), read.rgba8.end(), expected.begin(), expected.end())) << c.name;
  } else {
    EXPECT_FALSE(host::ReadImage(path, read, error));
    // The failure text only has to appear somewhere in the error.
    EXPECT_NE(error.find(c.failure), std::string::npos) << error;
  }
}

// Each generated test is named after its case.
INSTANTIATE_TEST_SUITE_P(Files, LeftToLibpngTest, ::testing::ValuesIn(kLeftCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Grey, grey with alpha, palette and 16-bit RGB must all be declined by the quick decoder and then
// read by libpng through ReadImage.
TEST_F(PngDecoderTest, OtherLayoutsAreLeftToLibpng) {
  struct Layout {
    const char* name;
    int colourType;
    int depth;
  };
  for (const Layout l : {Layout{"gray", PNG_COLOR_TYPE_GRAY, 8}, Layout{"gray_alpha", PNG_COLOR_TYPE_GRAY_ALPHA, 8},
                         Layout{"palette", PNG_COLOR_TYPE_PALETTE, 8}, Layout{"rgb16", PNG_COLOR_TYPE_RGB, 16}}) {
    Bytes file;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    WriteInto(png, file);
    png_set_IHDR(png, info, 4, 2, l.depth, l.colourType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_color palette[1] = {{10, 20, 30}};
    // A palette image needs PLTE before its data, and the all-zero indices refer to its single
    // entry.
    if (l.colourType == PNG_COLOR_TYPE_PALETTE) png_set_PLTE(png, info, palette, 1);
    png_write_info(png, info);
    // 32 zero bytes cover the widest row here: four 16-bit RGB pixels take 24.
    Bytes row(4 * 8, 0);
    for (int y = 0; y < 2; ++y) png_write_row(png, row.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    const std::string path = Save(file);
    host::Image image;
    EXPECT_FALSE(Decode(path, image)) << l.name;
    std::string error;
    EXPECT_TRUE(host::ReadImage(path, image, error)) << l.name << ": " << error;
    EXPECT_EQ(image.width, 4) << l.name;
  }
}

// 20 x 10 = 200 pixels. The inflated size is (1 + 20 * 3) * 10 = 610: one filter byte plus 60
// samples per row.
TEST_F(PngDecoderTest, SizesBeyondTheLimitsAreLeftToTheChecksBeforeDecoding) {
  const Picture p = MakePicture(20, 10, 3);
  const std::string path = Save(LibpngFile(p, {}));
  host::Image image;
  // A limit one pixel short is refused, and the image stays empty.
  EXPECT_FALSE(Decode(path, image, 199));
  EXPECT_TRUE(image.rgba8.empty());
  const std::uint64_t inflated = (1 + 20 * 3) * 10;
  EXPECT_FALSE(Decode(path, image, host::kMaxImagePixels, inflated - 1));
  // Both limits are inclusive: exactly 200 pixels and 610 bytes decode.
  EXPECT_TRUE(Decode(path, image, 200, inflated));
}

// ---- what zlib refuses, and where the image data ends ----------------------------

// The line ReadImage gives for a file the quick decoder leaves to libpng and libpng refuses.
std::string Refusal(const std::string& path) {
  // Fails the test if ReadImage succeeds, but returns the error either way so it can be compared.
  host::Image read;
  std::string error;
  EXPECT_FALSE(host::ReadImage(path, read, error));
  return error;
}

// The fixture's complete codes must first decode to one opaque white pixel, so each later refusal
// comes from its incomplete code alone.
TEST_F(PngDecoderTest, IncompletePrefixCodesAreRefusedAsZlibRefusesThem) {
  const Bytes rows = deflate_test::WhitePixelRows();
  host::Image image;
  ASSERT_TRUE(Decode(Save(deflate_test::OnePixelPng(deflate_test::ZlibStream(deflate_test::WhitePixelBlock(), rows))), image))
      << "the fixture's complete codes";
  EXPECT_EQ(Bytes(image.rgba8.begin(), image.rgba8.end()), (Bytes{255, 255, 255, 255}));
  for (const deflate_test::IncompleteCode& c : deflate_test::IncompleteCodes()) {
    SCOPED_TRACE(c.name);
    const std::string path = Save(deflate_test::OnePixelPng(deflate_test::ZlibStream(c.block, rows)));
    host::Image quick;
    EXPECT_FALSE(Decode(path, quick));
    // The error names the path and carries zlib's own message for that code.
    EXPECT_EQ(Refusal(path), path + ": damaged PNG (IDAT: " + c.zlibMessage + ")");
  }
}

// Paeth's prediction from the left (a), upper (b) and upper-left (c) samples as the format
// gives it: the nearest to a + b - c, ties going to a, then b.
int PaethReference(int a, int b, int c) {
  // For a = 80, b = 110, c = 100: p = 90 and the distances are 10, 20 and 10, so a wins its tie
  // with c.
  const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

TEST_F(PngDecoderTest, PaethBreaksTiesTowardsTheLeftThenTheUpperNeighbour) {
  // Row 1's second pixel sees, per channel, (a, b, c) = (80, 110, 100): a ties with c;
  // (110, 80, 100): b ties with c; (30, 30, 200): a ties with b; (10, 200, 100): c is nearest.
  const Bytes upper = {100, 100, 200, 100, 110, 80, 30, 200};
  const Bytes lower = {80, 110, 30, 10, 1, 2, 3, 4};
  for (const int channels : {3, 4}) {
    SCOPED_TRACE(channels);
    Picture p{2, 2, channels, {}};
    for (const Bytes* row : {&upper, &lower})
      for (int x = 0; x < 2; ++x) p.samples.insert(p.samples.end(), row->begin() + 4 * x, row->begin() + 4 * x + channels);
    const std::size_t n = std::size_t(2 * channels);
    // Row 0 uses filter None.
    Bytes raw = {0};
    raw.insert(raw.end(), p.samples.begin(), p.samples.begin() + std::ptrdiff_t(n));
    // Row 1 uses filter 4, Paeth.
    raw.push_back(4);
    for (std::size_t i = 0; i < n; ++i) {
      // On the first pixel a and c are 0, and the predictor then returns b, the upper sample.
      const int a = i >= std::size_t(channels) ? p.samples[n + i - channels] : 0;
      const int c = i >= std::size_t(channels) ? p.samples[i - channels] : 0;
      // The stored difference wraps modulo 256, and the decoder must undo it the same way.
      raw.push_back(static_cast<unsigned char>(p.samples[n + i] - PaethReference(a, p.samples[i], c)));
    }
    uLongf size = compressBound(uLong(raw.size()));
    Bytes stream(size);
    compress(stream.data(), &size, raw.data(), uLong(raw.size()));
    stream.resize(size);
    host::Image image;
    ASSERT_TRUE(Decode(Save(PlainFile(p, stream)), image));
    EXPECT_EQ(Bytes(image.rgba8.begin(), image.rgba8.end()), AsRgba(p));
  }
}

TEST_F(PngDecoderTest, AStreamEndingRightAfterTheLastRowIsLeftToLibpng) {
  // The last row's data, then neither the end of the block nor the checksum.
  const std::string path =
      Save(deflate_test::OnePixelPng(deflate_test::ZlibStream(deflate_test::WhitePixelBlock(), deflate_test::WhitePixelRows(), false)));
  host::Image quick;
  EXPECT_FALSE(Decode(path, quick));
  // libpng reports the unfinished stream as short data rather than as a zlib error.
  EXPECT_EQ(Refusal(path), path + ": damaged PNG (Not enough image data)");
}

// The expected error shows that libpng stops at the tEXt, so the second half of the stream is
// never read.
TEST_F(PngDecoderTest, ImageDataSplitByAnotherChunkIsLeftToLibpng) {
  const Picture p = MakePicture(40, 6, 3);
  const Bytes stream = PlainStream(p);
  // The cut falls in the middle of the compressed stream.
  const auto half = stream.begin() + std::ptrdiff_t(stream.size() / 2);
  std::vector<Chunk> chunks = HeaderChunk(p);
  chunks.push_back({"IDAT", Bytes(stream.begin(), half)});
  chunks.push_back({"tEXt", {'a', 0, 'b'}});
  chunks.push_back({"IDAT", Bytes(half, stream.end())});
  chunks.push_back({"IEND", {}});
  const std::string path = Save(JoinChunks(chunks));
  host::Image quick;
  EXPECT_FALSE(Decode(path, quick));
  EXPECT_EQ(Refusal(path), path + ": damaged PNG (Not enough image data)");
}

// Surplus data after the image, here a stream that never even ends: the rows are read, and what
// follows them is neither inflated nor judged, by the quick decoder and by libpng alike.
TEST_F(PngDecoderTest, SurplusAfterTheLastRowIsIgnored) {
  struct Case {
    const char* name;
    int channels;
    int colourType;
    bool quick;
  };
  // Colour types 2 and 6 are RGB and RGBA. Grey has one channel, which the quick decoder declines,
  // so for grey only ReadImage's pixels are checked.
  for (const Case c : {Case{"rgb", 3, 2, true}, Case{"rgba", 4, 6, true}, Case{"gray", 1, 0, false}}) {
    SCOPED_TRACE(c.name);
    const Picture p = MakePicture(30, 4, c.channels);
    Bytes raw;
    for (int y = 0; y < p.height; ++y) {
      raw.push_back(0);
      raw.insert(raw.end(), p.samples.begin() + std::ptrdiff_t(y) * p.width * p.channels,
                 p.samples.begin() + std::ptrdiff_t(y + 1) * p.width * p.channels);
    }
    // Incompressible, so that the stream holds several of libpng's pieces after the rows.
    std::uint32_t state = 1;
    // Top bytes of a linear congruential generator, eight of libpng's read pieces' worth, placed
    // after the rows.
    for (std::size_t i = 0; i < 8 * host::kLibpngDataPiece; ++i) {
      state = state * 1664525u + 1013904223u;
      raw.push_back(static_cast<unsigned char>(state >> 24));
    }
    z_stream z{};
    deflateInit(&z, 6);
    Bytes stream(deflateBound(&z, uLong(raw.size())));
    z.next_in = raw.data();
    z.avail_in = uInt(raw.size());
    z.next_out = stream.data();
    z.avail_out = uInt(stream.size());
    // Z_SYNC_FLUSH instead of Z_FINISH leaves no final block and no checksum, so the stream never
    // ends.
    deflate(&z, Z_SYNC_FLUSH);
    stream.resize(z.total_out);
    deflateEnd(&z);
    std::vector<Chunk> chunks = HeaderChunk(p, c.colourType);
    chunks.push_back({"IDAT", stream});
    chunks.push_back({"IEND", {}});
    const std::string path = Save(JoinChunks(chunks));
    host::Image quick;
    EXPECT_EQ(Decode(path, quick), c.quick);
    host::Image read;
    std::string error;
    ASSERT_TRUE(host::ReadImage(path, read, error)) << error;
    Bytes expected;
    for (std::size_t i = 0; i < p.samples.size(); i += std::size_t(c.channels)) {
      // Grey repeats its single sample into R, G and B, while colour takes its first three
      // samples.
      for (int k = 0; k < 3; ++k) expected.push_back(p.samples[i + std::size_t(c.channels == 1 ? 0 : k)]);
      expected.push_back(c.channels == 4 ? p.samples[i + 3] : 255);
    }
    EXPECT_EQ(Bytes(read.rgba8.begin(), read.rgba8.end()), expected);
    if (c.quick) {
      EXPECT_EQ(Bytes(quick.rgba8.begin(), quick.rgba8.end()), expected);
    }
  }
}

}  // namespace
