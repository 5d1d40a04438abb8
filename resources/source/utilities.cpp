#include "utilities.h"

#include <cstdarg>
#include <cstdio>
#include <limits>

#include "OrbeloTagParams.h"

void ConsolePrint(const char* format, ...) {
  char pattern[1024];
  std::snprintf(pattern, sizeof(pattern), "--- Orbelo: %s", format);
  char line[1024];
  va_list args;
  va_start(args, format);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  std::vsnprintf(line, sizeof(line), pattern, args);
#pragma GCC diagnostic pop
  va_end(args);
  GePrint(String(line));
}

Vector FisheyeUVToDirection(Vector uv, Float fov, Bool clip) {
  uv.y = 1.0 - uv.y;
  const Float px = 2.0 * uv.x - 1.0;
  const Float py = 2.0 * uv.y - 1.0;
  const Float r = std::sqrt(px * px + py * py);
  if (clip && r > 1.01) return {};
  const Float phi = std::atan2(py, px);
  const Float theta = r * (fov * 0.5);
  return {std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), std::cos(theta)};
}

Vector DirectionToFisheyeUV(const Vector& d, Float fov) {
  const Float s = std::sqrt(d.x * d.x + d.y * d.y);
  const Float theta = std::atan2(s, d.z);
  const Float phi = std::atan2(d.y, d.x);
  const Float r = theta / (fov * 0.5);
  return {(r * std::cos(phi) + 1.0) * 0.5, (r * std::sin(phi) + 1.0) * 0.5, 0.5};
}

Vector EquirectUVToDirection(Vector uv) {
  const Float t = (1.0 - uv.x) - 0.25;
  const Float theta = PI * uv.y;
  const Float lambda = PI2 * t;
  return {std::sin(theta) * std::cos(lambda), -(std::sin(theta) * std::sin(lambda)), std::cos(theta)};
}

Vector DirectionToEquirectUV(const Vector& d) {
  const Float a = std::atan2(d.x, d.y);
  Float u = 1.0 - (a / PI2 - 0.25);
  if (u > 1.0) u -= 1.0;
  const Float polar = d.z >= 1.0 ? 0.0 : (d.z <= -1.0 ? PI : std::acos(d.z));
  return {u, 1.0 - polar / PI, 0.0};
}

Vector LatLongToDirection(Float lat, Float lon) {
  return {std::cos(lon) * std::cos(lat), std::sin(lon) * std::cos(lat), std::sin(lat)};
}

Bool IsOutsideFisheyeDisc(Vector uv) {
  uv.y = 1.0 - uv.y;
  const Float px = 2.0 * uv.x - 1.0;
  const Float py = 2.0 * uv.y - 1.0;
  return std::sqrt(px * px + py * py) > 1.0;
}

Float RangeMap(Float x, Float a, Float b, Float c, Float d, Bool clamp) {
  if (std::fabs(a - b) < 1.1920928955078125e-7) return c;
  Float r = (x - a) / (b - a) * (d - c) + c;
  if (clamp) {
    if (c > d) {
      if (d > r) r = d;
      else if (r > c) r = c;
    } else {
      if (r > d) r = d;
      else if (c > r) r = c;
    }
  }
  return r;
}

Float WrapAngle(Float x) {
  if (!std::isfinite(x)) return std::numeric_limits<Float>::quiet_NaN();
  // Whole turns are stepped off one at a time, as for ordinary angles; far-off angles are
  // brought near first so the loops stay short.
  constexpr Float kNear = PI2 * 1024.0;
  if (std::fabs(x) > kNear) x = std::fmod(x, PI2);
  while (x >= PI2) x -= PI2;
  while (x < 0.0) x += PI2;
  return x;
}

Float DegToRad(Float degrees) { return degrees * DEG_TO_RAD_SINGLE; }

Vector TransformDirection(const Matrix& m, const Vector& v) { return m.sqmat * v; }

Matrix InvertMatrix(const Matrix& m) {
  const Vector& a = m.sqmat.v1;
  const Vector& b = m.sqmat.v2;
  const Vector& c = m.sqmat.v3;
  const Float det = Dot(a, Cross(b, c));
  if (det == 0.0) return Matrix();
  // Rows of the inverse of the axis matrix are the cross products divided by the determinant.
  const Vector r0 = Cross(b, c) / det;
  const Vector r1 = Cross(c, a) / det;
  const Vector r2 = Cross(a, b) / det;
  Matrix inv;
  inv.sqmat.v1 = {r0.x, r1.x, r2.x};
  inv.sqmat.v2 = {r0.y, r1.y, r2.y};
  inv.sqmat.v3 = {r0.z, r1.z, r2.z};
  inv.off = -(inv.sqmat * m.off);
  return inv;
}

Int32 GetStereoMethod(const BaseContainer& tagData) { return tagData.GetInt32(ORBELOTAG_STEREO_METHOD, 0); }

Bool IsDomeFish(const BaseContainer& tagData) {
  return tagData.GetInt32(ORBELOTAG_PROJECTION, 0) == 1 && tagData.GetInt32(ORBELOTAG_FISH_TYPE, 0) == 1;
}

namespace {

// E · Move(-p) · R(θ) · Move(f·p) · R(-θ): the eye moved from its fixed offset p to f·p
// turned by R(θ), its axes unchanged.
Matrix TurnBaseline(const Matrix& e, const Vector& p, Float f, const Matrix& turn, const Matrix& unturn) {
  return e * MatrixMove(-p) * turn * MatrixMove(p * f) * unturn;
}

Bool IsEyeName(const String& name) { return name == String("0") || name == String("1"); }

}  // namespace

Matrix StereoEyeMatrix(BaseObject* camera, const StereoCameraInfo& eye, const Vector& direction, Int32 method,
                       Bool dome, Float zeroParallax, Float separation, Float falloff, Vector& aimPoint,
                       Vector& axis) {
  Matrix c = camera->GetMg();
  Matrix e = eye.m;
  const Vector p = TransformDirection(InvertMatrix(e), e.off - c.off);
  const Vector& d = direction;
  const Float f = falloff;
  const Float followTheta = std::atan2(d.z, d.x) - PI05;
  const Float linearTheta = -d.x * PI05;
  if (!dome) {
    switch (method) {
      case 1: e = TurnBaseline(e, p, f, MatrixRotY(followTheta), MatrixRotY(-followTheta)); break;
      case 2: e = TurnBaseline(e, p, f, MatrixRotY(linearTheta), MatrixRotY(-linearTheta)); break;
      case 3: e = TurnBaseline(e, p, f, MatrixRotZ(-linearTheta), MatrixRotZ(linearTheta)); break;
      default: e = e * MatrixMove(-(p * (1.0 - f))); break;
    }
  } else {
    switch (method) {
      case 1: e = TurnBaseline(e, p, f, MatrixRotZ(followTheta), MatrixRotZ(-followTheta)); break;
      case 2: e = TurnBaseline(e, p, f, MatrixRotZ(linearTheta), MatrixRotZ(-linearTheta)); break;
      case 3: e = TurnBaseline(e, p, f, MatrixRotY(linearTheta), MatrixRotY(-linearTheta)); break;
      default: e = e * MatrixMove(-(p * (1.0 - f))); break;
    }
    e = e * MatrixRotX(-PI05);
  }

  aimPoint = Vector();
  axis = Vector();
  if (IsEyeName(eye.strName) && zeroParallax > 0.0 && separation > 0.0 && f > 0.0) {
    if (dome) c = c * MatrixRotX(-PI05);
    aimPoint = d * zeroParallax;
    const Vector o = (aimPoint - p).GetNormalized();
    const Float cosAlpha = Dot(o.GetNormalized(), d.GetNormalized());
    const Float alpha = cosAlpha >= 1.0 ? 0.0 : (cosAlpha <= -1.0 ? PI : std::acos(cosAlpha));
    const Vector w = TransformDirection(c, d);
    axis = Cross(c.off - e.off, c.off + w - e.off).GetNormalized();
    axis = TransformDirection(InvertMatrix(c), axis);
    e = e * RotAxisToMatrix(axis, alpha);
  }
  return e;
}

namespace {
BaseShader* g_falloffShader = nullptr;
}  // namespace

void FetchFalloffShader(const BaseContainer& tagData, BaseDocument* doc) {
  g_falloffShader = dynamic_cast<BaseShader*>(tagData.GetLink(ORBELOTAG_STEREO_FALLOFF_SHADER, doc));
  if (!g_falloffShader) return;
  const INITRENDERRESULT result = g_falloffShader->InitRender(InitRenderStruct(doc));
  if (result != INITRENDERRESULT::OK) {
#ifndef ORBELO_LEGACY_API
    ConsolePrint("Shader error [%d]", static_cast<int>(result));
#endif
    g_falloffShader = nullptr;
  }
}

void FreeFalloffShader() {
  if (g_falloffShader) g_falloffShader->FreeRender();
  g_falloffShader = nullptr;
}

BaseShader* GetFalloffShader() { return g_falloffShader; }

Float SampleFalloffShader(const BaseContainer& tagData, Vector direction) {
  return SampleFalloffShader(tagData, direction, g_falloffShader);
}

Float SampleFalloffShader(const BaseContainer& tagData, Vector direction, BaseShader* shader) {
  if (!shader || !tagData.GetBool(ORBELOTAG_STEREO_FALLOFF)) return 1.0;
  direction = TransformDirection(MatrixRotX(-PI05), direction);
  Vector uv;
  if (IsDomeFish(tagData)) {
    uv = DirectionToFisheyeUV(direction, tagData.GetFloat(ORBELOTAG_FISH_FOV));
  } else {
    uv = DirectionToEquirectUV(direction);
    uv.y = 1.0 - uv.y;
  }
  return SampleShaderColor(shader, uv).x;
}

Vector SampleShaderColor(BaseShader* shader, const Vector& uv) {
  if (!shader) return Vector(1.0);
  ChannelData cd;
  cd.p = uv;
  cd.n = Vector(0.0, 1.0, 0.0);
  cd.d = Vector(1.0);
  cd.t = 0.0;
  cd.texflag = 1;
  cd.vd = nullptr;
  cd.off = 0.0;
  cd.scale = 0.0;
  return shader->Sample(&cd);
}
