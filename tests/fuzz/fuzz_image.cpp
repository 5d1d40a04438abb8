// Image files from anywhere: reading must never crash, a failure is one line naming the file
// and leaves the image alone, and a successful read is a complete RGBA raster (PNG samples
// within 0..1). A PNG the host's quick decoder takes must be one the host's libpng reading takes,
// with the same bytes (one it leaves to libpng is fine either way);
// inputs whose last byte is odd get their chunk CRCs mended first, so that mutations reach the
// image data instead of stopping at a CRC.
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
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
  host::Image read;
  std::string error;
  if (!host::ReadPngWithLibpng(path, read, error)) Finding("the quick decoder took a PNG libpng refuses: " + error);
  if (read.width != quick.width || read.height != quick.height || read.rgba8 != quick.rgba8 ||
      read.hasAlpha != quick.hasAlpha)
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
