// Parameter assignments from the command line (--set NODE.ID=VALUE).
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

// "x,y,z" as a Vector; nothing when the text is not three numbers.
std::optional<Vector> ParseVector(const std::string& text);

// Applies one NODE.ID=VALUE assignment to the document; false with an error line when the
// text is malformed, the node is missing or the value does not fit.
bool ApplyAssignment(BaseDocument* doc, const std::string& text, std::string& error);

// NODE.ID[=VALUE] split, with the id as a number or a description symbol; false with an
// error line starting "OPTION TEXT: " when malformed.
struct Assignment {
  std::string node;
  Int32 id = 0;
  std::string value;
};
bool ParseAssignment(const std::string& option, const std::string& text, bool withValue, Assignment& out,
                     std::string& error);

// A value of the type current holds, or guessed from the text when current is null; nothing
// with what was expected when the text does not fit.
std::optional<GeData> ParseValue(const GeData* current, const std::string& text, std::string& expected);

}  // namespace app
