// What the user would switch in the attribute manager to enable a disabled element.
#pragma once

#include <string>

#include "c4d.h"

namespace app {

// The change of one switch of the node, else of two, that makes the node's own enabling rules
// enable the element: a Bool element turned on or off, or a choice element set to another
// choice ("Stereoscopic (ORBELOTAG_STEREO) on"). Found by trying each change on the node and
// putting the old value back; empty when no such change enables it.
std::string EnablingChange(BaseList2D* node, Int32 id);

}  // namespace app
