// Opening a file the host reads: only regular files, so a FIFO or a device named by a scene
// or a command line can never block or feed endless data.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>

namespace host {

class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();
  int Get() const { return fd_; }
  int Release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// The file opened for reading, with its size; an empty descriptor with the reason ("not a
// regular file", or "cannot open (<system reason>)") otherwise.
UniqueFd OpenRegularFile(const std::string& path, std::uint64_t& size, std::string& reason);
// The same as a stdio stream for binary reading.
FilePtr OpenRegularStream(const std::string& path, std::string& reason);

}  // namespace host
