/*
 * Parses and applies command-line assignments of the form NODE.ID=VALUE to a document's nodes.
 * ParseAssignment splits the text and resolves the id from a number or a symbol. FindNode maps the
 * node word to the render camera, its tag, the active render settings or the video post.
 * ParseValue turns the value text into a GeData, guided by the type already stored, the
 * description element's type, or a guess. ApplyAssignment writes the result into the node's
 * container and warns from OutsideChoices and OutsideLimits. ReplacedValue then reads the
 * parameter back to report a node that answers something other than what was written.
 */
#include "assign.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string_view>
#include <vector>

#include "attributes.h"
#include "host.h"

namespace app {
namespace {

// Only spaces and tabs are stripped; an all-blank string gives an empty one.
std::string Trim(const std::string& s) {
  const auto begin = s.find_first_not_of(" \t");
  if (begin == std::string::npos) return {};
  return s.substr(begin, s.find_last_not_of(" \t") - begin + 1);
}

// The whole text must be consumed: for Int32, "1.5" stops at the dot and fails, and out-of-range
// text fails through ec. from_chars takes no leading '+' or blanks.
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
  // "1.5s" gives 1.5; a lone "s" leaves empty text, which ParseNumber rejects. The isfinite check
  // is needed because from_chars accepts "inf" and "nan".
  const bool suffix = !text.empty() && text.back() == 's';
  if (!suffix && !plain) return std::nullopt;
  const auto seconds = ParseNumber<Float>(suffix ? text.substr(0, text.size() - 1) : text);
  if (!seconds || !std::isfinite(*seconds)) return std::nullopt;
  return BaseTime(*seconds);
}

// Degrees for an angle element: "180deg".
std::optional<Float> ParseDegrees(const std::string& text) {
  // The text must be longer than the suffix, so "deg" alone fails; "180deg" gives PI radians.
  constexpr std::string_view kSuffix = "deg";
  if (text.size() <= kSuffix.size() || text.compare(text.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0)
    return std::nullopt;
  const auto degrees = ParseNumber<Float>(text.substr(0, text.size() - kSuffix.size()));
  if (!degrees) return std::nullopt;
  return *degrees * PI / 180.0;
}

// The order decides ambiguous text: "1" becomes an Int32, not a Float or Bool; "1.5" a Float;
// "1,2,3" a Vector; "2s" a time; anything else a String, so this never returns nullopt.
std::optional<GeData> GuessValue(const std::string& text) {
  if (const auto b = ParseBoolWord(text)) return GeData(*b);
  if (const auto i = ParseNumber<Int32>(text)) return GeData(*i);
  if (const auto f = ParseNumber<Float>(text)) return GeData(*f);
  if (const auto v = ParseVector(text)) return GeData(*v);
  if (const auto t = ParseTime(text, false)) return GeData(*t);
  return GeData(String(text));
}

// Null when the element has no DESC_CYCLE choices; callers then treat the element as having no
// choices.
const BaseContainer* Choices(const BaseContainer& props) {
  const GeData* cycle = props.GetDataPointer(DESC_CYCLE);
  return cycle ? cycle->GetContainer() : nullptr;
}

// "0 Forward, 1 Dome": each choice's number and name; empty without choices.
std::string ChoiceList(const BaseContainer& props) {
  const BaseContainer* choices = Choices(props);
  std::string list;
  // Choices are walked by index, but each is listed by its id, since ids need not run from zero.
  for (Int32 i = 0; choices && i < choices->GetCount(); ++i) {
    const Int32 id = choices->GetIndexId(i);
    const std::string name = choices->GetString(id).GetStdString();
    list += (i ? ", " : "") + std::to_string(id) + (name.empty() ? "" : " " + name);
  }
  return list;
}

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return text;
}

// The number of the choice the description names so, in any case.
std::optional<Int32> ChoiceNamed(const BaseContainer& props, const std::string& text) {
  const BaseContainer* choices = Choices(props);
  for (Int32 i = 0; choices && i < choices->GetCount(); ++i) {
    const Int32 id = choices->GetIndexId(i);
    const std::string name = choices->GetString(id).GetStdString();
    // Both sides are lowered byte by byte with ASCII tolower, so "DOME" matches "Dome"; unnamed
    // choices never match.
    if (!name.empty() && Lower(name) == Lower(text)) return id;
  }
  return std::nullopt;
}

}  // namespace

bool IsAngle(const BaseContainer& props) { return props.GetString(DESC_UNIT) == String("DEGREE"); }

// Maps a stored value back to a description type. Any other kind gives kUnsettableType, which
// sends ParseValue to its default case and fails, so such a parameter cannot be overwritten.
Int32 StoredType(const GeData& value) {
  switch (value.GetType()) {
    case DA_LONG: return DTYPE_LONG;
    case DA_REAL: return DTYPE_REAL;
    case DA_VECTOR: return DTYPE_VECTOR;
    case DA_STRING: return DTYPE_STRING;
    case DA_FILENAME: return DTYPE_FILENAME;
    case DA_TIME: return DTYPE_TIME;
    default: return kUnsettableType;
  }
}

// expected receives a phrase for error messages. DTYPE_NONE leaves it untouched, and the string,
// static text and filename cases never fail.
std::optional<GeData> ParseValue(Int32 dtype, const BaseContainer* props, const std::string& text,
                                 std::string& expected) {
  const bool angle = props && IsAngle(*props);
  switch (dtype) {
    case DTYPE_NONE:
      return GuessValue(text);
    case DTYPE_BOOL:
      expected = "a Bool (true, false, 1, 0)";
      if (const auto b = ParseBoolWord(text)) return GeData(*b);
      // Besides the words, "1" and "0" are taken as a Bool.
      if (text == "1" || text == "0") return GeData(text == "1");
      return std::nullopt;
    case DTYPE_LONG: {
      const std::string choices = props ? ChoiceList(*props) : std::string();
      expected = choices.empty() ? "an Int32" : "one of the choices " + choices;
      // With choices "0 Forward, 1 Dome": "true" is tried first, then "1" as a number, then "dome"
      // by name, which gives 1.
      if (const auto b = ParseBoolWord(text)) return GeData(*b);
      if (const auto i = ParseNumber<Int32>(text)) return GeData(*i);
      if (const auto named = props ? ChoiceNamed(*props, text) : std::nullopt) return GeData(*named);
      return std::nullopt;
    }
    case DTYPE_REAL:
      expected = angle ? "an angle: radians, or degrees such as 180deg" : "a Float";
      // A plain number is radians; degrees such as "180deg" are accepted only when the element's
      // unit is DEGREE.
      if (const auto f = ParseNumber<Float>(text)) return GeData(*f);
      if (const auto d = angle ? ParseDegrees(text) : std::nullopt) return GeData(*d);
      return std::nullopt;
    case DTYPE_VECTOR:
      expected = "a Vector x,y,z";
      if (const auto v = ParseVector(text)) return GeData(*v);
      return std::nullopt;
    case DTYPE_STRING:
    case DTYPE_STATICTEXT:
      return GeData(String(text));
    case DTYPE_FILENAME:
      return GeData(Filename(text));
    case DTYPE_TIME:
      expected = "a time in seconds (such as 1.5 or 1.5s)";
      if (const auto t = ParseTime(text, true)) return GeData(*t);
      return std::nullopt;
    default:
      expected = "a value the command line can set (the element holds another type)";
      return std::nullopt;
  }
}

// to_chars without a format gives the shortest text that reads back to the same value; "?" appears
// only if the buffer is too small.
std::string FormatNumber(Float v) {
  char text[32];
  const auto [end, ec] = std::to_chars(text, text + sizeof(text), v);
  return ec == std::errc() ? std::string(text, end) : "?";
}

// An angle of PI shows as its radians followed by " (180 deg)"; non-angles and non-finite values
// show only the number.
std::string FormatElementNumber(const BaseContainer& props, Float v) {
  if (!IsAngle(props) || !std::isfinite(v)) return FormatNumber(v);
  // Ten digits: the limits are whole degrees that radians cannot hold exactly.
  char degrees[32];
  std::snprintf(degrees, sizeof degrees, "%.10g", v * 180.0 / PI);
  return FormatNumber(v) + " (" + degrees + " deg)";
}

// dtype matters only for DA_LONG, to show a Bool as true or false.
std::string FormatSettable(Int32 dtype, const GeData& value) {
  switch (value.GetType()) {
    case DA_LONG:
      if (dtype == DTYPE_BOOL) return value.GetBool() ? "true" : "false";
      return std::to_string(value.GetInt32());
    case DA_REAL: return FormatNumber(value.GetFloat());
    case DA_VECTOR: {
      const Vector v = value.GetVector();
      return FormatNumber(v.x) + "," + FormatNumber(v.y) + "," + FormatNumber(v.z);
    }
    case DA_STRING: return value.GetString().GetStdString();
    case DA_FILENAME: return value.GetFilename().GetStdString();
    case DA_TIME: return FormatNumber(value.GetTime().Get()) + "s";
    default: return "another value";
  }
}

namespace {

// Only integers and floats take part in limit checks; any other value is never outside.
std::optional<Float> NumberOf(const GeData& value) {
  if (value.GetType() == DA_LONG) return Float(value.GetInt32());
  if (value.GetType() == DA_REAL) return value.GetFloat();
  return std::nullopt;
}

// An absent limit gives nullopt, so each bound is checked only when the description sets it.
std::optional<Float> Limit(const BaseContainer& props, Int32 which) {
  const GeData* limit = props.GetDataPointer(which);
  return limit ? std::optional<Float>(limit->GetFloat()) : std::nullopt;
}

}  // namespace

std::string OutsideChoices(const BaseContainer& props, const GeData& value) {
  const BaseContainer* choices = Choices(props);
  // An empty result means no complaint: no choices, a non-integer value, or an id present among
  // the choices.
  if (!choices || value.GetType() != DA_LONG || choices->GetDataPointer(value.GetInt32())) return {};
  return std::to_string(value.GetInt32()) + " is not one of the choices " + ChoiceList(props);
}

std::string OutsideLimits(const BaseContainer& props, const GeData& value) {
  const auto number = NumberOf(value);
  const auto low = Limit(props, DESC_MIN), high = Limit(props, DESC_MAX);
  if (!number || (!low && !high)) return {};
  // The comparisons are negated so that a NaN counts as outside either bound.
  const bool below = low && !(*number >= *low), above = high && !(*number <= *high);
  if (!below && !above) return {};
  auto shown = [&props](Float v) { return FormatElementNumber(props, v); };
  const std::string range = low && high ? "the limits " + shown(*low) + " to " + shown(*high)
                            : low       ? "the minimum " + shown(*low)
                                        : "the maximum " + shown(*high);
  return shown(*number) + " is outside " + range;
}

// limit must be empty on entry; it is set to the bound that was hit. The max check runs after the
// min, so if min exceeds max, the max wins.
GeData ClampToLimits(const BaseContainer& props, const GeData& value, std::string& limit) {
  const auto number = NumberOf(value);
  if (!number || std::isnan(*number)) return value;
  Float held = *number;
  if (const auto low = Limit(props, DESC_MIN); low && held < *low) {
    held = *low;
    limit = "minimum";
  }
  if (const auto high = Limit(props, DESC_MAX); high && held > *high) {
    held = *high;
    limit = "maximum";
  }
  if (limit.empty()) return value;
  if (value.GetType() == DA_LONG) {
    // Integers round inward: with a minimum of 2.5, a 1 becomes 3; with a maximum of 2.5, a 9
    // becomes 2. The clamp keeps the cast within Int32.
    const Float whole = limit == "minimum" ? std::ceil(held) : std::floor(held);
    return GeData(Int32(std::clamp(whole, Float(INT32_MIN), Float(INT32_MAX))));
  }
  return GeData(held);
}

namespace {

// Depth-first in scene order: each object, then its children, then its next sibling.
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

bool IsNodeName(const std::string& node) {
  return node == "tag" || node == "camera" || node == "vp" || node == "render";
}

}  // namespace

std::string NodePhrase(const std::string& node) {
  if (node == "vp") return "the video post";
  if (node == "render") return "the render settings";
  return "the " + node;
}

// missing is set only when null is returned. For "tag", the render camera must be found first.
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
    // The first video post of kVideoPostId type in the chain is taken.
    for (BaseVideoPost* vp = rd->GetFirstVideoPost(); vp; vp = vp->GetNext()) {
      if (vp->GetType() == kVideoPostId) return vp;
    }
    missing = "the active render settings have no video post " + std::to_string(kVideoPostId);
    return nullptr;
  }
  missing = "unknown node \"" + node + "\" (tag, camera, vp or render)";
  return nullptr;
}

// Exactly three comma-separated numbers, each trimmed, so "1, 2 ,3" parses; two or four parts
// fail.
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

// Without withValue the text must have no value part and out.value stays empty. Only the first dot
// separates the node, and the first '=' after it ends the id, so the value may itself contain '='.
bool ParseAssignment(const std::string& option, const std::string& text, bool withValue, Assignment& out,
                     std::string& error) {
  const std::string prefix = option + " " + text + ": ";
  const auto dot = text.find('.');
  const auto equals = withValue ? text.find('=', dot == std::string::npos ? 0 : dot) : text.size();
  // This rejects a missing dot, an empty node (".x") and an empty id ("tag.=1" or "tag.").
  if (dot == std::string::npos || equals == std::string::npos || dot == 0 || equals == dot + 1) {
    error = prefix + (withValue ? "expected NODE.ID=VALUE" : "expected NODE.ID");
    return false;
  }
  out.node = text.substr(0, dot);
  if (!IsNodeName(out.node)) {
    error = prefix + "unknown node \"" + out.node + "\" (tag, camera, vp or render)";
    return false;
  }
  const std::string idText = text.substr(dot + 1, equals - dot - 1);
  out.value = withValue ? text.substr(equals + 1) : std::string();

  // A numeric id is tried first; any other text is looked up as a symbol.
  std::optional<Int32> id = ParseNumber<Int32>(idText);
  if (!id) id = host::LookupSymbol(idText);
  if (!id) {
    error = prefix + "unknown id \"" + idText + "\"";
    return false;
  }
  out.id = *id;
  return true;
}

bool HasDescription(const BaseList2D& node) {
  Description description;
  return description.LoadDescription(node.GetType());
}

// The element's properties are copied out, since the Description that holds them ends with this
// call.
std::optional<BaseContainer> ResourceElement(const BaseList2D& node, Int32 id) {
  Description description;
  if (!description.LoadDescription(node.GetType())) return std::nullopt;
  const BaseContainer* props = description.GetParameterI(DescID(id));
  return props ? std::optional<BaseContainer>(*props) : std::nullopt;
}

// Returns false only when nothing was written. A true result may still carry a warning when the
// value breaks the description's type, choices or limits.
bool ApplyAssignment(BaseDocument* doc, const std::string& text, std::string& error, std::string& warning,
                     WrittenValue& written) {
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
  const std::optional<BaseContainer> element = ResourceElement(*target, assignment.id);
  // The type already stored wins, then the element's, else the text tells.
  const GeData* stored = bc->GetDataPointer(assignment.id);
  // A stored value's type overrides the element's: the container already holds that kind.
  Int32 dtype = element ? element->GetInt32(HOST_DESC_DTYPE) : DTYPE_NONE;
  if (stored) dtype = StoredType(*stored);
  std::string expected;
  std::optional<GeData> value = ParseValue(dtype, element ? &*element : nullptr, assignment.value, expected);
  std::string outside;
  // Straight into the container, as a scene file may hold it: only a stored type binds.
  if (!value && !stored) {
    value = ParseValue(DTYPE_NONE, nullptr, assignment.value, expected);
    outside = "\"" + assignment.value + "\" is not " + expected + ", the element's type";
  }
  // Reached only when a stored type rejects the text.
  if (!value) {
    error = prefix + "\"" + assignment.value + "\" is not " + expected;
    return false;
  }
  bc->SetData(assignment.id, *value);
  written = {assignment.node, assignment.id, element ? element->GetInt32(HOST_DESC_DTYPE) : StoredType(*value), *value};
  // At most one warning: an id missing from an existing description, else the choices, and limits
  // only when the choices pass.
  if (outside.empty() && !element && HasDescription(*target)) {
    outside = NodePhrase(assignment.node) + "'s description has no id " + std::to_string(assignment.id);
  } else if (outside.empty() && element) {
    outside = OutsideChoices(*element, *value);
    if (outside.empty()) outside = OutsideLimits(*element, *value);
  }
  if (!outside.empty()) warning = prefix + outside + "; written anyway";
  return true;
}

// Empty means the node answers what was written, or the node is gone. "nothing" means the
// parameter read failed. Two NaNs count as equal, since NaN never compares equal.
std::string ReplacedValue(BaseDocument* doc, const WrittenValue& written) {
  std::string missing;
  BaseList2D* node = FindNode(doc, written.node, missing);
  if (!node) return {};
  // As the parameter path answers it: a node may answer a value it mirrors from elsewhere.
  GeData held;
  if (!node->GetParameter(DescID(written.id), held, DESCFLAGS_GET::NONE)) return "nothing";
  const bool bothNan = held.GetType() == DA_REAL && written.value.GetType() == DA_REAL && std::isnan(held.GetFloat()) &&
                       std::isnan(written.value.GetFloat());
  return held == written.value || bothNan ? std::string() : FormatSettable(written.dtype, held);
}

}  // namespace app
