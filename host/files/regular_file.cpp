/*
 * Opens a path for reading only when it names a regular file. stat screens the name first, then a
 * non-blocking open and fstat check the file actually opened, and blocking mode is restored.
 * OpenRegularStream wraps that descriptor in a stdio stream, and UniqueFd still closes it on every
 * failure.
 */
#include "regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace host {
namespace {

// Reads errno when called, so it must run before any other call can change errno.
std::string SystemReason(const char* what) { return std::string(what) + " (" + std::strerror(errno) + ")"; }

}  // namespace

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) close(fd_);
}

UniqueFd OpenRegularFile(const std::string& path, std::uint64_t& size, std::string& reason) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) {
    reason = SystemReason("cannot open");
    return UniqueFd();
  }
  if (!S_ISREG(info.st_mode)) {
    reason = "not a regular file";
    return UniqueFd();
  }
  // Opened without waiting and checked again, so that a FIFO swapped in after the first
  // check cannot block either.
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.Get() < 0) {
    reason = SystemReason("cannot open");
    return UniqueFd();
  }
  if (fstat(fd.Get(), &info) != 0) {
    reason = SystemReason("cannot read");
    return UniqueFd();
  }
  if (!S_ISREG(info.st_mode)) {
    reason = "not a regular file";
    return UniqueFd();
  }
  // Clears O_NONBLOCK again so that later reads wait for data as usual.
  const int flags = fcntl(fd.Get(), F_GETFL);
  if (flags < 0 || fcntl(fd.Get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    reason = SystemReason("cannot read");
    return UniqueFd();
  }
  // The size comes from fstat of the opened descriptor, not from the first stat of the name.
  size = static_cast<std::uint64_t>(info.st_size);
  return fd;
}

FilePtr OpenRegularStream(const std::string& path, std::string& reason) {
  std::uint64_t size = 0;
  UniqueFd fd = OpenRegularFile(path, size, reason);
  if (fd.Get() < 0) return nullptr;
  FilePtr file(fdopen(fd.Get(), "rb"));
  if (!file) {
    reason = SystemReason("cannot open");
    return nullptr;
  }
  // Once fdopen succeeds the stream owns the descriptor, so releasing it keeps UniqueFd from
  // closing it a second time.
  fd.Release();
  return file;
}

}  // namespace host
