// Rotation matrices: axis-angle and heading/pitch/bank, with the handedness of MatrixRotX/Y/Z.
#include <algorithm>
#include <cmath>

#include "host.h"

Matrix RotAxisToMatrix(const Vector& axis, Float angle) {
  const Vector k = axis.GetNormalized();
  if (k.IsZero() || angle == 0.0) return Matrix();
  // MatrixRotX/Y/Z turn by -angle in the right-handed sense (RotX takes +Z towards +Y), so
  // Rodrigues' formula runs with the angle negated.
  const Float c = std::cos(-angle);
  const Float s = std::sin(-angle);
  auto turn = [&](const Vector& v) { return v * c + Cross(k, v) * s + k * (Dot(k, v) * (1.0 - c)); };
  return Matrix({}, turn({1, 0, 0}), turn({0, 1, 0}), turn({0, 0, 1}));
}

Matrix HPBToMatrix(const Vector& hpb) { return MatrixRotY(-hpb.x) * MatrixRotX(hpb.y) * MatrixRotZ(hpb.z); }

namespace host {

bool InvertMatrix(const Matrix& m, Matrix& out) {
  const Vector& a = m.sqmat.v1;
  const Vector& b = m.sqmat.v2;
  const Vector& c = m.sqmat.v3;
  const Vector r1 = Cross(b, c);
  const Vector r2 = Cross(c, a);
  const Vector r3 = Cross(a, b);
  const Float det = Dot(a, r1);
  if (!(std::abs(det) > 0.0) || !std::isfinite(det)) return false;
  out.sqmat = {Vector(r1.x, r2.x, r3.x) / det, Vector(r1.y, r2.y, r3.y) / det, Vector(r1.z, r2.z, r3.z) / det};
  out.off = -(out.sqmat * m.off);
  return true;
}

Vector MatrixToHPB(const Matrix& m) {
  const Vector x = m.sqmat.v1.GetNormalized();
  const Vector y = m.sqmat.v2.GetNormalized();
  const Vector z = m.sqmat.v3.GetNormalized();
  // The forward axis is (sin h cos p, sin p, cos h cos p); the x axis has y = -sin b cos p
  // and the y axis y = cos b cos p.
  const Float pitch = std::asin(std::clamp(z.y, -1.0, 1.0));
  const Float cp = std::cos(pitch);
  if (cp < 1e-9) {
    // Looking straight up or down: heading and bank turn about the same axis; bank is 0.
    return {std::atan2(-x.z, x.x), pitch, 0.0};
  }
  return {std::atan2(z.x, z.z), pitch, std::atan2(-x.y, y.y)};
}

}  // namespace host
