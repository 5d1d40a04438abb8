// Text from files and command lines, made safe to print on one line of a terminal.
#pragma once

#include <string>
#include <string_view>

namespace host {

// Valid UTF-8 without control characters stays as it is; every control character and every
// byte that is not part of valid UTF-8 becomes "\xNN".
std::string Printable(std::string_view text);

}  // namespace host
