// File names that scenes hold, found the way the host finds them.
#pragma once

#include <string>

#include "c4d.h"

namespace host {

// The path of a file a document refers to: as given when it is absolute or exists, else
// relative to the document's folder (the folder of its scene file).
std::string ResolveDocumentFile(const Filename& file, const BaseDocument* doc);

}  // namespace host
