#include "png_decoder.h"

#include <emmintrin.h>
#include <unistd.h>
#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "inflater.h"
#include "png_format.h"
#include "vector_state.h"

namespace host {
namespace {

using png::kColourRgb;
using png::kColourRgba;
using png::kSignature;
constexpr std::uint32_t kMaxChunkLength = 0x7fffffffu;
// The inflater's window holds about this many inflated bytes past its history (or a row, if longer).
constexpr std::size_t kBatchBytes = 256 * 1024;

std::uint32_t BigEndian(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// The file through one buffer of preads: the descriptor's offset stays where it was, for
// libpng to start from should this decode give up.
class FileBytes {
 public:
  FileBytes(int fd, std::uint64_t size) : fd_(fd), size_(size), buffer_(std::size_t{1} << 20) {}

  std::uint64_t Left() const { return size_ - at_ + (end_ - next_); }

  // Up to n of the next bytes, at least one unless the file has ended or cannot be read.
  std::size_t Peek(std::size_t n, const unsigned char*& bytes) {
    if (next_ == end_ && !Fill()) return 0;
    bytes = buffer_.data() + next_;
    return std::min(n, end_ - next_);
  }
  void Skip(std::size_t n) { next_ += n; }

  bool Read(unsigned char* out, std::size_t n) {
    while (n > 0) {
      const unsigned char* bytes = nullptr;
      const std::size_t got = Peek(n, bytes);
      if (got == 0) return false;
      std::memcpy(out, bytes, got);
      Skip(got);
      out += got;
      n -= got;
    }
    return true;
  }

 private:
  bool Fill() {
    if (at_ >= size_) return false;
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer_.size(), size_ - at_));
    const ssize_t got = pread(fd_, buffer_.data(), want, static_cast<off_t>(at_));
    if (got <= 0) return false;
    at_ += static_cast<std::uint64_t>(got);
    next_ = 0;
    end_ = static_cast<std::size_t>(got);
    return true;
  }

  int fd_;
  std::uint64_t size_;
  std::uint64_t at_ = 0;
  PixelVector<unsigned char> buffer_;
  std::size_t next_ = 0;
  std::size_t end_ = 0;
};

struct Header {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int channels = 0;

  std::size_t Samples() const { return std::size_t{width} * std::size_t(channels); }
  // A filtered row: its filter byte and its samples.
  std::size_t RowBytes() const { return 1 + Samples(); }
  std::uint64_t InflatedBytes() const { return std::uint64_t{RowBytes()} * height; }
};

// A pixel's samples side by side, one per lane.
using Lanes = std::int16_t __attribute__((vector_size(16)));

// Bytes gathered in a register: a partial copy into a word in memory would stall the load.
template <int N>
Lanes LoadPixel(const unsigned char* p) {
  std::uint32_t word = 0;
  for (int k = 0; k < N; ++k) word |= std::uint32_t{p[k]} << (8 * k);
  return reinterpret_cast<Lanes>(_mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(word)), _mm_setzero_si128()));
}

// Lanes of 0..255 back to bytes.
template <int N>
void StorePixel(Lanes v, unsigned char* p) {
  const __m128i bytes = reinterpret_cast<__m128i>(v);
  const auto word = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(bytes, bytes)));
  for (int k = 0; k < N; ++k) p[k] = static_cast<unsigned char>(word >> (8 * k));
}

Lanes Abs(Lanes v) { return reinterpret_cast<Lanes>(_mm_max_epi16(reinterpret_cast<__m128i>(v), reinterpret_cast<__m128i>(-v))); }

Lanes Min(Lanes x, Lanes y) { return reinterpret_cast<Lanes>(_mm_min_epi16(reinterpret_cast<__m128i>(x), reinterpret_cast<__m128i>(y))); }

// x where the mask is set, else y.
Lanes Choose(Lanes mask, Lanes x, Lanes y) { return (mask & x) | (~mask & y); }

// Paeth's prediction from the left (a), above (b) and upper-left (c) samples: whichever is
// nearest to a + b - c, ties going to a, then b. Its chain runs from pixel to pixel, so the
// samples of one pixel are worked on together.
template <int N>
void UnfilterPaeth(const unsigned char* in, const unsigned char* prior, unsigned char* out, std::size_t n) {
  Lanes a{}, c{};
  for (std::size_t i = 0; i < n; i += N) {
    const Lanes b = LoadPixel<N>(prior + i);
    const Lanes pa = Abs(b - c), pb = Abs(a - c), pc = Abs((b - c) + (a - c));
    const Lanes nearest = Min(pa, Min(pb, pc));
    const Lanes predicted = Choose(pa == nearest, a, Choose(pb == nearest, b, c));
    a = (LoadPixel<N>(in + i) + predicted) & 0xff;
    StorePixel<N>(a, out + i);
    c = b;
  }
}

// The five PNG filters undone for pixels of N bytes: out = in + prediction, from the bytes to the
// left in out and those of the row above, prior (zeros above the first row).
template <int N>
bool Unfilter(unsigned char filter, const unsigned char* in, const unsigned char* prior, unsigned char* out,
              std::size_t n) {
  switch (filter) {
    case 0:
      std::memcpy(out, in, n);
      return true;
    case 1:
      std::memcpy(out, in, N);
      for (std::size_t i = N; i < n; ++i) out[i] = static_cast<unsigned char>(in[i] + out[i - N]);
      return true;
    case 2:
      for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<unsigned char>(in[i] + prior[i]);
      return true;
    case 3:
      for (std::size_t i = 0; i < N; ++i) out[i] = static_cast<unsigned char>(in[i] + prior[i] / 2);
      for (std::size_t i = N; i < n; ++i) out[i] = static_cast<unsigned char>(in[i] + (out[i - N] + prior[i]) / 2);
      return true;
    case 4:
      UnfilterPaeth<N>(in, prior, out, n);
      return true;
    default:
      return false;
  }
}

// RGB pixels to opaque RGBA, four at a time from three words (x86 is little-endian). The image is
// not read back while it decodes, so aligned rows go straight to memory, past the cache; the
// decode fences them before it hands the image on.
void ExpandToRgba(const unsigned char* rgb, unsigned char* rgba, std::size_t pixels) {
  constexpr std::uint32_t kOpaque = 0xff000000u;
  const bool aligned = (reinterpret_cast<std::uintptr_t>(rgba) & 15) == 0;
  std::size_t x = 0;
  for (; x + 4 <= pixels; x += 4, rgb += 12, rgba += 16) {
    std::uint32_t w[3];
    std::memcpy(w, rgb, sizeof w);
    const __m128i out = _mm_setr_epi32(static_cast<int>(w[0] | kOpaque), static_cast<int>((w[0] >> 24) | (w[1] << 8) | kOpaque),
                                       static_cast<int>((w[1] >> 16) | (w[2] << 16) | kOpaque),
                                       static_cast<int>((w[2] >> 8) | kOpaque));
    if (aligned) {
      _mm_stream_si128(reinterpret_cast<__m128i*>(rgba), out);
    } else {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(rgba), out);
    }
  }
  for (; x < pixels; ++x, rgb += 3, rgba += 4) {
    std::memcpy(rgba, rgb, 3);
    rgba[3] = 255;
  }
}

// Turns the inflated rows into the image's RGBA rows, one at a time, from the top.
class RowSink {
 public:
  RowSink(const Header& header, unsigned char* pixels)
      : header_(header),
        samples_(header.Samples()),
        pixels_(pixels),
        line_(header.channels == 3 ? 2 * samples_ : 0),
        zeros_(samples_, 0) {}

  bool Done() const { return row_ == header_.height; }

  // One filtered row: the filter byte, then its samples.
  bool Take(const unsigned char* filtered) {
    unsigned char* rgba = pixels_ + std::size_t{row_} * header_.width * 4;
    if (header_.channels == 4) {
      const unsigned char* prior = row_ == 0 ? zeros_.data() : rgba - samples_;
      if (!Unfilter<4>(filtered[0], filtered + 1, prior, rgba, samples_)) return false;
    } else {
      unsigned char* current = line_.data() + (row_ % 2) * samples_;
      const unsigned char* prior = row_ == 0 ? zeros_.data() : line_.data() + ((row_ + 1) % 2) * samples_;
      if (!Unfilter<3>(filtered[0], filtered + 1, prior, current, samples_)) return false;
      ExpandToRgba(current, rgba, header_.width);
    }
    ++row_;
    return true;
  }

 private:
  Header header_;
  std::size_t samples_;
  unsigned char* pixels_;
  PixelVector<unsigned char> line_;  // the RGB row decoded and the one above it
  std::vector<unsigned char> zeros_;
  std::uint32_t row_ = 0;
};

// The zlib stream of the IDAT chunks, fed as it comes. Its header and its Adler-32 are checked
// here as zlib checks them, the deflate data between them is inflated by an inflater that
// refuses what zlib refuses, and whole rows are taken from it as they come. Once every row has
// come, inflating goes on only while it yields no data (the stream's end); the first byte past
// the image is surplus, where it stops.
class ImageData {
 public:
  ImageData(const Header& header, unsigned char* pixels)
      : rowBytes_(header.RowBytes()),
        inflated_(header.InflatedBytes()),
        inflater_(inflated_, std::max(kBatchBytes, rowBytes_)),
        sink_(header, pixels) {}

  bool Feed(const unsigned char* bytes, std::size_t n) {
    fed_ += n;
    if (surplus_) return true;
    while (n > 0 && headerGot_ < header_.size()) {
      header_[headerGot_++] = *bytes++;
      --n;
      if (headerGot_ == header_.size() && !Start()) return false;
    }
    if (ended_) return Trailer(bytes, n);
    while (n > 0) {
      const std::size_t given = inflater_.Give(bytes, n);
      bytes += given;
      n -= given;
      if (!Pump()) return false;
      if (surplus_) return true;
      if (ended_) return Trailer(bytes, n);
    }
    return true;
  }

  // The image data has ended: what the inflater holds back for more is inflated now.
  bool Finish() {
    if (headerGot_ < header_.size() || ended_ || surplus_) return true;
    inflater_.Finish();
    return Pump();
  }

  // True when every row came and the stream ended after them, its checksum right; or when
  // surplus followed them with so much image data after it that libpng, reading the same
  // file, reaches for more image data after the last row, and so stops there too.
  bool Complete() const {
    return sink_.Done() && (Ended() || (surplus_ && fed_ - surplusAt_ > 2 * std::uint64_t{kLibpngDataPiece}));
  }

 private:
  bool Ended() const { return trailerGot_ == 4; }

  // zlib's checks of the stream's header, in its order: the check bits, deflate, a window of at
  // most 32 KiB, no preset dictionary (which libpng cannot give).
  bool Start() {
    const unsigned method = header_[0] & 0x0fu, windowBits = (header_[0] >> 4) + 8u;
    if ((header_[0] * 256u + header_[1]) % 31 != 0 || method != Z_DEFLATED || windowBits > 15) return false;
    if ((header_[1] & 0x20u) != 0) return false;
    // Taken are the streams writers make, whose window is under 32 KiB only where the data fits
    // in it; any other is left to libpng.
    return windowBits == 15 || inflated_ <= (std::uint64_t{1} << windowBits);
  }

  // Inflates what was given, taking the rows as they come, until the inflater wants more.
  bool Pump() {
    for (;;) {
      const Inflater::Status status = inflater_.Run();
      if (!TakeRows()) return false;
      switch (status) {
        case Inflater::Status::Output:
          continue;
        case Inflater::Status::NeedInput:
          return true;
        case Inflater::Status::End: {
          ended_ = true;
          const std::span<const unsigned char> rest = inflater_.Rest();
          return Trailer(rest.data(), rest.size());
        }
        case Inflater::Status::Surplus:
          surplus_ = true;
          surplusAt_ = header_.size() + inflater_.Consumed();
          return true;
        case Inflater::Status::Error:
          return false;
      }
    }
  }

  bool TakeRows() {
    const std::span<const unsigned char> ready = inflater_.Ready();
    std::size_t used = 0;
    for (; used + rowBytes_ <= ready.size(); used += rowBytes_) {
      if (!sink_.Take(ready.data() + used)) return false;
    }
    adler_ = static_cast<std::uint32_t>(isal_adler32(adler_, ready.data(), used));
    inflater_.Take(used);
    return true;
  }

  // The Adler-32 after the deflate data, big-endian; nothing may follow it.
  bool Trailer(const unsigned char* bytes, std::size_t n) {
    if (n == 0) return true;
    if (trailerGot_ + n > 4) return false;
    for (std::size_t i = 0; i < n; ++i) trailer_ = trailer_ << 8 | bytes[i];
    trailerGot_ += n;
    return !Ended() || trailer_ == adler_;
  }

  std::size_t rowBytes_;
  std::uint64_t inflated_;
  Inflater inflater_;
  RowSink sink_;
  std::array<unsigned char, 2> header_{};
  std::size_t headerGot_ = 0;
  bool ended_ = false;  // the deflate data's final block
  std::uint32_t adler_ = 1;  // of the inflated bytes so far
  std::uint32_t trailer_ = 0;
  std::size_t trailerGot_ = 0;
  bool surplus_ = false;
  std::uint64_t fed_ = 0;       // image data bytes so far
  std::uint64_t surplusAt_ = 0;  // those the stream had used when the surplus came
};

bool IsLetter(unsigned char c) {
  const unsigned char lower = c | 0x20u;
  return lower >= 'a' && lower <= 'z';
}

// A chunk's length and type, checked as libpng checks them.
bool ReadChunkStart(FileBytes& file, std::uint32_t& length, std::array<unsigned char, 4>& type) {
  unsigned char start[8];
  if (!file.Read(start, sizeof start)) return false;
  length = BigEndian(start);
  std::memcpy(type.data(), start + 4, 4);
  return length <= kMaxChunkLength && length + std::uint64_t{4} <= file.Left() &&
         std::all_of(type.begin(), type.end(), IsLetter);
}

// The chunk's data to each (bytes, count) in turn, then its CRC checked.
template <typename Use>
bool ReadChunkData(FileBytes& file, const std::array<unsigned char, 4>& type, std::uint32_t length, Use&& use) {
  // zlib's CRC-32, in ISA-L's vector code.
  std::uint32_t crc = crc32_gzip_refl(0, type.data(), 4);
  while (length > 0) {
    const unsigned char* bytes = nullptr;
    const std::size_t got = file.Peek(length, bytes);
    if (got == 0) return false;
    crc = crc32_gzip_refl(crc, bytes, got);
    if (!use(bytes, got)) return false;
    file.Skip(got);
    length -= static_cast<std::uint32_t>(got);
  }
  unsigned char stored[4];
  return file.Read(stored, sizeof stored) && BigEndian(stored) == crc;
}

bool IsType(const std::array<unsigned char, 4>& type, const char* name) { return std::memcmp(type.data(), name, 4) == 0; }

bool ReadHeader(FileBytes& file, Header& header) {
  unsigned char signature[8];
  if (!file.Read(signature, sizeof signature) || !std::equal(kSignature.begin(), kSignature.end(), signature)) {
    return false;
  }
  std::uint32_t length = 0;
  std::array<unsigned char, 4> type{};
  if (!ReadChunkStart(file, length, type) || !IsType(type, "IHDR") || length != 13) return false;
  std::array<unsigned char, 13> data{};
  std::size_t at = 0;
  auto keep = [&](const unsigned char* bytes, std::size_t n) {
    std::memcpy(data.data() + at, bytes, n);
    at += n;
    return true;
  };
  if (!ReadChunkData(file, type, length, keep)) return false;
  header.width = BigEndian(data.data());
  header.height = BigEndian(data.data() + 4);
  const unsigned char depth = data[8], colour = data[9];
  const bool plain = data[10] == 0 && data[11] == 0 && data[12] == 0;  // deflate, adaptive filters, no interlace
  if (depth != 8 || (colour != kColourRgb && colour != kColourRgba) || !plain) return false;
  header.channels = colour == kColourRgb ? 3 : 4;
  return true;
}

}  // namespace

bool DecodeCommonPng(int fd, std::uint64_t fileSize, std::uint64_t maxInflated, std::int64_t maxPixels, Image& out) {
  const ClearsUpperVectorState clears;  // ISA-L sums the checksums
  FileBytes file(fd, fileSize);
  Header header;
  if (!ReadHeader(file, header) || header.width == 0 || header.height == 0) return false;
  if (header.InflatedBytes() > maxInflated || !ImageSizeProblem(header.width, header.height, maxPixels).empty()) return false;

  Image image;
  image.width = static_cast<int>(header.width);
  image.height = static_cast<int>(header.height);
  image.hasAlpha = header.channels == 4;
  // Allocated, not filled: pages are touched as rows decode.
  image.rgba8.resize(std::size_t{header.width} * header.height * 4);
  ImageData data(header, image.rgba8.data());

  // Chunks before the image data, the IDAT run, chunks after it, IEND. Any critical chunk
  // but these, and transparency (which would add an alpha channel), leave the file to libpng.
  enum class Stage { Before, Data, After } stage = Stage::Before;
  auto skip = [](const unsigned char*, std::size_t) { return true; };
  auto feed = [&](const unsigned char* bytes, std::size_t n) { return data.Feed(bytes, n); };
  for (;;) {
    std::uint32_t length = 0;
    std::array<unsigned char, 4> type{};
    if (!ReadChunkStart(file, length, type)) return false;
    if (IsType(type, "IDAT")) {
      if (stage == Stage::After) return false;
      stage = Stage::Data;
      if (!ReadChunkData(file, type, length, feed)) return false;
      continue;
    }
    if (stage == Stage::Data) {
      stage = Stage::After;
      if (!data.Finish()) return false;
    }
    if (IsType(type, "IEND")) {
      if (length != 0 || !ReadChunkData(file, type, length, skip)) return false;
      break;
    }
    const bool critical = (type[0] & 0x20u) == 0;
    if (critical || IsType(type, "tRNS") || !ReadChunkData(file, type, length, skip)) return false;
  }
  _mm_sfence();  // the streamed rows
  if (!data.Complete()) return false;
  out = std::move(image);
  return true;
}

}  // namespace host
