// Image files from anywhere: reading must never crash, a failure is one line naming the file
// and leaves the image alone, and a successful read is a complete RGBA raster (PNG samples
// within 0..1).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "image_io.h"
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = g_scratch.Write("input", data, size);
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
