#include "regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace host {

FilePtr OpenRegularFile(const std::string& path, std::string& reason) {
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; fstat then checks what
  // was really opened, so a file swapped in after a check cannot slip through.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    reason = std::string("cannot open (") + std::strerror(errno) + ")";
    return nullptr;
  }
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    reason = S_ISDIR(info.st_mode) ? "cannot open (Is a directory)" : "cannot open (not a regular file)";
    close(fd);
    return nullptr;
  }
  // Regular files never block; reading goes back to blocking mode for plain stdio use.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  FilePtr file(fdopen(fd, "rb"));
  if (!file) {
    reason = std::string("cannot open (") + std::strerror(errno) + ")";
    close(fd);
  }
  return file;
}

}  // namespace host
