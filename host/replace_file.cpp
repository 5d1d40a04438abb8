/*
 * Creates an empty temporary file next to the target under a random name, lets the caller write to
 * it, then flushes it and renames it over the target. The constructor makes the file, Commit syncs
 * and renames it, and the destructor deletes it unless Commit succeeded. A setup failure shows as
 * an empty TempPath, and its reason is returned later by Commit.
 */
#include "replace_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <utility>

namespace host {

ReplacingFile::ReplacingFile(std::string target) : target_(std::move(target)) {
  const std::size_t slash = target_.find_last_of('/');
  // A target of "/a/b.txt" gives folder "/a/" and name "b.txt", so a draw of 42 yields
  // "/a/.b.txt.0000002a". A target with no slash gives an empty folder, and the file lands in the
  // working directory.
  const std::string folder = slash == std::string::npos ? std::string() : target_.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? target_ : target_.substr(slash + 1);
  std::random_device random;
  // O_EXCL never takes over another file; the mode goes through the umask like any new file.
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(random()));
    const std::string candidate = folder + "." + name + "." + suffix;
    const int fd = open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      close(fd);
      temp_ = candidate;
      return;
    }
    // Only a name clash is retried. Any other error stops at once, and after 100 clashes errno is
    // still EEXIST.
    if (errno != EEXIST) break;
  }
  reason_ = std::string("cannot write (") + std::strerror(errno) + ")";
}

ReplacingFile::~ReplacingFile() {
  // A failed Commit leaves committed_ false, so its temporary file is deleted here.
  if (!committed_ && !temp_.empty()) std::remove(temp_.c_str());
}

bool ReplacingFile::Commit(std::string& error) {
  if (temp_.empty()) {
    error = reason_;
    return false;
  }
  // The constructor closed its descriptor, so the file is reopened only to fsync what the caller
  // wrote through TempPath.
  const int fd = open(temp_.c_str(), O_RDONLY);
  const bool synced = fd >= 0 && fsync(fd) == 0;
  // Saved before close, which may overwrite errno.
  const int syncErrno = errno;
  if (fd >= 0) close(fd);
  if (!synced) {
    error = std::string("cannot write file (") + std::strerror(syncErrno) + ")";
    return false;
  }
  // The temporary file sits in the target's own folder, so the rename replaces the target in one
  // step.
  if (std::rename(temp_.c_str(), target_.c_str()) != 0) {
    error = std::string("cannot replace the file (") + std::strerror(errno) + ")";
    return false;
  }
  // After the rename the temporary name no longer holds this content, so the destructor must not
  // remove it.
  committed_ = true;
  return true;
}

}  // namespace host
