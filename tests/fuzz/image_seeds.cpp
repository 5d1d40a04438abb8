// Writes small images in the forms the host itself writes (float RGBA TIFF, 8-bit RGBA PNG)
// into a folder, as fuzz seeds: the committed resources are all 8-bit.
// Usage: fuzz_image_seeds DIR
#include <cstdio>
#include <limits>
#include <string>

#include "image_io.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  // Values outside 0..1 and non-finite ones, which only the float form keeps.
  constexpr float kInf = std::numeric_limits<float>::infinity();
  constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
  host::FloatImage image;
  image.width = 3;
  image.height = 2;
  image.rgba = {0.0f, 0.25f, 0.5f, 1.0f,  1.0f, 0.0f, 0.0f, 0.5f, -1.5f, 2.0f, 1e6f, 0.0f,
                0.1f, 0.2f,  0.3f, 0.75f, kInf, 0.0f, 0.0f, 1.0f, kNan,  0.5f, 0.5f, 1.0f};
  std::string error;
  for (const char* name : {"float_rgba.tif", "rgba.png"}) {
    if (!host::WriteImage(dir + "/" + name, image, error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
  }
  return 0;
}
