// Writes small images in the forms the host itself writes (float RGBA TIFF, 8-bit RGBA PNG)
// into a folder, as fuzz seeds: the committed resources are all 8-bit. Beside them, 1 x 1 PNGs
// whose one dynamic block has an incomplete prefix code, each of the three kinds zlib refuses,
// with their checksums right, and the same block with its codes complete. With a second folder,
// raw deflate streams for the inflater's target there too: a picture's rows deflated by zlib in
// each of its strategies, and the crafted blocks' deflate data (each after the piece-size byte).
// Usage: fuzz_image_seeds DIR [DEFLATE_DIR]
#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "crafted_png.h"
#include "image_io.h"

namespace {

bool Save(const std::string& path, const deflate_test::Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// Rows of a small RGBA picture with smooth parts, runs and noise: literals, short and long matches.
deflate_test::Bytes PictureRows() {
  deflate_test::Bytes rows;
  std::uint32_t state = 2463534242u;
  for (int y = 0; y < 32; ++y) {
    rows.push_back(static_cast<unsigned char>(y % 5));
    for (int x = 0; x < 64 * 4; ++x) {
      state ^= state << 13;
      state ^= state >> 17;
      state ^= state << 5;
      rows.push_back(static_cast<unsigned char>(x < 96 ? (x + y) & 0xff : x < 160 ? 7 : state >> 24));
    }
  }
  return rows;
}

deflate_test::Bytes RawDeflate(const deflate_test::Bytes& data, int level, int strategy) {
  z_stream z{};
  if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy) != Z_OK) return {};
  deflate_test::Bytes out(deflateBound(&z, static_cast<uLong>(data.size())));
  z.next_in = const_cast<unsigned char*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

bool SaveDeflateSeeds(const std::string& dir) {
  const deflate_test::Bytes rows = PictureRows();
  bool saved = true;
  const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
  for (int level : {0, 1, 6, 9}) {
    for (int strategy : strategies) {
      deflate_test::Bytes seed = {static_cast<unsigned char>(level + strategy)};
      const deflate_test::Bytes stream = RawDeflate(rows, level, strategy);
      seed.insert(seed.end(), stream.begin(), stream.end());
      saved = Save(dir + "/zlib_" + std::to_string(level) + "_" + std::to_string(strategy), seed) && saved;
    }
  }
  // The crafted zlib streams without their two header bytes and four checksum bytes.
  auto crafted = [&](const std::string& name, const deflate_test::DynamicBlock& block) {
    const deflate_test::Bytes stream = deflate_test::ZlibStream(block, deflate_test::WhitePixelRows());
    deflate_test::Bytes seed = {0};
    seed.insert(seed.end(), stream.begin() + 2, stream.end() - 4);
    saved = Save(dir + "/" + name, seed) && saved;
  };
  crafted("complete_codes", deflate_test::WhitePixelBlock());
  for (const deflate_test::IncompleteCode& c : deflate_test::IncompleteCodes()) crafted(std::string("incomplete_") + c.name, c.block);
  return saved;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: %s DIR [DEFLATE_DIR]\n", argv[0]);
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
    return Save(dir + "/" + name, deflate_test::OnePixelPng(deflate_test::ZlibStream(block, deflate_test::WhitePixelRows())));
  };
  bool saved = save("complete_codes.png", deflate_test::WhitePixelBlock());
  for (const deflate_test::IncompleteCode& c : deflate_test::IncompleteCodes())
    saved = save(std::string("incomplete_") + c.name + ".png", c.block) && saved;
  if (!saved) {
    std::fprintf(stderr, "cannot write the PNG seeds into %s\n", dir.c_str());
    return 1;
  }
  if (argc == 3 && !SaveDeflateSeeds(argv[2])) {
    std::fprintf(stderr, "cannot write the deflate seeds into %s\n", argv[2]);
    return 1;
  }
  return 0;
}
