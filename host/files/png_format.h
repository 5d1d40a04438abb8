// What the PNG writer and the quick PNG decoder share of the file format.
#pragma once

#include <array>

namespace host::png {

inline constexpr std::array<unsigned char, 8> kSignature = {137, 80, 78, 71, 13, 10, 26, 10};
// IHDR colour types.
inline constexpr unsigned char kColourRgb = 2;
inline constexpr unsigned char kColourRgba = 6;

}  // namespace host::png
