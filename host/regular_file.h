// Opening a file the host reads: only regular files, so a FIFO or a device named by a scene
// or a command line can never block or feed endless data.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

namespace host {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// The file opened for binary reading; null with the reason ("not a regular file", or the
// system's reason) when it is missing, unreadable or not a regular file.
FilePtr OpenRegularFile(const std::string& path, std::string& reason);

}  // namespace host
