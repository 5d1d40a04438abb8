// Image files from anywhere: reading must never crash, a failure is one line naming the file
// and leaves the image alone, and a successful read is a complete RGBA raster (PNG samples
// within 0..1). A PNG the host's quick decoder takes must decode in libpng to the same bytes;
// inputs whose last byte is odd get their chunk CRCs mended first, so that mutations reach the
// image data instead of stopping at a CRC.
#include <fcntl.h>
#include <png.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <csetjmp>
#include <string>
#include <vector>

#include "image_io.h"
#include "png_decoder.h"
#include "scratch_dir.h"

namespace {

const fuzz::ScratchDir g_scratch("orbelo-fuzz-image");

[[noreturn]] void Finding(const std::string& what) {
  std::fprintf(stderr, "fuzz_image: %s\n", what.c_str());
  __builtin_trap();
}

bool IsPng(const std::uint8_t* data, std::size_t size) {
  static constexpr std::uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  return size >= sizeof kSignature && std::memcmp(data, kSignature, sizeof kSignature) == 0;
}

struct LibpngRead {
  std::vector<std::uint8_t> rgba;
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  std::vector<png_bytep> rows;
};

// libpng's decode of the file as RGBA bytes, with the transforms the host's libpng reader asks
// for; false where libpng fails. Nothing here has a destructor that the longjmp could skip.
bool DecodeWithLibpng(std::FILE* file, LibpngRead& read) {
  png_structp png = png_create_read_struct(
      PNG_LIBPNG_VER_STRING, nullptr, [](png_structp p, png_const_charp) { png_longjmp(p, 1); },
      [](png_structp, png_const_charp) {});
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_init_io(png, file);
  png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
  png_read_info(png, info);
  read.width = png_get_image_width(png, info);
  read.height = png_get_image_height(png, info);
  if (png_get_bit_depth(png, info) != 8) png_error(png, "not 8-bit");
  if ((png_get_color_type(png, info) & PNG_COLOR_MASK_ALPHA) == 0) png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
  png_set_expand(png);
  png_read_update_info(png, info);
  read.rgba.resize(std::size_t{read.width} * read.height * 4);
  read.rows.resize(read.height);
  for (png_uint_32 y = 0; y < read.height; ++y) read.rows[y] = read.rgba.data() + std::size_t{read.width} * 4 * y;
  png_read_image(png, read.rows.data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

std::vector<std::uint8_t> WithChunkCrcsMended(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> file(data, data + size);
  for (std::size_t at = 8; at + 12 <= file.size();) {
    const std::uint32_t length = (std::uint32_t{file[at]} << 24) | (std::uint32_t{file[at + 1]} << 16) |
                                 (std::uint32_t{file[at + 2]} << 8) | file[at + 3];
    if (length > file.size() - at - 12) break;
    const auto crc = static_cast<std::uint32_t>(crc32(0, file.data() + at + 4, length + 4));
    for (int i = 0; i < 4; ++i) file[at + 8 + length + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
    at += 12 + length;
  }
  return file;
}

void CompareQuickDecodeWithLibpng(const std::string& path, std::size_t size) {
  host::Image quick;
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) Finding("cannot open the input again");
  // As ReadImage bounds it: deflate never inflates more than 1032 times, and the file holds at
  // least its image data.
  const bool taken = host::DecodeCommonPng(fd, size, std::uint64_t{size} * 1032, host::kMaxImagePixels, quick);
  ::close(fd);
  if (!taken) return;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) Finding("cannot open the input again");
  LibpngRead read;
  const bool decoded = DecodeWithLibpng(file, read);
  std::fclose(file);
  if (!decoded) Finding("the quick decoder took a PNG libpng refuses");
  if (png_uint_32(quick.width) != read.width || png_uint_32(quick.height) != read.height ||
      !std::equal(read.rgba.begin(), read.rgba.end(), quick.rgba8.begin(), quick.rgba8.end()))
    Finding("the quick decoder and libpng disagree on a PNG's pixels");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> mended;
  if (IsPng(data, size) && (data[size - 1] & 1) != 0) {
    mended = WithChunkCrcsMended(data, size);
    data = mended.data();
  }
  const std::string path = g_scratch.Write("input", data, size);
  if (IsPng(data, size)) CompareQuickDecodeWithLibpng(path, size);
  host::FloatImage image;
  std::string error;
  if (!host::ReadImage(path, image, error)) {
    if (error.rfind(path + ": ", 0) != 0 || error.find_first_of("\r\n") != std::string::npos)
      Finding("a failed read must give one line starting with the file name, got: " + error);
    if (image.width != 0 || image.height != 0 || !image.rgba.empty()) Finding("a failed read changed the image");
    return 0;
  }
  if (image.width <= 0 || image.height <= 0 ||
      image.rgba.size() != static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4)
    Finding("image " + std::to_string(image.width) + "x" + std::to_string(image.height) + " holds " +
            std::to_string(image.rgba.size()) + " samples");
  // PNG samples are integers mapped to 0..1, and PNG alpha is never premultiplied.
  if (IsPng(data, size)) {
    for (std::size_t i = 0; i < image.rgba.size(); ++i) {
      const float v = image.rgba[i];
      if (!(v >= 0.0f && v <= 1.0f)) Finding("PNG sample " + std::to_string(i) + " is " + std::to_string(v));
    }
  }
  return 0;
}
