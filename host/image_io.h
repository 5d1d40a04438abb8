#pragma once

#include <string>
#include <vector>

namespace host {

// Linear RGBA pixels, straight (not premultiplied) alpha.
struct FloatImage {
  int width = 0;
  int height = 0;
  std::vector<float> rgba;  // width * height * 4, row-major from the top
};

// Reads a PNG or TIFF file, recognised by its signature. Integer samples map
// to 0..1, float TIFF samples are kept as they are, gray is replicated to RGB
// and a missing alpha channel reads as 1. On failure answers false and sets
// error to one line naming the file and the reason.
bool ReadImage(const std::string& path, FloatImage& out, std::string& error);

// Writes by extension: .png as 8-bit RGBA (clamped to 0..1, rounded),
// .tif/.tiff as 32-bit float RGBA (values kept exactly). Any other extension
// answers false with an error line.
bool WriteImage(const std::string& path, const FloatImage& image, std::string& error);

}  // namespace host
