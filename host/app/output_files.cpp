#include "output_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>

#include "host.h"
#include "image_io.h"

namespace app {

std::string OutputNameProblem(const OutputFile& file) {
  const std::size_t slash = file.path.find_last_of('/');
  // "/x" lies in the root folder, "x" in the current one.
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : file.path.substr(0, slash);
  struct stat info {};
  const bool found = stat(folder.c_str(), &info) == 0;
  // Other failures (a folder that may not be searched) are the write's to report.
  if (!found && errno == ENOENT) return file.path + ": the folder " + folder + " does not exist";
  if (!found && errno == ENOTDIR) return file.path + ": a part of " + folder + " is not a folder";
  if (found && !S_ISDIR(info.st_mode)) return file.path + ": " + folder + " is not a folder";
  std::string error;
  if (file.image && !host::CheckImageName(file.path, error)) return error;
  return {};
}

bool IsStandardOutput(const std::string& path) {
  struct stat named {};
  struct stat out {};
  return stat(path.c_str(), &named) == 0 && fstat(STDOUT_FILENO, &out) == 0 && named.st_dev == out.st_dev &&
         named.st_ino == out.st_ino;
}

TextToStandardError::TextToStandardError() : cout_(std::cout.rdbuf(std::cerr.rdbuf())) {
  host::SetConsoleStream(stderr);
}

TextToStandardError::~TextToStandardError() {
  host::SetConsoleStream(stdout);
  std::cout.rdbuf(cout_);
}

}  // namespace app
