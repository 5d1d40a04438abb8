// Scene files: a document with its render settings, shaders, objects and view, as JSON.
//
// Format (version 1):
//
//   {
//     "orbelo_scene": 1,
//     "document": { "name": "Fulldome", "fps": 30, "minFrame": 0, "maxFrame": 0, "frame": 0,
//                   "container": {} },
//     "renderData": [ { "key": "rd1", "name": "My Render Settings", "active": true,
//         "container": { "HOST_RENDER_WIDTH": {"int": 1024}, "5009": 1024 },
//         "videoPosts": [ { "type": "ID_ORBELOVP", "name": "Orbelo", "bits": 0, "container": {} } ] } ],
//     "shaders": [ { "key": "fade", "type": "Xgradient", "name": "", "container": {} } ],
//     "objects": [ { "key": "cam", "type": "Ocamera", "name": "Camera", "pos": [0, 0, 0],
//         "rot": [0, 0, 0], "renderMode": 2, "editorMode": 2, "container": {},
//         "tags": [ { "type": "ID_ORBELOTAG", "container": {} } ], "children": [] } ],
//     "view": { "camera": "cam", "renderRegion": 0, "container": {} }
//   }
//
// Every member except "orbelo_scene" and the "type" of render-setting video posts, shaders,
// objects and tags is optional; members the format does not know are an error (a misspelt
// member would otherwise be dropped without a word).
//
// Nodes:
// - "key": a name unique in the file that links and the view's camera refer to. Saving
//   writes keys only for nodes something links to: "rd1", "vp1", "shader1", "obj1", "tag1",
//   counted per kind in file order (objects depth first, each object's tags before its
//   children).
// - "type": a number, a host name (Ocamera, Osky, Osphere, Ocube, Oplane, Onull, Tprotection,
//   Xcolor, Xgradient, Xbitmap, Xfail) or a symbol of host::LookupSymbol. Saving writes the
//   host name where there is one, else the number.
// - "name", "bits" (all node bits; saved always for video posts, for other nodes when not
//   zero), "container".
// - Objects: "pos", "rot" (heading, pitch, bank in radians), "renderMode" and "editorMode"
//   (0 on, 1 off, 2 undefined), "tags" and "children" in order.
// - Render settings: "active" on at most one entry, "videoPosts" in order.
// - Document: "fps" (positive), the frame range and current frame as frame numbers.
// - View: "camera" (an object's key, or null), "renderRegion".
//
// Containers: an object from id to value, kept in file order. An id is a number ("1006") or a
// symbol of host::LookupSymbol ("HOST_RENDER_WIDTH"); an id may appear once per container.
// Values:
//   {"nil": null}                    no value
//   {"bool": true}                   stored as the integer 1 or 0 (saved as "int")
//   {"int": 3}                       32-bit integer
//   {"float": 1.5}                   also "nan", "inf", "-inf"
//   {"vector": [x, y, z]}
//   {"matrix": [[off], [v1], [v2], [v3]]}
//   {"string": "text"}  {"filename": "path"}
//   {"time": [numerator, denominator]}
//   {"link": "key"}                  a node key of this file; null is an empty link
//   {"container": {"id": 0, "entries": {...}}}
//   {"priority": [mode, value, cameraDependent]}
// and, on reading only, the shorthands true/false (bool), an integer (int), a number with a
// fraction or exponent (float), an array of 3 numbers (vector), a string (string) and null
// (nil). Saving writes every value typed and every id as a number; any number inside a value
// may be "nan", "inf" or "-inf", and finite numbers are written so that they read back bit
// for bit.
//
// Loading builds the document in the order plug-ins depend on: the document is made active,
// then the render settings with their video posts (each video post's initialisation writes
// its defaults, then the file's container is merged over them), the active render settings,
// the shaders, the objects with their tags, and last the links and the view's camera, once
// every key names a node. An error is one line "file: /json/pointer: reason"; the
// half-loaded document is freed and the previously active document is active again.

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <limits>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host.h"
#include "printable.h"
#include "regular_file.h"
#include "replace_file.h"

namespace host {
namespace {

using Json = nlohmann::ordered_json;

constexpr Int32 kSceneVersion = 1;
// Deeper nesting is refused so that a hostile file cannot exhaust the stack.
constexpr std::size_t kMaxContainerDepth = 64;
constexpr int kMaxObjectDepth = 256;
// JSON nesting: deep enough for the object and container limits above, shallow enough for
// every recursive step of loading and saving.
constexpr std::size_t kMaxJsonDepth = 1024;

struct SceneError {
  std::string place;  // a JSON pointer; empty for the whole file
  std::string message;
};

[[noreturn]] void Fail(const std::string& place, std::string message) { throw SceneError{place, std::move(message)}; }

std::string OneLine(std::string text) {
  std::replace_if(
      text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
  return Printable(text);
}

// The pointer of a member or an element below place.
std::string At(const std::string& place, std::string_view member) {
  std::string out = place + '/';
  for (const char c : member) {
    if (c == '~') {
      out += "~0";
    } else if (c == '/') {
      out += "~1";
    } else {
      out += c;
    }
  }
  return out;
}
std::string At(const std::string& place, std::size_t index) { return place + '/' + std::to_string(index); }

std::string ErrorLine(const std::string& path, const std::string& place, const std::string& message) {
  return OneLine(path + ": " + (place.empty() ? "/" : place) + ": " + message);
}

// nlohmann's message without its "[json.exception.xxx.nnn] " prefix.
std::string JsonReason(const nlohmann::json::exception& e) {
  std::string what = e.what();
  const auto end = what.find("] ");
  return what.front() == '[' && end != std::string::npos ? what.substr(end + 2) : what;
}

std::string Expected(const char* what, const Json& j) {
  return std::string("expected ") + what + ", found " + j.type_name();
}

// ---- Node types ----------------------------------------------------------------------------

struct TypeName {
  const char* name;
  Int32 id;
};
constexpr TypeName kTypeNames[] = {
    {"Ocamera", Ocamera},
    {"Osky", Osky},
    {"Osphere", Osphere},
    {"Ocube", Ocube},
    {"Oplane", Oplane},
    {"Onull", Onull},
    {"Tprotection", Tprotection},
    {"Xcolor", Xcolor},
    {"Xgradient", Xgradient},
    {"Xbitmap", Xbitmap},
    {"Xfail", Xfail},
};

const char* HostTypeName(Int32 type) {
  for (const auto& t : kTypeNames) {
    if (t.id == type) return t.name;
  }
  return nullptr;
}

std::string TypeText(Int32 type) {
  const char* name = HostTypeName(type);
  return name ? std::string(name) + " (" + std::to_string(type) + ")" : std::to_string(type);
}

enum class NodeKind { VideoPost, Shader, Object, Tag };

const char* Noun(NodeKind kind) {
  switch (kind) {
    case NodeKind::VideoPost: return "video post";
    case NodeKind::Shader: return "shader";
    case NodeKind::Object: return "object";
    case NodeKind::Tag: return "tag";
  }
  return "node";
}

// Whether the host builds that type for that kind of node, or a plug-in registered it.
bool IsKnownType(NodeKind kind, Int32 type) {
  const Registration* reg = FindRegistration(type);
  switch (kind) {
    case NodeKind::VideoPost: return reg && reg->kind == PluginKind::VideoPost;
    case NodeKind::Tag: return type == Tprotection || (reg && reg->kind == PluginKind::Tag);
    case NodeKind::Object:
      return type == Ocamera || type == Osky || type == Osphere || type == Ocube || type == Oplane || type == Onull;
    case NodeKind::Shader: return type == Xcolor || type == Xgradient || type == Xbitmap || type == Xfail;
  }
  return false;
}

// ---- Reading values ------------------------------------------------------------------------

// A JSON object of the file, checked against the members the format allows there.
class Fields {
 public:
  Fields(const Json& j, std::string place, std::initializer_list<std::string_view> allowed)
      : j_(j), place_(std::move(place)) {
    if (!j.is_object()) Fail(place_, Expected("an object", j));
    for (auto it = j.begin(); it != j.end(); ++it) {
      if (std::find(allowed.begin(), allowed.end(), it.key()) == allowed.end())
        Fail(At(place_, it.key()), "unknown field");
    }
  }
  const Json* Find(const std::string& name) const {
    const auto it = j_.find(name);
    return it == j_.end() ? nullptr : &*it;
  }
  const Json& Need(const std::string& name) const {
    const Json* j = Find(name);
    if (!j) Fail(Place(name), "required field is missing");
    return *j;
  }
  std::string Place(const std::string& name) const { return At(place_, name); }
  const std::string& place() const { return place_; }

 private:
  const Json& j_;
  std::string place_;
};

Float ReadFloat(const Json& j, const std::string& place) {
  if (j.is_number()) return j.get<Float>();
  if (j.is_string()) {
    const auto& s = j.get_ref<const std::string&>();
    if (s == "nan") return std::numeric_limits<Float>::quiet_NaN();
    if (s == "inf") return std::numeric_limits<Float>::infinity();
    if (s == "-inf") return -std::numeric_limits<Float>::infinity();
  }
  Fail(place, Expected("a number, \"nan\", \"inf\" or \"-inf\"", j));
}

Int32 ReadInt(const Json& j, const std::string& place) {
  if (j.is_number_unsigned()) {
    const auto v = j.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<Int32>::max())) Fail(place, "integer out of range");
    return static_cast<Int32>(v);
  }
  if (j.is_number_integer()) {
    const auto v = j.get<std::int64_t>();
    if (v < std::numeric_limits<Int32>::min() || v > std::numeric_limits<Int32>::max())
      Fail(place, "integer out of range");
    return static_cast<Int32>(v);
  }
  Fail(place, Expected("an integer", j));
}

bool ReadBool(const Json& j, const std::string& place) {
  if (!j.is_boolean()) Fail(place, Expected("true or false", j));
  return j.get<bool>();
}

const std::string& ReadString(const Json& j, const std::string& place) {
  if (!j.is_string()) Fail(place, Expected("a string", j));
  return j.get_ref<const std::string&>();
}

void ReadArray(const Json& j, const std::string& place, std::size_t size) {
  const std::string what = "an array of " + std::to_string(size);
  if (!j.is_array()) Fail(place, Expected(what.c_str(), j));
  if (j.size() != size) Fail(place, "expected " + what + ", found " + std::to_string(j.size()) + " elements");
}

Vector ReadVector(const Json& j, const std::string& place) {
  ReadArray(j, place, 3);
  return {ReadFloat(j[0], At(place, 0)), ReadFloat(j[1], At(place, 1)), ReadFloat(j[2], At(place, 2))};
}

Int32 ReadType(const Json& j, const std::string& place) {
  if (j.is_string()) {
    const auto& name = j.get_ref<const std::string&>();
    for (const auto& t : kTypeNames) {
      if (name == t.name) return t.id;
    }
    if (const auto id = LookupSymbol(name)) return *id;
    Fail(place, "unknown type name '" + name + "'");
  }
  if (j.is_number_integer()) return ReadInt(j, place);
  Fail(place, Expected("a type name or number", j));
}

Int32 ReadMode(const Json& j, const std::string& place) {
  const Int32 mode = ReadInt(j, place);
  if (mode != MODE_ON && mode != MODE_OFF && mode != MODE_UNDEF)
    Fail(place, "a mode is 0 (on), 1 (off) or 2 (undefined)");
  return mode;
}

// A container id: a decimal number or a description symbol.
Int32 ReadId(const std::string& name, const std::string& place) {
  Int32 id = 0;
  const char* last = name.data() + name.size();
  const auto [end, ec] = std::from_chars(name.data(), last, id);
  if (end == last && !name.empty()) {
    if (ec == std::errc::result_out_of_range) Fail(place, "id out of range");
    return id;
  }
  if (const auto symbol = LookupSymbol(name)) return *symbol;
  Fail(place, "unknown symbol");
}

// A link of a container, set once every node of the file exists.
struct LinkSpec {
  std::vector<Int32> path;  // ids of the sub-containers that hold it, outermost first
  Int32 id = 0;
  std::string key;
  std::string place;
};

class ContainerReader {
 public:
  std::vector<LinkSpec> links;

  BaseContainer Entries(const Json& j, const std::string& place, Int32 containerId) {
    if (!j.is_object()) Fail(place, Expected("an object of entries", j));
    BaseContainer bc(containerId);
    for (auto it = j.begin(); it != j.end(); ++it) {
      const std::string entryPlace = At(place, it.key());
      const Int32 id = ReadId(it.key(), entryPlace);
      if (bc.GetDataPointer(id)) Fail(entryPlace, "id " + std::to_string(id) + " appears twice in this container");
      bc.SetData(id, Value(it.value(), entryPlace, id));
    }
    return bc;
  }

 private:
  GeData Value(const Json& j, const std::string& place, Int32 id) {
    if (j.is_null()) return {};
    if (j.is_boolean()) return GeData(j.get<bool>());
    if (j.is_number_integer()) return GeData(ReadInt(j, place));
    if (j.is_number_float()) return GeData(j.get<Float>());
    if (j.is_string()) return GeData(String(j.get<std::string>()));
    if (j.is_array()) return GeData(ReadVector(j, place));
    if (j.size() != 1) Fail(place, "a typed value has exactly one member, such as {\"float\": 1.5}");
    const auto& type = j.begin().key();
    const Json& v = j.begin().value();
    const std::string at = At(place, type);
    if (type == "nil") {
      if (!v.is_null()) Fail(at, Expected("null", v));
      return {};
    }
    if (type == "bool") return GeData(ReadBool(v, at));
    if (type == "int") return GeData(ReadInt(v, at));
    if (type == "float") return GeData(ReadFloat(v, at));
    if (type == "vector") return GeData(ReadVector(v, at));
    if (type == "matrix") {
      ReadArray(v, at, 4);
      return GeData(Matrix(ReadVector(v[0], At(at, 0)), ReadVector(v[1], At(at, 1)), ReadVector(v[2], At(at, 2)),
                           ReadVector(v[3], At(at, 3))));
    }
    if (type == "string") return GeData(String(ReadString(v, at)));
    if (type == "filename") return GeData(Filename(ReadString(v, at)));
    if (type == "time") {
      ReadArray(v, at, 2);
      return GeData(BaseTime(ReadFloat(v[0], At(at, 0)), ReadFloat(v[1], At(at, 1))));
    }
    if (type == "link") {
      if (!v.is_null()) links.push_back({path_, id, ReadString(v, at), at});
      return GeData(LinkRef{});
    }
    if (type == "container") return Sub(v, at, id);
    if (type == "priority") {
      ReadArray(v, at, 3);
      PriorityData priority;
      for (Int32 i = 0; i < 3; ++i) {
        const Json& e = v[static_cast<std::size_t>(i)];
        const std::string ep = At(at, static_cast<std::size_t>(i));
        priority.SetPriorityValue(i, GeData(e.is_boolean() ? Int32(e.get<bool>()) : ReadInt(e, ep)));
      }
      return GeData(priority);
    }
    Fail(at, "unknown value type");
  }

  GeData Sub(const Json& v, const std::string& at, Int32 id) {
    const Fields f(v, at, {"id", "entries"});
    if (path_.size() >= kMaxContainerDepth) Fail(at, "containers nested too deeply");
    const Json* subId = f.Find("id");
    path_.push_back(id);
    const BaseContainer sub =
        Entries(f.Need("entries"), f.Place("entries"), subId ? ReadInt(*subId, f.Place("id")) : 0);
    path_.pop_back();
    return GeData(sub);
  }

  std::vector<Int32> path_;
};

// ---- Loading -------------------------------------------------------------------------------

template <class T>
struct FreeNode {
  void operator()(T* node) const { T::Free(node); }
};
template <class T>
using Owned = std::unique_ptr<T, FreeNode<T>>;

template <class T>
Owned<T> Make(NodeKind kind, Int32 type, const std::string& typePlace, const std::string& context = {}) {
  Owned<T> node(T::Alloc(type));
  if (!node) {
    if (!IsKnownType(kind, type)) Fail(typePlace, std::string("unknown ") + Noun(kind) + " type " + TypeText(type));
    Fail(typePlace, std::string("cannot create ") + Noun(kind) + " of type " + TypeText(type) +
                        ": its initialisation failed" + context);
  }
  return node;
}

class Loader {
 public:
  explicit Loader(std::string path) : path_(std::move(path)) {}

  DocumentPtr Load(const Json& root) {
    const Fields f(root, "", {"orbelo_scene", "document", "renderData", "shaders", "objects", "view"});
    const Int32 version = ReadInt(f.Need("orbelo_scene"), f.Place("orbelo_scene"));
    if (version != kSceneVersion) Fail(f.Place("orbelo_scene"), "unsupported scene version " + std::to_string(version));

    previous_ = GetActiveDocument();
    doc_.reset(BaseDocument::Alloc());
    if (!doc_) Fail("", "cannot allocate a document");
    std::error_code ec;
    const auto absolute = std::filesystem::absolute(path_, ec);
    doc_->SetDocumentPath(Filename((ec ? std::filesystem::path(path_) : absolute).parent_path().string()));
    if (const Json* j = f.Find("document")) ReadDocument(*j, f.Place("document"));
    SetActiveDocument(doc_.get());

    if (const Json* j = f.Find("renderData")) ReadRenderData(*j, f.Place("renderData"));
    if (const Json* j = f.Find("shaders")) ReadShaders(*j, f.Place("shaders"));
    if (const Json* j = f.Find("objects")) ReadObjects(*j, f.Place("objects"), nullptr, 0);
    const Json* view = f.Find("view");
    if (view) ReadView(*view, f.Place("view"));
    ResolveLinks();
    if (camera_) SetViewCamera(*camera_);
    return std::move(doc_);
  }

  // Drops a half-loaded document; the document active before becomes active again.
  void Abandon() {
    if (doc_ && GetActiveDocument() == doc_.get()) SetActiveDocument(previous_);
    doc_.reset();
  }

 private:
  struct PendingLink {
    BaseContainer* root;
    LinkSpec link;
  };
  struct CameraKey {
    std::string key;
    std::string place;
  };

  void ReadDocument(const Json& j, const std::string& place) {
    const Fields f(j, place, {"name", "fps", "minFrame", "maxFrame", "frame", "bits", "container"});
    if (const Json* name = f.Find("name")) doc_->SetDocumentName(Filename(ReadString(*name, f.Place("name"))));
    if (const Json* fps = f.Find("fps")) {
      const Int32 v = ReadInt(*fps, f.Place("fps"));
      if (v <= 0) Fail(f.Place("fps"), "fps must be positive");
      doc_->SetFps(v);
    }
    const auto frame = [&](const char* name, void (BaseDocument::*set)(const BaseTime&)) {
      if (const Json* v = f.Find(name)) (doc_.get()->*set)(BaseTime(ReadInt(*v, f.Place(name)), doc_->GetFps()));
    };
    frame("minFrame", &BaseDocument::SetMinTime);
    frame("maxFrame", &BaseDocument::SetMaxTime);
    frame("frame", &BaseDocument::SetTime);
    if (const Json* bits = f.Find("bits")) doc_->SetAllBits(ReadInt(*bits, f.Place("bits")));
    if (const Json* c = f.Find("container")) ReadContainer(*doc_, *c, f.Place("container"));
  }

  // Name, bits and container of a node; the container is merged over the node's defaults.
  void ReadCommon(BaseList2D& node, const Fields& f) {
    if (const Json* name = f.Find("name")) node.SetName(String(ReadString(*name, f.Place("name"))));
    if (const Json* bits = f.Find("bits")) node.SetAllBits(ReadInt(*bits, f.Place("bits")));
    if (const Json* c = f.Find("container")) ReadContainer(node, *c, f.Place("container"));
  }

  void ReadContainer(BaseList2D& node, const Json& j, const std::string& place) {
    ContainerReader reader;
    node.GetDataInstance()->MergeContainer(reader.Entries(j, place, 0));
    for (auto& link : reader.links) pending_.push_back({node.GetDataInstance(), std::move(link)});
  }

  void Register(const Fields& f, BaseList2D* node) {
    const Json* key = f.Find("key");
    if (!key) return;
    const std::string& name = ReadString(*key, f.Place("key"));
    if (name.empty()) Fail(f.Place("key"), "a key is not empty");
    if (!keys_.emplace(name, node).second) Fail(f.Place("key"), "duplicate key '" + name + "'");
  }

  static const Json& List(const Json& j, const std::string& place) {
    if (!j.is_array()) Fail(place, Expected("an array", j));
    return j;
  }

  void ReadRenderData(const Json& j, const std::string& place) {
    RenderData* active = nullptr;
    RenderData* pred = nullptr;
    for (std::size_t i = 0, n = List(j, place).size(); i < n; ++i) {
      const Fields f(j[i], At(place, i), {"key", "name", "active", "bits", "container", "videoPosts"});
      Owned<RenderData> rd(RenderData::Alloc());
      if (!rd) Fail(f.place(), "cannot allocate render settings");
      ReadCommon(*rd, f);
      RenderData* raw = rd.get();
      doc_->InsertRenderData(rd.release(), pred);
      pred = raw;
      Register(f, raw);
      if (const Json* a = f.Find("active"); a && ReadBool(*a, f.Place("active"))) {
        if (active) Fail(f.Place("active"), "more than one render settings entry is active");
        active = raw;
      }
      if (const Json* vps = f.Find("videoPosts")) ReadVideoPosts(*raw, *vps, f.Place("videoPosts"));
    }
    if (active) doc_->SetActiveRenderData(active);
  }

  void ReadVideoPosts(RenderData& rd, const Json& j, const std::string& place) {
    BaseVideoPost* pred = nullptr;
    for (std::size_t i = 0, n = List(j, place).size(); i < n; ++i) {
      const Fields f(j[i], At(place, i), {"key", "type", "name", "bits", "container"});
      auto vp = Make<BaseVideoPost>(NodeKind::VideoPost, ReadType(f.Need("type"), f.Place("type")), f.Place("type"));
      ReadCommon(*vp, f);
      BaseVideoPost* raw = vp.get();
      rd.InsertVideoPost(vp.release(), pred);
      pred = raw;
      Register(f, raw);
    }
  }

  void ReadShaders(const Json& j, const std::string& place) {
    BaseShader* pred = nullptr;
    for (std::size_t i = 0, n = List(j, place).size(); i < n; ++i) {
      const Fields f(j[i], At(place, i), {"key", "type", "name", "bits", "container"});
      auto sh = Make<BaseShader>(NodeKind::Shader, ReadType(f.Need("type"), f.Place("type")), f.Place("type"));
      ReadCommon(*sh, f);
      BaseShader* raw = sh.get();
      doc_->InsertShader(sh.release(), pred);
      pred = raw;
      Register(f, raw);
    }
  }

  void ReadObjects(const Json& j, const std::string& place, BaseObject* parent, int depth) {
    if (depth > kMaxObjectDepth) Fail(place, "objects nested too deeply");
    BaseObject* pred = nullptr;
    for (std::size_t i = 0, n = List(j, place).size(); i < n; ++i) {
      const Fields f(
          j[i], At(place, i),
          {"key", "type", "name", "pos", "rot", "renderMode", "editorMode", "bits", "container", "tags", "children"});
      auto op = Make<BaseObject>(NodeKind::Object, ReadType(f.Need("type"), f.Place("type")), f.Place("type"));
      ReadCommon(*op, f);
      if (const Json* rot = f.Find("rot")) op->SetAbsRot(ReadVector(*rot, f.Place("rot")));
      if (const Json* pos = f.Find("pos")) op->SetAbsPos(ReadVector(*pos, f.Place("pos")));
      if (const Json* m = f.Find("renderMode")) op->SetRenderMode(ReadMode(*m, f.Place("renderMode")));
      if (const Json* m = f.Find("editorMode")) op->SetEditorMode(ReadMode(*m, f.Place("editorMode")));
      BaseObject* raw = op.get();
      doc_->InsertObject(op.release(), parent, pred);
      pred = raw;
      Register(f, raw);
      if (const Json* tags = f.Find("tags")) ReadTags(*raw, *tags, f.Place("tags"));
      if (const Json* children = f.Find("children")) ReadObjects(*children, f.Place("children"), raw, depth + 1);
    }
  }

  void ReadTags(BaseObject& op, const Json& j, const std::string& place) {
    BaseTag* pred = nullptr;
    for (std::size_t i = 0, n = List(j, place).size(); i < n; ++i) {
      const Fields f(j[i], At(place, i), {"key", "type", "name", "bits", "container"});
      // Plug-in tags may need the render settings; without them that is the likely reason.
      const std::string context = doc_->GetActiveRenderData() ? "" : " (the document has no render settings)";
      auto tag = Make<BaseTag>(NodeKind::Tag, ReadType(f.Need("type"), f.Place("type")), f.Place("type"), context);
      ReadCommon(*tag, f);
      BaseTag* raw = tag.get();
      op.InsertTag(tag.release(), pred);
      pred = raw;
      Register(f, raw);
    }
  }

  void ReadView(const Json& j, const std::string& place) {
    const Fields f(j, place, {"camera", "renderRegion", "container"});
    BaseDraw* bd = doc_->GetActiveBaseDraw();
    if (!bd) Fail(place, "the document has no view");
    if (const Json* r = f.Find("renderRegion")) bd->SetRenderRegionMode(ReadInt(*r, f.Place("renderRegion")));
    if (const Json* c = f.Find("container")) ReadContainer(*bd, *c, f.Place("container"));
    if (const Json* camera = f.Find("camera"); camera && !camera->is_null()) {
      camera_ = CameraKey{ReadString(*camera, f.Place("camera")), f.Place("camera")};
    }
  }

  void SetViewCamera(const CameraKey& camera) {
    auto op = dynamic_cast<BaseObject*>(Target(camera.key, camera.place));
    if (!op) Fail(camera.place, "'" + camera.key + "' is not an object");
    doc_->GetActiveBaseDraw()->SetSceneCamera(op);
  }

  BaseList2D* Target(const std::string& key, const std::string& place) const {
    const auto it = keys_.find(key);
    if (it == keys_.end()) Fail(place, "link to unknown key '" + key + "'");
    return it->second;
  }

  void ResolveLinks() {
    for (const auto& [root, link] : pending_) {
      BaseList2D* target = Target(link.key, link.place);
      BaseContainer* bc = root;
      for (const Int32 id : link.path) bc = bc->GetContainerInstance(id);
      bc->SetData(link.id, GeData(MakeLink(target)));
    }
  }

  std::string path_;
  DocumentPtr doc_;
  BaseDocument* previous_ = nullptr;
  std::map<std::string, BaseList2D*> keys_;
  std::vector<PendingLink> pending_;
  std::optional<CameraKey> camera_;
};

// Checks the document while nlohmann builds it: nesting is bounded before it can exhaust the
// stack, and a member written twice in one object is an error rather than last-one-wins.
// Errors are thrown as SceneError with the JSON pointer of the place.
class ParseGuard {
 public:
  bool operator()(int, nlohmann::json::parse_event_t event, Json& parsed) {
    using Event = nlohmann::json::parse_event_t;
    switch (event) {
      case Event::object_start:
      case Event::array_start:
        if (frames_.size() >= kMaxJsonDepth) {
          // The place is as deep as the limit; its start says enough.
          constexpr std::size_t kShown = 100;
          std::string place = Pointer();
          if (place.size() > kShown) place = place.substr(0, place.rfind('/', kShown)) + "/...";
          Fail(place, "values nested more than " + std::to_string(kMaxJsonDepth) + " deep");
        }
        frames_.push_back({event == Event::array_start, 0, {}, {}});
        break;
      case Event::key: {
        Frame& top = frames_.back();
        top.key = parsed.get<std::string>();
        if (!top.keys.insert(top.key).second) Fail(Pointer(), "member written twice");
        break;
      }
      case Event::object_end:
      case Event::array_end:
        frames_.pop_back();
        Next();
        break;
      case Event::value:
        Next();
        break;
    }
    return true;
  }

 private:
  struct Frame {
    bool array;
    std::size_t index;
    std::string key;
    std::set<std::string> keys;
  };

  // A complete value moves its array on to the next index.
  void Next() {
    if (!frames_.empty() && frames_.back().array) ++frames_.back().index;
  }

  std::string Pointer() const {
    std::string place;
    for (const Frame& f : frames_) place = f.array ? At(place, f.index) : At(place, f.key);
    return place;
  }

  std::vector<Frame> frames_;
};

bool ReadJson(const std::string& path, Json& root, std::string& error) {
  std::string reason;
  FilePtr file = OpenRegularStream(path, reason);
  if (!file) {
    error = OneLine(path + ": " + reason);
    return false;
  }
  std::string text;
  char buffer[65536];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) text.append(buffer, n);
  if (std::ferror(file.get())) {
    error = OneLine(path + ": cannot read (" + std::strerror(errno) + ")");
    return false;
  }
  // nlohmann takes a NUL byte for the end of the input and would ignore what follows.
  if (const auto nul = text.find('\0'); nul != std::string::npos) {
    error = OneLine(path + ": byte " + std::to_string(nul + 1) + ": a NUL byte is not allowed in a scene file");
    return false;
  }
  try {
    root = Json::parse(text, ParseGuard());
  } catch (const SceneError& e) {
    error = ErrorLine(path, e.place, e.message);
    return false;
  } catch (const Json::parse_error& e) {
    error = OneLine(path + ": byte " + std::to_string(e.byte) + ": " + JsonReason(e));
    return false;
  } catch (const Json::exception& e) {
    // A number too large for a double: nlohmann names the literal but not where it is.
    std::string reason = JsonReason(e);
    const auto open = reason.find('\'');
    const auto close = reason.rfind('\'');
    const auto at = open < close ? text.find(reason.substr(open + 1, close - open - 1)) : std::string::npos;
    error = OneLine(path + ": " + (at != std::string::npos ? "byte " + std::to_string(at + 1) + ": " : "") + reason);
    return false;
  }
  return true;
}

// ---- Saving --------------------------------------------------------------------------------

Json Number(Float v) {
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  return v;
}

Json Vec(const Vector& v) { return Json::array({Number(v.x), Number(v.y), Number(v.z)}); }

Json Typed(const char* type, Json value) {
  Json j = Json::object();
  j[type] = std::move(value);
  return j;
}

class Saver {
 public:
  explicit Saver(BaseDocument* doc) : doc_(doc) {}

  Json Save() {
    Collect();
    Json root = Json::object();
    root["orbelo_scene"] = kSceneVersion;
    root["document"] = Document();
    Json rds = Json::array();
    std::size_t i = 0;
    for (RenderData* rd = doc_->GetFirstRenderData(); rd; rd = rd->GetNext(), ++i)
      rds.push_back(RenderSettings(*rd, At("/renderData", i)));
    root["renderData"] = std::move(rds);
    Json shaders = Json::array();
    i = 0;
    for (BaseShader* sh = doc_->GetFirstShader(); sh; sh = sh->GetNext(), ++i) {
      const std::string place = At("/shaders", i);
      Json j = Begin(*sh);
      j["type"] = TypeJson(sh->GetType());
      Common(j, *sh, place, false);
      shaders.push_back(std::move(j));
    }
    root["shaders"] = std::move(shaders);
    root["objects"] = Objects(doc_->GetFirstObject(), "/objects");
    if (BaseDraw* bd = doc_->GetActiveBaseDraw()) root["view"] = View(*bd);
    return root;
  }

 private:
  // Names every node in file order and marks those that a link or the view refers to.
  void Collect() {
    int rds = 0, vps = 0, shaders = 0, objects = 0, tags = 0;
    Mark(*doc_->GetDataInstance());
    for (RenderData* rd = doc_->GetFirstRenderData(); rd; rd = rd->GetNext()) {
      Name(*rd, "rd", rds);
      for (BaseVideoPost* vp = rd->GetFirstVideoPost(); vp; vp = vp->GetNext()) Name(*vp, "vp", vps);
    }
    for (BaseShader* sh = doc_->GetFirstShader(); sh; sh = sh->GetNext()) Name(*sh, "shader", shaders);
    CollectObjects(doc_->GetFirstObject(), objects, tags);
    if (BaseDraw* bd = doc_->GetActiveBaseDraw()) {
      Mark(*bd->GetDataInstance());
      if (bd->HasCameraLink()) MarkTarget(bd->GetSceneCamera(doc_));
    }
  }

  void CollectObjects(BaseObject* op, int& objects, int& tags) {
    for (; op; op = op->GetNext()) {
      Name(*op, "obj", objects);
      for (BaseTag* tag = op->GetFirstTag(); tag; tag = tag->GetNext()) Name(*tag, "tag", tags);
      CollectObjects(op->GetDown(), objects, tags);
    }
  }

  void Name(BaseList2D& node, const char* prefix, int& counter) {
    names_[&node] = prefix + std::to_string(++counter);
    Mark(*node.GetDataInstance());
  }

  // Links may point at nodes named later, so targets are kept as pointers until all are named.
  void Mark(const BaseContainer& bc) {
    for (Int32 i = 0; i < bc.GetCount(); ++i) {
      const GeData& d = bc.GetIndexData(i);
      if (d.GetType() == DA_ALIASLINK) {
        MarkTarget(ResolveLink(d.GetLink(), doc_));
      } else if (const BaseContainer* sub = d.GetContainer()) {
        Mark(*sub);
      }
    }
  }
  void MarkTarget(const BaseList2D* node) {
    if (node) targets_.insert(node);
  }

  Json Key(const BaseList2D* node) const {
    const auto it = node ? names_.find(node) : names_.end();
    return it != names_.end() && targets_.contains(node) ? Json(it->second) : Json(nullptr);
  }

  Json Begin(const BaseList2D& node) const {
    Json j = Json::object();
    if (Json key = Key(&node); !key.is_null()) j["key"] = std::move(key);
    return j;
  }

  static Json TypeJson(Int32 type) {
    const char* name = HostTypeName(type);
    return name ? Json(name) : Json(type);
  }

  void Common(Json& j, const BaseList2D& node, const std::string& place, bool alwaysBits) const {
    j["name"] = node.GetName().GetStdString();
    if (alwaysBits || node.GetAllBits() != 0) j["bits"] = node.GetAllBits();
    j["container"] = Entries(*node.GetDataInstance(), At(place, "container"));
  }

  Json Document() const {
    Json j = Json::object();
    const Int32 fps = doc_->GetFps();
    j["name"] = doc_->GetDocumentName().GetStdString();
    j["fps"] = fps;
    j["minFrame"] = doc_->GetMinTime().GetFrame(fps);
    j["maxFrame"] = doc_->GetMaxTime().GetFrame(fps);
    j["frame"] = doc_->GetTime().GetFrame(fps);
    if (doc_->GetAllBits() != 0) j["bits"] = doc_->GetAllBits();
    j["container"] = Entries(*doc_->GetDataInstance(), "/document/container");
    return j;
  }

  Json RenderSettings(const RenderData& rd, const std::string& place) const {
    Json j = Begin(rd);
    j["name"] = rd.GetName().GetStdString();
    j["active"] = &rd == doc_->GetActiveRenderData();
    if (rd.GetAllBits() != 0) j["bits"] = rd.GetAllBits();
    j["container"] = Entries(*rd.GetDataInstance(), At(place, "container"));
    Json vps = Json::array();
    std::size_t i = 0;
    for (BaseVideoPost* vp = rd.GetFirstVideoPost(); vp; vp = vp->GetNext(), ++i) {
      Json v = Begin(*vp);
      v["type"] = TypeJson(vp->GetType());
      Common(v, *vp, At(At(place, "videoPosts"), i), true);
      vps.push_back(std::move(v));
    }
    if (!vps.empty()) j["videoPosts"] = std::move(vps);
    return j;
  }

  Json Objects(BaseObject* op, const std::string& place) const {
    Json list = Json::array();
    for (std::size_t i = 0; op; op = op->GetNext(), ++i) {
      const std::string at = At(place, i);
      Json j = Begin(*op);
      j["type"] = TypeJson(op->GetType());
      j["name"] = op->GetName().GetStdString();
      j["pos"] = Vec(op->GetAbsPos());
      j["rot"] = Vec(op->GetAbsRot());
      j["renderMode"] = op->GetRenderMode();
      j["editorMode"] = op->GetEditorMode();
      if (op->GetAllBits() != 0) j["bits"] = op->GetAllBits();
      j["container"] = Entries(*op->GetDataInstance(), At(at, "container"));
      Json tags = Json::array();
      std::size_t t = 0;
      for (BaseTag* tag = op->GetFirstTag(); tag; tag = tag->GetNext(), ++t) {
        Json tj = Begin(*tag);
        tj["type"] = TypeJson(tag->GetType());
        Common(tj, *tag, At(At(at, "tags"), t), false);
        tags.push_back(std::move(tj));
      }
      if (!tags.empty()) j["tags"] = std::move(tags);
      if (op->GetDown()) j["children"] = Objects(op->GetDown(), At(at, "children"));
      list.push_back(std::move(j));
    }
    return list;
  }

  Json View(BaseDraw& bd) const {
    Json j = Json::object();
    j["camera"] = bd.HasCameraLink() ? Key(bd.GetSceneCamera(doc_)) : Json(nullptr);
    j["renderRegion"] = bd.GetRenderRegionMode();
    j["container"] = Entries(*bd.GetDataInstance(), "/view/container");
    return j;
  }

  Json Entries(const BaseContainer& bc, const std::string& place) const {
    Json j = Json::object();
    for (Int32 i = 0; i < bc.GetCount(); ++i) {
      const std::string id = std::to_string(bc.GetIndexId(i));
      j[id] = Value(bc.GetIndexData(i), At(place, id));
    }
    return j;
  }

  Json Value(const GeData& d, const std::string& place) const {
    switch (d.GetType()) {
      case DA_NIL: return Typed("nil", nullptr);
      case DA_LONG: return Typed("int", d.GetInt32());
      case DA_REAL: return Typed("float", Number(d.GetFloat()));
      case DA_VECTOR: return Typed("vector", Vec(d.GetVector()));
      case DA_MATRIX: {
        const Matrix m = d.GetMatrix();
        return Typed("matrix", Json::array({Vec(m.off), Vec(m.sqmat.v1), Vec(m.sqmat.v2), Vec(m.sqmat.v3)}));
      }
      case DA_STRING: return Typed("string", d.GetString().GetStdString());
      case DA_FILENAME: return Typed("filename", d.GetFilename().GetStdString());
      case DA_TIME: {
        const BaseTime t = d.GetTime();
        return Typed("time", Json::array({Number(t.GetNumerator()), Number(t.GetDenominator())}));
      }
      case DA_ALIASLINK: return Typed("link", Key(ResolveLink(d.GetLink(), doc_)));
      case DA_CONTAINER: {
        const BaseContainer& sub = *d.GetContainer();
        Json c = Json::object();
        c["id"] = sub.GetId();
        c["entries"] = Entries(sub, At(At(place, "container"), "entries"));
        return Typed("container", std::move(c));
      }
      case HOST_DTYPE_PRIORITY: {
        const auto& p = static_cast<const PriorityData&>(*d.GetCustomDataType(HOST_DTYPE_PRIORITY));
        return Typed("priority", Json::array({p.GetPriorityValue(PRIORITYVALUE_MODE).GetInt32(),
                                              p.GetPriorityValue(PRIORITYVALUE_PRIORITY).GetInt32(),
                                              p.GetPriorityValue(PRIORITYVALUE_CAMERADEPENDENT).GetInt32()}));
      }
      default: Fail(place, "values of data type " + std::to_string(d.GetType()) + " cannot be saved");
    }
  }

  BaseDocument* doc_;
  std::map<const BaseList2D*, std::string> names_;
  std::set<const BaseList2D*> targets_;
};

}  // namespace

DocumentPtr LoadScene(const std::string& path, std::string& error) {
  Json root;
  if (!ReadJson(path, root, error)) return nullptr;
  Loader loader(path);
  try {
    return loader.Load(root);
  } catch (const SceneError& e) {
    error = ErrorLine(path, e.place, e.message);
  } catch (const std::exception& e) {
    error = OneLine(path + ": " + e.what());
  }
  loader.Abandon();
  return nullptr;
}

bool SaveScene(BaseDocument* doc, const std::string& path, std::string& error) {
  if (!doc) {
    error = path + ": no document to save";
    return false;
  }
  std::string text;
  try {
    text = Saver(doc).Save().dump(2) + "\n";
  } catch (const SceneError& e) {
    error = ErrorLine(path, e.place, e.message);
    return false;
  } catch (const nlohmann::json::exception& e) {
    error = OneLine(path + ": " + JsonReason(e));
    return false;
  }
  // The old file stays as it was until the new one is complete.
  ReplacingFile replacing(path);
  if (replacing.TempPath().empty()) {
    error = OneLine(path + ": " + replacing.Reason());
    return false;
  }
  FilePtr file(std::fopen(replacing.TempPath().c_str(), "wb"));
  if (!file || std::fwrite(text.data(), 1, text.size(), file.get()) != text.size() ||
      std::fclose(file.release()) != 0) {
    error = OneLine(path + ": cannot write (" + std::strerror(errno) + ")");
    return false;
  }
  std::string reason;
  if (!replacing.Commit(reason)) {
    error = OneLine(path + ": " + reason);
    return false;
  }
  return true;
}

}  // namespace host
