// Parameter assignments from the command line (--set NODE.ID=VALUE) and what they share with
// the attribute manager's edits: nodes by name, values read by the element's type, limits.
#pragma once

#include <optional>
#include <string>

#include "c4d.h"

namespace app {

// Plug-in ids the command line finds nodes by.
constexpr Int32 kCameraTagId = 1035138;
constexpr Int32 kVideoPostId = 1033675;

// The node a name stands for: tag, camera (the render camera and its tag), vp or render;
// null with the reason in missing.
BaseList2D* FindNode(BaseDocument* doc, const std::string& node, std::string& missing);
// "the tag", "the video post", ... for messages.
std::string NodePhrase(const std::string& node);

// "x,y,z" as a Vector; nothing when the text is not three numbers.
std::optional<Vector> ParseVector(const std::string& text);

// What an assignment wrote where, to see later whether it stayed.
struct WrittenValue {
  std::string node;
  Int32 id = 0;
  Int32 dtype = DTYPE_NONE;  // the element's, else the stored value's
  GeData value;
};

// Applies one NODE.ID=VALUE assignment straight into the node's container; false with an
// error line when the text is malformed, the node is missing or the value does not fit.
// What the node's description would not show (an id it lacks, a value outside its choices
// or limits) is still written, with a line in warning.
bool ApplyAssignment(BaseDocument* doc, const std::string& text, std::string& error, std::string& warning,
                     WrittenValue& written);
// Empty when the node's parameter path still answers what was written, else what it answers
// now ("false").
std::string ReplacedValue(BaseDocument* doc, const WrittenValue& written);

// NODE.ID[=VALUE] split, with the node checked and the id as a number or a description
// symbol; false with an error line starting "OPTION TEXT: " when malformed.
struct Assignment {
  std::string node;
  Int32 id = 0;
  std::string value;
};
bool ParseAssignment(const std::string& option, const std::string& text, bool withValue, Assignment& out,
                     std::string& error);

// The element's properties in the node's description resource, without running the node's
// hooks; nothing when the node has no description or the description lacks the id.
bool HasDescription(const BaseList2D& node);
std::optional<BaseContainer> ResourceElement(const BaseList2D& node, Int32 id);

// The element type (DTYPE_) a stored value has; kUnsettableType for types the command line
// cannot set.
constexpr Int32 kUnsettableType = -1;
Int32 StoredType(const GeData& value);

// A value of the element type dtype, or guessed from the text for DTYPE_NONE. With the
// element's properties, an angle element also takes degrees ("180deg") and a choice element
// the name of a choice in any case ("fish"). Nothing with what was expected when the text does
// not fit.
std::optional<GeData> ParseValue(Int32 dtype, const BaseContainer* props, const std::string& text,
                                 std::string& expected);
bool IsAngle(const BaseContainer& props);

// What is wrong with a number against the element's choices or limits ("7 is not one of the
// choices 0 Forward, 1 Dome"); empty when it fits.
std::string OutsideChoices(const BaseContainer& props, const GeData& value);
std::string OutsideLimits(const BaseContainer& props, const GeData& value);
// The number held to the element's limits; the limit it was held to in limit.
GeData ClampToLimits(const BaseContainer& props, const GeData& value, std::string& limit);

// The shortest text that reads back as the same number.
std::string FormatNumber(Float v);
// The same, with the degrees beside it for an angle element: "3.141592653589793 (180 deg)".
std::string FormatElementNumber(const BaseContainer& props, Float v);
// A value as --set would take it back for an element of type dtype: true, 3, 0.5, 1,2,3,
// 1.5s or the text.
std::string FormatSettable(Int32 dtype, const GeData& value);

}  // namespace app
