#include "png_writer.h"

#include <isa-l/igzip_lib.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "c4d_parallel.h"
#include "png_format.h"
#include "replace_file.h"
#include "vector_state.h"

namespace host {
namespace {

// Values go to bytes in blocks of a fixed length, which the compiler turns into vector code.
constexpr std::size_t kByteBlock = 256;
// Non-negative floats order as their bit patterns do, so integers clamp them; NaN patterns lie
// above infinity's, negative ones below zero.
constexpr std::int32_t kInfinityBits = std::bit_cast<std::int32_t>(std::numeric_limits<float>::infinity());
constexpr std::int32_t k255Bits = std::bit_cast<std::int32_t>(255.0f);

// std::lround(clamp(v, 0, 1) * 255.0f) with NaN as 0, for one block. Clamping the product
// to 0..255 gives the same: scaling by 255 keeps the order and 1 * 255 is exact. The
// product's whole part and fraction are both exact in float, so a fraction of one half
// rounds up as lround rounds it.
void ToByteBlock(const float* src, unsigned char* dst) {
  float scaled[kByteBlock];
  for (std::size_t i = 0; i < kByteBlock; ++i) {
    std::int32_t bits = std::bit_cast<std::int32_t>(src[i] * 255.0f);
    bits = bits > kInfinityBits ? 0 : bits;
    scaled[i] = std::bit_cast<float>(std::clamp(bits, 0, k255Bits));
  }
  for (std::size_t i = 0; i < kByteBlock; ++i) {
    const int whole = static_cast<int>(scaled[i]);
    dst[i] = static_cast<unsigned char>(whole + (scaled[i] - static_cast<float>(whole) >= 0.5f ? 1 : 0));
  }
}

void ToBytes(const float* src, std::size_t count, unsigned char* dst) {
  std::size_t done = 0;
  for (; done + kByteBlock <= count; done += kByteBlock) ToByteBlock(src + done, dst + done);
  if (done == count) return;
  float rest[kByteBlock] = {};
  unsigned char bytes[kByteBlock];
  std::copy(src + done, src + count, rest);
  ToByteBlock(rest, bytes);
  std::copy_n(bytes, count - done, dst + done);
}

// The smallest alpha that still rounds to 255 (see ToByteBlock); NaN compares false.
bool Opaque(float alpha) { return alpha * 255.0f >= 254.5f; }

// Up is the one filter for every row but a strip's first, which has no row above it in its
// strip, instead of libpng's per-row trial of all five; and ISA-L's deflate at its fastest
// level: a fraction of zlib's time for a rendered panorama, in a file a little larger than
// zlib's level 3 gives. Up is also the quickest filter to undo, so renders read back as
// skies decode faster than with the default settings.
constexpr unsigned char kFilterNone = 0;
constexpr unsigned char kFilterUp = 2;
constexpr std::uint32_t kLevel = 1;
// The zlib header of a 32 KiB window and the "fastest" level field.
constexpr std::array<unsigned char, 2> kZlibHeader = {0x78, 0x01};
// Rows per strip make about this many bytes: enough for deflate's 32 KiB window to pay off,
// small enough that a panorama makes dozens of strips for the threads to share.
constexpr std::size_t kStripBytes = 256 * 1024;

using png::kColourRgb;
using png::kColourRgba;
using png::kSignature;

struct Layout {
  int width = 0;
  int height = 0;
  int channels = 4;
  int stripRows = 1;
  int strips = 1;
  std::size_t rowBytes = 0;  // filtered: the filter byte and the samples
};

Layout MakeLayout(const ImageRows& image, int channels) {
  Layout layout;
  layout.width = image.width;
  layout.height = image.height;
  layout.channels = channels;
  layout.rowBytes = 1 + std::size_t(image.width) * std::size_t(channels);
  layout.stripRows = static_cast<int>(std::clamp<std::size_t>(kStripBytes / layout.rowBytes, 1, std::size_t(image.height)));
  layout.strips = (image.height + layout.stripRows - 1) / layout.stripRows;
  return layout;
}

// One strip's IDAT chunk data: its deflate stream (the zlib header in front of the first
// strip), with the adler32 of its filtered rows and the running CRC of the chunk.
struct Strip {
  PixelVector<unsigned char> data;
  std::size_t size = 0;
  uLong rawBytes = 0;
  uLong adler = 0;
  uLong crc = 0;
  int missingRow = -1;
  bool deflateFailed = false;
};

// Row y as bytes of the layout's channels into out (rowBytes - 1 bytes); false when the caller
// has no pixels for it.
bool RowBytes(const ImageRows& image, const Layout& layout, int y, std::vector<float>& scratch,
              std::vector<unsigned char>& rgba, unsigned char* out) {
  const float* src = image.row(y, scratch);
  if (src == nullptr) return false;
  const std::size_t pixels = std::size_t(layout.width);
  if (layout.channels == 4) {
    ToBytes(src, pixels * 4, out);
    return true;
  }
  ToBytes(src, pixels * 4, rgba.data());
  for (std::size_t i = 0; i < pixels; ++i) std::memcpy(out + i * 3, rgba.data() + i * 4, 3);
  return true;
}

void EncodeStrip(const ImageRows& image, const Layout& layout, int s, Strip& strip) {
  const ClearsUpperVectorState clears;
  const int y0 = s * layout.stripRows;
  const int y1 = std::min(layout.height, y0 + layout.stripRows);
  const bool last = s == layout.strips - 1;
  const std::size_t samples = layout.rowBytes - 1;
  std::vector<float> scratch(std::size_t(layout.width) * 4);
  std::vector<unsigned char> rgba(layout.channels == 4 ? 0 : std::size_t(layout.width) * 4);
  std::vector<unsigned char> above(samples);
  // The strip's filtered rows, compressed in one call.
  PixelVector<unsigned char> raw(layout.rowBytes * std::size_t(y1 - y0));
  for (int y = y0; y < y1; ++y) {
    unsigned char* filtered = raw.data() + layout.rowBytes * std::size_t(y - y0);
    if (!RowBytes(image, layout, y, scratch, rgba, filtered + 1)) {
      strip.missingRow = y;
      return;
    }
    filtered[0] = y == y0 ? kFilterNone : kFilterUp;
    if (y > y0) {
      for (std::size_t i = 0; i < samples; ++i) {
        const unsigned char current = filtered[1 + i];
        filtered[1 + i] = static_cast<unsigned char>(current - above[i]);
        above[i] = current;
      }
    } else {
      std::copy_n(filtered + 1, samples, above.begin());
    }
  }
  strip.rawBytes = uLong(raw.size());
  strip.adler = isal_adler32(1, raw.data(), raw.size());

  // Room for stored blocks at worst, the flush's empty block, and the header and trailer of
  // the whole.
  strip.data.resize(raw.size() + raw.size() / 16 + 1024);
  std::size_t start = 0;
  if (s == 0) {
    std::copy(kZlibHeader.begin(), kZlibHeader.end(), strip.data.begin());
    start = kZlibHeader.size();
  }
  PixelVector<std::uint8_t> levelBuffer(ISAL_DEF_LVL1_DEFAULT);
  isal_zstream z{};
  isal_deflate_init(&z);
  z.level = kLevel;
  z.level_buf = levelBuffer.data();
  z.level_buf_size = static_cast<std::uint32_t>(levelBuffer.size());
  // Strips are independent deflate blocks: the last ends the stream, the others end on a
  // byte with no history carried over, so they can be joined in order.
  z.flush = last ? NO_FLUSH : FULL_FLUSH;
  z.end_of_stream = last ? 1 : 0;
  z.next_in = raw.data();
  z.avail_in = static_cast<std::uint32_t>(raw.size());
  z.next_out = strip.data.data() + start;
  z.avail_out = static_cast<std::uint32_t>(strip.data.size() - start - 4);
  const bool finished = isal_deflate(&z) == COMP_OK && z.avail_in == 0 && z.avail_out > 0 &&
                        (!last || z.internal_state.state == ZSTATE_END);
  if (!finished) {
    strip.deflateFailed = true;
    return;
  }
  strip.size = strip.data.size() - 4 - z.avail_out;
  static constexpr unsigned char kIdat[] = {'I', 'D', 'A', 'T'};
  strip.crc = crc32(crc32(0L, Z_NULL, 0), kIdat, 4);
  strip.crc = crc32(strip.crc, strip.data.data(), static_cast<uInt>(strip.size));
}

void PutBigEndian(std::uint32_t value, unsigned char* out) {
  out[0] = static_cast<unsigned char>(value >> 24);
  out[1] = static_cast<unsigned char>(value >> 16);
  out[2] = static_cast<unsigned char>(value >> 8);
  out[3] = static_cast<unsigned char>(value);
}

// Appends the zlib trailer, the adler32 of every strip's rows, to the last strip.
void AppendTrailer(std::vector<Strip>& strips) {
  uLong adler = strips[0].adler;
  for (std::size_t i = 1; i < strips.size(); ++i) adler = adler32_combine(adler, strips[i].adler, z_off_t(strips[i].rawBytes));
  Strip& last = strips.back();
  unsigned char* trailer = last.data.data() + last.size;
  PutBigEndian(static_cast<std::uint32_t>(adler), trailer);
  last.crc = crc32(last.crc, trailer, 4);
  last.size += 4;
}

bool WriteChunk(std::FILE* file, const char type[4], const unsigned char* data, std::size_t size, uLong crc) {
  unsigned char head[8];
  PutBigEndian(static_cast<std::uint32_t>(size), head);
  std::memcpy(head + 4, type, 4);
  unsigned char tail[4];
  PutBigEndian(static_cast<std::uint32_t>(crc), tail);
  return std::fwrite(head, 1, 8, file) == 8 && (size == 0 || std::fwrite(data, 1, size, file) == size) &&
         std::fwrite(tail, 1, 4, file) == 4;
}

uLong ChunkCrc(const char type[4], const unsigned char* data, std::size_t size) {
  const uLong crc = crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const unsigned char*>(type), 4);
  // zlib answers a null buffer with the initial value instead of the CRC so far.
  return size == 0 ? crc : crc32(crc, data, static_cast<uInt>(size));
}

bool WriteFile(std::FILE* file, const Layout& layout, const std::vector<Strip>& strips) {
  unsigned char header[13] = {};
  PutBigEndian(static_cast<std::uint32_t>(layout.width), header);
  PutBigEndian(static_cast<std::uint32_t>(layout.height), header + 4);
  header[8] = 8;
  header[9] = layout.channels == 4 ? kColourRgba : kColourRgb;
  bool ok = std::fwrite(kSignature.data(), 1, kSignature.size(), file) == kSignature.size() &&
            WriteChunk(file, "IHDR", header, sizeof header, ChunkCrc("IHDR", header, sizeof header));
  for (const Strip& strip : strips) ok = ok && WriteChunk(file, "IDAT", strip.data.data(), strip.size, strip.crc);
  return ok && WriteChunk(file, "IEND", nullptr, 0, ChunkCrc("IEND", nullptr, 0));
}

// Whether every pixel of rows in memory rounds to an alpha of 255, looked at strip by strip.
bool AllOpaque(const ImageRows& image, const Layout& layout) {
  std::atomic<bool> translucent{false};
  ParallelFor(0, layout.strips, [&](Int32 s) {
    std::vector<float> scratch(std::size_t(layout.width) * 4);
    const int y1 = std::min(layout.height, (s + 1) * layout.stripRows);
    for (int y = s * layout.stripRows; y < y1 && !translucent.load(std::memory_order_relaxed); ++y) {
      const float* row = image.row(y, scratch);
      // A missing row fails the encode that follows.
      if (row == nullptr) return;
      for (int x = 0; x < layout.width; ++x) {
        if (!Opaque(row[std::size_t(x) * 4 + 3])) {
          translucent = true;
          return;
        }
      }
    }
  });
  return !translucent;
}

}  // namespace

bool EncodePng(std::FILE* file, const ImageRows& image, std::string& reason) {
  const int channels = image.opaque || (image.inMemory && AllOpaque(image, MakeLayout(image, 4))) ? 3 : 4;
  const Layout layout = MakeLayout(image, channels);
  std::vector<Strip> strips(static_cast<std::size_t>(layout.strips));
  // A signal during the write leaves the strips not yet begun.
  if (image.inMemory) {
    ParallelFor(0, layout.strips, [&](Int32 s) {
      if (!WriteInterrupted()) EncodeStrip(image, layout, s, strips[std::size_t(s)]);
    });
  } else {
    for (int s = 0; s < layout.strips && !WriteInterrupted(); ++s) {
      EncodeStrip(image, layout, s, strips[std::size_t(s)]);
      if (strips[std::size_t(s)].missingRow >= 0 || strips[std::size_t(s)].deflateFailed) break;
    }
  }
  if (WriteInterrupted()) {
    reason = "interrupted";
    return false;
  }
  for (const Strip& strip : strips) {
    if (strip.missingRow >= 0) {
      reason = "no pixels for row " + std::to_string(strip.missingRow);
      return false;
    }
    if (strip.deflateFailed) {
      reason = "cannot encode PNG (deflate failed)";
      return false;
    }
  }
  AppendTrailer(strips);
  if (!WriteFile(file, layout, strips)) {
    reason = "cannot write file";
    return false;
  }
  return true;
}

}  // namespace host
