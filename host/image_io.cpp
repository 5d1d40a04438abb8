/*
 * Reads PNG and TIFF files into float RGBA images and writes them back, choosing the format by
 * signature when reading and by extension when writing. ReadImage checks the first bytes and hands
 * off either to the libpng path (DecodePng, then ReadPng) or to the libtiff path (ReadLayout, then
 * ReadSamples with SamplesToRgba, or ReadViaRgba). Every failure goes through Fail, which builds
 * one "path: reason" line and returns false, so callers can return its result directly. Library
 * errors are captured instead of printed: libpng's go into PngState through a callback that
 * longjmps, and libtiff's go into TiffMessages through per-file open options. Out-of-memory from
 * allocations is caught at the two public entry points.
 */
#include "image_io.h"

#include <png.h>
#include <tiffio.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

namespace host {
namespace {

// Upper bound on the pixel count so a damaged header cannot demand gigabytes.
constexpr std::uint64_t kMaxPixels = std::uint64_t{1} << 26;

// Closes the stream when a FilePtr goes out of scope, so every early return releases the file.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Turns line breaks into spaces and trims trailing spaces so the error stays on one line; for
// example "bad\n" becomes "path: bad". Always returns false.
bool Fail(std::string& error, const std::string& path, std::string reason) {
  std::replace_if(
      reason.begin(), reason.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
  while (!reason.empty() && reason.back() == ' ') reason.pop_back();
  error = path + ": " + reason;
  return false;
}

// Reads errno at the moment of the call, so it must be built before any other call, such as
// std::remove, can overwrite it.
std::string SystemReason(const char* what) { return std::string(what) + " (" + std::strerror(errno) + ")"; }

// A zero side counts as too large, so a missing dimension is rejected as well. Both inputs fit in
// 32 bits here, so the product cannot overflow 64 bits; 8192x8192 equals the limit and passes,
// while 8193x8192 fails.
bool TooLarge(std::uint64_t width, std::uint64_t height) {
  return width == 0 || height == 0 || width * height > kMaxPixels;
}

std::string SizeReason(std::uint64_t width, std::uint64_t height) {
  return "unsupported image size " + std::to_string(width) + "x" + std::to_string(height);
}

// Colour channels are divided by alpha where alpha is positive.
void Unpremultiply(FloatImage& image) {
  // For example (0.25, 0.5, 0, 0.5) becomes (0.5, 1, 0, 0.5); pixels with zero alpha keep their
  // colour values unchanged.
  for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
    const float a = image.rgba[i + 3];
    if (a > 0.0f) {
      for (std::size_t c = 0; c < 3; ++c) image.rgba[i + c] /= a;
    }
  }
}

// ---- PNG -------------------------------------------------------------------

// libpng reports errors through a callback that must not return; it longjmps
// back to DecodePng/EncodePng. Everything the callback touches is plain data.
struct PngState {
  // A fixed-size buffer lets the error callback copy without allocating; messages longer than 255
  // characters are truncated.
  char message[256] = "";
  // The pixel buffer and row pointers live in the caller's frame, outside the setjmp scope, so a
  // longjmp never skips their destructors and ReadPng or WritePng can use them after decoding.
  std::vector<unsigned char> pixels;
  std::vector<png_bytep> rows;
};

// Copies the message into the state registered as the error pointer, then jumps back to the setjmp
// in DecodePng or EncodePng, which then reports failure.
void PngError(png_structp png, png_const_charp message) {
  auto* state = static_cast<PngState*>(png_get_error_ptr(png));
  std::snprintf(state->message, sizeof state->message, "%s", message);
  png_longjmp(png, 1);
}

// Warnings are dropped; only errors stop a decode or encode.
void PngWarning(png_structp, png_const_charp) {}

// It is built before setjmp, so the read structs are destroyed both on a normal return and on the
// return that follows a longjmp.
struct PngReadGuard {
  png_structp png;
  png_infop info;
  ~PngReadGuard() { png_destroy_read_struct(&png, &info, nullptr); }
};

// Write-side counterpart of PngReadGuard, destroying the write structs on every exit from
// EncodePng.
struct PngWriteGuard {
  png_structp png;
  png_infop info;
  ~PngWriteGuard() { png_destroy_write_struct(&png, &info); }
};

// Decodes into state.pixels as 8- or 16-bit RGBA; answers the bit depth, or
// 0 with state.message set. No object with a destructor lives past setjmp.
int DecodePng(std::FILE* file, PngState& state, png_uint_32& width, png_uint_32& height) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state, PngError, PngWarning);
  if (png == nullptr) {
    std::snprintf(state.message, sizeof state.message, "cannot initialise libpng");
    return 0;
  }
  PngReadGuard guard{png, png_create_info_struct(png)};
  if (guard.info == nullptr) {
    std::snprintf(state.message, sizeof state.message, "cannot initialise libpng");
    return 0;
  }
  // setjmp returns 0 on the first call; a later error callback lands here with a nonzero value,
  // and the function fails with state.message already filled.
  if (setjmp(png_jmpbuf(png))) return 0;

  png_init_io(png, file);
  png_read_info(png, guard.info);
  width = png_get_image_width(png, guard.info);
  height = png_get_image_height(png, guard.info);
  // Checked before any allocation sized from the header.
  if (TooLarge(width, height)) {
    std::snprintf(state.message, sizeof state.message, "unsupported image size %ux%u",
                  static_cast<unsigned>(width), static_cast<unsigned>(height));
    return 0;
  }
  // A tRNS chunk counts as alpha because png_set_expand turns it into a real alpha channel.
  const bool hasAlpha = (png_get_color_type(png, guard.info) & PNG_COLOR_MASK_ALPHA) != 0 ||
                        png_get_valid(png, guard.info, PNG_INFO_tRNS) != 0;
  // These transforms bring every colour type to RGBA: palette and sub-8-bit data are expanded,
  // gray is copied to RGB, and opaque images get a filler alpha after the colour (0xffff, whose
  // low byte serves for 8-bit output).
  png_set_expand(png);
  png_set_gray_to_rgb(png);
  if (!hasAlpha) png_set_add_alpha(png, 0xffff, PNG_FILLER_AFTER);
  // Lets png_read_image fill complete rows for interlaced files by combining the passes.
  png_set_interlace_handling(png);
  // Refreshes bit depth, channel count and row size to reflect the transforms above; the checks
  // below read these transformed values.
  png_read_update_info(png, guard.info);

  const int depth = png_get_bit_depth(png, guard.info);
  const std::size_t rowBytes = png_get_rowbytes(png, guard.info);
  // Protects the copy loop in ReadPng: each row must hold width * 4 samples of 1 or 2 bytes, so a
  // 100-pixel 16-bit row needs at least 800 bytes.
  if (png_get_channels(png, guard.info) != 4 || (depth != 8 && depth != 16) ||
      rowBytes < std::size_t{width} * 4 * (depth / 8)) {
    std::snprintf(state.message, sizeof state.message, "unsupported PNG pixel layout");
    return 0;
  }
  state.pixels.resize(rowBytes * height);
  state.rows.resize(height);
  // The row pointers index into the single pixel buffer, rowBytes apart.
  for (png_uint_32 y = 0; y < height; ++y) state.rows[y] = state.pixels.data() + rowBytes * y;
  png_read_image(png, state.rows.data());
  png_read_end(png, nullptr);
  return depth;
}

bool ReadPng(const std::string& path, FilePtr file, FloatImage& out, std::string& error) {
  PngState state;
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  const int depth = DecodePng(file.get(), state, width, height);
  if (depth == 0) {
    // When the stream reached end of file, the failure is reported as truncation instead of with
    // libpng's message.
    if (std::feof(file.get())) return Fail(error, path, "truncated PNG data");
    return Fail(error, path, std::string("damaged PNG (") + state.message + ")");
  }
  FloatImage image;
  image.width = static_cast<int>(width);
  image.height = static_cast<int>(height);
  image.rgba.resize(std::size_t{width} * height * 4);
  const std::size_t perRow = std::size_t{width} * 4;
  for (png_uint_32 y = 0; y < height; ++y) {
    const unsigned char* row = state.rows[y];
    float* dst = image.rgba.data() + perRow * y;
    for (std::size_t i = 0; i < perRow; ++i) {
      // 16-bit PNG samples are big-endian byte pairs, so the bytes 0x80, 0x00 give 32768 / 65535,
      // about 0.5; for 8-bit data i indexes bytes directly.
      dst[i] = depth == 8 ? row[i] / 255.0f : ((row[2 * i] << 8) | row[2 * i + 1]) / 65535.0f;
    }
  }
  // out is assigned only here, so any earlier failure leaves it untouched.
  out = std::move(image);
  return true;
}

// Writes the rows that WritePng prepared in state.rows as non-interlaced 8-bit RGBA; on failure it
// answers false with state.message set.
bool EncodePng(std::FILE* file, PngState& state, const FloatImage& image) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, PngError, PngWarning);
  if (png == nullptr) {
    std::snprintf(state.message, sizeof state.message, "cannot initialise libpng");
    return false;
  }
  PngWriteGuard guard{png, png_create_info_struct(png)};
  if (guard.info == nullptr) {
    std::snprintf(state.message, sizeof state.message, "cannot initialise libpng");
    return false;
  }
  // Same setjmp protocol as DecodePng.
  if (setjmp(png_jmpbuf(png))) return false;

  png_init_io(png, file);
  png_set_IHDR(png, guard.info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height),
               8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, guard.info);
  png_write_image(png, state.rows.data());
  png_write_end(png, nullptr);
  return true;
}

bool WritePng(const std::string& path, const FloatImage& image, std::string& error) {
  PngState state;
  state.pixels.resize(image.rgba.size());
  std::transform(image.rgba.begin(), image.rgba.end(), state.pixels.begin(), [](float v) {
    // NaN maps to 0 and other values are clamped before scaling; 0.5 scales to 127.5, which lround
    // makes 128.
    const float clamped = std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f);
    return static_cast<unsigned char>(std::lround(clamped * 255.0f));
  });
  const std::size_t perRow = std::size_t(image.width) * 4;
  state.rows.resize(std::size_t(image.height));
  // One pointer per row into the packed 8-bit buffer, width * 4 bytes apart; EncodePng passes them
  // to libpng.
  for (std::size_t y = 0; y < state.rows.size(); ++y) state.rows[y] = state.pixels.data() + perRow * y;

  FilePtr file(std::fopen(path.c_str(), "wb"));
  if (!file) return Fail(error, path, SystemReason("cannot create file"));
  if (!EncodePng(file.get(), state, image)) {
    // The stream is closed before the partial file is removed.
    file.reset();
    std::remove(path.c_str());
    return Fail(error, path, std::string("cannot encode PNG (") + state.message + ")");
  }
  // release hands ownership to fclose so the stream is not closed twice; a failing fclose can mean
  // buffered data never reached the file, so the file is removed.
  if (std::fclose(file.release()) != 0) {
    const std::string reason = SystemReason("cannot write file");
    std::remove(path.c_str());
    return Fail(error, path, reason);
  }
  return true;
}

// ---- TIFF ------------------------------------------------------------------

// Captures the first libtiff error for this file instead of printing it.
struct TiffMessages {
  // Stays empty when libtiff reported nothing, and then TiffReason adds no detail.
  char first[256] = "";
};

int TiffError(TIFF*, void* user, const char*, const char* format, va_list args) {
  auto* messages = static_cast<TiffMessages*>(user);
  // Once a message is stored, later errors are ignored.
  if (messages->first[0] == '\0') std::vsnprintf(messages->first, sizeof messages->first, format, args);
  return 1;
}

// Warnings are discarded.
int TiffWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffCloser {
  void operator()(TIFF* tif) const { TIFFClose(tif); }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;

struct TiffOptionsFree {
  void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};

// Registers the handlers per open file, so errors from this handle land in the caller's
// TiffMessages, which must outlive the returned handle. Answers null when allocating the options
// or opening fails; the options are freed when this returns.
TiffPtr OpenTiff(const std::string& path, const char* mode, TiffMessages& messages) {
  std::unique_ptr<TIFFOpenOptions, TiffOptionsFree> options(TIFFOpenOptionsAlloc());
  if (!options) return nullptr;
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), TiffError, &messages);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), TiffWarning, nullptr);
  return TiffPtr(TIFFOpenExt(path.c_str(), mode, options.get()));
}

std::string TiffReason(const char* what, const TiffMessages& messages) {
  if (messages.first[0] == '\0') return what;
  return std::string(what) + " (" + messages.first + ")";
}

// Defaults match the TIFF defaults for tags a file may omit; width and height stay 0 when absent,
// and TooLarge rejects that.
struct TiffLayout {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint16_t bits = 1;
  std::uint16_t samples = 1;
  std::uint16_t format = SAMPLEFORMAT_UINT;
  std::uint16_t planar = PLANARCONFIG_CONTIG;
  std::uint16_t photometric = PHOTOMETRIC_MINISBLACK;
  bool associatedAlpha = false;
  bool hasAlpha = false;

  bool IsFloat() const { return format == SAMPLEFORMAT_IEEEFP; }
  bool IsGray() const {
    return photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE;
  }
  // Layouts decoded sample by sample here; the rest go through libtiff's RGBA reader.
  bool Direct() const {
    // For example, 16-bit RGB with 3 samples and 32-bit float gray with alpha are direct; 8-bit
    // palette data and 32-bit integer data are not.
    const bool depthOk = (format == SAMPLEFORMAT_UINT && (bits == 8 || bits == 16)) ||
                         (format == SAMPLEFORMAT_IEEEFP && bits == 32);
    const bool colourOk =
        (IsGray() && samples <= 2) || (photometric == PHOTOMETRIC_RGB && samples >= 3 && samples <= 4);
    return depthOk && colourOk;
  }
  // Gives 1, 2 or 4 bytes for the depths that Direct accepts.
  std::size_t BytesPerSample() const { return bits / 8u; }
};

TiffLayout ReadLayout(TIFF* tif) {
  TiffLayout layout;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &layout.width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &layout.height);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &layout.bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &layout.samples);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &layout.format);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &layout.planar);
  // Without a photometric tag, three or more samples are taken as RGB and fewer as gray.
  if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &layout.photometric)) {
    layout.photometric = layout.samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
  }
  std::uint16_t extraCount = 0;
  std::uint16_t* extraTypes = nullptr;
  // hasAlpha is set for any extra sample, but only the type of the first extra sample decides
  // whether alpha is associated.
  TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extraTypes);
  layout.hasAlpha = extraCount > 0;
  layout.associatedAlpha = extraCount > 0 && extraTypes[0] == EXTRASAMPLE_ASSOCALPHA;
  return layout;
}

// index counts samples, not bytes; memcpy reads the 16- and 32-bit values without needing aligned
// addresses. The default branch serves 32-bit float, the only other depth Direct admits.
float SampleAt(const unsigned char* data, std::size_t index, const TiffLayout& layout) {
  switch (layout.bits) {
    case 8:
      return data[index] / 255.0f;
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

// Reads every sample into `samples` (width * height * samplesPerPixel,
// interleaved) from strips or tiles, contiguous or separate planes.
bool ReadSamples(TIFF* tif, const TiffLayout& layout, std::vector<float>& samples) {
  const std::size_t spp = layout.samples;
  // With separate planes each plane carries one sample per pixel, so RGBA gives 4 planes of 1
  // sample, while contiguous RGBA gives 1 plane of 4 samples.
  const std::size_t planes = layout.planar == PLANARCONFIG_SEPARATE ? spp : 1;
  const std::size_t perPixel = spp / planes;
  const std::size_t width = layout.width;
  samples.assign(width * layout.height * spp, 0.0f);

  auto store = [&](const unsigned char* src, std::size_t srcIndex, std::size_t x, std::size_t y,
                   std::size_t plane) {
    // Planes fill consecutive slots of each interleaved pixel: contiguous data writes slots 0 to
    // perPixel-1 from plane 0, and separate data writes the slot numbered by its plane.
    float* dst = samples.data() + (y * width + x) * spp + plane;
    for (std::size_t s = 0; s < perPixel; ++s) dst[s] = SampleAt(src, srcIndex * perPixel + s, layout);
  };

  if (TIFFIsTiled(tif)) {
    std::uint32_t tileWidth = 0;
    std::uint32_t tileHeight = 0;
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tileWidth);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &tileHeight);
    const tmsize_t tileSize = TIFFTileSize(tif);
    // The tile buffer must hold a full tile at the decoded size before store indexes into it.
    if (tileWidth == 0 || tileHeight == 0 ||
        tileSize <
            static_cast<tmsize_t>(std::size_t{tileWidth} * tileHeight * perPixel * layout.BytesPerSample())) {
      return false;
    }
    std::vector<unsigned char> tile(static_cast<std::size_t>(tileSize));
    for (std::size_t plane = 0; plane < planes; ++plane) {
      for (std::uint32_t ty = 0; ty < layout.height; ty += tileHeight) {
        for (std::uint32_t tx = 0; tx < layout.width; tx += tileWidth) {
          if (TIFFReadTile(tif, tile.data(), tx, ty, 0, static_cast<std::uint16_t>(plane)) < 0) {
            return false;
          }
          // Edge tiles reach past the image, so only the inside part is copied; width 300 with
          // 256-wide tiles copies 44 columns of the second tile. The source index still steps by
          // the full tile width.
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
    return true;
  }

  const tmsize_t lineSize = TIFFScanlineSize(tif);
  // The same buffer-size check, for scanlines.
  if (lineSize < static_cast<tmsize_t>(width * perPixel * layout.BytesPerSample())) return false;
  std::vector<unsigned char> line(static_cast<std::size_t>(lineSize));
  for (std::size_t plane = 0; plane < planes; ++plane) {
    for (std::uint32_t y = 0; y < layout.height; ++y) {
      // With separate planes, the sample argument selects which plane's row is read.
      if (TIFFReadScanline(tif, line.data(), y, static_cast<std::uint16_t>(plane)) < 0) return false;
      for (std::size_t x = 0; x < width; ++x) store(line.data(), x, x, y, plane);
    }
  }
  return true;
}

void SamplesToRgba(const std::vector<float>& samples, const TiffLayout& layout, FloatImage& image) {
  const std::size_t spp = layout.samples;
  const std::size_t count = std::size_t{layout.width} * layout.height;
  // MINISWHITE stores 0 as white, so gray is inverted and 0.2 reads as 0.8.
  const bool invert = layout.photometric == PHOTOMETRIC_MINISWHITE;
  for (std::size_t i = 0; i < count; ++i) {
    const float* src = samples.data() + i * spp;
    float* dst = image.rgba.data() + i * 4;
    if (layout.IsGray()) {
      const float gray = invert ? 1.0f - src[0] : src[0];
      dst[0] = dst[1] = dst[2] = gray;
      // A second gray sample is alpha; otherwise the pixel is opaque.
      dst[3] = spp == 2 ? src[1] : 1.0f;
    } else {
      std::copy(src, src + 3, dst);
      // A fourth RGB sample is alpha; three-sample RGB reads as opaque.
      dst[3] = spp == 4 ? src[3] : 1.0f;
    }
  }
  // Associated alpha means premultiplied colour, which is turned into the straight alpha that
  // FloatImage holds.
  if (layout.associatedAlpha) Unpremultiply(image);
}

// libtiff's RGBA reader covers palette, YCbCr, CMYK, bilevel and friends as
// 8-bit, premultiplied, oriented output.
bool ReadViaRgba(TIFF* tif, const TiffLayout& layout, FloatImage& image) {
  // One packed 8-bit RGBA value per pixel.
  std::vector<std::uint32_t> raster(std::size_t{layout.width} * layout.height);
  // Top-left orientation gives rows from the top, as FloatImage stores them; the last argument
  // makes the read stop at the first error.
  if (!TIFFReadRGBAImageOriented(tif, layout.width, layout.height, raster.data(), ORIENTATION_TOPLEFT, 1)) {
    return false;
  }
  for (std::size_t i = 0; i < raster.size(); ++i) {
    float* dst = image.rgba.data() + i * 4;
    dst[0] = TIFFGetR(raster[i]) / 255.0f;
    dst[1] = TIFFGetG(raster[i]) / 255.0f;
    dst[2] = TIFFGetB(raster[i]) / 255.0f;
    dst[3] = TIFFGetA(raster[i]) / 255.0f;
  }
  // When the file has alpha, the raster colour is divided by it to get straight alpha.
  if (layout.hasAlpha) Unpremultiply(image);
  return true;
}

bool ReadTiff(const std::string& path, FloatImage& out, std::string& error) {
  // Declared before tif so it outlives the handle whose error handler writes into it.
  TiffMessages messages;
  TiffPtr tif = OpenTiff(path, "r", messages);
  if (!tif) return Fail(error, path, TiffReason("cannot open TIFF", messages));
  const TiffLayout layout = ReadLayout(tif.get());
  // Checked before the image buffer below is allocated.
  if (TooLarge(layout.width, layout.height))
    return Fail(error, path, SizeReason(layout.width, layout.height));
  // Float data outside the direct layouts is refused rather than passed to the RGBA reader, which
  // yields only 8-bit values.
  if (layout.IsFloat() && !layout.Direct()) {
    return Fail(error, path,
                "unsupported float TIFF (" + std::to_string(layout.bits) + " bits, " +
                    std::to_string(layout.samples) + " samples, photometric " +
                    std::to_string(layout.photometric) + ")");
  }
  FloatImage image;
  image.width = static_cast<int>(layout.width);
  image.height = static_cast<int>(layout.height);
  image.rgba.resize(std::size_t{layout.width} * layout.height * 4);
  // Direct layouts keep full sample precision; every other layout goes through libtiff's 8-bit
  // RGBA reader.
  if (layout.Direct()) {
    std::vector<float> samples;
    if (!ReadSamples(tif.get(), layout, samples))
      return Fail(error, path, TiffReason("damaged TIFF", messages));
    SamplesToRgba(samples, layout, image);
  } else if (!ReadViaRgba(tif.get(), layout, image)) {
    return Fail(error, path, TiffReason("unsupported or damaged TIFF", messages));
  }
  out = std::move(image);
  return true;
}

bool WriteTiff(const std::string& path, const FloatImage& image, std::string& error) {
  TiffMessages messages;
  TiffPtr tif = OpenTiff(path, "w", messages);
  if (!tif) return Fail(error, path, TiffReason("cannot create TIFF", messages));
  // Marks alpha as unassociated (straight), matching FloatImage.
  const std::uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
  TIFF* t = tif.get();
  // The && chain stops at the first tag libtiff rejects, leaving ok false so the row loop below is
  // skipped. Deflate uses the floating-point predictor, and TIFFDefaultStripSize chooses the rows
  // per strip.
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
            TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, 0));
  // libtiff may encode the scanline buffer in place, so each row is copied.
  const std::size_t perRow = std::size_t(image.width) * 4;
  std::vector<float> row(perRow);
  // Stops at the first row that fails to write.
  for (int y = 0; ok && y < image.height; ++y) {
    std::copy_n(image.rgba.begin() + static_cast<std::ptrdiff_t>(perRow * y), perRow, row.begin());
    ok = TIFFWriteScanline(t, row.data(), static_cast<std::uint32_t>(y), 0) >= 0;
  }
  // Flushes data and directory so write errors show up here; the reset that follows closes the
  // handle before any removal.
  ok = ok && TIFFFlush(t);
  tif.reset();
  if (ok) return true;
  // A failed write leaves a partial file, which is removed.
  std::remove(path.c_str());
  return Fail(error, path, TiffReason("cannot write TIFF", messages));
}

std::string LowerExtension(const std::string& path) {
  // Only '/' counts as a directory separator, and a dot before the last slash, as in "dir.d/file",
  // means no extension. The result keeps the dot and is lower-cased, so "a/b.PNG" gives ".png".
  const std::size_t dot = path.find_last_of('.');
  const std::size_t slash = path.find_last_of('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string ext = path.substr(dot);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext;
}

bool IsTiffSignature(const unsigned char* m) {
  // "II" marks little-endian and "MM" big-endian; 42 is classic TIFF and 43 is BigTIFF, stored in
  // the byte order named.
  const bool little = m[0] == 'I' && m[1] == 'I' && (m[2] == 42 || m[2] == 43) && m[3] == 0;
  const bool big = m[0] == 'M' && m[1] == 'M' && m[2] == 0 && (m[3] == 42 || m[3] == 43);
  return little || big;
}

}  // namespace

bool ReadImage(const std::string& path, FloatImage& out, std::string& error) {
  try {
    FilePtr file(std::fopen(path.c_str(), "rb"));
    if (!file) return Fail(error, path, SystemReason("cannot open file"));
    // Zeroed so that a short read leaves known bytes.
    unsigned char magic[8] = {};
    const std::size_t got = std::fread(magic, 1, sizeof magic, file.get());
    // PNG needs all 8 signature bytes; the stream is rewound because libpng reads the signature
    // itself from the start.
    if (got == sizeof magic && png_sig_cmp(magic, 0, sizeof magic) == 0) {
      std::rewind(file.get());
      return ReadPng(path, std::move(file), out, error);
    }
    // TIFF needs only 4 bytes; the stream is closed because libtiff opens the path itself.
    if (got >= 4 && IsTiffSignature(magic)) {
      file.reset();
      return ReadTiff(path, out, error);
    }
    // Tells a read error apart from a file that is only short or in another format.
    if (std::ferror(file.get())) return Fail(error, path, SystemReason("cannot read file"));
    if (got == 0) return Fail(error, path, "empty file");
    return Fail(error, path, "not a PNG or TIFF file");
  } catch (const std::bad_alloc&) {
    return Fail(error, path, "out of memory");
  }
}

bool WriteImage(const std::string& path, const FloatImage& image, std::string& error) {
  // The extension is checked first, so a bad name is reported before any problem with the image.
  const std::string ext = LowerExtension(path);
  const bool png = ext == ".png";
  if (!png && ext != ".tif" && ext != ".tiff") {
    const std::string what = ext.empty() ? "missing file extension" : "unsupported extension '" + ext + "'";
    return Fail(error, path, what + " (use .png, .tif or .tiff)");
  }
  // Width and height are confirmed positive before the casts to unsigned, and the buffer must
  // match exactly: a 2x3 image needs 24 values.
  if (image.width <= 0 || image.height <= 0 ||
      TooLarge(static_cast<std::uint64_t>(image.width), static_cast<std::uint64_t>(image.height)) ||
      image.rgba.size() != std::size_t(image.width) * std::size_t(image.height) * 4) {
    return Fail(error, path,
                "invalid image (" + std::to_string(image.width) + "x" + std::to_string(image.height) +
                    " with " + std::to_string(image.rgba.size()) + " values)");
  }
  try {
    return png ? WritePng(path, image, error) : WriteTiff(path, image, error);
  } catch (const std::bad_alloc&) {
    return Fail(error, path, "out of memory");
  }
}

}  // namespace host
