// String comparison and copies, and the host's memory blocks.
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "c4d.h"

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int Sign(int v) { return (v > 0) - (v < 0); }

// Compares two runs of digits by value: leading zeros aside, the longer run is larger, and
// runs of one length compare digit by digit; equal values with more leading zeros sort later.
int CompareNumbers(std::string_view a, std::string_view b) {
  const auto significant = [](std::string_view s) { return s.substr(std::min(s.find_first_not_of('0'), s.size())); };
  const std::string_view sa = significant(a);
  const std::string_view sb = significant(b);
  if (sa.size() != sb.size()) return sa.size() < sb.size() ? -1 : 1;
  if (const int c = sa.compare(sb); c != 0) return Sign(c);
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

std::string_view DigitRun(std::string_view s, size_t from) {
  size_t end = from;
  while (end < s.size() && IsDigit(s[end])) ++end;
  return s.substr(from, end - from);
}

int CompareWithNumbers(std::string_view a, std::string_view b) {
  size_t i = 0;
  size_t j = 0;
  while (i < a.size() && j < b.size()) {
    if (IsDigit(a[i]) && IsDigit(b[j])) {
      const std::string_view na = DigitRun(a, i);
      const std::string_view nb = DigitRun(b, j);
      if (const int c = CompareNumbers(na, nb); c != 0) return c;
      i += na.size();
      j += nb.size();
      continue;
    }
    const auto ca = static_cast<unsigned char>(a[i]);
    const auto cb = static_cast<unsigned char>(b[j]);
    if (ca != cb) return ca < cb ? -1 : 1;
    ++i;
    ++j;
  }
  return (i < a.size()) - (j < b.size());
}

}  // namespace

Int32 String::Compare(const String& other, STRINGCOMPARISON mode) const {
  if (mode == STRINGCOMPARISON::UNICODE_NUMBERS) return CompareWithNumbers(s_, other.s_);
  return Sign(s_.compare(other.s_));
}

Char* String::GetCStringCopy(STRINGENCODING) const {
  auto* copy = static_cast<Char*>(NewMemBlock(static_cast<Int>(s_.size()) + 1));
  if (copy) std::memcpy(copy, s_.c_str(), s_.size() + 1);
  return copy;
}

void* NewMemBlock(Int size) { return size > 0 ? std::malloc(static_cast<size_t>(size)) : nullptr; }

void FreeMemBlock(void* mem) { std::free(mem); }
