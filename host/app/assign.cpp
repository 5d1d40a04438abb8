#include "assign.h"

#include <charconv>
#include <cmath>
#include <optional>
#include <vector>

#include "host.h"

namespace app {
namespace {

std::string Trim(const std::string& s) {
  const auto begin = s.find_first_not_of(" \t");
  if (begin == std::string::npos) return {};
  return s.substr(begin, s.find_last_not_of(" \t") - begin + 1);
}

template <class T>
std::optional<T> ParseNumber(const std::string& text) {
  T value{};
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

std::optional<bool> ParseBoolWord(const std::string& text) {
  if (text == "true") return true;
  if (text == "false") return false;
  return std::nullopt;
}

// A time in seconds: "1.5s"; with plain, also a bare number.
std::optional<BaseTime> ParseTime(const std::string& text, bool plain) {
  const bool suffix = !text.empty() && text.back() == 's';
  if (!suffix && !plain) return std::nullopt;
  const auto seconds = ParseNumber<Float>(suffix ? text.substr(0, text.size() - 1) : text);
  if (!seconds || !std::isfinite(*seconds)) return std::nullopt;
  return BaseTime(*seconds);
}

}  // namespace

std::optional<GeData> ParseValue(const GeData* current, const std::string& text, std::string& expected) {
  if (!current) {
    if (const auto b = ParseBoolWord(text)) return GeData(*b);
    if (const auto i = ParseNumber<Int32>(text)) return GeData(*i);
    if (const auto f = ParseNumber<Float>(text)) return GeData(*f);
    if (const auto v = ParseVector(text)) return GeData(*v);
    if (const auto t = ParseTime(text, false)) return GeData(*t);
    return GeData(String(text));
  }
  switch (current->GetType()) {
    case DA_LONG:
      expected = "a Bool (true, false, 1, 0) or an Int32";
      if (const auto b = ParseBoolWord(text)) return GeData(*b);
      if (const auto i = ParseNumber<Int32>(text)) return GeData(*i);
      return std::nullopt;
    case DA_REAL:
      expected = "a Float";
      if (const auto f = ParseNumber<Float>(text)) return GeData(*f);
      return std::nullopt;
    case DA_VECTOR:
      expected = "a Vector x,y,z";
      if (const auto v = ParseVector(text)) return GeData(*v);
      return std::nullopt;
    case DA_STRING:
      return GeData(String(text));
    case DA_FILENAME:
      return GeData(Filename(text));
    case DA_TIME:
      expected = "a time in seconds (such as 1.5 or 1.5s)";
      if (const auto t = ParseTime(text, true)) return GeData(*t);
      return std::nullopt;
    default:
      expected = "a value the command line can set (the id holds another type)";
      return std::nullopt;
  }
}

namespace {

BaseObject* FindTaggedCamera(BaseObject* first) {
  for (BaseObject* op = first; op; op = op->GetNext()) {
    if (op->GetType() == Ocamera && op->GetTag(kCameraTagId)) return op;
    if (BaseObject* below = FindTaggedCamera(op->GetDown())) return below;
  }
  return nullptr;
}

// The render camera: the view's linked camera, else the first camera carrying the tag.
BaseObject* RenderCamera(BaseDocument* doc) {
  const BaseDraw* view = doc->GetRenderBaseDraw();
  if (view && view->HasCameraLink()) return view->GetSceneCamera(doc);
  return FindTaggedCamera(doc->GetFirstObject());
}

}  // namespace

BaseList2D* FindNode(BaseDocument* doc, const std::string& node, std::string& missing) {
  if (node == "camera" || node == "tag") {
    BaseObject* camera = RenderCamera(doc);
    if (!camera) {
      missing = "there is no render camera";
      return nullptr;
    }
    if (node == "camera") return camera;
    BaseTag* tag = camera->GetTag(kCameraTagId);
    if (!tag) missing = "the render camera has no tag " + std::to_string(kCameraTagId);
    return tag;
  }
  RenderData* rd = doc->GetActiveRenderData();
  if (!rd) {
    missing = "the document has no active render settings";
    return nullptr;
  }
  if (node == "render") return rd;
  if (node == "vp") {
    for (BaseVideoPost* vp = rd->GetFirstVideoPost(); vp; vp = vp->GetNext()) {
      if (vp->GetType() == kVideoPostId) return vp;
    }
    missing = "the active render settings have no video post " + std::to_string(kVideoPostId);
    return nullptr;
  }
  missing = "unknown node \"" + node + "\" (tag, camera, vp or render)";
  return nullptr;
}

std::optional<Vector> ParseVector(const std::string& text) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t comma; (comma = text.find(',', start)) != std::string::npos; start = comma + 1) {
    parts.push_back(Trim(text.substr(start, comma - start)));
  }
  parts.push_back(Trim(text.substr(start)));
  if (parts.size() != 3) return std::nullopt;
  const auto x = ParseNumber<Float>(parts[0]), y = ParseNumber<Float>(parts[1]), z = ParseNumber<Float>(parts[2]);
  if (!x || !y || !z) return std::nullopt;
  return Vector(*x, *y, *z);
}

bool ParseAssignment(const std::string& option, const std::string& text, bool withValue, Assignment& out,
                     std::string& error) {
  const std::string prefix = option + " " + text + ": ";
  const auto dot = text.find('.');
  const auto equals = withValue ? text.find('=', dot == std::string::npos ? 0 : dot) : text.size();
  if (dot == std::string::npos || equals == std::string::npos || dot == 0 || equals == dot + 1) {
    error = prefix + (withValue ? "expected NODE.ID=VALUE" : "expected NODE.ID");
    return false;
  }
  out.node = text.substr(0, dot);
  const std::string idText = text.substr(dot + 1, equals - dot - 1);
  out.value = withValue ? text.substr(equals + 1) : std::string();

  std::optional<Int32> id = ParseNumber<Int32>(idText);
  if (!id) id = host::LookupSymbol(idText);
  if (!id) {
    error = prefix + "unknown id \"" + idText + "\"";
    return false;
  }
  out.id = *id;
  return true;
}

bool ApplyAssignment(BaseDocument* doc, const std::string& text, std::string& error) {
  Assignment assignment;
  if (!ParseAssignment("--set", text, true, assignment, error)) return false;
  const std::string prefix = "--set " + text + ": ";
  std::string missing;
  BaseList2D* target = FindNode(doc, assignment.node, missing);
  if (!target) {
    error = prefix + missing;
    return false;
  }
  BaseContainer* bc = target->GetDataInstance();
  std::string expected;
  const std::optional<GeData> value = ParseValue(bc->GetDataPointer(assignment.id), assignment.value, expected);
  if (!value) {
    error = prefix + "\"" + assignment.value + "\" is not " + expected;
    return false;
  }
  bc->SetData(assignment.id, *value);
  return true;
}

}  // namespace app
