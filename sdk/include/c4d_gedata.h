// Typed values and parameter containers of the host SDK.
#pragma once

#include <array>
#include <memory>
#include <variant>
#include <vector>

#include "c4d_string.h"

class BaseContainer;
class BaseDocument;
class BaseList2D;

// GetType answers these ids. An empty value is DA_NIL, and a Bool is stored as an Int32, so it
// reports DA_LONG.
enum : Int32 {
  DA_NIL = 0,
  DA_LONG = 1,
  DA_REAL = 2,
  DA_VECTOR = 3,
  DA_MATRIX = 4,
  DA_STRING = 5,
  DA_FILENAME = 6,
  DA_TIME = 7,
  DA_CONTAINER = 8,
  DA_ALIASLINK = 9,
};

// Base of the host's custom data types (priority data, bitmap buttons, ...).
class CustomDataType {
 public:
  virtual ~CustomDataType() = default;
  // GetTypeId is what GeData::GetType reports for custom data and what GetCustomDataType matches
  // against. Clone gives GeData its deep copy, and Equals gives its operator==.
  virtual Int32 GetTypeId() const = 0;
  virtual std::unique_ptr<CustomDataType> Clone() const = 0;
  virtual bool Equals(const CustomDataType& other) const = 0;
};

// A reference to a scene node by its host-wide identity; resolved in a document.
struct LinkRef {
  Int64 uid = 0;
  bool operator==(const LinkRef&) const = default;
};

// Resolves a link to the node it names when that node is alive and belongs to doc
// (any document when doc is null). Implemented by the host.
BaseList2D* ResolveLink(const LinkRef& link, const BaseDocument* doc);
LinkRef MakeLink(const BaseList2D* node);

class GeData {
 public:
  GeData() = default;
  // True is stored as 1 and false as 0, so GetInt32 and GetFloat read a Bool back as a number.
  GeData(Bool v) : v_(Int32(v ? 1 : 0)) {}
  GeData(Int32 v) : v_(v) {}
  GeData(Float v) : v_(v) {}
  GeData(const Vector& v) : v_(v) {}
  GeData(const Matrix& v) : v_(v) {}
  GeData(const String& v) : v_(v) {}
  GeData(const char* v) : v_(String(v)) {}
  GeData(const Filename& v) : v_(v) {}
  GeData(const BaseTime& v) : v_(v) {}
  GeData(const LinkRef& v) : v_(v) {}
  // Defined after BaseContainer, since copying one into the value needs the complete type.
  GeData(const BaseContainer& v);
  GeData(const CustomDataType& v) : v_(Custom{v.Clone()}) {}

  // Starts empty and delegates to operator=, which deep-copies nested containers and custom data.
  GeData(const GeData& o) { *this = o; }
  GeData(GeData&&) noexcept = default;
  GeData& operator=(const GeData& o);
  GeData& operator=(GeData&&) noexcept = default;
  ~GeData();

  // One of the DA_ ids, or the custom type's id.
  Int32 GetType() const;

  Bool GetBool() const { return GetInt32() != 0; }
  // A Float converts through ClampToInt32. Any type other than Int32 or Float gives 0, so GetBool
  // is false for strings, vectors and the like.
  Int32 GetInt32() const {
    if (auto p = std::get_if<Int32>(&v_)) return *p;
    if (auto p = std::get_if<Float>(&v_)) return ClampToInt32(*p);
    return 0;
  }
  Float GetFloat() const {
    if (auto p = std::get_if<Float>(&v_)) return *p;
    // Int32 widens to Float, so GetFloat on GeData(Int32(3)) gives 3.0.
    if (auto p = std::get_if<Int32>(&v_)) return *p;
    return 0.0;
  }
  // Each of these answers a default-constructed value when the stored type differs; GetVector on
  // an Int32 gives Vector().
  Vector GetVector() const { return Get<Vector>(); }
  Matrix GetMatrix() const { return Get<Matrix>(); }
  String GetString() const { return Get<String>(); }
  Filename GetFilename() const { return Get<Filename>(); }
  BaseTime GetTime() const { return Get<BaseTime>(); }
  LinkRef GetLink() const { return Get<LinkRef>(); }
  // Null when the value holds no container.
  const BaseContainer* GetContainer() const;
  BaseContainer* GetContainer();
  // Null unless the value holds custom data of that type.
  CustomDataType* GetCustomDataType(Int32 typeId) const {
    // Null when the value is not custom, holds no data, or holds custom data whose id differs from
    // typeId.
    auto p = std::get_if<Custom>(&v_);
    return p && p->data && p->data->GetTypeId() == typeId ? p->data.get() : nullptr;
  }

  bool operator==(const GeData& o) const;

 private:
  struct Custom {
    std::unique_ptr<CustomDataType> data;
  };
  struct Sub {
    std::unique_ptr<BaseContainer> bc;
  };
  template <class T>
  T Get() const {
    // Only an exact type match counts here; unlike GetInt32 and GetFloat, there is no conversion.
    auto p = std::get_if<T>(&v_);
    return p ? *p : T();
  }
  // GetType maps these alternatives by index, so reordering them changes the ids reported. Sub and
  // Custom own heap objects, which is why copying cannot be defaulted.
  std::variant<std::monostate, Int32, Float, Vector, Matrix, String, Filename, BaseTime, LinkRef, Sub, Custom> v_;
};

// Parameters of a node under numeric ids, in insertion order. Typed getters answer the
// given default (a neutral one when omitted) when the id is absent.
class BaseContainer {
 public:
  BaseContainer() = default;
  explicit BaseContainer(Int32 id) : id_(id) {}

  Int32 GetId() const { return id_; }
  void SetId(Int32 id) { id_ = id; }

  // Each lookup is a linear scan that takes the first entry with the id, so a container costs O(n)
  // per access.
  Bool GetBool(Int32 id, Bool def = false) const { auto d = Find(id); return d ? d->GetBool() : def; }
  Int32 GetInt32(Int32 id, Int32 def = 0) const { auto d = Find(id); return d ? d->GetInt32() : def; }
  Float GetFloat(Int32 id, Float def = 0.0) const { auto d = Find(id); return d ? d->GetFloat() : def; }
  Vector GetVector(Int32 id, const Vector& def = Vector()) const { auto d = Find(id); return d ? d->GetVector() : def; }
  Matrix GetMatrix(Int32 id, const Matrix& def = Matrix()) const { auto d = Find(id); return d ? d->GetMatrix() : def; }
  String GetString(Int32 id, const String& def = String()) const { auto d = Find(id); return d ? d->GetString() : def; }
  Filename GetFilename(Int32 id, const Filename& def = Filename()) const { auto d = Find(id); return d ? d->GetFilename() : def; }
  BaseTime GetTime(Int32 id, const BaseTime& def = BaseTime()) const { auto d = Find(id); return d ? d->GetTime() : def; }
  BaseContainer GetContainer(Int32 id) const;
  BaseContainer* GetContainerInstance(Int32 id);
  // The linked node resolved in doc, or null; with instanceOf non-zero only a node of that kind.
  BaseList2D* GetLink(Int32 id, const BaseDocument* doc, Int32 instanceOf = 0) const;

  void SetBool(Int32 id, Bool v) { SetData(id, GeData(v)); }
  void SetInt32(Int32 id, Int32 v) { SetData(id, GeData(v)); }
  void SetFloat(Int32 id, Float v) { SetData(id, GeData(v)); }
  void SetVector(Int32 id, const Vector& v) { SetData(id, GeData(v)); }
  void SetMatrix(Int32 id, const Matrix& v) { SetData(id, GeData(v)); }
  void SetString(Int32 id, const String& v) { SetData(id, GeData(v)); }
  void SetFilename(Int32 id, const Filename& v) { SetData(id, GeData(v)); }
  void SetTime(Int32 id, const BaseTime& v) { SetData(id, GeData(v)); }
  void SetContainer(Int32 id, const BaseContainer& v) { SetData(id, GeData(v)); }
  void SetLink(Int32 id, const BaseList2D* node) { SetData(id, GeData(MakeLink(node))); }

  const GeData* GetDataPointer(Int32 id) const { return Find(id); }
  // For an absent id this returns a shared static empty value rather than a temporary, so the
  // reference stays valid.
  const GeData& GetData(Int32 id) const {
    static const GeData empty;
    auto d = Find(id);
    return d ? *d : empty;
  }
  // Replaces the first entry with this id in place, keeping its position; otherwise it appends.
  // Insertion order is therefore preserved.
  void SetData(Int32 id, const GeData& v) {
    for (auto& e : entries_) {
      if (e.first == id) {
        e.second = v;
        return;
      }
    }
    entries_.emplace_back(id, v);
  }
  // Appends an entry, also when the id is already there.
  void InsData(Int32 id, const GeData& v) { entries_.emplace_back(id, v); }
  // Removes only the first entry with the id; a duplicate made by InsData then becomes the visible
  // one.
  Bool RemoveData(Int32 id) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->first == id) {
        entries_.erase(it);
        return true;
      }
    }
    return false;
  }
  void FlushAll() { entries_.clear(); }
  // Copies every entry of src into this container, replacing entries of the same id.
  void MergeContainer(const BaseContainer& src) {
    // Goes through SetData, so when src holds duplicates of an id, the last of them is the one
    // left here.
    for (const auto& e : src.entries_) SetData(e.first, e.second);
  }

  Int32 GetCount() const { return static_cast<Int32>(entries_.size()); }
  // Uses at(), so an index outside 0 to GetCount()-1 throws std::out_of_range; a negative index
  // turns into a huge size_t and throws too.
  Int32 GetIndexId(Int32 index) const { return entries_.at(static_cast<size_t>(index)).first; }
  const GeData& GetIndexData(Int32 index) const { return entries_.at(static_cast<size_t>(index)).second; }

  // Compares id_ and the entries in order, so two containers with the same entries inserted in a
  // different order are unequal.
  bool operator==(const BaseContainer& o) const = default;

 private:
  const GeData* Find(Int32 id) const {
    for (const auto& e : entries_) {
      if (e.first == id) return &e.second;
    }
    return nullptr;
  }
  Int32 id_ = 0;
  std::vector<std::pair<Int32, GeData>> entries_;
};

// Copies the whole container onto the heap; the value owns it.
inline GeData::GeData(const BaseContainer& v) : v_(Sub{std::make_unique<BaseContainer>(v)}) {}
// Out of line because destroying the unique_ptr<BaseContainer> member needs the complete type.
inline GeData::~GeData() = default;

inline GeData& GeData::operator=(const GeData& o) {
  // The self-check keeps the Sub and Custom branches from replacing v_ while still reading from
  // it.
  if (this == &o) return *this;
  // unique_ptr alternatives cannot be copied, so nested containers are copied by value and custom
  // data through Clone. A null custom pointer stays null.
  if (auto s = std::get_if<Sub>(&o.v_)) {
    v_ = Sub{std::make_unique<BaseContainer>(*s->bc)};
  } else if (auto c = std::get_if<Custom>(&o.v_)) {
    v_ = Custom{c->data ? c->data->Clone() : nullptr};
  } else {
    std::visit(
        [this](const auto& value) {
          using T = std::decay_t<decltype(value)>;
          // The if constexpr keeps the non-copyable alternatives out of the generic assignment so
          // it compiles; those alternatives never reach this branch.
          if constexpr (!std::is_same_v<T, Sub> && !std::is_same_v<T, Custom>) v_ = value;
        },
        o.v_);
  }
  return *this;
}

inline Int32 GeData::GetType() const {
  switch (v_.index()) {
    case 1: return DA_LONG;
    case 2: return DA_REAL;
    case 3: return DA_VECTOR;
    case 4: return DA_MATRIX;
    case 5: return DA_STRING;
    case 6: return DA_FILENAME;
    case 7: return DA_TIME;
    case 8: return DA_ALIASLINK;
    case 9: return DA_CONTAINER;
    // Custom data reports its own type id, for example HOST_DTYPE_PRIORITY, or DA_NIL when it
    // holds nothing.
    case 10: {
      const auto& c = std::get<Custom>(v_);
      return c.data ? c.data->GetTypeId() : DA_NIL;
    }
    default: return DA_NIL;
  }
}

inline const BaseContainer* GeData::GetContainer() const {
  auto p = std::get_if<Sub>(&v_);
  return p ? p->bc.get() : nullptr;
}
inline BaseContainer* GeData::GetContainer() {
  auto p = std::get_if<Sub>(&v_);
  return p ? p->bc.get() : nullptr;
}

inline bool GeData::operator==(const GeData& o) const {
  // Values of different alternatives are never equal, so GeData(Int32(1)) differs from GeData(1.0)
  // even though GetFloat reads both as 1.0.
  if (v_.index() != o.v_.index()) return false;
  if (auto s = std::get_if<Sub>(&v_)) return *s->bc == *std::get<Sub>(o.v_).bc;
  if (auto c = std::get_if<Custom>(&v_)) {
    const auto& oc = std::get<Custom>(o.v_);
    // Two empty custom values are equal; an empty one and a filled one are not.
    if (!c->data || !oc.data) return !c->data && !oc.data;
    return c->data->Equals(*oc.data);
  }
  return std::visit(
      [&o](const auto& value) -> bool {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, Sub> || std::is_same_v<T, Custom>) {
          return false;
        } else {
          return value == std::get<T>(o.v_);
        }
      },
      v_);
}

inline BaseContainer BaseContainer::GetContainer(Int32 id) const {
  auto d = Find(id);
  // Answers a copy, or an empty container with id 0 when the id is absent or holds another type;
  // changes to the result do not reach this container.
  auto bc = d ? d->GetContainer() : nullptr;
  return bc ? *bc : BaseContainer();
}
inline BaseContainer* BaseContainer::GetContainerInstance(Int32 id) {
  for (auto& e : entries_) {
    // Points into the entry's owned container, so edits change this container. The pointer is lost
    // once that entry is replaced by SetData, removed or flushed.
    if (e.first == id) return e.second.GetContainer();
  }
  return nullptr;
}

// Id of a description element.
struct DescID {
  Int32 id = 0;
  constexpr DescID() = default;
  constexpr explicit DescID(Int32 i) : id(i) {}
  constexpr Int32 GetFirstId() const { return id; }
  constexpr bool operator==(const DescID&) const = default;
};

// Expression priority of a tag: a mode, a value and the camera-dependent switch.
constexpr Int32 HOST_DTYPE_PRIORITY = 1009369;
enum : Int32 { PRIORITYVALUE_MODE = 0, PRIORITYVALUE_PRIORITY = 1, PRIORITYVALUE_CAMERADEPENDENT = 2 };

class PriorityData : public CustomDataType {
 public:
  Int32 GetTypeId() const override { return HOST_DTYPE_PRIORITY; }
  std::unique_ptr<CustomDataType> Clone() const override { return std::make_unique<PriorityData>(*this); }
  bool Equals(const CustomDataType& other) const override {
    auto o = dynamic_cast<const PriorityData*>(&other);
    return o && o->values_ == values_;
  }
  void SetPriorityValue(Int32 entry, const GeData& v) {
    // Only entries 0 to 2 are stored; others are ignored. The value goes through GetInt32, so a
    // Float converts and a String becomes 0.
    if (entry >= 0 && entry < 3) values_[static_cast<size_t>(entry)] = v.GetInt32();
  }
  GeData GetPriorityValue(Int32 entry) const {
    // An entry outside 0 to 2 reads back as an empty value (DA_NIL).
    return entry >= 0 && entry < 3 ? GeData(values_[static_cast<size_t>(entry)]) : GeData();
  }

 private:
  std::array<Int32, 3> values_{};
};
