// Writing a file without ever leaving a half-written one behind: the content goes to a
// temporary name in the target's folder and is renamed over the target only once complete.
#pragma once

#include <string>

namespace host {

class ReplacingFile {
 public:
  explicit ReplacingFile(std::string target);
  // Removes the temporary file unless it was committed.
  ~ReplacingFile();
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;

  // The name to write to: "<folder>/.<name>.<8 hex digits>". Empty when none could be made,
  // with the reason in Reason().
  const std::string& TempPath() const { return temp_; }
  const std::string& Reason() const { return reason_; }
  // Flushes the temporary file to disk and renames it over the target; false with the
  // reason in error (the target is then untouched).
  bool Commit(std::string& error);

 private:
  std::string target_;
  std::string temp_;
  std::string reason_;
  bool committed_ = false;
};

}  // namespace host
