// Parameter assignments from the command line (--set NODE.ID=VALUE).
#pragma once

#include <optional>
#include <string>

#include "c4d.h"

namespace app {

// Plug-in ids the command line finds nodes by.
constexpr Int32 kCameraTagId = 1035138;
constexpr Int32 kVideoPostId = 1033675;

// The node the command line names: tag, camera (the render camera and its tag), vp or
// render; null with the reason in missing.
BaseList2D* FindNode(BaseDocument* doc, const std::string& node, std::string& missing);

// Applies one NODE.ID=VALUE assignment to the document; false with an error line when the
// text is malformed, the node is missing or the value does not fit.
// "x,y,z" as a Vector; nothing when the text is not three numbers.
std::optional<Vector> ParseVector(const std::string& text);

bool ApplyAssignment(BaseDocument* doc, const std::string& text, std::string& error);

}  // namespace app
