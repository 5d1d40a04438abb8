// Text from files and command lines, made safe to print on one line of a terminal.
#pragma once

#include <string>
#include <string_view>

namespace host {

// Valid UTF-8 stays as it is; control characters (C0, DEL, C1), line and paragraph
// separators, direction marks and every byte that is not part of valid UTF-8 become "\xNN"
// per byte. The result holds only such text, so escaping it again changes nothing.
std::string Printable(std::string_view text);

}  // namespace host
