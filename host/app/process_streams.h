// What orbelo-host sets up before a verb runs and checks after it: the standard streams and
// the file-size limit.
#pragma once

namespace app {

// Ignores SIGXFSZ, so that a write past the file-size limit fails like one on a full disk,
// and holds a closed standard descriptor with a read-only placeholder: no file the program
// opens can take its number, and writes to it fail instead of landing in that file.
void PrepareProcess();

// The verb's exit code, or a failure after one line on stderr when standard output could
// not be written and flushed.
int CheckStandardOutput(int code);

}  // namespace app
