#pragma once

#include <cstddef>
#include <cstdint>

#include "image_io.h"

namespace host {

// The most image data libpng is handed at once when the host reads with it
// (png_set_compression_buffer_size): after the image's last row libpng inflates at most the rest
// of such a piece before it reaches for more, where the host stops it.
inline constexpr std::size_t kLibpngDataPiece = 8192;

// Decodes the PNG layouts skies and renders come in, 8-bit RGB and RGBA without interlacing or
// transparency chunk, into what ReadImage gives for them, inflating with zlib as libpng does (so
// refusing exactly what it refuses), without libpng's per-row work. Answers false,
// out untouched, for any other layout, for a size ReadImage refuses (more pixels than maxPixels,
// or more inflated bytes than maxInflated) and for a file not well formed throughout (each
// chunk's CRC, the zlib stream, exactly the image's data, IEND): the caller then reads the file
// with libpng, which gives its pixels or the error as before. Image data past the last row is
// not inflated: a file with much of it is taken (libpng, reading the host's way, ignores it
// too), one with little is left to libpng.
bool DecodeCommonPng(int fd, std::uint64_t fileSize, std::uint64_t maxInflated, std::int64_t maxPixels, Image& out);

}  // namespace host
