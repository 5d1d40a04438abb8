// Scene files from anywhere: loading must never crash, a failure is one line naming the file,
// and a loaded scene survives save, load, save unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "host.h"
#include "scratch_dir.h"

namespace {

const fuzz::ScratchDir g_scratch("orbelo-fuzz-scene");
std::unique_ptr<host::PluginModule> g_module;

[[noreturn]] void Finding(const std::string& what) {
  std::fprintf(stderr, "fuzz_scene: %s\n", what.c_str());
  __builtin_trap();
}

// Saves doc and answers the text written.
std::string Save(BaseDocument* doc, const std::string& path) {
  std::string error;
  if (!host::SaveScene(doc, path, error)) Finding("a loaded scene cannot be saved: " + error);
  return fuzz::ReadText(path);
}

// The first line where the two texts differ, both versions.
std::string FirstDifference(const std::string& a, const std::string& b) {
  std::size_t at = 0;
  while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
  const auto line = [at](const std::string& s) {
    const std::size_t begin = s.rfind('\n', at == 0 ? 0 : at - 1);
    const std::size_t from = begin == std::string::npos ? 0 : begin + 1;
    return s.substr(from, s.find('\n', from) - from);
  };
  return "first save: '" + line(a) + "', second save: '" + line(b) + "'";
}

void CheckErrorLine(const std::string& path, const std::string& error) {
  if (error.rfind(path + ": ", 0) != 0 || error.find_first_of("\r\n") != std::string::npos)
    Finding("a failed load must give one line starting with the file name, got: " + error);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  host::SetConsoleEcho(false);
  std::string error;
  g_module = host::PluginModule::Load(PLUGIN_FOLDER, 2023200, error);
  if (!g_module || !g_module->Start()) {
    std::fprintf(stderr, "fuzz_scene: cannot start the plug-in in %s: %s\n", PLUGIN_FOLDER, error.c_str());
    std::exit(1);
  }
  // End the plug-in before exit destroys the module's own statics: exit runs handlers in reverse
  // order of registration, and the module registered its statics when it loaded.
  std::atexit([] { g_module.reset(); });
  host::LoadDescriptionSymbols(PLUGIN_FOLDER);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The console keeps every line; across millions of inputs that would be the whole heap.
  host::ClearConsole();
  const std::string input = g_scratch.Write("input.json", data, size);
  const std::string firstPath = g_scratch.Path("first.json");
  std::string error;
  std::string first;
  {
    const host::DocumentPtr doc = host::LoadScene(input, error);
    if (!doc) {
      CheckErrorLine(input, error);
      return 0;
    }
    first = Save(doc.get(), firstPath);
  }
  const host::DocumentPtr again = host::LoadScene(firstPath, error);
  if (!again) Finding("a saved scene does not load again: " + error);
  const std::string second = Save(again.get(), g_scratch.Path("second.json"));
  if (first != second) Finding("saving the reloaded scene changes the file: " + FirstDifference(first, second));
  return 0;
}
