// Descriptions of the host SDK: the attribute manager's elements, their properties, the
// bitmap-button data type and the records of the description messages.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "c4d_gedata.h"

class BaseBitmap;
class BaseDocument;
class BaseList2D;

constexpr Int32 FourCC(const char (&code)[5]) {
  return (Int32(code[0]) << 24) | (Int32(code[1]) << 16) | (Int32(code[2]) << 8) | Int32(code[3]);
}

// Element data types of a description.
enum : Int32 {
  DTYPE_NONE = 0,
  DTYPE_GROUP = 1,
  DTYPE_BUTTON = 2,
  DTYPE_STATICTEXT = 3,
  DTYPE_BOOL = 4,
  DTYPE_LONG = 5,
  DTYPE_REAL = 6,
  DTYPE_VECTOR = 23,
  DTYPE_STRING = 8,
  DTYPE_FILENAME = 9,
  DTYPE_TIME = 10,
  DTYPE_BASELISTLINK = 11,
  DTYPE_PLUGIN = 12,
};
constexpr Int32 HOST_DTYPE_BITMAPBUTTON = 1001053;

// Properties in an element's property container.
enum : Int32 {
  DESC_NAME = 1,         // String: the label
  DESC_SHORT_NAME = 2,   // String: the label the attribute manager shows, when set
  DESC_MIN = 5,          // Float
  DESC_MAX = 6,          // Float
  DESC_STEP = 9,         // Float
  DESC_UNIT = 12,        // String: "DEGREE", "PERCENT", "METER"
  DESC_PARENTGROUP = 13, // Int32: the enclosing group, 0 at the top
  DESC_CYCLE = 14,       // container: choice value -> its label
  DESC_HIDE = 15,        // Bool
  HOST_DESC_GROUP_OPEN = 16,  // Int32: -1 open, 0 closed
  DESC_CUSTOMGUI = 17,   // String: the GUI kind, when not the type's own
  HOST_DESC_DTYPE = 18,  // Int32: the element's DTYPE_ or HOST_DTYPE_ id
};
// Forced size of a bitmap button (Int32 pixels).
constexpr Int32 BITMAPBUTTON_FORCE_SIZE = FourCC("size");
constexpr Int32 BITMAPBUTTON_FORCE_SIZE_Y = FourCC("sizy");

enum class DESCFLAGS_DESC : Int32 { NONE = 0, LOADED = 2 };
enum class DESCFLAGS_ENABLE : Int32 { NONE = 0 };
constexpr DESCFLAGS_DESC operator|(DESCFLAGS_DESC a, DESCFLAGS_DESC b) { return DESCFLAGS_DESC(Int32(a) | Int32(b)); }
constexpr bool operator&(DESCFLAGS_DESC a, DESCFLAGS_DESC b) { return (Int32(a) & Int32(b)) != 0; }

// The attribute-manager layout of one node: its elements in resource order, each with its
// property container.
class Description {
 public:
  // Loads the description resource that the plug-in of that node type registered; false
  // when there is none or it cannot be read.
  Bool LoadDescription(Int32 type);
  // The element's property container, or null when the description lacks the element.
  BaseContainer* GetParameterI(const DescID& id);

 private:
  friend struct DescriptionAccess;
  std::vector<std::pair<DescID, BaseContainer>> elements_;
};

// What a bitmap button's value names: the node and the element asking for the image.
struct BitmapButtonStruct {
  BitmapButtonStruct() = default;
  BitmapButtonStruct(BaseList2D* o, const DescID& i, Int32 d) : op(o), id(i), dirty(d) {}
  BaseList2D* op = nullptr;
  DescID id;
  Int32 dirty = 0;
  bool operator==(const BitmapButtonStruct&) const = default;
};

class BitmapButtonData : public CustomDataType {
 public:
  explicit BitmapButtonData(const BitmapButtonStruct& s) : value(s) {}
  Int32 GetTypeId() const override { return HOST_DTYPE_BITMAPBUTTON; }
  std::unique_ptr<CustomDataType> Clone() const override { return std::make_unique<BitmapButtonData>(*this); }
  bool Equals(const CustomDataType& other) const override {
    auto o = dynamic_cast<const BitmapButtonData*>(&other);
    return o && o->value == value;
  }
  BitmapButtonStruct value;
};

// Data of MSG_DESCRIPTION_COMMAND (and HOST_MSG_CHANGE from a button).
struct DescriptionCommand {
  DescID _descId;
};

// Data of MSG_DESCRIPTION_GETBITMAP: the node answers a new bitmap, which the host then owns.
struct DescriptionGetBitmap {
  DescID _descId;
  BaseBitmap* _bmp = nullptr;
};

// A notice about the document (MSG_DOCUMENTINFO) and its undo sub-type.
constexpr Int32 MSG_DOCUMENTINFO = 1001078;
constexpr Int32 MSG_DOCUMENTINFO_TYPE_UNDO = 1013;
struct DocumentInfoData {
  Int32 type = 0;
  BaseDocument* doc = nullptr;
};

// The host asks a node for its icon (MSG_GETCUSTOMICON); the bitmap stays the node's.
constexpr Int32 MSG_GETCUSTOMICON = 1001090;
struct IconData {
  BaseBitmap* bmp = nullptr;
  Int32 x = 0;
  Int32 y = 0;
  Int32 w = 0;
  Int32 h = 0;
};
struct GetCustomIconData {
  IconData* dat = nullptr;
  Bool filled = false;
};
