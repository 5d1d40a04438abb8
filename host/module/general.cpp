// General host services: files, events, running state, string tables and description symbols.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "attributes.h"
#include "host.h"

namespace {

// Counts EventAdd calls; EventAddCount reads it.
std::atomic<Int32> g_eventCount{0};
// One flag per CHECKISRUNNING value 0 to 3, all false at start.
std::array<std::atomic<bool>, 4> g_running{};

// Maps a value to its flag, or to null for any value outside the array; a negative value converts
// to a huge size_t and fails the same check.
std::atomic<bool>* RunningFlag(CHECKISRUNNING what) {
  const auto i = static_cast<size_t>(what);
  return i < g_running.size() ? &g_running[i] : nullptr;
}

// Reads a JSON file; a discarded value when it is missing or damaged.
nlohmann::json ReadJson(const std::filesystem::path& path) {
  std::ifstream in(path);
  // A missing or unreadable file gives the same discarded value as a parse failure.
  if (!in) return nlohmann::json(nlohmann::json::value_t::discarded);
  // With exceptions disabled, parse returns a discarded value on bad JSON instead of throwing.
  return nlohmann::json::parse(in, nullptr, false);
}

// Symbols of the loaded plug-in's descriptions.
std::map<std::string, Int32>& PluginSymbols() {
  // LoadDescriptionSymbols replaces it as a whole, and LookupSymbol checks it before HostSymbols.
  static std::map<std::string, Int32> symbols;
  return symbols;
}

const std::map<std::string, Int32>& HostSymbols() {
  static const std::map<std::string, Int32> symbols{
      {"HOST_RENDER_WIDTH", HOST_RENDER_WIDTH},
      {"HOST_RENDER_HEIGHT", HOST_RENDER_HEIGHT},
      {"HOST_RENDER_FRAMERATE", HOST_RENDER_FRAMERATE},
      {"HOST_RENDER_ALPHA", HOST_RENDER_ALPHA},
      {"HOST_RENDER_STEREO", HOST_RENDER_STEREO},
      {"HOST_RENDER_SAMPLES", host::HOST_RENDER_SAMPLES},
      {"CAMERA_FOCUS", CAMERA_FOCUS},
      {"CAMERA_APERTURE", CAMERA_APERTURE},
      {"HOST_CAMERA_STEREO_MODE", HOST_CAMERA_STEREO_MODE},
      {"HOST_CAMERA_EYE_SEPARATION", HOST_CAMERA_EYE_SEPARATION},
      {"HOST_CAMERA_STEREO_PLACEMENT", HOST_CAMERA_STEREO_PLACEMENT},
      {"HOST_CAMERA_ZERO_PARALLAX", HOST_CAMERA_ZERO_PARALLAX},
      {"SKY_IMAGE", host::SKY_IMAGE},
      {"PRIM_SPHERE_RADIUS", host::PRIM_SPHERE_RADIUS},
      {"PRIM_CUBE_SIZE", host::PRIM_CUBE_SIZE},
      {"OBJ_COLOR", host::OBJ_COLOR},
      {"OBJ_CHECKER", host::OBJ_CHECKER},
      {"OBJ_CHECKER_COLOR", host::OBJ_CHECKER_COLOR},
      {"OBJ_CHECKER_SIZE", host::OBJ_CHECKER_SIZE},
      {"SHADER_COLOR", host::SHADER_COLOR},
      {"GRADIENT_TOP", host::GRADIENT_TOP},
      {"GRADIENT_BOTTOM", host::GRADIENT_BOTTOM},
      {"SHADER_FILE", host::SHADER_FILE},
  };
  return symbols;
}

}  // namespace

Bool GeFExist(const Filename& name, Bool isDirectory) {
  std::error_code ec;
  const std::filesystem::path path(name.GetStdString());
  // The error_code overloads answer false for missing or inaccessible paths instead of throwing.
  return isDirectory ? std::filesystem::is_directory(path, ec) : std::filesystem::is_regular_file(path, ec);
}

// The event id is ignored; only the count is kept.
void EventAdd(Int32) { ++g_eventCount; }

Bool CheckIsRunning(CHECKISRUNNING type) {
  const auto* flag = RunningFlag(type);
  return flag && flag->load();
}

Bool GeResource::Init(const Filename& path) {
  // Cleared first, so any failure below leaves the table empty rather than partly loaded.
  strings_.clear();
  const nlohmann::json table = ReadJson(std::filesystem::path(path.GetStdString()) / "strings.json");
  if (!table.is_object()) return false;
  std::map<Int32, String> strings;
  for (const auto& [key, value] : table.items()) {
    if (!value.is_string()) return false;
    size_t used = 0;
    Int32 id = 0;
    // Keys must be whole decimal integers: stoi throws on non-numbers and out-of-range values, and
    // the used check catches trailing text such as "12a". Any bad key or non-string value fails
    // the whole table.
    try {
      id = std::stoi(key, &used);
    } catch (const std::exception&) {
      return false;
    }
    if (used != key.size()) return false;
    strings[id] = String(value.get<std::string>());
  }
  strings_ = std::move(strings);
  return true;
}

String GeResource::LoadString(Int32 id) const {
  const auto it = strings_.find(id);
  // An unknown id gives an empty String.
  return it == strings_.end() ? String() : it->second;
}

namespace host {

Int32 EventAddCount() { return g_eventCount.load(); }

void SetRunning(CHECKISRUNNING what, bool running) {
  // Values with no flag are ignored.
  if (auto* flag = RunningFlag(what)) flag->store(running);
}

void LoadDescriptionSymbols(const std::string& pluginFolder) {
  LoadDescriptions(pluginFolder);
  auto& symbols = PluginSymbols();
  symbols.clear();
  std::error_code ec;
  const std::filesystem::path dir = std::filesystem::path(pluginFolder) / "res" / "description";
  std::vector<std::filesystem::path> files;
  // A missing folder sets ec and yields no entries, which leaves the table empty.
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    if (entry.path().extension() == ".json") files.push_back(entry.path());
  }
  // A fixed order, so a symbol defined twice always resolves the same way.
  std::sort(files.begin(), files.end());
  for (const auto& file : files) {
    const nlohmann::json description = ReadJson(file);
    // Files that are not objects with an "elements" array are skipped, and so are elements without
    // an integer id and a string symbol.
    if (!description.is_object() || !description.contains("elements") || !description["elements"].is_array()) continue;
    for (const auto& element : description["elements"]) {
      if (!element.is_object()) continue;
      const auto id = element.find("id");
      const auto symbol = element.find("symbol");
      if (id == element.end() || symbol == element.end() || !id->is_number_integer() || !symbol->is_string()) continue;
      // A later file in sorted order, or a later element, overwrites an earlier definition of the
      // same symbol.
      symbols[symbol->get<std::string>()] = id->get<Int32>();
    }
  }
}

std::optional<Int32> LookupSymbol(const std::string& symbol) {
  // Plug-in symbols shadow host symbols of the same name.
  if (const auto it = PluginSymbols().find(symbol); it != PluginSymbols().end()) return it->second;
  if (const auto it = HostSymbols().find(symbol); it != HostSymbols().end()) return it->second;
  return std::nullopt;
}

}  // namespace host
