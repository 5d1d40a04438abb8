// Descriptions: the plug-in's description resources (res/description/*.json) read into
// element lists, and Description's loading and property lookup.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

#include <nlohmann/json.hpp>

#include "attributes.h"
#include "host.h"

namespace {

using Json = nlohmann::json;
using Elements = std::vector<std::pair<DescID, BaseContainer>>;

// Maps a resource file's stem to its elements, guarded by the mutex. LoadDescriptions replaces the
// whole map, and LoadDescription copies one entry out of it.
struct Resources {
  std::mutex mutex;
  std::map<std::string, Elements> byName;
};
Resources& TheResources() {
  // Allocated once and never deleted.
  static auto* resources = new Resources;
  return *resources;
}

// The names the JSON "type" field may hold. Any other name, or a non-string type, makes the
// element malformed.
constexpr std::pair<const char*, Int32> kTypes[] = {
    {"PLUGIN", DTYPE_PLUGIN},       {"GROUP", DTYPE_GROUP},
    {"BUTTON", DTYPE_BUTTON},       {"STATICTEXT", DTYPE_STATICTEXT},
    {"BOOL", DTYPE_BOOL},           {"LONG", DTYPE_LONG},
    {"REAL", DTYPE_REAL},           {"VECTOR", DTYPE_VECTOR},
    {"STRING", DTYPE_STRING},       {"FILENAME", DTYPE_FILENAME},
    {"TIME", DTYPE_TIME},           {"LINK", DTYPE_BASELISTLINK},
    {"BITMAPBUTTON", HOST_DTYPE_BITMAPBUTTON},
};

std::optional<Int32> TypeId(const Json& type) {
  if (!type.is_string()) return std::nullopt;
  for (const auto& [name, id] : kTypes) {
    if (type == name) return id;
  }
  return std::nullopt;
}

// Only a numeric value is stored, as a Float. A missing or non-numeric key leaves the property
// unset and does not reject the element.
void SetNumber(BaseContainer& props, Int32 property, const Json& element, const char* key) {
  const auto it = element.find(key);
  if (it != element.end() && it->is_number()) props.SetFloat(property, it->get<Float>());
}

// One element's property container; nothing when the element is malformed.
std::optional<std::pair<DescID, BaseContainer>> ReadElement(const Json& e, const std::map<std::string, Int32>& groups) {
  // An element must be an object with an integer id, or it is rejected.
  if (!e.is_object() || !e.contains("id") || !e["id"].is_number_integer()) return std::nullopt;
  const auto type = TypeId(e.value("type", Json()));
  if (!type) return std::nullopt;
  BaseContainer props;
  props.SetInt32(HOST_DESC_DTYPE, *type);
  if (e.contains("symbol") && e["symbol"].is_string())
    props.SetString(host::HOST_DESC_SYMBOL, String(e["symbol"].get<std::string>()));
  if (e.contains("label") && e["label"].is_string()) props.SetString(DESC_NAME, String(e["label"].get<std::string>()));
  SetNumber(props, DESC_MIN, e, "min");
  SetNumber(props, DESC_MAX, e, "max");
  SetNumber(props, DESC_STEP, e, "step");
  if (e.contains("unit") && e["unit"].is_string()) props.SetString(DESC_UNIT, String(e["unit"].get<std::string>()));
  if (e.contains("gui") && e["gui"].is_string()) props.SetString(DESC_CUSTOMGUI, String(e["gui"].get<std::string>()));
  // The parent must be a string naming a GROUP symbol collected by ReadResource. For example,
  // "parent": "Main" is rejected when no GROUP has symbol "Main".
  if (e.contains("parent")) {
    const auto group = e["parent"].is_string() ? groups.find(e["parent"].get<std::string>()) : groups.end();
    if (group == groups.end()) return std::nullopt;
    props.SetInt32(DESC_PARENTGROUP, group->second);
  }
  // The open flag is stored as -1 for true and 0 for false.
  if (e.contains("open") && e["open"].is_boolean()) props.SetInt32(HOST_DESC_GROUP_OPEN, e["open"].get<bool>() ? -1 : 0);
  if (e.contains("hidden") && e["hidden"].is_boolean()) props.SetBool(DESC_HIDE, e["hidden"].get<bool>());
  // Each key is read with stoi, so {"3": "High"} stores "High" under 3. A key stoi cannot read, or
  // one out of int range, throws and rejects the element, as does a non-string label.
  if (e.contains("choices") && e["choices"].is_object()) {
    BaseContainer cycle;
    for (const auto& [key, label] : e["choices"].items()) {
      if (!label.is_string()) return std::nullopt;
      try {
        cycle.SetString(std::stoi(key), String(label.get<std::string>()));
      } catch (const std::exception&) {
        return std::nullopt;
      }
    }
    props.SetContainer(DESC_CYCLE, cycle);
  }
  return std::make_pair(DescID(e["id"].get<Int32>()), props);
}

// The elements of one resource in file order; nothing when the file is damaged.
std::optional<Elements> ReadResource(const std::filesystem::path& file) {
  std::ifstream in(file);
  // Parsing runs with exceptions off. A missing file or invalid JSON gives a discarded value,
  // which fails is_object.
  const Json resource = Json::parse(in, nullptr, false);
  if (!resource.is_object() || !resource.contains("elements") || !resource["elements"].is_array()) return std::nullopt;
  std::map<std::string, Int32> groups;
  // A first pass collects every group, so an element may name a group that appears later in the
  // file. With a duplicated symbol, the later group wins.
  for (const Json& e : resource["elements"]) {
    if (e.is_object() && e.value("type", Json()) == "GROUP" && e.contains("symbol") && e["symbol"].is_string() &&
        e.contains("id") && e["id"].is_number_integer())
      groups[e["symbol"].get<std::string>()] = e["id"].get<Int32>();
  }
  Elements elements;
  for (const Json& e : resource["elements"]) {
    auto element = ReadElement(e, groups);
    // One malformed element discards the whole resource.
    if (!element) return std::nullopt;
    elements.push_back(std::move(*element));
  }
  return elements;
}

}  // namespace

Bool Description::LoadDescription(Int32 type) {
  const host::Registration* reg = host::FindRegistration(type);
  // Command registrations have no description, so they fail here like an unknown type.
  if (!reg || reg->kind == host::PluginKind::Command) return false;
  Resources& resources = TheResources();
  std::lock_guard lock(resources.mutex);
  const auto it = resources.byName.find(reg->description);
  if (it == resources.byName.end()) return false;
  // Copies the elements, so a later LoadDescriptions does not change an already loaded
  // description.
  elements_ = it->second;
  return true;
}

// Linear search that returns the first element with a matching id. The pointer stays valid until
// elements_ is replaced.
BaseContainer* Description::GetParameterI(const DescID& id) {
  for (auto& [element, props] : elements_) {
    if (element == id) return &props;
  }
  return nullptr;
}

namespace host {

// Builds the new map without the lock, then swaps it in under the lock, so a reader sees either
// the old set or the new one whole. Files are keyed by stem ("cube.json" becomes "cube") and
// damaged ones are skipped. A missing folder sets ec, the loop ends at once, and the map is
// replaced by an empty one.
void LoadDescriptions(const std::string& pluginFolder) {
  std::map<std::string, Elements> byName;
  std::error_code ec;
  const std::filesystem::path dir = std::filesystem::path(pluginFolder) / "res" / "description";
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    if (entry.path().extension() != ".json") continue;
    if (auto elements = ReadResource(entry.path())) byName[entry.path().stem().string()] = std::move(*elements);
  }
  Resources& resources = TheResources();
  std::lock_guard lock(resources.mutex);
  resources.byName = std::move(byName);
}

}  // namespace host
