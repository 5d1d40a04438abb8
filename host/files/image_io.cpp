#include "image_io.h"

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cmath>
#include <cerrno>
#include <csetjmp>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "png_decoder.h"
#include "png_writer.h"
#include "printable.h"
#include "regular_file.h"
#include "replace_file.h"

namespace host {
namespace {

constexpr std::uint64_t kSaturated = std::numeric_limits<std::uint64_t>::max();

std::uint64_t SaturatingMul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t product = 0;
  return __builtin_mul_overflow(a, b, &product) ? kSaturated : product;
}

std::uint64_t SaturatingAdd(std::uint64_t a, std::uint64_t b) {
  std::uint64_t sum = 0;
  return __builtin_add_overflow(a, b, &sum) ? kSaturated : sum;
}



bool Fail(std::string& error, const std::string& path, std::string reason) {
  std::replace_if(
      reason.begin(), reason.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
  while (!reason.empty() && reason.back() == ' ') reason.pop_back();
  // Library messages may quote bytes of the file, so they are escaped like the name.
  error = Printable(path) + ": " + Printable(reason);
  return false;
}

std::string SystemReason(const char* what) { return std::string(what) + " (" + std::strerror(errno) + ")"; }

std::string Dimensions(std::int64_t width, std::int64_t height) {
  return std::to_string(width) + "x" + std::to_string(height);
}

std::string SizeReason(std::uint64_t width, std::uint64_t height) {
  return "unsupported image size " + std::to_string(width) + "x" + std::to_string(height);
}

std::string ClaimReason(std::uint64_t width, std::uint64_t height, std::uint64_t stored) {
  return "claims " + std::to_string(width) + "x" + std::to_string(height) + " pixels but holds only " +
         std::to_string(stored) + " bytes of image data";
}

std::string MissingRowReason(int y) { return "no pixels for row " + std::to_string(y); }

// Where a write lands. A symbolic link keeps pointing at the file it names, which is the
// one replaced. A FIFO or a character device is written straight through where the format
// streams; anything else but a regular file is refused, as replacing it is never what was meant.
bool WriteTarget(const std::string& path, bool streams, std::string& target, std::string& reason) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0 || (streams && (S_ISFIFO(info.st_mode) || S_ISCHR(info.st_mode)))) {
    target = path;
    return true;
  }
  if (!S_ISREG(info.st_mode)) {
    reason = "not a regular file";
    return false;
  }
  std::error_code ec;
  const std::filesystem::path resolved = std::filesystem::canonical(path, ec);
  target = ec ? path : resolved.string();
  return true;
}

// Infinite and NaN samples read as 0, so that no blend or filter carries them into a frame.
void ZeroNonFinite(float* values, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if (!std::isfinite(values[i])) values[i] = 0.0f;
  }
}

// Colour channels are divided by alpha where alpha is positive.
void Unpremultiply(float* rgba, std::size_t values) {
  for (std::size_t i = 0; i < values; i += 4) {
    const float a = rgba[i + 3];
    if (a > 0.0f) {
      for (std::size_t c = 0; c < 3; ++c) rgba[i + c] /= a;
    }
  }
}

// ---- PNG -------------------------------------------------------------------

// Deflate's best case is a 258-byte match coded in two bits, so image data never inflates
// to more than this many times its size.
constexpr std::uint64_t kInflateMaxRatio = 1032;

// libpng reports errors through a callback that must not return; it longjmps
// back to DecodePng. Everything the callback touches is plain data.
struct PngState {
  char message[256] = "";
  std::string refusal;                 // a reason of our own, given as it is
  std::uint64_t storedBytes = 0;       // IDAT bytes the file holds
  Image image;                         // decoded pixels
  PixelVector<unsigned char> pixels;   // one 16-bit row, or all rows of an interlaced one
  std::vector<png_bytep> rows;
  std::int64_t maxPixels = kMaxImagePixels;  // the most pixels a read may decode
  std::FILE* file = nullptr;
  png_uint_32 height = 0;  // the image's, once its rows are read
  bool rowsRead = false;  // libpng reached for image data after the last row, and was stopped
  // 16-bit rows in pixels (from row pendingFirst of the image on) still to be made floats.
  png_uint_32 pendingFirst = 0;
  png_uint_32 pendingCount = 0;
};

void PngError(png_structp png, png_const_charp message) {
  auto* state = static_cast<PngState*>(png_get_error_ptr(png));
  std::snprintf(state->message, sizeof state->message, "%s", message);
  png_longjmp(png, 1);
}

void PngWarning(png_structp, png_const_charp) {}

// libpng's own reading, but once the last row is decoded no more image data is read: libpng
// would inflate whatever follows, however much (only its end is checked, and only as a warning).
void PngRead(png_structp png, png_bytep data, size_t length) {
  constexpr png_uint_32 kIdat = png_uint_32{'I'} << 24 | png_uint_32{'D'} << 16 | png_uint_32{'A'} << 8 | 'T';
  auto* state = static_cast<PngState*>(png_get_io_ptr(png));
  const bool imageData =
      (png_get_io_state(png) & PNG_IO_MASK_LOC) == PNG_IO_CHUNK_DATA && png_get_io_chunk_type(png) == kIdat;
  // Row numbers count within an interlacing pass; past the last pass they start again at 0. The
  // height is set once the rows are to be read.
  const bool lastRowDone = state->height > 0 && (png_get_current_pass_number(png) >= 7 ||
                                                 png_get_current_row_number(png) >= state->height);
  if (imageData && lastRowDone) {
    state->rowsRead = true;
    png_longjmp(png, 1);
  }
  if (std::fread(data, 1, length, state->file) != length) png_error(png, "Read Error");
}

struct PngReadGuard {
  png_structp png;
  png_infop info;
  ~PngReadGuard() { png_destroy_read_struct(&png, &info, nullptr); }
};

// The IDAT bytes the file holds, from the chunk headers alone. Stops where libpng stops
// taking image data: after the run of IDAT chunks, at IEND or at a damaged header.
std::uint64_t StoredPngData(int fd, std::uint64_t fileSize) {
  std::vector<unsigned char> window(std::size_t{1} << 16);
  std::uint64_t windowStart = 0;
  std::uint64_t windowEnd = 0;
  std::uint64_t total = 0;
  bool inData = false;
  for (std::uint64_t at = 8; at + 8 <= fileSize;) {
    if (at + 8 > windowEnd) {
      const ssize_t got = pread(fd, window.data(), window.size(), static_cast<off_t>(at));
      if (got < 8) break;
      windowStart = at;
      windowEnd = at + static_cast<std::uint64_t>(got);
    }
    const unsigned char* head = window.data() + (at - windowStart);
    const std::uint64_t length = (std::uint64_t{head[0]} << 24) | (std::uint64_t{head[1]} << 16) |
                                 (std::uint64_t{head[2]} << 8) | head[3];
    const bool named = std::all_of(head + 4, head + 8, [](unsigned char c) {
      const unsigned char lower = c | 0x20u;
      return lower >= 'a' && lower <= 'z';
    });
    if (length > 0x7fffffffu || !named) break;
    if (std::memcmp(head + 4, "IDAT", 4) == 0) {
      total += std::min(length, fileSize - at - 8);
      inData = true;
    } else if (inData || std::memcmp(head + 4, "IEND", 4) == 0) {
      break;
    }
    at += 12 + length;
  }
  return total;
}

void WideRowToFloats(const unsigned char* row, std::size_t values, float* dst) {
  for (std::size_t i = 0; i < values; ++i) dst[i] = ((row[2 * i] << 8) | row[2 * i + 1]) / 65535.0f;
}

// The 16-bit rows decoded into state.pixels made floats of the image.
void ConvertPendingRows(PngState& state) {
  const std::size_t values = std::size_t(state.image.width) * 4;
  for (png_uint_32 i = 0; i < state.pendingCount; ++i) {
    WideRowToFloats(state.pixels.data() + values * 2 * i, values,
                    state.image.rgbaF.data() + values * (state.pendingFirst + i));
  }
  state.pendingCount = 0;
}

// Everything after setjmp, in a frame of its own so that no local can be clobbered by the
// longjmp (never inlined into the caller, which would share its frame again). Holds no object
// with a destructor.
[[gnu::noinline]] bool DecodePngRows(png_structp png, png_infop info, PngState& state) {
  png_set_read_fn(png, &state, PngRead);
  png_set_compression_buffer_size(png, kLibpngDataPiece);
  // The size is judged below, against the data and the host's own limits.
  png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
  png_read_info(png, info);
  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  // Each row inflates to a filter byte and its packed samples.
  const std::uint64_t rowBytes =
      1 + (std::uint64_t{width} * png_get_channels(png, info) * png_get_bit_depth(png, info) + 7) / 8;
  if (SaturatingMul(rowBytes, height) > SaturatingMul(state.storedBytes, kInflateMaxRatio)) {
    state.refusal = ClaimReason(width, height, state.storedBytes);
    return false;
  }
  state.refusal = ImageSizeProblem(width, height, state.maxPixels);
  if (!state.refusal.empty()) return false;

  const bool hasAlpha = (png_get_color_type(png, info) & PNG_COLOR_MASK_ALPHA) != 0 ||
                        png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  png_set_expand(png);
  png_set_gray_to_rgb(png);
  if (!hasAlpha) png_set_add_alpha(png, 0xffff, PNG_FILLER_AFTER);
  state.image.hasAlpha = hasAlpha;
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);

  const int depth = png_get_bit_depth(png, info);
  const std::size_t bytes = png_get_rowbytes(png, info);
  const std::size_t values = std::size_t{width} * 4;
  if (png_get_channels(png, info) != 4 || (depth != 8 && depth != 16) || bytes != values * (depth / 8)) {
    std::snprintf(state.message, sizeof state.message, "unsupported PNG pixel layout");
    return false;
  }
  state.image.width = static_cast<int>(width);
  state.image.height = static_cast<int>(height);
  state.height = height;
  // Allocated, not filled: pages are only touched as rows decode, so damaged data fails before
  // the whole image costs memory.
  if (depth == 8) {
    // Rows decode straight into the image.
    state.image.rgba8.resize(values * height);
    unsigned char* pixels = state.image.rgba8.data();
    if (passes > 1) {
      state.rows.resize(height);
      for (png_uint_32 y = 0; y < height; ++y) state.rows[y] = pixels + bytes * y;
      png_read_image(png, state.rows.data());
    } else {
      for (png_uint_32 y = 0; y < height; ++y) png_read_row(png, pixels + bytes * y, nullptr);
    }
  } else {
    state.image.rgbaF.resize(values * height);
    if (passes > 1) {
      // Every pass revisits every row, so interlaced images are decoded whole first.
      state.pixels.resize(bytes * height);
      state.rows.resize(height);
      for (png_uint_32 y = 0; y < height; ++y) state.rows[y] = state.pixels.data() + bytes * y;
      state.pendingCount = height;
      png_read_image(png, state.rows.data());
      ConvertPendingRows(state);
    } else {
      state.pixels.resize(bytes);
      for (png_uint_32 y = 0; y < height; ++y) {
        state.pendingFirst = y;
        state.pendingCount = 1;
        png_read_row(png, state.pixels.data(), nullptr);
        ConvertPendingRows(state);
      }
    }
  }
  png_read_end(png, nullptr);
  return true;
}

// Decodes into state.image as RGBA; false with state.refusal or state.message set.
bool DecodePng(PngState& state) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state, PngError, PngWarning);
  if (png == nullptr) {
    std::snprintf(state.message, sizeof state.message, "cannot initialise libpng");
    return false;
  }
  PngReadGuard guard{png, png_create_info_struct(png)};
  if (guard.info == nullptr) {
    std::snprintf(state.message, sizeof state.message, "cannot initialise libpng");
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    // Stopped after the last row: the image is whole but for 16-bit rows not yet converted.
    if (state.rowsRead) ConvertPendingRows(state);
    return state.rowsRead;
  }
  return DecodePngRows(png, guard.info, state);
}

// With quick set, the layouts the quick decoder knows are tried with it first.
bool ReadPng(const std::string& path, UniqueFd fd, std::uint64_t fileSize, std::int64_t maxPixels, bool quick,
             Image& out, std::string& error) {
  PngState state;
  state.maxPixels = maxPixels;
  state.storedBytes = StoredPngData(fd.Get(), fileSize);
  if (quick && DecodeCommonPng(fd.Get(), fileSize, SaturatingMul(state.storedBytes, kInflateMaxRatio), maxPixels, out)) {
    return true;
  }
  FilePtr file(fdopen(fd.Get(), "rb"));
  if (!file) return Fail(error, path, SystemReason("cannot read file"));
  fd.Release();
  state.file = file.get();
  if (!DecodePng(state)) {
    if (!state.refusal.empty()) return Fail(error, path, state.refusal);
    if (std::feof(file.get())) return Fail(error, path, "truncated PNG data");
    return Fail(error, path, std::string("damaged PNG (") + state.message + ")");
  }
  out = std::move(state.image);
  return true;
}

bool WritePng(const std::string& path, const std::string& target, const ImageRows& image, std::string& error) {
  ReplacingFile replacing(target);
  if (replacing.TempPath().empty()) return Fail(error, path, replacing.Reason());
  FilePtr file(std::fopen(replacing.TempPath().c_str(), "wb"));
  if (!file) return Fail(error, path, SystemReason("cannot create file"));
  std::string reason;
  if (!EncodePng(file.get(), image, reason)) {
    if (std::ferror(file.get())) return Fail(error, path, SystemReason("cannot write file"));
    return Fail(error, path, reason);
  }
  if (std::fclose(file.release()) != 0) return Fail(error, path, SystemReason("cannot write file"));
  if (!replacing.Commit(reason)) return Fail(error, path, reason);
  return true;
}

// ---- TIFF ------------------------------------------------------------------

// The most that compressed TIFF data is taken to expand. Real images stay below it: deflate
// cannot pass 1032, LZW about 1400, JPEG a few hundred; only a flat image in large ZSTD or
// LZMA strips could pass it.
constexpr std::uint64_t kTiffMaxRatio = 4096;

// Float samples hardly compress past what the first levels find: for a rendered panorama
// level 2 takes half the default level's time for a file 3 % larger.
constexpr int kTiffDeflateLevel = 2;

// Classic TIFF offsets end at 4 GiB; float images with more raw data than this are written
// as BigTIFF so that even incompressible pixels fit.
constexpr std::uint64_t kClassicTiffMaxRaw = std::uint64_t{3} << 30;

// Captures the first libtiff error for this file instead of printing it.
struct TiffMessages {
  char first[256] = "";
};

int TiffError(TIFF*, void* user, const char*, const char* format, va_list args) {
  auto* messages = static_cast<TiffMessages*>(user);
  if (messages->first[0] == '\0') std::vsnprintf(messages->first, sizeof messages->first, format, args);
  return 1;
}

int TiffWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffCloser {
  void operator()(TIFF* tif) const { TIFFClose(tif); }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;

struct TiffOptionsFree {
  void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};

// On success libtiff owns the descriptor and closes it with the TIFF. The name is the one its
// messages quote.
TiffPtr OpenTiff(UniqueFd& fd, const std::string& name, const char* mode, TiffMessages& messages) {
  std::unique_ptr<TIFFOpenOptions, TiffOptionsFree> options(TIFFOpenOptionsAlloc());
  if (!options) return nullptr;
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), TiffError, &messages);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), TiffWarning, nullptr);
  TiffPtr tif(TIFFFdOpenExt(fd.Get(), name.c_str(), mode, options.get()));
  if (tif) fd.Release();
  return tif;
}

std::string TiffReason(const char* what, const TiffMessages& messages) {
  if (messages.first[0] == '\0') return what;
  return std::string(what) + " (" + messages.first + ")";
}

struct TiffLayout {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint16_t bits = 1;
  std::uint16_t samples = 1;
  std::uint16_t format = SAMPLEFORMAT_UINT;
  std::uint16_t planar = PLANARCONFIG_CONTIG;
  std::uint16_t photometric = PHOTOMETRIC_MINISBLACK;
  std::uint16_t compression = COMPRESSION_NONE;
  std::uint32_t rowsPerStrip = 0;
  bool associatedAlpha = false;
  bool hasAlpha = false;

  bool IsFloat() const { return format == SAMPLEFORMAT_IEEEFP; }
  bool IsGray() const {
    return photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE;
  }
  // Layouts decoded sample by sample here; the rest go through libtiff's RGBA reader.
  bool Direct() const {
    const bool depthOk = (format == SAMPLEFORMAT_UINT && (bits == 8 || bits == 16)) ||
                         (format == SAMPLEFORMAT_IEEEFP && bits == 32);
    const bool colourOk =
        (IsGray() && samples <= 2) || (photometric == PHOTOMETRIC_RGB && samples >= 3 && samples <= 4);
    return depthOk && colourOk;
  }
  std::size_t BytesPerSample() const { return bits / 8u; }
  // The samples of the direct layouts that are kept as bytes: 8-bit ones, unless alpha has to
  // be divided out.
  bool KeepsBytes() const { return format == SAMPLEFORMAT_UINT && bits == 8 && !associatedAlpha; }
  // Whether a direct layout carries alpha: its last sample.
  bool HasAlphaSample() const { return IsGray() ? samples == 2 : samples == 4; }
};

TiffLayout ReadLayout(TIFF* tif) {
  TiffLayout layout;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &layout.width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &layout.height);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &layout.bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &layout.samples);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &layout.format);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &layout.planar);
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &layout.compression);
  TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &layout.rowsPerStrip);
  if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &layout.photometric)) {
    layout.photometric = layout.samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
  }
  std::uint16_t extraCount = 0;
  std::uint16_t* extraTypes = nullptr;
  TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extraTypes);
  layout.hasAlpha = extraCount > 0;
  layout.associatedAlpha = extraCount > 0 && extraTypes[0] == EXTRASAMPLE_ASSOCALPHA;
  return layout;
}

// libtiff decodes whatever size a header claims, so the claim is first held against the data:
// every strip or tile must lie inside the file, and together they must be able to expand to
// the claimed size. Empty when they can.
std::string TiffDataProblem(TIFF* tif, const TiffLayout& layout, std::uint64_t fileSize) {
  const bool tiled = TIFFIsTiled(tif) != 0;
  const std::uint32_t count = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
  if (count == 0) return ClaimReason(layout.width, layout.height, 0);
  const std::uint32_t rowsPerStrip = std::clamp(layout.rowsPerStrip, std::uint32_t{1}, layout.height);
  const std::uint32_t stripsPerPlane = (layout.height - 1) / rowsPerStrip + 1;
  const std::uint64_t tileSize = tiled ? TIFFTileSize64(tif) : 0;
  std::uint64_t claimed = 0;
  std::uint64_t stored = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint64_t offset = TIFFGetStrileOffset(tif, i);
    const std::uint64_t bytes = TIFFGetStrileByteCount(tif, i);
    if (offset > fileSize || bytes > fileSize - offset) {
      return "truncated TIFF: claims " + Dimensions(layout.width, layout.height) + " pixels but " +
             (tiled ? "tile " : "strip ") + std::to_string(i) + " ends at byte " +
             std::to_string(SaturatingAdd(offset, bytes)) + " of a " + std::to_string(fileSize) + "-byte file";
    }
    stored += bytes;
    const std::uint32_t firstRow = (i % stripsPerPlane) * rowsPerStrip;
    const std::uint64_t size =
        tiled ? tileSize : TIFFVStripSize64(tif, std::min(rowsPerStrip, layout.height - firstRow));
    // libtiff answers 0 for a size that overflows.
    claimed = size == 0 ? kSaturated : SaturatingAdd(claimed, size);
  }
  const std::uint64_t ratio = layout.compression == COMPRESSION_NONE ? 1 : kTiffMaxRatio;
  if (claimed > SaturatingMul(stored, ratio)) return ClaimReason(layout.width, layout.height, stored);
  return {};
}

// Sample index of a row or tile as the image stores it: the byte itself for byte storage,
// which only 8-bit layouts use, else its value as a float (8 and 16 bits mapped to 0..1).
template <typename T>
T SampleAt(const unsigned char* data, std::size_t index, std::uint16_t bits) {
  if constexpr (std::is_same_v<T, std::uint8_t>) {
    return data[index];
  } else {
    switch (bits) {
      case 8:
        return kByteToFloat[data[index]];
      case 16: {
        std::uint16_t v;
        std::memcpy(&v, data + index * 2, sizeof v);
        return v / 65535.0f;
      }
      default: {
        float v;
        std::memcpy(&v, data + index * 4, sizeof v);
        return v;
      }
    }
  }
}

template <typename T>
constexpr T kOpaque = std::is_same_v<T, std::uint8_t> ? T{255} : T{1};

// Reads every sample straight into pixels (width * height * 4, not filled before) as RGBA,
// from strips or tiles, contiguous or separate planes. Every sample of every pixel is written
// once, alpha with the first sample where the file has none.
template <typename T>
bool ReadDirect(TIFF* tif, const TiffLayout& layout, T* pixels) {
  const std::size_t spp = layout.samples;
  const std::size_t planes = layout.planar == PLANARCONFIG_SEPARATE ? spp : 1;
  const std::size_t perPixel = spp / planes;
  const std::size_t width = layout.width;
  const bool gray = layout.IsGray();
  const bool invert = layout.photometric == PHOTOMETRIC_MINISWHITE;
  const bool opaque = !layout.HasAlphaSample();

  auto store = [&](const unsigned char* src, std::size_t srcIndex, std::size_t x, std::size_t y,
                   std::size_t plane) {
    T* dst = pixels + (y * width + x) * 4;
    for (std::size_t s = 0; s < perPixel; ++s) {
      const std::size_t sample = plane + s;
      const T v = SampleAt<T>(src, srcIndex * perPixel + s, layout.bits);
      if (sample == 0 && opaque) dst[3] = kOpaque<T>;
      if (gray && sample == 0) {
        dst[0] = dst[1] = dst[2] = invert ? static_cast<T>(kOpaque<T> - v) : v;
      } else {
        dst[gray ? 3 : sample] = v;
      }
    }
  };

  if (TIFFIsTiled(tif)) {
    std::uint32_t tileWidth = 0;
    std::uint32_t tileHeight = 0;
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tileWidth);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &tileHeight);
    const tmsize_t tileSize = TIFFTileSize(tif);
    if (tileWidth == 0 || tileHeight == 0 ||
        tileSize <
            static_cast<tmsize_t>(std::size_t{tileWidth} * tileHeight * perPixel * layout.BytesPerSample())) {
      return false;
    }
    PixelVector<unsigned char> tile(static_cast<std::size_t>(tileSize));
    for (std::size_t plane = 0; plane < planes; ++plane) {
      for (std::uint32_t ty = 0; ty < layout.height; ty += tileHeight) {
        for (std::uint32_t tx = 0; tx < layout.width; tx += tileWidth) {
          if (TIFFReadTile(tif, tile.data(), tx, ty, 0, static_cast<std::uint16_t>(plane)) < 0) {
            return false;
          }
          const std::uint32_t rows = std::min(tileHeight, layout.height - ty);
          const std::uint32_t cols = std::min(tileWidth, layout.width - tx);
          for (std::uint32_t y = 0; y < rows; ++y) {
            for (std::uint32_t x = 0; x < cols; ++x) {
              store(tile.data(), std::size_t{y} * tileWidth + x, tx + x, ty + y, plane);
            }
          }
        }
      }
    }
  } else {
    const tmsize_t lineSize = TIFFScanlineSize(tif);
    if (lineSize < static_cast<tmsize_t>(width * perPixel * layout.BytesPerSample())) return false;
    PixelVector<unsigned char> line(static_cast<std::size_t>(lineSize));
    for (std::size_t plane = 0; plane < planes; ++plane) {
      for (std::uint32_t y = 0; y < layout.height; ++y) {
        if (TIFFReadScanline(tif, line.data(), y, static_cast<std::uint16_t>(plane)) < 0) return false;
        for (std::size_t x = 0; x < width; ++x) store(line.data(), x, x, y, plane);
      }
    }
  }
  return true;
}

bool ReadDirect(TIFF* tif, const TiffLayout& layout, Image& image) {
  const std::size_t values = std::size_t{layout.width} * layout.height * 4;
  if (layout.KeepsBytes()) {
    image.rgba8.resize(values);
    return ReadDirect(tif, layout, image.rgba8.data());
  }
  image.rgbaF.resize(values);
  if (!ReadDirect(tif, layout, image.rgbaF.data())) return false;
  if (layout.associatedAlpha) Unpremultiply(image.rgbaF.data(), values);
  if (layout.IsFloat()) ZeroNonFinite(image.rgbaF.data(), values);
  return true;
}

// libtiff's RGBA reader covers palette, YCbCr, CMYK, bilevel and friends as 8-bit,
// premultiplied, oriented output; alpha is divided out into floats.
bool ReadViaRgba(TIFF* tif, const TiffLayout& layout, Image& image) {
  const std::size_t count = std::size_t{layout.width} * layout.height;
  const auto raster = std::make_unique_for_overwrite<std::uint32_t[]>(count);
  if (!TIFFReadRGBAImageOriented(tif, layout.width, layout.height, raster.get(), ORIENTATION_TOPLEFT, 1)) {
    return false;
  }
  auto convert = [&](auto* dst, auto channel) {
    for (std::size_t i = 0; i < count; ++i, dst += 4) {
      const std::uint32_t p = raster[i];
      dst[0] = channel(TIFFGetR(p));
      dst[1] = channel(TIFFGetG(p));
      dst[2] = channel(TIFFGetB(p));
      dst[3] = channel(TIFFGetA(p));
    }
  };
  if (layout.hasAlpha) {
    image.rgbaF.resize(count * 4);
    convert(image.rgbaF.data(), [](std::uint32_t b) { return kByteToFloat[b]; });
    Unpremultiply(image.rgbaF.data(), count * 4);
  } else {
    image.rgba8.resize(count * 4);
    convert(image.rgba8.data(), [](std::uint32_t b) { return static_cast<std::uint8_t>(b); });
  }
  return true;
}

bool ReadTiff(const std::string& path, UniqueFd fd, std::uint64_t fileSize, std::int64_t maxPixels, Image& out,
              std::string& error) {
  TiffMessages messages;
  // Not memory-mapped: a file cut short while mapped would fault instead of failing.
  TiffPtr tif = OpenTiff(fd, Printable(path), "rm", messages);
  if (!tif) return Fail(error, path, TiffReason("cannot open TIFF", messages));
  const TiffLayout layout = ReadLayout(tif.get());
  if (layout.width == 0 || layout.height == 0) return Fail(error, path, SizeReason(layout.width, layout.height));
  if (const std::string problem = TiffDataProblem(tif.get(), layout, fileSize); !problem.empty()) {
    return Fail(error, path, problem);
  }
  if (const std::string problem = ImageSizeProblem(layout.width, layout.height, maxPixels); !problem.empty()) {
    return Fail(error, path, problem);
  }
  if (layout.IsFloat() && !layout.Direct()) {
    return Fail(error, path,
                "unsupported float TIFF (" + std::to_string(layout.bits) + " bits, " +
                    std::to_string(layout.samples) + " samples, photometric " +
                    std::to_string(layout.photometric) + ")");
  }
  Image image;
  image.width = static_cast<int>(layout.width);
  image.height = static_cast<int>(layout.height);
  image.hasAlpha = layout.Direct() ? layout.HasAlphaSample() : layout.hasAlpha;
  if (layout.Direct()) {
    if (!ReadDirect(tif.get(), layout, image)) return Fail(error, path, TiffReason("damaged TIFF", messages));
  } else if (!ReadViaRgba(tif.get(), layout, image)) {
    return Fail(error, path, TiffReason("unsupported or damaged TIFF", messages));
  }
  out = std::move(image);
  return true;
}

bool WriteTiff(const std::string& path, const std::string& target, const ImageRows& image, std::string& error) {
  ReplacingFile replacing(target);
  if (replacing.TempPath().empty()) return Fail(error, path, replacing.Reason());
  UniqueFd fd(open(replacing.TempPath().c_str(), O_RDWR | O_TRUNC | O_CLOEXEC));
  if (fd.Get() < 0) return Fail(error, path, SystemReason("cannot create file"));
  const std::uint64_t raw = std::uint64_t(image.width) * std::uint64_t(image.height) * 4 * sizeof(float);
  TiffMessages messages;
  TiffPtr tif = OpenTiff(fd, Printable(path), raw > kClassicTiffMaxRaw ? "w8" : "w", messages);
  if (!tif) return Fail(error, path, TiffReason("cannot create TIFF", messages));
  const std::uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
  TIFF* t = tif.get();
  bool ok = TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(image.width)) &&
            TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(image.height)) &&
            TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 4) && TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 32) &&
            TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP) &&
            TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB) &&
            TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
            TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT) &&
            TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, extra) &&
            TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE) &&
            TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_FLOATINGPOINT) &&
            TIFFSetField(t, TIFFTAG_ZIPQUALITY, kTiffDeflateLevel) &&
            TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, 0));
  // libtiff may encode the scanline buffer in place, so a row the caller holds is copied into
  // the scratch first; one the caller built there is encoded where it is.
  const std::size_t perRow = std::size_t(image.width) * 4;
  std::vector<float> scratch(perRow);
  for (int y = 0; ok && y < image.height; ++y) {
    if (WriteInterrupted()) return Fail(error, path, "interrupted");
    const float* src = image.row(y, scratch);
    if (src == nullptr) return Fail(error, path, MissingRowReason(y));
    if (src != scratch.data()) std::copy_n(src, perRow, scratch.data());
    if (image.opaque) {
      for (std::size_t i = 3; i < perRow; i += 4) scratch[i] = 1.0f;
    }
    ok = TIFFWriteScanline(t, scratch.data(), static_cast<std::uint32_t>(y), 0) >= 0;
  }
  ok = ok && TIFFFlush(t);
  tif.reset();
  if (!ok) return Fail(error, path, TiffReason("cannot write TIFF", messages));
  std::string reason;
  if (!replacing.Commit(reason)) return Fail(error, path, reason);
  return true;
}

std::string LowerExtension(const std::string& path) {
  const std::size_t dot = path.find_last_of('.');
  const std::size_t slash = path.find_last_of('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string ext = path.substr(dot);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext;
}

bool IsTiffSignature(const unsigned char* m) {
  const bool little = m[0] == 'I' && m[1] == 'I' && (m[2] == 42 || m[2] == 43) && m[3] == 0;
  const bool big = m[0] == 'M' && m[1] == 'M' && m[2] == 0 && (m[3] == 42 || m[3] == 43);
  return little || big;
}

// The system's calls end a name at its first NUL, which would name another file.
constexpr const char* kNulInName = "file name contains a NUL byte";

// Whether the name asks for PNG (else TIFF); false with error set for any other extension.
bool WriteFormat(const std::string& path, bool& png, std::string& error) {
  if (path.find('\0') != std::string::npos) return Fail(error, path, kNulInName);
  const std::string ext = LowerExtension(path);
  png = ext == ".png";
  if (png || ext == ".tif" || ext == ".tiff") return true;
  const std::string what = ext.empty() ? "missing file extension" : "unsupported extension '" + ext + "'";
  return Fail(error, path, what + " (use .png, .tif or .tiff)");
}

// Writes an image whose size is within the limits.
bool WriteChecked(const std::string& path, bool png, const ImageRows& image, std::string& error) {
  std::string target;
  std::string reason;
  // A PNG is written front to back, so it can go to a FIFO or a device; a TIFF seeks.
  if (!WriteTarget(path, png, target, reason)) return Fail(error, path, reason);
  try {
    return png ? WritePng(path, target, image, error) : WriteTiff(path, target, image, error);
  } catch (const std::bad_alloc&) {
    return Fail(error, path, "out of memory");
  }
}

// The image's samples as floats. Bytes are converted a row at a time, so each row of the
// result is filled while it is in cache instead of the whole being zeroed first.
std::vector<float> Floats(const Image& image) {
  if (!image.IsBytes()) return {image.rgbaF.begin(), image.rgbaF.end()};
  std::vector<float> floats;
  floats.reserve(image.rgba8.size());
  const std::size_t perRow = std::size_t(image.width) * 4;
  for (std::size_t start = 0; start < image.rgba8.size(); start += perRow) {
    floats.resize(start + perRow);
    std::transform(image.rgba8.begin() + static_cast<std::ptrdiff_t>(start),
                   image.rgba8.begin() + static_cast<std::ptrdiff_t>(start + perRow),
                   floats.begin() + static_cast<std::ptrdiff_t>(start), [](std::uint8_t b) { return kByteToFloat[b]; });
  }
  return floats;
}

}  // namespace

std::string ImageSizeProblem(std::int64_t width, std::int64_t height, std::int64_t maxPixels) {
  if (width <= 0 || height <= 0) return Dimensions(width, height) + " is not an image size";
  maxPixels = std::min(maxPixels, kMaxImagePixels);
  // The limit named is the one that failed, the side's first.
  if (width > kMaxImageSide || height > kMaxImageSide) {
    return Dimensions(width, height) + " pixels exceed the limit of " + std::to_string(kMaxImageSide) +
           " pixels per side";
  }
  if (width * height > maxPixels) {
    return Dimensions(width, height) + " pixels exceed the limit of " + std::to_string(maxPixels) + " pixels";
  }
  return {};
}

bool ReadImage(const std::string& path, Image& out, std::string& error, std::int64_t maxPixels) {
  try {
    if (path.find('\0') != std::string::npos) return Fail(error, path, kNulInName);
    std::uint64_t size = 0;
    std::string reason;
    UniqueFd fd = OpenRegularFile(path, size, reason);
    if (fd.Get() < 0) return Fail(error, path, reason);
    unsigned char magic[8] = {};
    const ssize_t got = pread(fd.Get(), magic, sizeof magic, 0);
    if (got < 0) return Fail(error, path, SystemReason("cannot read file"));
    if (got == sizeof magic && png_sig_cmp(magic, 0, sizeof magic) == 0) {
      return ReadPng(path, std::move(fd), size, maxPixels, true, out, error);
    }
    if (got >= 4 && IsTiffSignature(magic)) return ReadTiff(path, std::move(fd), size, maxPixels, out, error);
    if (got == 0) return Fail(error, path, "empty file");
    return Fail(error, path, "not a PNG or TIFF file");
  } catch (const std::bad_alloc&) {
    return Fail(error, path, "out of memory");
  }
}

bool ReadPngWithLibpng(const std::string& path, Image& out, std::string& error) {
  try {
    std::uint64_t size = 0;
    std::string reason;
    UniqueFd fd = OpenRegularFile(path, size, reason);
    if (fd.Get() < 0) return Fail(error, path, reason);
    return ReadPng(path, std::move(fd), size, kMaxImagePixels, false, out, error);
  } catch (const std::bad_alloc&) {
    return Fail(error, path, "out of memory");
  }
}

bool ReadImage(const std::string& path, FloatImage& out, std::string& error) {
  Image image;
  if (!ReadImage(path, image, error)) return false;
  try {
    out.rgba = Floats(image);
  } catch (const std::bad_alloc&) {
    return Fail(error, path, "out of memory");
  }
  out.width = image.width;
  out.height = image.height;
  return true;
}

bool WriteImage(const std::string& path, const ImageRows& image, std::string& error) {
  bool png = false;
  if (!WriteFormat(path, png, error)) return false;
  if (image.width <= 0 || image.height <= 0 || !image.row) {
    return Fail(error, path,
                "invalid image (" + Dimensions(image.width, image.height) + (image.row ? ")" : " without rows)"));
  }
  // Judged on the claimed size alone, before anything is allocated for it.
  if (const std::string problem = ImageSizeProblem(image.width, image.height); !problem.empty()) {
    return Fail(error, path, problem);
  }
  return WriteChecked(path, png, image, error);
}

bool CheckImageName(const std::string& path, std::string& error) {
  bool png = false;
  return WriteFormat(path, png, error);
}

bool WriteImage(const std::string& path, const FloatImage& image, std::string& error) {
  bool png = false;
  if (!WriteFormat(path, png, error)) return false;
  const std::string invalid = "invalid image (" + Dimensions(image.width, image.height) + " with " +
                              std::to_string(image.rgba.size()) + " values)";
  if (image.width <= 0 || image.height <= 0) return Fail(error, path, invalid);
  // Judged on the claimed size alone, before anything is allocated for it.
  if (const std::string problem = ImageSizeProblem(image.width, image.height); !problem.empty()) {
    return Fail(error, path, problem);
  }
  const std::size_t perRow = std::size_t(image.width) * 4;
  if (image.rgba.size() != perRow * std::size_t(image.height)) return Fail(error, path, invalid);
  const ImageRows rows{image.width, image.height,
                       [&image, perRow](int y, std::vector<float>&) { return image.rgba.data() + perRow * y; }, true};
  return WriteChecked(path, png, rows, error);
}

}  // namespace host
