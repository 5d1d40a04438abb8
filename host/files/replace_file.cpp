#include "replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <mutex>
#include <random>
#include <utility>

namespace host {
namespace {

// As many links as the kernel itself follows in one path.
constexpr int kMaxLinks = 40;

std::string SystemReason(const char* what, int error) { return std::string(what) + " (" + std::strerror(error) + ")"; }

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The name the chain of symbolic links at path ends in, so that the file it names is the one
// replaced and the links stay; the name itself when it is no link.
std::string FollowLinks(std::string path) {
  for (int hop = 0; hop < kMaxLinks; ++hop) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) break;
    std::string next(PATH_MAX, '\0');
    const ssize_t length = readlink(path.c_str(), next.data(), next.size());
    if (length <= 0 || std::size_t(length) >= next.size()) break;
    next.resize(std::size_t(length));
    path = next.front() == '/' ? next : FolderOf(path) + next;
  }
  return path;
}

constexpr int kDeferredSignals[] = {SIGINT, SIGTERM, SIGHUP};

volatile std::sig_atomic_t g_caught = 0;

extern "C" void RecordSignal(int signal) { g_caught = signal; }

}  // namespace

bool WriteInterrupted() { return g_caught != 0; }

// Records the deferred signals from the first replacing file that makes a temporary until the
// last one is gone, then puts back what the process had and raises the signal that came.
class SignalDeferral {
 public:
  SignalDeferral() {
    const std::lock_guard lock(mutex_);
    if (depth_++ > 0) return;
    for (std::size_t i = 0; i < std::size(kDeferredSignals); ++i) {
      sigaction(kDeferredSignals[i], nullptr, &previous_[i]);
      // An ignored signal (a hang-up under nohup) stays ignored.
      if (!(previous_[i].sa_flags & SA_SIGINFO) && previous_[i].sa_handler == SIG_IGN) continue;
      struct sigaction record {};
      record.sa_handler = RecordSignal;
      sigfillset(&record.sa_mask);
      record.sa_flags = SA_RESTART;
      sigaction(kDeferredSignals[i], &record, nullptr);
    }
  }
  ~SignalDeferral() {
    int caught = 0;
    {
      const std::lock_guard lock(mutex_);
      if (--depth_ > 0) return;
      for (std::size_t i = 0; i < std::size(kDeferredSignals); ++i) {
        sigaction(kDeferredSignals[i], &previous_[i], nullptr);
      }
      caught = g_caught;
      g_caught = 0;
    }
    // Outside the lock: a handler of the process's own may write files too.
    if (caught != 0) std::raise(caught);
  }
  SignalDeferral(const SignalDeferral&) = delete;
  SignalDeferral& operator=(const SignalDeferral&) = delete;

 private:
  static inline std::mutex mutex_;
  static inline int depth_ = 0;
  static inline struct sigaction previous_[std::size(kDeferredSignals)] = {};
};

ReplacingFile::ReplacingFile(std::string target) : target_(std::move(target)) {
  struct stat info {};
  if (stat(target_.c_str(), &info) != 0) {
    if (errno != ENOENT) {
      reason_ = SystemReason("cannot write", errno);
      return;
    }
    // A new file; through a dangling link, the one the link names.
    target_ = FollowLinks(target_);
    CreateTemporary(target_, 0666);
    return;
  }
  if (S_ISFIFO(info.st_mode) || S_ISCHR(info.st_mode)) {
    direct_ = true;
    temp_ = target_;
    return;
  }
  if (!S_ISREG(info.st_mode)) {
    reason_ = "not a regular file";
    return;
  }
  replacing_ = true;
  mode_ = info.st_mode & 07777;
  owner_ = info.st_uid;
  group_ = info.st_gid;
  target_ = FollowLinks(target_);
  // Private until Commit gives it the replaced file's bits.
  CreateTemporary(target_, 0600);
}

bool ReplacingFile::CreateTemporary(const std::string& path, mode_t mode) {
  // From before the temporary exists, so no signal can leave it behind.
  deferral_ = std::make_unique<SignalDeferral>();
  const std::string folder = FolderOf(path);
  const std::string name = path.substr(folder.size());
  std::random_device random;
  // O_EXCL never takes over another file.
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(random()));
    const std::string candidate = folder + "." + name + "." + suffix;
    const int fd = open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) {
      close(fd);
      temp_ = candidate;
      return true;
    }
    if (errno != EEXIST) break;
  }
  reason_ = SystemReason("cannot write", errno);
  deferral_.reset();
  return false;
}

ReplacingFile::~ReplacingFile() {
  if (!committed_ && !direct_ && !temp_.empty()) std::remove(temp_.c_str());
  deferral_.reset();
}

bool ReplacingFile::KeepAttributes(int fd, std::string& error) const {
  // Best effort: only a privileged process may give a file away, though the group alone may
  // still be allowed. A set-id bit would hand the old owner's or group's rights to whoever now
  // owns the file, so it stays only where both were kept. The permission bits come last, as a
  // change of owner clears the set-id bits.
  const bool owned = fchown(fd, owner_, group_) == 0;
  [[maybe_unused]] const bool grouped = owned || fchown(fd, static_cast<uid_t>(-1), group_) == 0;
  const mode_t mode = owned ? mode_ : mode_ & ~mode_t(S_ISUID | S_ISGID);
  if (fchmod(fd, mode) != 0) {
    error = SystemReason("cannot set the file's permissions", errno);
    return false;
  }
  return true;
}

bool ReplacingFile::Commit(std::string& error) {
  if (temp_.empty()) {
    error = reason_;
    return false;
  }
  if (WriteInterrupted()) {
    error = "interrupted";
    return false;
  }
  if (direct_) {
    committed_ = true;
    return true;
  }
  const int fd = open(temp_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = SystemReason("cannot write file", errno);
    return false;
  }
  const bool kept = !replacing_ || KeepAttributes(fd, error);
  const bool synced = kept && fsync(fd) == 0;
  const int syncErrno = errno;
  close(fd);
  if (!kept) return false;
  if (!synced) {
    error = SystemReason("cannot write file", syncErrno);
    return false;
  }
  // Flushing a large file takes a while; a signal meanwhile still keeps the old file.
  if (WriteInterrupted()) {
    error = "interrupted";
    return false;
  }
  if (std::rename(temp_.c_str(), target_.c_str()) != 0) {
    error = SystemReason("cannot replace the file", errno);
    return false;
  }
  committed_ = true;
  return true;
}

}  // namespace host
