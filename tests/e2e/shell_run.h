// A temporary folder that goes with its owner, and shell lines run with their output kept, for
// the tests that run what the documentation tells a reader to type.
#pragma once

#include <stdlib.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>

namespace e2e {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "orbelo-docs-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder");
    path_ = pattern;
  }
  // Links are removed, not followed.
  ~TempDir() { std::filesystem::remove_all(path_); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline std::string Slurp(const std::filesystem::path& file) {
  std::ostringstream text;
  text << std::ifstream(file, std::ios::binary).rdbuf();
  return text.str();
}

// The exit code of a line run by sh with standard input from /dev/null (128 + signal when
// killed), and its standard output and error, which go through log.
inline std::pair<int, std::string> RunShell(const std::string& line, const std::filesystem::path& log) {
  const std::string shell = "(" + line + ") </dev/null >'" + log.string() + "' 2>&1";
  const int status = std::system(shell.c_str());
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return {code, Slurp(log)};
}

}  // namespace e2e
