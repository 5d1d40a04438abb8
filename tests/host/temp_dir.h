/*
 * Makes a unique folder under the system temporary directory with mkdtemp and removes it, with
 * everything in it, when the object is destroyed, ignoring errors. If mkdtemp fails the path stays
 * empty and nothing is removed. Copying is deleted so that no two owners remove the same folder.
 * Write creates any missing parent folders before writing.
 */
#pragma once

// A folder of the test's own under the system's temporary folder, removed with all it holds.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace host_test {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "orbelo_test_XXXXXX").string();
    path_ = mkdtemp(pattern.data()) ? pattern : std::string();
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  std::string File(const char* name) const { return (path_ / name).string(); }
  void Write(const std::filesystem::path& relative, const std::string& text) const {
    std::filesystem::create_directories((path_ / relative).parent_path());
    std::ofstream(path_ / relative) << text;
  }

 private:
  std::filesystem::path path_;
};

}  // namespace host_test
