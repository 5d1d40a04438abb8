// The files a verb writes, known from its command line: their names are checked before any
// work, and naming standard output keeps that stream for the file's data alone.
#pragma once

#include <CLI/CLI.hpp>

#include <iosfwd>
#include <memory>
#include <streambuf>
#include <string>
#include <vector>

namespace app {

struct OutputFile {
  std::string path;  // empty: the option was not given
  bool image = false;
};

// Empty when the file's folder exists and is a folder and an image's name has an extension
// the image writer takes; else the reason as one line naming the file.
std::string OutputNameProblem(const OutputFile& file);

// Whether the name stands for the file open as standard output (a pipe, a terminal, a file
// the shell redirected to), as /dev/stdout does.
bool IsStandardOutput(const std::string& path);

// While it lives, everything the program prints on stdout (console lines, user-interface
// requests, listings, "wrote" lines) goes to stderr instead.
class TextToStandardError {
 public:
  TextToStandardError();
  ~TextToStandardError();
  TextToStandardError(const TextToStandardError&) = delete;
  TextToStandardError& operator=(const TextToStandardError&) = delete;

 private:
  std::streambuf* cout_;
};

}  // namespace app
