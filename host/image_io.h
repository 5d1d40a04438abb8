#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace host {

// Linear RGBA pixels, straight (not premultiplied) alpha.
struct FloatImage {
  int width = 0;
  int height = 0;
  std::vector<float> rgba;  // width * height * 4, row-major from the top
};

// The largest image the host reads, writes or renders: 2^28 pixels (16384 x 16384, 4 GiB as
// float RGBA), and no side longer than 65536. Check a size here before allocating for it.
inline constexpr std::int64_t kMaxImagePixels = std::int64_t{1} << 28;
inline constexpr std::int64_t kMaxImageSide = 65536;

// Empty when a width x height image (both positive) is within the limits above, else the
// reason, such as "100000x100000 pixels exceed the limit of 268435456 pixels (65536 per side)".
std::string ImageSizeProblem(std::int64_t width, std::int64_t height);


// Reads a PNG or TIFF file, recognised by its signature. Integer samples map
// to 0..1, float TIFF samples are kept as they are, gray is replicated to RGB
// and a missing alpha channel reads as 1. Anything but a regular file is refused
// without waiting on it, and so is a size the file's data cannot hold or one beyond
// the limits above. On failure answers false and sets error to one line naming the
// file and the reason; out is then untouched.
bool ReadImage(const std::string& path, FloatImage& out, std::string& error);

// Writes by extension: .png as 8-bit RGBA (clamped to 0..1, rounded),
// .tif/.tiff as 32-bit float RGBA (values kept exactly). Any other extension
// answers false with an error line. The file is replaced only once it is complete,
// so a failed write leaves the previous file as it was.
bool WriteImage(const std::string& path, const FloatImage& image, std::string& error);

}  // namespace host
