// Writes small images in the forms the host itself writes (float RGBA TIFF, 8-bit RGBA PNG)
// into a folder, as fuzz seeds: the committed resources are all 8-bit. Beside them, 1 x 1 PNGs
// whose one dynamic block has an incomplete prefix code, each of the three kinds zlib refuses,
// with their checksums right, and the same block with its codes complete.
// Usage: fuzz_image_seeds DIR
#include <cstdio>
#include <fstream>
#include <limits>
#include <string>

#include "crafted_png.h"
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
  auto save = [&](const std::string& name, const deflate_test::DynamicBlock& block) {
    const deflate_test::Bytes file =
        deflate_test::OnePixelPng(deflate_test::ZlibStream(block, deflate_test::WhitePixelRows()));
    std::ofstream out(dir + "/" + name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    return static_cast<bool>(out);
  };
  bool saved = save("complete_codes.png", deflate_test::WhitePixelBlock());
  for (const deflate_test::IncompleteCode& c : deflate_test::IncompleteCodes())
    saved = save(std::string("incomplete_") + c.name + ".png", c.block) && saved;
  if (!saved) {
    std::fprintf(stderr, "cannot write the PNG seeds into %s\n", dir.c_str());
    return 1;
  }
  return 0;
}
