#pragma once

#include <cstdint>

#include "image_io.h"

namespace host {

// Decodes the PNG layouts skies and renders come in, 8-bit RGB and RGBA without interlacing or
// transparency chunk, into what ReadImage gives for them, inflating with ISA-L instead of
// libpng's zlib: a large sky decodes in about half the time. Answers false, out untouched, for
// any other layout, for a size ReadImage refuses (more pixels than maxPixels, or more inflated
// bytes than maxInflated) and for a file not well formed throughout (each chunk's CRC, the
// zlib header and checksum, exactly the image's data, IEND): the caller then reads the file
// with libpng, which gives its pixels or the error as before.
bool DecodeCommonPng(int fd, std::uint64_t fileSize, std::uint64_t maxInflated, std::int64_t maxPixels, Image& out);

}  // namespace host
