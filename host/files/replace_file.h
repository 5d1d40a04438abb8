// Writing a file without ever leaving a half-written one behind: the content goes to a
// temporary name in the target's folder and is renamed over the target only once complete.
//
// What the target already is decides how it is written:
// - a regular file (also one reached through symbolic links, which stay as they are) is
//   replaced and keeps its permission bits, and its owner and group where the process may set
//   them; the set-user-id and set-group-id bits only where it kept both, as `cp -p` does; other
//   hard links to it keep the old content;
// - a FIFO or a character device (a pipe, a terminal, /dev/null) is written straight through:
//   it is never replaced or removed;
// - anything else (a folder, a socket, a block device) is refused.
//
// While a temporary file exists, SIGINT, SIGTERM and SIGHUP are only recorded (unless the
// process ignores them): the writer stops, the temporary is removed with the replacing file,
// and the signal then takes its course, so the old file stays and the process ends as the
// signal says. Only SIGKILL (or a crash) can still leave a temporary behind.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

namespace host {

// Whether one of those signals came while a temporary file existed; a writer's loop asks it
// and gives up, and Commit then refuses.
bool WriteInterrupted();

class SignalDeferral;

class ReplacingFile {
 public:
  explicit ReplacingFile(std::string target);
  // Removes the temporary file unless it was committed.
  ~ReplacingFile();
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;

  // The name to write to: "<folder>/.<name>.<8 hex digits>", or the target itself when that
  // is written straight through. Empty when there is none, with the reason in Reason().
  const std::string& TempPath() const { return temp_; }
  const std::string& Reason() const { return reason_; }
  // Flushes the temporary file to disk, gives it the replaced file's attributes and renames
  // it over the target; false with the reason in error (the target is then untouched).
  // Nothing to do for a target written straight through.
  bool Commit(std::string& error);

 private:
  bool CreateTemporary(const std::string& path, mode_t mode);
  bool KeepAttributes(int fd, std::string& error) const;

  std::string target_;
  std::unique_ptr<SignalDeferral> deferral_;  // while the temporary exists
  std::string temp_;
  std::string reason_;
  bool direct_ = false;
  bool committed_ = false;
  // The replaced file's attributes, when there was one.
  bool replacing_ = false;
  mode_t mode_ = 0;
  uid_t owner_ = 0;
  gid_t group_ = 0;
};

}  // namespace host
