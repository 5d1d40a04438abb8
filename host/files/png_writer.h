// Writing 8-bit PNG files: rows are filtered and compressed in strips that each make a deflate
// stream of their own, joined with full flushes into the file's one zlib stream, so strips can
// be compressed on several threads at once.
#pragma once

#include <cstdio>
#include <string>

#include "image_io.h"

namespace host {

// Encodes image into file as 8-bit PNG (clamped to 0..1, NaN as 0, rounded half up). Rows in
// memory (image.inMemory) are compressed in parallel on the caller's worker threads
// (ParallelFor), and an image whose every pixel is opaque is written as RGB; other rows are
// asked for once each, from the top, and written as RGBA. False with reason set when a row
// is missing ("no pixels for row N"), deflate fails or a signal stops the write
// ("interrupted", see WriteInterrupted); a failed write leaves ferror(file) set.
bool EncodePng(std::FILE* file, const ImageRows& image, std::string& reason);

}  // namespace host
