// The host console: every GePrint line is kept (for tests) and echoed to the console
// stream. Render threads may print, so the lines are guarded.
#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "host.h"
#include "printable.h"

namespace {

struct Console {
  std::mutex mutex;
  std::vector<std::string> lines;
  std::atomic<bool> echo{true};
  std::atomic<std::FILE*> stream{stdout};
};
// Never destroyed: modules and nodes torn down at exit may still print.
Console& TheConsole() {
  static auto* console = new Console;
  return *console;
}

}  // namespace

void GePrint(const String& text) {
  Console& c = TheConsole();
  std::lock_guard lock(c.mutex);
  c.lines.push_back(text.GetStdString());
  if (c.echo) {
    // One console line stays one line, whatever bytes a plug-in put in it.
    const std::string shown = host::Printable(text.GetStdString());
    std::FILE* stream = c.stream;
    std::fwrite(shown.data(), 1, shown.size(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
  }
}

namespace host {

const std::vector<std::string>& ConsoleLines() { return TheConsole().lines; }

void ClearConsole() {
  Console& c = TheConsole();
  std::lock_guard lock(c.mutex);
  c.lines.clear();
}

void SetConsoleEcho(bool echo) { TheConsole().echo = echo; }

bool ConsoleEcho() { return TheConsole().echo; }

void SetConsoleStream(std::FILE* stream) { TheConsole().stream = stream; }

std::FILE* ConsoleStream() { return TheConsole().stream; }

}  // namespace host
