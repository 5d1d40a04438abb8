/*
 * Escapes text for one terminal line: printable ASCII passes through, a byte of 0x80 or above that
 * starts a valid UTF-8 sequence is copied with its whole sequence, and every other byte becomes a
 * lowercase "\xNN" on its own. Invalid sequences are escaped one byte at a time, so decoding
 * resumes at the next byte.
 */
#include "printable.h"

#include <cstdio>

namespace host {
namespace {

// Length of the valid UTF-8 sequence starting at text[i], or 0.
std::size_t SequenceLength(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xbf;  // the allowed range of the second byte
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    if (lead == 0xe0) low = 0xa0;   // no overlong forms
    if (lead == 0xed) high = 0x9f;  // no surrogates
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    if (lead == 0xf0) low = 0x90;
    if (lead == 0xf4) high = 0x8f;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  // Bounds are checked before any continuation byte is read. For example, "\xe0\x80\x80" fails
  // because the second byte is below 0xa0.
  if (i + length > text.size() || byte(i + 1) < low || byte(i + 1) > high) return 0;
  for (std::size_t k = 2; k < length; ++k) {
    if (byte(i + k) < 0x80 || byte(i + k) > 0xbf) return 0;
  }
  return length;
}

}  // namespace

std::string Printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7f) {
      out += text[i++];
      continue;
    }
    if (const std::size_t n = c >= 0x80 ? SequenceLength(text, i) : 0) {
      out.append(text.substr(i, n));
      i += n;
      continue;
    }
    // Five bytes fit the four characters and the terminator, as in 0x1b giving "\x1b".
    char escaped[5];
    std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
    out += escaped;
    ++i;
  }
  return out;
}

}  // namespace host
