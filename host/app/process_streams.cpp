/*
 * Before a verb runs, fills closed standard descriptors and ignores SIGXFSZ; afterwards, turns
 * output that could not be flushed into a reported failure.
 */
#include "process_streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "verbs.h"

namespace app {

void PrepareProcess() {
  std::signal(SIGXFSZ, SIG_IGN);
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    // Only a descriptor reported closed (EBADF) is filled.
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    const int placeholder = open("/dev/null", O_RDONLY);
    if (placeholder >= 0 && placeholder != fd) {
      dup2(placeholder, fd);
      close(placeholder);
    }
  }
}

int CheckStandardOutput(int code) {
  std::cout.flush();
  errno = 0;
  const bool flushed = std::fflush(stdout) == 0;
  const int flushErrno = errno;
  if (flushed && !std::ferror(stdout) && std::cout.good()) return code;
  std::string line = "orbelo-host: cannot write standard output";
  if (!flushed && flushErrno != 0) line += std::string(" (") + std::strerror(flushErrno) + ")";
  Report(line);
  // A nonzero code is kept; only success becomes kFailed.
  return code == 0 ? kFailed : code;
}

}  // namespace app
