// Basic value types of the host SDK: numbers, vectors and matrices.
#pragma once

#include <cmath>
#include <cstdint>

using Int32 = std::int32_t;
using UInt16 = std::uint16_t;
using UInt32 = std::uint32_t;
using Int64 = std::int64_t;
using UInt64 = std::uint64_t;
using Int = std::int64_t;
using Float = double;
using Float32 = float;
using Float64 = double;
using Bool = bool;
using Char = char;
using UChar = unsigned char;

// A float as an Int32, rounded toward zero, with a defined answer for every input: NaN is 0,
// values beyond the range (infinities too) give the nearest limit.
constexpr Int32 ClampToInt32(Float v) {
  if (!(v == v)) return 0;
  if (v <= -2147483648.0) return INT32_MIN;
  if (v >= 2147483647.0) return INT32_MAX;
  return static_cast<Int32>(v);
}

// The same for Int64: NaN is 0, values beyond the range give the nearest limit.
constexpr Int64 ClampToInt64(Float v) {
  if (!(v == v)) return 0;
  if (v < -9223372036854775808.0) return INT64_MIN;
  if (v >= 9223372036854775808.0) return INT64_MAX;
  return static_cast<Int64>(v);
}

constexpr Float PI = 3.141592653589793;
constexpr Float PI2 = 6.283185307179586;
constexpr Float PI05 = 1.5707963267948966;

struct Vector {
  Float x = 0.0;
  Float y = 0.0;
  Float z = 0.0;

  constexpr Vector() = default;
  constexpr explicit Vector(Float v) : x(v), y(v), z(v) {}
  constexpr Vector(Float ix, Float iy, Float iz) : x(ix), y(iy), z(iz) {}

  constexpr Vector operator+(const Vector& o) const { return {x + o.x, y + o.y, z + o.z}; }
  constexpr Vector operator-(const Vector& o) const { return {x - o.x, y - o.y, z - o.z}; }
  constexpr Vector operator-() const { return {-x, -y, -z}; }
  constexpr Vector operator*(Float s) const { return {x * s, y * s, z * s}; }
  constexpr Vector operator/(Float s) const { return {x / s, y / s, z / s}; }
  constexpr Vector& operator+=(const Vector& o) { x += o.x; y += o.y; z += o.z; return *this; }
  constexpr Vector& operator-=(const Vector& o) { x -= o.x; y -= o.y; z -= o.z; return *this; }
  constexpr Vector& operator*=(Float s) { x *= s; y *= s; z *= s; return *this; }
  constexpr bool operator==(const Vector& o) const = default;

  Float GetLength() const { return std::sqrt(x * x + y * y + z * z); }
  Float GetSquaredLength() const { return x * x + y * y + z * z; }
  // The zero vector stays zero.
  Vector GetNormalized() const {
    const Float len = GetLength();
    return len > 0.0 ? Vector(x / len, y / len, z / len) : Vector();
  }
  void Normalize() { *this = GetNormalized(); }
  bool IsZero() const { return x == 0.0 && y == 0.0 && z == 0.0; }
};

constexpr Vector operator*(Float s, const Vector& v) { return v * s; }
constexpr Float Dot(const Vector& a, const Vector& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
constexpr Vector Cross(const Vector& a, const Vector& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// The 3 x 3 part of a matrix: its three axes.
struct SqMat3 {
  Vector v1{1.0, 0.0, 0.0};
  Vector v2{0.0, 1.0, 0.0};
  Vector v3{0.0, 0.0, 1.0};
  constexpr bool operator==(const SqMat3& o) const = default;
  constexpr Vector operator*(const Vector& p) const { return v1 * p.x + v2 * p.y + v3 * p.z; }
};

// An offset and three axes; applied to a point q it gives off + v1*qx + v2*qy + v3*qz.
// A * B applies B first, then A.
struct Matrix {
  Vector off;
  SqMat3 sqmat;

  constexpr Matrix() = default;
  constexpr Matrix(const Vector& o, const Vector& x, const Vector& y, const Vector& z) : off(o), sqmat{x, y, z} {}

  constexpr Vector operator*(const Vector& p) const { return off + sqmat * p; }
  constexpr Matrix operator*(const Matrix& b) const {
    return {off + sqmat * b.off, sqmat * b.sqmat.v1, sqmat * b.sqmat.v2, sqmat * b.sqmat.v3};
  }
  constexpr bool operator==(const Matrix& o) const = default;
};

constexpr Matrix MatrixMove(const Vector& t) { return {t, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}; }
inline Matrix MatrixRotX(Float w) {
  const Float c = std::cos(w), s = std::sin(w);
  return {{}, {1, 0, 0}, {0, c, -s}, {0, s, c}};
}
inline Matrix MatrixRotY(Float w) {
  const Float c = std::cos(w), s = std::sin(w);
  return {{}, {c, 0, s}, {0, 1, 0}, {-s, 0, c}};
}
inline Matrix MatrixRotZ(Float w) {
  const Float c = std::cos(w), s = std::sin(w);
  return {{}, {c, -s, 0}, {s, c, 0}, {0, 0, 1}};
}
// Rotation by angle about an axis, with the same handedness as MatrixRotX/Y/Z about the
// coordinate axes; the identity for a zero axis or angle.
Matrix RotAxisToMatrix(const Vector& axis, Float angle);
// Rotation from heading (about Y), pitch (about X) and bank (about Z) in radians. Positive
// pitch turns the forward axis (+Z) up towards +Y; positive heading turns it towards +X.
Matrix HPBToMatrix(const Vector& hpb);
