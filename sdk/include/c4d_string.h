// Text, file names and times of the host SDK.
#pragma once

#include <compare>
#include <string>
#include <utility>

#include "c4d_types.h"

// Modes of String::Compare.
enum class STRINGCOMPARISON : Int32 { MEMORY = 0, UNICODE_NUMBERS = 2 };
// 8-bit encodings of String::GetCStringCopy; XBIT is the host's default.
enum class STRINGENCODING : Int32 { XBIT = 0, UTF8 = 3 };

// A host string: UTF-8 text.
class String {
 public:
  String() = default;
  String(const char* s) : s_(s ? s : "") {}
  String(std::string s) : s_(std::move(s)) {}

  const std::string& GetStdString() const { return s_; }
  Int32 GetLength() const { return static_cast<Int32>(s_.size()); }
  Bool IsEmpty() const { return s_.empty(); }
  Bool IsPopulated() const { return !s_.empty(); }
  // Position of the first occurrence of what at or after start; false when there is none.
  Bool FindFirst(const String& what, Int32* pos, Int32 start = 0) const {
    if (start < 0 || start > GetLength()) return false;
    const auto p = s_.find(what.s_, static_cast<size_t>(start));
    if (p == std::string::npos) return false;
    if (pos) *pos = static_cast<Int32>(p);
    return true;
  }
  String SubStr(Int32 start, Int32 count) const {
    if (start < 0 || start >= GetLength() || count <= 0) return {};
    return String(s_.substr(static_cast<size_t>(start), static_cast<size_t>(count)));
  }
  static String IntToString(Int64 v) { return String(std::to_string(v)); }
  // Negative, zero or positive as this string sorts before, with or after other. MEMORY
  // compares bytes; UNICODE_NUMBERS also compares runs of digits by their value, so "Dome 2"
  // comes before "Dome 10".
  Int32 Compare(const String& other, STRINGCOMPARISON mode) const;
  // The older API's comparison: bytes.
  Int32 Compare(const String& other) const { return Compare(other, STRINGCOMPARISON::MEMORY); }
  // A zero-terminated copy that the caller frees with DeleteMem; null when memory runs out.
  Char* GetCStringCopy(STRINGENCODING encoding = STRINGENCODING::XBIT) const;

  String operator+(const String& o) const { return String(s_ + o.s_); }
  String& operator+=(const String& o) { s_ += o.s_; return *this; }
  bool operator==(const String& o) const = default;

 private:
  std::string s_;
};

// A file path. `a + b` joins two parts with one separator.
class Filename {
 public:
  Filename() = default;
  Filename(const char* s) : s_(s ? s : "") {}
  Filename(std::string s) : s_(std::move(s)) {}
  Filename(const String& s) : s_(s.GetStdString()) {}

  String GetString() const { return String(s_); }
  const std::string& GetStdString() const { return s_; }
  Bool IsPopulated() const { return !s_.empty(); }
  Bool IsEmpty() const { return s_.empty(); }
  // Last part of the path.
  Filename GetFile() const {
    const auto p = s_.find_last_of('/');
    return p == std::string::npos ? *this : Filename(s_.substr(p + 1));
  }
  Filename GetDirectory() const {
    const auto p = s_.find_last_of('/');
    return p == std::string::npos ? Filename() : Filename(s_.substr(0, p));
  }

  Filename operator+(const Filename& o) const {
    if (s_.empty()) return o;
    if (o.s_.empty()) return *this;
    const bool left = s_.back() == '/';
    const bool right = o.s_.front() == '/';
    if (left && right) return Filename(s_ + o.s_.substr(1));
    if (left || right) return Filename(s_ + o.s_);
    return Filename(s_ + "/" + o.s_);
  }
  Filename& operator+=(const Filename& o) { return *this = *this + o; }
  bool operator==(const Filename& o) const = default;

 private:
  std::string s_;
};

// A point in time, kept as a fraction of seconds.
class BaseTime {
 public:
  constexpr BaseTime() = default;
  constexpr explicit BaseTime(Float seconds) : num_(seconds), den_(1.0) {}
  constexpr BaseTime(Float numerator, Float denominator) : num_(numerator), den_(denominator) {}

  constexpr Float Get() const { return den_ != 0.0 ? num_ / den_ : 0.0; }
  // Frame number at the given frame rate, rounded down as the host does.
  Int32 GetFrame(Float fps) const { return ClampToInt32(std::floor(Get() * fps + 1e-9)); }
  constexpr Float GetNumerator() const { return num_; }
  constexpr Float GetDenominator() const { return den_; }

  constexpr BaseTime operator+(const BaseTime& o) const {
    if (den_ == o.den_) return {num_ + o.num_, den_};
    return BaseTime(Get() + o.Get());
  }
  constexpr bool operator==(const BaseTime& o) const { return Get() == o.Get(); }
  constexpr auto operator<=>(const BaseTime& o) const { return Get() <=> o.Get(); }

 private:
  Float num_ = 0.0;
  Float den_ = 1.0;
};
