#include "replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

namespace host {

ReplacingFile::ReplacingFile(std::string target) : target_(std::move(target)) {
  const std::size_t slash = target_.find_last_of('/');
  const std::string folder = slash == std::string::npos ? std::string() : target_.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? target_ : target_.substr(slash + 1);
  std::string pattern = folder + "." + name + ".XXXXXX";
  std::vector<char> text(pattern.begin(), pattern.end());
  text.push_back('\0');
  // mkstemp creates the file exclusively, so no other file of that name is ever replaced.
  const int fd = mkstemp(text.data());
  if (fd < 0) {
    reason_ = std::string("cannot write (") + std::strerror(errno) + ")";
    return;
  }
  // New files get the usual permissions rather than mkstemp's 0600.
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  close(fd);
  temp_.assign(text.data());
}

ReplacingFile::~ReplacingFile() {
  if (!committed_ && !temp_.empty()) std::remove(temp_.c_str());
}

bool ReplacingFile::Commit(std::string& error) {
  if (temp_.empty()) {
    error = reason_;
    return false;
  }
  const int fd = open(temp_.c_str(), O_RDONLY);
  const bool synced = fd >= 0 && fsync(fd) == 0;
  const int syncErrno = errno;
  if (fd >= 0) close(fd);
  if (!synced) {
    error = std::string("cannot write file (") + std::strerror(syncErrno) + ")";
    return false;
  }
  if (std::rename(temp_.c_str(), target_.c_str()) != 0) {
    error = std::string("cannot replace the file (") + std::strerror(errno) + ")";
    return false;
  }
  committed_ = true;
  return true;
}

}  // namespace host
